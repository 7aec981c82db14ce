// Triggers and handlers, driven by hand (no dispatch thread) through the scripted device layer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "fixtures/fake_device_layer.h"
#include "platform/clock.h"
#include "platform/message_loop.h"

namespace vantor {
namespace {

using testing::TFakeDeviceLayer;
using TMode = TFakeDeviceLayer::TMode;

// One recorded call to a method handler; the defaulted equality lets a test compare a whole list
// of calls, or one call against a braced TCall, in a single EXPECT_EQ.
struct TCall {
    std::uint32_t Msg;
    std::uint32_t WParam;
    std::int32_t LParam;
    bool operator==(const TCall&) const = default;
};

// A method handler that records its calls and runs an optional action.
struct THandler {
    // Every call in arrival order; Handle appends before the action runs, so the action sees its
    // own call as Calls.back().
    std::vector<TCall> Calls;
    std::string Read;  // bytes read by the action helpers
    // Left empty, the handler only records; tests swap it between deliveries to change what the
    // next notices do.
    std::function<void(THandler&, const TCall&)> Action;

    void Handle(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) {
        Calls.push_back({msg, wParam, lParam});
        if (Action) Action(*this, Calls.back());
    }
    // The same trampoline-and-object pair goes to RemoveMethodHandler in Unregister; the last
    // method-handler test shows removal matches both, so two THandler objects sharing Handle are
    // told apart by this pointer.
    void Register(TDizBaseDispatcher& d) {
        d.AddMethodHandler(&MethodTrampoline<&THandler::Handle>, this);
    }
    void Unregister(TDizBaseDispatcher& d) {
        d.RemoveMethodHandler(&MethodTrampoline<&THandler::Handle>, this);
    }
};

// An action that reads n bytes of every data-available notice (all of them when n < 0).
std::function<void(THandler&, const TCall&)> Reads(TDizBaseDispatcher& d, std::int32_t n = -1) {
    // The lambda holds the dispatcher by reference, so the dispatcher must outlive the action.
    // Other messages are ignored; a notice announcing 8 bytes reads 8 with n left at -1, and 3
    // with n = 3.
    return [&d, n](THandler& h, const TCall& call) {
        if (call.Msg != MsgTriggerAvail) return;
        const std::int32_t count = n < 0 ? static_cast<std::int32_t>(call.WParam) : n;
        std::string bytes(static_cast<std::size_t>(count), '\0');
        // A failed ASSERT here returns from the lambda only, so Read keeps its old bytes while the
        // handler has already counted the call.
        ASSERT_EQ(d.GetBlock(bytes.data(), count), count);
        h.Read += bytes;
    };
}

// Each test gets its own fake device layer in manual mode, opened in SetUp, so every step happens
// only when the test calls it.
class DispatcherTriggers : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread();
        ASSERT_EQ(d.Open(), 0);
    }
    // Timer tests move the clock; resetting the offset keeps that shift from reaching the next
    // test.
    void TearDown() override { SetClockOffsetForTesting(0); }

    // Moves what the device layer holds into the buffer and runs the data checks until quiet.
    void Deliver(std::string_view bytes) {
        d.PushReceived(bytes);
        d.FillDispatchBuffer();
        // The body is empty because each call does the work; with reading handlers one delivery
        // can yield several notices, as the data-trigger test shows, and the loop stops at the
        // first call that returns false.
        while (d.CheckAvailAndData()) {
        }
    }

    TFakeDeviceLayer d{TMode::Manual};
};

TEST_F(DispatcherTriggers, HandlersReadFromTheSameStartAndTheLargestReadIsConsumed) {
    THandler a;
    THandler b;
    a.Action = Reads(d, 3);
    b.Action = Reads(d, 5);
    a.Register(d);
    b.Register(d);
    // An availability length of 1 makes a single buffered byte enough for a notice.
    d.SetAvailLength(1);

    d.PushReceived("ABCDEFGH");
    d.FillDispatchBuffer();
    // One notice announcing all 8 bytes goes to both handlers; the call still returns false, with
    // 5 of the 8 read.
    EXPECT_FALSE(d.CheckAvailAndData()) << "5 read of 8 announced";
    ASSERT_EQ(a.Calls.size(), 1u);
    // The port handle sits in the high 16 bits and an availability notice leaves the low 16 bits
    // zero; a handle of 3 would give 196608.
    const std::int32_t lParam =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(d.Handle()) << 16);
    EXPECT_EQ(a.Calls[0], (TCall{MsgTriggerAvail, 8, lParam}));
    EXPECT_EQ(a.Read, "ABC");
    EXPECT_EQ(b.Read, "ABCDE");
    // Both handlers read from index 0 and only the longest read, 5 bytes, moves the index; 8
    // buffered minus 5 leaves the 3 that InCount reports.
    EXPECT_EQ(d.DispatchReadIndex(), 5);
    EXPECT_EQ(d.InCount(), 3);
}

