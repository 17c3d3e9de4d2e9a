// The record readers, one generic implementation for the three sources:
//   Text     - a document parsed from JSON text: members in text order,
//              duplicates kept, every message followed by its position;
//   Value    - a document made from a parsed nlohmann::json: members in the
//              value's order (ascending byte order of name), no positions;
//   Buffered - the payload of a tagged record, held for a later pass: the
//              rules of the buffered form, whatever source it came from.
// The three differ only where a record's array form is too long, in how a
// value set accepts its forms, and in taking a kind's index as its name
// (Mode below); everything else follows the record's declaration.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/json/doc.hpp"
#include "model/json/messages.hpp"
#include "model/json/schema.hpp"
#include "model/result.hpp"

namespace tv::json {

enum class Mode : std::uint8_t { Text, Value, Buffered };

// The state of one read: the document, the current mode, and the first
// failure with the byte offset it concerns.
struct Ctx {
    const Doc& doc;
    Mode mode;
    std::string message;
    std::uint32_t offset = 0;
    bool keep_texts = true;  // false: texts are checked for their kind only

    bool fail(std::uint32_t at, std::string text) {
        message = std::move(text);
        offset = at;
        return false;
    }
};

// Non-generic pieces, in read.cpp.
bool read_string(Ctx& c, NodeId id, std::string& out);
bool read_bool(Ctx& c, NodeId id, bool& out);
bool read_u32(Ctx& c, NodeId id, std::uint32_t& out);
bool read_i64(Ctx& c, NodeId id, std::int64_t& out);
// A value-set name; `index` is its position in `names`.
bool read_value_set(Ctx& c, NodeId id, std::span<const std::string_view> names, std::size_t& index);
// The kind of a tagged record from the value of `type` (or an array's first value).
bool read_kind(Ctx& c, NodeId id, std::span<const std::string_view> names, std::size_t& index);
// The value after the last member of a record's array form.
bool too_long(Ctx& c, const Node& array_node, NodeId extra, std::size_t length, std::size_t count);
std::size_t find_name(std::span<const std::string_view> names, std::string_view key, std::size_t hint);

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_map_v = false;
template <typename T>
inline constexpr bool is_map_v<std::map<std::string, T>> = true;
// A sequence read element by element: std::vector, or a type with its interface.
// (Element type first, on its own: clang refuses a parameter of a type that
// does not exist instead of taking the requirement as unmet.)
template <typename T>
concept Sequence = requires { typename T::value_type; } && requires(T& v, typename T::value_type e) {
    v.clear();
    v.reserve(std::size_t{0});
    v.push_back(std::move(e));
    v.back();
};
template <typename T>
inline constexpr bool is_vector_v = Sequence<T>;

template <typename T>
bool read(Ctx& c, NodeId id, T& out);

template <typename R>
bool read_field(Ctx& c, NodeId id, R& out, std::size_t index) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = true;
        ((index == I ? (ok = read(c, id, out.*(std::get<I>(Record<R>::fields).member)), 0) : 0), ...);
        return ok;
    }(std::make_index_sequence<field_count<R>>{});
}

// A record's members as they come, one at a time: the field each names, a
// field given twice refused, and at the end the required fields left out.
// `C` is a reader's state, with fail(offset, text).
template <typename R>
class MemberTally {
public:
    static constexpr auto names = field_names<R>();
    static_assert(names.size() <= 64);

    // The field `key` names in `field` (names.size() for a member that is not
    // the record's); false once failed, for a field given before.
    template <typename C>
    bool take(C& c, std::string_view key, std::uint32_t key_offset, std::size_t& field) {
        field = find_name(names, key, hint_);
        if (field == names.size()) return true;
        if ((seen_ >> field) & 1U) return c.fail(key_offset, duplicate_field(key));
        seen_ |= std::uint64_t{1} << field;
        hint_ = field + 1;
        return true;
    }

