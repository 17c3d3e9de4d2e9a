// The four plugins the program registers: the URL opener, the updater's page
// calls, process control (restart) and desktop notifications.
#include <gio/gio.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/args.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/install.hpp"
#include "shell/markup.hpp"
#include "shell/plugin.hpp"
#include "shell/updater.hpp"
#include "shell/url_policy.hpp"

namespace tv::shell {
namespace {

std::string qualified(std::string_view plugin, std::string_view command) {
    return std::string(builtin_prefix) + std::string(plugin) + "|" + std::string(command);
}

// Opens web, mail and telephone addresses with the desktop's default handler;
// nothing passes through a shell.
class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }
    void start(PluginHost&) override {}

    void invoke(std::string_view command, std::string_view args_json, Reply reply) override {
        if (command != "open_url") return reply(make_error(command_not_found(qualified(name(), command))));
        auto args = parse_args(command, args_json);
        if (!args) return reply(std::move(args).error());
        auto url = string_arg(*args, command, "url");
        if (!url) return reply(std::move(url).error());
        if (!opener_allows(*url))
            return reply(make_error("Not allowed to open " + *url +
                                    ": only mailto:, tel:, http: and https: addresses open."));
        auto box = std::make_unique<Reply>(std::move(reply));
        g_app_info_launch_default_for_uri_async(
            url->c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Reply> done(static_cast<Reply*>(data));
                GErrorOut error;
                if (g_app_info_launch_default_for_uri_finish(result, error.out()))
                    (*done)(json_answer("null"));
                else
                    (*done)(make_error(error.message()));
            },
            box.release());
    }
};

// The page's update bar: check, then download and install with progress
// events. The updater's network and disk work runs on its worker threads
// (UpdaterCalls: a check never waits behind a download); answers and events
// are posted back.
class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }

    void start(PluginHost& host) override {
        host_ = &host;
        calls_ = std::make_unique<UpdaterCalls>(
            std::make_unique<Updater>(host.config().updater, host.config().version));
        calls_->clean_up();
    }

    void invoke(std::string_view command, std::string_view, Reply reply) override {
        if (command == "check") {
            return calls_->check([reply = std::move(reply)](std::optional<UpdateInfo> found) {
                if (!found) return reply(json_answer("null"));
                reply(json_answer(nlohmann::json{{"version", found->version}, {"body", found->body}}.dump()));
            });
        }
        if (command == "download_and_install") {
            return calls_->download_and_install(
                [this](const DownloadEvent& event) { host_->events().emit("plugin:updater|progress", to_json(event)); },
                [reply = std::move(reply)](Result<void> done) {
                    if (!done) return reply(std::move(done).error());
                    reply(json_answer("null"));
                });
        }
        reply(make_error(command_not_found(qualified(name(), command))));
    }

private:
    PluginHost* host_ = nullptr;
    std::unique_ptr<UpdaterCalls> calls_;
};

// Restart after an update: the program ends as at a normal exit and starts
// again, from the installed tree's current version, with the same command line.
class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }
    void start(PluginHost& host) override { host_ = &host; }

    void invoke(std::string_view command, std::string_view, Reply reply) override {
        if (command != "restart") return reply(make_error(command_not_found(qualified(name(), command))));
        host_->request_restart();  // never answered: the process ends
    }

private:
    PluginHost* host_ = nullptr;
};

// Desktop notifications through the session's notification server. There is
// no per-program permission on this desktop: notifications count as permitted
// while a server answers.
class NotificationPlugin final : public Plugin {
public:
    std::string_view name() const override { return "notification"; }
    void start(PluginHost& host) override {
        host_ = &host;
        notify_init(host.config().product_name.c_str());
    }

    void invoke(std::string_view command, std::string_view args_json, Reply reply) override {
        if (command == "is_permission_granted") return reply(json_answer(server_answers() ? "true" : "false"));
        if (command == "request_permission") return reply(json_answer(server_answers() ? "\"granted\"" : "\"denied\""));
        if (command != "notify") return reply(make_error(command_not_found(qualified(name(), command))));
        auto args = parse_args(command, args_json);
        if (!args) return reply(std::move(args).error());
        auto title = string_arg(*args, command, "title");
        if (!title) return reply(std::move(title).error());
        auto body = string_arg(*args, command, "body");
        if (!body) return reply(std::move(body).error());
        // The body carries other users' text: a server that reads markup must show it as typed.
        const std::string shown = body_markup() ? escape_markup(*body) : *body;
        const std::string& id = host_->config().identifier;
        // The program's icon and its desktop entry, so the desktop ties the
        // notification to the program; its default action (a click on it)
        // brings the window forward.
        NotifyNotification* note = notify_notification_new(title->c_str(), shown.c_str(), id.c_str());
        notify_notification_set_app_name(note, host_->config().product_name.c_str());
        notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(id.c_str()));
        if (actions_supported())
            notify_notification_add_action(note, "default", "Open", on_default_action, host_, nullptr);
        // The server holds the notification until it is closed: so does this
        // process, for the action to come back to it.
        g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }),
                         nullptr);
        GErrorOut error;
        if (!notify_notification_show(note, error.out())) {
            g_object_unref(note);
            return reply(make_error(error.message()));
        }
        reply(json_answer("null"));
    }

private:
    static void on_default_action(NotifyNotification* note, char*, gpointer host) noexcept {
        static_cast<PluginHost*>(host)->present();
        notify_notification_close(note, nullptr);
    }

    static bool actions_supported() { return server_has("actions"); }

    PluginHost* host_ = nullptr;

    static bool server_answers() {
        gchar* name = nullptr;
        gchar* vendor = nullptr;
        gchar* version = nullptr;
        gchar* spec_version = nullptr;
        const bool ok = notify_get_server_info(&name, &vendor, &version, &spec_version);
        for (auto* text : {name, vendor, version, spec_version}) g_free(text);
        return ok;
    }

    static bool body_markup() { return server_has("body-markup"); }

    static bool server_has(const char* capability) {
        GList* caps = notify_get_server_caps();
        bool found = false;
        for (GList* c = caps; c != nullptr; c = c->next)
            if (std::strcmp(static_cast<const char*>(c->data), capability) == 0) found = true;
        g_list_free_full(caps, g_free);
        return found;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace tv::shell
