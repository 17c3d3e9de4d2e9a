// How Views travel to a page that keeps the View it was sent last: each
// message carries only what differs from the message before it, and the page
// rebuilds the whole View from the one it holds (web/src/bridge.ts).
//
// A message is one compact JSON object:
//   {"seq": S, "base": B, "boards": [...], <View members that changed>}
// - `seq` numbers the messages of a channel, 1, 2, ... across resets; `base` is
//   the `seq` of the message whose View this one changes, or 0 when the message
//   stands alone (the first after a reset carries every member and every board).
// - `boards`, present when the board list differs from the base's, holds one
//   entry per board in order:
//     ["<id>", rev]                  the base's board of that id, revision rev;
//     {"id", "rev", "board": {...}}  a board given whole (not in the base);
//     {"id", "rev", "from": r, "set": {...}, "cards": [...]}
//                                    the base's board of that id (revision r)
//                                    with the members in `set` replaced and,
//                                    when `cards` is there, its cards rebuilt:
//                                    [start, count] takes `count` cards of the
//                                    base board from position `start`, an
//                                    object is a card given whole.
// - The other members ("user", "meta", "orgs", "sync", "local_boards",
//   "imported_local", "invite_count", "notification_count") are present when
//   their value differs from the base's and mean what they mean in a View.
//
// Invariants: a message with base B is only ever produced right after the
// message B, so a page that applies every message in order rebuilds exactly
// the View that was encoded (member order included); a page that finds `base`
// is not the message it holds, or a revision that is not the one it holds,
// asks for a message that stands alone. Revisions name board values (see
// BoardSet::revision), so an unchanged board is never sent twice.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "main/view.hpp"

namespace tv {

class ViewChannel {
public:
    // Writes the message that brings the page from the last View encoded to
    // `view`.
    std::string encode(const View& view);
    // Forgets what the page holds: the next message stands alone.
    void reset();

    std::uint64_t last_seq() const { return seq_; }

private:
    static constexpr std::size_t kMembers = 8;  // the View's members other than the boards

    std::uint64_t seq_ = 0;
    bool holding_ = false;
    BoardSet boards_;                             // the boards of the last View encoded
    std::array<std::string, kMembers> members_;  // its other members as JSON text
};

}  // namespace tv
