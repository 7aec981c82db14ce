// The 55 ms ticks and the tick timers, on top of each system's millisecond clock.
#include "platform/clock.h"

namespace vantor {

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

}  // namespace vantor
