// The serial parts that are the same on every system: what changed between two snapshots of a
// line (the error bits and the events that a port reports), and the one-buffer read.
#include "platform/serial.h"

namespace vantor {

std::uint32_t SerialLineErrorsBetween(const TSerialLineState& a, const TSerialLineState& b) {
    std::uint32_t bits = 0;
    if (a.RxOverflow != b.RxOverflow) bits |= SerialErrRxOverflow;
    if (a.Overrun != b.Overrun) bits |= SerialErrOverrun;
    if (a.Parity != b.Parity) bits |= SerialErrParity;
    if (a.Framing != b.Framing) bits |= SerialErrFraming;
    if (a.Break != b.Break) bits |= SerialErrBreak;
    return bits;
}

std::uint32_t SerialEventsBetween(const TSerialLineState& a, const TSerialLineState& b) {
    const std::uint8_t changed = a.Signals ^ b.Signals;
    std::uint32_t events = 0;
    if (a.Cts != b.Cts || (changed & ModemCtsOn)) events |= SerialEvCts;
    if (a.Dsr != b.Dsr || (changed & ModemDsrOn)) events |= SerialEvDsr;
    if (a.Dcd != b.Dcd || (changed & ModemDcdOn)) events |= SerialEvDcd;
    if (a.Ring != b.Ring || (changed & ModemRingOn)) events |= SerialEvRing;
    if (a.Break != b.Break) events |= SerialEvBreak;
    const std::uint32_t errors = SerialLineErrorsBetween(a, b) & ~SerialErrBreak;
    if (errors != 0) events |= SerialEvError;
    return events;
}

int TSerialDevice::Read(std::uint8_t* dest, int max, int& systemError) {
    if (max <= 0) {
        systemError = 0;
        return 0;
    }
    const std::span<std::uint8_t> one(dest, static_cast<std::size_t>(max));
    return Read(std::span<const std::span<std::uint8_t>>(&one, 1), systemError);
}

}  // namespace vantor
