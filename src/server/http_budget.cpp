/*
 * Keeps the counts of a shared byte budget: per-key shares made on demand and dropped once unused,
 * and Holds that move their bytes between the budget's total and their client's and account's
 * shares, giving back any partial take when one of them refuses.
 */
#include "server/http_budget.hpp"

#include <functional>

namespace tv::server::transport {

std::string account_key(std::string_view authorization) {
    if (authorization.empty()) return {};
    return "session:" + std::to_string(std::hash<std::string_view>{}(authorization));
}

std::shared_ptr<Quota> Budget::share_of(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& entry = shares_[key];
    // A key whose Quota some Hold still keeps gets that same Quota back; an expired entry is
    // replaced in place.
    if (auto quota = entry.lock()) return quota;
    auto quota = std::make_shared<Quota>();
    entry = quota;
    // Forgotten shares are swept once the map has doubled since the last
    // sweep, so it holds about as many entries as there are live shares.
    if (shares_.size() > 2 * live_ + 1024) {
        std::erase_if(shares_, [](const auto& kv) { return kv.second.expired(); });
        // Example: with 10 live entries after a sweep, the next sweep comes once the map passes
        // 1044 entries.
        live_ = shares_.size();
    }
    return quota;
}

void Hold::owe_to(std::shared_ptr<Quota> client, std::shared_ptr<Quota> account) {
    for (auto* old : {client_.get(), account_.get()})
        if (old != nullptr) old->give(bytes_);
    client_ = std::move(client);
    account_ = std::move(account);
    for (auto* now : {client_.get(), account_.get()})
        if (now != nullptr) now->take(bytes_);
}

bool Hold::try_grow(std::size_t n) {
    const std::size_t share = budget_->share();
    // Passing bytes_ as `alone` lets a Hold that is all its quota counts pass the share; the
    // client is taken first, then the account, then the total, and each refusal gives back what
    // was already taken.
    if (client_ && !client_->try_take(n, share, bytes_)) return false;
    if (account_ && !account_->try_take(n, share, bytes_)) {
        if (client_) client_->give(n);
        return false;
    }
    if (!budget_->total().try_take(n, budget_->limit())) {
        if (client_) client_->give(n);
        if (account_) account_->give(n);
        return false;
    }
    bytes_ += n;
    return true;
}

void Hold::grow(std::size_t n) {
    budget_->total().take(n);
    if (client_) client_->take(n);
    if (account_) account_->take(n);
    bytes_ += n;
}

void Hold::shrink(std::size_t n) {
    // Clamped, so shrinking by more than is held gives back only bytes_.
    n = std::min(n, bytes_);
    if (n == 0) return;
    budget_->total().give(n);
    if (client_) client_->give(n);
    if (account_) account_->give(n);
    bytes_ -= n;
}

}  // namespace tv::server::transport
