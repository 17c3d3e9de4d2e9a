// Semantic versions as the updater and the update endpoint compare them:
// "MAJOR.MINOR.PATCH", an optional pre-release after "-" (dot-separated
// identifiers) and build metadata after "+", which takes no part in the order. Numbers compare as
// numbers (0.10.0 after 0.9.9); a pre-release comes before its release; a
// leading "v" is accepted.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct SemVer {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string> pre;  // empty: a release

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// None when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// Whether `offered` is a valid version newer than the valid version `running`.
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace tv
