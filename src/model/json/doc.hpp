// A parsed JSON document in flat arrays: every value is a 16-byte node, the
// children of arrays and objects are index ranges, and texts without escapes
// point into the source. It keeps what a parsed value from a library loses:
// member order, members given twice and where each value stood in the text, so
// the record readers can report duplicates and positions. Documents come from
// JSON text (parse_text) or from an already parsed nlohmann::json (from_value).
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/result.hpp"

namespace tv::json {

// Arrays and objects nested deeper than this are refused by every parse.
inline constexpr int max_depth = 128;

enum class Kind : std::uint8_t { Null, False, True, UInt, Int, Float, String, Array, Object };

using NodeId = std::uint32_t;

struct Node {
    Kind kind = Kind::Null;
    bool in_source = false;  // a String whose bytes lie in the source text
    std::uint32_t offset = 0;  // byte offset of the value in the source text
    // UInt/Int/Float: the number's bits. String: start and length. Array and
    // Object: first child and child count (in Doc::elements / Doc::members).
    std::uint32_t a = 0;
    std::uint32_t b = 0;

    std::uint64_t bits() const { return (std::uint64_t{b} << 32) | a; }
    std::uint64_t as_uint() const { return bits(); }
    std::int64_t as_int() const { return std::bit_cast<std::int64_t>(bits()); }
    double as_float() const { return std::bit_cast<double>(bits()); }
    void set_bits(std::uint64_t v) {
        a = static_cast<std::uint32_t>(v);
        b = static_cast<std::uint32_t>(v >> 32);
    }
};

struct Member {
    std::uint32_t key_start = 0;  // in the source or in Doc::strings, as key_in_source says
    std::uint32_t key_len = 0;
    std::uint32_t key_offset = 0;  // byte offset of the member name in the source text
    NodeId value = 0;
    bool key_in_source = false;
};

class Doc {
public:
    std::vector<Node> nodes;
    std::vector<NodeId> elements;
    std::vector<Member> members;
    std::string strings;      // texts that needed unescaping or came from a parsed value
    std::string_view source;  // the parsed text; must outlive the document
    NodeId root = 0;

    const Node& node(NodeId id) const { return nodes[id]; }
    std::string_view text(const Node& n) const {
        return {(n.in_source ? source.data() : strings.data()) + n.a, n.b};
    }
    std::string_view key(const Member& m) const {
        return {(m.key_in_source ? source.data() : strings.data()) + m.key_start, m.key_len};
    }
    std::size_t size(const Node& n) const { return n.b; }
    const NodeId* elements_of(const Node& n) const { return elements.data() + n.a; }
    const Member* members_of(const Node& n) const { return members.data() + n.a; }
};

// A failure of the syntax, with the byte offset where it was found.
struct SyntaxError {
    std::string message;
    std::uint32_t offset = 0;
};

// Parses one JSON value that may be surrounded by white space and nothing else.
// Refuses invalid UTF-8, lone surrogates, raw control characters in strings,
// numbers beyond the range of a double, and nesting deeper than max_depth.
// The document refers to `text`, which must outlive it.
bool parse_text(std::string_view text, Doc& doc, SyntaxError& error);

// Walks a JSON text one value at a time, so that a large text can be read
// without its whole parse tree: an object or array is entered and then
// stepped member by member or element by element, and any single value can
// be parsed whole into a Doc (cleared first; its source is the whole text and
// its offsets are the text's). Syntax errors, the depth limit and their
// offsets are those of parse_text; the first error ends the walk and stays
// in error(). The text must outlive the cursor and the documents it fills.
class Cursor {
public:
    explicit Cursor(std::string_view text);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Whether the text can be walked at all (its size); asked first.
    bool start();
    // The first byte of the next value, past white space; 0 at the end.
    char peek();
    // The byte offset of the next value (after peek).
    std::uint32_t offset() const;
    // Enters the object or array at the next value (peek gave '{' or '[').
    bool begin_object();
    bool begin_array();
    // Steps to the next member of the innermost open object: `more` is false
    // once its closing brace is passed. The key stays valid until the next
    // step. The caller then takes exactly one value.
    bool next_member(bool& more, std::string_view& key, std::uint32_t& key_offset);
    // The same for the elements of the innermost open array.
    bool next_element(bool& more);
    // Parses the next value whole into `doc`; its root is the value.
    bool value(Doc& doc);
    // Only white space is left.
    bool finish();
    const SyntaxError& error() const { return error_; }

private:
    class Walker;
    SyntaxError error_;
    std::unique_ptr<Walker> walker_;
};

// The same document built from a parsed value (members in the value's order,
// no positions). Fails only on nesting deeper than max_depth.
Result<Doc> from_value(const nlohmann::json& value);

// Whether arrays and objects in `text` nest deeper than max_depth, judged by
// brackets outside strings alone (no recursion, any text); `offset` is then
// the byte offset of the bracket past the limit.
bool nests_too_deep(std::string_view text, std::uint32_t& offset);

// " at line L column C" for a byte offset of `text`; lines and columns count
// from 1, columns in bytes.
std::string position_suffix(std::string_view text, std::uint32_t offset);

}  // namespace tv::json
