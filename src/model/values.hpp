// The value sets of the board model. Each enumerator's position is its index in
// the set, and the name table lists the JSON names in the same order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tv {

enum class Priority : std::uint8_t { None, Low, Medium, High };
enum class SortKey : std::uint8_t { Priority, Number, Due, Title, Created, Progress };
enum class SortDir : std::uint8_t { Asc, Desc };
enum class BackgroundKind : std::uint8_t { Color, Preset, Image };
// Where a rule's move puts the card in its new list.
enum class Position : std::uint8_t { Top, Bottom };

// The JSON names of a value set, in the set's order.
template <typename E>
struct ValueNames;

template <>
struct ValueNames<Priority> {
    static constexpr std::array<std::string_view, 4> names{"none", "low", "medium", "high"};
};
template <>
struct ValueNames<SortKey> {
    static constexpr std::array<std::string_view, 6> names{"priority", "number", "due",
                                                           "title",    "created", "progress"};
};
template <>
struct ValueNames<SortDir> {
    static constexpr std::array<std::string_view, 2> names{"asc", "desc"};
};
template <>
struct ValueNames<BackgroundKind> {
    static constexpr std::array<std::string_view, 3> names{"color", "preset", "image"};
};
template <>
struct ValueNames<Position> {
    static constexpr std::array<std::string_view, 2> names{"top", "bottom"};
};

template <typename E>
constexpr std::string_view value_name(E value) {
    return ValueNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace tv
