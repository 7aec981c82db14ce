// Dispatcher core: registry, open and close, the dispatch buffer, byte I/O and line control.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "fixtures/fake_device_layer.h"
#include "platform/message_loop.h"

namespace vantor {
namespace {

using testing::TFakeDeviceLayer;
using TMode = TFakeDeviceLayer::TMode;

// Each test in this group runs after InitMainThread, which SetUp calls before every test body.
class DispatcherCore : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
};

// Builds count bytes counting up from first; as uint8_t the values wrap every 256, so Sequence(3,
// 'a') is "abc" and longer runs repeat, which is why the tests compare bytes by position.
std::vector<std::uint8_t> Sequence(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Pops every queued log entry as (kind, sub-kind, value, payload).
struct TLogEntry {
    int Kind;
    int SubKind;
    std::uint32_t Value;
    std::string Data;
};
// Drains the dispatcher's log queue until Pop returns nothing, so each call also clears it and a
// later call sees only newer entries; each record is read through TLogBuffer for its kind,
// sub-kind, value and payload.
std::vector<TLogEntry> TakeLog(TDizBaseDispatcher& d) {
    std::vector<TLogEntry> entries;
    while (auto record = d.LogQueue().Pop()) {
        const auto* entry = dynamic_cast<const TLogBuffer*>(record.get());
        const auto payload = entry->Payload();
        entries.push_back({entry->EntryKind(), entry->EntrySubKind(), entry->EntryValue(),
                           std::string(payload.begin(), payload.end())});
    }
    return entries;
}

// Handles are slots in a shared registry: a new dispatcher takes the first empty slot, and empty
// slots at the end are dropped, so once none is left the next one gets handle 0 and the count is
// 1.
TEST_F(DispatcherCore, RegistryReusesHandlesAndTrimsTheList) {
    auto first = std::make_unique<TFakeDeviceLayer>(TMode::Manual);
    auto second = std::make_unique<TFakeDeviceLayer>(TMode::Manual);
    const std::int32_t firstHandle = first->Handle();
    EXPECT_NE(firstHandle, second->Handle());
    EXPECT_EQ(TDizBaseDispatcher::DispatcherByHandle(firstHandle), first.get());

    first.reset();
    EXPECT_EQ(TDizBaseDispatcher::DispatcherByHandle(firstHandle), nullptr);
    auto third = std::make_unique<TFakeDeviceLayer>(TMode::Manual);
    EXPECT_EQ(third->Handle(), firstHandle) << "the first empty slot is reused";

    // The count is taken before the last two dispatchers go, so the shrink caused by their removal
    // can be seen.
    const std::int32_t count = TDizBaseDispatcher::RegistryCount();
    second.reset();
    third.reset();
    EXPECT_LT(TDizBaseDispatcher::RegistryCount(), count) << "empty entries at the end are trimmed";
    auto again = std::make_unique<TFakeDeviceLayer>(TMode::Manual);
    EXPECT_EQ(again->Handle(), 0) << "no dispatcher is left, so the list was trimmed to nothing";
    EXPECT_EQ(TDizBaseDispatcher::RegistryCount(), 1);
}

TEST_F(DispatcherCore, FindByDeviceFollowsTheDeviceNotAStaleCache) {
    TFakeDeviceLayer a(TMode::Manual);
    TFakeDeviceLayer b(TMode::Manual);
    ASSERT_EQ(a.Open(), 0);
    const std::int32_t id = a.DeviceId();
    EXPECT_EQ(TDizBaseDispatcher::FindByDevice<TFakeDeviceLayer>(id), &a);
    EXPECT_EQ(TDizBaseDispatcher::FindByDevice<TFakeDeviceLayer>(id), &a) << "from the cache";
    EXPECT_EQ(TDizBaseDispatcher::FindByDevice<TFakeDeviceLayer>(99999), nullptr);

    // The device was closed and its number handed to another dispatcher at once.
    a.SetDeviceId(-1);
    // The lookup above left id cached as belonging to a; moving the number to b checks that the
    // cache is checked against the device number before it is trusted.
    b.SetDeviceId(id);
    EXPECT_EQ(TDizBaseDispatcher::FindByDevice<TFakeDeviceLayer>(id), &b);
    b.SetDeviceId(-1);
}

// Codes traced from the table: an open result of -1 returns the negated stored system error (2
// gives -2, 5 gives -5) or errBadHandle when none is stored, -8 comes back as it is, and a refused
// set-up after a good open gives -87. In every case no buffer, no activity and no I/O remain.
TEST_F(DispatcherCore, OpenFailuresReportTheErrorAndLeaveNothingOpen) {
    struct TCase {
        const char* what;
        std::int32_t openResult;
        std::int32_t systemError;
        std::int32_t setupError;
        std::int32_t expected;
    } cases[] = {
        {"no such device", -1, 2, 0, -2},   {"device in use", -1, 5, 0, -5},
        {"out of memory", -8, 0, 0, -8},    {"no error stored still fails", -1, 0, 0, errBadHandle},
        {"set-up refused", 0, 87, 87, -87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeDeviceLayer d(TMode::Manual);
        // Only negative open results are injected; the set-up case opens normally and fails later.
        if (c.openResult < 0) d.FailOpen(c.openResult, c.systemError);
        if (c.setupError != 0) d.FailSetup(c.setupError);
        EXPECT_EQ(d.Open(), c.expected);
        EXPECT_EQ(d.DispatchBuffer(), nullptr);
        EXPECT_FALSE(d.DispatcherActive());
        EXPECT_EQ(d.PutByte('x'), errPortNotOpen);
        std::uint8_t b = 0;
        EXPECT_EQ(d.GetBlock(&b, 1), errBufferEmpty);
    }
}

// A DTR or RTS option bit raises that line and its absence lowers it, while a hardware-control bit
// hands the line to automatic control and issues no call for it.
TEST_F(DispatcherCore, OpenSetsLineOutputsFromTheOptionsByte) {
    struct TCase {
        std::uint8_t options;
        std::vector<std::int32_t> lineCalls;
        bool dtrAuto;
        bool rtsAuto;
    } cases[] = {
        {OpenOptDTR | OpenOptRTS, {LineSetDTR, LineSetRTS}, false, false},
        {0, {LineClrDTR, LineClrRTS}, false, false},
        {OpenOptHwDTR | OpenOptRTS, {LineSetRTS}, true, false},
        {OpenOptHwDTR | OpenOptHwRTS, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.options));
        TFakeDeviceLayer d(TMode::Manual);
        ASSERT_EQ(d.Open(4096, 4096, c.options), 0);
        EXPECT_EQ(d.OpenedName(), "fake");
        const auto calls = d.LineFunctionCalls();
        // Only the first calls are compared, since Open may make more line calls after these.
        ASSERT_GE(calls.size(), c.lineCalls.size());
        EXPECT_EQ(std::vector<std::int32_t>(calls.begin(),
                                            calls.begin() + static_cast<long>(c.lineCalls.size())),
                  c.lineCalls);
        EXPECT_EQ(d.DTRAuto(), c.dtrAuto);
        EXPECT_EQ(d.RTSAuto(), c.rtsAuto);
        EXPECT_EQ(d.LastBaud(), 115200u);
        EXPECT_EQ(d.DeviceSettings().BaudRate, 115200u);
        EXPECT_TRUE(d.DispatcherActive());
    }
}

// The device holds DispatchBufferSize + 10 bytes. The first fill takes exactly DispatchBufferSize
// and leaves 10 behind, and its log is thrown away so the next read sees only the second fill's
// entries.
TEST_F(DispatcherCore, FullBufferStopsReadingAndLogsUntilSpaceIsMade) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    d.BeginLog(0);
    const auto bytes = Sequence(DispatchBufferSize + 10);
    d.PushReceived(bytes);

    EXPECT_TRUE(d.FillDispatchBuffer());
    EXPECT_TRUE(d.DispatchBufferFull());
    EXPECT_EQ(d.InCount(), DispatchBufferSize);
    TakeLog(d);

    // With no space, the fill reads nothing but reports pending and logs one "Dispatch buffer
    // full." entry (kind 1, sub-kind 8).
    EXPECT_TRUE(d.FillDispatchBuffer()) << "a full buffer counts as pending";
    EXPECT_EQ(d.InCount(), DispatchBufferSize);
    const auto log = TakeLog(d);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Kind, 1);
    EXPECT_EQ(log[0].SubKind, 8);
    EXPECT_EQ(log[0].Value, 0u);
    EXPECT_EQ(log[0].Data, "Dispatch buffer full.");

