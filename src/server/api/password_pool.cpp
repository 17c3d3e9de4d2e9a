/*
 * Runs password hashes and checks on a fixed set of worker threads that a caller's thread hands
 * its job to and then waits on. Jobs pass through a deque guarded by `mutex_`: run appends one and
 * wakes a worker with `ready_`, and work pops and runs jobs until `quit_` is set and the queue is
 * empty. Hash and verify wrap libsodium's crypto_pwhash_str and crypto_pwhash_str_verify in such
 * jobs. The destructor sets `quit_` and joins every thread, so jobs already queued still finish
 * first.
 */
#include "server/api/password_pool.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <future>

#include "server/api/replies.hpp"


namespace tv::server {

PasswordPool::PasswordPool(std::size_t threads, std::size_t queue_limit, PasswordCost cost)
    : cost_(cost), queue_limit_(queue_limit) {
    // The dummy hash has the cost of new hashes, so checking against it takes
    // as long as checking a real account's.
    std::array<unsigned char, 32> secret{};
    // A random 32-byte secret gives a dummy hash that no typed password is meant to match; if
    // hashing fails, `dummy_` stays empty.
    randombytes_buf(secret.data(), secret.size());
    std::array<char, crypto_pwhash_STRBYTES> dummy{};
    if (crypto_pwhash_str(dummy.data(), reinterpret_cast<const char*>(secret.data()), secret.size(), cost.ops,
                          cost.mem) == 0)
        dummy_ = dummy.data();
    // hardware_concurrency may report 0, so max keeps at least one thread; with 8 processors this
    // gives 8 threads and, by default, a queue limit of 32.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (queue_limit_ == 0) queue_limit_ = 4 * threads;
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

PasswordPool::~PasswordPool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

void PasswordPool::work() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            // The wait ends on quit or work, but a worker leaves only when the queue is empty too,
            // so queued jobs are drained before join returns.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

bool PasswordPool::run(std::function<void()> job) {
    std::promise<void> finished;
    auto waiting = finished.get_future();
    {
        std::lock_guard lock(mutex_);
        // A full queue or a pool that is shutting down refuses at once, so the caller never blocks
        // here.
        if (queue_.size() >= queue_limit_ || quit_) return false;
        // The job captures `job` and `finished` by reference; that holds because run does not
        // return until the future sees set_value.
        queue_.emplace_back([&] {
            job();
            finished.set_value();
        });
    }
    ready_.notify_one();
    Waiting wait(waits_);
    waiting.wait();
    return true;
}

std::optional<std::string> PasswordPool::hash(std::string_view password) {
    std::array<char, crypto_pwhash_STRBYTES> out{};
    bool hashed = false;
    if (!run([&] {
            hashed = crypto_pwhash_str(out.data(), password.data(), password.size(), cost_.ops, cost_.mem) == 0;
        }))
        return std::nullopt;
    if (!hashed) return std::nullopt;
    return std::string(out.data());
}

PasswordPool::Verdict PasswordPool::verify(const std::string& stored, std::string_view password) {
    const std::string& against = stored.empty() ? dummy_ : stored;
    bool match = false;
    if (!run([&] { match = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0; }))
        return Verdict::Busy;
    // A match is reported only against a real stored hash, so checking the dummy for an unknown
    // address always ends as Mismatch.
    return match && !stored.empty() ? Verdict::Match : Verdict::Mismatch;
}

Reply busy_reply() {
    // Retry-After asks the client to wait 2 seconds before trying again.
    Reply reply = error_reply({503, "busy", "The server is busy. Try again in a moment."});
    reply.headers.emplace_back("Retry-After", "2");
    return reply;
}

}  // namespace tv::server
