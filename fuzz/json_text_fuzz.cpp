// Fuzz target for the JSON text reader. Any input must be either refused with
// a message that carries a position, or read; what is read must write back
// and read again into equal boards, and text the parser accepts must be JSON
// that nlohmann::json accepts too. The walking reader, which reads large files
// without their parse tree, reads and refuses exactly what the whole-text
// reader does, and reads the boards read in their positional form as well.
// The cache file's record, whose members hold the account's records (its
// pending uploads hold queued edits), is read both ways from any input, in
// whichever form, object or positional, each record in it takes: both readers
// take it or refuse it with the same message, and what they take writes the
// same. A text that is not JSON may be refused for another of its faults by
// the walking reader, which meets them in text order; JSON is refused alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/account.hpp"
#include "model/board_json.hpp"
#include "model/json/doc.hpp"
#include "model/json/read_streamed.hpp"
#include "model/json/write.hpp"
#include "support/positional.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool has_position(const std::string& message) { return message.find(" at line ") != std::string::npos; }

template <typename T>
std::string written(const T& value) {
    std::string out;
    tv::json::write_compact(out, value);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    tv::json::Doc doc;
    tv::json::SyntaxError err;
    const bool parsed = tv::json::parse_text(text, doc, err);
    if (parsed) check(nlohmann::json::accept(text));

    auto boards = tv::deserialize_boards_from_reader(text);
    if (!boards) {
        check(has_position(boards.message()));
    } else {
        check(parsed);
        std::string compact = "[";
        for (const auto& b : *boards) compact += (compact.size() > 1 ? "," : "") + tv::serialize_board(b);
        compact += "]";
        auto again = tv::json::read_text<std::vector<tv::Board>>(compact);
        check(again && *again == *boards);
        for (const auto& b : *boards) {
            auto pretty = tv::json::read_text<tv::Board>(tv::write_board_pretty(b));
            check(pretty && *pretty == b);
            auto value = tv::deserialize_board_from_value(tv::serialize_board_to_value(b));
            check(value && *value == b);
        }
    }

    auto walked = tv::json::read_text_streamed<tv::AppState>(text);
    auto whole = tv::json::read_text<tv::AppState>(text);
    check(static_cast<bool>(walked) == static_cast<bool>(whole));
    if (whole) {
        check(walked->boards == whole->boards);
        // The same boards in their positional form read the same both ways.
        nlohmann::ordered_json boards = nlohmann::ordered_json::array();
        for (const auto& b : whole->boards)
            boards.push_back(tv::testing::positional<tv::Board>(nlohmann::ordered_json::parse(tv::serialize_board(b))));
        const std::string form = nlohmann::ordered_json::array({boards}).dump();
        auto walked_form = tv::json::read_text_streamed<tv::AppState>(form);
        auto whole_form = tv::json::read_text<tv::AppState>(form);
        check(walked_form && whole_form && walked_form->boards == whole->boards && whole_form->boards == whole->boards);
    } else {
        check(has_position(walked.message()) && (!parsed || walked.message() == whole.message()));
    }

    auto walked_cache = tv::json::read_text_streamed<tv::Cache>(text);
    auto whole_cache = tv::json::read_text<tv::Cache>(text);
    check(static_cast<bool>(walked_cache) == static_cast<bool>(whole_cache));
    if (whole_cache) {
        const std::string want = written(*whole_cache);
        check(written(*walked_cache) == want);
        // Its positional form, every record in it an array, reads the same both ways.
        const std::string form = tv::testing::positional<tv::Cache>(nlohmann::ordered_json::parse(want)).dump();
        auto walked_form = tv::json::read_text_streamed<tv::Cache>(form);
        auto whole_form = tv::json::read_text<tv::Cache>(form);
        check(walked_form && whole_form && written(*walked_form) == want && written(*whole_form) == want);
    } else
        check(has_position(walked_cache.message()) && (!parsed || walked_cache.message() == whole_cache.message()));

    auto rules = tv::deserialize_rules_from_reader(text);
    if (!rules) check(has_position(rules.message()));
    if (parsed && size < 4096) {
        // The buffered reader of a saved rule, on the same JSON as a value.
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (!value.is_discarded()) (void)tv::deserialize_rule_buffered(value);
    }
    return 0;
}
