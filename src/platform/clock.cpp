// The 32-bit millisecond clock on the monotonic system clock, and the 55 ms tick timers.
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
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms) + clockOffset.load(std::memory_order_relaxed);
}

void SetClockOffsetForTesting(std::uint32_t offsetMs) {
    clockOffset.store(offsetMs, std::memory_order_relaxed);
}

std::uint32_t CurrentTick() {
    return TimeGetTime() / MsPerTick;
}

void NewTimer(TEventTimer& timer, std::int32_t ticks) {
    std::uint32_t n = 0;
    if (ticks > 0)
        n = static_cast<std::uint32_t>(ticks) > MaxTicks ? MaxTicks
                                                         : static_cast<std::uint32_t>(ticks);
    timer.StartTicks = CurrentTick();
    timer.ExpireTicks = timer.StartTicks + n;
}

bool TickTimerExpired(const TEventTimer& timer, std::uint32_t nowTick) {
    if (timer.ExpireTicks < nowTick) return true;
    // The tick count went back to 0 since the timer was armed: count the ticks up to the wrap
    // as well. The end tick is start plus the requested ticks (not reduced at the wrap), so it
    // has passed once it is below the current tick plus the length of one clock period.
    if (nowTick < timer.StartTicks) {
        return static_cast<std::uint64_t>(timer.ExpireTicks) <
               static_cast<std::uint64_t>(nowTick) + TicksPerClockWrap;
    }
    return false;
}

void SleepMs(std::uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace vantor
