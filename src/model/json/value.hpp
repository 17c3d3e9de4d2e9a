// The value writer: a record as an nlohmann::json value, whose objects keep
// their members in ascending byte order of name (the request bodies sent to
// the cloud). Same members and values as the text writers.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "model/json/schema.hpp"

namespace tv::json {

// Declared ahead of add_fields because add_fields calls it, and its record branches call
// add_fields back for nested records.
template <typename T>
nlohmann::json to_value(const T& value);

template <typename R>
void add_fields(nlohmann::json& object, const R& record) {
    // Each entry of Record<R>::fields gives a member name and a member pointer. Assigning through
    // object[name] places the member by key, so the written object is sorted by name whatever the
    // declaration order.
    std::apply([&](const auto&... f) { ((object[std::string(f.name)] = to_value(record.*(f.member))), ...); },
               Record<R>::fields);
}

template <typename T>
nlohmann::json to_value(const T& value) {
    // The branch order matters: std::string also has begin, size and value_type, and a map also
    // passes the container test. So scalars come before containers, and maps come before arrays.
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t>) {
        return nlohmann::json(value);
    } else if constexpr (IsValueSet<T>) {
        // The enum's underlying integer indexes the names table, so each enumerator must lie
        // inside that table.
        return nlohmann::json(std::string(ValueNames<T>::names[static_cast<std::size_t>(value)]));
    } else if constexpr (requires { value.has_value(); *value; }) {
        // An empty optional becomes JSON null. A filled one is written as its contained value.
        return value ? to_value(*value) : nlohmann::json(nullptr);
    } else if constexpr (requires { typename T::mapped_type; }) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, v] : value) object[key] = to_value(v);
        return object;
    } else if constexpr (requires { value.begin(); value.size(); typename T::value_type; }) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& e : value) array.push_back(to_value(e));
        return array;
    } else if constexpr (IsTagged<T>) {
        return std::visit(
            [](const auto& alt) {
                using Alt = std::decay_t<decltype(alt)>;
                nlohmann::json object = nlohmann::json::object();
                // The alternative's tag becomes the "type" member. A kind with no declared fields,
                // such as trigger::CardCreated, yields only {"type":"card_created"}.
                object["type"] = std::string(Alt::tag);
                if constexpr (IsRecord<Alt>) add_fields(object, alt);
                return object;
            },
            value);
    } else {
        // This fails the build for any type that matches none of the branches above and has no
        // record declaration.
        static_assert(IsRecord<T>, "no JSON declaration for this type");
        nlohmann::json object = nlohmann::json::object();
        add_fields(object, value);
        return object;
    }
}

}  // namespace tv::json
