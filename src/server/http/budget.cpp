/*
 * Keeps each Hold's bytes counted in up to three Quotas: the budget's total, its client's share,
 * and its account's share or the anonymous part. Budget::quota_of hands out one Quota per key for
 * as long as any Hold keeps it. Hold::begin gives a Hold a rising holder number that its quotas
 * record, so Quota::try_take lets the earliest current holder pass a share's limit. grow_within
 * takes from the client, then the account, then the total, giving back what it took if any step
 * refuses. grow, shrink and owe_to move the counts together.
 */
#include "server/http/budget.hpp"

namespace tv::server::transport {

std::shared_ptr<Quota> Budget::quota_of(const std::string& key, std::size_t limit) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty weak_ptr for a new key, and an expired entry is refilled in
    // place, so one key never has two entries.
    auto& entry = shares_[key];
    // A live share is returned as it is, with the limit it was made with, whatever `limit` is now.
    if (auto quota = entry.lock()) return quota;
    auto quota = std::make_shared<Quota>(limit);
    entry = quota;
    // Forgotten shares are swept once the map has doubled since the last
    // sweep, so it holds about as many entries as there are live shares.
    if (shares_.size() > 2 * live_ + 1024) {
        std::erase_if(shares_, [](const auto& kv) { return kv.second.expired(); });
        live_ = shares_.size();
    }
    return quota;
}

void Budget::assign(Hold& hold, const std::string& client, const std::string& account) {
    // The "anonymous " prefix keeps a client's anonymous share apart from its signed-in share
    // under the same client key, and anonymous_ stands in as the account.
    if (account.empty()) hold.owe_to(quota_of("anonymous " + client, anonymous_share_), anonymous_);
    else hold.owe_to(share_of(client), share_of(account));
}

// No client share: only the total and, when anonymous, the anonymous part limit this Hold.
void Budget::assign_part(Hold& hold, bool anonymous) { hold.owe_to(nullptr, anonymous ? anonymous_ : nullptr); }

std::size_t Hold::group_bytes() const {
    // Anonymous work is told apart by the identity of the shared anonymous Quota, not by a key.
    const bool anonymous = account_.get() == &budget_->anonymous();
    const Quota* group = anonymous || !account_ ? client_.get() : account_.get();
    // Without any share, the group is this Hold alone.
    return group != nullptr ? group->used() : bytes_;
}

void Hold::begin() {
    // Holding already: the Hold keeps its number and so its rank among earlier holders.
    if (holder_ != 0) return;
    // Numbers come from the one budget, so in every Quota a smaller number means an earlier start,
    // and the set's first is the oldest current holder.
    holder_ = budget_->next_holder();
    for (auto* quota : {client_.get(), account_.get()})
        if (quota != nullptr) quota->join(holder_);
}

void Hold::end() {
    if (holder_ == 0) return;
    for (auto* quota : {client_.get(), account_.get()})
        if (quota != nullptr) quota->leave(holder_);
    holder_ = 0;
}

void Hold::owe_to(std::shared_ptr<Quota> client, std::shared_ptr<Quota> account) {
    // The bytes leave the old shares and enter the new ones, while the budget's total stays
    // unchanged.
    if (client == client_ && account == account_) return;
    // It keeps its place among the holders: it began to hold when it did.
    for (auto* old : {client_.get(), account_.get()}) {
        if (old == nullptr) continue;
        old->give(bytes_);
        if (holder_ != 0) old->leave(holder_);
    }
    client_ = std::move(client);
    account_ = std::move(account);
    for (auto* now : {client_.get(), account_.get()}) {
        if (now == nullptr) continue;
        // take, not try_take: moving is never refused, so the new share may end up past its limit.
        now->take(bytes_);
        if (holder_ != 0) now->join(holder_);
    }
}

Refusal Hold::grow_within(std::size_t n) {
    // Only a holding begun by this call is ended on refusal; an older one keeps its place.
    const bool began = holder_ == 0;
    begin();
    auto undo = [&](Refusal why) {
        if (began) end();
        return why;
    };
    // Each failed step gives back what the earlier steps took, so a refusal leaves every count as
    // it was.
    if (client_ && !client_->try_take(n, holder_)) return undo(Refusal::Share);
    if (account_ && !account_->try_take(n, holder_)) {
        if (client_) client_->give(n);
        return undo(account_.get() == &budget_->anonymous() ? Refusal::AnonymousPart : Refusal::Share);
    }
    // Holder 0 is never first, so the whole budget is never passed here, even by the oldest
    // holder.
    if (!budget_->total().try_take(n)) {
        if (client_) client_->give(n);
        if (account_) account_->give(n);
        return undo(Refusal::Budget);
    }
    bytes_ += n;
    // Only when n is 0 on an empty Hold: the holding begun above is ended, so a Hold with no bytes
    // has no number.
    if (bytes_ == 0) end();
    return Refusal::None;
}

void Hold::grow(std::size_t n) {
    // n of 0 returns early, so grow never begins a holding without bytes.
    if (n == 0) return;
    begin();
    // The counts are raised without any check and may pass every limit.
    budget_->total().take(n);
    if (client_) client_->take(n);
    if (account_) account_->take(n);
    bytes_ += n;
}

void Hold::shrink(std::size_t n) {
    // Never gives back more than is held: with 100 bytes held, shrink(150) gives back 100.
    n = std::min(n, bytes_);
    if (n == 0) return;
    budget_->total().give(n);
    if (client_) client_->give(n);
    if (account_) account_->give(n);
    bytes_ -= n;
    if (bytes_ == 0) end();
}

}  // namespace tv::server::transport
