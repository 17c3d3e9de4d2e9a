// The JSON text parser and the conversion of a parsed value into a Doc. The
// parser is a recursive descent bounded by max_depth; children are gathered on
// scratch stacks and copied into the flat arrays when their container closes,
// so a whole document costs a handful of growing vectors, not one allocation
// per value. The cursor's walker is the same parser stepping one container
// level at a time.
#include "model/json/doc.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "model/json/scan.hpp"

namespace tv::json {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when one of the eight bytes is below 0x20, a quotation mark, a
// reverse solidus or not ASCII: the bytes a string scan must stop at.
inline bool needs_attention(std::uint64_t x) {
    const std::uint64_t below_space = (x - ones * 0x20) & ~x;
    const std::uint64_t q = x ^ (ones * '"');
    const std::uint64_t quote = (q - ones) & ~q;
    const std::uint64_t bs = x ^ (ones * '\\');
    const std::uint64_t backslash = (bs - ones) & ~bs;
    return ((below_space | quote | backslash) & highs) != 0 || (x & highs) != 0;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    Parser(std::string_view text, Doc* doc, SyntaxError& error)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), doc_(doc),
          error_(error) {}

    bool run() {
        if (!fits()) return false;
        // Room for a typical document up front (a value per ~30 bytes of text,
        // a member per ~40), so the arrays rarely move while they fill.
        const auto size = static_cast<std::size_t>(end_ - begin_);
        doc_->nodes.reserve(size / 16 + 16);
        doc_->members.reserve(size / 24 + 16);
        doc_->elements.reserve(size / 64 + 16);
        NodeId root = 0;
        if (!value(root)) return false;
        if (!finish()) return false;
        doc_->root = root;
        return true;
    }

protected:
    const char* begin_;
    const char* p_;
    const char* end_;
    Doc* doc_;
    SyntaxError& error_;
    int depth_ = 0;
    std::vector<NodeId> element_stack_;
    std::vector<Member> member_stack_;

    bool fits() {
        if (static_cast<std::size_t>(end_ - begin_) >= std::numeric_limits<std::uint32_t>::max())
            return fail("text too large");
        return true;
    }

    bool finish() {
        skip_ws();
        if (p_ != end_) return fail("trailing characters");
        return true;
    }

    std::uint32_t here() const { return static_cast<std::uint32_t>(p_ - begin_); }

    bool fail(const char* message) { return fail_at(message, p_); }
    bool fail_at(const char* message, const char* at) {
        error_.message = message;
        error_.offset = static_cast<std::uint32_t>(at - begin_);
        return false;
    }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    NodeId add(Kind kind) {
        const auto id = static_cast<NodeId>(doc_->nodes.size());
        Node& n = doc_->nodes.emplace_back();
        n.kind = kind;
        n.offset = here();
        return id;
    }

    bool value(NodeId& id) {
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing a value");
        switch (*p_) {
            case '{': return object(id);
            case '[': return array(id);
            case '"': {
                id = add(Kind::String);
                std::uint32_t start = 0, len = 0;
                bool in_source = false;
                if (!string(start, len, in_source)) return false;
                Node& n = doc_->nodes[id];
                n.a = start;
                n.b = len;
                n.in_source = in_source;
                return true;
            }
            case 't': return literal(id, "true", Kind::True);
            case 'f': return literal(id, "false", Kind::False);
            case 'n': return literal(id, "null", Kind::Null);
            default:
                if (*p_ == '-' || is_digit(*p_)) return number(id);
                return fail("expected value");
        }
    }

