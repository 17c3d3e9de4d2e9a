// How the service uses the C library's allocator (glibc's malloc), so that
// what the process holds follows what its budgets hold (budget.hpp)
// plus a fixed overhead, not the most it ever held.
//
// Design:
// - Buffers up to 4 MiB (bodies, answers' windows, parsed boards) come from
//   the heap, not from a mapping of their own each, so that a request does
//   not fault in fresh pages for each of them (tune_heap).
// - Threads share one arena per processor instead of glibc's eight: a buffer
//   that a worker made and a loop freed goes back to an arena that the next
//   worker looks in, and free memory is spread over fewer heaps.
// - Memory freed inside a heap stays with the process until it is given
//   back (malloc_trim): HeapReturner gives it back once the resident memory
//   that the heap does not use (resident minus in use) grew by kReturnFrom
//   since the last time, looking once a second. So an attack that passes
//   leaves at most about that much behind, whatever it held meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tv::server {

// Free resident memory that the heap may keep before it is given back.
inline constexpr std::size_t kReturnFrom = std::size_t{32} << 20;

// Sets the allocator's options; called once at start, before other threads.
void tune_heap();

// What the heap holds: resident memory of the process, and the bytes of it
// that allocations use now (in the arenas and in mappings of their own).
struct HeapUse {
    std::size_t resident = 0;
    std::size_t in_use = 0;
    std::size_t unused() const { return resident > in_use ? resident - in_use : 0; }
};
HeapUse heap_use();

// A thread that gives the heap's free memory back to the system (above),
// looking `every` while it lives; none when `every` is zero (look() is then
// called by its owner).
class HeapReturner {
public:
    explicit HeapReturner(std::chrono::milliseconds every = std::chrono::seconds(1), std::size_t from = kReturnFrom);
    ~HeapReturner();
    HeapReturner(const HeapReturner&) = delete;
    HeapReturner& operator=(const HeapReturner&) = delete;

    // One look: the free memory is given back when its resident part grew by
    // `from` since the last time; true when it was.
    bool look();

private:
    const std::size_t from_;
    std::size_t unused_after_ = 0;  // resident and unused after the last return
    std::mutex mutex_;              // guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tv::server
