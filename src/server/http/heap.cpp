/*
 * Keeps the heap close to what the service uses: tune_heap sets glibc's options, heap_use measures
 * resident and in-use bytes, and HeapReturner trims once their difference grew by from_ past its
 * last baseline.
 */
#include "server/http/heap.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tv::server {

void tune_heap() {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

HeapUse heap_use() {
    HeapUse use;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // Unreadable statm leaves resident at 0, so unused() is 0 and nothing is trimmed.
    if (statm >> pages >> resident) use.resident = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const struct mallinfo2 info = mallinfo2();
    use.in_use = info.uordblks + info.hblkhd;
    return use;
}

HeapReturner::HeapReturner(std::chrono::milliseconds every, std::size_t from) : from_(from) {
    unused_after_ = heap_use().unused();
    if (every.count() <= 0) return;
    thread_ = std::thread([this, every] {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, every, [this] { return stop_; })) {
            // Unlocked while looking, so the destructor can set stop_ without waiting for a trim.
            lock.unlock();
            look();
            lock.lock();
        }
    });
}

HeapReturner::~HeapReturner() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool HeapReturner::look() {
    const std::size_t unused = heap_use().unused();
    // Less than the last time: what it measured then is partly in use again.
    if (unused < unused_after_) unused_after_ = unused;
    // E.g. baseline 10 MiB, unused 45 MiB, from 32 MiB: it grew by 35 MiB, so the heap is trimmed.
    if (unused - unused_after_ < from_) return false;
    malloc_trim(0);
    unused_after_ = heap_use().unused();
    return true;
}

}  // namespace tv::server
