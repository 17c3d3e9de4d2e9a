// STAND-IN: a placeholder command handler that lets the window start before the
// real handler and application state exist. Delete this file (and its one call
// in main.cpp) when the real handler lands.
//
// It answers get_view with the signed-out View and refuses every other command
// with "Sign in first."; the six cloud commands answer from a worker thread, as
// the real ones will, and cloud_refresh also pushes the View as the event
// tv-view from there.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/host.hpp"
#include "shell/plugin.hpp"

namespace {

constexpr std::string_view signed_out_view =
    R"({"user":null,"state":{"boards":[]},"meta":{},"orgs":[],"sync":{"state":"synced","message":null},)"
    R"("local_boards":0,"imported_local":false,"invite_count":0,"notification_count":0})";

class StandinHandler final : public tv::CommandHandler {
public:
    explicit StandinHandler(tv::EventSink& events) : events_(events) {}

    void invoke(std::string_view command, std::string_view, tv::Reply reply) override {
        static constexpr std::string_view local[] = {"dispatch", "tick", "cloud_skip_import"};
        static constexpr std::string_view cloud[] = {"auth_login",    "auth_signup",        "auth_logout",
                                                     "cloud_refresh", "cloud_import_local", "api_call"};
        if (command == "get_view") return reply(std::string(signed_out_view));
        for (auto name : local)
            if (command == name) return reply(tv::make_error("Sign in first."));
        for (auto name : cloud) {
            if (command != name) continue;
            const bool push = command == "cloud_refresh";
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, push, reply = std::move(reply)] {
                if (push) events_.emit("tv-view", std::string(signed_out_view));
                reply(tv::make_error("Sign in first."));
            });
            return;
        }
        reply(tv::make_error(tv::shell::command_not_found(command)));
    }

private:
    tv::EventSink& events_;
    std::mutex mutex_;
    std::vector<std::jthread> workers_;
};

}  // namespace

std::unique_ptr<tv::CommandHandler> make_standin_handler(tv::EventSink& events) {
    return std::make_unique<StandinHandler>(events);
}
