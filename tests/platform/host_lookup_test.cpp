// Host look-ups on a worker thread: the main thread keeps serving its messages and timers
// while the resolver is slow, the result and the error are those of the blocking look-up, and
// a look-up given up returns at once while the worker's late result is dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "fixtures/held_resolver.h"
#include "platform/message_loop.h"
#include "platform/net.h"

namespace vantor {
namespace {

using test::THeldResolver;

constexpr std::uint32_t Generous = 10000;
constexpr std::uint32_t MsgPosted = WM_USER + 1;
constexpr std::uint32_t TimerId = 7;
const char* const HeldName = "held.lookup.test";

// A window that counts its posted messages and timer ticks and runs a step at each tick.
class TTickWindow {
public:
    TTickWindow() {
        RegisterWindowClass("vantorLookupTestWindow",
                            [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
        wnd_ = CreateWindowOfClass("vantorLookupTestWindow",
                                   [this](TWnd, std::uint32_t msg, TWParam, TLParam) -> TLResult {
                                       if (msg == MsgPosted) ++posted;
                                       if (msg == WM_TIMER) {
                                           ++ticks;
                                           if (onTick) onTick(ticks);
                                       }
                                       return 0;
                                   });
    }
    ~TTickWindow() { DestroyWindow(wnd_); }
    TWnd Handle() const { return wnd_; }

    int posted = 0;
    int ticks = 0;
    std::function<void(int)> onTick;

private:
    TWnd wnd_ = 0;
};

class HostLookup : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
    void TearDown() override { ProcessMessages(); }
};

// The answer of a held name arrives only after the main thread has served a posted message
// and several timer ticks; the result and the error are those of the blocking look-up.
TEST_F(HostLookup, MessagesAndTimersRunWhileTheResolverIsSlow) {
    struct TCase {
        const char* name;
        std::uint32_t resolvesTo;  // network order; 0: unknown
        std::uint32_t expected;
        int error;
    };
    const TCase cases[] = {
        {"known", NetHostToNetLong(0x0A000005), NetHostToNetLong(0x0A000005), 0},
        {"unknown", 0, 0, WsaHostNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THeldResolver resolver(HeldName, c.resolvesTo);
        TTickWindow window;
        window.onTick = [&](int ticks) {
            if (ticks == 3) resolver.Release();
        };
        ASSERT_TRUE(PostMessage(window.Handle(), MsgPosted, 0, 0));
        ASSERT_NE(SetTimer(window.Handle(), TimerId, 5), 0u);
        NetSetLastError(0);
        bool cancelled = true;
        const std::uint32_t address = NetLookupHostProcessing(HeldName, {}, &cancelled);
        KillTimer(window.Handle(), TimerId);
        EXPECT_EQ(address, c.expected);
        EXPECT_FALSE(cancelled);
        if (c.error != 0) {
            EXPECT_EQ(NetLastError(), c.error);
        }
        EXPECT_EQ(window.posted, 1);
        EXPECT_GE(window.ticks, 3);
        EXPECT_EQ(resolver.Finished(), 1);
        // The blocking look-up gives the same.
        EXPECT_EQ(NetLookupHost(HeldName), c.expected);
    }
}

// Names that need no resolver thread and the system's resolver behind the hook.
TEST_F(HostLookup, PlainNamesResolveAsBefore) {
    bool cancelled = true;
    EXPECT_EQ(NetLookupHostProcessing("localhost", {}, &cancelled), NetHostToNetLong(0x7F000001));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(NetLookupHostProcessing("127.0.0.1", {}, &cancelled), NetHostToNetLong(0x7F000001));
    EXPECT_EQ(NetLookupHostProcessing("", {}, &cancelled), 0u);
    EXPECT_EQ(NetLookupHostProcessing(std::string(256, 'a'), {}, &cancelled), 0u);
    EXPECT_FALSE(cancelled);
}

// Given up while the resolver still holds the name: the call returns at once, the worker
// finishes later and its result goes nowhere; the next look-up works.
TEST_F(HostLookup, GivingUpReturnsAtOnceAndDropsTheLateResult) {
    THeldResolver resolver(HeldName, NetHostToNetLong(0x0A000006));
    TTickWindow window;
    bool giveUp = false;
    // Given up on a timer tick once the worker is inside the resolver (a thread may take a
    // while to start; the case is about giving up while the name is held).
    window.onTick = [&](int) { giveUp = resolver.Started() == 1; };
    ASSERT_NE(SetTimer(window.Handle(), TimerId, 5), 0u);
    bool cancelled = false;
    const std::uint32_t address = NetLookupHostProcessing(
        HeldName, [&] { return giveUp; }, &cancelled);
    KillTimer(window.Handle(), TimerId);
    EXPECT_EQ(address, 0u);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(resolver.Started(), 1);
    EXPECT_EQ(resolver.Finished(), 0);  // the worker is still held

    resolver.Release();
    ASSERT_TRUE(WaitWhileProcessing([&] { return resolver.Finished() == 1; }, Generous));
    ProcessMessages();

    EXPECT_EQ(NetLookupHostProcessing(HeldName, {}, &cancelled), NetHostToNetLong(0x0A000006));
    EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace vantor