TEST_F(DispatcherTriggers, AvailabilityNotices) {
    THandler h;
    h.Register(d);
    d.SetAvailLength(1);

    // One byte: one notice of 1; reading it moves the read index once the handlers returned.
    h.Action = Reads(d);
    Deliver("x");
    ASSERT_EQ(h.Calls.size(), 1u);
    EXPECT_EQ(h.Calls[0].WParam, 1u);
    EXPECT_EQ(d.DispatchReadIndex(), 1);

    // A notice that nobody reads is not repeated until more data arrives ...
    h.Action = nullptr;
    // With no action nobody reads, so the two bytes stay buffered and a further check without new
    // data sends nothing.
    Deliver("ab");
    EXPECT_FALSE(d.CheckAvailAndData());
    ASSERT_EQ(h.Calls.size(), 2u);
    EXPECT_EQ(h.Calls[1].WParam, 2u);
    // ... and then it announces everything buffered.
    h.Action = Reads(d);
    // The two unread bytes plus three new ones are announced together as 5.
    Deliver("cde");
    ASSERT_EQ(h.Calls.size(), 3u);
    EXPECT_EQ(h.Calls[2].WParam, 5u);
    EXPECT_EQ(h.Read, "xabcde");

    // Dropping the availability trigger turns notices off; setting a length turns them on.
    EXPECT_EQ(d.DropTrigger(AvailTriggerHandle), 0);
    Deliver("fg");
    EXPECT_EQ(h.Calls.size(), 3u);
    // The length of 4 turns notices back on, but only 2 bytes are waiting; "hi" brings the count
    // to exactly 4 and the handler reads all four.
    d.SetAvailLength(4);
    EXPECT_FALSE(d.CheckAvailAndData()) << "2 buffered, 4 needed";
    Deliver("hi");
    ASSERT_EQ(h.Calls.size(), 4u);
    EXPECT_EQ(h.Calls[3].WParam, 4u);
    EXPECT_EQ(h.Read, "xabcdefghi");
}

TEST_F(DispatcherTriggers, AWholeBufferArrivingAtOnceIsAnnounced) {
    THandler h;
    h.Action = Reads(d);
    h.Register(d);
    d.SetAvailLength(1);
    // The block exceeds the buffer by 100 bytes, so one fill can take only DispatchBufferSize of
    // them.
    const std::string block(DispatchBufferSize + 100, 'q');
    d.PushReceived(block);
    d.FillDispatchBuffer();
    ASSERT_TRUE(d.DispatchBufferFull());
    EXPECT_TRUE(d.CheckAvailAndData());
    ASSERT_EQ(h.Calls.size(), 1u);
    EXPECT_EQ(h.Calls[0].WParam, static_cast<std::uint32_t>(DispatchBufferSize));
    // The second fill moves the last 100 bytes and the loop drains them, so every byte of the
    // block is read.
    d.FillDispatchBuffer();
    while (d.CheckAvailAndData()) {
    }
    EXPECT_EQ(h.Read.size(), block.size());
}

