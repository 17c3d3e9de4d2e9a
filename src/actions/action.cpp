// The copy of an action, and compile-time checks that the kinds keep the
// indices that the positional JSON form and the messages listing them use.
#include "actions/action.hpp"

namespace tv {
namespace {

template <typename Kind, std::size_t I = 0>
constexpr std::size_t index_of_kind() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Action>, Kind>)
        return I;
    else
        return index_of_kind<Kind, I + 1>();
}

static_assert(index_of_kind<action::CreateBoard>() == 0);
static_assert(index_of_kind<action::DeleteBoard>() == 4);
static_assert(index_of_kind<action::AddCard>() == 19);
static_assert(index_of_kind<action::MoveCard>() == 22);
static_assert(index_of_kind<action::AddKind>() == 29);
static_assert(index_of_kind<action::ArchiveCard>() == 32);
static_assert(index_of_kind<action::AddComment>() == 43);
static_assert(index_of_kind<action::SetRuleEnabled>() == 47);

}  // namespace

// Every payload is a value (texts, optionals, records), so the copy shares
// nothing with the original.
Action clone_action(const Action& action) { return action; }

}  // namespace tv
