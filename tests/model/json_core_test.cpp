// The generic core on a record declared only here: a new record needs its
// declaration and nothing else to be read and written in every form. Covers
// what the board records do not use: maps keyed by text and 64-bit integers.
#include <gtest/gtest.h>

#include <map>

#include "json_fixtures.hpp"
#include "model/json/value.hpp"
#include "model/json/write.hpp"

namespace tv {
namespace {

// Has an optional 64-bit number and an optional text. Defaulted equality lets round trips be
// compared whole.
struct Facts {
    std::string id;
    std::optional<std::int64_t> org_id;
    std::string updated_at;
    std::optional<std::string> by;
    bool operator==(const Facts&) const = default;
};

// The map's values are Facts, so map reads exercise a nested record in both its object and its
// array form.
struct Store {
    std::int64_t user_id = 0;
    std::map<std::string, Facts> facts;
    std::vector<Facts> list;
    bool operator==(const Store&) const = default;
};

}  // namespace
}  // namespace tv

namespace tv::json {
// The quoted name is what error messages show, as in "expected struct Facts with 4 elements".
// Optional and defaulted members may be absent from an object, yet the array form must list all
// four.
TV_JSON_RECORD(Facts, "struct Facts", required("id", &Facts::id), optional("org_id", &Facts::org_id),
               defaulted("updated_at", &Facts::updated_at), optional("by", &Facts::by));
// facts is required and must be an object, so null or an array is refused. An absent list falls
// back to empty.
TV_JSON_RECORD(Store, "struct Store", required("user_id", &Store::user_id), required("facts", &Store::facts),
               defaulted("list", &Store::list));
}  // namespace tv::json

namespace tv {
namespace {

using testing::check_cases;
using testing::same;

// The final row gives four elements for a three-field record, and each reader words that fault its
// own way; the text reader's position is stripped before comparing. The row at the i64 minimum
// passes, while one past the maximum is refused.
TEST(JsonCore, DeclaredRecordReads) {
    check_cases<Store>({
        {R"({"user_id":7,"facts":{}})", "ok", same, same},
        {R"({"user_id":7})", "missing field `facts`", same, same},
        {R"({"user_id":7,"facts":null})", "invalid type: null, expected a map", same, same},
        {R"({"user_id":7,"facts":[]})", "invalid type: sequence, expected a map", same, same},
        {R"({"user_id":9223372036854775808,"facts":{}})",
         "invalid value: integer `9223372036854775808`, expected i64", same, same},
        {R"({"user_id":-9223372036854775808,"facts":{}})", "ok", same, same},
        {R"({"user_id":7.5,"facts":{}})", "invalid type: floating point `7.5`, expected i64", same, same},
        {R"({"user_id":7,"facts":{"b":{"id":"b","org_id":null}}})", "ok", same, same},
        {R"({"user_id":7,"facts":{"b":["b",null,"t"]}})", "invalid length 3, expected struct Facts with 4 elements",
         same, same},
        {R"({"user_id":7,"facts":{"b":["b",12,"t",null]}})", "ok", same, same},
        {R"([7,{},[],0])", "trailing characters", "invalid length 4, expected fewer elements in array",
         "invalid length 4, expected 3 elements in sequence"},
    });
    // A key given twice in a map keeps the later value.
    auto store = json::read_text<Store>(R"({"user_id":7,"facts":{"b":{"id":"first"},"b":{"id":"second"}}})");
    ASSERT_TRUE(store) << store.message();
    EXPECT_EQ(store->facts.at("b").id, "second");
}

TEST(JsonCore, DeclaredRecordWritesAndReadsBack) {
    Store s;
    s.user_id = -3;
    // The key holds a quote, so escaping is checked both in a map key and in a string value.
    s.facts["b\"1"] = Facts{"b\"1", 12, "t", std::nullopt};
    s.facts["a"] = Facts{"a", std::nullopt, "", "Ann"};
    std::string compact;
    json::write_compact(compact, s);
    // Map entries come out in key order, a before b\"1, and an empty optional is written as null
    // rather than left out.
    EXPECT_EQ(compact, R"({"user_id":-3,"facts":{"a":{"id":"a","org_id":null,"updated_at":"","by":"Ann"},)"
                       R"("b\"1":{"id":"b\"1","org_id":12,"updated_at":"t","by":null}},"list":[]})");
    std::string pretty;
    json::write_pretty(pretty, Store{1, {}, {}});
    EXPECT_EQ(pretty, "{\n  \"user_id\": 1,\n  \"facts\": {},\n  \"list\": []\n}");

    EXPECT_EQ(*json::read_text<Store>(compact), s);
    // The buffer is emptied first so that only this second write is read back.
    json::write_pretty(pretty = {}, s);
    EXPECT_EQ(*json::read_text<Store>(pretty), s);
    EXPECT_EQ(*json::read_value<Store>(json::to_value(s)), s);
}

}  // namespace
}  // namespace tv