    std::uint8_t one = 0xFF;
    // Taking one byte frees one slot, so the next fill reads one more byte and leaves 9 in the
    // device layer.
    ASSERT_EQ(d.GetBlock(&one, 1), 1);
    EXPECT_EQ(one, 0);
    EXPECT_FALSE(d.DispatchBufferFull());
    EXPECT_TRUE(d.FillDispatchBuffer());
    EXPECT_EQ(d.InCount(), DispatchBufferSize) << "the next pass reads what fits again";

    // Every byte comes out once, in order, including those the device layer kept back.
    std::vector<std::uint8_t> out(DispatchBufferSize);
    ASSERT_EQ(d.GetBlock(out.data(), DispatchBufferSize), DispatchBufferSize);
    // Byte 0 was taken above, so the full read holds bytes 1 to DispatchBufferSize and the last 9
    // follow from DispatchBufferSize + 1.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 1));
    EXPECT_TRUE(d.FillDispatchBuffer());
    std::vector<std::uint8_t> rest(9);
    ASSERT_EQ(d.GetBlock(rest.data(), 9), 9);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + DispatchBufferSize + 1));
    EXPECT_EQ(d.InCount(), 0);
    EXPECT_FALSE(d.FillDispatchBuffer()) << "nothing pending";
}

