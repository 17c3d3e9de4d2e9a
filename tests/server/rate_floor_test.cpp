// The arrival-rate rule of the transport: the floor a window must move, and
// one transfer's window begun, checked, paused and resumed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "server/http/rate_floor.hpp"

namespace tv::server {
namespace {

using transport::RateFloor;
using transport::RateWindow;
using std::chrono::milliseconds;
using Clock = RateWindow::Clock;

TEST(RateFloor, WhatAWindowMustMove) {
    struct Case {
        std::size_t bytes_per_second;
        milliseconds window;
        milliseconds taken_window;
        std::size_t least;
    };
    const Case cases[] = {
        {16 * 1024, milliseconds(10'000), milliseconds(10'000), 163'840},
        {1'500, milliseconds(333), milliseconds(333), 499},  // rounded down
        {0, milliseconds(5'000), milliseconds(5'000), 0},    // no floor: every window keeps it
        {1'000, milliseconds(0), milliseconds(1), 1},        // a window of no time is a millisecond
    };
    for (const Case& c : cases) {
        const RateFloor floor(c.bytes_per_second, c.window);
        EXPECT_EQ(floor.window(), c.taken_window) << c.bytes_per_second << " B/s";
        EXPECT_EQ(floor.least(), c.least) << c.bytes_per_second << " B/s over " << c.window.count() << " ms";
    }
}

TEST(RateWindow, AWindowKeepsTheFloorWithItsOwnBytesOnly) {
    const RateFloor floor(1'000, milliseconds(2'000));  // 2,000 bytes a window
    const Clock::time_point t0{};
    struct Step {
        const char* what;
        std::size_t before;  // moved in the window (or request) before
        std::size_t moved;   // moved in this one
        bool kept;
    };
    const Step steps[] = {
        {"nothing moved", 0, 0, false},
        {"one byte short", 0, 1'999, false},
        {"the floor exactly", 0, 2'000, true},
        // A kept-alive connection: the last body was fast; the next one
        // trickles, and what came before must not carry it.
        {"a fast body before, a trickle now", 1'000'000, 1, false},
        {"a fast window before, none now", 5'000, 0, false},
    };
    for (const Step& s : steps) {
        RateWindow window;
        (void)window.begin(t0, floor);
        window.add(s.before);
        const Clock::time_point end = window.begin(t0 + milliseconds(2'000), floor);
        EXPECT_EQ(end, t0 + milliseconds(4'000)) << s.what;
        EXPECT_EQ(window.moved(), 0u) << s.what;
        window.add(s.moved);
        EXPECT_EQ(window.kept(floor), s.kept) << s.what;
    }
}

TEST(RateWindow, APausedWindowNeitherRunsNorEnds) {
    const RateFloor floor(1'000, milliseconds(1'000));
    const Clock::time_point t0{};
    RateWindow window;
    EXPECT_EQ(window.begin(t0, floor), t0 + milliseconds(1'000));
    window.add(300);
    EXPECT_DOUBLE_EQ(window.rate(t0 + milliseconds(600)), 500.0);
    window.pause(t0 + milliseconds(600));
    // While a worker makes the next window the rate stays what it was.
    EXPECT_DOUBLE_EQ(window.rate(t0 + milliseconds(60'000)), 500.0);
    // Resumed, the window has the 400 ms it had left.
    EXPECT_EQ(window.resume(t0 + milliseconds(60'000), floor), t0 + milliseconds(60'400));
    window.add(200);
    EXPECT_DOUBLE_EQ(window.rate(t0 + milliseconds(60'400)), 500.0);
    EXPECT_FALSE(window.kept(floor));
}

TEST(RateWindow, ARateOverNoTimeIsOverAMillisecond) {
    const RateFloor floor(1'000, milliseconds(1'000));
    const Clock::time_point t0{};
    RateWindow window;
    (void)window.begin(t0, floor);
    window.add(5);
    EXPECT_DOUBLE_EQ(window.rate(t0), 5'000.0);
}

}  // namespace
}  // namespace tv::server