    bool literal(NodeId& id, std::string_view word, Kind kind) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            return fail("expected value");
        id = add(kind);
        p_ += word.size();
        return true;
    }

    bool number(NodeId& id) {
        const char* start = p_;
        id = add(Kind::UInt);
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail("EOF while parsing a value");
        std::uint64_t value = 0;
        bool overflow = false;
        bool is_float = false;
        if (*p_ == '0') {
            ++p_;
        } else if (is_digit(*p_)) {
            while (p_ != end_ && is_digit(*p_)) {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
                value = value * 10 + digit;
                ++p_;
            }
        } else {
            return fail("invalid number");
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return fail("invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
            is_float = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return fail("invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
            is_float = true;
        }
        Node& n = doc_->nodes[id];
        if (!is_float && !overflow) {
            // -0 is the integer 0, as a parsed value holds it.
            if (!negative || value == 0) {
                n.set_bits(value);
                return true;
            }
            if (value <= std::uint64_t{1} << 63) {
                n.kind = Kind::Int;
                n.set_bits(~value + 1);  // two's complement of the magnitude
                return true;
            }
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) {
            if (overflows(start, p_)) return fail_at("number out of range", start);
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc() || ptr != p_) {
            return fail_at("invalid number", start);
        }
        n.kind = Kind::Float;
        n.set_bits(std::bit_cast<std::uint64_t>(d));
        return true;
    }

    // Whether a number that a double cannot hold is too large (rather than too
    // small): its decimal magnitude, from the digits and the exponent.
    static bool overflows(const char* s, const char* e) {
        if (*s == '-') ++s;
        long long magnitude = 0;
        bool seen_nonzero = false;
        const char* q = s;
        for (; q != e && is_digit(*q); ++q) {
            if (*q != '0') seen_nonzero = true;
            if (seen_nonzero) ++magnitude;
        }
        if (q != e && *q == '.') {
            for (++q; q != e && is_digit(*q); ++q) {
                if (seen_nonzero) break;
                if (*q != '0') {
                    seen_nonzero = true;
                    break;
                }
                --magnitude;
            }
            while (q != e && is_digit(*q)) ++q;
        }
        if (q != e && (*q == 'e' || *q == 'E')) {
            ++q;
            bool neg = false;
            if (*q == '+' || *q == '-') neg = *q++ == '-';
            long long exp = 0;
            for (; q != e; ++q) exp = std::min(exp * 10 + (*q - '0'), 1'000'000'000LL);
            magnitude += neg ? -exp : exp;
        }
        return magnitude > 0;
    }

    // Validates one UTF-8 sequence at p_ (a byte of 0x80 or more).
    bool utf8() {
        const auto byte = [&](std::ptrdiff_t i) {
            return static_cast<unsigned char>(p_[i]);
        };
        const auto c0 = byte(0);
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c0 >= 0xC2 && c0 <= 0xDF) {
            len = 2;
        } else if (c0 >= 0xE0 && c0 <= 0xEF) {
            len = 3;
            if (c0 == 0xE0) lo = 0xA0;
            if (c0 == 0xED) hi = 0x9F;
        } else if (c0 >= 0xF0 && c0 <= 0xF4) {
            len = 4;
            if (c0 == 0xF0) lo = 0x90;
            if (c0 == 0xF4) hi = 0x8F;
        } else {
            return fail("invalid UTF-8 in string");
        }
        if (end_ - p_ < len) return fail("invalid UTF-8 in string");
        if (byte(1) < lo || byte(1) > hi) return fail("invalid UTF-8 in string");
        for (int i = 2; i < len; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF) return fail("invalid UTF-8 in string");
        p_ += len;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return fail("EOF while parsing a string");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hex_value(p_[i]);
            if (v < 0) return fail("invalid escape");
            out = out * 16 + static_cast<std::uint32_t>(v);
        }
        p_ += 4;
        return true;
    }

    // Scans a string at p_ (its opening quotation mark). A string without
    // escapes stays in the source; one with escapes is decoded into strings.
    bool string(std::uint32_t& start, std::uint32_t& len, bool& in_source) {
        ++p_;
        const char* s = p_;
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t x = 0;
                std::memcpy(&x, p_, 8);
                if (needs_attention(x)) break;
                p_ += 8;
            }
            if (p_ == end_) return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                start = static_cast<std::uint32_t>(s - begin_);
                len = static_cast<std::uint32_t>(p_ - s);
                in_source = true;
                ++p_;
                return true;
            }
            if (c == '\\') break;
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                if (!utf8()) return false;
            } else {
                ++p_;
            }
        }
        // Escapes: decode the rest into the document's string store.
        std::string& out = doc_->strings;
        const std::size_t first = out.size();
        out.append(s, static_cast<std::size_t>(p_ - s));
        for (;;) {
            if (p_ == end_) return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                break;
            }
            if (c == '\\') {
                ++p_;
                if (p_ == end_) return fail("EOF while parsing a string");
                const char e = *p_++;
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                                return fail("lone surrogate in hex escape");
                            p_ += 2;
                            std::uint32_t low = 0;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        --p_;
                        return fail("invalid escape");
                }
                continue;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
            const char* run = p_;
            if (c >= 0x80) {
                if (!utf8()) return false;
            } else {
                ++p_;
            }
            while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 &&
                   static_cast<unsigned char>(*p_) < 0x80 && *p_ != '"' && *p_ != '\\')
                ++p_;
            out.append(run, static_cast<std::size_t>(p_ - run));
        }
        if (out.size() >= std::numeric_limits<std::uint32_t>::max()) return fail("text too large");
        start = static_cast<std::uint32_t>(first);
        len = static_cast<std::uint32_t>(out.size() - first);
        in_source = false;
        return true;
    }

    // Past the separator before a container's next element, or past its
    // closing bracket (`more` false, the bracket consumed); `first` is true
    // until the first element was stepped to.
    bool next_element(bool& first, bool& more) {
        return step(']', "EOF while parsing a list", "expected `,` or `]`", first, more);
    }

    // The same for an object's next member, then its name up to the colon
    // (an escaped name goes to the document's strings).
    bool next_member(bool& first, bool& more, Member& m) {
        if (!step('}', "EOF while parsing an object", "expected `,` or `}`", first, more)) return false;
        if (!more) return true;
        if (p_ == end_) return fail("EOF while parsing an object");
        if (*p_ != '"') return fail("key must be a string");
        m.key_offset = here();
        if (!string(m.key_start, m.key_len, m.key_in_source)) return false;
        skip_ws();
        if (p_ == end_) return fail("EOF while parsing an object");
        if (*p_ != ':') return fail("expected `:`");
        ++p_;
        return true;
    }

    bool step(char close, const char* eof, const char* expected, bool& first, bool& more) {
        skip_ws();
        more = false;
        if (first) {
            first = false;
            if (p_ != end_ && *p_ == close) {
                ++p_;
                return true;
            }
            more = true;
            return true;
        }
        if (p_ == end_) return fail(eof);
        if (*p_ == close) {
            ++p_;
            return true;
        }
        if (*p_ != ',') return fail(expected);
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == close) return fail("trailing comma");
        more = true;
        return true;
    }

    bool enter() {
        if (++depth_ > max_depth) return fail("recursion limit exceeded");
        return true;
    }

    bool array(NodeId& id) {
        if (!enter()) return false;
        id = add(Kind::Array);
        ++p_;
        const std::size_t mark = element_stack_.size();
        for (bool first = true, more = true;;) {
            if (!next_element(first, more)) return false;
            if (!more) break;
            NodeId child = 0;
            if (!value(child)) return false;
            element_stack_.push_back(child);
        }
        Node& n = doc_->nodes[id];
        n.a = static_cast<std::uint32_t>(doc_->elements.size());
        n.b = static_cast<std::uint32_t>(element_stack_.size() - mark);
        doc_->elements.insert(doc_->elements.end(),
                             element_stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                             element_stack_.end());
        element_stack_.resize(mark);
        --depth_;
        return true;
    }

    bool object(NodeId& id) {
        if (!enter()) return false;
        id = add(Kind::Object);
        ++p_;
        const std::size_t mark = member_stack_.size();
        for (bool first = true, more = true;;) {
            Member m;
            if (!next_member(first, more, m)) return false;
            if (!more) break;
            if (!value(m.value)) return false;
            member_stack_.push_back(m);
        }
        Node& n = doc_->nodes[id];
        n.a = static_cast<std::uint32_t>(doc_->members.size());
        n.b = static_cast<std::uint32_t>(member_stack_.size() - mark);
        doc_->members.insert(doc_->members.end(),
                            member_stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                            member_stack_.end());
        member_stack_.resize(mark);
        --depth_;
        return true;
    }
};

