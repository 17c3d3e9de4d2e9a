// Which holder a full pool ends to make room for a newcomer: a connection
// when the connection slots are full, a body when the budget of bodies is.
// A pure choice over what one event loop holds; the loop ends the holder.
//
// Rules:
// - Holders are grouped by who they count under: the account (the user of
//   the session a worker checked) for signed-in work, the client's key for
//   anonymous work. A group's size is what all its holders hold, those a
//   worker has included: what the pool counts of the group when it knows
//   (`group_held`: a budget counts each account and client across every
//   loop and worker), else the sum of its holders given.
// - Only a group that holds more than the newcomer's would with the
//   newcomer is ended from, and never the newcomer's own: a pool shared
//   evenly refuses the newcomer instead of trading one holder for another,
//   and a client or account holding one connection is never ended for a
//   newcomer's.
// - Anonymous work never ends signed-in work within its share
//   (`signed_in_share`): an anonymous newcomer ends a signed-in holder only
//   of an account that holds more than that.
// - Of the groups that qualify, the one that holds the most is ended from
//   (anonymous first of equal ones); of its holders, the one that moves the
//   least: first one that is closing anyway, then an idle one (no request
//   begun), then a head that has begun, then by the bytes a second it moved
//   in its current window; of equals, the oldest. A holder a worker has is
//   never ended.
// - Nothing qualifies: nothing is ended, and the newcomer is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tv::server::transport {

// How far a holder is in its request, from what stops soonest to what
// moves.
enum class Progress : std::uint8_t { Closing, Idle, HeadBegun, Moving };

struct Holder {
    std::uint64_t id = 0;        // larger for a later one
    std::string_view group;      // its account, or its client's key when anonymous
    bool signed_in = false;
    std::size_t held = 0;        // of the pool: 1 for a connection, bytes for a budget
    bool with_worker = false;    // a worker has its request: not to be ended
    Progress progress = Progress::Moving;
    double rate = 0;             // bytes a second in its current window, when Moving
    std::size_t group_held = 0;  // what its group holds in all, when the pool counts it
};

struct Newcomer {
    std::string_view group;
    bool signed_in = false;
    std::size_t wants = 0;  // what it asks of the pool: 1 for a connection, bytes for a budget
    std::size_t held = 0;   // what its group holds in all already, when the pool counts it
};

// The holder to end for `newcomer`, or nothing.
[[nodiscard]] std::optional<std::uint64_t> choose_to_end(std::span<const Holder> holders, const Newcomer& newcomer,
                                                          std::size_t signed_in_share);

// How many connections each group holds on one loop, kept as connections
// come, change group and go, and the most that any group holds. Only a
// group holding more than the newcomer's would with it qualifies, so a
// newcomer whose group would hold at least the most is refused at once,
// without a look at every connection: a crowd reconnecting as fast as it
// can to a loop whose slots are full costs it one look-up per refusal.
class GroupCounts {
public:
    void add(bool signed_in, std::string_view group) { change(signed_in, group, true); }
    void remove(bool signed_in, std::string_view group) { change(signed_in, group, false); }
    std::size_t of(bool signed_in, std::string_view group) const;
    std::size_t most() const { return most_; }

private:
    static std::string key(bool signed_in, std::string_view group);
    void change(bool signed_in, std::string_view group, bool up);

    std::unordered_map<std::string, std::size_t> counts_;  // of the groups holding any
    std::vector<std::size_t> holding_;  // [n]: how many groups hold n connections
    std::size_t most_ = 0;
};

}  // namespace tv::server::transport
