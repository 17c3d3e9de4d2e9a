// The edit commands: each kind a small struct with its JSON tag, its name (as
// messages about it spell it) and its payload in declaration order, gathered in
// a variant whose alternative order is the kind's index. The positional JSON
// form and the messages that list the kinds rely on that order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/board.hpp"
#include "model/rule.hpp"
#include "model/values.hpp"

namespace tv {

// Goes last in each kind, giving it its tag, its bare struct name as kind_name (CreateBoard for
// CreateBoard) and a member-wise equality in declaration order.
#define TV_ACTION_KIND(Name, json_tag)                \
    static constexpr std::string_view tag = json_tag; \
    static constexpr std::string_view kind_name = #Name; \
    bool operator==(const Name&) const = default

namespace action {

// Index 0 in Action, checked in action.cpp; apply_action handles it before any board id is needed
// and pushes the new board onto the set.
struct CreateBoard {
    std::string name;
    bool template_ = false;  // `template` is a keyword; the JSON member keeps the plain name
    // Empty unless set; the JSON declaration reads this member as defaulted, not required.
    std::optional<std::int64_t> org_id;
    TV_ACTION_KIND(CreateBoard, "create_board");
};
struct RenameBoard { std::string name; TV_ACTION_KIND(RenameBoard, "rename_board"); };
struct SetBoardColor { std::string color; TV_ACTION_KIND(SetBoardColor, "set_board_color"); };
struct SetBoardBackground {
    // May be empty; SetBoardBackground is the one board kind that apply_to_board hands the
    // ActionContext along with the board.
    std::optional<Background> background;
    TV_ACTION_KIND(SetBoardBackground, "set_board_background");
};
// Index 4 and no payload: the board to delete is the id passed beside the action to apply_action,
// which erases it from the set.
struct DeleteBoard { TV_ACTION_KIND(DeleteBoard, "delete_board"); };
struct AddMember {
    std::string name;
    std::string color;
    TV_ACTION_KIND(AddMember, "add_member");
};
// UpdateMember, like UpdateTag and UpdateKind, carries every field of the record, not only one of
// them.
struct UpdateMember {
    std::string member_id;
    std::string name;
    std::string color;
    TV_ACTION_KIND(UpdateMember, "update_member");
};
struct RemoveMember { std::string member_id; TV_ACTION_KIND(RemoveMember, "remove_member"); };
struct AddTag {
    std::string name;
    std::string color;
    TV_ACTION_KIND(AddTag, "add_tag");
};
struct UpdateTag {
    std::string tag_id;
    std::string name;
    std::string color;
    TV_ACTION_KIND(UpdateTag, "update_tag");
};
struct DeleteTag { std::string tag_id; TV_ACTION_KIND(DeleteTag, "delete_tag"); };
struct AddList { std::string name; TV_ACTION_KIND(AddList, "add_list"); };
struct RenameList {
    std::string list_id;
    std::string name;
    TV_ACTION_KIND(RenameList, "rename_list");
};
struct SetListColor {
    std::string list_id;
    std::optional<std::string> color;
    TV_ACTION_KIND(SetListColor, "set_list_color");
};
struct SetListSort {
    std::string list_id;
    std::optional<ListSort> sort;
    TV_ACTION_KIND(SetListSort, "set_list_sort");
};
// before_id may be empty; the member order, list_id then before_id, is the order the positional
// form lists them in.
struct MoveList {
    std::string list_id;
    std::optional<std::string> before_id;
    TV_ACTION_KIND(MoveList, "move_list");
};
struct ArchiveList { std::string list_id; TV_ACTION_KIND(ArchiveList, "archive_list"); };
struct RestoreList { std::string list_id; TV_ACTION_KIND(RestoreList, "restore_list"); };
struct DeleteList { std::string list_id; TV_ACTION_KIND(DeleteList, "delete_list"); };
// Index 19; unlike the card kinds that follow, it names a list and not a card.
struct AddCard {
    std::string list_id;
    std::string title;
    TV_ACTION_KIND(AddCard, "add_card");
};
struct SetTitle {
    std::string card_id;
    std::string title;
    TV_ACTION_KIND(SetTitle, "set_title");
};
struct SetDescription {
    std::string card_id;
    std::string description;
    TV_ACTION_KIND(SetDescription, "set_description");
};
// Index 22, checked in action.cpp; card_id, list_id and before_id are held in that order, the
// order the positional form relies on.
struct MoveCard {
    std::string card_id;
    std::string list_id;
    std::optional<std::string> before_id;
    TV_ACTION_KIND(MoveCard, "move_card");
};
struct ToggleTag {
    std::string card_id;
    std::string tag_id;
    TV_ACTION_KIND(ToggleTag, "toggle_tag");
};
struct ToggleMember {
    std::string card_id;
    std::string member_id;
    TV_ACTION_KIND(ToggleMember, "toggle_member");
};
// Both dates are optional texts and may each be empty on their own.
struct SetDates {
    std::string card_id;
    std::optional<std::string> start;
    std::optional<std::string> due;
    TV_ACTION_KIND(SetDates, "set_dates");
};
struct SetComplete {
    std::string card_id;
    bool done = false;
    TV_ACTION_KIND(SetComplete, "set_complete");
};
struct SetPriority {
    std::string card_id;
    // Defaults to Priority::None, so a default-built payload has no priority, though the JSON
    // declaration still marks the member required.
    Priority priority = Priority::None;
    TV_ACTION_KIND(SetPriority, "set_priority");
};
struct SetKind {
    std::string card_id;
    std::optional<std::string> kind;
    TV_ACTION_KIND(SetKind, "set_kind");
};
// Index 29; AddKind, UpdateKind and DeleteKind carry no card or board member.
struct AddKind {
    std::string label;
    std::string section;
    std::string color;
    TV_ACTION_KIND(AddKind, "add_kind");
};
struct UpdateKind {
    std::string kind_id;
    std::string label;
    std::string section;
    std::string color;
    TV_ACTION_KIND(UpdateKind, "update_kind");
};
struct DeleteKind { std::string kind_id; TV_ACTION_KIND(DeleteKind, "delete_kind"); };
// Index 32; from here to DuplicateCard each kind carries only card_id.
struct ArchiveCard { std::string card_id; TV_ACTION_KIND(ArchiveCard, "archive_card"); };
struct RestoreCard { std::string card_id; TV_ACTION_KIND(RestoreCard, "restore_card"); };
struct DeleteCard { std::string card_id; TV_ACTION_KIND(DeleteCard, "delete_card"); };
struct DuplicateCard { std::string card_id; TV_ACTION_KIND(DuplicateCard, "duplicate_card"); };
struct AddChecklist {
    std::string card_id;
    std::string title;
    TV_ACTION_KIND(AddChecklist, "add_checklist");
};
struct RenameChecklist {
    std::string card_id;
    std::string checklist_id;
    std::string title;
    TV_ACTION_KIND(RenameChecklist, "rename_checklist");
};
struct DeleteChecklist {
    std::string card_id;
    std::string checklist_id;
    TV_ACTION_KIND(DeleteChecklist, "delete_checklist");
};
// The checklist kinds name the card first, the checklist second and any item third; keeping that
// order keeps the positional form.
struct AddCheckItem {
    std::string card_id;
    std::string checklist_id;
    std::string text;
    TV_ACTION_KIND(AddCheckItem, "add_check_item");
};
struct EditCheckItem {
    std::string card_id;
    std::string checklist_id;
    std::string item_id;
    std::string text;
    TV_ACTION_KIND(EditCheckItem, "edit_check_item");
};
// Unlike ToggleTag and ToggleMember, this toggle carries a done value in its payload.
struct ToggleCheckItem {
    std::string card_id;
    std::string checklist_id;
    std::string item_id;
    bool done = false;
    TV_ACTION_KIND(ToggleCheckItem, "toggle_check_item");
};
struct DeleteCheckItem {
    std::string card_id;
    std::string checklist_id;
    std::string item_id;
    TV_ACTION_KIND(DeleteCheckItem, "delete_check_item");
};
// `text` comes last, after the optional author members: the positional form
// depends on it.
struct AddComment {
    std::string card_id;
    // Both author members may be empty; in the JSON author_id is optional and author_name
    // defaulted.
    std::optional<std::string> author_id;
    std::optional<std::string> author_name;
    std::string text;
    TV_ACTION_KIND(AddComment, "add_comment");
};
struct DeleteComment {
    std::string card_id;
    std::string comment_id;
    TV_ACTION_KIND(DeleteComment, "delete_comment");
};
// The one kind holding a whole Rule; clone_action copies it along with the rest of the variant.
struct SaveRule { Rule rule; TV_ACTION_KIND(SaveRule, "save_rule"); };
struct DeleteRule { std::string rule_id; TV_ACTION_KIND(DeleteRule, "delete_rule"); };
// Index 47, the last alternative; enabled defaults to false.
struct SetRuleEnabled {
    std::string rule_id;
    bool enabled = false;
    TV_ACTION_KIND(SetRuleEnabled, "set_rule_enabled");
};

}  // namespace action

#undef TV_ACTION_KIND

using Action = std::variant<
    action::CreateBoard, action::RenameBoard, action::SetBoardColor, action::SetBoardBackground,
    action::DeleteBoard, action::AddMember, action::UpdateMember, action::RemoveMember,
    action::AddTag, action::UpdateTag, action::DeleteTag, action::AddList, action::RenameList,
    action::SetListColor, action::SetListSort, action::MoveList, action::ArchiveList,
    action::RestoreList, action::DeleteList, action::AddCard, action::SetTitle,
    action::SetDescription, action::MoveCard, action::ToggleTag, action::ToggleMember,
    action::SetDates, action::SetComplete, action::SetPriority, action::SetKind, action::AddKind,
    action::UpdateKind, action::DeleteKind, action::ArchiveCard, action::RestoreCard,
    action::DeleteCard, action::DuplicateCard, action::AddChecklist, action::RenameChecklist,
    action::DeleteChecklist, action::AddCheckItem, action::EditCheckItem,
    action::ToggleCheckItem, action::DeleteCheckItem, action::AddComment, action::DeleteComment,
    action::SaveRule, action::DeleteRule, action::SetRuleEnabled>;

// Adding or removing a kind changes this count and shifts the indices that action.cpp checks, and
// with them the positional form.
static_assert(std::variant_size_v<Action> == 48);

// A whole, independent copy (the rule of save_rule included); the command
// handler queues the original for upload and applies the copy.
Action clone_action(const Action& action);

}  // namespace tv