class Converter {
public:
    explicit Converter(Doc& doc) : doc_(doc) {}

    bool convert(const nlohmann::json& v, int depth, NodeId& id) {
        using T = nlohmann::json::value_t;
        id = static_cast<NodeId>(doc_.nodes.size());
        doc_.nodes.emplace_back();
        switch (v.type()) {
            case T::null:
            case T::discarded: set(id, Kind::Null, 0); return true;
            case T::boolean: set(id, v.get<bool>() ? Kind::True : Kind::False, 0); return true;
            case T::number_unsigned: set(id, Kind::UInt, v.get<std::uint64_t>()); return true;
            case T::number_integer: {
                const auto i = v.get<std::int64_t>();
                set(id, i < 0 ? Kind::Int : Kind::UInt, std::bit_cast<std::uint64_t>(i));
                return true;
            }
            case T::number_float:
                set(id, Kind::Float, std::bit_cast<std::uint64_t>(v.get<double>()));
                return true;
            case T::string: {
                const auto& s = v.get_ref<const std::string&>();
                const auto start = static_cast<std::uint32_t>(doc_.strings.size());
                doc_.strings += s;
                Node& n = doc_.nodes[id];
                n.kind = Kind::String;
                n.a = start;
                n.b = static_cast<std::uint32_t>(s.size());
                return true;
            }
            case T::binary: {
                if (depth + 1 > max_depth) return false;
                std::vector<NodeId> kids;
                for (const auto byte : v.get_binary()) {
                    kids.push_back(static_cast<NodeId>(doc_.nodes.size()));
                    Node& n = doc_.nodes.emplace_back();
                    n.kind = Kind::UInt;
                    n.set_bits(byte);
                }
                finish_array(id, kids);
                return true;
            }
            case T::array: {
                if (depth + 1 > max_depth) return false;
                std::vector<NodeId> kids;
                kids.reserve(v.size());
                for (const auto& e : v) {
                    NodeId child = 0;
                    if (!convert(e, depth + 1, child)) return false;
                    kids.push_back(child);
                }
                finish_array(id, kids);
                return true;
            }
            case T::object: {
                if (depth + 1 > max_depth) return false;
                std::vector<Member> kids;
                kids.reserve(v.size());
                for (auto it = v.begin(); it != v.end(); ++it) {
                    Member m;
                    m.key_start = static_cast<std::uint32_t>(doc_.strings.size());
                    m.key_len = static_cast<std::uint32_t>(it.key().size());
                    doc_.strings += it.key();
                    if (!convert(it.value(), depth + 1, m.value)) return false;
                    kids.push_back(m);
                }
                Node& n = doc_.nodes[id];
                n.kind = Kind::Object;
                n.a = static_cast<std::uint32_t>(doc_.members.size());
                n.b = static_cast<std::uint32_t>(kids.size());
                doc_.members.insert(doc_.members.end(), kids.begin(), kids.end());
                return true;
            }
        }
        return true;
    }

private:
    Doc& doc_;

