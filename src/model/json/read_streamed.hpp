// Reading a large JSON text without its whole parse tree. Records in their
// object form, sequences and maps are walked member by member with a Cursor;
// every other value (texts, numbers, value sets, tagged records, records in
// their array form, members no record declares) is parsed alone into one
// reused Doc and read there by the readers of read.hpp in the text mode. So
// the memory a read touches beyond its result is one such value's tree at a
// time (a comment, an action), not the whole text's, which is what makes a
// large file quick to load: fresh memory is the expensive part of a parse.
//
// A text that reads gives the value read_text gives, with sequences holding
// exactly their elements (no spare capacity). A text that does not read gives
// the first fault in text order, with read_text's message and position for
// it; read_text reports any syntax fault before the others, so a text with
// several faults of different kinds may name another one here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/json/read.hpp"

namespace tv::json {

struct Walk {
    explicit Walk(std::string_view text) : cursor(text) {}

    Cursor cursor;
    Doc scratch;  // the value read whole, reused from one to the next
    std::string message;
    std::uint32_t offset = 0;

    bool fail(std::uint32_t at, std::string text) {
        message = std::move(text);
        offset = at;
        return false;
    }
    bool syntax_failed() { return fail(cursor.error().offset, cursor.error().message); }
};

template <typename T>
bool walk(Walk& w, T& out);

// The next value parsed on its own and read from that tree.
template <typename T>
bool walk_whole(Walk& w, T& out) {
    if (!w.cursor.value(w.scratch)) return w.syntax_failed();
    Ctx c{w.scratch, Mode::Text, {}, 0};
    if (read(c, w.scratch.root, out)) return true;
    return w.fail(c.offset, std::move(c.message));
}

template <typename R>
bool walk_field(Walk& w, R& out, std::size_t index) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = true;
        ((index == I ? (ok = walk(w, out.*(std::get<I>(Record<R>::fields).member)), 0) : 0), ...);
        return ok;
    }(std::make_index_sequence<field_count<R>>{});
}

// A record in its object form, with read_members' rules.
template <typename R>
bool walk_members(Walk& w, R& out) {
    const std::uint32_t at = w.cursor.offset();
    if (!w.cursor.begin_object()) return w.syntax_failed();
    MemberTally<R> tally;
    for (;;) {
        bool more = false;
        std::string_view key;
        std::uint32_t key_offset = 0;
        if (!w.cursor.next_member(more, key, key_offset)) return w.syntax_failed();
        if (!more) break;
        std::size_t f = 0;
        if (!tally.take(w, key, key_offset, f)) return false;
        if (f == tally.names.size()) {
            if (!w.cursor.value(w.scratch)) return w.syntax_failed();
        } else if (!walk_field(w, out, f)) {
            return false;
        }
    }
    return tally.complete(w, at);
}

template <typename T>
bool walk_sequence(Walk& w, T& out) {
    using E = typename T::value_type;
    if (!w.cursor.begin_array()) return w.syntax_failed();
    // Gathered first so that the result is allocated once at its size.
    std::vector<E> items;
    for (;;) {
        bool more = false;
        if (!w.cursor.next_element(more)) return w.syntax_failed();
        if (!more) break;
        items.push_back(make_default<E>());
        if (!walk(w, items.back())) return false;
    }
    out.clear();
    if constexpr (std::is_same_v<T, std::vector<E>>) {
        if (items.capacity() == items.size()) {
            out = std::move(items);
            return true;
        }
    }
    out.reserve(items.size());
    for (auto& item : items) out.push_back(std::move(item));
    return true;
}

// A JSON object keyed by text; a key given twice keeps its later value.
template <typename T>
bool walk_map(Walk& w, T& out) {
    if (!w.cursor.begin_object()) return w.syntax_failed();
    out.clear();
    for (;;) {
        bool more = false;
        std::string_view key;
        std::uint32_t key_offset = 0;
        if (!w.cursor.next_member(more, key, key_offset)) return w.syntax_failed();
        if (!more) return true;
        std::string name(key);  // the key's text may be reused by the value's walk
        auto value = make_default<typename T::mapped_type>();
        if (!walk(w, value)) return false;
        out.insert_or_assign(std::move(name), std::move(value));
    }
}

template <typename T>
bool walk(Walk& w, T& out) {
    const char next = w.cursor.peek();
    if constexpr (std::is_same_v<T, std::string>) {
        return walk_whole(w, out);  // not a sequence of characters
    } else if constexpr (is_optional_v<T>) {
        if (next == 'n') return walk_whole(w, out);
        out.emplace(make_default<typename T::value_type>());
        return walk(w, *out);
    } else if constexpr (is_vector_v<T>) {
        return next == '[' ? walk_sequence(w, out) : walk_whole(w, out);
    } else if constexpr (is_map_v<T>) {
        return next == '{' ? walk_map(w, out) : walk_whole(w, out);
    } else if constexpr (IsRecord<T>) {
        return next == '{' ? walk_members(w, out) : walk_whole(w, out);
    } else {
        return walk_whole(w, out);
    }
}

// A T from the whole of a JSON text (white space around it only), walked.
template <typename T>
Result<T> read_text_streamed(std::string_view text) {
    Walk w(text);
    T out = make_default<T>();
    const bool ok = w.cursor.start() ? walk(w, out) && (w.cursor.finish() || w.syntax_failed())
                                     : w.syntax_failed();
    if (!ok) return make_error(w.message + position_suffix(text, w.offset));
    return out;
}

}  // namespace tv::json
