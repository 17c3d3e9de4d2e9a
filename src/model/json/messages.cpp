// Message texts of the readers; see messages.hpp.
#include "model/json/messages.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tv::json {

// Gives NaN, inf or -inf for values that have no digits, and otherwise a text from which to_chars
// guarantees the same double reads back.
std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, then laid out the way the
    // messages show numbers: positional for exponents -5..15, else d.ddde<x>.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    // The sign is taken off first so that the digit collection, the 'e' search and digits.front()
    // see only the mantissa.
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exp = 0;
    const auto exp_text = sci.substr(e_pos + 1);
    // to_chars always writes a sign in the exponent, as in e+03, and from_chars accepts a leading
    // minus but not a plus, so a plus is skipped.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(), exp);
    const auto n = static_cast<int>(digits.size());
    // Positional layout, three cases: 0.00123 (1.23e-03, exp -3) becomes "0.", two zeros and 123;
    // 100 (1e+02, one digit, exp 2) becomes 1, two zeros and ".0"; 1234.5 (digits 12345, exp 3)
    // splits after exp+1 = 4 digits into 1234.5.
    if (exp >= -5 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else if (exp + 1 >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exp + 1));
        }
    } else {
        // Outside -5..15 the exponent is written by std::to_string, with no plus and no leading
        // zeros: 1e20 gives 1e20, 1.5e-7 gives 1.5e-7.
        out += digits.front();
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exp);
    }
    return out;
}

namespace {

// The text of a string as the messages quote it: escapes for the quotation
// mark, the reverse solidus and control characters.
void quote_into(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string describe(const Doc& doc, const Node& node) {
    switch (node.kind) {
        case Kind::Null: return "null";
        case Kind::False: return "boolean `false`";
        case Kind::True: return "boolean `true`";
        // UInt and Int read the same 64 node bits, once as unsigned and once as two's complement.
        case Kind::UInt: return "integer `" + std::to_string(node.as_uint()) + "`";
        case Kind::Int: return "integer `" + std::to_string(node.as_int()) + "`";
        case Kind::Float: return "floating point `" + format_float(node.as_float()) + "`";
        case Kind::String: {
            std::string out = "string ";
            // doc.text takes the bytes from the source or from Doc::strings by in_source, and
            // quote_into escapes them again for display either way.
            quote_into(out, doc.text(node));
            return out;
        }
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only when kind holds a value outside the enumerators; such a node then reads as
    // null.
    return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    std::string out = "invalid value: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string out = "invalid length " + std::to_string(length) + ", expected ";
    out += expected;
    return out;
}

std::string missing_field(std::string_view name) {
    std::string out = "missing field `";
    out += name;
    out += '`';
    return out;
}

std::string duplicate_field(std::string_view name) {
    std::string out = "duplicate field `";
    out += name;
    out += '`';
    return out;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out += text;
    out += "`, expected ";
    // The list reads by count: none gives nothing, one gives `a`, two give `a` or `b`, and three
    // or more give one of `a`, `b`, `c`.
    if (names.empty()) return out + "nothing";
    if (names.size() == 2) {
        out += '`';
        out += names[0];
        out += "` or `";
        out += names[1];
        out += '`';
        return out;
    }
    if (names.size() > 2) out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string with_elements(std::string_view what, std::size_t count) {
    std::string out(what);
    // Only a count of 1 takes the singular: "x" with count 1 gives "x with 1 element", while
    // counts 0 and 2 give "elements".
    out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
    return out;
}

std::string elements_in_sequence(std::size_t count) {
    // Same rule without a prefix: 1 gives "1 element in sequence", 3 gives "3 elements in
    // sequence".
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace tv::json