TEST_F(DispatcherTriggers, DataTriggersReportTheMatchAfterTheBytesBeforeIt) {
    THandler h;
    h.Action = Reads(d);
    h.Register(d);
    d.SetAvailLength(1);
    // Passing true makes the match ignore case, which is why "OK" in the input matches "ok".
    const std::int32_t ok = d.AddDataTrigger("ok", true);
    ASSERT_GT(ok, 0);
    // An empty text is refused as a bad argument and one byte over MaxDataTriggerLength as too
    // long, while exactly MaxDataTriggerLength is accepted.
    EXPECT_EQ(d.AddDataTrigger("", false), errBadArgument);
    EXPECT_EQ(d.AddDataTrigger(std::string(MaxDataTriggerLength + 1, 'x'), false),
              errTriggerTooLong);
    EXPECT_GT(d.AddDataTrigger(std::string(MaxDataTriggerLength, 'x'), false), 0);

    Deliver("abcOKdef");
    const std::int32_t lParam =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(d.Handle()) << 16);
    // The bytes in front of a match are announced first; the data notice carries the trigger
    // handle in WParam and the text length, 2, in the low bits of LParam; the matched bytes stay
    // buffered and are announced with what follows.
    const std::vector<TCall> expected = {
        {MsgTriggerAvail, 3, lParam},  // "abc", in front of the match
        {MsgTriggerData, static_cast<std::uint32_t>(ok), lParam + 2},  // text length in the extra
        {MsgTriggerAvail, 5, lParam},                                  // "OKdef"
    };
    EXPECT_EQ(h.Calls, expected);
    EXPECT_EQ(h.Read, "abcOKdef");

    // Once dropped, the text no longer splits the input, so the last call is a plain availability
    // notice.
    EXPECT_EQ(d.DropTrigger(ok), 0);
    Deliver("ok");
    EXPECT_EQ(h.Calls.back().Msg, MsgTriggerAvail);
}

