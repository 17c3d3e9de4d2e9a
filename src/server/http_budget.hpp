// Memory and connections that many connections share: a budget of bytes
// with the shares (Hold) that connections take of it, and the open
// connections of each client.
//
// Fairness: besides the budget's limit, each client (its key: the address,
// an IPv6 address by its /64) and each account (its session) has a share of
// it, a fraction of the limit given by --fair-share. A Hold counts against
// its client's and its account's shares, and grows only while both stay
// within them, except that a Hold that is all its client or account holds
// may grow past the share (up to the limit): one request is always let
// through whole, however large its route allows it to be, but a client
// cannot hold many at once. So no one client, nor one account from many
// clients, spends the budget for everyone else.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tv::server::transport {

// What an account is counted under in the fair shares and the workers'
// turns: its session, by a hash of its Authorization header (the token is
// not kept); "" for a request without one.
std::string account_key(std::string_view authorization);

// A count of bytes that many threads take from and give back to.
class Quota {
public:
    // `n` more, if the count stays within `limit`, or was `alone` before
    // (bytes of the caller's alone: it may pass `limit`, no one else may
    // join it meanwhile).
    [[nodiscard]] bool try_take(std::size_t n, std::size_t limit, std::size_t alone = SIZE_MAX) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            const bool fits = n <= limit && used <= limit - n;
            if (!fits && used != alone) return false;
        } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
        return true;
    }
    void take(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
    void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
    std::size_t used() const { return used_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> used_{0};
};

// Bytes held by many connections at once, within one limit for them all and
// a share of it for each client and account.
class Budget {
public:
    Budget(std::size_t limit, std::size_t share) : limit_(limit), share_(std::min(share, limit)) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // The count of one client or account (any text that names it), made on
    // first use and forgotten once no Hold keeps it.
    std::shared_ptr<Quota> share_of(const std::string& key);
    std::size_t limit() const { return limit_; }
    std::size_t share() const { return share_; }
    Quota& total() { return total_; }
    bool spent() const { return total_.used() >= limit_; }

private:
    const std::size_t limit_;
    const std::size_t share_;
    Quota total_;
    std::mutex mutex_;  // guards shares_ and live_
    std::unordered_map<std::string, std::weak_ptr<Quota>> shares_;
    std::size_t live_ = 0;  // entries of shares_ at the last sweep of forgotten ones
};

// A share of a Budget, given back when it shrinks or ends; counted against
// its client's and its account's shares once it knows them (owe_to).
class Hold {
public:
    Hold() = default;
    explicit Hold(Budget& budget) : budget_(&budget) {}
    Hold(Hold&& o) noexcept
        : budget_(o.budget_),
          client_(std::move(o.client_)),
          account_(std::move(o.account_)),
          bytes_(std::exchange(o.bytes_, 0)) {}
    Hold& operator=(Hold&& o) noexcept {
        if (this != &o) {
            release();
            budget_ = o.budget_;
            client_ = std::move(o.client_);
            account_ = std::move(o.account_);
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // The shares it counts against from now on (either may be null): what
    // it holds already moves to them.
    void owe_to(std::shared_ptr<Quota> client, std::shared_ptr<Quota> account);
    // More, if it fits in the budget and in both shares.
    [[nodiscard]] bool try_grow(std::size_t n);
    // More, whether it fits or not (for bytes that exist already).
    void grow(std::size_t n);
    void shrink(std::size_t n);
    void release() { shrink(bytes_); }
    std::size_t bytes() const { return bytes_; }
    // Up to `n` bytes in all: more if it fits, or back what is beyond.
    [[nodiscard]] bool try_hold(std::size_t n) {
        if (n <= bytes_) {
            shrink(bytes_ - n);
            return true;
        }
        return try_grow(n - bytes_);
    }

private:
    Budget* budget_ = nullptr;
    std::shared_ptr<Quota> client_;
    std::shared_ptr<Quota> account_;
    std::size_t bytes_ = 0;
};

// The open connections of each client key, shared by the loops.
class ClientCounts {
public:
    explicit ClientCounts(std::size_t limit) : limit_(limit) {}
    bool try_add(const std::string& client) {
        std::lock_guard lock(mutex_);
        auto [it, added] = counts_.try_emplace(client, 0);
        if (it->second >= limit_) return false;
        ++it->second;
        return true;
    }
    void remove(const std::string& client) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(client);
        if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> counts_;
};
// One connection's place among its client's.
class ClientSlot {
public:
    ClientSlot() = default;
    ClientSlot(ClientCounts& counts, std::string client) : counts_(&counts), client_(std::move(client)) {}
    ClientSlot(ClientSlot&& o) noexcept : counts_(std::exchange(o.counts_, nullptr)), client_(std::move(o.client_)) {}
    ClientSlot& operator=(ClientSlot&& o) noexcept {
        if (this != &o) {
            if (counts_ != nullptr) counts_->remove(client_);
            counts_ = std::exchange(o.counts_, nullptr);
            client_ = std::move(o.client_);
        }
        return *this;
    }
    ~ClientSlot() {
        if (counts_ != nullptr) counts_->remove(client_);
    }

private:
    ClientCounts* counts_ = nullptr;
    std::string client_;
};

}  // namespace tv::server::transport
