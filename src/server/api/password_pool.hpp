// Password hashing off the request workers. Argon2id takes tens of megabytes
// and a tenth of a second per hash, so the service runs hashes and checks on
// a fixed set of threads (one per processor by default) with a bounded queue
// in front of them. A request that finds the queue full is answered at once
// (503 with Retry-After) instead of holding another hash's memory: at most
// `threads` hashes are in memory at any time, whatever the load.
//
// Sign-in checks an unknown address against a fixed dummy hash of the same
// cost, so that a wrong address and a wrong password take the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/waiting.hpp"
#include "server/service.hpp"

namespace tv::server {

class PasswordPool {
public:
    // `threads` 0: one per processor; `queue_limit` 0: four per thread.
    PasswordPool(std::size_t threads, std::size_t queue_limit, PasswordCost cost);
    ~PasswordPool();
    PasswordPool(const PasswordPool&) = delete;
    PasswordPool& operator=(const PasswordPool&) = delete;

    enum class Verdict { Match, Mismatch, Busy };

    // The encoded hash of `password`; nothing when the queue is full or
    // hashing failed (both answered as "busy").
    std::optional<std::string> hash(std::string_view password);
    // Checks `password` against `stored`, or against the dummy hash when
    // `stored` is empty (which never matches).
    Verdict verify(const std::string& stored, std::string_view password);

    // Told of each wait of a caller for its hash (waiting.hpp).
    void observe_waits(WaitObserver* observer) { waits_ = observer; }

private:
    // Runs `job` on a pool thread and waits for it; false when the queue is full.
    bool run(std::function<void()> job);
    void work();

    PasswordCost cost_;
    std::size_t queue_limit_;
    std::string dummy_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
    WaitObserver* waits_ = nullptr;
};

// The answer to a request that found the hashing queue full.
Reply busy_reply();

}  // namespace tv::server