// MatchDataByte takes one byte at a time, keeps partial matches in the states array between calls
// and returns true on the byte that ends a match.
TEST_F(DispatcherTriggers, MatchDataByteFindsEveryOccurrence) {
    struct TCase {
        const char* text;
        bool ignoreCase;
        const char* input;
        const char* matches;  // '1' where a match ends
    } cases[] = {
        {"ABC", false, "xxABCyABABC", "00001000001"},
        {"BB", false, "BBBB", "0111"},
        {"ABAB", false, "ABABABAB", "00010101"},
        {"OK", true, "ok Ok oK", "01001001"},
        {"OK", false, "ok OK", "00001"},
        {"A", false, "AbA", "101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // A fresh zeroed array per input keeps one case's partial match from carrying into the
        // next.
        std::array<std::int32_t, MaxDataTriggerLength> states{};
        std::string got;
        for (const char* p = c.input; *p != '\0'; ++p) {
            got +=
                MatchDataByte(states, static_cast<std::uint8_t>(*p),
                              static_cast<std::int32_t>(std::strlen(c.text)), c.ignoreCase, c.text)
                    ? '1'
                    : '0';
        }
        // Matches may overlap: "BB" in "BBBB" ends at bytes 2, 3 and 4, giving "0111", and "ABAB"
        // in "ABABABAB" ends at bytes 4, 6 and 8.
        EXPECT_EQ(got, c.matches);
    }
}

TEST_F(DispatcherTriggers, StatusTriggersFireOnceForTheirCondition) {
    TFakeDeviceLayer port(TMode::Manual);
    // This test uses its own port, opened with explicit sizes, instead of the fixture's.
    ASSERT_EQ(port.Open(4096, 16), 0);
    THandler h;
    h.Register(port);

    // Each case names a status kind and the value it is armed with, a step that keeps the
    // condition false and one that makes it true, whether the firing is seen through ServicePass
    // or CheckStatus, and the low 16 bits expected in LParam.
    struct TCase {
        const char* what;
        std::int32_t kind;
        std::uint16_t value;
        std::function<void()> before;  // leaves the condition false
        std::function<void()> cause;   // makes it true
        bool throughServicePass;
        std::int32_t extra;
    } cases[] = {
        {"output sent", StatusOutSent, 0, [] {}, [&] { port.PutByte('!'); }, false, 0},
        {"modem: CTS differs from off", StatusModem, static_cast<std::uint16_t>(MsCTS << 8), [] {},
         [&] {
             port.SetModemSignals(MsCTS);
             port.PushStatus(EvCTS);
         },
         true, 0},
        {"line: parity", StatusLine, LeParity,
         [&] {
             // A framing error, refreshed before the check, shows that a line error of another
             // kind leaves a parity trigger quiet.
             port.RaiseLineErrors(LeFraming);
             port.RefreshLineErrors();
         },
         [&] {
             port.RaiseLineErrors(LeParity);
             port.PushStatus(EvErr);
         },
         true, 0},
        {"output free at least 10", StatusOutFree, 10, [&] { port.PutBlock("12345678", 8); },
         [&] { port.CompleteSend(); }, false, 16},
        {"output used at most 2", StatusOutUsed, 2, [&] { port.PutBlock("12345", 5); },
         [&] { port.CompleteSend(3); }, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Draining output first keeps bytes queued by the previous case from affecting this one.
        port.CompleteSend();
        const std::int32_t handle = port.AddStatusTrigger(c.kind);
        ASSERT_GT(handle, 0);
        // The low three bits of a status trigger's handle carry its kind.
        EXPECT_EQ(handle & 7, c.kind);
        ASSERT_EQ(port.SetStatusTrigger(handle, c.value, true), 0);
        c.before();
        EXPECT_FALSE(port.CheckStatus());
        // Calls from arming and from the before step are cleared so only the firing is counted.
        h.Calls.clear();
        c.cause();
        if (c.throughServicePass) {
            port.ServicePass();
        } else {
            port.CheckStatus();
        }
        const std::int32_t lParam =
            static_cast<std::int32_t>((static_cast<std::uint32_t>(port.Handle()) << 16) +
                                      static_cast<std::uint32_t>(c.extra));
        ASSERT_EQ(h.Calls.size(), 1u);
        EXPECT_EQ(h.Calls[0],
                  (TCall{MsgTriggerStatus, static_cast<std::uint32_t>(handle), lParam}));
        // Even with the hits reset, a trigger that has fired does not fire again; dropping it lets
        // the next case add a fresh one.
        port.ResetStatusHits();
        EXPECT_FALSE(port.CheckStatus()) << "fired triggers stay disarmed";
        EXPECT_EQ(port.DropTrigger(handle), 0);
    }
    // Kind 6 is refused as a bad argument.
    EXPECT_EQ(port.AddStatusTrigger(6), errBadArgument);
}

// ArmTimer accepts only a live timer handle, while DropTrigger takes any live trigger, the
// availability trigger included; 0 and 12345 fail both.
TEST_F(DispatcherTriggers, BadTriggerHandlesChangeNothing) {
    const std::int32_t timer = d.AddTimer();
    const std::int32_t status = d.AddStatusTrigger(StatusOutSent);
    const std::int32_t data = d.AddDataTrigger("x", false);
    struct TCase {
        std::int32_t handle;
        std::int32_t arm;
        std::int32_t drop;
    } cases[] = {
        {0, errBadTriggerHandle, errBadTriggerHandle},
        {AvailTriggerHandle, errBadTriggerHandle, 0},
        {12345, errBadTriggerHandle, errBadTriggerHandle},
        {status, errBadTriggerHandle, 0},  // not a timer
        {data, errBadTriggerHandle, 0},
        {timer, 0, 0},
    };
    // All arming runs before any dropping, so each arm sees every trigger still present.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(d.ArmTimer(c.handle, 18, true), c.arm);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(d.DropTrigger(c.handle), c.drop);
    }
    // A dropped handle is no longer valid, so a second drop fails.
    EXPECT_EQ(d.DropTrigger(timer), errBadTriggerHandle) << "already dropped";
}

// TriggerTimerExpired counts ticks from start, across a clock wrap too; for a span n = expire -
// start the timer is due only once more than n ticks have passed, so 100 to 101 is due at 102, not
// at 101.
TEST_F(DispatcherTriggers, TimerExpiryTest) {
    struct TCase {
        std::uint32_t start, expire, now;
        bool expired;
    } cases[] = {
        {100, 101, 100, false},
        {100, 101, 101, false},  // reaches start + n: not yet
        {100, 101, 102, true},   // start + n + 1
        {100, 100, 101, true},
        {78090310, 78090330, 15, false},  // the clock wrapped: 20 ticks have passed
        {78090310, 78090330, 16, true},   // 21 ticks
        {78090310, 78090311, 0, true},
        {5, 5 + MaxTicks, 4, true},  // the clock went all the way round
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TriggerTimerExpired(c.start, c.expire, c.now), c.expired)
            << c.start << " " << c.expire << " " << c.now;
    }
}

