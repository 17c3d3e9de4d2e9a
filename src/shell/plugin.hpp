// The plugins of the desktop layer: each owns the built-in commands named
// "plugin:<name>|<command>" and runs them on the main thread. Whether the page
// may call a command at all is decided before a plugin sees it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/host.hpp"
#include "shell/config.hpp"

namespace tv::shell {

// What the running application offers its plugins.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    virtual const AppConfig& config() const = 0;
    virtual EventSink& events() = 0;
    // The command line the program was started with, for a restart.
    virtual const std::vector<std::string>& command_line() const = 0;
    // Ends the program as closing the window does, then starts it again with
    // the same command line (after an update, the new version).
    virtual void request_restart() = 0;
    // Brings the window forward (a click on one of the program's notifications).
    virtual void present() = 0;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Called once on the main thread after the window exists.
    virtual void start(PluginHost& host) = 0;
    // One command of this plugin (without the "plugin:<name>|" prefix).
    virtual void invoke(std::string_view command, std::string_view args_json, Reply reply) = 0;
};

std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_notification_plugin();

// A successful answer: the JSON text of the value.
inline Result<std::string> json_answer(std::string json) { return json; }

// "Command {} not found", the answer to a name nobody handles.
std::string command_not_found(std::string_view name);

}  // namespace tv::shell
