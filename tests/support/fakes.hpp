// Deterministic stand-ins for the clock and the id source.
#pragma once

#include <string>
#include <string_view>

#include "model/clock.hpp"
#include "model/timestamp.hpp"

namespace tv::testing {

// A wall clock that stands still until a test moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(SysTime now) : now_(now) {}
    // Starts at a timestamp text such as "2024-05-01T09:30:00.000Z".
    explicit FixedClock(std::string_view timestamp);
    SysTime now() const override { return now_; }
    MonoTime monotonic() const override { return MonoTime{} + (now_ - SysTime{}); }
    void set(SysTime t) { now_ = t; }
    void advance(std::chrono::nanoseconds d) { now_ += d; }

private:
    SysTime now_;
};

// Ids "00000000000040008000000000000001", "...02", ...: valid version-4 ids in
// the order they were made.
class CountingIds final : public IdSource {
public:
    void random_bytes(std::array<std::uint8_t, 16>& out) override;

private:
    std::uint64_t next_ = 1;
};

// Installs a FixedClock at `timestamp` and CountingIds for its lifetime.
class Deterministic {
public:
    explicit Deterministic(std::string_view timestamp = "2024-05-01T09:30:00.000Z")
        : clock(timestamp), clock_scope_(clock), id_scope_(ids) {}
    FixedClock clock;
    CountingIds ids;

private:
    ScopedClock clock_scope_;
    ScopedIdSource id_scope_;
};

// The SysTime of a timestamp text; aborts the test on a bad literal.
SysTime at(std::string_view timestamp);

}  // namespace tv::testing