TEST_F(DispatcherCore, GetBlockWrapsAndIsAllOrNothing) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    std::vector<std::uint8_t> scratch(DispatchBufferSize);
    // Reading 8190 bytes leaves the read index at 8190; 10 more bytes then end at write index 8,
    // since (8190 + 10) wraps to 8 in a ring of 8192.
    d.PushReceived(Sequence(8190));
    d.FillDispatchBuffer();
    ASSERT_EQ(d.GetBlock(scratch.data(), 8190), 8190);
    ASSERT_EQ(d.DispatchReadIndex(), 8190);

    const auto tail = Sequence(10, 100);
    d.PushReceived(tail);
    d.FillDispatchBuffer();
    EXPECT_EQ(d.DispatchWriteIndex(), 8);
    EXPECT_EQ(d.InCount(), 10);

    struct TCase {
        std::int32_t length;
        std::int32_t result;
        std::int32_t readIndexAfter;
    } cases[] = {
        {11, errBufferEmpty, 8190},  // one more than buffered: nothing consumed
        {-1, errBadArgument, 8190},
        {0, 0, 8190},
        {10, 10, 8},  // 2 bytes from the end, 8 from the start
    };
    // The cases run in order on one dispatcher, so the refused lengths must consume nothing for
    // the last case to read all 10: 2 from the end of the ring, 8 from its start, leaving the read
    // index at 8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint8_t> out(16, 0xEE);
        EXPECT_EQ(d.GetBlock(out.data(), c.length), c.result);
        EXPECT_EQ(d.DispatchReadIndex(), c.readIndexAfter);
        if (c.result == 10) {
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.begin()));
        }
    }
    EXPECT_EQ(d.InCount(), 0);
}

// The output ring here is 16 bytes.
TEST_F(DispatcherCore, PutBlockTakesAllOrNothing) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(4096, 16), 0);
    d.BeginLog(0);

    EXPECT_EQ(d.PutBlock(nullptr, 0), 0);
    EXPECT_TRUE(TakeLog(d).empty()) << "an empty block logs nothing";

    const auto block = Sequence(17, 'a');
    // 17 bytes exceed the ring, so nothing is queued, and the log below shows nothing is logged
    // either.
    EXPECT_EQ(d.PutBlock(block.data(), 17), errOutputBufferTooSmall);
    EXPECT_TRUE(d.Written().empty());

    EXPECT_EQ(d.OutFree(), 16);
    EXPECT_EQ(d.PutBlock(block.data(), 16), 0);
    EXPECT_TRUE(d.OutRingFull());
    EXPECT_EQ(d.OutUsed(), 16);
    EXPECT_EQ(d.OutFree(), 0);
    EXPECT_EQ(d.PutByte('z'), errOutputBufferTooSmall);
    // Completing a send of one byte frees exactly one slot, enough for 'z'.
    d.CompleteSend(1);
    EXPECT_EQ(d.PutByte('z'), 0);
    EXPECT_EQ(d.WrittenText(), "abcdefghijklmnopz");

    // Each accepted block or byte logs one entry of kind 1, sub-kind 2, with its length as value
    // and its bytes as data.
    const auto log = TakeLog(d);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Kind, 1);
    EXPECT_EQ(log[0].SubKind, 2);
    EXPECT_EQ(log[0].Value, 16u);
    EXPECT_EQ(log[0].Data, "abcdefghijklmnop");
    EXPECT_EQ(log[1].Data, "z");
}