TEST_F(DispatcherTriggers, TimersFireOnceAndReArmWithTheirInterval) {
    THandler h;
    h.Register(d);
    const std::int32_t timer = d.AddTimer();
    // Handles come in steps of 8, the first timer getting 8.
    ASSERT_EQ(timer, 8);

    ASSERT_EQ(d.ArmTimer(timer, 18, true), 0);
    // An interval of 0 re-arms with the last one, 18, as the saved copy shows.
    ASSERT_EQ(d.ArmTimer(timer, 0, true), 0) << "re-arm with the previous interval";
    TTriggerSaveArea saved;
    d.SaveTriggers(saved);
    ASSERT_EQ(saved.Timers->size(), 1u);
    EXPECT_EQ((*saved.Timers)[0].Interval, 18);
    EXPECT_EQ((*saved.Timers)[0].ExpireTicks - (*saved.Timers)[0].StartTicks, 18u);
    // An armed timer is saved with Active -1.
    EXPECT_EQ((*saved.Timers)[0].Active, -1);

    ASSERT_EQ(d.ArmTimer(timer, 1000, true), 0);
    EXPECT_FALSE(d.CheckTimers());
    // 1002 ticks exceed the 1000-tick span by more than one, so by the rule above the timer is
    // due.
    SetClockOffsetForTesting(1002 * MsPerTick);
    EXPECT_TRUE(d.CheckTimers());
    ASSERT_EQ(h.Calls.size(), 1u);
    EXPECT_EQ(h.Calls[0].Msg, MsgTriggerTimer);
    EXPECT_EQ(h.Calls[0].WParam, static_cast<std::uint32_t>(timer));
    // A fired timer does not re-arm itself, so the next check finds nothing.
    EXPECT_FALSE(d.CheckTimers()) << "one-shot";

    ASSERT_EQ(d.ArmTimer(timer, 5, true), 0);
    // Interval 0 keeps 5 and false deactivates the timer, so even 2000 ticks later nothing fires.
    ASSERT_EQ(d.ArmTimer(timer, 0, false), 0);
    SetClockOffsetForTesting(2000 * MsPerTick);
    EXPECT_FALSE(d.CheckTimers()) << "deactivated";
}

TEST_F(DispatcherTriggers, TimerSpanningTheClockWrapFires) {
    THandler h;
    h.Register(d);
    // Put the millisecond clock 300 ms before its wrap.
    SetClockOffsetForTesting(0);
    const std::uint32_t now = TimeGetTime();
    SetClockOffsetForTesting(static_cast<std::uint32_t>(0u - 300u - now));
    const std::int32_t timer = d.AddTimer();
    ASSERT_EQ(d.ArmTimer(timer, 10, true), 0);
    EXPECT_FALSE(d.CheckTimers());
    // Fourteen ticks on is past the 10-tick span plus one, and the clock is checked to have
    // wrapped before the timer is.
    SetClockOffsetForTesting(static_cast<std::uint32_t>(0u - 300u - now + 14 * MsPerTick));
    EXPECT_LT(TimeGetTime(), 10000u) << "the clock has wrapped";
    EXPECT_TRUE(d.CheckTimers());
    EXPECT_EQ(h.Calls.size(), 1u);
}

TEST_F(DispatcherTriggers, HandlesRunOutAfter4095AndFreedLowHandlesAreReused) {
    // Handles 8, 16 and so on up to 4095 * 8 = 32760 are handed out in order, and the next timer
    // is refused.
    for (std::int32_t i = 1; i <= 4095; ++i) {
        ASSERT_EQ(d.AddTimer(), i * 8);
    }
    EXPECT_EQ(d.AddTimer(), errNoMoreTriggers);
    EXPECT_EQ(d.DropTrigger(32760), 0);
    EXPECT_EQ(d.AddTimer(), errNoMoreTriggers) << "only handles up to 4096 are searched";
    EXPECT_EQ(d.DropTrigger(800), 0);
    EXPECT_EQ(d.DropTrigger(4096), 0);
    // Freed handles come back lowest first, 800 before 4096, and once both are used the table is
    // full again.
    EXPECT_EQ(d.AddTimer(), 800);
    EXPECT_EQ(d.AddTimer(), 4096);
    EXPECT_EQ(d.AddTimer(), errNoMoreTriggers);
    // Clearing every trigger starts the handles over at 8.
    d.ClearAllTriggers();
    EXPECT_EQ(d.AddTimer(), 8);
}

