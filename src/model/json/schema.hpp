// How a record is declared to the JSON readers and writers: once, as a list of
// its fields with their JSON names and presence, next to the record's other
// declarations. Every reader (text, value, buffered) and every writer
// (compact, pretty, value) is driven by that one list, so adding a record or a
// tagged kind is a declaration, not code.
//
//   TV_JSON_RECORD(Tag, "struct Tag", required("id", &Tag::id), required("name", &Tag::name), ...);
//
// Field types: std::string, bool, std::uint32_t, std::int64_t, value sets
// (ValueNames), std::optional, std::vector, std::map keyed by text, declared
// records and tagged records.
//
// A record whose defaults differ from its value-initialised fields also gives
// `static R init()` (declared by hand, as Record<Board> is). A tagged
// record is a std::variant whose alternatives have `static constexpr
// std::string_view tag`; it declares Tagged<V>::name, and each alternative
// with a payload declares its Record (named "struct variant V::Kind"); an
// alternative without a Record has no payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "model/values.hpp"

namespace tv::json {

// What reading does when a member is left out.
enum class Presence : std::uint8_t {
    Required,   // an error in both forms
    Defaulted,  // keeps its default in both forms
    Optional,   // none when left out of an object; an array must still hold it (null for none)
};

template <typename R, typename T>
struct Field {
    using type = T;
    std::string_view name;
    T R::*member;
    Presence presence;
};

template <typename R, typename T>
constexpr Field<R, T> required(std::string_view name, T R::*member) {
    return {name, member, Presence::Required};
}
template <typename R, typename T>
constexpr Field<R, T> defaulted(std::string_view name, T R::*member) {
    return {name, member, Presence::Defaulted};
}
template <typename R, typename T>
constexpr Field<R, T> optional(std::string_view name, T R::*member) {
    return {name, member, Presence::Optional};
}

template <typename T>
struct Record;  // specialised per record
template <typename V>
struct Tagged;  // specialised per tagged record (a std::variant)

// Declares a record whose defaults are its value-initialised fields; used
// inside namespace tv::json.
#define TV_JSON_RECORD(Type, Name, ...)                          \
    template <>                                                  \
    struct Record<Type> {                                        \
        static constexpr std::string_view name = Name;           \
        static constexpr auto fields = std::tuple{__VA_ARGS__};  \
    }

template <typename T>
concept IsRecord = requires { Record<T>::fields; };
template <typename T>
concept IsTagged = requires { Tagged<T>::name; };
template <typename T>
concept IsValueSet = requires { ValueNames<T>::names; };
template <typename R>
concept HasInit = requires { { Record<R>::init() } -> std::same_as<R>; };

template <typename R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cv_t<decltype(Record<R>::fields)>>;

template <typename R>
constexpr auto field_names() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                      Record<R>::fields);
}
template <typename R>
constexpr auto field_presences() {
    return std::apply([](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; },
                      Record<R>::fields);
}

template <typename V>
constexpr auto kind_names() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, V>::tag...};
    }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// A value in its default state: what a record starts from before its members
// are read.
template <typename T>
T make_default() {
    if constexpr (IsRecord<T> && HasInit<T>)
        return Record<T>::init();
    else
        return T{};
}

}  // namespace tv::json
