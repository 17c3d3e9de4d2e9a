// The program's first process and its window's process: which ends of the
// window start it again (with the bar that offers Reload), and how the program
// ends otherwise, with the child's own code or signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/supervisor.hpp"

namespace tv::shell {
namespace {

namespace fs = std::filesystem;

// A scratch file where each window's process notes how it was started.
struct Journal {
    fs::path path = fs::temp_directory_path() / ("tv-supervisor-" + std::to_string(getpid()));
    Journal() { fs::remove(path); }
    ~Journal() { fs::remove(path); }
    void note(const WindowStart& start) const {
        std::ofstream(path, std::ios::app) << (start.page_stopped ? "stopped " : "fresh ");
    }
    std::string text() const {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

TEST(Supervisor, StartsTheWindowAgainOnlyAfterATrapWhileItsPageLoaded) {
    struct Case {
        const char* name;
        void (*first)(WindowReports&);  // what the first window does
        const char* runs;
        Ending::Kind kind;
        int value;
    };
    const Case cases[] = {
        {"trap after a page load: started again with the bar",
         [](WindowReports& r) { r.page_loading(); raise(SIGTRAP); }, "fresh stopped ", Ending::Kind::Exit, 3},
        {"trap before any page load: the program ends by it",
         [](WindowReports&) { raise(SIGTRAP); }, "fresh ", Ending::Kind::Signal, SIGTRAP},
        {"another signal: the program ends by it",
         [](WindowReports& r) { r.page_loading(); raise(SIGKILL); }, "fresh ", Ending::Kind::Signal, SIGKILL},
        {"an exit code is the program's",
         [](WindowReports& r) { r.page_loading(); std::exit(101); }, "fresh ", Ending::Kind::Exit, 101},
        {"a restart asked for", [](WindowReports& r) { r.restart(); std::exit(0); }, "fresh ",
         Ending::Kind::Restart, 0},
    };
    for (const auto& c : cases) {
        Journal journal;
        auto ending = supervise([&](const WindowStart& start) {
            const rlimit no_core{0, 0};  // the traps leave no core file behind
            setrlimit(RLIMIT_CORE, &no_core);
            journal.note(start);
            WindowReports reports(start.report_fd);
            if (!start.page_stopped) c.first(reports);
            std::exit(3);  // the window started again ends with 3
        });
        ASSERT_TRUE(ending) << ending.message();
        EXPECT_EQ(journal.text(), c.runs) << c.name;
        EXPECT_EQ(ending->kind, c.kind) << c.name;
        EXPECT_EQ(ending->value, c.value) << c.name;
    }
}

TEST(Supervisor, PassesTheSignalThatEndsTheProgramToTheWindow) {
    Journal journal;
    std::atomic<bool> done{false};
    // Once the window's process runs, the program is asked to end.
    std::thread asker([&] {
        while (!done && journal.text().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) kill(getpid(), SIGTERM);
    });
    auto ending = supervise([&](const WindowStart& start) {
        journal.note(start);
        for (;;) pause();
    });
    done = true;
    asker.join();
    ASSERT_TRUE(ending) << ending.message();
    EXPECT_EQ(ending->kind, Ending::Kind::Signal);
    EXPECT_EQ(ending->value, SIGTERM);
    EXPECT_EQ(journal.text(), "fresh ");
}

}  // namespace
}  // namespace tv::shell
