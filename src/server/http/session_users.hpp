// Who an account is in the transport's shares and turns: the user of a
// session, known once a worker has checked the session's token.
//
// Invariants:
// - A token is known by the hash the database keeps of it (BLAKE2b of its
//   32 bytes), so every spelling of one token (the hex digits in either
//   letter case) is one session, and no token is kept in the clear.
// - The map is bounded (`capacity` sessions): past it the session told of
//   longest ago is forgotten, and its next request counts as anonymous
//   until a worker checks it again.
// - Only a check that found the session adds it; a check that found none
//   (signed out, expired, made up) forgets it. So a header that is no
//   well-formed token, or a token no session has, is never an account: its
//   requests are its client's (anonymous work).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tv::server {

// Told by the service of each session check: the hash of the token checked
// (32 bytes), and the user of its session, or 0 when there is none.
class SessionObserver {
public:
    virtual void session_checked(std::string_view token_hash, std::int64_t user) = 0;

protected:
    ~SessionObserver() = default;
};

// The hash of the token of an `Authorization: Bearer <64 hex digits>`
// header (digits in either case), as the database keeps it; nothing for any
// other header.
std::optional<std::string> session_token_hash(std::string_view authorization);

class SessionUsers final : public SessionObserver {
public:
    explicit SessionUsers(std::size_t capacity = 1 << 16) : capacity_(capacity) {}

    void session_checked(std::string_view token_hash, std::int64_t user) override;
    // The user of the session whose token hashes to `token_hash`; 0 when no
    // check found it (or it was forgotten since).
    std::int64_t user_of(std::string_view token_hash) const;
    // What the request of `authorization` counts under: "user:<id>" for a
    // known session, "" for anonymous work.
    std::string account_of(std::string_view authorization) const;
    std::size_t size() const;

private:
    struct Entry {
        std::int64_t user = 0;
        std::uint64_t added = 0;  // its place in `order`
    };
    const std::size_t capacity_;
    mutable std::mutex mutex_;  // guards the rest
    std::unordered_map<std::string, Entry> users_;
    // Hashes in the order they were added, with the number they were added
    // under: an entry forgotten or added again since leaves a stale one here.
    std::deque<std::pair<std::string, std::uint64_t>> order_;
    std::uint64_t added_ = 0;
};

}  // namespace tv::server
