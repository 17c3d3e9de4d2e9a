// The JSON declarations of the board records and the board's public JSON
// entry points: reading boards from a data file's text or from a cloud reply,
// and writing a board compact (the page's snapshot), pretty (the cache file)
// or as a value (request bodies to the cloud).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/board.hpp"
#include "model/json/write.hpp"
#include "model/rule_json.hpp"

namespace tv {

// A set of boards: the whole of the pre-sign-in board file and the `state`
// of the cache file and of the snapshot.
struct AppState {
    std::vector<Board> boards;
    bool operator==(const AppState&) const = default;
};

}  // namespace tv

namespace tv::json {

TV_JSON_RECORD(ListSort, "struct ListSort", required("key", &ListSort::key), required("dir", &ListSort::dir));
TV_JSON_RECORD(List, "struct List", required("id", &List::id), required("name", &List::name),
               defaulted("archived", &List::archived), defaulted("color", &List::color),
               defaulted("sort", &List::sort));
TV_JSON_RECORD(Tag, "struct Tag", required("id", &Tag::id), required("name", &Tag::name),
               required("color", &Tag::color));
TV_JSON_RECORD(Member, "struct Member", required("id", &Member::id), required("name", &Member::name),
               required("color", &Member::color));
TV_JSON_RECORD(KindDef, "struct KindDef", required("id", &KindDef::id), required("label", &KindDef::label),
               required("section", &KindDef::section), required("color", &KindDef::color));
TV_JSON_RECORD(Background, "struct Background", required("kind", &Background::kind),
               required("value", &Background::value));
TV_JSON_RECORD(CheckItem, "struct CheckItem", required("id", &CheckItem::id), required("text", &CheckItem::text),
               defaulted("done", &CheckItem::done));
TV_JSON_RECORD(Checklist, "struct Checklist", required("id", &Checklist::id),
               required("title", &Checklist::title), defaulted("items", &Checklist::items));
TV_JSON_RECORD(Comment, "struct Comment", required("id", &Comment::id), optional("author_id", &Comment::author_id),
               required("text", &Comment::text), required("created_at", &Comment::created_at));
TV_JSON_RECORD(Activity, "struct Activity", required("id", &Activity::id), required("text", &Activity::text),
               required("at", &Activity::at), defaulted("automated", &Activity::automated));
TV_JSON_RECORD(Card, "struct Card", required("id", &Card::id), required("number", &Card::number),
               required("list_id", &Card::list_id), required("title", &Card::title),
               defaulted("description", &Card::description), defaulted("tag_ids", &Card::tag_ids),
               defaulted("member_ids", &Card::member_ids), defaulted("start_date", &Card::start_date),
               defaulted("due_date", &Card::due_date), defaulted("priority", &Card::priority),
               defaulted("kind", &Card::kind), defaulted("completed", &Card::completed),
               defaulted("completed_at", &Card::completed_at), defaulted("archived", &Card::archived),
               defaulted("overdue_fired", &Card::overdue_fired), defaulted("checklists", &Card::checklists),
               defaulted("comments", &Card::comments), defaulted("activity", &Card::activity),
               required("created_at", &Card::created_at));

template <>
struct Record<Board> {
    static constexpr std::string_view name = "struct Board";
    static constexpr auto fields = std::tuple{
        required("id", &Board::id),           required("name", &Board::name),
        required("key", &Board::key),         required("color", &Board::color),
        defaulted("members", &Board::members), defaulted("tags", &Board::tags),
        defaulted("lists", &Board::lists),     defaulted("cards", &Board::cards),
        defaulted("rules", &Board::rules),     defaulted("next_number", &Board::next_number),
        defaulted("kinds", &Board::kinds),     defaulted("background", &Board::background)};
    // A board read without `next_number` starts at 1, without `kinds` with the default card types.
    static Board init() {
        Board b;
        b.next_number = 1;
        b.kinds = make_default_kinds();
        return b;
    }
};

TV_JSON_RECORD(AppState, "struct AppState", defaulted("boards", &AppState::boards));

}  // namespace tv::json

namespace tv {

// The boards of an AppState text ({"boards":[...]} or its array form), as the
// data files hold them. Messages end with " at line L column C".
Result<std::vector<Board>> deserialize_boards_from_reader(std::string_view text);
// One board from a parsed value (a cloud reply's `data`).
Result<Board> deserialize_board_from_value(const nlohmann::json& value);

// The buffered readers of the payload values of edits.
Result<Background> deserialize_background_buffered(const nlohmann::json& value);
Result<ListSort> deserialize_list_sort_buffered(const nlohmann::json& value);
Result<Priority> deserialize_priority_buffered(const nlohmann::json& value);

// One board in the compact form.
std::string serialize_board(const Board& board);
// Writes one board as the next element of the array that `writer` has open.
void serialize_board(const Board& board, json::CompactWriter& writer);
// One board in the pretty form, as a document of its own.
std::string write_board_pretty(const Board& board);
// Writes the boards as the next elements of the array that `writer` has open.
void write_board_pretty(const std::vector<Board>& boards, json::PrettyWriter& writer);
// One board as a value whose objects list members in ascending byte order.
nlohmann::json serialize_board_to_value(const Board& board);

}  // namespace tv
