// The positional form of a value written in its object form: every record
// an array of its members' values in declaration order, a tagged record an
// array of its kind followed by its payload's values; maps stay objects.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "model/json/read.hpp"

namespace tv::testing {

// Declared ahead because positional and append_positional_fields call each other, and each record
// field recurses back into positional.
template <typename T>
nlohmann::ordered_json positional(const nlohmann::ordered_json& v);

// Looks up each field by name in declaration order and appends its positional value. `at` throws
// if a field is absent. A non-record type appends nothing, so its tagged form is just [kind].
template <typename R>
void append_positional_fields(const nlohmann::ordered_json& v, nlohmann::ordered_json& out) {
    if constexpr (json::IsRecord<R>) {
        std::apply(
            [&](const auto&... field) {
                (out.push_back(positional<typename std::remove_cvref_t<decltype(field)>::type>(v.at(field.name))), ...);
            },
            json::Record<R>::fields);
    }
}

template <typename T>
nlohmann::ordered_json positional(const nlohmann::ordered_json& v) {
    using J = nlohmann::ordered_json;
    // Strings pass through unchanged.
    if constexpr (std::is_same_v<T, std::string>) {
        return v;
    } else if constexpr (json::is_optional_v<T>) {
        // A null optional stays null; any other value is converted as the inner type.
        return v.is_null() ? v : positional<typename T::value_type>(v);
    } else if constexpr (json::is_vector_v<T>) {
        J out = J::array();
        for (const auto& e : v) out.push_back(positional<typename T::value_type>(e));
        return out;
    } else if constexpr (json::is_map_v<T>) {
        J out = J::object();
        // Keys are kept as they are; only the values are converted.
        for (const auto& [k, e] : v.items()) out[k] = positional<typename T::mapped_type>(e);
        return out;
    } else if constexpr (json::IsTagged<T>) {
        J out = J::array({v.at("type")});
        const std::string kind = v.at("type").template get<std::string>();
        // Each alternative whose tag equals the kind appends its fields. If none matches, the
        // result stays [kind]. For example, {"type":"move","to":3} with an alternative tagged
        // "move" that has one field `to` gives ["move",3].
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((std::variant_alternative_t<I, T>::tag == kind ? append_positional_fields<std::variant_alternative_t<I, T>>(v, out)
                                                            : void()),
             ...);
        }(std::make_index_sequence<std::variant_size_v<T>>{});
        return out;
    } else if constexpr (json::IsRecord<T>) {
        J out = J::array();
        append_positional_fields<T>(v, out);
        return out;
    } else {
        // Numbers, booleans and other leaf values are returned as is.
        return v;
    }
}

}  // namespace tv::testing
