#include "model/clock.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tv {
namespace {

class SystemClock final : public Clock {
public:
    SysTime now() const override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

class OsRandom final : public IdSource {
public:
    void random_bytes(std::array<std::uint8_t, 16>& out) override {
        std::size_t filled = 0;
        while (filled < out.size()) {
            ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Without a random source no id can be made: a broken system.
                std::perror("tavrello: getrandom");
                std::abort();
            }
            filled += static_cast<std::size_t>(n);
        }
    }
};

SystemClock system_clock_instance;
OsRandom os_random_instance;
std::atomic<const Clock*> current_clock{&system_clock_instance};
std::atomic<IdSource*> current_ids{&os_random_instance};

}  // namespace

const Clock& clock() { return *current_clock.load(std::memory_order_acquire); }
IdSource& id_source() { return *current_ids.load(std::memory_order_acquire); }

ScopedClock::ScopedClock(const Clock& c) : previous_(current_clock.exchange(&c)) {}
ScopedClock::~ScopedClock() { current_clock.store(previous_); }

ScopedIdSource::ScopedIdSource(IdSource& s) : previous_(current_ids.exchange(&s)) {}
ScopedIdSource::~ScopedIdSource() { current_ids.store(previous_); }

}  // namespace tv
