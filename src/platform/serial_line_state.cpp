// What changed between two snapshots of a serial line: the error bits and the events that a
// port reports, the same on every system.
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

}  // namespace vantor
