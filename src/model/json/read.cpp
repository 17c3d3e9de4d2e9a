// The scalar, value-set and kind-name readers shared by every record, and the
// messages that depend on the reader's mode.
#include "model/json/read.hpp"

#include <limits>

namespace tv::json {

// Only a string node passes. With keep_texts false (check_doc), the text is checked but not
// copied, so `out` keeps what it held.
bool read_string(Ctx& c, NodeId id, std::string& out) {
    const Node& n = c.doc.node(id);
    if (n.kind != Kind::String) return c.fail(n.offset, invalid_type(describe(c.doc, n), "a string"));
    if (c.keep_texts) out.assign(c.doc.text(n));
    return true;
}

// Any other kind fails as an invalid type, including null and the numbers 0 or 1.
bool read_bool(Ctx& c, NodeId id, bool& out) {
    const Node& n = c.doc.node(id);
    if (n.kind == Kind::True || n.kind == Kind::False) {
        out = n.kind == Kind::True;
        return true;
    }
    return c.fail(n.offset, invalid_type(describe(c.doc, n), "a boolean"));
}

// Only a UInt up to 4294967295 is taken. A larger UInt, or any Int node, is an invalid value:
// 5000000000 gives invalid_value(..., "u32"). A non-integer such as 1.5 is an invalid type.
bool read_u32(Ctx& c, NodeId id, std::uint32_t& out) {
    const Node& n = c.doc.node(id);
    if (n.kind == Kind::UInt && n.as_uint() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(n.as_uint());
        return true;
    }
    if (n.kind == Kind::UInt || n.kind == Kind::Int)
        return c.fail(n.offset, invalid_value(describe(c.doc, n), "u32"));
    return c.fail(n.offset, invalid_type(describe(c.doc, n), "u32"));
}

// An Int node is taken as it stands. A UInt fits only up to 9223372036854775807, so
// 9223372036854775808 fails as an invalid value.
bool read_i64(Ctx& c, NodeId id, std::int64_t& out) {
    const Node& n = c.doc.node(id);
    if (n.kind == Kind::Int) {
        out = n.as_int();
        return true;
    }
    if (n.kind == Kind::UInt) {
        if (n.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return c.fail(n.offset, invalid_value(describe(c.doc, n), "i64"));
        out = static_cast<std::int64_t>(n.as_uint());
        return true;
    }
    return c.fail(n.offset, invalid_type(describe(c.doc, n), "i64"));
}

// Returns names.size() when `key` is absent. A hint at or past the end just skips the quick check.
std::size_t find_name(std::span<const std::string_view> names, std::string_view key, std::size_t hint) {
    // Members usually come in declaration order: try the one after the last match first.
    if (hint < names.size() && names[hint] == key) return hint;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return i;
    return names.size();
}

namespace {

// Searches from the start (hint 0). When nothing matches, the failure is placed at `at`, the
// offset of the text or key, and `index` is left unchanged.
bool match_name(Ctx& c, std::uint32_t at, std::string_view text, std::span<const std::string_view> names,
                std::size_t& index) {
    const std::size_t i = find_name(names, text, 0);
    if (i == names.size()) return c.fail(at, unknown_variant(text, names));
    index = i;
    return true;
}

}  // namespace

// A value set is its name, or an object with one member named after it whose
// value is null (the buffered form also takes an empty object there). Text
// mode meets the object as a stream: the name is judged before the count, and
// any other shape is a syntax error.
bool read_value_set(Ctx& c, NodeId id, std::span<const std::string_view> names, std::size_t& index) {
    const Node& n = c.doc.node(id);
    if (n.kind == Kind::String) return match_name(c, n.offset, c.doc.text(n), names, index);
    if (n.kind != Kind::Object) {
        if (c.mode == Mode::Text) return c.fail(n.offset, "expected value");
        return c.fail(n.offset, invalid_type(describe(c.doc, n), "string or map"));
    }
    // In value and buffered modes, a map without exactly one member fails at once. In text mode
    // only the empty map fails here; with two or more members, the first key and its value are
    // still judged before the extra member is refused.
    if (n.b != 1) {
        if (c.mode == Mode::Text) {
            if (n.b == 0) return c.fail(n.offset, "expected value");
        } else {
            return c.fail(n.offset, invalid_value("map", "map with a single key"));
        }
    }
    const Member& m = c.doc.members_of(n)[0];
    if (!match_name(c, m.key_offset, c.doc.key(m), names, index)) return false;
    const Node& v = c.doc.node(m.value);
    // Null counts as unit in every mode, and an empty object counts only in buffered mode.
    const bool unit = v.kind == Kind::Null || (c.mode == Mode::Buffered && v.kind == Kind::Object && v.b == 0);
    if (!unit) return c.fail(v.offset, invalid_type(describe(c.doc, v), "unit"));
    // Reached only in text mode with two or more members; the failure points at the second key.
    if (n.b != 1) return c.fail(c.doc.members_of(n)[1].key_offset, "expected value");
    return true;
}

bool read_kind(Ctx& c, NodeId id, std::span<const std::string_view> names, std::size_t& index) {
    const Node& n = c.doc.node(id);
    // A name is accepted in any mode, but an index only in buffered mode. With three names, 2
    // picks the third and 3 fails as "variant index 0 <= i < 3".
    if (n.kind == Kind::String) return match_name(c, n.offset, c.doc.text(n), names, index);
    if (n.kind == Kind::UInt && c.mode == Mode::Buffered) {
        if (n.as_uint() >= names.size())
            return c.fail(n.offset, invalid_value(describe(c.doc, n),
                                                  "variant index 0 <= i < " + std::to_string(names.size())));
        index = static_cast<std::size_t>(n.as_uint());
        return true;
    }
    return c.fail(n.offset, invalid_type(describe(c.doc, n), "variant identifier"));
}

// `extra` is the first surplus value. Text mode points at it, while the other modes point at the
// array.
bool too_long(Ctx& c, const Node& array_node, NodeId extra, std::size_t length, std::size_t count) {
    switch (c.mode) {
        case Mode::Text: return c.fail(c.doc.node(extra).offset, "trailing characters");
        case Mode::Value: return c.fail(array_node.offset, invalid_length(length, "fewer elements in array"));
        case Mode::Buffered: break;
    }
    // In buffered mode, length 4 with count 3 gives invalid_length(4, "3 elements in sequence").
    return c.fail(array_node.offset, invalid_length(length, elements_in_sequence(count)));
}

}  // namespace tv::json
