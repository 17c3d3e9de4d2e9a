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
//                                    object is a card given whole;
//     {"id", "rev", "head": {...}}   a board the page does not hold yet: its
//                                    members other than the cards, for the
//                                    board list; the board itself comes later;
//     {"id", "rev", "light": {...}}  the board with its cards' activity left
//                                    out (each card's "activity" is []): all
//                                    the board screen draws; the board whole
//                                    comes later.
// - The View's other members (json::Record<View> but "state": "user",
//   "meta", ...) are present when their value differs from the base's and
//   mean what they mean in a View.
//
// A first message may lead with one board (encode_leading): that board goes
// light and every other board as a head, so the page can show the board it
// opens before the others, and the activity logs that screen never shows,
// have travelled and been read. Until encode_rest, every message gives the
// boards the page does not hold whole as it holds them (a changed light board
// goes light again); encode_rest gives them whole, the light board first,
// then the others a few megabytes a message, and once the page holds every
// board whole the channel is as before. A light board is never the base of
// a change ("from"): the page may only reuse it as it is.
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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "main/view.hpp"

namespace tv {

class ViewChannel {
public:
    // Writes the message that brings the page from the last View encoded to
    // `view`.
    std::string encode(const View& view);
    // Starts over with a message that stands alone and leads with the board
    // of id `lead` (the first board when no board has that id).
    std::string encode_leading(const View& view, std::string_view lead);
    // The message to `view` that gives whole the boards the page holds only
    // as heads, in order, until the message has reached `budget` bytes; the
    // boards after that stay heads (so the page reads the rest in parts, and
    // the window stays responsive in between). Parts of about a megabyte
    // bring every board sooner than larger ones, and leave less text waiting
    // for the script engine's collector in the program's process.
    std::string encode_rest(const View& view, std::size_t budget = kRestBudget);

    static constexpr std::size_t kRestBudget = 1u << 20;
    // Forgets what the page holds: the next message stands alone.
    void reset();
    // Whether the page holds some board only as a head or light.
    bool partial() const { return partial_; }

    std::uint64_t last_seq() const { return seq_; }

private:
    // The View's members other than the boards (json::Record<View>).
    static constexpr std::size_t kMembers = json::field_count<View> - 1;

    // How the page holds a board; a message gives a board the page does not
    // hold whole in one of these forms.
    enum class Held : std::uint8_t { Head, Light, Whole };

    // `form(i, written, held)`: how board `i`, which the page holds as `held`
    // (Head for a board it has not seen), goes when the message has `written`
    // bytes so far.
    using Form = std::function<Held(std::size_t, std::size_t, Held)>;
    std::string write(const View& view, const Form& form);

    std::uint64_t seq_ = 0;
    bool holding_ = false;
    bool partial_ = false;                        // some board of boards_ is not held whole
    BoardSet boards_;                             // the boards of the last View encoded
    std::vector<Held> held_;                      // per board of boards_: how the page holds it
    std::array<std::string, kMembers> members_;  // its other members as JSON text
};

}  // namespace tv
