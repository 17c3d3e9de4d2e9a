#include "engine/overdue_sweep.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/rule_engine.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

bool qualifies(const Card& card, Instant now) {
    if (card.archived || card.completed || card.overdue_fired || !card.due_date) return false;
    const auto due = parse_rfc3339(*card.due_date);
    return due && *due < now;
}

}  // namespace

bool sweep_board(Board& board, Instant now) {
    // Ids in files are not checked for uniqueness, so every qualifying card is
    // marked itself (a lookup by id would find only the first of a pair, and
    // the other would fire again at every sweep), and each id gets one cascade.
    std::vector<std::string> ids;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < board.cards.size(); ++i) {
        if (!qualifies(std::as_const(board.cards)[i], now)) continue;
        Card& card = board.cards[i];
        card.overdue_fired = true;
        if (seen.insert(card.id).second) ids.push_back(card.id);
    }
    for (const std::string& id : ids) {
        CascadeContext context;
        process_events(board, id, {CardEvent{EventKind::CardOverdue, {}, {}}}, context);
    }
    return !ids.empty();
}

std::vector<std::string> sweep_overdue(std::vector<Board>& boards) {
    const Instant now = to_instant(clock().now());
    std::vector<std::string> changed;
    for (Board& board : boards) {
        if (sweep_board(board, now) &&
            std::find(changed.begin(), changed.end(), board.id) == changed.end())
            changed.push_back(board.id);
    }
    return changed;
}

}  // namespace tv
