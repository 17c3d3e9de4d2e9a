// The body of a board's create or update request, read with the project's
// fast JSON text reader: the service checks that the board is one the desktop
// program can read without building a parsed value of it, and stores the
// board's text as it came, with only its `id` set to the board id of the
// request. Members of the board that the reader does not know are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// board_json.hpp first: its declarations name the board record Member, which
// the document's json::Member would hide.
#include "model/board_json.hpp"
#include "model/json/doc.hpp"
#include "server/outcome.hpp"

namespace tv::server {

// A board as it is stored: its JSON text and its name. The text is the
// request's own bytes when they carry the right id already (the usual case,
// no copy), else a copy with the id set.
struct CheckedBoard {
    std::string_view source;  // into the request body
    std::string rewritten;
    bool is_rewritten = false;
    std::string name;

    std::string_view data() const { return is_rewritten ? std::string_view(rewritten) : source; }
};

// Checking a board holds its parsed document next to its text: at most this
// many bytes of it per byte of text, past a small allowance. A body of many
// tiny values is refused (413) before it is parsed.
inline constexpr std::size_t kMaxCheckCostPerByte = 8;
inline constexpr std::size_t kCheckCostAllowance = 64 * 1024;

class BoardRequest {
public:
    // 413 when checking the body would cost more than kMaxCheckCostPerByte
    // per byte of it. 400 when the body is not a JSON object, is nested too deeply, or gives a
    // member twice. `body` must outlive the result.
    static Outcome<BoardRequest> parse(std::string_view body);

    // Typed members: a 400 naming the member when it has the wrong type.
    Outcome<std::string> required_string(std::string_view name) const;
    // Nothing when absent or null.
    Outcome<std::optional<std::int64_t>> optional_integer(std::string_view name) const;

    // The member `data` as the board `id`: 400 when missing, 422 `bad_board`
    // with the reader's message when it does not read as a Board. The result
    // refers to the body.
    Outcome<CheckedBoard> board(std::string_view id);

private:
    std::optional<json::NodeId> member(std::string_view name) const;
    json::Doc doc_;
};

}  // namespace tv::server
