// A board's cards against those of an earlier value of the same board: runs
// of cards found unchanged in the earlier value, by their position there, and
// the other cards whole. The view channel and the cache journal send a changed
// board this way, so a move or an edit of one card costs about one card.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/board.hpp"

namespace tv {

// Calls run(start, count) for each run of `count` cards of `base` from
// position `start` that appear unchanged and in that order in `next`, and
// card(c) for each card of `next` that is not in such a run, in the order of
// `next`.
template <typename Run, typename Whole>
void for_each_card_piece(const std::vector<Card>& base, const std::vector<Card>& next, Run run, Whole card) {
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(base.size());
    for (std::size_t k = 0; k < base.size(); ++k) at.emplace(base[k].id, k);
    std::size_t start = 0;
    std::size_t count = 0;
    auto flush = [&] {
        if (count == 0) return;
        run(start, count);
        count = 0;
    };
    for (const Card& c : next) {
        auto found = at.find(c.id);
        if (found != at.end() && base[found->second] == c) {
            if (count > 0 && found->second == start + count) {
                ++count;
            } else {
                flush();
                start = found->second;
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