TEST_F(DispatcherTriggers, SavedTriggersComeBackWithTheirHandles) {
    const std::int32_t t1 = d.AddTimer();
    const std::int32_t t2 = d.AddTimer();
    const std::int32_t s = d.AddStatusTrigger(StatusModem);
    // The availability length is saved and restored with the triggers.
    d.SetAvailLength(3);
    ASSERT_EQ(d.ArmTimer(t2, 40, true), 0);
    TTriggerSaveArea area;
    d.SaveTriggers(area);

    d.ClearAllTriggers();
    // After clearing, t2 is unknown; restoring brings back t1, t2 and s under their old handles.
    EXPECT_EQ(d.ArmTimer(t2, 1, true), errBadTriggerHandle);
    d.RestoreTriggers(area);
    EXPECT_EQ(d.AvailLength(), 3);
    EXPECT_EQ(d.ArmTimer(t1, 1, true), 0);
    EXPECT_EQ(d.DropTrigger(s), 0);
    TTriggerSaveArea again;
    d.SaveTriggers(again);
    // Both timers are saved again in creation order, and t2 at index 1 keeps its interval of 40.
    ASSERT_EQ(again.Timers->size(), 2u);
    EXPECT_EQ((*again.Timers)[1].Interval, 40);

    // Freeing the first save area empties its timer list.
    TDizBaseDispatcher::FreeSavedTriggers(area);
    EXPECT_FALSE(area.Timers.has_value());
}

TEST_F(DispatcherTriggers, AHandlerRemovingItselfIsNotCalledAgain) {
    THandler self;
    THandler other;
    // The handler removes itself inside its own call; while that notice runs the dispatcher still
    // counts both handlers.
    self.Action = [this](THandler& h, const TCall&) {
        h.Unregister(d);
        EXPECT_EQ(d.HandlerCount(), 2) << "removal waits for the notification to end";
    };
    self.Register(d);
    other.Register(d);
    const std::int32_t timer = d.AddTimer();
    // Each pass re-arms the timer and moves the clock on 10 ticks so it fires twice; self sees
    // only the first firing, other sees both.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(d.ArmTimer(timer, 0, true), 0);
        SetClockOffsetForTesting(static_cast<std::uint32_t>((i + 1) * 10) * MsPerTick);
        EXPECT_TRUE(d.CheckTimers());
    }
    EXPECT_EQ(self.Calls.size(), 1u);
    EXPECT_EQ(other.Calls.size(), 2u);
    EXPECT_EQ(d.HandlerCount(), 1);
}

TEST_F(DispatcherTriggers, MethodHandlersAreMatchedByProcedureAndObject) {
    THandler first;
    THandler second;
    first.Register(d);
    second.Register(d);
    // Both handlers share Handle, so removing second must match the object too; first still gets
    // the notice.
    second.Unregister(d);
    d.SetAvailLength(1);
    Deliver("z");
    EXPECT_EQ(first.Calls.size(), 1u);
    EXPECT_TRUE(second.Calls.empty());
}

TEST_F(DispatcherTriggers, WindowHandlersAreCalledWhenWorthIt) {
    std::vector<std::uint32_t> seen;
    // The class gets a do-nothing procedure; the window's own procedure records every message it
    // receives.
    RegisterWindowClass("dispatcherTestWindow",
                        [](TWnd, std::uint32_t, TWParam, TLParam) { return TLResult{0}; });
    const TWnd window = CreateWindowOfClass("dispatcherTestWindow",
                                            [&seen](TWnd, std::uint32_t msg, TWParam, TLParam) {
                                                seen.push_back(msg);
                                                return TLResult{0};
                                            });
    ASSERT_NE(window, 0u);
    d.AddWindowHandler(window);
    // The argument sets the service flag: 2 leaves it off, which the message puts down to the
    // port's own window alone, and 1 turns it on.
    d.UpdateHandlerService(2);
    EXPECT_FALSE(d.HandlerServiceNeeded()) << "the port's own window alone is not worth calling";
    d.UpdateHandlerService(1);
    EXPECT_TRUE(d.HandlerServiceNeeded());
    d.SetAvailLength(1);
    Deliver("w");
    // The window gets exactly one message, the availability notice for "w".
    EXPECT_EQ(seen, std::vector<std::uint32_t>{MsgTriggerAvail});
    d.UpdateHandlerService(2);
    EXPECT_FALSE(d.HandlerServiceNeeded());
    d.RemoveWindowHandler(window);
    // Removing the window handler leaves no handlers, and the window is destroyed only after the
    // dispatcher no longer holds it.
    EXPECT_EQ(d.HandlerCount(), 0);
    DestroyWindow(window);
}

}  // namespace
}  // namespace vantor