// With writes refused, PutBlock fails with errPutBlockFailed, the ring is not taken as full, the
// injected overrun shows because line errors are read again, and a single entry with value 0 and
// no data is logged. The 4-byte block fits the 4-byte ring exactly, so it goes through once writes
// are allowed.
TEST_F(DispatcherCore, RefusedWriteFailsWithoutMarkingTheRingFull) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(4096, 4), 0);
    d.BeginLog(0);
    d.SetRefuseWrites(true);
    d.RaiseLineErrors(LeOverrun);
    EXPECT_EQ(d.PutBlock("abcd", 4), errPutBlockFailed);
    EXPECT_FALSE(d.OutRingFull());
    EXPECT_EQ(d.LineErrorBits(), LeOverrun) << "the line errors are re-read";
    const auto log = TakeLog(d);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Value, 0u);
    EXPECT_TRUE(log[0].Data.empty());
    d.SetRefuseWrites(false);
    EXPECT_EQ(d.PutBlock("abcd", 4), 0);
}

TEST_F(DispatcherCore, PurgeDiscardsBothSides) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    d.PushReceived("0123456789");
    d.FillDispatchBuffer();
    // "more" stays in the device layer's queue, so purging input must empty both that queue and
    // the dispatch buffer.
    d.PushReceived("more");
    ASSERT_EQ(d.PutBlock("out", 3), 0);

    d.PurgeInput();
    EXPECT_EQ(d.InCount(), 0);
    EXPECT_EQ(d.DeviceInCount(), 0) << "the device layer's queue is emptied too";
    d.PurgeOutput();
    EXPECT_EQ(d.OutUsed(), 0);
}

