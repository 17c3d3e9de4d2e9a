// The records a board is made of. Fields are declared in the order the JSON
// writers emit them and the positional JSON form lists them; references
// between records are ids, never pointers, so a Board is a plain value whose
// copy shares nothing with the original.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rule.hpp"
#include "model/values.hpp"

namespace tv {

struct ListSort {
    SortKey key = SortKey::Priority;
    SortDir dir = SortDir::Asc;
    bool operator==(const ListSort&) const = default;
};

struct List {
    std::string id;
    std::string name;
    bool archived = false;
    std::optional<std::string> color;
    std::optional<ListSort> sort;
    bool operator==(const List&) const = default;
};

struct Tag {
    std::string id;
    std::string name;
    std::string color;
    bool operator==(const Tag&) const = default;
};

struct Member {
    std::string id;
    std::string name;
    std::string color;
    bool operator==(const Member&) const = default;
};

struct KindDef {
    std::string id;
    std::string label;
    std::string section;
    std::string color;
    bool operator==(const KindDef&) const = default;
};

struct Background {
    BackgroundKind kind = BackgroundKind::Color;
    std::string value;
    bool operator==(const Background&) const = default;
};

struct CheckItem {
    std::string id;
    std::string text;
    bool done = false;
    bool operator==(const CheckItem&) const = default;
};

struct Checklist {
    std::string id;
    std::string title;
    std::vector<CheckItem> items;
    bool operator==(const Checklist&) const = default;
};

struct Comment {
    std::string id;
    std::optional<std::string> author_id;
    std::string text;
    std::string created_at;
    bool operator==(const Comment&) const = default;
};

struct Activity {
    std::string id;
    std::string text;
    std::string at;
    bool automated = false;
    bool operator==(const Activity&) const = default;
};

struct Card {
    std::string id;
    std::uint32_t number = 0;
    std::string list_id;
    std::string title;
    std::string description;
    std::vector<std::string> tag_ids;
    std::vector<std::string> member_ids;
    std::optional<std::string> start_date;
    std::optional<std::string> due_date;
    Priority priority = Priority::None;
    std::optional<std::string> kind;
    bool completed = false;
    std::optional<std::string> completed_at;
    bool archived = false;
    bool overdue_fired = false;
    std::vector<Checklist> checklists;
    std::vector<Comment> comments;
    std::vector<Activity> activity;
    std::string created_at;
    bool operator==(const Card&) const = default;
};

struct Board {
    std::string id;
    std::string name;
    std::string key;
    std::string color;
    std::vector<Member> members;
    std::vector<Tag> tags;
    std::vector<List> lists;
    std::vector<Card> cards;
    std::vector<Rule> rules;
    std::uint32_t next_number = 0;
    std::vector<KindDef> kinds;
    std::optional<Background> background;
    bool operator==(const Board&) const = default;
};

// The colours that new members take in turn.
inline constexpr std::array<std::string_view, 8> member_palette{
    "#6e8bff", "#3ecf8e", "#f59e42", "#e879c9", "#2dd4d4", "#a78bfa", "#ef5b5b", "#eab308"};

// The three card types every new board starts with (ids "add", "fix", "update").
std::vector<KindDef> make_default_kinds();

// Adds a member with this id and name unless the board has one with the id.
void ensure_member(Board& board, std::string_view id, std::string_view name);

// Deep copies. Records are values, so these are copies; the names mark the
// places where a copy is taken on purpose.
inline Board clone_board(const Board& board) { return board; }
inline Card clone_card(const Card& card) { return card; }
inline std::vector<Board> clone_boards(const std::vector<Board>& boards) { return boards; }

// The first record of a collection with this id, or null.
template <typename Record>
Record* find_by_id(std::vector<Record>& records, std::string_view id) {
    for (auto& r : records)
        if (r.id == id) return &r;
    return nullptr;
}
template <typename Record>
const Record* find_by_id(const std::vector<Record>& records, std::string_view id) {
    for (const auto& r : records)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace tv
