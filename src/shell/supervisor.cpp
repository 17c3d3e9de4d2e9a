/*
 * Runs the window in a forked child and waits for it. It then drains a pipe on which the child
 * wrote one byte when a page load began and one when a restart was asked. A breakpoint trap after
 * a page load, with no forwarded signal waiting, starts a new child with page_stopped; every other
 * end becomes an Ending. Forwarded signals reach the running child through g_child, or wait in
 * g_pending until the next child exists.
 */
#include "shell/supervisor.hpp"

#include "shell/install.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace tv::shell {
namespace {

constexpr char kPageLoading = 'L';
constexpr char kRestart = 'R';
constexpr std::array kForwarded{SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Both are written by the signal handler and by the main flow, hence sig_atomic_t; g_child is 0
// between runs.
volatile sig_atomic_t g_child = 0;    // the window's process, while it runs
volatile sig_atomic_t g_pending = 0;  // a signal that came while none ran

// This is the signal handler; between children only the last signal is kept.
void forward(int signal) {
    if (g_child > 0)
        kill(static_cast<pid_t>(g_child), signal);
    else
        g_pending = signal;
}

sigset_t forwarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kForwarded) sigaddset(&set, s);
    return set;
}

// sa_flags stays zero, so there is no SA_RESTART: an interrupted waitpid or write returns EINTR,
// which their loops retry.
void set_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : kForwarded) sigaction(s, &action, nullptr);
}

// What one window's process reported and how it ended.
struct ChildEnd {
    bool page_loading = false;
    bool restart = false;
    int status = 0;
};

// Retries only on EINTR. Any other failure, such as a full non-blocking pipe, drops the byte.
void write_byte(int fd, char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {}
}

[[noreturn]] void run_child(const std::function<void(const WindowStart&)>& window, const WindowStart& start,
                            pid_t parent, const sigset_t& old_mask) {
    // Undoes the parent's handlers and mask, so the window gets signals as the program first had
    // them.
    set_handlers(SIG_DFL);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    // The window never outlives the program's first process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before prctl took effect, so no death signal would come; the child
    // then ends itself.
    if (getppid() != parent) raise(SIGTERM);
    window(start);
    std::exit(0);
}

Result<ChildEnd> run_once(const std::function<void(const WindowStart&)>& window, bool page_stopped) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error(std::string("no pipe: ") + std::strerror(errno));
    // The child's reports never wait: the pipe holds far more than two bytes.
    fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    const sigset_t set = forwarded_set();
    sigset_t old_mask;
    // Forwarded signals are held from before fork until g_child names the child, so none is lost
    // or sent to an old pid.
    sigprocmask(SIG_BLOCK, &set, &old_mask);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        run_child(window, {page_stopped, pipe_fds[1]}, parent, old_mask);
    }
    close(pipe_fds[1]);
    if (child < 0) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        close(pipe_fds[0]);
        return make_error(std::string("the window's process cannot be made: ") + std::strerror(error));
    }
    g_child = child;
    if (g_pending != 0) kill(child, g_pending);  // came between two windows
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);  // a signal held meanwhile goes on now
    ChildEnd end;
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {}
    g_child = 0;
    char byte = 0;
    // Reads only after waitpid, so the child is gone. Non-blocking reads drain what it wrote and
    // stop at the end or at an empty pipe instead of waiting.
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    while (::read(pipe_fds[0], &byte, 1) == 1) {
        end.page_loading = end.page_loading || byte == kPageLoading;
        end.restart = end.restart || byte == kRestart;
    }
    close(pipe_fds[0]);
    return end;
}

}  // namespace

void WindowReports::page_loading() {
    if (loading_told_ || fd_ < 0) return;
    loading_told_ = true;
    write_byte(fd_, kPageLoading);
}

void WindowReports::restart() {
    if (fd_ >= 0) write_byte(fd_, kRestart);
}

Result<Ending> supervise(const std::function<void(const WindowStart&)>& window) {
    g_pending = 0;
    set_handlers(forward);
    bool page_stopped = false;
    for (;;) {
        auto end = run_once(window, page_stopped);
        if (!end) {
            set_handlers(SIG_DFL);
            return std::move(end).error();
        }
        const int status = end->status;
        // A trap restarts the window only when a page load had begun and nothing waits in
        // g_pending. Otherwise it ends the loop as a Signal ending.
        const bool trapped = WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP;
        if (trapped && end->page_loading && g_pending == 0) {
            page_stopped = true;
            continue;
        }
        set_handlers(SIG_DFL);
        if (WIFSIGNALED(status)) return Ending{Ending::Kind::Signal, WTERMSIG(status)};
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        // A restart counts only after a zero exit; a nonzero code is reported as it is.
        if (code == 0 && end->restart) return Ending{Ending::Kind::Restart, 0};
        return Ending{Ending::Kind::Exit, code};
    }
}

void end_as(const Ending& ending) {
    if (ending.kind == Ending::Kind::Signal) {
        // A zero core limit means a re-raised signal such as SIGQUIT leaves no core file of this
        // process.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        std::signal(ending.value, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, ending.value);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(ending.value);
        // Reached only if the signal did not end the process. 128 plus the signal is the code a
        // shell would show.
        _exit(128 + ending.value);
    }
    std::exit(ending.value);
}

void restart_program(const std::vector<std::string>& command_line) {
    const std::string program = restart_executable().string();
    std::vector<char*> argv;
    for (const auto& arg : command_line) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::cerr << "tavrello: the restart failed: " << program << ": " << std::strerror(errno) << "\n";
    std::exit(1);
}

}  // namespace tv::shell
