// A board's cards against those of an earlier value of the same board: runs
// of cards found unchanged in the earlier value, by their position there, and
// the other cards whole. The view channel and the cache journal send a changed
// board this way, so a move or an edit of one card costs about one card.
//
// Cards the edit left alone are shared with the earlier value (CardList), so
// most cards are told unchanged by identity, and are found where the card
// before them leads: a board of thousands of cards with one card moved is
// walked once without an index of its ids or a comparison of their contents.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "model/board.hpp"

namespace tv {

// Calls run(start, count) for each run of `count` cards of `base` from
// position `start` that appear unchanged and in that order in `next`, and
// card(c) for each card of `next` that is not in such a run, in the order of
// `next`.
template <typename Run, typename Whole>
void for_each_card_piece(const CardList& base, const CardList& next, Run run, Whole card) {
    // Where a card of `next` was in `base`: beside the card matched last, else
    // the first card of its id, looked up by a scan while few are looked up
    // and by an index after that.
    constexpr std::size_t kScans = 8;
    std::size_t scans = 0;
    std::unordered_map<std::string_view, std::size_t> at;
    auto lookup = [&](std::string_view id) -> std::optional<std::size_t> {
        if (scans < kScans) {
            ++scans;
            const std::size_t k = base.index_of(id);
            return k < base.size() ? std::optional(k) : std::nullopt;
        }
        if (at.empty()) {
            at.reserve(base.size());
            for (std::size_t k = 0; k < base.size(); ++k) at.emplace(base[k].id, k);
        }
        auto found = at.find(id);
        return found == at.end() ? std::nullopt : std::optional(found->second);
    };
    auto find = [&](std::size_t expect, std::string_view id) -> std::optional<std::size_t> {
        for (std::size_t k = expect; k < base.size() && k < expect + 2; ++k)
            if (base[k].id == id) return k;
        return lookup(id);
    };

    std::size_t start = 0;
    std::size_t count = 0;
    std::size_t expect = 0;
    auto flush = [&] {
        if (count == 0) return;
        run(start, count);
        count = 0;
    };
    for (std::size_t j = 0; j < next.size(); ++j) {
        const Card& c = next[j];
        const std::optional<std::size_t> k = find(expect, c.id);
        if (k) expect = *k + 1;
        if (k && (next.shares(j, base, *k) || base[*k] == c)) {
            if (count > 0 && *k == start + count) {
                ++count;
            } else {
                flush();
                start = *k;
                count = 1;
            }
            continue;
        }
        flush();
        card(c);
    }
    flush();
}

}  // namespace tv
