/*
 * Parses semantic-version text into SemVer values and orders them. parse_semver removes a leading
 * "v", checks and cuts off the build metadata, collects the pre-release identifiers, and then
 * reads exactly three numeric core parts. operator<=> compares the core first, then ranks a
 * release above any pre-release, then compares the identifiers pairwise through
 * compare_identifier. is_newer_version parses both texts and answers false when either one fails
 * to parse.
 */
#include "model/semver.hpp"

#include <algorithm>

namespace tv {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Always yields at least one part: empty text gives one empty part, and "1..2" gives an empty
// middle part, which the callers' checks reject.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Identifiers of digits compare numerically and before alphanumeric ones.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool na = is_digits(a);
    const bool nb = is_digits(b);
    if (na && nb) {
        // Parsing forbids leading zeros, so a longer digit string is the larger number ("10" after
        // "9"), and no integer conversion can overflow.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.core <=> b.core; c != 0) return c;
    // A release ranks above its pre-releases: 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When every shared identifier is equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Metadata is checked and cut off first, so a "-" inside it ("1.0.0+build-7") is not taken for
    // the start of a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer version;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // A numeric identifier such as "01" is rejected, which keeps compare_identifier's
            // length-first order correct.
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0'))
                return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto part = core[i];
        // At most 18 digits keeps n below 10^18, so the accumulation below stays inside uint64.
        if (!is_digits(part) || part.size() > 18 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : part) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        version.core[i] = n;
    }
    return version;
}

bool is_newer_version(std::string_view offered, std::string_view running) {
    const auto a = parse_semver(offered);
    const auto b = parse_semver(running);
    return a && b && *a > *b;
}

}  // namespace tv
