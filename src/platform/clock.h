// The wrapping 32-bit millisecond clock and 55 ms ticks.
#pragma once

#include <cstdint>

namespace vantor {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform clock the
// system assumes.
std::uint32_t TimeGetTime();
// Tests move the clock to exercise the wrap: the offset is added to every reading.
void SetClockOffsetForTesting(std::uint32_t offsetMs);

inline constexpr std::uint32_t MsPerTick = 55;
// The longest tick timer: half of the tick range of the 32-bit clock.
inline constexpr std::uint32_t MaxTicks = 39045157;
// Number of distinct tick values before the tick count goes back to 0 (ticks 0 .. 78090314).
inline constexpr std::uint32_t TicksPerClockWrap = 0xFFFFFFFFu / MsPerTick + 1;

// Current tick: TimeGetTime() / 55.
std::uint32_t CurrentTick();

// A tick timer: start tick and end tick (start plus requested ticks, at most MaxTicks).
struct TEventTimer {
    std::uint32_t StartTicks = 0;
    std::uint32_t ExpireTicks = 0;
};

// Arms the timer for the given ticks from now (clamped to 0 .. MaxTicks).
void NewTimer(TEventTimer& timer, std::int32_t ticks);
// Wrap-aware expiry test against the given current tick: expired when the end tick is below
// the current tick, or when the clock has wrapped (current below start) and more than the
// requested ticks have passed counting across the wrap (end tick below current +
// TicksPerClockWrap), so a timer armed just before the wrap still fires on time.
bool TickTimerExpired(const TEventTimer& timer, std::uint32_t nowTick);
inline bool TimerExpired(const TEventTimer& timer) {
    return TickTimerExpired(timer, CurrentTick());
}

void SleepMs(std::uint32_t ms);

}  // namespace vantor