// Closing purges each side once, drops both buffers and resets the device number to -1, after
// which writes fail with errPortNotOpen.
TEST_F(DispatcherCore, ClosePortClosesTheDeviceAndFreesTheBuffers) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    d.ClosePort();
    EXPECT_GE(d.CloseDeviceCount(), 1);
    EXPECT_EQ(d.DeviceId(), -1);
    EXPECT_EQ(d.PurgeCount(PurgeOutputSide), 1);
    EXPECT_EQ(d.PurgeCount(PurgeInputSide), 1);
    EXPECT_EQ(d.DispatchBuffer(), nullptr);
    EXPECT_EQ(d.OutputRing(), nullptr);
    EXPECT_FALSE(d.DispatcherActive());
    EXPECT_EQ(d.PutByte('x'), errPortNotOpen);
    EXPECT_EQ(d.InCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Line control

TEST_F(DispatcherCore, SetLineParamsKeepsOrChangesEachSetting) {
    // Out-of-range values keep the current setting: baud 0, parity 5, data bits 9 and stop bits 3
    // leave 115200, 0, 8 and 0. Stop bits 1 is stored as 0 and 2 as 2, with five data bits 2
    // becomes 1, and 9 ends as 2. Settings are written only when something changes, and the binary
    // and continue-on-XOFF flags are set each time.
    struct TCase {
        const char* what;
        std::int32_t baud, parity, dataBits, stopBits;
        std::uint32_t expBaud;
        std::uint8_t expParity, expByteSize, expStop;
        bool writes;
    } cases[] = {
        {"keep everything", 0, 5, 9, 3, 115200, 0, 8, 0, false},
        {"same values", 115200, 0, 8, 1, 115200, 0, 8, 0, false},
        {"new rate", 9600, 5, 9, 3, 9600, 0, 8, 0, true},
        {"even parity", 0, 2, 9, 3, 115200, 2, 8, 0, true},
        {"two stop bits", 0, 5, 9, 2, 115200, 0, 8, 2, true},
        {"five bits, two stops is one and a half", 0, 5, 5, 2, 115200, 0, 5, 1, true},
        {"stop bits clamped", 0, 5, 7, 9, 115200, 0, 7, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFakeDeviceLayer d(TMode::Manual);
        ASSERT_EQ(d.Open(), 0);
        const std::int32_t writesBefore = d.WriteSettingsCount();
        EXPECT_EQ(d.SetLineParams(c.baud, c.parity, c.dataBits, c.stopBits), 0);
        const TLineSettings s = d.DeviceSettings();
        EXPECT_EQ(s.BaudRate, c.expBaud);
        EXPECT_EQ(s.Parity, c.expParity);
        EXPECT_EQ(s.ByteSize, c.expByteSize);
        EXPECT_EQ(s.StopBits, c.expStop);
        EXPECT_EQ(d.WriteSettingsCount() > writesBefore, c.writes);
        EXPECT_TRUE(s.Flags & TLineSettings::fBinary);
        EXPECT_TRUE(s.Flags & TLineSettings::fTXContinueOnXoff);
        EXPECT_EQ(d.LastBaud(), c.expBaud);
    }
}

// A failing line function returns errBadArgument while DTRState still holds the requested value.
// Flow thresholds are refused when the full level exceeds the input size or lies below the resume
// level, and a refusal leaves DTR off automatic control.
TEST_F(DispatcherCore, LineSettingFailuresAreReported) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    d.SetWriteSettingsResult(-87);
    EXPECT_EQ(d.SetLineParams(9600, 0, 8, 1), -87);
    d.SetWriteSettingsResult(0);

    d.SetLineFunctionResult(-1);
    EXPECT_EQ(d.SetDTR(false), errBadArgument);
    EXPECT_FALSE(d.DTRState()) << "the state still records the wish";
    d.SetLineFunctionResult(0);

    EXPECT_EQ(d.SetHardwareFlow(5000, 100, HwFlowUseDTR), errBadArgument) << "above InSize";
    EXPECT_EQ(d.SetHardwareFlow(100, 200, HwFlowUseDTR), errBadArgument) << "full below resume";
    EXPECT_EQ(d.SetSoftwareFlow(100, 200, SwFlowReceive), errBadArgument);
    EXPECT_FALSE(d.DTRAuto()) << "nothing changed";
}

TEST_F(DispatcherCore, FlowControlRoundTrips) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(4096, 4096), 0);

    // The full level of 3686 becomes XoffLim as the free space left, 4096 - 3686 = 410, while the
    // resume level 409 is kept as XonLim.
    ASSERT_EQ(d.SetHardwareFlow(3686, 409, HwFlowUseDTR | HwFlowRequireCTS), 0);
    TLineSettings s = d.DeviceSettings();
    EXPECT_EQ(s.Flags & TLineSettings::fDtrControlMask, TLineSettings::fDtrControlHandshake);
    EXPECT_EQ(s.Flags & TLineSettings::fRtsControlMask, TLineSettings::fRtsControlEnable);
    EXPECT_EQ(s.XoffLim, 4096 - 3686);
    EXPECT_EQ(s.XonLim, 409);
    // While DTR is under flow control, SetDTR returns 1 and leaves the line on.
    EXPECT_EQ(d.SetDTR(false), 1) << "DTR is under flow control";
    EXPECT_TRUE(d.DTRState());

    ASSERT_EQ(d.SetSoftwareFlow(3072, 1024, SwFlowReceive | SwFlowTransmit), 0);
    ASSERT_EQ(d.SetFlowChars(0x11, 0x13), 0);
    const TFlowSettings flow = d.GetFlowSettings();
    EXPECT_EQ(flow.HwOptions, HwFlowUseDTR | HwFlowRequireCTS);
    EXPECT_EQ(flow.SwOptions, SwFlowReceive | SwFlowTransmit);
    EXPECT_EQ(flow.XonChar, 0x11);
    EXPECT_EQ(flow.XoffChar, 0x13);

    ASSERT_EQ(d.SoftwareFlowOff(), 0);
    EXPECT_EQ(d.GetFlowSettings().SwOptions, 0);

    // In RS485 mode, even with no hardware-flow options, RTS is set to toggle and counted as
    // automatic.
    d.SetRS485Mode(true);
    ASSERT_EQ(d.SetHardwareFlow(3686, 409, 0), 0);
    EXPECT_EQ(d.DeviceSettings().Flags & TLineSettings::fRtsControlMask,
              TLineSettings::fRtsControlToggle)
        << "the device toggles RTS itself";
    EXPECT_TRUE(d.RTSAuto());

    const TLineParams params = d.GetLineParams();
    EXPECT_EQ(params.Baud, 115200);
    EXPECT_EQ(params.DataBits, 8);
    EXPECT_EQ(params.StopBits, 1);
}