    // After the last member: every required field was given (else the
    // failure at `at`, the record's offset).
    template <typename C>
    bool complete(C& c, std::uint32_t at) const {
        static constexpr auto presences = field_presences<R>();
        for (std::size_t f = 0; f < names.size(); ++f)
            if (!((seen_ >> f) & 1U) && presences[f] == Presence::Required) return c.fail(at, missing_field(names[f]));
        return true;
    }

private:
    std::uint64_t seen_ = 0;
    std::size_t hint_ = 0;
};

// A record from the members of an object; `skip` is a member that is not the
// record's (the `type` of a tagged record).
template <typename R>
bool read_members(Ctx& c, const Member* members, std::size_t count, const Member* skip,
                  std::uint32_t at, R& out) {
    MemberTally<R> tally;
    for (std::size_t i = 0; i < count; ++i) {
        const Member& m = members[i];
        if (&m == skip) continue;
        std::size_t f = 0;
        if (!tally.take(c, c.doc.key(m), m.key_offset, f)) return false;
        if (f != tally.names.size() && !read_field(c, m.value, out, f)) return false;
    }
    return tally.complete(c, at);
}

// A record from the values of an array form, in declaration order.
template <typename R>
bool read_elements(Ctx& c, const Node& array_node, const NodeId* values, std::size_t count, R& out) {
    static constexpr auto presences = field_presences<R>();
    constexpr std::size_t n = presences.size();
    for (std::size_t f = 0; f < n; ++f) {
        if (f < count) {
            if (!read_field(c, values[f], out, f)) return false;
        } else if (presences[f] != Presence::Defaulted) {
            return c.fail(array_node.offset, invalid_length(f, with_elements(Record<R>::name, n)));
        }
    }
    if (count > n) return too_long(c, array_node, values[n], count, n);
    return true;
}

template <typename R>
bool read_record(Ctx& c, NodeId id, R& out) {
    const Node& n = c.doc.node(id);
    if (n.kind == Kind::Object) return read_members(c, c.doc.members_of(n), n.b, nullptr, n.offset, out);
    if (n.kind == Kind::Array) return read_elements(c, n, c.doc.elements_of(n), n.b, out);
    return c.fail(n.offset, invalid_type(describe(c.doc, n), Record<R>::name));
}

// The payload of kind I, from the members or values beside the kind. Always
// read by the buffered rules.
template <typename V, std::size_t I>
bool read_payload(Ctx& c, const Node& holder, const Member* members, const Member* type_member,
                  const NodeId* values, std::size_t count, V& out) {
    using Alt = std::variant_alternative_t<I, V>;
    Alt& alt = out.template emplace<I>();
    if constexpr (IsRecord<Alt>) {
        const Mode saved = c.mode;
        c.mode = Mode::Buffered;
        const bool ok = members ? read_members(c, members, count, type_member, holder.offset, alt)
                                : read_elements(c, holder, values, count, alt);
        c.mode = saved;
        return ok;
    } else {
        (void)alt;
        if (!members && count > 0)
            return c.fail(holder.offset, invalid_length(count, elements_in_sequence(0)));
        return true;
    }
}

template <typename V>
bool read_tagged(Ctx& c, NodeId id, V& out) {
    static constexpr auto names = kind_names<V>();
    const Node& n = c.doc.node(id);
    std::size_t kind = 0;
    const Member* members = nullptr;
    const Member* type_member = nullptr;
    const NodeId* values = nullptr;
    std::size_t count = 0;
    if (n.kind == Kind::Object) {
        members = c.doc.members_of(n);
        count = n.b;
        for (std::size_t i = 0; i < count; ++i) {
            if (c.doc.key(members[i]) != "type") continue;
            if (type_member) return c.fail(members[i].key_offset, duplicate_field("type"));
            type_member = &members[i];
            if (!read_kind(c, members[i].value, names, kind)) return false;
        }
        if (!type_member) return c.fail(n.offset, missing_field("type"));
    } else if (n.kind == Kind::Array) {
        if (n.b == 0) return c.fail(n.offset, missing_field("type"));
        const NodeId* all = c.doc.elements_of(n);
        if (!read_kind(c, all[0], names, kind)) return false;
        values = all + 1;
        count = n.b - 1;
    } else {
        return c.fail(n.offset, invalid_type(describe(c.doc, n), Tagged<V>::name));
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = true;
        ((kind == I ? (ok = read_payload<V, I>(c, n, members, type_member, values, count, out), 0) : 0), ...);
        return ok;
    }(std::make_index_sequence<std::variant_size_v<V>>{});
}

