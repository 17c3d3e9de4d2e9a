#include "main/view_channel.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "main/card_runs.hpp"
#include "model/board_json.hpp"
#include "model/json/write.hpp"

namespace tv {
namespace {

constexpr std::size_t kMembers = json::field_count<View> - 1;

// The View's members but the boards, in order.
constexpr auto kMemberNames = [] {
    std::array<std::string_view, kMembers> names{};
    std::size_t i = 0;
    for (const auto name : json::field_names<View>())
        if (name != "state") names[i++] = name;
    return names;
}();

// Counters as the JSON writer takes them (they stay far below 2^53).
std::int64_t number(std::uint64_t n) { return static_cast<std::int64_t>(n); }

template <typename T>
std::string compact(const T& value) {
    std::string out;
    json::CompactWriter w(out);
    w.value(value);
    return out;
}

std::array<std::string, kMembers> member_texts(const View& view) {
    std::array<std::string, kMembers> texts;
    std::size_t i = 0;
    for_each_view_member(view, [&](std::string_view, const auto& value) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, BoardSet>) texts[i++] = compact(value);
    });
    return texts;
}

// The cards of `next` against those of `base`: runs of unchanged cards by
// position, the rest whole. Answers false (writing nothing) when they are the
// same cards in the same order.
bool write_cards(const Board& base, const Board& next, json::CompactWriter& w) {
    if (base.cards == next.cards) return false;
    w.key("cards");
    w.begin_array();
    for_each_card_piece(
        base.cards, next.cards,
        [&](std::size_t start, std::size_t count) {
            w.begin_array();
            w.value(static_cast<std::int64_t>(start));
            w.value(static_cast<std::int64_t>(count));
            w.end_array();
        },
        [&](const Card& card) { w.value(card); });
    w.end_array();
    return true;
}

// The fields of `record` as members of the object being written; a field
// `special(name, value)` answers true for it has written (or left out) itself.
template <typename R, typename Special>
void write_fields(const R& record, json::CompactWriter& w, Special special) {
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                if (special(f.name, record.*(f.member))) return;
                w.key(f.name);
                w.value(record.*(f.member));
            };
            (one(field), ...);
        },
        json::Record<R>::fields);
}

// The members of `board` other than its cards, as an object.
void write_head(const Board& board, json::CompactWriter& w) {
    w.key("head");
    w.begin_object();
    write_fields(board, w, [](std::string_view name, const auto&) { return name == "cards"; });
    w.end_object();
}

// `board` with its cards' activity left out (written as []), as an object.
void write_light(const Board& board, json::CompactWriter& w) {
    const auto empty_activity = [&w](std::string_view name, const auto&) {
        if (name != "activity") return false;
        w.key(name);
        w.begin_array();
        w.end_array();
        return true;
    };
    w.key("light");
    w.begin_object();
    write_fields(board, w, [&](std::string_view name, const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, CardList>) {
            w.key(name);
            w.begin_array();
            for (const Card& card : value) {
                w.begin_object();
                write_fields(card, w, empty_activity);
                w.end_object();
            }
            w.end_array();
            return true;
        } else {
            return false;
        }
    });
    w.end_object();
}

// The members of `next` other than its cards that differ from `base`'s.
void write_set(const Board& base, const Board& next, json::CompactWriter& w) {
    bool any = false;
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                if (f.name == "cards" || base.*(f.member) == next.*(f.member)) return;
                if (!any) {
                    w.key("set");
                    w.begin_object();
                    any = true;
                }
                w.key(f.name);
                w.value(next.*(f.member));
            };
            (one(field), ...);
        },
        json::Record<Board>::fields);
    if (any) w.end_object();
}

}  // namespace

void ViewChannel::reset() {
    holding_ = false;
    partial_ = false;
    boards_ = BoardSet();
    held_.clear();
    members_ = {};
}

std::string ViewChannel::encode(const View& view) {
    if (!partial_) return write(view, [](std::size_t, std::size_t, Held) { return Held::Whole; });
    // Boards come whole only with the rest: a light board stays light.
    return write(view, [](std::size_t, std::size_t, Held held) { return held == Held::Light ? Held::Light : Held::Head; });
}

