// The kinds of action keep their order and tags, copies are whole, and the
// cloud origin setting that the background check depends on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "actions/action.hpp"
#include "model/cloud_origin.hpp"

namespace tv {
namespace {

// Expands the index pack over every alternative of the Action variant and reads each one's static
// tag, so the result follows the variant's declaration order.
template <std::size_t... I>
std::vector<std::string_view> all_tags(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, Action>::tag...};
}

TEST(Action, KindsAreInTheirOrder) {
    const std::vector<std::string_view> expected{
        "create_board", "rename_board", "set_board_color", "set_board_background",
        "delete_board", "add_member", "update_member", "remove_member", "add_tag",
        "update_tag", "delete_tag", "add_list", "rename_list", "set_list_color",
        "set_list_sort", "move_list", "archive_list", "restore_list", "delete_list",
        "add_card", "set_title", "set_description", "move_card", "toggle_tag",
        "toggle_member", "set_dates", "set_complete", "set_priority", "set_kind", "add_kind",
        "update_kind", "delete_kind", "archive_card", "restore_card", "delete_card",
        "duplicate_card", "add_checklist", "rename_checklist", "delete_checklist",
        "add_check_item", "edit_check_item", "toggle_check_item", "delete_check_item",
        "add_comment", "delete_comment", "save_rule", "delete_rule", "set_rule_enabled"};
    // The expected vector fixes both which kinds exist and their order, so adding, removing or
    // reordering an alternative of Action fails here; kind_name is checked as a name separate from
    // the tag.
    EXPECT_EQ(all_tags(std::make_index_sequence<std::variant_size_v<Action>>{}), expected);
    EXPECT_EQ(action::MoveCard::kind_name, "MoveCard");
}

TEST(Action, CloneIsWholeAndIndependent) {
    Rule rule{"r1", "Rule", true, trigger::CardMoved{"l1"}, {condition::HasTag{"t"}},
              {rule_action::AddComment{"text"}}, 3, "2024-01-01T00:00:00.000Z"};
    Action original = action::SaveRule{rule};
    Action copy = clone_action(original);
    EXPECT_EQ(copy, original);
    // Changing the nested comment text in the copy must not reach the original, so clone_action
    // has to copy the rule's actions rather than share them.
    std::get<rule_action::AddComment>(std::get<action::SaveRule>(copy).rule.actions[0]).text = "x";
    EXPECT_EQ(std::get<action::SaveRule>(original).rule, rule);
}

// Restores the variable as the test found it.
class CloudOriginEnv : public ::testing::Test {
protected:
    void SetUp() override {
        // saved_ is filled only when the variable exists, which lets TearDown unset it again
        // instead of setting it to an empty value.
        if (const char* v = std::getenv("TAVRELLO_CLOUD_ORIGIN")) saved_ = v;
    }
    void TearDown() override {
        if (saved_) setenv("TAVRELLO_CLOUD_ORIGIN", saved_->c_str(), 1);
        else unsetenv("TAVRELLO_CLOUD_ORIGIN");
    }
    std::optional<std::string> saved_;
};

TEST_F(CloudOriginEnv, EnvironmentOverridesTheBuiltInDefault) {
    unsetenv("TAVRELLO_CLOUD_ORIGIN");
    EXPECT_FALSE(default_cloud_origin().empty());
    EXPECT_EQ(cloud_origin_from_environment(), default_cloud_origin());
    // An empty value counts as unset and falls back to the default; only a nonempty value replaces
    // it.
    setenv("TAVRELLO_CLOUD_ORIGIN", "", 1);
    EXPECT_EQ(cloud_origin_from_environment(), default_cloud_origin());
    setenv("TAVRELLO_CLOUD_ORIGIN", "https://dev.test:9000", 1);
    EXPECT_EQ(cloud_origin_from_environment(), "https://dev.test:9000");
}

}  // namespace
}  // namespace tv
