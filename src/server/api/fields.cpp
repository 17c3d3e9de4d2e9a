// What requests carry, read and judged (fields.hpp).
#include "server/api/fields.hpp"

#include <algorithm>

#include "model/json/doc.hpp"
#include "model/text.hpp"  // is_valid_utf8: the model's check, shared with the desktop
#include "server/checks/email_fold.hpp"

namespace tv::server {

// The size check comes before any parsing, and the depth check scans the raw text before
// json::parse, so an oversized body gets 413 and a deeply nested one gets 400 without being
// parsed.
Outcome<json> parse_object(std::string_view body, std::size_t limit) {
    if (body.size() > limit) return too_large("That request is too large.");
    if (std::uint32_t at = 0; tv::json::nests_too_deep(body, at))
        return bad_request("The request is nested too deeply.");
    // No callback and no exceptions: invalid JSON comes back as a discarded value rather than a
    // throw.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded()) return bad_request("The request body isn't valid JSON.", "bad_json");
    if (!value.is_object()) return bad_request("The request body must be a JSON object.", "bad_json");
    return value;
}

Outcome<std::string> required_string(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return bad_request(std::string("The field ") + name + " must be text.");
    return it->get<std::string>();
}

Outcome<std::optional<std::string>> optional_string(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return bad_request(std::string("The field ") + name + " must be text.");
    return std::optional<std::string>{it->get<std::string>()};
}

Outcome<std::optional<std::int64_t>> optional_integer(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::optional<std::int64_t>{};
    // nlohmann stores large positive integers as unsigned, so a value such as 2^63 is refused here
    // instead of wrapping in get<int64_t>; a float such as 1.0 is not an integer and also gets
    // 400.
    if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                     it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return std::optional<std::int64_t>{it->get<std::int64_t>()};
    return bad_request(std::string("The field ") + name + " must be a whole number.");
}

Outcome<bool> optional_bool(const json& body, const char* name) {
    auto it = body.find(name);
    // Absent, null and false all give false, so a caller can't tell them apart.
    if (it == body.end() || it->is_null()) return false;
    if (!it->is_boolean()) return bad_request(std::string("The field ") + name + " must be true or false.");
    return it->get<bool>();
}

Outcome<TypedEmail> required_email(const json& body, const char* name) {
    std::string typed = TV_TRY(required_string(body, name));
    auto folded = clean_email(typed);
    if (!folded) return bad_request("Enter a valid e-mail address.", "bad_email");
    // Both forms are kept: `typed` as the request sent it, `folded` as clean_email returned it.
    return TypedEmail{std::move(typed), std::move(*folded)};
}

bool is_board_id(std::string_view id) {
    // 1 to 64 bytes of ASCII letters, digits, '_' and '-', so '/' and '.' can never appear.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

bool is_media_name(std::string_view name) {
    auto dot = name.find('.');
    // find gives the first dot, so a dot at 32 means exactly 32 bytes before it and a length of at
    // least 33, which keeps substr(33) in range; "<32 hex>.png" is 36 bytes.
    if (dot != 32) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    auto ext = name.substr(33);
    return ext == "png" || ext == "jpg" || ext == "webp";
}

std::optional<std::int64_t> parse_id(std::string_view text) {
    // At most 18 digits keeps the loop below INT64_MAX (999,999,999,999,999,999 is under 9.22e18);
    // a leading '0' is refused, so "0" fails and each id has one spelling.
    if (text.empty() || text.size() > 18 || text.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}


std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::optional<std::string> clean_name(std::string_view name) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    // The limits apply after trimming, and 200 counts bytes, not characters.
    if (name.empty() || name.size() > 200 || !is_valid_utf8(name)) return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> clean_email(std::string_view email) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!email.empty() && blank(email.front())) email.remove_prefix(1);
    while (!email.empty() && blank(email.back())) email.remove_suffix(1);
    // The 1024-byte cap bounds the folding work; the 254-byte limit below applies to the folded
    // form.
    if (email.size() > 1024 || !is_valid_utf8(email)) return std::nullopt;
    const auto folded_text = fold_email(email);
    if (!folded_text || has_control_or_separator(*folded_text)) return std::nullopt;
    email = *folded_text;
    if (email.size() < 3 || email.size() > 254) return std::nullopt;
    auto at = email.find('@');
    // Exactly one '@', and not as the first byte.
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    auto domain = email.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find('.') == std::string_view::npos)
        return std::nullopt;
    for (char c : email)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',')
            return std::nullopt;
    return std::string(email);
}

}  // namespace tv::server
