// The running application: one GTK window with one WebKit view that shows the
// embedded page from the app's own scheme, the bridge that carries commands
// from the page and events to it, and the routing of each command to a plugin
// or to the program's command handler. Everything here runs on the main
// thread; other threads reach it only through post_to_main.
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <span>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/view_channel.hpp"

#include "shell/bridge_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/install.hpp"
#include "shell/mime.hpp"
#include "shell/page_files.hpp"
#include "shell/permissions.hpp"
#include "shell/reload_rule.hpp"
#include "shell/renderer.hpp"
#include "shell/reply_text.hpp"
#include "shell/script_heap.hpp"
#include "shell/single_instance.hpp"
#include "shell/supervisor.hpp"
#include "shell/url_policy.hpp"
#include "shell/web_painting.hpp"
#include "shell/window_icon.hpp"
#include "shell/window_state.hpp"

namespace tv::shell {

void fatal(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::exit(101);
}

Result<RunOptions> parse_command_line(int argc, char** argv) {
    RunOptions options;
    for (int i = 0; i < argc; ++i) options.command_line.emplace_back(argv[i]);
    for (std::size_t i = 1; i < options.command_line.size(); ++i) {
        const auto& arg = options.command_line[i];
        if (arg == "--automation")
            options.automation = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else
            return make_error("unknown option " + arg + " (try --help)");
    }
    return options;
}

Result<void> run_on_thread(std::size_t stack_bytes, std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                (*static_cast<std::function<void()>*>(p))();
                return nullptr;
            },
            &fn);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(std::strerror(rc));
    pthread_join(thread, nullptr);
    return success();
}

