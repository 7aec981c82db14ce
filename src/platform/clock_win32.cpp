// The 32-bit millisecond clock on the system's tick count.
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

void SleepMs(std::uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace vantor