// One code is taken per call in priority order: receive overflow 1 (over parity), overrun 2,
// parity 3, framing 4, break 9. Taking a code clears every bit but break, which stays until
// TakeLineBreak reports it once; bit 0x20 is always dropped.
TEST_F(DispatcherCore, LineErrorsAreTakenInOrder) {
    struct TCase {
        std::uint32_t bits;
        std::int32_t code;
        std::uint32_t left;
    } cases[] = {
        {0, 0, 0},         {LeRxOverflow | LeParity, 1, 0},
        {LeOverrun, 2, 0}, {LeParity | LeBreak, 3, LeBreak},
        {LeFraming, 4, 0}, {LeBreak, 9, LeBreak},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        TFakeDeviceLayer d(TMode::Manual);
        ASSERT_EQ(d.Open(), 0);
        d.RaiseLineErrors(c.bits | 0x20);  // bits above 4 are not kept
        d.RefreshLineErrors();
        EXPECT_EQ(d.TakeLineError(), c.code);
        EXPECT_EQ(d.LineErrorBits(), c.left);
        EXPECT_EQ(d.TakeLineBreak(), (c.left & LeBreak) != 0);
        EXPECT_FALSE(d.TakeLineBreak());
    }
}

// ReadModemStatus returns the current signals plus change bits. A drop and return of CTS still
// leaves MsDeltaCTS, the 0xF0 mask clears it after one read, and a raised ring flag appears once
// as MsDeltaRI and is cleared by that read.
TEST_F(DispatcherCore, ModemStatusKeepsChangesUntilDropped) {
    TFakeDeviceLayer d(TMode::Manual);
    d.SetModemSignals(MsCTS | MsDSR);
    ASSERT_EQ(d.Open(), 0);
    EXPECT_EQ(d.ReadModemStatus(0xF0), MsCTS | MsDSR);

    d.SetModemSignals(MsDSR);  // CTS drops ...
    d.UpdateModemDeltas();
    d.SetModemSignals(MsCTS | MsDSR);  // ... and comes back
    d.UpdateModemDeltas();
    EXPECT_EQ(d.ReadModemStatus(0xF0), MsCTS | MsDSR | MsDeltaCTS);
    EXPECT_EQ(d.ReadModemStatus(0xF0), MsCTS | MsDSR) << "the keep-mask dropped the change bit";

    d.SetRingFlag(true);
    EXPECT_EQ(d.ReadModemStatus(0xF0), MsCTS | MsDSR | MsDeltaRI);
    EXPECT_FALSE(d.RingFlag());
}

// Each pair is a code and the rate BaudFromCode must return: some codes map to listed rates,
// 0xFF19 and 0xFF28 come back unchanged, and a plain rate such as 57600 passes through.
TEST_F(DispatcherCore, LegacyRateCodes) {
    struct TCase {
        std::uint32_t code, rate;
    } cases[] = {{0xFEFF, 115200}, {0xFF10, 110},    {0xFF16, 9600},   {0xFF19, 0xFF19},
                 {0xFF1B, 38400},  {0xFF27, 256000}, {0xFF28, 0xFF28}, {57600, 57600}};
    for (const auto& c : cases) {
        EXPECT_EQ(BaudFromCode(c.code), c.rate) << std::hex << c.code;
    }
}

}  // namespace
}  // namespace vantor
