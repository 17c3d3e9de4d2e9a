#include "actions/create_board.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

#include "model/card_ops.hpp"
#include "model/clock.hpp"
#include "model/ids.hpp"
#include "model/text.hpp"
#include "model/timestamp.hpp"

namespace tv {
namespace {

bool is_alphanumeric(UChar32 cp) {
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(cp);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

// Appends alphanumeric characters of `text` to `out`, in order, until `limit`
// characters were taken or the text ends; answers how many were taken.
std::size_t collect_alphanumerics(std::string_view text, std::size_t limit, std::string& out) {
    std::size_t taken = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length && taken < limit) {
        const std::int32_t start = i;
        UChar32 cp = 0;
        U8_NEXT(bytes, i, length, cp);
        if (cp >= 0 && is_alphanumeric(cp)) {
            out.append(text.substr(static_cast<std::size_t>(start),
                                   static_cast<std::size_t>(i - start)));
            ++taken;
        }
    }
    return taken;
}

// Full Unicode upper-casing without language rules (the root locale).
std::string to_upper(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) throw std::runtime_error("cannot open the root case map");
    // Upper-casing grows a character to at most three, each of at most 4 bytes.
    std::string upper(text.size() * 3 + 4, '\0');
    const std::int32_t length =
        ucasemap_utf8ToUpper(map.get(), upper.data(), static_cast<std::int32_t>(upper.size()),
                             text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("upper-casing a board key failed");
    upper.resize(static_cast<std::size_t>(length));
    return upper;
}

List make_list(std::string name) { return List{generate_id(), std::move(name), false, {}, {}}; }

Rule make_rule(std::string name, Trigger trigger, std::vector<Condition> conditions,
               std::vector<RuleAction> actions) {
    return Rule{generate_id(), std::move(name), true, std::move(trigger), std::move(conditions),
                std::move(actions), 0, std::nullopt};
}

constexpr std::string_view kWelcomeText =
    "Drag cards between lists, open one to add **checklists**, comments and dates.\n"
    "\n"
    "Try it: check the circle on a card and watch the *automations* move it to Done and tag "
    "it `Shipped`.\n"
    "\n"
    "- Manage rules from the \u26a1 button in the top bar\n"
    "- Add your own tags and members from the \u2699 settings";

constexpr std::string_view kCrashText =
    "Steps to reproduce:\n"
    "1. Create a board\n"
    "2. Delete every list\n"
    "3. Press save\n"
    "\n"
    "```\n"
    "thread 'main' panicked at 'index out of bounds'\n"
    "```";

constexpr std::int64_t kSampleDueInSeconds = 48 * 60 * 60;

}  // namespace

std::string derive_board_key(std::string_view name) {
    const auto words = split_white_space(name);
    std::string collected;
    if (words.size() < 2) {
        collect_alphanumerics(name, 3, collected);
    } else {
        std::size_t taken = 0;
        for (std::string_view word : words) {
            if (taken == 4) break;
            taken += collect_alphanumerics(word, 1, collected);
        }
    }
    if (collected.empty()) return "TV";
    return to_upper(collected);
}

std::string push_named_item(std::vector<Tag>& tags, std::string_view name, std::string_view color) {
    tags.push_back(Tag{generate_id(), std::string(name), std::string(color)});
    return tags.back().id;
}

std::string push_seed_card(Board& board, std::string_view list_id, std::string_view title,
                           std::string description, std::vector<std::string> tag_ids,
                           std::vector<std::string> member_ids) {
    Card card = create_card(board, list_id, title);
    card.description = std::move(description);
    card.tag_ids = std::move(tag_ids);
    card.member_ids = std::move(member_ids);
    board.cards.push_back(std::move(card));
    return board.cards.back().id;
}

void add_sample_content(Board& board) {
    board.members.push_back(Member{generate_id(), "You", "#6e8bff"});
    const std::string you = board.members.back().id;

    const std::string bug = push_named_item(board.tags, "Bug", "#ef5b5b");
    const std::string feature = push_named_item(board.tags, "Feature", "#3ecf8e");
    push_named_item(board.tags, "Chore", "#8b95a7");
    const std::string blocked = push_named_item(board.tags, "Blocked", "#f59e42");
    const std::string needs_review = push_named_item(board.tags, "Needs review", "#a78bfa");
    const std::string shipped = push_named_item(board.tags, "Shipped", "#2dd4d4");

    for (const char* name : {"Backlog", "To do", "In progress", "In review", "Done"})
        board.lists.push_back(make_list(name));
    const std::string backlog = board.lists[0].id;
    const std::string todo = board.lists[1].id;
    const std::string in_progress = board.lists[2].id;
    const std::string in_review = board.lists[3].id;
    const std::string done = board.lists[4].id;

    using namespace rule_action;
    board.rules.push_back(make_rule("Ship it", trigger::CardMoved{done}, {},
                                    {MarkComplete{}, AddTag{shipped}, RemoveTag{blocked},
                                     RemoveTag{needs_review}}));
    board.rules.push_back(make_rule("Completed cards go to Done", trigger::CardCompleted{},
                                    {condition::NotInList{done}},
                                    {MoveToList{done, Position::Top}}));
    board.rules.push_back(
        make_rule("Request review", trigger::CardMoved{in_review}, {}, {AddTag{needs_review}}));
    board.rules.push_back(make_rule("Reopen cleanup", trigger::CardReopened{}, {},
                                    {RemoveTag{shipped}, MoveToList{in_progress, Position::Top}}));
    board.rules.push_back(make_rule(
        "Flag overdue work", trigger::CardOverdue{}, {},
        {AddTag{blocked}, SetPriority{Priority::High},
         rule_action::AddComment{"This card is past its due date."}}));

    push_seed_card(board, todo, "Welcome to Tavrello \U0001F44B", std::string(kWelcomeText),
                   {feature}, {you});
    const std::string crash_id =
        push_seed_card(board, in_progress, "Fix crash when saving an empty board",
                       std::string(kCrashText), {bug}, {you});
    push_seed_card(board, backlog, "Dark mode for the settings page", "", {feature}, {});
    push_seed_card(board, backlog, "Upgrade dependencies", "", {}, {});

    Card* crash = find_card_mut(board.cards, crash_id);
    crash->priority = Priority::High;
    Checklist plan{generate_id(), "Fix plan", {}};
    plan.items.push_back(CheckItem{generate_id(), "Write a failing test", true});
    plan.items.push_back(CheckItem{generate_id(), "Guard the empty case", false});
    plan.items.push_back(CheckItem{generate_id(), "Add regression test to CI", false});
    crash->checklists.push_back(std::move(plan));
    if (auto due = add_seconds(to_instant(clock().now()), kSampleDueInSeconds))
        crash->due_date = format_timestamp(*due);
}

Board create_board(const action::CreateBoard& request) {
    Board board;
    board.id = generate_id();
    board.name = trim_to_string(request.name);
    if (board.name.empty()) board.name = "Untitled board";
    board.key = derive_board_key(board.name);
    board.color = "indigo";
    board.next_number = 1;
    board.kinds = make_default_kinds();
    if (request.template_) add_sample_content(board);
    return board;
}

}  // namespace tv
