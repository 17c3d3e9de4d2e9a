// The arrival-rate rule: a transfer the client paces (a body arriving, an
// answer leaving) must move at least a floor of bytes per second, checked
// once per window of time, so that a client cannot hold a buffer by moving a
// byte now and then.
//
// RateFloor is the rule (what a window must move); RateWindow is where one
// transfer stands in its current window. Invariants:
// - begin() starts a window with nothing moved: bytes of an earlier window,
//   or of the request before on a kept-alive connection, never count toward
//   the next.
// - A window paused (while a worker makes an answer's next window) neither
//   runs nor ends; resumed, it has the time it had left, and its rate is
//   what it moved over the time it ran.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace tv::server::transport {

class RateFloor {
public:
    using Millis = std::chrono::milliseconds;

    // A window of no time is taken as one millisecond.
    RateFloor(std::size_t bytes_per_second, Millis window)
        : window_(std::max<Millis::rep>(window.count(), 1)),
          least_(bytes_per_second * static_cast<std::size_t>(window_.count()) / 1000) {}

    Millis window() const { return window_; }
    // The bytes a window must move.
    std::size_t least() const { return least_; }

private:
    Millis window_;
    std::size_t least_;
};

class RateWindow {
public:
    using Clock = std::chrono::steady_clock;

    // A new window from `now`, nothing moved yet; returns its end.
    [[nodiscard]] Clock::time_point begin(Clock::time_point now, const RateFloor& floor) {
        moved_ = 0;
        began_ = now;
        paused_ = false;
        return now + floor.window();
    }
    void add(std::size_t bytes) { moved_ += bytes; }
    std::size_t moved() const { return moved_; }
    // At the window's end: whether it moved its floor.
    bool kept(const RateFloor& floor) const { return moved_ >= floor.least(); }
    // Stops the window's clock at `now`.
    void pause(Clock::time_point now) {
        paused_at_ = now;
        paused_ = true;
    }
    // Starts the clock again at `now`; returns the window's new end.
    [[nodiscard]] Clock::time_point resume(Clock::time_point now, const RateFloor& floor) {
        if (paused_) began_ += now - paused_at_;
        paused_ = false;
        return began_ + floor.window();
    }
    // Bytes per second over the time the window ran until `now` (a
    // millisecond at least).
    double rate(Clock::time_point now) const {
        const auto ran = std::max<Clock::duration>((paused_ ? paused_at_ : now) - began_, std::chrono::milliseconds(1));
        return static_cast<double>(moved_) / std::chrono::duration<double>(ran).count();
    }

private:
    std::size_t moved_ = 0;
    Clock::time_point began_{};
    Clock::time_point paused_at_{};
    bool paused_ = false;
};

}  // namespace tv::server::transport
