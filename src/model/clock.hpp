// The two sources of non-determinism of the core, the clock and the random id
// source, behind small interfaces. Production code reads the process-wide
// instance; tests install a fixed clock or a counting id source for the length
// of a scope, so every timestamp and id in their results is predictable.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace tv {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // UTC wall-clock time: timestamps and due-date comparisons.
    virtual SysTime now() const = 0;
    // Monotonic time: intervals that must not jump with the wall clock.
    virtual MonoTime monotonic() const = 0;
};

class IdSource {
public:
    virtual ~IdSource() = default;
    // Fills 16 bytes from a cryptographically strong source.
    virtual void random_bytes(std::array<std::uint8_t, 16>& out) = 0;
};

// The instances in force; the system clock and the OS random source unless a
// scope below replaced them.
const Clock& clock();
IdSource& id_source();

// Installs a clock or an id source for the lifetime of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* previous_;
};

class ScopedIdSource {
public:
    explicit ScopedIdSource(IdSource& source);
    ~ScopedIdSource();
    ScopedIdSource(const ScopedIdSource&) = delete;
    ScopedIdSource& operator=(const ScopedIdSource&) = delete;

private:
    IdSource* previous_;
};

}  // namespace tv
