#include "main/headless.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tv {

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
        nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        nlohmann::json id = request.is_object() && request.contains("id") ? request["id"] : nullptr;
        auto answer = [this, id_text = id.dump()](Result<Answer> result) {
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
