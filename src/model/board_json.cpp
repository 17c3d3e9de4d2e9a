// The board and rule JSON entry points: instances of the generic readers and
// writers for the records declared in board_json.hpp and rule_json.hpp.
#include "model/board_json.hpp"

#include "model/json/read.hpp"
#include "model/json/value.hpp"

namespace tv {

Result<std::vector<Board>> deserialize_boards_from_reader(std::string_view text) {
    auto state = json::read_text<AppState>(text);
    if (!state) return std::move(state).error();
    return std::move(state->boards);
}

Result<Board> deserialize_board_from_value(const nlohmann::json& value) {
    return json::read_value<Board>(value);
}

Result<Background> deserialize_background_buffered(const nlohmann::json& value) {
    return json::read_buffered<Background>(value);
}
Result<ListSort> deserialize_list_sort_buffered(const nlohmann::json& value) {
    return json::read_buffered<ListSort>(value);
}
Result<Priority> deserialize_priority_buffered(const nlohmann::json& value) {
    return json::read_buffered<Priority>(value);
}

std::string serialize_board(const Board& board) {
    std::string out;
    json::write_compact(out, board);
    return out;
}

void serialize_board(const Board& board, json::CompactWriter& writer) { writer.value(board); }

std::string write_board_pretty(const Board& board) {
    std::string out;
    json::write_pretty(out, board);
    return out;
}

void write_board_pretty(const std::vector<Board>& boards, json::PrettyWriter& writer) {
    for (const auto& board : boards) writer.value(board);
}

nlohmann::json serialize_board_to_value(const Board& board) { return json::to_value(board); }

Result<std::vector<Rule>> deserialize_rules_from_reader(std::string_view text) {
    return json::read_text<std::vector<Rule>>(text);
}
Result<std::vector<Rule>> deserialize_rules_from_value(const nlohmann::json& value) {
    return json::read_value<std::vector<Rule>>(value);
}
Result<Rule> deserialize_rule_buffered(const nlohmann::json& value) {
    return json::read_buffered<Rule>(value);
}

void write_rule_compact(const Rule& rule, std::string& out) { json::write_compact(out, rule); }
void write_rules_pretty(const std::vector<Rule>& rules, std::string& out, int depth) {
    json::write_pretty(out, rules, depth);
}
nlohmann::json serialize_rules_to_value(const std::vector<Rule>& rules) { return json::to_value(rules); }

}  // namespace tv
