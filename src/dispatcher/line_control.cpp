// Line settings, flow control, DTR and RTS, RS-485, modem status and line errors.
#include <algorithm>

#include "dispatcher/base_dispatcher.h"
#include "errors/error_codes.h"
#include "platform/clock.h"

namespace vantor {

namespace {

// This platform's serial drivers toggle RTS for RS-485 themselves (the device's own
// turnaround), as the newer Windows family does; the older family's manual turnaround with a
// UART base address does not apply.
constexpr bool DeviceTogglesRts = true;

// Indexed by code minus 0xFF10. A zero entry is a code with no rate, and BaudFromCode hands such a
// code back unchanged.
constexpr std::array<std::uint32_t, 24> LegacyRates = {
    110, 300, 600, 1200,  2400, 4800, 9600, 14400,  19200, 0, 0, 38400,
    0,   0,   0,   56000, 0,    0,    0,    128000, 0,     0, 0, 256000};

}  // namespace

// Turns a stored rate code into bits per second. 0xFEFF gives 115200, and codes 0xFF10 through
// 0xFF27 are looked up in LegacyRates. Any other value is taken as a plain rate. Example: 0xFF16
// is index 6, so 9600; 0xFF19 is index 9, a zero entry, so 0xFF19 itself comes back.
std::uint32_t BaudFromCode(std::uint32_t code) {
    if (code == 0xFEFF) {
        return 115200;
    }
    // The upper bound is 0xFF10 + 24, which keeps the index inside the table's 24 entries.
    if (code >= 0xFF10 && code < 0xFF10 + LegacyRates.size()) {
        const std::uint32_t rate = LegacyRates[code - 0xFF10];
        return rate != 0 ? rate : code;
    }
    return code;
}

// Sentinels keep the current value: baud 0, parity 5 and dataBits 9. stopBits 3 keeps the stop
// code, and any other stop value is clamped to 1 or 2. Returns 0 without draining or writing when
// the result would equal the device's settings; otherwise waits for output to drain and then
// writes.
std::int32_t TDizBaseDispatcher::SetLineParams(std::int32_t baud, std::int32_t parity,
                                               std::int32_t dataBits, std::int32_t stopBits) {
    std::uint32_t newBaud = 0;
    std::uint8_t newParity = 0;
    std::uint8_t newByteSize = 0;
    std::uint8_t newStop = 0;
    std::uint32_t newFlags = 0;
    {
        std::lock_guard guard(dispatcherLock_);
        ReadLineSettings(lineSettings_);
        const TLineSettings& record = lineSettings_;
        // Binary and continue-on-Xoff are forced on, and parity checking, DSR sensitivity and null
        // stripping are forced off. A call made only of sentinels therefore still writes when the
        // device had these bits otherwise.
        newFlags =
            (record.Flags | TLineSettings::fBinary | TLineSettings::fTXContinueOnXoff) &
            ~(TLineSettings::fParity | TLineSettings::fDsrSensitivity | TLineSettings::fNull);
        // For example, 0 becomes 1 and 7 becomes 2; 3 is left alone to mean "keep".
        if (stopBits != 3) {
            stopBits = std::clamp(stopBits, 1, 2);
        }
        newBaud = baud == 0 ? record.BaudRate : static_cast<std::uint32_t>(baud);
        newParity = parity == 5 ? record.Parity : static_cast<std::uint8_t>(parity);
        newStop = record.StopBits;
        newByteSize = dataBits == 9 ? record.ByteSize : static_cast<std::uint8_t>(dataBits);
        // Five data bits force stop code 1 even when stopBits is 3.
        if (dataBits == 5) {
            newStop = 1;
        }
        // A requested count of 1 is stored as code 0 and 2 as code 2. A byte size of 5, whether
        // requested or kept, overrides that to code 1.
        if (stopBits != 3) {
            newStop = stopBits == 1 ? 0 : 2;
            if (newByteSize == 5) {
                newStop = 1;
            }
        }
        // Compares against the values just read, flags included, so an unchanged request costs no
        // drain and no device write.
        if (newBaud == record.BaudRate && newParity == record.Parity &&
            newByteSize == record.ByteSize && newStop == record.StopBits &&
            newFlags == record.Flags) {
            return 0;
        }
    }
    // The lock is released first, because the drain wait can sleep for seconds and takes the lock
    // itself. Holding it would stall every other dispatcher call for that time.
    WaitOutputDrained();
    std::lock_guard guard(dispatcherLock_);
    // Rereads, because the settings may have changed while the lock was free. The values computed
    // above are laid over the fresh record, and its other fields are kept.
    ReadLineSettings(lineSettings_);
    lineSettings_.BaudRate = newBaud;
    lineSettings_.Parity = newParity;
    lineSettings_.ByteSize = newByteSize;
    lineSettings_.StopBits = newStop;
    lineSettings_.Flags = newFlags;
    return ApplyLineSettings(lineSettings_);
}

// The baud goes through BaudFromCode. Stop code 0 reports 1, and any non-zero code reports 2.
TLineParams TDizBaseDispatcher::GetLineParams() {
    std::lock_guard guard(dispatcherLock_);
    ReadLineSettings(lineSettings_);
    TLineParams params;
    params.Baud = static_cast<std::int32_t>(BaudFromCode(lineSettings_.BaudRate));
    params.Parity = lineSettings_.Parity;
    params.DataBits = lineSettings_.ByteSize;
    params.StopBits = lineSettings_.StopBits != 0 ? 2 : 1;
    return params;
}

// Unless a line is under automatic handshake, its control field is rebuilt from the stored state:
// enabled when on, cleared when off. lastBaud_ is recorded for WaitOutputDrained. The result is
// WriteLineSettings', not that of the line calls that follow. Callers hold dispatcherLock_.
std::int32_t TDizBaseDispatcher::ApplyLineSettings(TLineSettings& settings) {
    if (!dtrAuto_) {
        settings.Flags &= ~TLineSettings::fDtrControlMask;
        if (dtrState_) settings.Flags |= TLineSettings::fDtrControlEnable;
    }
    if (!rtsAuto_) {
        settings.Flags &= ~TLineSettings::fRtsControlMask;
        if (rtsState_) settings.Flags |= TLineSettings::fRtsControlEnable;
    }
    const std::int32_t r = WriteLineSettings(settings);
    lastBaud_ = settings.BaudRate;
    SetDTR(dtrState_);
    // In RS-485 mode RTS is not driven from rtsState_ here.
    if (!rs485_) {
        SetRTS(rtsState_);
    }
    return r;
}

// Polls OutUsed every 2 ms, at most 5000 times (about 10 s), then sleeps for 18 character times. t
// is in 100 ns units and is rounded up to milliseconds. Example: 9600 baud, 8 bits, no parity,
// stop code 0 gives bits = 10. Then 10000000/9600 = 1041, 1041*10*18 = 187380, and the sleep is 19
// ms. At 115200 this gives 15480 and 2 ms. A t under 10000 is doubled.
void TDizBaseDispatcher::WaitOutputDrained() {
    for (int i = 0; i < 5000 && OutUsed() > 0; ++i) {
        SleepMs(2);
    }
    TLineSettings settings;
    {
        std::lock_guard guard(dispatcherLock_);
        ReadLineSettings(lineSettings_);
        settings = lineSettings_;
    }
    std::uint32_t bits = settings.ByteSize + 2u;
    if (settings.Parity != 0) ++bits;
    if (settings.StopBits != 0) ++bits;
    // Uses the rate last written rather than the settings just read. A zero lastBaud_ maps to 0.
    const std::uint32_t rate = BaudFromCode(lastBaud_);
    if (rate == 0) {
        return;  // no rate known: nothing sensible to wait for
    }
    std::uint64_t t = static_cast<std::uint64_t>(10000000u / rate) * bits * 18u;
    if (t < 10000) {
        t *= 2;
    }
    SleepMs(static_cast<std::uint32_t>((t + 9999) / 10000));
}

// Under handshake this returns 1 and leaves both the line and dtrState_ alone. Otherwise the
// requested state is recorded even when the call fails, and a negative result becomes
// errBadArgument.
std::int32_t TDizBaseDispatcher::SetDTR(bool on) {
    if (dtrAuto_) {
        return 1;
    }
    const std::int32_t r = LineFunction(on ? LineSetDTR : LineClrDTR);
    dtrState_ = on;
    return r < 0 ? errBadArgument : r;
}

std::int32_t TDizBaseDispatcher::SetRTS(bool on) {
    if (rtsAuto_) {
        return 1;
    }
    const std::int32_t r = LineFunction(on ? LineSetRTS : LineClrRTS);
    rtsState_ = on;
    return r < 0 ? errBadArgument : r;
}

// full must lie between resume and inSize_, and this is checked before locking. XoffLim is the
// room left when full bytes are queued. Example: inSize_ 4096, full 3000 and resume 1000 give
// XoffLim 1096 and XonLim 1000. A line not put under handshake is driven from its stored state.
std::int32_t TDizBaseDispatcher::SetHardwareFlow(std::int32_t full, std::int32_t resume,
                                                 std::int32_t options) {
    if (full < resume || full > inSize_) {
        return errBadArgument;
    }
    std::lock_guard guard(dispatcherLock_);
    ReadLineSettings(lineSettings_);
    TLineSettings& s = lineSettings_;
    s.Flags &= ~(TLineSettings::fRtsControlMask | TLineSettings::fDtrControlMask |
                 TLineSettings::fOutxDsrFlow | TLineSettings::fOutxCtsFlow);
    dtrAuto_ = false;
    rtsAuto_ = false;
    if ((options & HwFlowUseDTR) != 0) {
        s.Flags |= TLineSettings::fDtrControlHandshake;
        dtrAuto_ = true;
    } else if (dtrState_) {
        s.Flags |= TLineSettings::fDtrControlEnable;
    }
    if ((options & HwFlowUseRTS) != 0) {
        s.Flags |= TLineSettings::fRtsControlHandshake;
        rtsAuto_ = true;
    } else if (rtsState_) {
        s.Flags |= TLineSettings::fRtsControlEnable;
    }
    // In RS-485 mode the device toggles RTS. rtsAuto_ makes SetRTS return 1 and keeps
    // ApplyLineSettings from rewriting the RTS field.
    if (rs485_ && DeviceTogglesRts) {
        s.Flags = (s.Flags & ~TLineSettings::fRtsControlMask) | TLineSettings::fRtsControlToggle;
        rtsAuto_ = true;
    }
    s.XoffLim = static_cast<std::uint16_t>(inSize_ - full);
    s.XonLim = static_cast<std::uint16_t>(resume);
    if ((options & HwFlowRequireDSR) != 0) s.Flags |= TLineSettings::fOutxDsrFlow;
    if ((options & HwFlowRequireCTS) != 0) s.Flags |= TLineSettings::fOutxCtsFlow;
    return ApplyLineSettings(s);
}

// Same bounds as SetHardwareFlow. Either option resets the flow characters to 17 and 19,
// overwriting any set by SetFlowChars. Thresholds are written only for the receive option.
std::int32_t TDizBaseDispatcher::SetSoftwareFlow(std::int32_t full, std::int32_t resume,
                                                 std::int32_t options) {
    if (full < resume || full > inSize_) {
        return errBadArgument;
    }
    std::lock_guard guard(dispatcherLock_);
    ReadLineSettings(lineSettings_);
    TLineSettings& s = lineSettings_;
    s.Flags &= ~(TLineSettings::fOutX | TLineSettings::fInX);
    if ((options & SwFlowReceive) != 0) {
        s.Flags |= TLineSettings::fInX;
        s.XoffLim = static_cast<std::uint16_t>(inSize_ - full);
        s.XonLim = static_cast<std::uint16_t>(resume);
        s.XonChar = 17;
        s.XoffChar = 19;
    }
    if ((options & SwFlowTransmit) != 0) {
        s.Flags |= TLineSettings::fOutX;
        s.XonChar = 17;
        s.XoffChar = 19;
    }
    return ApplyLineSettings(s);
}

// Clears only the two enable flags; thresholds and characters stay for a later SetSoftwareFlow.
std::int32_t TDizBaseDispatcher::SoftwareFlowOff() {
    std::lock_guard guard(dispatcherLock_);
    ReadLineSettings(lineSettings_);
    lineSettings_.Flags &= ~(TLineSettings::fOutX | TLineSettings::fInX);
    return ApplyLineSettings(lineSettings_);
}

std::int32_t TDizBaseDispatcher::SetFlowChars(std::uint8_t xon, std::uint8_t xoff) {
    std::lock_guard guard(dispatcherLock_);
    ReadLineSettings(lineSettings_);
    lineSettings_.XonChar = xon;
    lineSettings_.XoffChar = xoff;
    return ApplyLineSettings(lineSettings_);
}

// Rebuilds the option bits from the device flags. The fields are filled from lineSettings_ even
// when the read in Result failed. RTS toggle mode does not count as HwFlowUseRTS, and thresholds
// are not reported.
TFlowSettings TDizBaseDispatcher::GetFlowSettings() {
    std::lock_guard guard(dispatcherLock_);
    TFlowSettings flow;
    flow.Result = ReadLineSettings(lineSettings_);
    const std::uint32_t f = lineSettings_.Flags;
    if ((f & TLineSettings::fDtrControlMask) == TLineSettings::fDtrControlHandshake)
        flow.HwOptions |= HwFlowUseDTR;
    if ((f & TLineSettings::fRtsControlMask) == TLineSettings::fRtsControlHandshake)
        flow.HwOptions |= HwFlowUseRTS;
    if ((f & TLineSettings::fOutxDsrFlow) != 0) flow.HwOptions |= HwFlowRequireDSR;
    if ((f & TLineSettings::fOutxCtsFlow) != 0) flow.HwOptions |= HwFlowRequireCTS;
    if ((f & TLineSettings::fInX) != 0) flow.SwOptions |= SwFlowReceive;
    if ((f & TLineSettings::fOutX) != 0) flow.SwOptions |= SwFlowTransmit;
    flow.XonChar = lineSettings_.XonChar;
    flow.XoffChar = lineSettings_.XoffChar;
    return flow;
}

// Only stores the flag. It takes effect at the next SetHardwareFlow and ApplyLineSettings.
void TDizBaseDispatcher::SetRS485Mode(bool on) {
    std::lock_guard guard(dispatcherLock_);
    rs485_ = on;
    // Thread priorities and the UART base address query have no counterpart on this platform.
}

void TDizBaseDispatcher::SetThreadBoost(std::uint8_t boost) {
    if (boost == threadBoost_) {
        return;
    }
    threadBoost_ = boost;  // thread priorities have no required counterpart here
}

// The low four bits of the old status are kept, and the rest comes from the signals just read; a
// failed read counts as none set. A pending ring is taken and cleared atomically. The full value
// is returned, and then only the keepMask bits stay. For example, 0xF0 drops the low bits after
// this read.
std::uint8_t TDizBaseDispatcher::ReadModemStatus(std::uint8_t keepMask) {
    std::uint8_t signals = 0;
    if (!ReadModemSignals(signals)) {
        signals = 0;
    }
    std::lock_guard guard(dispatcherLock_);
    modemStatus_ = static_cast<std::uint8_t>(signals | (modemStatus_ & 0x0F));
    if (ringFlag_.exchange(false)) {
        modemStatus_ |= MsDeltaRI;
    }
    const std::uint8_t result = modemStatus_;
    modemStatus_ &= keepMask;
    return result;
}

// Takes dispatcherLock_, which ReadModemStatus takes again on the same thread. Each changed high
// bit then sets its low partner. Example: old 0x10 and new 0x30 give xor 0x20, shifted to 0x02.
void TDizBaseDispatcher::UpdateModemDeltas() {
    std::lock_guard guard(dispatcherLock_);
    const std::uint8_t old = modemStatus_;
    ReadModemStatus(0xFF);
    modemStatus_ |= static_cast<std::uint8_t>(((modemStatus_ ^ old) & 0xF0) >> 4);
}

// Stores the device snapshot under statusMutex_. The low five error bits accumulate in lineErrors_
// until TakeLineError or TakeLineBreak clears them.
void TDizBaseDispatcher::RefreshLineErrors() {
    TDeviceStatus status = DeviceStatusSnapshot();
    const std::int32_t bits = ReadDeviceErrors(status);
    {
        std::lock_guard guard(statusMutex_);
        deviceStatus_ = status;
    }
    if ((static_cast<std::uint32_t>(bits) & 0x1F) != 0) {
        lineErrors_.fetch_or(static_cast<std::uint32_t>(bits) & 0x1F);
        NudgeDispatch();  // an armed line-error trigger looks at the new bits
    }
}

// Reports one code by priority: overflow 1, overrun 2, parity 3, framing 4, and break 9 only when
// none of those is set. All four error bits are cleared together, so overrun plus framing returns
// 2 and the framing bit is gone. Break stays set for TakeLineBreak.
std::int32_t TDizBaseDispatcher::TakeLineError() {
    std::lock_guard guard(dispatcherLock_);
    // Read and clear in one step: RefreshLineErrors adds bits without the dispatcher lock, so
    // an error raised between a separate read and clear would be cleared without being seen.
    const std::uint32_t bits =
        lineErrors_.fetch_and(~(LeRxOverflow | LeOverrun | LeParity | LeFraming));
    std::int32_t code = 0;
    if ((bits & LeRxOverflow) != 0)
        code = 1;
    else if ((bits & LeOverrun) != 0)
        code = 2;
    else if ((bits & LeParity) != 0)
        code = 3;
    else if ((bits & LeFraming) != 0)
        code = 4;
    else if ((bits & LeBreak) != 0)
        code = 9;
    return code;
}

bool TDizBaseDispatcher::TakeLineBreak() {
    std::lock_guard guard(dispatcherLock_);
    // Clears break and reports in one atomic step whether it was set.
    return (lineErrors_.fetch_and(~LeBreak) & LeBreak) != 0;
}

void TDizBaseDispatcher::SetOptionBits(std::uint32_t bits) {
    std::lock_guard guard(dispatcherLock_);
    optionWord_ |= bits;
}

void TDizBaseDispatcher::ClearOptionBits(std::uint32_t bits) {
    std::lock_guard guard(dispatcherLock_);
    optionWord_ &= ~bits;
}

std::uint8_t TDizBaseDispatcher::ModemStatus() {
    std::lock_guard guard(dispatcherLock_);
    return modemStatus_;
}

// The nudge comes after the lock is released, so triggers that look at the status read the new
// bits.
void TDizBaseDispatcher::SetModemStatusBits(std::uint8_t bits) {
    {
        std::lock_guard guard(dispatcherLock_);
        modemStatus_ |= bits;
    }
    NudgeDispatch();
}

void TDizBaseDispatcher::ClearModemStatusBits(std::uint8_t bits) {
    {
        std::lock_guard guard(dispatcherLock_);
        modemStatus_ &= static_cast<std::uint8_t>(~bits);
    }
    NudgeDispatch();
}

// Read without the lock; the bits can change at any moment after.
std::uint32_t TDizBaseDispatcher::LineErrorBits() {
    return lineErrors_.load();
}

}  // namespace vantor
