// Edits of a board's own settings and of the records its cards share: name,
// colour, background, members, tags, lists, card types and rules. None of them
// writes an activity entry or runs the rules; an id that names nothing leaves
// the board as it was.
#include <algorithm>
#include <utility>

#include "actions/kinds.hpp"
#include "model/ids.hpp"
#include "model/text.hpp"

namespace tv::edits {
namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Calls change(card) for each card that `touches` holds for; the other cards
// are only read, so they stay shared with the board's earlier value.
template <typename Touches, typename Change>
void for_each_card_where(Board& board, Touches touches, Change change) {
    for (std::size_t i = 0; i < board.cards.size(); ++i)
        if (touches(std::as_const(board.cards)[i])) change(board.cards[i]);
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

bool is_supported_background(const Background& background, std::string_view cloud_origin) {
    std::string_view value = background.value;
    switch (background.kind) {
        case BackgroundKind::Color:
            return value.size() == 7 && value[0] == '#' && all_hex(value.substr(1));
        case BackgroundKind::Preset:
            return !value.empty() && value.size() <= 32 &&
                   std::all_of(value.begin(), value.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                   });
        case BackgroundKind::Image: {
            // Only uploads that the cloud service itself stores: <hex id>.<extension>.
            if (!value.starts_with(cloud_origin)) return false;
            value.remove_prefix(cloud_origin.size());
            constexpr std::string_view kMediaPath = "/media/bg/";
            if (!value.starts_with(kMediaPath)) return false;
            value.remove_prefix(kMediaPath.size());
            if (value.size() < 33 || value[32] != '.' || !all_hex(value.substr(0, 32))) return false;
            const std::string_view extension = value.substr(33);
            return extension == "png" || extension == "jpg" || extension == "webp";
        }
    }
    return false;
}

// A card type's label without surrounding blanks and brackets: "[ Fix ]" -> "Fix".
std::string clean_label(std::string_view label) {
    std::string trimmed = trim_to_string(label);
    std::string_view inner = trimmed;
    while (!inner.empty() && (inner.front() == '[' || inner.front() == ']')) inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == '[' || inner.back() == ']')) inner.remove_suffix(1);
    return trim_to_string(inner);
}

// Sets `field` to the trimmed text unless that is empty.
void rename(std::string& field, std::string_view text) {
    std::string trimmed = trim_to_string(text);
    if (!trimmed.empty()) field = std::move(trimmed);
}

template <typename Record>
void erase_by_id(std::vector<Record>& records, std::string_view id) {
    std::erase_if(records, [&](const Record& r) { return r.id == id; });
}

}  // namespace

Result<void> apply_kind(Board& board, action::RenameBoard&& a) {
    rename(board.name, a.name);
    return success();
}

Result<void> apply_kind(Board& board, action::SetBoardColor&& a) {
    board.color = std::move(a.color);
    return success();
}

Result<void> apply_kind(Board& board, action::SetBoardBackground&& a,
                        const ActionContext& context) {
    if (a.background && !is_supported_background(*a.background, context.cloud_origin))
        return make_error("That background isn't supported.");
    board.background = std::move(a.background);
    return success();
}

Result<void> apply_kind(Board& board, action::AddMember&& a) {
    std::string name = trim_to_string(a.name);
    if (name.empty()) return make_error("name required");
    board.members.push_back(Member{generate_id(), std::move(name), std::move(a.color)});
    return success();
}

Result<void> apply_kind(Board& board, action::UpdateMember&& a) {
    if (Member* member = find_by_id(board.members, a.member_id)) {
        rename(member->name, a.name);
        member->color = std::move(a.color);
    }
    return success();
}

Result<void> apply_kind(Board& board, action::RemoveMember&& a) {
    erase_by_id(board.members, a.member_id);
    for_each_card_where(board, [&](const Card& c) { return contains(c.member_ids, a.member_id); },
                        [&](Card& card) { std::erase(card.member_ids, a.member_id); });
    return success();
}

Result<void> apply_kind(Board& board, action::AddTag&& a) {
    std::string name = trim_to_string(a.name);
    if (name.empty()) return make_error("name required");
    board.tags.push_back(Tag{generate_id(), std::move(name), std::move(a.color)});
    return success();
}

Result<void> apply_kind(Board& board, action::UpdateTag&& a) {
    if (Tag* tag = find_by_id(board.tags, a.tag_id)) {
        rename(tag->name, a.name);
        tag->color = std::move(a.color);
    }
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteTag&& a) {
    erase_by_id(board.tags, a.tag_id);
    for_each_card_where(board, [&](const Card& c) { return contains(c.tag_ids, a.tag_id); },
                        [&](Card& card) { std::erase(card.tag_ids, a.tag_id); });
    return success();
}

