#include "main/headless.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "model/json/doc.hpp"

namespace tv {

namespace {

// The end of the JSON value that starts at `i`, found without recursion and
// without judging the value; npos when the text ends first.
std::size_t skip_value(std::string_view text, std::size_t i) {
    std::size_t depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (i >= text.size()) return std::string_view::npos;
            ++i;
        } else if (c == '[' || c == '{') {
            ++depth;
            ++i;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return i;
            --depth;
            ++i;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r')) {
            return i;
        } else {
            ++i;
            continue;
        }
        if (depth == 0) return i;
    }
    return depth == 0 ? i : std::string_view::npos;
}

// The `id` of a request line that does not read as a whole (too deep, a
// number out of range), as JSON text: the member is looked for among the
// top-level members by their shape alone. "null" when it cannot be found or
// does not read by itself.
std::string request_id_text(std::string_view line) {
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    };
    blanks();
    if (i >= line.size() || line[i] != '{') return "null";
    ++i;
    while (true) {
        blanks();
        if (i >= line.size() || line[i] != '"') return "null";
        const std::size_t key_end = skip_value(line, i);
        if (key_end == std::string_view::npos) return "null";
        const std::string_view key = line.substr(i, key_end - i);
        i = key_end;
        blanks();
        if (i >= line.size() || line[i] != ':') return "null";
        ++i;
        blanks();
        const std::size_t value_end = skip_value(line, i);
        if (value_end == std::string_view::npos || value_end == i) return "null";
        if (key == "\"id\"") {
            const std::string_view value = line.substr(i, value_end - i);
            json::Doc doc;
            json::SyntaxError error;
            return json::parse_text(value, doc, error) ? std::string(value) : "null";
        }
        i = value_end;
        blanks();
        if (i >= line.size() || line[i] != ',') return "null";
        ++i;
    }
}

}  // namespace

void HeadlessHost::write_line(std::string& line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
}

void HeadlessHost::emit(std::string_view event, std::string payload_json) {
    std::string line = R"({"event":)" + nlohmann::json(std::string(event)).dump() + R"(,"payload":)";
    line += payload_json;
    line += '}';
    write_line(line);
}

// A View is written once, straight into its line.
void HeadlessHost::emit_view(View view) {
    std::string line = R"({"event":"tv-view","payload":)";
    serialize_view(view, line);
    line += '}';
    write_line(line);
}

void HeadlessHost::serve(std::istream& in, CommandHandler& handler) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The project's parser reads the line first: it refuses nesting past
        // json::max_depth and numbers out of range before any recursive parse
        // or copy of the request is made.
        json::Doc doc;
        json::SyntaxError syntax;
        const bool readable = json::parse_text(line, doc, syntax);
        const nlohmann::json request = readable ? nlohmann::json::parse(line, nullptr, false) : nlohmann::json();
        std::string id_text = "null";
        if (!readable) id_text = request_id_text(line);
        else if (request.is_object() && request.contains("id")) id_text = request["id"].dump();
        auto answer = [this, id_text](Result<Answer> result) {
            std::string reply = R"({"id":)" + id_text;
            if (!result) {
                reply += R"(,"err":)" + nlohmann::json(result.message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            } else if (result->view) {
                reply += R"(,"ok":)";
                serialize_view(*result->view, reply);
            } else {
                reply += R"(,"ok":)";
                reply += result->text;
            }
            reply += '}';
            write_line(reply);
            {
                std::lock_guard lock(mutex_);
                --pending_;
            }
            answered_.notify_all();
        };
        {
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        if (!readable) {
            answer(make_error("request couldn't be read: " + syntax.message + json::position_suffix(line, syntax.offset)));
            continue;
        }
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answer(make_error("request must be an object with a string member `cmd`"));
            continue;
        }
        const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
        handler.invoke(request["cmd"].get<std::string>(), args.dump(), answer);
    }
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace tv
