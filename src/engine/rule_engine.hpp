// The rule engine: runs a board's enabled rules for the events of one card, and
// the events their actions cause in turn, depth first. Two bounds keep every
// cascade finite whatever the rules say: each rule runs at most once per card
// and cascade, and events are dropped at nesting depth 8.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "model/board.hpp"
#include "model/card_ops.hpp"

namespace tv {

inline constexpr unsigned kCascadeDepthLimit = 8;

// The state of one cascade: the (rule id, card id) pairs that ran, and the
// nesting depth of the events being processed.
struct CascadeContext {
    struct PairHash {
        std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
            const std::size_t h = std::hash<std::string>{}(p.first);
            return h ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
    };
    std::unordered_set<std::pair<std::string, std::string>, PairHash> fired;
    unsigned depth = 0;
};

// Starts a cascade for the events of the card with `card_id`.
void run_rules(Board& board, std::string_view card_id, CardEvents events);

// Processes events within an existing cascade.
void process_events(Board& board, std::string_view card_id, const CardEvents& events,
                    CascadeContext& context);

// Whether the rule is enabled and its trigger matches the event.
bool rule_matches(const Rule& rule, const CardEvent& event);

}  // namespace tv