std::string usage_text() {
    return "Usage: tavrello [OPTION]\n"
           "Kanban boards for software teams.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Without an option, opens the window; a second start on the same data folder\n"
           "brings the open window forward.\n";
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

namespace {

// How an answer's View is written for the page, on the main thread.
using ViewWriter = std::function<std::string(const View&)>;

// One command's way back to the page. The WebKit reply is answered and
// released on the main thread whichever thread calls or drops the Reply.
struct PendingReply {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
    ViewWriter write_view;
    bool answered = false;

    void answer(Result<Answer>& result) {
        if (answered) return;
        answered = true;
        if (result) {
            std::string text = result->view ? write_view(*result->view) : std::move(result->text);
            // WebKit copies the string into its message for the page. The
            // string stays in the message's script context until that
            // context's collector runs (a View of tens of megabytes can stay
            // a while), so a long one goes in ASCII, which that context keeps
            // in half the bytes (shell/reply_text.hpp); a context of its own
            // per answer, dropped once the answer was handed over, made the
            // program abort in the script engine's allocator after a few long
            // answers in a row.
            if (text.size() >= kAsciiAnswerFrom) text = ascii_json(text);
            GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        } else {
            webkit_script_message_reply_return_error_message(reply.get(), result.message().c_str());
        }
    }
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context, ViewWriter write_view) {
    auto* raw = std::make_unique<PendingReply>().release();
    raw->reply.reset(webkit_script_message_reply_ref(reply));
    raw->context = add_ref(context);
    raw->write_view = std::move(write_view);
    std::shared_ptr<PendingReply> state(raw, [](PendingReply* p) {
        post_to_main([owned = std::unique_ptr<PendingReply>(p)] {});
    });
    return [state](Result<Answer> result) {
        post_to_main([state, result = std::move(result)]() mutable { state->answer(result); });
    };
}

// What a command message asks of the view channel.
enum class ChannelUse : std::uint8_t {
    None,   // Views are answered whole
    Delta,  // through the channel
    Whole,  // through the channel, which starts over
    Lead,   // through the channel, which starts over leading with one board
    Rest,   // through the channel, giving the boards the page holds only as heads
};

struct ChannelRequest {
    ChannelUse use = ChannelUse::None;
    std::string lead;  // the board to lead with (ChannelUse::Lead)
};

class App final : public EventSink, public PluginHost {
public:
    App(AppConfig config, std::vector<std::unique_ptr<Plugin>> plugins, RunOptions options)
        : config_(std::move(config)), plugins_(std::move(plugins)), options_(std::move(options)) {}

    // The page starts loading at once; the set-up (reading the data files)
    // runs meanwhile on a thread of its own, and the program's commands wait
    // for it in order.
    //
    // The window is shown once the page's load has started, which launches
    // its web process: when it was shown before, its first draws could come
    // while a quick web process was already waiting on this one, and WebKit
    // makes such a draw wait up to half a second for the page's first frame
    // (measured on two cores: 4 starts of 14 took 430-520 ms longer; none
    // with the window shown after).
    void start(SetupFn setup) {
        create_context();
        create_window();
        for (auto& plugin : plugins_) plugin->start(*this);
        if (options_.page_stopped)
            show_notice("The page stopped while it was starting.", true);
        else
            load_page();
        gtk_widget_show(window_);
        setup_thread_ = std::thread([this, setup = std::move(setup)] {
            auto handler = setup(*this);
            post_to_main([this, handler = std::move(handler)]() mutable { finish_setup(std::move(handler)); });
        });
    }

    void emit(std::string_view event, std::string payload_json) override {
        post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
            deliver_event(event, payload);
        });
    }

    void emit_view(View view) override {
        post_to_main([this, view = std::move(view)] {
            deliver_event("tv-view", channel_open_ ? channel_.encode(view) : serialize_view(view));
        });
    }

    // Ends the command handler once the loop has stopped: its workers finish
    // the task each is running and are joined, then the cache compactor folds
    // what the last saves left. Answers and events they post are dropped.
    void stop_handler() {
        if (setup_thread_.joinable()) setup_thread_.join();
        handler_.reset();
    }

    const AppConfig& config() const override { return config_; }
    EventSink& events() override { return *this; }
    const std::vector<std::string>& command_line() const override { return options_.command_line; }
    const std::string& instance_folder() const { return options_.instance_folder; }
    const std::function<void()>& restart_hook() const { return options_.restart; }

    void present() override {
        if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
    }

    void request_restart() override {
        restart_requested_ = true;
        if (window_ != nullptr)
            gtk_widget_destroy(window_);  // ends the page's web process and the loop
        else
            gtk_main_quit();
    }

    bool restart_requested() const { return restart_requested_; }

private:
    void create_context() {
        const std::string base = std::string(g_get_user_data_dir()) + "/" + config_.identifier + "/webview";
        const std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.identifier + "/webview";
        data_.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(data_.get()));
        webkit_web_context_set_automation_allowed(context_.get(), options_.automation);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);

        const std::string scheme(app_scheme);
        webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this,
                                               nullptr);
        auto* security = webkit_web_context_get_security_manager(context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        content_.reset(webkit_user_content_manager_new());
        const auto source = bridge_script(config_.cloud_origin, config_.version);
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                              nullptr);
        webkit_user_content_manager_add_script(content_.get(), script);
        webkit_user_script_unref(script);
        const std::string handler_name(bridge_handler_name);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), handler_name.c_str(), nullptr);
        const std::string signal = "script-message-with-reply-received::" + handler_name;
        g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    }

    void create_window() {
        const auto& w = config_.window;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
        GdkGeometry hints{};
        hints.min_width = w.min_width;
        hints.min_height = w.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        restore_place();
        g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
        g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                             "user-content-manager", content_.get(),
                                             "is-controlled-by-automation",
                                             options_.automation ? TRUE : FALSE, nullptr));
        set_painting(webkit_web_view_get_settings(view_));
        set_collection(webkit_web_view_get_settings(view_));
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        // Above the page, hidden until its web process ends: says so.
        auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        notice_ = gtk_info_bar_new();
        gtk_info_bar_set_message_type(GTK_INFO_BAR(notice_), GTK_MESSAGE_WARNING);
        gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
        notice_text_ = gtk_label_new(nullptr);
        gtk_label_set_line_wrap(GTK_LABEL(notice_text_), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))), notice_text_);
        notice_reload_ = gtk_info_bar_add_button(GTK_INFO_BAR(notice_), "_Reload", kReloadResponse);
        g_signal_connect(notice_, "response", G_CALLBACK(on_notice_response), this);
        gtk_widget_set_no_show_all(notice_, TRUE);
        gtk_widget_show(notice_text_);
        gtk_box_pack_start(GTK_BOX(column), notice_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window_), column);
        gtk_widget_show(column);
        gtk_widget_show_all(GTK_WIDGET(view_));
    }

    // The place kept at the last end, fitted to the screen the window opens on.
    void restore_place() {
        place_path_ = window_state_path(config_.identifier);
        const auto& w = config_.window;
        place_ = {w.width, w.height, std::nullopt, std::nullopt, false};
        const auto kept = place_path_ ? load_window_place(*place_path_) : std::nullopt;
        if (!kept) return;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = kept->x ? gdk_display_get_monitor_at_point(display, *kept->x, *kept->y)
                                      : gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        ScreenArea area;
        if (monitor != nullptr) {
            GdkRectangle work{};
            gdk_monitor_get_workarea(monitor, &work);
            area = {work.x, work.y, work.width, work.height};
        }
        place_ = fit_window_place(*kept, area, w.min_width, w.min_height);
        gtk_window_set_default_size(GTK_WINDOW(window_), place_.width, place_.height);
        if (place_.x && place_.y) gtk_window_move(GTK_WINDOW(window_), *place_.x, *place_.y);
        if (place_.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    }

    // The size and place of the window while it is neither maximised nor full
    // screen: what the next start opens at, maximised again when it was.
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        GdkWindow* surface = gtk_widget_get_window(widget);
        const auto held = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
        if (surface != nullptr && (gdk_window_get_state(surface) & held) != 0) return FALSE;
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        app->place_.width = width;
        app->place_.height = height;
        // Only where the desktop tells windows their place (X11, not Wayland).
        if (std::string_view(G_OBJECT_TYPE_NAME(gtk_widget_get_display(widget))) == "GdkX11Display") {
            int x = 0;
            int y = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            app->place_.x = x;
            app->place_.y = y;
        }
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        const auto state = event->new_window_state;
        app->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        // Full screen keeps what was under it: a maximised window stays so.
        if (!app->fullscreen_) app->place_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        return FALSE;
    }

    // Ctrl+Q and Ctrl+W close the window as its close button does (the
    // program then ends and saves); F11 switches full screen. Other keys go
    // on to the page.
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        const guint mods = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
        const guint key = gdk_keyval_to_lower(event->keyval);
        if (mods == static_cast<guint>(GDK_CONTROL_MASK) && (key == GDK_KEY_q || key == GDK_KEY_w)) {
            gtk_window_close(GTK_WINDOW(widget));
            return TRUE;
        }
        if (mods == 0 && event->keyval == GDK_KEY_F11) {
            if (app->fullscreen_)
                gtk_window_unfullscreen(GTK_WINDOW(widget));
            else
                gtk_window_fullscreen(GTK_WINDOW(widget));
            return TRUE;
        }
        return FALSE;
    }