    void set(NodeId id, Kind kind, std::uint64_t bits) {
        Node& n = doc_.nodes[id];
        n.kind = kind;
        n.set_bits(bits);
    }
    void finish_array(NodeId id, const std::vector<NodeId>& kids) {
        Node& n = doc_.nodes[id];
        n.kind = Kind::Array;
        n.a = static_cast<std::uint32_t>(doc_.elements.size());
        n.b = static_cast<std::uint32_t>(kids.size());
        doc_.elements.insert(doc_.elements.end(), kids.begin(), kids.end());
    }
};

}  // namespace

class Cursor::Walker : public Parser {
public:
    Walker(std::string_view text, SyntaxError& error) : Parser(text, &keys_, error), text_(text) {
        keys_.source = text;
    }

    bool start() { return fits(); }
    bool at_end() { return finish(); }

    char peek() {
        skip_ws();
        return p_ == end_ ? '\0' : *p_;
    }
    std::uint32_t offset() const { return here(); }

    bool begin() {
        if (!enter()) return false;
        ++p_;
        first_.push_back(true);
        return true;
    }

    bool member(bool& more, std::string_view& key, std::uint32_t& key_offset) {
        keys_.strings.clear();
        Member m;
        bool first = first_.back() != 0;
        if (!Parser::next_member(first, more, m)) return false;
        first_.back() = first;
        if (!more) return leave();
        key = keys_.key(m);
        key_offset = m.key_offset;
        return true;
    }

