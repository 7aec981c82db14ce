// The platform layer's words for what it waits on: a handle the operating system knows a
// device, socket or event by, and the readiness a wait asks for or reports.
#pragma once

namespace vantor {

// What the system knows a device, socket or event by. Callers hold and pass it; only the
// platform layer looks inside.
using TPlatformHandle = int;
inline constexpr TPlatformHandle NoPlatformHandle = -1;

// Readiness bits: what a watch or wait asks for (Read, Write) and what it reports (also Error
// and HangUp, which are reported whether asked for or not).
enum class TReadiness : unsigned { None = 0, Read = 1, Write = 2, Error = 4, HangUp = 8 };

constexpr TReadiness operator|(TReadiness a, TReadiness b) {
    return static_cast<TReadiness>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr TReadiness operator&(TReadiness a, TReadiness b) {
    return static_cast<TReadiness>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
constexpr TReadiness& operator|=(TReadiness& a, TReadiness b) {
    return a = a | b;
}
// True when set holds any of bits.
constexpr bool Has(TReadiness set, TReadiness bits) {
    return (set & bits) != TReadiness::None;
}

}  // namespace vantor
