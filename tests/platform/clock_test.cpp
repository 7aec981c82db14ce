/*
 * Tests the tick timer helpers against wraps of the tick counter and of the millisecond clock. The
 * table tests build TEventTimer values directly or through NewTimer, then check TickTimerExpired
 * and the clamped span. The clock tests move TimeGetTime close to its 32-bit wrap with
 * SetClockOffsetForTesting. A guard object puts the offset back to 0 afterwards.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sync.h"

namespace vantor {
namespace {

constexpr std::uint32_t LastTick = TicksPerClockWrap - 1;  // 78090314

// The end tick itself still counts as running. Worked case: start LastTick - 14 plus 20 is stored
// unreduced as LastTick + 6, which is tick 5 after the wrap, so now 5 is not expired and now 6 is.
TEST(TickTimer, ExpiryAroundTheClockWrap) {
    struct TCase {
        const char* what;
        std::uint32_t start;
        std::uint32_t ticks;
        std::uint32_t now;
        bool expired;
    };
    const TCase cases[] = {
        {"not yet", 100, 10, 105, false},
        {"at the end tick", 100, 10, 110, false},
        {"one past the end tick", 100, 10, 111, true},
        {"zero ticks, same tick", 500, 0, 500, false},
        {"zero ticks, next tick", 500, 0, 501, true},
        {"armed before the wrap, last tick", LastTick - 14, 20, LastTick, false},
        {"armed before the wrap, tick 0", LastTick - 14, 20, 0, false},
        {"armed before the wrap, exactly used up", LastTick - 14, 20, 5, false},
        {"armed before the wrap, passed", LastTick - 14, 20, 6, true},
        {"armed before the wrap, long passed", LastTick - 14, 20, 1000, true},
        {"longest timer across the wrap, not yet", LastTick - 314, MaxTicks, MaxTicks - 316, false},
        {"longest timer across the wrap, passed", LastTick - 314, MaxTicks, MaxTicks - 314, true},
        {"longest timer without wrap", 0, MaxTicks, MaxTicks, false},
        {"longest timer without wrap, passed", 0, MaxTicks, MaxTicks + 1, true},
    };
    for (const auto& c : cases) {
        TEventTimer timer{c.start, c.start + c.ticks};
        EXPECT_EQ(TickTimerExpired(timer, c.now), c.expired) << c.what;
    }
}

// Negative requests give a span of 0, and requests above MaxTicks, up to INT32_MAX, give MaxTicks;
// the span is the unsigned difference of the two stored ticks.
TEST(TickTimer, NewTimerClampsTicks) {
    const struct {
        std::int32_t ticks;
        std::uint32_t span;
    } cases[] = {{-5, 0},
                 {0, 0},
                 {1, 1},
                 {36, 36},
                 {static_cast<std::int32_t>(MaxTicks), MaxTicks},
                 {static_cast<std::int32_t>(MaxTicks) + 100, MaxTicks},
                 {INT32_MAX, MaxTicks}};
    for (const auto& c : cases) {
        TEventTimer timer;
        NewTimer(timer, c.ticks);
        EXPECT_EQ(timer.ExpireTicks - timer.StartTicks, c.span) << c.ticks;
    }
}

// A timer armed a moment before the 32-bit millisecond clock wraps fires after its ticks,
// not half a clock period later.
TEST(TickTimer, TimerArmedJustBeforeTheWrapFires) {
    // The destructor puts the offset back even when an ASSERT below returns early, so later tests
    // read the real clock.
    struct TRestore {
        ~TRestore() { SetClockOffsetForTesting(0); }
    } restore;
    SetClockOffsetForTesting(0);
    const std::uint32_t raw = TimeGetTime();
    SetClockOffsetForTesting(0xFFFFFFFFu - raw - 80);  // the clock wraps in about 80 ms

    const std::uint32_t armedAt = TimeGetTime();
    TEventTimer timer;
    NewTimer(timer, 3);
    // A start above LastTick - 3 with 3 ticks puts the end past LastTick, so the timer can only
    // expire across the wrap.
    ASSERT_GT(timer.StartTicks, LastTick - 3);

    bool expired = false;
    bool wrapped = false;
    for (int i = 0; i < 2000 && !expired; ++i) {  // at most about 10 s
        wrapped = wrapped || TimeGetTime() < armedAt;
        expired = TimerExpired(timer);
        if (!expired) SleepMs(5);
    }
    ASSERT_TRUE(expired);
    EXPECT_TRUE(wrapped || TimeGetTime() < armedAt);
    // Never early: three full ticks have passed (the arming tick may have been almost over).
    EXPECT_GE(static_cast<std::uint32_t>(TimeGetTime() - armedAt), 3 * MsPerTick - MsPerTick + 1);
}

TEST(Clock, CurrentTickIsClockDividedBy55) {
    struct TRestore {
        ~TRestore() { SetClockOffsetForTesting(0); }
    } restore;
    SetClockOffsetForTesting(0);
    const std::uint32_t raw = TimeGetTime();
    SetClockOffsetForTesting(0xFFFFFFFFu - raw - 100000u);
    const std::uint32_t before = TimeGetTime();
    const std::uint32_t tick = CurrentTick();
    const std::uint32_t after = TimeGetTime();
    EXPECT_GE(tick, before / MsPerTick);
    EXPECT_LE(tick, after / MsPerTick);
    EXPECT_GT(tick, LastTick - 2000);
}

}  // namespace
}  // namespace vantor
