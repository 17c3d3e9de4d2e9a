/*
 * Turns a Bearer header into the hash its session is known by, and keeps a bounded, locked map
 * from that hash to the session's user. Workers report each session check through session_checked,
 * which adds, updates or forgets an entry; loops ask account_of, which hashes the header and looks
 * the hash up. `order_` records additions oldest first so eviction can find the oldest live entry.
 */
#include "server/http/session_users.hpp"

#include <sodium.h>

namespace tv::server {

std::optional<std::string> session_token_hash(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    if (!authorization.starts_with(prefix)) return std::nullopt;
    const std::string_view token = authorization.substr(prefix.size());
    std::array<unsigned char, 32> raw{};
    std::size_t raw_len = 0;
    // Any token that is not exactly 64 digits decoding to all 32 bytes gives nothing.
    if (token.size() != 64 ||
        sodium_hex2bin(raw.data(), raw.size(), token.data(), token.size(), nullptr, &raw_len, nullptr) != 0 ||
        raw_len != raw.size())
        return std::nullopt;
    std::string hash(32, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(), raw.data(), raw.size(), nullptr,
                       0);
    return hash;
}

void SessionUsers::session_checked(std::string_view token_hash, std::int64_t user) {
    std::lock_guard lock(mutex_);
    const std::string key(token_hash);
    if (user == 0) {
        // Its place in `order_` is left stale; the `added` checks below skip it.
        users_.erase(key);
    } else if (auto it = users_.find(key); it != users_.end()) {
        // An update keeps the entry's number and place, so eviction goes by when the hash was
        // first added.
        it->second.user = user;
    } else {
        users_.emplace(key, Entry{user, ++added_});
        order_.emplace_back(key, added_);
    }
    // Past the bound the oldest live entry goes; stale places (of entries
    // forgotten or replaced) are dropped on the way, and all at once when
    // they outnumber the live ones, so `order_` stays within twice the map.
    while (users_.size() > capacity_ && !order_.empty()) {
        auto [hash, added] = std::move(order_.front());
        order_.pop_front();
        // A place whose number differs from the entry's is stale, so only the live entry's own
        // place removes it.
        if (auto it = users_.find(hash); it != users_.end() && it->second.added == added) users_.erase(it);
    }
    // For example, 100 live entries allow 264 places; the 265th triggers the purge, and the 64
    // spare places stop small maps purging on every call.
    if (order_.size() > 2 * users_.size() + 64)
        std::erase_if(order_, [&](const auto& place) {
            auto it = users_.find(place.first);
            return it == users_.end() || it->second.added != place.second;
        });
}

std::int64_t SessionUsers::user_of(std::string_view token_hash) const {
    std::lock_guard lock(mutex_);
    auto it = users_.find(std::string(token_hash));
    return it == users_.end() ? 0 : it->second.user;
}

std::string SessionUsers::account_of(std::string_view authorization) const {
    if (authorization.empty()) return {};
    const auto hash = session_token_hash(authorization);
    if (!hash) return {};
    const std::int64_t user = user_of(*hash);
    // A user of 0 means no check found the session, so the request counts as anonymous.
    return user == 0 ? std::string() : "user:" + std::to_string(user);
}

std::size_t SessionUsers::size() const {
    std::lock_guard lock(mutex_);
    return users_.size();
}

}  // namespace tv::server
