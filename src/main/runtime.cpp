/*
 * Runs tasks on a fixed set of workers that share one queue ordered by due time. Each spawn wakes
 * every worker, each worker sleeps until the earliest task is due, and destruction sets stopping_
 * and joins the workers.
 */
#include "main/runtime.hpp"

namespace tv {

ThreadPool::ThreadPool(std::size_t threads) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::spawn(Task task) { spawn_after(std::chrono::milliseconds{0}, std::move(task)); }

void ThreadPool::spawn_after(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push(Entry{std::chrono::steady_clock::now() + delay, next_order_++, std::move(task)});
    }
    // Every worker re-checks: a new task may be due before the one they wait for.
    wake_.notify_all();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = queue_.top().due;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // top() is const. The entry is popped straight after, so its moved-from task is never
        // read.
        Task task = std::move(const_cast<Entry&>(queue_.top()).task);
        queue_.pop();
        // Unlocked while the task runs, so other workers and spawns can go on.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace tv