    bool element(bool& more) {
        bool first = first_.back() != 0;
        if (!Parser::next_element(first, more)) return false;
        first_.back() = first;
        return more || leave();
    }

    bool value(Doc& doc) {
        doc.nodes.clear();
        doc.elements.clear();
        doc.members.clear();
        doc.strings.clear();
        doc.source = text_;
        doc_ = &doc;
        NodeId root = 0;
        const bool ok = Parser::value(root);
        doc_ = &keys_;
        doc.root = root;
        return ok;
    }

private:
    std::string_view text_;
    Doc keys_;                 // the source, and the last key that needed unescaping
    std::vector<char> first_;  // per open container: no member or element stepped to yet

    bool leave() {
        first_.pop_back();
        --depth_;
        return true;
    }
};

bool parse_text(std::string_view text, Doc& doc, SyntaxError& error) {
    doc.source = text;
    return Parser(text, &doc, error).run();
}

bool nests_too_deep(std::string_view text, std::uint32_t& offset) {
    int depth = 0;
    bool deep = false;
    scan_structure(text, [&](char c, std::size_t at) {
        if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                offset = static_cast<std::uint32_t>(at);
                deep = true;
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        return true;
    });
    return deep;
}

Cursor::Cursor(std::string_view text) : walker_(std::make_unique<Walker>(text, error_)) {}
Cursor::~Cursor() = default;
bool Cursor::start() { return walker_->start(); }
char Cursor::peek() { return walker_->peek(); }
std::uint32_t Cursor::offset() const { return walker_->offset(); }
bool Cursor::begin_object() { return walker_->begin(); }
bool Cursor::begin_array() { return walker_->begin(); }
bool Cursor::next_member(bool& more, std::string_view& key, std::uint32_t& key_offset) {
    return walker_->member(more, key, key_offset);
}
bool Cursor::next_element(bool& more) { return walker_->element(more); }
bool Cursor::value(Doc& doc) { return walker_->value(doc); }
bool Cursor::finish() { return walker_->at_end(); }

Result<Doc> from_value(const nlohmann::json& value) {
    Doc doc;
    NodeId root = 0;
    if (!Converter(doc).convert(value, 0, root)) return make_error("recursion limit exceeded");
    doc.root = root;
    return doc;
}

std::string position_suffix(std::string_view text, std::uint32_t offset) {
    const auto head = text.substr(0, offset);
    const auto line = 1 + std::count(head.begin(), head.end(), '\n');
    const auto last_break = head.rfind('\n');
    const auto column = last_break == std::string_view::npos ? offset + 1 : offset - last_break;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tv::json
