// The program tavrello: takes the data folder, then runs the window in a
// process of its own (shell/supervisor.hpp) that registers the plugins, has
// the packaged configuration built on a thread with a large stack, and hands
// over to the desktop layer.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "main/app.hpp"
#include "main/folder_lock.hpp"
#include "model/cloud_origin.hpp"
#include "shell/app.hpp"
#include "shell/build_info.hpp"
#include "shell/config.hpp"
#include "shell/plugin.hpp"
#include "shell/single_instance.hpp"
#include "shell/supervisor.hpp"

namespace {

constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;
constexpr int kOwnMappingFrom = 1 << 20;

// Asks the program that holds the folder to bring its window forward, from a
// short-lived process of its own: the bus leaves threads behind, and the
// window's process is forked from this one later.
bool bring_forward_from_helper(const std::string& folder) {
    const pid_t helper = fork();
    if (helper == 0) _exit(tv::shell::bring_forward(folder) ? 0 : 1);
    int status = 0;
    if (helper < 0 || waitpid(helper, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lock of the data folder, or the end of this process: another program
// holds the folder. Its window is brought forward when it has one; a holder
// that is just ending (a restart) is waited for, briefly.
tv::FolderLock claim_folder(const std::filesystem::path& real) {
    auto lock = tv::FolderLock::acquire(real);
    if (lock) return std::move(lock).value();
    if (bring_forward_from_helper(real.string())) {
        std::cerr << "tavrello: Tavrello is already running on the data folder " << real.string()
                  << "; its window was brought forward.\n";
        std::exit(0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!lock && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock = tv::FolderLock::acquire(real);
    }
    if (lock) return std::move(lock).value();
    std::cerr << "tavrello: " << lock.message() << "\n";
    std::exit(1);
}

// The window's process: the plugins, the configuration and the window.
[[noreturn]] void run_window(tv::shell::RunOptions options) {
    std::vector<std::unique_ptr<tv::shell::Plugin>> plugins;
    plugins.push_back(tv::shell::make_opener_plugin());
    plugins.push_back(tv::shell::make_updater_plugin());
    plugins.push_back(tv::shell::make_process_plugin());
    plugins.push_back(tv::shell::make_notification_plugin());

    // The data files are read on the set-up's own thread once the page has
    // started loading (see run_app), while the web view's processes start: read
    // beside the toolkit's and the window's start, the reading's many fresh
    // pages slowed that start by more than the reading took.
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
        std::exit(101);
    }

    tv::shell::run_app(std::move(*config), std::move(plugins), setup, std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
    // Boards' texts and upload bodies run to tens of megabytes, made on
    // whichever worker runs the task: such blocks are always mapped on their
    // own and given back when freed, instead of the limit rising after the
    // first and leaving them in the arenas of those threads.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    auto options = tv::shell::parse_command_line(argc, argv);
    if (!options) {
        std::cerr << "tavrello: " << options.message() << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << tv::shell::usage_text();
        return 0;
    }
    if (options->version) {
        std::cout << "Tavrello " << tv::shell::build_version() << "\n";
        return 0;
    }

    // One program a data folder: a second start gives way to the first. The
    // lock is held until the process ends. A folder that cannot be made or
    // read is left to the set-up step, which ends the program with its reason.
    std::optional<tv::FolderLock> folder_lock;
    if (auto dir = tv::resolve_data_dir()) {
        std::error_code ec;
        if (!dir->empty()) std::filesystem::create_directories(*dir, ec);
        const auto real = std::filesystem::canonical(dir->empty() ? std::filesystem::path(".") : *dir, ec);
        if (!ec) {
            auto lock = claim_folder(real);
            folder_lock.emplace(std::move(lock));
            options->instance_folder = real.string();
        }
    }

    // The window runs in a process of its own while this one keeps the
    // folder; a restart hands the folder to the new program.
    auto ending = tv::shell::supervise([&options](const tv::shell::WindowStart& start) {
        auto reports = std::make_shared<tv::shell::WindowReports>(start.report_fd);
        options->page_stopped = start.page_stopped;
        options->page_loading = [reports] { reports->page_loading(); };
        options->restart = [reports] { reports->restart(); };
        run_window(std::move(options).value());
    });
    if (!ending) tv::shell::fatal("error while running Tavrello: " + ending.message());
    if (ending->kind != tv::shell::Ending::Kind::Restart) tv::shell::end_as(*ending);
    folder_lock.reset();
    tv::shell::restart_program(options->command_line);
}

