// One tavrello-headless process driven through pipes, for tests of the real
// program: its data folder under `root`, its standard error in
// root/stderr.txt.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/files.hpp"

extern char** environ;

namespace tv::testing {

using nlohmann::json;

// One tavrello-headless process driven through pipes; stdin stays open so
// the upload task keeps running between commands.
class HeadlessProcess {
    using Clock = std::chrono::steady_clock;

public:
    // `extra_env`: more "NAME=value" settings of the program's environment.
    HeadlessProcess(const std::filesystem::path& root, const std::string& origin,
                    std::vector<std::string> extra_env = {})
        : root_(root) {
        std::filesystem::create_directories(root / "data");
        std::vector<std::string> env = {"TAVRELLO_DATA_DIR=" + (root / "data").string(),
                                        "TAVRELLO_CLOUD_ORIGIN=" + origin,
                                        "XDG_CONFIG_HOME=" + (root / "config").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        for (char** e = environ; *e; ++e) {
            const std::string_view var(*e);
            if (!var.starts_with("TAVRELLO_") && !var.starts_with("XDG_CONFIG_HOME=")) env.emplace_back(var);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::string program = TAVRELLO_HEADLESS;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~HeadlessProcess() { stop(); }
    // Closes its input and waits for it to exit (killed when it does not);
    // true when it exited by itself with status 0.
    bool stop() {
        bool clean = false;
        if (to_ >= 0) ::close(std::exchange(to_, -1));
        if (pid_ > 0) {
            // End of input: it finishes the commands in flight and exits.
            int status = 0;
            for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            } else {
                clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            pid_ = -1;
        }
        if (from_ >= 0) ::close(std::exchange(from_, -1));
        return clean;
    }
    // Ends it at once, as a crash or a power cut would.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        stop();
    }
    bool running() const { return pid_ > 0; }
    // What it wrote on its standard error so far.
    std::string errors() const {
        return read_file(root_ / "stderr.txt").value_or("");
    }

    // Sends one command and waits (bounded) for its answer: {"ok":..} or {"err":..}.
    json call(const std::string& cmd, const json& args = json::object()) {
        const int id = ++next_id_;
        const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return json{{"err", "write"}};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            std::optional<json> next = read_line(deadline);
            if (!next) break;
            if (next->contains("event")) {
                if ((*next)["event"] == "tv-view") {
                    last_event_ = (*next)["payload"];
                    pushed_ = true;
                }
                continue;
            }
            if ((*next)["id"] == id) return *next;
        }
        return json{{"err", "no answer to " + cmd}};
    }
    // Polls until the View says everything is synced and the upload task has
    // pushed its final View (bounded; the task's back-off is real time here).
    json wait_synced(std::chrono::seconds limit = std::chrono::seconds(40)) {
        const auto deadline = Clock::now() + limit;
        json view;
        while (Clock::now() < deadline) {
            view = call("get_view")["ok"];
            // A process that found nothing to upload since it started pushes
            // no View at all.
            const bool pushed_synced = last_event_.is_object() && last_event_["sync"]["state"] == "synced";
            if (view.is_object() && view["sync"]["state"] == "synced" && (pushed_synced || !pushed_)) return view;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "never synced: last pushed "
                      << (last_event_.is_object() ? last_event_["sync"].dump() : std::string("nothing")) << ", view "
                      << view.dump();
        return view;
    }
    json dispatch(const std::string& board, const json& action) {
        return call("dispatch", json{{"boardId", board}, {"action", action}});
    }
    void forget_last_event() { last_event_ = nullptr; }

private:
    std::optional<json> read_line(Clock::time_point deadline) {
        while (true) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                json parsed = json::parse(line, nullptr, false);
                if (parsed.is_discarded()) continue;
                return parsed;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int next_id_ = 0;
    std::string buffer_;
    json last_event_;
    bool pushed_ = false;  // any View pushed since the process started
};

}  // namespace tv::testing
