// How the workers' places (run_limit of them run at once, waiting.hpp) are
// shared: what runs of each client and account, and whether one more of
// theirs may run. Not locked: its owner (the workers' queue) guards it.
//
// Rules:
// - A signed-in job runs within its shares while fewer than share() jobs of
//   its account and fewer than share() of its client run: a quarter of the
//   places, at least one. One account with many sessions, or one client
//   with many accounts, takes no more.
// - Anonymous work (no known session: sign-in, sign-up, images, health)
//   runs within one part of the places, anonymous() in all, and each client
//   within anonymous_client() of it. Signed-in work keeps the rest.
// - The places are not left idle for fairness alone: a light job (a small
//   body, a window of an answer) may run past its account's and client's
//   shares while more than one place is free, so that one busy client
//   still gets every processor when no one else asks, and a newcomer finds
//   a place at once. A heavy signed-in job (a large or packed body, whose
//   unpacking and parsing take time) may run past them while more than a
//   share of the places is free: a newcomer then finds its whole share
//   free however long the heavy jobs run. The anonymous part is never
//   passed, nor are the shares by anonymous heavy work.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tv::server::transport {

// Who a job runs for: its client's key, and its account ("" for anonymous
// work); light when its cost has a small bound.
struct Runner {
    std::string client;
    std::string account;
    bool light = true;
};

class RunShares {
public:
    explicit RunShares(int run_limit = 1)
        : limit_(std::max(run_limit, 1)),
          share_(std::max(limit_ / 4, 1)),
          anonymous_(std::max(limit_ / 4, 1)),
          anonymous_client_(std::max(anonymous_ / 4, 1)) {}

    // Whether a job of `who` may start now, `at_work` jobs running in all
    // (running ones that wait do not count): within its shares, or, when
    // `beyond` is asked, past its own shares by the rule above.
    bool may_run(const Runner& who, int at_work, bool beyond) const {
        return may_run(who.client, who.account, who.light, at_work, beyond);
    }
    // The same, for a job not yet running, without copying its keys.
    bool may_run(std::string_view client, std::string_view account, bool light, int at_work, bool beyond) const {
        if (at_work >= limit_) return false;
        if (account.empty()) {
            if (anonymous_running_ >= anonymous_) return false;
            if (count(anonymous_clients_, client) < anonymous_client_) return true;
        } else if (count(accounts_, account) < share_ && count(clients_, client) < share_) {
            return true;
        }
        if (!beyond) return false;
        if (light) return at_work < limit_ - 1;
        return !account.empty() && at_work < limit_ - share_;
    }
    void start(const Runner& who) { add(who, 1); }
    void stop(const Runner& who) { add(who, -1); }

    int share() const { return share_; }
    int anonymous() const { return anonymous_; }
    int anonymous_client() const { return anonymous_client_; }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using Counts = std::unordered_map<std::string, int, KeyHash, std::equal_to<>>;
    static int count(const Counts& counts, std::string_view key) {
        auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    }
    static void change(Counts& counts, const std::string& key, int by) {
        auto [it, added] = counts.try_emplace(key, 0);
        it->second += by;
        if (it->second <= 0) counts.erase(it);
    }
    void add(const Runner& who, int by) {
        if (who.account.empty()) {
            anonymous_running_ += by;
            change(anonymous_clients_, who.client, by);
        } else {
            change(accounts_, who.account, by);
            change(clients_, who.client, by);
        }
    }

    int limit_;
    int share_;
    int anonymous_;
    int anonymous_client_;
    int anonymous_running_ = 0;
    Counts clients_;            // signed-in jobs running, by client
    Counts anonymous_clients_;  // anonymous jobs running, by client
    Counts accounts_;           // by account
};

}  // namespace tv::server::transport
