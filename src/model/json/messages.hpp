// The wording of reading failures, shared by every record reader so that all
// records describe the value they found and what they expected the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/json/doc.hpp"

namespace tv::json {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".
std::string describe(const Doc& doc, const Node& node);

// A double as the messages show it: shortest digits that read back, with ".0"
// on whole values and an exponent only for very large or small magnitudes.
std::string format_float(double value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "`a` or `b`").
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
// "<what> with <n> elements" ("element" for one).
std::string with_elements(std::string_view what, std::size_t count);
// "<n> elements in sequence" ("element" for one).
std::string elements_in_sequence(std::size_t count);

}  // namespace tv::json