std::string ViewChannel::encode_leading(const View& view, std::string_view lead) {
    reset();
    const std::size_t shown = view.boards.index_of(lead).value_or(0);
    return write(view, [shown](std::size_t i, std::size_t, Held) { return i == shown ? Held::Light : Held::Head; });
}

std::string ViewChannel::encode_rest(const View& view, std::size_t budget) {
    return write(view, [budget](std::size_t, std::size_t written, Held held) {
        return held == Held::Light || written < budget ? Held::Whole : Held::Head;
    });
}

std::string ViewChannel::write(const View& view, const Form& form) {
    const std::uint64_t base = holding_ ? seq_ : 0;
    auto members = member_texts(view);

    std::size_t size = 256;
    std::unordered_map<std::uint64_t, std::size_t> held;        // revision -> position in boards_, held light or whole
    std::unordered_map<std::string_view, std::size_t> held_id;  // id -> first position in boards_, held whole
    std::unordered_set<std::string_view> light_ids;              // the ids of the boards held light
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        if (held_[i] == Held::Head) continue;
        held.emplace(boards_.revision(i), i);
        if (held_[i] == Held::Whole)
            held_id.emplace(boards_[i].id, i);
        else
            light_ids.insert(boards_[i].id);
    }
    // Head for a board the page holds as a head or has not seen.
    auto page_holds = [&](const Board& board) {
        if (held_id.contains(board.id)) return Held::Whole;
        return light_ids.contains(board.id) ? Held::Light : Held::Head;
    };
    // The boards are left out when they are those of the last message and
    // none is to come in a fuller form than the page holds it.
    bool same_boards = holding_ && boards_.size() == view.boards.size();
    for (std::size_t i = 0; same_boards && i < view.boards.size(); ++i) {
        if (boards_.revision(i) != view.boards.revision(i) ||
            (held_[i] != Held::Whole && form(i, 0, held_[i]) > held_[i]))
            same_boards = false;
    }
    // How the page holds each board after this message.
    std::vector<Held> next_held = same_boards ? held_ : std::vector<Held>(view.boards.size(), Held::Head);
    for (const auto& m : members) size += m.size() + 24;

    std::string out;
    out.reserve(size);
    json::CompactWriter w(out);
    w.begin_object();
    w.key("seq");
    w.value(number(seq_ + 1));
    w.key("base");
    w.value(number(base));
    if (!same_boards) {
        w.key("boards");
        w.begin_array();
        for (std::size_t i = 0; i < view.boards.size(); ++i) {
            const Board& board = view.boards[i];
            const std::uint64_t rev = view.boards.revision(i);
            const Held holding = page_holds(board);
            if (auto found = held.find(rev);
                found != held.end() && (held_[found->second] == Held::Whole || form(i, out.size(), holding) != Held::Whole)) {
                next_held[i] = held_[found->second];
                w.begin_array();
                w.value(board.id);
                w.value(number(rev));
                w.end_array();
                continue;
            }
            w.begin_object();
            w.key("id");
            w.value(board.id);
            w.key("rev");
            w.value(number(rev));
            next_held[i] = holding == Held::Whole ? Held::Whole : form(i, out.size(), holding);
            if (holding == Held::Whole) {
                const Board& before = boards_[held_id.at(board.id)];
                w.key("from");
                w.value(number(boards_.revision(held_id.at(board.id))));
                write_set(before, board, w);
                write_cards(before, board, w);
            } else if (next_held[i] == Held::Head) {
                write_head(board, w);
            } else if (next_held[i] == Held::Light) {
                write_light(board, w);
            } else {
                // Written here, not kept beside the board: the page gets a
                // board whole once, and the text would stay as long as the board.
                w.key("board");
                w.value(board);
            }
            w.end_object();
        }
        w.end_array();
    }
    for (std::size_t m = 0; m < kMembers; ++m) {
        if (holding_ && members[m] == members_[m]) continue;
        w.key(kMemberNames[m]);
        w.raw(members[m]);
    }
    w.end_object();

    ++seq_;
    holding_ = true;
    partial_ = std::find_if(next_held.begin(), next_held.end(), [](Held h) { return h != Held::Whole; }) != next_held.end();
    boards_ = view.boards;
    held_ = std::move(next_held);
    members_ = std::move(members);
    return out;
}

}  // namespace tv
