#include "server/http/heap.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tv::server {
namespace {

using testing::kSanitized;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Buffers of a quarter of a MiB (an answer's window) that four threads made
// and freed, but for one each that keeps the top of its heap: the heap keeps
// their memory until the returner gives it back, and gives back nothing
// while nothing more was freed.
TEST(HeapReturner, GivesBackWhatThreadsFreedOnceItPassesTheThreshold) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator";
    tune_heap();
    HeapReturner returner(std::chrono::milliseconds(0), 16 * kMiB);
    constexpr int kThreads = 4;
    constexpr std::size_t kEach = 48 * kMiB, kBlock = 256 * 1024;
    std::vector<void*> kept(kThreads, nullptr);
    const std::size_t before = heap_use().resident;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&kept, t] {
            std::vector<void*> blocks;
            for (std::size_t n = 0; n < kEach / kBlock; ++n) {
                blocks.push_back(std::malloc(kBlock));
                std::memset(blocks.back(), 1, kBlock);
            }
            kept[static_cast<std::size_t>(t)] = blocks.back();
            blocks.pop_back();
            for (void* b : blocks) std::free(b);
        });
    for (auto& t : threads) t.join();
    const std::size_t freed = heap_use().resident;
    EXPECT_GT(freed, before + kThreads * kEach / 2) << "the heap kept what was freed";
    EXPECT_TRUE(returner.look());
    EXPECT_LT(heap_use().resident, freed - kThreads * kEach / 2);
    EXPECT_FALSE(returner.look()) << "nothing more was freed";
    for (void* b : kept) std::free(b);
}

}  // namespace
}  // namespace tv::server
