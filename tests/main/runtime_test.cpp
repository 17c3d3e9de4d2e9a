// The worker pool: tasks run, delayed tasks wait their turn.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "main/runtime.hpp"

namespace tv {
namespace {

using namespace std::chrono_literals;

// With one worker, tasks run one at a time. They are spawned in the reverse of their due order (60
// ms, 20 ms, then at once) and must still run 1, 2, 3.
TEST(ThreadPool, RunsTasksInDueOrder) {
    ThreadPool pool(1);
    std::mutex m;
    std::vector<int> order;
    std::promise<void> done;
    auto record = [&](int n) {
        std::lock_guard lock(m);
        order.push_back(n);
        // The third record sets the promise; with three tasks it is set only once.
        if (order.size() == 3) done.set_value();
    };
    pool.spawn_after(60ms, [&] { record(3); });
    pool.spawn_after(20ms, [&] { record(2); });
    pool.spawn([&] { record(1); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A task due in an hour is dropped, not run, when the pool is destroyed.
TEST(ThreadPool, DestructionDropsPendingTasks) {
    std::atomic<bool> ran{false};
    {
        ThreadPool pool(1);
        pool.spawn_after(1h, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tv
