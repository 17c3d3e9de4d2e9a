// Memory and connections that many connections share: a budget of bytes
// with the shares (Hold) that connections take of it, and the open
// connections of each client.
//
// Fairness: besides the budget's limit, each client (its key: the address,
// an IPv6 address by its /64) and each account (the user of its session,
// session_users.hpp) has a share of it, a fraction of the limit given by
// --fair-share. Anonymous work (requests without a known session) shares
// one part of the budget (kAnonymousPart of it), each client a share of
// that part, and counts against no account: signed-in work keeps the rest,
// whatever anonymous clients do. A Hold counts against its client's share
// and its account's share (or the anonymous part), and grows only while
// both stay within them, except that the Hold that began to hold first of
// those its client or account holds now may grow past the share (up to the
// budget's limit): the first of an account's requests is always let through
// whole, however large its route allows it to be, but a client cannot hold
// many at once. So no one client, nor one account from many clients, nor
// every anonymous client together, spends the budget for everyone else.
// A refusal says what was spent (Refusal): when it is the budget or the
// anonymous part, the loops end others' holders to make room
// (make_room.hpp); ending another's does not refill one's own share.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tv::server::transport {

// The part of each budget that anonymous work shares: 1/kAnonymousPart.
constexpr std::size_t kAnonymousPart = 4;

// A count of bytes that many threads take from and give back to, within a
// limit, and the holders that hold some of it now in the order they began.
class Quota {
public:
    explicit Quota(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    Quota(const Quota&) = delete;
    Quota& operator=(const Quota&) = delete;

    // `n` more, if the count stays within the limit, or for the first of
    // the holders that hold now (`holder`, 0 for none: it may pass the limit).
    [[nodiscard]] bool try_take(std::size_t n, std::uint64_t holder = 0) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        bool first_checked = false;
        do {
            const bool fits = n <= limit_ && used <= limit_ - n;
            if (!fits) {
                if (!first_checked && !is_first(holder)) return false;
                first_checked = true;
            }
        } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
        return true;
    }
    void take(std::size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
    void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }

    // A holder begins or ends to hold some of it (numbers grow with time).
    void join(std::uint64_t holder) {
        std::lock_guard lock(mutex_);
        holders_.insert(holder);
    }
    void leave(std::uint64_t holder) {
        std::lock_guard lock(mutex_);
        holders_.erase(holder);
    }

private:
    bool is_first(std::uint64_t holder) const {
        if (holder == 0) return false;
        std::lock_guard lock(mutex_);
        return !holders_.empty() && *holders_.begin() == holder;
    }
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    mutable std::mutex mutex_;  // guards holders_
    std::set<std::uint64_t> holders_;
};

class Hold;

// Why a Hold could not grow: its client's or account's share is spent, the
// part of anonymous work is, or the whole budget is.
enum class Refusal : std::uint8_t { None, Share, AnonymousPart, Budget };

// Bytes held by many connections at once, within one limit for them all and
// a share of it for each client and account, and a part for anonymous work.
class Budget {
public:
    Budget(std::size_t limit, std::size_t share)
        : limit_(limit),
          share_(std::min(share, limit)),
          anonymous_(std::make_shared<Quota>(limit / kAnonymousPart)),
          anonymous_share_(std::min(share_, limit / kAnonymousPart / std::max<std::size_t>(limit / std::max<std::size_t>(share_, 1), 1))),
          total_(limit) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // The count of one client or account (any text that names it), made on
    // first use and forgotten once no Hold keeps it.
    std::shared_ptr<Quota> share_of(const std::string& key) { return quota_of(key, share_); }
    // `hold` counts against the shares of `client` and of `account` from now
    // on; against the anonymous part and the client's share of it when
    // `account` is empty.
    void assign(Hold& hold, const std::string& client, const std::string& account);
    // `hold` counts against the whole budget alone, and against the
    // anonymous part too when `anonymous`: no client's or account's share.
    void assign_part(Hold& hold, bool anonymous);
    std::size_t limit() const { return limit_; }
    std::size_t share() const { return share_; }
    Quota& total() { return total_; }
    Quota& anonymous() { return *anonymous_; }
    // A number for a Hold that begins to hold: later ones have larger ones.
    std::uint64_t next_holder() { return ++holders_; }

private:
    std::shared_ptr<Quota> quota_of(const std::string& key, std::size_t limit);
    const std::size_t limit_;
    const std::size_t share_;
    const std::shared_ptr<Quota> anonymous_;
    const std::size_t anonymous_share_;
    Quota total_;
    std::atomic<std::uint64_t> holders_{0};
    std::mutex mutex_;  // guards shares_ and live_
    std::unordered_map<std::string, std::weak_ptr<Quota>> shares_;
    std::size_t live_ = 0;  // entries of shares_ at the last sweep of forgotten ones
};

// A share of a Budget, given back when it shrinks or ends; counted against
// its client's and its account's shares once it knows them (owe_to). A Hold
// always has its budget, moved from or not: where there may be none (a job
// without a body), the owner holds a std::optional<Hold>.
class Hold {
public:
    explicit Hold(Budget& budget) : budget_(&budget) {}
    Hold(Hold&& o) noexcept
        : budget_(o.budget_),
          client_(std::move(o.client_)),
          account_(std::move(o.account_)),
          bytes_(std::exchange(o.bytes_, 0)),
          holder_(std::exchange(o.holder_, 0)) {}
    Hold& operator=(Hold&& o) noexcept {
        if (this != &o) {
            release();
            budget_ = o.budget_;
            client_ = std::move(o.client_);
            account_ = std::move(o.account_);
            bytes_ = std::exchange(o.bytes_, 0);
            holder_ = std::exchange(o.holder_, 0);
        }
        return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // The shares it counts against from now on (either may be null): what
    // it holds already moves to them.
    void owe_to(std::shared_ptr<Quota> client, std::shared_ptr<Quota> account);
    // More, if it fits in the budget and in both shares; else what it did
    // not fit in, and nothing is taken.
    [[nodiscard]] Refusal grow_within(std::size_t n);
    [[nodiscard]] bool try_grow(std::size_t n) { return grow_within(n) == Refusal::None; }
    // More, whether it fits or not (for bytes that exist already).
    void grow(std::size_t n);
    void shrink(std::size_t n);
    void release() { shrink(bytes_); }
    std::size_t bytes() const { return bytes_; }
    // What its account holds of the budget in all (its client, for
    // anonymous work): every Hold of it, on any loop or worker.
    std::size_t group_bytes() const;
    // Up to `n` bytes in all: more if it fits, or back what is beyond.
    [[nodiscard]] Refusal hold_within(std::size_t n) {
        if (n <= bytes_) {
            shrink(bytes_ - n);
            return Refusal::None;
        }
        return grow_within(n - bytes_);
    }
    [[nodiscard]] bool try_hold(std::size_t n) { return hold_within(n) == Refusal::None; }

private:
    // It begins to hold (a number among its shares' holders) or ends.
    void begin();
    void end();
    Budget* budget_;  // never null
    std::shared_ptr<Quota> client_;
    std::shared_ptr<Quota> account_;
    std::size_t bytes_ = 0;
    std::uint64_t holder_ = 0;  // while it holds bytes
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
