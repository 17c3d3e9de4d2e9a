// The program's first process keeps the data folder and runs the window in a
// child process. The web view's own process launcher ends the whole process
// it runs in (a breakpoint trap) when the page's web process dies before it
// has told its id; the first process then starts the window again on the same
// folder, with the bar that offers Reload instead of the page. Everything
// else the child does, or how it ends, is the program's: its exit code or its
// signal, a restart, and the signals that end the program (forwarded to it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/result.hpp"

namespace tv::shell {

// What the window's process tells the first one, over a pipe.
class WindowReports {
public:
    explicit WindowReports(int fd) : fd_(fd) {}
    // A page load starts (told once: the first is all that counts).
    void page_loading();
    // The program is to start again once this process has ended.
    void restart();

private:
    int fd_;
    bool loading_told_ = false;
};

struct WindowStart {
    // The last window's process ended while its page was loading: open with
    // the bar that offers Reload, and load nothing until asked.
    bool page_stopped = false;
    int report_fd = -1;  // for WindowReports
};

// How the program ends, as its last window's process ended.
struct Ending {
    enum class Kind : std::uint8_t { Exit, Signal, Restart };
    Kind kind = Kind::Exit;
    int value = 0;  // the exit code or the signal
};

// Runs `window` in a child process (forked, not started afresh: call it
// before any thread is started), and again with page_stopped each time the
// child ends by a breakpoint trap after a page load started in it. SIGTERM,
// SIGINT, SIGHUP and SIGQUIT are passed on to the child. The child ends when
// this process does. An error when the child cannot be made.
[[nodiscard]] Result<Ending> supervise(const std::function<void(const WindowStart&)>& window);

// Ends this process with the exit code or by the signal of `ending` (not a
// restart), without a core file of its own.
[[noreturn]] void end_as(const Ending& ending);

// Replaces this process with the installed program (restart_executable())
// started with `command_line`; the environment is kept. Ends the process
// with exit code 1 when the new image cannot start.
[[noreturn]] void restart_program(const std::vector<std::string>& command_line);

}  // namespace tv::shell