public:
    // Written once the loop has ended; a failure costs only the next start's place.
    void save_place() const {
        if (!place_path_ || place_.width <= 0) return;
        if (auto saved = save_window_place(*place_path_, place_); !saved)
            std::cerr << "tavrello: the window's place was not kept: " << saved.message() << "\n";
    }

private:
    // Before the page loads: the web process reads them when it creates the page.
    static void set_painting(WebKitSettings* settings) {
        if (paints_without_compositing(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")))
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // Before the page loads, like the painting (see shell/script_heap.hpp).
    static void set_collection(WebKitSettings* settings) {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            if (webkit_feature_get_identifier(feature) == kIdleCollectionFeature)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);
    }

    // Commands from the page.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        if (!jsc_value_is_object(message)) {
            make_reply(reply, jsc_value_get_context(message), nullptr)(make_error("malformed command message"));
            return TRUE;
        }
        auto answer = make_reply(reply, jsc_value_get_context(message), app->view_writer(channel_use(message)));
        GObjectPtr<JSCValue> cmd(jsc_value_object_get_property(message, "cmd"));
        GObjectPtr<JSCValue> args(jsc_value_object_get_property(message, "args"));
        if (!jsc_value_is_string(cmd.get()) || !jsc_value_is_string(args.get())) {
            answer(make_error("malformed command message"));
            return TRUE;
        }
        GCharPtr name(jsc_value_to_string(cmd.get()));
        GCharPtr json(jsc_value_to_string(args.get()));
        app->route(name.get(), json.get(), std::move(answer));
        return TRUE;
    }

    // A message's `channel`: "delta", "whole", "rest", or "lead" with the
    // board's id in `lead`, for the page's view channel; absent for Views
    // answered whole.
    static ChannelRequest channel_use(JSCValue* message) {
        GObjectPtr<JSCValue> channel(jsc_value_object_get_property(message, "channel"));
        if (!jsc_value_is_string(channel.get())) return {};
        GCharPtr text(jsc_value_to_string(channel.get()));
        const std::string_view use = text.get();
        if (use == "whole") return {ChannelUse::Whole, {}};
        if (use == "delta") return {ChannelUse::Delta, {}};
        if (use == "rest") return {ChannelUse::Rest, {}};
        if (use != "lead") return {};
        GObjectPtr<JSCValue> lead(jsc_value_object_get_property(message, "lead"));
        if (!jsc_value_is_string(lead.get())) return {ChannelUse::Whole, {}};
        GCharPtr id(jsc_value_to_string(lead.get()));
        return {ChannelUse::Lead, id.get()};
    }

    // The channel is written when the answer is: messages follow each other
    // in the order the page gets them.
    ViewWriter view_writer(ChannelRequest request) {
        switch (request.use) {
        case ChannelUse::None:
            return [](const View& view) { return serialize_view(view); };
        case ChannelUse::Delta:
            break;
        case ChannelUse::Whole:
            channel_.reset();
            break;
        case ChannelUse::Lead:
            channel_open_ = true;
            return [this, lead = std::move(request.lead)](const View& view) {
                return channel_.encode_leading(view, lead);
            };
        case ChannelUse::Rest:
            channel_open_ = true;
            return [this](const View& view) { return channel_.encode_rest(view); };
        }
        channel_open_ = true;
        return [this](const View& view) { return channel_.encode(view); };
    }

    void finish_setup(Result<std::unique_ptr<CommandHandler>> handler) {
        setup_thread_.join();
        if (!handler) fatal("error while running Tavrello: " + handler.message());
        handler_ = std::move(handler).value();
        // Reading the cache file left its parse tree's many small blocks free
        // in the set-up thread's arena: give them back to the system.
        malloc_trim(0);
        for (auto& [name, args, reply] : waiting_) handler_->invoke(name, args, std::move(reply));
        waiting_.clear();
    }

    // A new page holds no View: Views go whole until it opens the channel.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        if (event != WEBKIT_LOAD_STARTED) return;
        app->channel_open_ = false;
        app->channel_.reset();
    }

    // The page's web process ended (it crashed, or the system took it for
    // its memory): instead of a blank window the page is loaded afresh, and
    // the bar above it says so, once. It holds no data of its own: every
    // change it sent is the program's. When the page ends again within a
    // minute of being loaded again, loaded by then or not, the bar offers to
    // reload instead of trying again and again (shell/reload_rule.hpp).
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // asked for, not a failure
        const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
        const bool again = app->reload_rule_.page_ended() == PageEnd::StopAtBar;
        std::fprintf(stderr, "tavrello: the page's process ended (%s)%s\n", memory ? "out of memory" : "crashed",
                     again ? " soon after it was loaded again; the bar offers Reload" : "; loading the page again");
        if (again) {
            app->show_notice(memory ? "The page ran out of memory again soon after it was loaded again."
                                    : "The page stopped again soon after it was loaded again.",
                             true);
            return;
        }
        app->show_notice(memory ? "The page ran out of memory and was loaded again."
                                : "The page stopped unexpectedly and was loaded again.",
                         false);
        app->load_page();
    }

    void show_notice(const char* text, bool offer_reload) {
        gtk_label_set_text(GTK_LABEL(notice_text_), text);
        gtk_widget_set_visible(notice_reload_, offer_reload);
        gtk_widget_show(notice_);
    }

    // The page loads afresh, as at the start.
    void load_page() {
        if (options_.page_loading) options_.page_loading();
        const std::string url = std::string(app_origin) + "/" + config_.window.page;
        webkit_web_view_load_uri(view_, url.c_str());
    }

    static void on_notice_response(GtkInfoBar* bar, int response, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        gtk_widget_hide(GTK_WIDGET(bar));
        if (response != kReloadResponse || app->view_ == nullptr) return;
        app->reload_rule_.reloading();
        app->load_page();
    }

    void route(std::string_view name, std::string_view args, Reply reply) {
        std::string_view plugin_name;
        std::string_view command;
        if (!name.starts_with(builtin_prefix)) {
            if (handler_)
                handler_->invoke(name, args, std::move(reply));
            else
                waiting_.push_back({std::string(name), std::string(args), std::move(reply)});
            return;
        }
        if (!is_permitted(config_.grants, config_.window.label, name)) {
            reply(make_error("Command " + std::string(name) + " is not allowed in window " +
                             config_.window.label));
            return;
        }
        if (split_builtin(name, plugin_name, command)) {
            if (plugin_name == "window") return window_command(name, command, std::move(reply));
            for (auto& plugin : plugins_)
                if (plugin->name() == plugin_name) return plugin->invoke(command, args, std::move(reply));
        }
        reply(make_error(command_not_found(name)));
    }

    // The window's own commands: only reading its state.
    void window_command(std::string_view name, std::string_view command, Reply reply) {
        if (command == "inner_size" && window_ != nullptr) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
            reply(json_answer("{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}"));
            return;
        }
        reply(make_error(command_not_found(name)));
    }

    // An event that cannot be delivered (no view, or text that is not UTF-8)
    // is dropped, as the emitters expect.
    void deliver_event(const std::string& event, const std::string& payload) {
        if (view_ == nullptr || !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
            !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
            return;
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert_value(&dict, "event", g_variant_new_string(event.c_str()));
        g_variant_dict_insert_value(&dict, "payload", g_variant_new_string(payload.c_str()));
        // The call only borrows the arguments: they are ours to free.
        const GVariantPtr arguments = sink(g_variant_dict_end(&dict));
        const std::string body(event_delivery_body());
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, arguments.get(), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GErrorOut error;
                auto* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, error.out());
                if (value != nullptr) g_object_unref(value);
            },
            nullptr);
    }

    // The page files on the app's scheme.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
        const auto& config = static_cast<App*>(self)->config_;
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        const std::string_view path = raw_path != nullptr ? raw_path : "";
        const auto* file = find_page_file(config.page_files, path);
        if (file == nullptr) return respond(request, 404, "Not Found", "text/plain", "not found", config);
        auto data = decompress(*file);
        if (!data) return respond(request, 500, "Internal Server Error", "text/plain", data.message(), config);
        respond(request, 200, "OK", mime_type_for(file->path), *data, config);
    }

    static void respond(WebKitURISchemeRequest* request, unsigned status, const char* reason,
                        std::string_view type, const std::string& body, const AppConfig& config) {
        GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
        const std::string content_type(type);
        webkit_uri_scheme_response_set_status(response.get(), status, reason);
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    config.content_security_policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // Only the app's own pages load in the view; new windows never open.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) noexcept {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_app_url(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
        return nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->config_.product_name.c_str());
        guint64 part[3] = {0, 0, 0};
        std::sscanf(app->config_.version.c_str(), "%lu.%lu.%lu", &part[0], &part[1], &part[2]);
        webkit_application_info_set_version(info, part[0], part[1], part[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    }

    // WebDriver drives the one view the program has.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) noexcept {
        return static_cast<App*>(self)->view_;
    }

    static void on_view_close(WebKitWebView*, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        if (app->window_ != nullptr) gtk_widget_destroy(app->window_);
    }

    static void on_window_destroy(GtkWidget*, gpointer self) noexcept {
        auto* app = static_cast<App*>(self);
        app->window_ = nullptr;
        app->view_ = nullptr;
        app->notice_ = app->notice_text_ = app->notice_reload_ = nullptr;
        if (app->quit_on_destroy_) gtk_main_quit();
    }

    AppConfig config_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    RunOptions options_;
    std::unique_ptr<CommandHandler> handler_;
    std::thread setup_thread_;
    // The program's commands that came before the set-up ended, in order.
    struct Waiting {
        std::string name;
        std::string args;
        Reply reply;
    };
    std::vector<Waiting> waiting_;
    // The Views of the page that opened the channel (main thread only).
    ViewChannel channel_;
    bool channel_open_ = false;
    GObjectPtr<WebKitWebsiteDataManager> data_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;     // owned by GTK's list of toplevels
    WebKitWebView* view_ = nullptr;   // owned by the window
    // The bar that says the page's process ended, its text and its button;
    // owned by the window.
    static constexpr int kReloadResponse = 1;
    GtkWidget* notice_ = nullptr;
    GtkWidget* notice_text_ = nullptr;
    GtkWidget* notice_reload_ = nullptr;
    ReloadRule reload_rule_;  // whether a page whose process ended is loaded again
    bool quit_on_destroy_ = true;
    bool restart_requested_ = false;
    // The window's place as the desktop last reported it (main thread only).
    std::optional<std::filesystem::path> place_path_;
    WindowPlace place_;
    bool fullscreen_ = false;
};

