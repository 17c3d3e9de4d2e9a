// The entry of the desktop layer: start-up helpers for the program's main and
// run_app, which opens the window and runs the toolkit's main loop for the rest
// of the process's life.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/host.hpp"
#include "model/result.hpp"
#include "shell/config.hpp"
#include "shell/plugin.hpp"

namespace tv::shell {

// Called once after the window exists and before the page is loaded; returns
// the handler of the program's own commands. A failure ends the program.
using SetupFn = std::function<Result<std::unique_ptr<CommandHandler>>(EventSink&)>;

struct RunOptions {
    // Started by WebDriver: the web view is created under automation.
    bool automation = false;
    // --help or --version: print and end, without opening a window.
    bool help = false;
    bool version = false;
    // argv as given, for the restart.
    std::vector<std::string> command_line;
    // The real path of the data folder this process holds; when set, a later
    // start on the same folder brings this window forward.
    std::string instance_folder;
    // Set when another process restarts the program: called, once the handler
    // has stopped, instead of replacing this process.
    std::function<void()> restart;
    // The last window's process ended while its page was loading: the window
    // opens with the bar that offers Reload and loads nothing until asked.
    bool page_stopped = false;
    // Called as each page load starts.
    std::function<void()> page_loading;
};

// The program's options: --automation, --help (-h) and --version.
Result<RunOptions> parse_command_line(int argc, char** argv);

// What --help prints.
std::string usage_text();

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it; an
// error (with the system's text) when the thread cannot be created.
Result<void> run_on_thread(std::size_t stack_bytes, std::function<void()> fn);

// Writes `text` to the standard error stream and ends the process with exit
// code 101.
[[noreturn]] void fatal(std::string_view text);

// Opens the window of `config`, starts the plugins in order, runs `setup`,
// loads the page and runs the main loop. Closing the window ends the process
// (exit code 0) after the handler is destroyed: its worker threads are joined
// and its last file writes done. A restart asked by a plugin ends the same way,
// then calls `restart`, or without one replaces the process with the installed
// program (restart_executable()) started with the same command line.
[[noreturn]] void run_app(AppConfig config, std::vector<std::unique_ptr<Plugin>> plugins,
                          SetupFn setup, RunOptions options);

}  // namespace tv::shell
