// The hand-over of answers from the workers to an event loop: when the loop
// is woken, that it always finds what was given, and that a worker reads the
// connection's flag only while the loop cannot yet take its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "server/http/handover.hpp"

namespace tv::server {
namespace {

TEST(Handover, TheLoopIsWokenForWhatItWouldNotFindByItself) {
    struct Case {
        const char* name;
        bool quiet;
        bool input_seen;
        bool has_flag;
        bool wake;
    } cases[] = {
        {"an answer the loop must write", false, false, true, true},
        {"one sent whole", true, false, true, false},
        {"one sent whole while the next request came", true, true, true, true},
        {"a result for no connection's flag", false, false, false, true},
        {"sent whole, no flag", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inbox<int> inbox;
        InputFlag flag;
        if (c.input_seen) flag.raise();
        EXPECT_EQ(inbox.give(7, c.quiet, c.has_flag ? &flag : nullptr), c.wake);
        EXPECT_TRUE(inbox.pending());
        auto taken = inbox.take();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken.front(), 7);
        EXPECT_FALSE(inbox.pending());
    }
}

// The loop raises the flag, then looks whether anything is pending; the
// worker gives quietly. Whatever the interleaving, the loop finds the answer
// or the worker wakes it.
TEST(Handover, LoopAndWorkerNeverBothMissEachOther) {
    for (int round = 0; round < 300; ++round) {
        Inbox<int> inbox;
        InputFlag flag;
        std::atomic<int> go{0};
        bool woken = false, found = false;
        std::thread worker([&] {
            ++go;
            while (go.load() < 2) std::this_thread::yield();
            woken = inbox.give(1, true, &flag);
        });
        ++go;
        while (go.load() < 2) std::this_thread::yield();
        flag.raise();
        found = inbox.pending();
        worker.join();
        ASSERT_TRUE(woken || found) << "round " << round;
    }
}

// The loop destroys the connection as soon as it has taken its answer, as
// it does when the client closes right after reading it; the worker must
// not read the connection's flag after giving. Only a sanitizer sees such a
// read: ThreadSanitizer in every round (the read and the destruction are
// unordered), AddressSanitizer in the rounds where the read comes last.
TEST(Handover, AWorkerLeavesTheConnectionAloneOnceItsAnswerIsGiven) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a read of a destroyed connection is seen only in a sanitizer build";
#endif
    struct Connection {
        InputFlag input;
    };
    Inbox<int> inbox;
    constexpr int kRounds = 5000;
    std::atomic<Connection*> current{nullptr};
    std::thread loop([&] {
        for (int taken = 0; taken < kRounds;) {
            if (!inbox.pending()) {
                std::this_thread::yield();
                continue;
            }
            taken += static_cast<int>(inbox.take().size());
            delete current.exchange(nullptr);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        while (current.load() != nullptr) std::this_thread::yield();
        auto* conn = new Connection;
        if (i % 2 == 0) conn->input.raise();
        current.store(conn);
        (void)inbox.give(i, true, &conn->input);
    }
    loop.join();
}

}  // namespace
}  // namespace tv::server
