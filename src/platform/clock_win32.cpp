// The 32-bit millisecond clock on the system's tick count, and the 55 ms tick timers.
#include <windows.h>

#include <atomic>

#include "platform/clock.h"

namespace vantor {

namespace {
std::atomic<std::uint32_t> clockOffset{0};
}

std::uint32_t TimeGetTime() {
    // GetTickCount64 does not wrap; its low 32 bits are the wrapping clock the layer promises.
    return static_cast<std::uint32_t>(::GetTickCount64()) +
           clockOffset.load(std::memory_order_relaxed);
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
    // as well (see clock.h).
    if (nowTick < timer.StartTicks) {
        return static_cast<std::uint64_t>(timer.ExpireTicks) <
               static_cast<std::uint64_t>(nowTick) + TicksPerClockWrap;
    }
    return false;
}

void SleepMs(std::uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace vantor
