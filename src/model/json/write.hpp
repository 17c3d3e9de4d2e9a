// The compact and pretty JSON text writers, driven by the same declarations as
// the readers. They append straight to a std::string (no intermediate tree):
// every member is written in declaration order, absent optionals as null,
// empty arrays as [] and empty objects as {}. The pretty form puts each member
// and element on its own line, two spaces per level, with ": " after names.
// CompactWriter and PrettyWriter let a caller build a document around records
// (a snapshot, a cache file) with the separators and indentation kept right.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "model/json/schema.hpp"

namespace tv::json {

// The output of one write: bytes gather in a small buffer that is appended
// to the string whenever it fills and when the write ends, so that each small
// write costs a compare and a copy.
class Sink {
public:
    static constexpr std::size_t capacity = 16 * 1024;
    // The most that one ensure() may ask for.
    static constexpr std::size_t max_ensure = capacity;

    explicit Sink(std::string& out) : out_(out) {}
    ~Sink() { flush(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    [[gnu::always_inline]] void ensure(std::size_t n) {
        if (static_cast<std::size_t>(buf_.data() + capacity - pos_) < n) [[unlikely]]
            flush();
    }
    [[gnu::always_inline]] void put(char c) {
        ensure(1);
        *pos_++ = c;
    }
    void put(std::string_view s) {
        if (s.size() > capacity) {
            flush();
            out_.append(s);
            return;
        }
        ensure(s.size());
        put_unchecked(s);
    }
    void put_unchecked(std::string_view s) {
        std::memcpy(pos_, s.data(), s.size());
        pos_ += s.size();
    }
    void put_unchecked(char c) { *pos_++ = c; }
    // A line break and the indentation of nesting level `depth`.
    void newline(int depth) {
        put('\n');
        auto n = static_cast<std::size_t>(depth) * 2;
        while (n > 0) {
            const std::size_t step = std::min(n, capacity);
            ensure(step);
            std::memset(pos_, ' ', step);
            pos_ += step;
            n -= step;
        }
    }
    char*& pos() { return pos_; }

private:
    std::string& out_;
    std::array<char, capacity> buf_;  // NOLINT: filled before it is read
    char* pos_ = buf_.data();

    [[gnu::noinline]] void flush() {
        out_.append(buf_.data(), static_cast<std::size_t>(pos_ - buf_.data()));
        pos_ = buf_.data();
    }
};

// Writes `s` as a JSON string: \" \\ \b \t \n \f \r, other control
// characters as \u00xx, everything else unescaped.
void put_string(Sink& sink, std::string_view s);
// The same, appended to a string.
void append_string(std::string& out, std::string_view s);

template <typename T>
void put_integer(Sink& sink, T value) {
    sink.ensure(24);
    auto& p = sink.pos();
    p = std::to_chars(p, p + 24, value).ptr;
}

// Each member's name as written before its value, rendered at compile time:
// "name": (with a space when pretty), and in the compact form a comma in
// front for every member but the first.
template <typename R, bool Pretty>
struct RenderedKeys {
    static constexpr auto names = field_names<R>();
    static constexpr std::size_t length(std::size_t i) {
        return names[i].size() + (Pretty ? 4 : 3) + (!Pretty && i > 0 ? 1 : 0);
    }
    static constexpr std::size_t offset(std::size_t i) {
        std::size_t at = 0;
        for (std::size_t k = 0; k < i; ++k) at += length(k);
        return at;
    }
    static constexpr auto text = [] {
        std::array<char, offset(names.size())> out{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!Pretty && i > 0) out[at++] = ',';
            out[at++] = '"';
            for (const char c : names[i]) out[at++] = c;
            out[at++] = '"';
            out[at++] = ':';
            if (Pretty) out[at++] = ' ';
        }
        return out;
    }();
};

template <bool Pretty, typename T>
void write(Sink& sink, const T& value, int depth);

// The members of a record; `after_first` when something (a kind's `type`)
// was already written in the object.
template <bool Pretty, typename R>
void write_fields(Sink& sink, const R& record, int depth, bool after_first) {
    using Keys = RenderedKeys<R, Pretty>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if constexpr (Pretty) {
                    if (I > 0 || after_first) sink.put(',');
                    sink.newline(depth + 1);
                } else if (I == 0 && after_first) {
                    sink.put(',');
                }
                constexpr std::size_t n = Keys::length(I);
                sink.ensure(n);
                std::memcpy(sink.pos(), Keys::text.data() + Keys::offset(I), n);
                sink.pos() += n;
                write<Pretty>(sink, record.*(std::get<I>(Record<R>::fields).member), depth + 1);
            }(),
            ...);
    }(std::make_index_sequence<field_count<R>>{});
}