// After a restart the process still has the children of its previous image
// (WebKit's processes, ending or ended); GLib reaps them once they exit, so no
// zombie stays behind.
void adopt_leftover_children() {
    const std::string self = std::to_string(getpid());
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return;
    while (const dirent* entry = readdir(proc.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        gchar* raw = nullptr;
        if (!g_file_get_contents(("/proc/" + name + "/stat").c_str(), &raw, nullptr, nullptr)) continue;
        const std::string stat(GCharPtr(raw).get());
        // "pid (comm) state ppid ...": the name may hold blanks, so read after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        char ppid[32] = {};
        if (std::sscanf(stat.c_str() + close + 1, " %c %31s", &state, ppid) == 2 && self == ppid)
            g_child_watch_add(static_cast<GPid>(std::stoi(name)), [](GPid, gint, gpointer) {}, nullptr);
    }
}

// The window's icon, from the PNG images compiled into the program; every
// window of the program gets it.
Result<GObjectPtr<GdkPixbuf>> read_png(const IconImage& image) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GErrorOut error;
    const bool written = gdk_pixbuf_loader_write(loader.get(), image.data, image.length, error.out());
    // Closed either way; the first error is the one reported.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || pixbuf == nullptr)
        return make_error("the window icon of " + std::to_string(image.size) + " pixels cannot be read: " +
                          error.message());
    return add_ref(pixbuf);
}

