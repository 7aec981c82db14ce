// The 32-bit millisecond clock on the monotonic system clock.
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace vantor {

namespace {
std::atomic<std::uint32_t> clockOffset{0};
}

std::uint32_t TimeGetTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits so seconds times 1000 cannot overflow; the cast below keeps the low 32
    // bits, wrapping every 2^32 ms.
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Unsigned addition of the test offset also wraps modulo 2^32.
    return static_cast<std::uint32_t>(ms) + clockOffset.load(std::memory_order_relaxed);
}

void SetClockOffsetForTesting(std::uint32_t offsetMs) {
    clockOffset.store(offsetMs, std::memory_order_relaxed);
}

void SleepMs(std::uint32_t ms) {
    // Splits into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // After a signal interrupts the sleep, rem holds the unslept time and the loop sleeps only
    // that.
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace vantor
