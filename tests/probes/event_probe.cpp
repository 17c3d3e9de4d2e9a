// The desktop layer with a handler made for the event memory test: get_view
// answers the signed-out View as the program does, and probe_emit pushes
// `count` events `probe` whose payload is a JSON string of `bytes` characters,
// half from the main thread and half from another thread.
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace {

class ProbeHandler final : public tv::CommandHandler {
public:
    explicit ProbeHandler(tv::EventSink& events) : events_(events) {}

    void invoke(std::string_view command, std::string_view args_json, tv::Reply reply) override {
        if (command == "get_view") {
            return reply(std::string(
                R"({"user":null,"state":{"boards":[]},"meta":{},"orgs":[],"sync":{"state":"synced",)"
                R"("message":null},"local_boards":0,"imported_local":false,"invite_count":0,"notification_count":0})"));
        }
        if (command == "probe_emit") {
            const auto args = nlohmann::json::parse(args_json, nullptr, false);
            const auto count = args.is_object() ? args.value("count", std::size_t{0}) : 0;
            const auto bytes = args.is_object() ? args.value("bytes", std::size_t{0}) : 0;
            std::string payload(bytes + 2, 'x');
            payload.front() = '"';
            payload.back() = '"';
            std::thread other([&] {
                for (std::size_t i = 0; i < count / 2; ++i) events_.emit("probe", payload);
            });
            for (std::size_t i = count / 2; i < count; ++i) events_.emit("probe", payload);
            other.join();
            return reply(std::string("null"));
        }
        reply(tv::make_error(tv::shell::command_not_found(command)));
    }

private:
    tv::EventSink& events_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = tv::shell::parse_command_line(argc, argv);
    if (!options) return 2;
    auto config = tv::shell::generate_context("http://127.0.0.1:9");
    if (!config) return 101;
    std::vector<std::unique_ptr<tv::shell::Plugin>> plugins;
    tv::shell::run_app(
        std::move(config).value(), std::move(plugins),
        [](tv::EventSink& events) -> tv::Result<std::unique_ptr<tv::CommandHandler>> {
            return std::unique_ptr<tv::CommandHandler>(std::make_unique<ProbeHandler>(events));
        },
        std::move(options).value());
}
