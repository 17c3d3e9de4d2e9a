// The program tavrello: registers the plugins, has the packaged configuration
// built on a thread with a large stack, and hands over to the desktop layer.
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "main/app.hpp"
#include "model/cloud_origin.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/plugin.hpp"

namespace {

constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    auto options = tv::shell::parse_command_line(argc, argv);
    if (!options) {
        std::cerr << "tavrello: " << options.message() << "\n";
        return 2;
    }

    std::vector<std::unique_ptr<tv::shell::Plugin>> plugins;
    plugins.push_back(tv::shell::make_opener_plugin());
    plugins.push_back(tv::shell::make_updater_plugin());
    plugins.push_back(tv::shell::make_process_plugin());
    plugins.push_back(tv::shell::make_notification_plugin());

    const std::string origin = tv::cloud_origin_from_environment();
    auto setup = [&origin](tv::EventSink& events) -> tv::Result<std::unique_ptr<tv::CommandHandler>> {
        auto db = tv::setup_db();
        if (!db) return std::move(db).error();
        return std::unique_ptr<tv::CommandHandler>(
            std::make_unique<tv::App>(std::move(db).value(), events, tv::ActionContext{origin}));
    };

    std::optional<tv::shell::AppConfig> config;
    std::string failure;
    auto started = tv::shell::run_on_thread(config_stack_bytes, [&] {
        try {
            auto built = tv::shell::generate_context(origin);
            if (built)
                config = std::move(built).value();
            else
                failure = built.message();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!started) tv::shell::fatal("unable to create thread with 8MiB stack: " + started.message());
    if (!config) {
        std::cerr << "the generated configuration failed during its creation: " << failure << "\n";
        return 101;
    }

    tv::shell::run_app(std::move(*config), std::move(plugins), setup, std::move(options).value());
}