Result<void> set_default_icon(std::span<const IconImage> images) {
    if (images.empty()) return make_error("the program has no window icon");
    std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
    for (const auto& image : images) {
        auto pixbuf = read_png(image);
        if (!pixbuf) return std::move(pixbuf).error();
        pixbufs.push_back(std::move(pixbuf).value());
    }
    GList* list = nullptr;
    for (const auto& pixbuf : pixbufs) list = g_list_append(list, pixbuf.get());
    gtk_window_set_default_icon_list(list);  // takes references of its own
    g_list_free(list);
    return success();
}

}  // namespace

void run_app(AppConfig config, std::vector<std::unique_ptr<Plugin>> plugins, SetupFn setup,
             RunOptions options) {
    // Before the toolkit or WebKit starts a thread or a process. A program
    // that starts threads of its own before this calls it first itself; a
    // second call changes nothing.
    choose_renderer();
    choose_script_heap();
    // The desktop matches the window to the program's desktop entry by its
    // names: the instance name (also the application id on Wayland) is the
    // entry's name, the class (set once the toolkit has made its own from the
    // instance name) is the entry's StartupWMClass.
    g_set_prgname(config.identifier.c_str());
    GErrorOut error;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, error.out()))
        fatal(std::string("error while running Tavrello: ") +
              (error ? error.message() : "cannot open the display"));
    gdk_set_program_class(config.product_name.c_str());
    g_set_application_name(config.product_name.c_str());
    if (auto icon = set_default_icon(config.window_icons); !icon)
        fatal("error while running Tavrello: " + icon.message());
    adopt_leftover_children();
    // The window and the toolkit are never torn down: the process ends with
    // the loop, once the handler's threads have stopped in order.
    auto app = std::make_unique<App>(std::move(config), std::move(plugins), std::move(options));
    app->start(std::move(setup));
    GObjectPtr<GApplication> instance;
    if (!app->instance_folder().empty())
        instance = serve_instance(app->instance_folder(), [window = app.get()] { window->present(); });
    gtk_main();
    app->save_place();
    app->stop_handler();
    std::fflush(nullptr);
    if (app->restart_requested()) {
        if (!app->restart_hook()) restart_program(app->command_line());
        app->restart_hook()();
    }
    std::exit(0);
}

}  // namespace tv::shell