template <bool Pretty, typename T>
void write(Sink& sink, const T& value, int depth) {
    using namespace std::string_view_literals;
    if constexpr (std::is_same_v<T, std::string>) {
        put_string(sink, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        sink.put(value ? "true"sv : "false"sv);
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t>) {
        put_integer(sink, value);
    } else if constexpr (IsValueSet<T>) {
        const auto name = ValueNames<T>::names[static_cast<std::size_t>(value)];
        sink.ensure(name.size() + 2);
        sink.put_unchecked('"');
        sink.put_unchecked(name);
        sink.put_unchecked('"');
    } else if constexpr (requires { value.has_value(); *value; }) {
        if (value)
            write<Pretty>(sink, *value, depth);
        else
            sink.put("null"sv);
    } else if constexpr (requires { typename T::mapped_type; }) {
        if (value.empty()) {
            sink.put("{}"sv);
            return;
        }
        sink.put('{');
        bool first = true;
        for (const auto& [key, v] : value) {
            if (!first) sink.put(',');
            first = false;
            if constexpr (Pretty) sink.newline(depth + 1);
            put_string(sink, key);
            sink.put(Pretty ? ": "sv : ":"sv);
            write<Pretty>(sink, v, depth + 1);
        }
        if constexpr (Pretty) sink.newline(depth);
        sink.put('}');
    } else if constexpr (requires { value.begin(); value.size(); typename T::value_type; }) {
        if (value.empty()) {
            sink.put("[]"sv);
            return;
        }
        sink.put('[');
        bool first = true;
        for (const auto& e : value) {
            if (!first) sink.put(',');
            first = false;
            if constexpr (Pretty) sink.newline(depth + 1);
            write<Pretty>(sink, e, depth + 1);
        }
        if constexpr (Pretty) sink.newline(depth);
        sink.put(']');
    } else if constexpr (IsTagged<T>) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::decay_t<decltype(alt)>;
                static const std::string type_member =
                    (Pretty ? "\"type\": \"" : "{\"type\":\"") + std::string(Alt::tag) + "\"";
                if constexpr (Pretty) {
                    sink.put('{');
                    sink.newline(depth + 1);
                }
                sink.put(type_member);
                if constexpr (IsRecord<Alt>) write_fields<Pretty>(sink, alt, depth, true);
                if constexpr (Pretty) sink.newline(depth);
                sink.put('}');
            },
            value);
    } else {
        static_assert(IsRecord<T>, "no JSON declaration for this type");
        if constexpr (field_count<T> == 0) {
            sink.put("{}"sv);
        } else {
            sink.put('{');
            write_fields<Pretty>(sink, value, depth, false);
            if constexpr (Pretty) sink.newline(depth);
            sink.put('}');
        }
    }
}

template <bool Pretty, typename T>
void write(std::string& out, const T& value, int depth) {
    Sink sink(out);
    write<Pretty>(sink, value, depth);
}

template <typename T>
void write_compact(std::string& out, const T& value) {
    write<false>(out, value, 0);
}
template <typename T>
void write_pretty(std::string& out, const T& value, int depth = 0) {
    write<true>(out, value, depth);
}

// Builds a document by hand around records: begin/end objects and arrays,
// name members with key(), and write values; separators (and, when pretty,
// line breaks and indentation) are placed by the writer.
template <bool Pretty>
class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name) {
        next_item();
        append_string(out_, name);
        out_ += Pretty ? ": " : ":";
        after_key_ = true;
    }
    template <typename T>
    void value(const T& v) {
        before_value();
        write<Pretty>(out_, v, depth());
    }
    void null() {
        before_value();
        out_ += "null";
    }
    // A value already written as JSON text in this writer's form: compact, or
    // when pretty indented for the current depth.
    void raw(std::string_view text) {
        before_value();
        out_.append(text);
    }
    std::string& out() { return out_; }

private:
    std::string& out_;
    std::vector<bool> empty_;  // per open container: nothing written in it yet
    bool after_key_ = false;

    int depth() const { return static_cast<int>(empty_.size()); }
    void next_item() {
        if (empty_.empty()) return;
        if (!empty_.back()) out_ += ',';
        empty_.back() = false;
        if constexpr (Pretty) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(depth()) * 2, ' ');
        }
    }
    void before_value() {
        if (after_key_)
            after_key_ = false;
        else
            next_item();
    }
    void open(char bracket) {
        before_value();
        out_ += bracket;
        empty_.push_back(true);
    }
    void close(char bracket) {
        const bool was_empty = empty_.back();
        empty_.pop_back();
        if (Pretty && !was_empty) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(depth()) * 2, ' ');
        }
        out_ += bracket;
    }
};

using CompactWriter = TextWriter<false>;
using PrettyWriter = TextWriter<true>;

}  // namespace tv::json