Result<void> apply_kind(Board& board, action::AddList&& a) {
    std::string name = trim_to_string(a.name);
    if (name.empty()) return make_error("name required");
    board.lists.push_back(List{generate_id(), std::move(name), false, std::nullopt, std::nullopt});
    return success();
}

Result<void> apply_kind(Board& board, action::RenameList&& a) {
    if (List* list = find_by_id(board.lists, a.list_id)) rename(list->name, a.name);
    return success();
}

Result<void> apply_kind(Board& board, action::SetListColor&& a) {
    if (List* list = find_by_id(board.lists, a.list_id)) list->color = std::move(a.color);
    return success();
}

Result<void> apply_kind(Board& board, action::SetListSort&& a) {
    if (List* list = find_by_id(board.lists, a.list_id)) list->sort = a.sort;
    return success();
}

// Without a usable `before_id` the list goes after the last list that is not
// archived, so it stays in view ahead of the archived ones.
Result<void> apply_kind(Board& board, action::MoveList&& a) {
    auto& lists = board.lists;
    auto it = std::find_if(lists.begin(), lists.end(), [&](const List& l) { return l.id == a.list_id; });
    if (it == lists.end()) return success();
    List moving = std::move(*it);
    lists.erase(it);

    auto place = lists.end();
    auto before = lists.end();
    if (a.before_id && *a.before_id != moving.id)
        before = std::find_if(lists.begin(), lists.end(),
                              [&](const List& l) { return l.id == *a.before_id; });
    if (before != lists.end()) {
        place = before;
    } else {
        auto last_open = std::find_if(lists.rbegin(), lists.rend(),
                                      [](const List& l) { return !l.archived; });
        if (last_open != lists.rend()) place = last_open.base();
    }
    lists.insert(place, std::move(moving));
    return success();
}

Result<void> apply_kind(Board& board, action::ArchiveList&& a) {
    if (List* list = find_by_id(board.lists, a.list_id)) list->archived = true;
    return success();
}

Result<void> apply_kind(Board& board, action::RestoreList&& a) {
    if (List* list = find_by_id(board.lists, a.list_id)) list->archived = false;
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteList&& a) {
    erase_by_id(board.lists, a.list_id);
    board.cards.erase_if([&](const Card& c) { return c.list_id == a.list_id; });
    return success();
}

Result<void> apply_kind(Board& board, action::AddKind&& a) {
    std::string label = clean_label(a.label);
    if (label.empty()) return make_error("label required");
    std::string section = trim_to_string(a.section);
    if (section.empty()) section = label;
    board.kinds.push_back(KindDef{generate_id(), std::move(label), std::move(section), std::move(a.color)});
    return success();
}

Result<void> apply_kind(Board& board, action::UpdateKind&& a) {
    if (KindDef* kind = find_by_id(board.kinds, a.kind_id)) {
        if (std::string label = clean_label(a.label); !label.empty()) kind->label = std::move(label);
        rename(kind->section, a.section);
        kind->color = std::move(a.color);
    }
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteKind&& a) {
    erase_by_id(board.kinds, a.kind_id);
    for_each_card_where(board, [&](const Card& c) { return c.kind == a.kind_id; },
                        [](Card& card) { card.kind.reset(); });
    return success();
}

// A rule edited in the page keeps the statistics the board gathered for it.
Result<void> apply_kind(Board& board, action::SaveRule&& a) {
    Rule rule = std::move(a.rule);
    rule.name = trim_to_string(rule.name);
    if (rule.name.empty()) rule.name = "Untitled automation";
    if (rule.id.empty()) {
        rule.id = generate_id();
        board.rules.push_back(std::move(rule));
    } else if (Rule* stored = find_by_id(board.rules, rule.id)) {
        rule.run_count = stored->run_count;
        rule.last_run = std::move(stored->last_run);
        *stored = std::move(rule);
    } else {
        board.rules.push_back(std::move(rule));
    }
    return success();
}

Result<void> apply_kind(Board& board, action::DeleteRule&& a) {
    erase_by_id(board.rules, a.rule_id);
    return success();
}

Result<void> apply_kind(Board& board, action::SetRuleEnabled&& a) {
    if (Rule* rule = find_by_id(board.rules, a.rule_id)) rule->enabled = a.enabled;
    return success();
}

}  // namespace tv::edits
