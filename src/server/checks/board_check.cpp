#include "server/checks/board_check.hpp"

#include <limits>
#include <set>

#include "model/board_json.hpp"
#include "model/json/read.hpp"
#include "model/json/scan.hpp"

namespace tv::server {

namespace {

// The end of the JSON value that starts at `at` in `text`, which the parser
// has accepted already.
std::size_t value_end(std::string_view text, std::size_t at) {
    std::size_t i = at;
    int depth = 0;
    do {
        const char c = text[i];
        if (c == '"') {
            // Jump from quote to quote; a quote after an odd run of
            // backslashes is escaped.
            while (true) {
                i = text.find('"', i + 1);
                std::size_t slashes = 0;
                while (text[i - 1 - slashes] == '\\') ++slashes;
                if (slashes % 2 == 0) break;
            }
            ++i;
        } else if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || c == ']') {
            --depth;
            ++i;
        } else if (depth == 0) {
            while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos) ++i;
        } else {
            ++i;
        }
    } while (depth > 0);
    return i;
}

const json::Member* find_member(const json::Doc& doc, const json::Node& object, std::string_view name) {
    const json::Member* members = doc.members_of(object);
    for (std::size_t i = 0; i < object.b; ++i)
        if (doc.key(members[i]) == name) return &members[i];
    return nullptr;
}

// Makes the board object `data` read with `id` as its id, whatever the
// request gave there (the stored board always carries the request's id).
void give_id(json::Doc& doc, json::NodeId data, std::string_view id) {
    json::Node value;
    value.kind = json::Kind::String;
    value.offset = doc.node(data).offset;
    value.a = static_cast<std::uint32_t>(doc.strings.size());
    value.b = static_cast<std::uint32_t>(id.size());
    doc.strings += id;
    if (const json::Member* m = find_member(doc, doc.node(data), "id")) {
        value.offset = doc.node(m->value).offset;
        doc.nodes[m->value] = value;
        return;
    }
    doc.nodes.push_back(value);
    json::Member added;
    added.key_start = static_cast<std::uint32_t>(doc.strings.size());
    added.key_len = 2;
    added.key_offset = value.offset;
    added.value = static_cast<json::NodeId>(doc.nodes.size() - 1);
    doc.strings += "id";
    // An object's members are one range: move them to the end with the new one.
    json::Node& object = doc.nodes[data];
    const auto first = static_cast<std::uint32_t>(doc.members.size());
    for (std::uint32_t i = 0; i < object.b; ++i) doc.members.push_back(doc.members[object.a + i]);
    doc.members.push_back(added);
    object.a = first;
    object.b += 1;
}

// The board's text as received, its `id` member set to `id` (added first when
// it had none); the text itself when its id is `id` already.
void stored_text(const json::Doc& doc, json::NodeId data, const json::Member* old_id, std::string_view id,
                 CheckedBoard& board) {
    const std::string_view source = doc.source;
    const std::size_t start = doc.node(data).offset;
    const std::size_t end = value_end(source, start);
    if (old_id != nullptr) {
        const json::Node& value = doc.node(old_id->value);
        // An id written without escapes lies in the text as it is.
        if (value.kind == json::Kind::String && value.in_source && doc.text(value) == id) {
            board.source = source.substr(start, end - start);
            return;
        }
    }
    const std::string quoted = "\"" + std::string(id) + "\"";
    std::string& out = board.rewritten;
    board.is_rewritten = true;
    out.reserve(end - start + quoted.size() + 8);
    if (old_id != nullptr) {
        const std::size_t value_start = doc.node(old_id->value).offset;
        out.append(source.substr(start, value_start - start));
        out += quoted;
        out.append(source.substr(value_end(source, value_start), end - value_end(source, value_start)));
    } else {
        out += "{\"id\":" + quoted;
        if (doc.node(data).b > 0) out += ",";
        out.append(source.substr(start + 1, end - start - 1));
    }
}

// What checking `text` would hold besides the text itself, judged before any
// of it is parsed: each value of the parsed document takes a node and an
// element or member entry (at most 36 bytes), so a text of many tiny values
// (an array of one-digit numbers) costs many times its own size.
std::size_t check_cost(std::string_view text) {
    std::size_t values = 1;
    json::scan_structure(text, [&](char c, std::size_t) {
        if (c == ',' || c == '[' || c == '{') ++values;
        return true;
    });
    return values * (sizeof(json::Node) + sizeof(json::Member));
}

}  // namespace

Outcome<BoardRequest> BoardRequest::parse(std::string_view body) {
    if (check_cost(body) > kMaxCheckCostPerByte * body.size() + kCheckCostAllowance)
        return too_large("That board has too many values for its size to be checked: "
                         "it is refused rather than read.");
    BoardRequest request;
    json::SyntaxError error;
    if (!json::parse_text(body, request.doc_, error))
        return bad_request("The request body isn't valid JSON: " + error.message + ".", "bad_json");
    const json::Node& root = request.doc_.node(request.doc_.root);
    if (root.kind != json::Kind::Object) return bad_request("The request body must be a JSON object.", "bad_json");
    std::set<std::string_view> seen;
    const json::Member* members = request.doc_.members_of(root);
    for (std::size_t i = 0; i < root.b; ++i)
        if (!seen.insert(request.doc_.key(members[i])).second)
            return bad_request("The field " + std::string(request.doc_.key(members[i])) + " is given twice.");
    return request;
}

std::optional<json::NodeId> BoardRequest::member(std::string_view name) const {
    const json::Member* m = find_member(doc_, doc_.node(doc_.root), name);
    if (m == nullptr || doc_.node(m->value).kind == json::Kind::Null) return std::nullopt;
    return m->value;
}

Outcome<std::string> BoardRequest::required_string(std::string_view name) const {
    auto id = member(name);
    if (!id || doc_.node(*id).kind != json::Kind::String)
        return bad_request("The field " + std::string(name) + " must be text.");
    return std::string(doc_.text(doc_.node(*id)));
}

Outcome<std::optional<std::int64_t>> BoardRequest::optional_integer(std::string_view name) const {
    auto id = member(name);
    if (!id) return std::optional<std::int64_t>{};
    const json::Node& n = doc_.node(*id);
    if (n.kind == json::Kind::Int) return std::optional<std::int64_t>{n.as_int()};
    if (n.kind == json::Kind::UInt && n.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::optional<std::int64_t>{static_cast<std::int64_t>(n.as_uint())};
    return bad_request("The field " + std::string(name) + " must be a whole number.");
}

Outcome<CheckedBoard> BoardRequest::board(std::string_view id) {
    auto data = member("data");
    if (!data) return bad_request("The field data is missing.");
    if (doc_.node(*data).kind != json::Kind::Object)
        return unprocessable("bad_board", "That board couldn't be read: board data must be a JSON object");
    const json::Member* old_id = find_member(doc_, doc_.node(*data), "id");
    CheckedBoard checked;
    stored_text(doc_, *data, old_id, id, checked);
    give_id(doc_, *data, id);
    // The texts of a board are most of its bytes: they are checked, not copied.
    if (auto error = json::check_doc<Board>(doc_, *data, json::Mode::Text))
        return unprocessable("bad_board", "That board couldn't be read: " + *error);
    // The check found `name` once, as a text.
    checked.name = std::string(doc_.text(doc_.node(find_member(doc_, doc_.node(*data), "name")->value)));
    return checked;
}

}  // namespace tv::server
