// The desktop layer with a handler made for measuring: get_view answers the
// signed-out View as the program does, and bench_payload answers a JSON string
// of the requested length, for the round-trip figures of scripts/bench-shell.sh.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/plugin.hpp"

namespace {

// Answers the two commands the measurements send and refuses every other one; its only state is
// the flag that marks the first get_view.
class BenchHandler final : public tv::CommandHandler {
public:
    void invoke(std::string_view command, std::string_view args_json, tv::Reply reply) override {
        if (command == "get_view") {
            if (first_) report_start();
            // The reply is a fixed text: no user, no boards, no organisations and every count at
            // zero.
            return reply(std::string(
                R"({"user":null,"state":{"boards":[]},"meta":{},"orgs":[],"sync":{"state":"synced",)"
                R"("message":null},"local_boards":0,"imported_local":false,"invite_count":0,"notification_count":0})"));
        }
        if (command == "bench_payload") {
            // Parsing with exceptions off turns bad text into a discarded value, and anything that
            // is not an object falls back to zero bytes.
            const auto args = nlohmann::json::parse(args_json, nullptr, false);
            const auto bytes = args.is_object() ? args.value("bytes", std::size_t{0}) : 0;
            // Two extra characters hold the quotes, so bytes 3 yields the five characters of a
            // JSON string of three x, and bytes 0 yields an empty JSON string.
            std::string text(bytes + 2, 'x');
            text.front() = '"';
            text.back() = '"';
            return reply(std::move(text));
        }
        reply(tv::make_error(tv::shell::command_not_found(command)));
    }

private:
    // Prints the time since the process started and, with TAVRELLO_BENCH_QUIT
    // set, ends the process once the answer has gone out.
    void report_start() {
        first_ = false;
        gchar* raw = nullptr;
        if (!g_file_get_contents("/proc/self/stat", &raw, nullptr, nullptr)) return;
        const std::string text(tv::shell::GCharPtr(raw).get());
        // The command name in parentheses may hold spaces or ')', so the fields are taken after
        // the last ')'; the offset 2 skips it and the following space, starting at field 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        // Each turn reads one field, from 3 through 22, leaving the process start time, in clock
        // ticks since boot, in field.
        for (int i = 3; i <= 22 && fields >> field; ++i) {}
        const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
        timespec now{};
        // Boot time has the same origin as the start time, so 12.75 s now against 12.5 s started
        // prints 250 ms.
        clock_gettime(CLOCK_BOOTTIME, &now);
        const double elapsed = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started;
        std::fprintf(stderr, "first get_view answered after %.0f ms\n", elapsed * 1000);
        if (std::getenv("TAVRELLO_BENCH_QUIT") != nullptr)
            g_timeout_add(200, [](gpointer) -> gboolean { std::exit(0); }, nullptr);
    }

    bool first_ = true;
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
        [](tv::EventSink&) -> tv::Result<std::unique_ptr<tv::CommandHandler>> {
            return std::unique_ptr<tv::CommandHandler>(std::make_unique<BenchHandler>());
        },
        std::move(options).value());
}