template <typename T>
bool read(Ctx& c, NodeId id, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_string(c, id, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(c, id, out);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return read_u32(c, id, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_i64(c, id, out);
    } else if constexpr (is_optional_v<T>) {
        if (c.doc.node(id).kind == Kind::Null) {
            out.reset();
            return true;
        }
        out.emplace(make_default<typename T::value_type>());
        return read(c, id, *out);
    } else if constexpr (is_vector_v<T>) {
        const Node& n = c.doc.node(id);
        if (n.kind != Kind::Array) return c.fail(n.offset, invalid_type(describe(c.doc, n), "a sequence"));
        out.clear();
        out.reserve(n.b);
        const NodeId* values = c.doc.elements_of(n);
        for (std::size_t i = 0; i < n.b; ++i) {
            out.push_back(make_default<typename T::value_type>());
            if (!read(c, values[i], out.back())) return false;
        }
        return true;
    } else if constexpr (is_map_v<T>) {
        // A JSON object keyed by text; a key given twice keeps its later value.
        const Node& n = c.doc.node(id);
        if (n.kind != Kind::Object) return c.fail(n.offset, invalid_type(describe(c.doc, n), "a map"));
        out.clear();
        const Member* members = c.doc.members_of(n);
        for (std::size_t i = 0; i < n.b; ++i) {
            auto v = make_default<typename T::mapped_type>();
            if (!read(c, members[i].value, v)) return false;
            out.insert_or_assign(std::string(c.doc.key(members[i])), std::move(v));
        }
        return true;
    } else if constexpr (IsValueSet<T>) {
        std::size_t index = 0;
        if (!read_value_set(c, id, ValueNames<T>::names, index)) return false;
        out = static_cast<T>(index);
        return true;
    } else if constexpr (IsTagged<T>) {
        return read_tagged(c, id, out);
    } else {
        static_assert(IsRecord<T>, "no JSON declaration for this type");
        return read_record(c, id, out);
    }
}

// Reads a T from a document in the given mode. Messages of the text mode end
// with the position of the failure.
template <typename T>
Result<T> read_doc(const Doc& doc, NodeId id, Mode mode) {
    Ctx c{doc, mode, {}, 0};
    T out = make_default<T>();
    if (!read(c, id, out)) {
        if (mode == Mode::Text) return make_error(c.message + position_suffix(doc.source, c.offset));
        return make_error(std::move(c.message));
    }
    return out;
}

// Whether the value `id` reads as a T, checked as read_doc checks it but
// without keeping the texts it holds (a large document that is stored as it
// came): nothing when it does, else the message read_doc would give.
template <typename T>
std::optional<std::string> check_doc(const Doc& doc, NodeId id, Mode mode) {
    Ctx c{doc, mode, {}, 0, false};
    T out = make_default<T>();
    if (read(c, id, out)) return std::nullopt;
    if (mode == Mode::Text) return c.message + position_suffix(doc.source, c.offset);
    return std::move(c.message);
}

// A T from the whole of a JSON text (white space around it only).
template <typename T>
Result<T> read_text(std::string_view text) {
    Doc doc;
    SyntaxError err;
    if (!parse_text(text, doc, err)) return make_error(err.message + position_suffix(text, err.offset));
    return read_doc<T>(doc, doc.root, Mode::Text);
}

// A T from a parsed value.
template <typename T>
Result<T> read_value(const nlohmann::json& value) {
    auto doc = from_value(value);
    if (!doc) return std::move(doc).error();
    return read_doc<T>(*doc, doc->root, Mode::Value);
}

// A T from a parsed value held as the payload of a tagged record.
template <typename T>
Result<T> read_buffered(const nlohmann::json& value) {
    auto doc = from_value(value);
    if (!doc) return std::move(doc).error();
    return read_doc<T>(*doc, doc->root, Mode::Buffered);
}

}  // namespace tv::json
