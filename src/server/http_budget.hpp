// Memory and connections that many connections share: a budget of bytes
// with the shares (Hold) that connections take of it, and the open
// connections of each client.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace tv::server::transport {

// Bytes held by many connections at once, within one limit for them all.
class Budget {
public:
    explicit Budget(std::size_t limit) : limit_(limit) {}
    bool try_take(std::size_t n) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (n > limit_ || used > limit_ - n) return false;
        } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
        return true;
    }
    void take(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
    void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
    bool spent() const { return used_.load(std::memory_order_relaxed) >= limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// A share of a Budget, given back when it shrinks or ends.
class Hold {
public:
    Hold() = default;
    explicit Hold(Budget& budget) : budget_(&budget) {}
    Hold(Hold&& o) noexcept : budget_(o.budget_), bytes_(std::exchange(o.bytes_, 0)) {}
    Hold& operator=(Hold&& o) noexcept {
        if (this != &o) {
            release();
            budget_ = o.budget_;
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // More, if it fits in the budget.
    [[nodiscard]] bool try_grow(std::size_t n) {
        if (!budget_->try_take(n)) return false;
        bytes_ += n;
        return true;
    }
    // More, whether it fits or not (for bytes that exist already).
    void grow(std::size_t n) {
        budget_->take(n);
        bytes_ += n;
    }
    void shrink(std::size_t n) {
        n = std::min(n, bytes_);
        if (budget_ != nullptr) budget_->give(n);
        bytes_ -= n;
    }
    void release() { shrink(bytes_); }
    std::size_t bytes() const { return bytes_; }

private:
    Budget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

// The open connections of each client address, shared by the loops.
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
