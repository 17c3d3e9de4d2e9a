// The JSON declaration of the edit commands: every kind's payload with its
// member names and presence. Edits come only from the page, as parsed values;
// payload members are read by the buffered rules, in the order the parsed
// value holds them (ascending byte order of their names).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "actions/action.hpp"
#include "model/board_json.hpp"
#include "model/result.hpp"

namespace tv::json {

// The JSON member template fills template_, the one kind here whose JSON name and C++ name differ;
// org_id is defaulted while name and template are required.
TV_JSON_RECORD(action::CreateBoard, "struct variant Action::CreateBoard",
               required("name", &action::CreateBoard::name),
               required("template", &action::CreateBoard::template_),
               defaulted("org_id", &action::CreateBoard::org_id));
// Each record's second argument is its description, struct variant Action:: followed by the kind's
// name, the same pattern for every kind in this file.
TV_JSON_RECORD(action::RenameBoard, "struct variant Action::RenameBoard",
               required("name", &action::RenameBoard::name));
TV_JSON_RECORD(action::SetBoardColor, "struct variant Action::SetBoardColor",
               required("color", &action::SetBoardColor::color));
// The whole background member is optional, matching its std::optional in the struct.
TV_JSON_RECORD(action::SetBoardBackground, "struct variant Action::SetBoardBackground",
               optional("background", &action::SetBoardBackground::background));
// Member order in each declaration follows the struct, while reading follows the parsed value's
// byte order: here color is read before name.
TV_JSON_RECORD(action::AddMember, "struct variant Action::AddMember",
               required("name", &action::AddMember::name),
               required("color", &action::AddMember::color));
// All three members are required; the parsed value holds them as color, member_id, name, and that
// is the order they are read in.
TV_JSON_RECORD(action::UpdateMember, "struct variant Action::UpdateMember",
               required("member_id", &action::UpdateMember::member_id),
               required("name", &action::UpdateMember::name),
               required("color", &action::UpdateMember::color));
TV_JSON_RECORD(action::RemoveMember, "struct variant Action::RemoveMember",
               required("member_id", &action::RemoveMember::member_id));
// name and color are both required, and color is read first.
TV_JSON_RECORD(action::AddTag, "struct variant Action::AddTag",
               required("name", &action::AddTag::name),
               required("color", &action::AddTag::color));
TV_JSON_RECORD(action::UpdateTag, "struct variant Action::UpdateTag",
               required("tag_id", &action::UpdateTag::tag_id),
               required("name", &action::UpdateTag::name),
               required("color", &action::UpdateTag::color));
TV_JSON_RECORD(action::DeleteTag, "struct variant Action::DeleteTag",
               required("tag_id", &action::DeleteTag::tag_id));
// Only name is declared, and it is required.
TV_JSON_RECORD(action::AddList, "struct variant Action::AddList",
               required("name", &action::AddList::name));
// list_id and name, both required, read in their declaration order since l comes before n.
TV_JSON_RECORD(action::RenameList, "struct variant Action::RenameList",
               required("list_id", &action::RenameList::list_id),
               required("name", &action::RenameList::name));
// color is optional, matching its std::optional; list_id stays required.
TV_JSON_RECORD(action::SetListColor, "struct variant Action::SetListColor",
               required("list_id", &action::SetListColor::list_id),
               optional("color", &action::SetListColor::color));
// sort may be absent from the payload; when present it is read as a ListSort.
TV_JSON_RECORD(action::SetListSort, "struct variant Action::SetListSort",
               required("list_id", &action::SetListSort::list_id),
               optional("sort", &action::SetListSort::sort));
// before_id is optional; the read order is before_id, then list_id.
TV_JSON_RECORD(action::MoveList, "struct variant Action::MoveList",
               required("list_id", &action::MoveList::list_id),
               optional("before_id", &action::MoveList::before_id));
// The archive, restore and delete list kinds each declare one required list_id.
TV_JSON_RECORD(action::ArchiveList, "struct variant Action::ArchiveList",
               required("list_id", &action::ArchiveList::list_id));
TV_JSON_RECORD(action::RestoreList, "struct variant Action::RestoreList",
               required("list_id", &action::RestoreList::list_id));
TV_JSON_RECORD(action::DeleteList, "struct variant Action::DeleteList",
               required("list_id", &action::DeleteList::list_id));
TV_JSON_RECORD(action::AddCard, "struct variant Action::AddCard",
               required("list_id", &action::AddCard::list_id),
               required("title", &action::AddCard::title));
TV_JSON_RECORD(action::SetTitle, "struct variant Action::SetTitle",
               required("card_id", &action::SetTitle::card_id),
               required("title", &action::SetTitle::title));
// description is required, so an empty description arrives as an empty text, not as a missing
// member.
TV_JSON_RECORD(action::SetDescription, "struct variant Action::SetDescription",
               required("card_id", &action::SetDescription::card_id),
               required("description", &action::SetDescription::description));
// card_id and list_id are required and before_id optional; the read order, before_id, card_id,
// list_id, differs from the declaration order.
TV_JSON_RECORD(action::MoveCard, "struct variant Action::MoveCard",
               required("card_id", &action::MoveCard::card_id),
               required("list_id", &action::MoveCard::list_id),
               optional("before_id", &action::MoveCard::before_id));
// Both ids are required; the payload holds no on or off state.
TV_JSON_RECORD(action::ToggleTag, "struct variant Action::ToggleTag",
               required("card_id", &action::ToggleTag::card_id),
               required("tag_id", &action::ToggleTag::tag_id));
TV_JSON_RECORD(action::ToggleMember, "struct variant Action::ToggleMember",
               required("card_id", &action::ToggleMember::card_id),
               required("member_id", &action::ToggleMember::member_id));
// Both dates are optional, so a payload holding only card_id reads with neither date.
TV_JSON_RECORD(action::SetDates, "struct variant Action::SetDates",
               required("card_id", &action::SetDates::card_id),
               optional("start", &action::SetDates::start),
               optional("due", &action::SetDates::due));
// done is required even though the struct defaults it to false.
TV_JSON_RECORD(action::SetComplete, "struct variant Action::SetComplete",
               required("card_id", &action::SetComplete::card_id),
               required("done", &action::SetComplete::done));
// priority is read as a Priority value and, despite the struct's default, must be present.
TV_JSON_RECORD(action::SetPriority, "struct variant Action::SetPriority",
               required("card_id", &action::SetPriority::card_id),
               required("priority", &action::SetPriority::priority));
// kind may be absent, matching its std::optional; card_id is required and read first.
TV_JSON_RECORD(action::SetKind, "struct variant Action::SetKind",
               required("card_id", &action::SetKind::card_id),
               optional("kind", &action::SetKind::kind));
// All three members are required; they are read in the order color, label, section.
TV_JSON_RECORD(action::AddKind, "struct variant Action::AddKind",
               required("label", &action::AddKind::label),
               required("section", &action::AddKind::section),
               required("color", &action::AddKind::color));
// Four required members, read as color, kind_id, label, section.
TV_JSON_RECORD(action::UpdateKind, "struct variant Action::UpdateKind",
               required("kind_id", &action::UpdateKind::kind_id),
               required("label", &action::UpdateKind::label),
               required("section", &action::UpdateKind::section),
               required("color", &action::UpdateKind::color));
TV_JSON_RECORD(action::DeleteKind, "struct variant Action::DeleteKind",
               required("kind_id", &action::DeleteKind::kind_id));
// The four card kinds from ArchiveCard to DuplicateCard each declare one required card_id.
TV_JSON_RECORD(action::ArchiveCard, "struct variant Action::ArchiveCard",
               required("card_id", &action::ArchiveCard::card_id));
TV_JSON_RECORD(action::RestoreCard, "struct variant Action::RestoreCard",
               required("card_id", &action::RestoreCard::card_id));
TV_JSON_RECORD(action::DeleteCard, "struct variant Action::DeleteCard",
               required("card_id", &action::DeleteCard::card_id));
TV_JSON_RECORD(action::DuplicateCard, "struct variant Action::DuplicateCard",
               required("card_id", &action::DuplicateCard::card_id));
TV_JSON_RECORD(action::AddChecklist, "struct variant Action::AddChecklist",
               required("card_id", &action::AddChecklist::card_id),
               required("title", &action::AddChecklist::title));
// Three required members, read as card_id, checklist_id, title, which is also the declaration
// order.
TV_JSON_RECORD(action::RenameChecklist, "struct variant Action::RenameChecklist",
               required("card_id", &action::RenameChecklist::card_id),
               required("checklist_id", &action::RenameChecklist::checklist_id),
               required("title", &action::RenameChecklist::title));
TV_JSON_RECORD(action::DeleteChecklist, "struct variant Action::DeleteChecklist",
               required("card_id", &action::DeleteChecklist::card_id),
               required("checklist_id", &action::DeleteChecklist::checklist_id));
// All three are required, read as card_id, checklist_id, text.
TV_JSON_RECORD(action::AddCheckItem, "struct variant Action::AddCheckItem",
               required("card_id", &action::AddCheckItem::card_id),
               required("checklist_id", &action::AddCheckItem::checklist_id),
               required("text", &action::AddCheckItem::text));
// Four required members, read as card_id, checklist_id, item_id, text.
TV_JSON_RECORD(action::EditCheckItem, "struct variant Action::EditCheckItem",
               required("card_id", &action::EditCheckItem::card_id),
               required("checklist_id", &action::EditCheckItem::checklist_id),
               required("item_id", &action::EditCheckItem::item_id),
               required("text", &action::EditCheckItem::text));
// Read in byte order card_id, checklist_id, done, item_id, which matches the declaration; done
// must be present.
TV_JSON_RECORD(action::ToggleCheckItem, "struct variant Action::ToggleCheckItem",
               required("card_id", &action::ToggleCheckItem::card_id),
               required("checklist_id", &action::ToggleCheckItem::checklist_id),
               required("item_id", &action::ToggleCheckItem::item_id),
               required("done", &action::ToggleCheckItem::done));
TV_JSON_RECORD(action::DeleteCheckItem, "struct variant Action::DeleteCheckItem",
               required("card_id", &action::DeleteCheckItem::card_id),
               required("checklist_id", &action::DeleteCheckItem::checklist_id),
               required("item_id", &action::DeleteCheckItem::item_id));
// author_id is optional and author_name defaulted, two different presences for the two author
// members; the read order, author_id, author_name, card_id, text, here matches the declaration
// order.
TV_JSON_RECORD(action::AddComment, "struct variant Action::AddComment",
               required("card_id", &action::AddComment::card_id),
               optional("author_id", &action::AddComment::author_id),
               defaulted("author_name", &action::AddComment::author_name),
               required("text", &action::AddComment::text));
// card_id and comment_id are both required.
TV_JSON_RECORD(action::DeleteComment, "struct variant Action::DeleteComment",
               required("card_id", &action::DeleteComment::card_id),
               required("comment_id", &action::DeleteComment::comment_id));
// rule is required and is read as a whole Rule value rather than a text or flag.
TV_JSON_RECORD(action::SaveRule, "struct variant Action::SaveRule",
               required("rule", &action::SaveRule::rule));
TV_JSON_RECORD(action::DeleteRule, "struct variant Action::DeleteRule",
               required("rule_id", &action::DeleteRule::rule_id));
// The last kind; both rule_id and enabled must be present, and enabled is read before rule_id.
TV_JSON_RECORD(action::SetRuleEnabled, "struct variant Action::SetRuleEnabled",
               required("rule_id", &action::SetRuleEnabled::rule_id),
               required("enabled", &action::SetRuleEnabled::enabled));

// Only the variant's name is declared here, next to the per-kind records above.
template <>
struct Tagged<Action> {
    // This text names the variant as a whole, while each alternative carries its own description
    // in its record.
    static constexpr std::string_view name = "internally tagged enum Action";
};

}  // namespace tv::json

namespace tv {

// Reads one edit from the value of the `action` argument of `dispatch`.
Result<Action> deserialize_action(const nlohmann::json& value);

}  // namespace tv
