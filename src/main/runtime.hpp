// Where the cloud commands and the upload task run: a few worker threads that
// take tasks, at once or after a delay. Behind an interface so tests can run
// the delayed tasks by hand and never sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tv {

using Task = std::function<void()>;

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual void spawn(Task task) = 0;
    virtual void spawn_after(std::chrono::milliseconds delay, Task task) = 0;
};

// Worker threads sharing one queue ordered by due time. Destruction drops the
// tasks not yet started and joins the workers.
class ThreadPool final : public Runtime {
public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void spawn(Task task) override;
    void spawn_after(std::chrono::milliseconds delay, Task task) override;

private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;  // first come, first served among equal due times
        Task task;
        bool operator>(const Entry& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
    std::uint64_t next_order_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tv
