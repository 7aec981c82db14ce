// The port on real serial devices: pty pairs mapped to COM numbers, the test at the far end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/error_codes.h"
#include "fixtures/pty_pair.h"
#include "platform/serial.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using fixtures::TPtyPair;
using TPortState = TDizCustomComPort::TPortState;

// Copies each character into one byte, for the pty calls that take byte vectors.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A port that collects what OnTriggerAvail announces (read inside the event).
struct TCollectingPort {
    TDizWinsockPort port;
    // received grows by each block that Collect reads successfully.
    std::string received;
    // opened and closed count OnPortOpen and OnPortClose calls, which shows whether a reopen
    // happened.
    int opened = 0;
    int closed = 0;

    explicit TCollectingPort(int comNumber) {
        port.SetComNumber(static_cast<std::uint16_t>(comNumber));
        port.SetBaud(9600);
        port.OnTriggerAvail = [this](TDizCustomComPort& p, std::uint16_t count) {
            Collect(p, count);
        };
        port.OnPortOpen = [this](TDizCustomComPort&) { ++opened; };
        port.OnPortClose = [this](TDizCustomComPort&) { ++closed; };
    }
    // Reads exactly count bytes inside the event. If there is no dispatcher or the read is short,
    // the bytes are dropped rather than stored in part.
    void Collect(TDizCustomComPort& p, std::uint16_t count) {
        std::string bytes(count, '\0');
        if (p.CurrentDispatcher() != nullptr &&
            p.CurrentDispatcher()->GetBlock(bytes.data(), count) == count) {
            received += bytes;
        }
    }
};

class PortSerial : public TPortTest {};

TEST_F(PortSerial, BytesTravelBothWays) {
    // The pair maps COM201 to a pty, and the test reads and writes the far end.
    TPtyPair pty(201);
    TCollectingPort c(201);
    c.port.SetOpen(true);
    ASSERT_TRUE(c.port.Open());
    EXPECT_EQ(c.port.CurrentDispatcher()->PortDescription(), "COM201");

    c.port.PutText("hello");
    c.port.PutByte('!');
    std::vector<std::uint8_t> out;
    // Six bytes are expected: the five of "hello" and then the '!'.
    ASSERT_TRUE(pty.ReadExactly(out, 6));
    EXPECT_EQ(Text(out), "hello!");

    ASSERT_TRUE(pty.WriteAll(Bytes("world")));
    // The bytes arrive through OnTriggerAvail, so the test waits until Collect has stored all
    // five.
    EXPECT_TRUE(WaitUntil([&] { return c.received.size() >= 5; }));
    EXPECT_EQ(c.received, "world");
    c.port.SetOpen(false);
    EXPECT_FALSE(c.port.Open());
    EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
}

TEST_F(PortSerial, NewComNumberWhileOpenReopensWithTimersAndTracing) {
    TTempDir dir;
    TPtyPair first(202);
    TPtyPair second(203);
    TCollectingPort c(202);
    c.port.SetTraceName(dir.File("switch.trc"));
    c.port.SetTracing(tlOn);
    std::vector<std::uint16_t> timers;
    c.port.OnTriggerTimer = [&](TDizCustomComPort&, std::uint16_t handle) {
        timers.push_back(handle);
    };
    c.port.SetOpen(true);
    c.port.PutText("A");
    std::vector<std::uint8_t> sent;
    // Reading the "A" proves the first device worked before the switch.
    ASSERT_TRUE(first.ReadExactly(sent, 1));
    const std::int32_t timer = c.port.AddTimer();
    ASSERT_GT(timer, 0);

    // Changing ComNumber while open closes the first device and opens the second, so OnPortOpen
    // has now run twice.
    c.port.SetComNumber(203);
    EXPECT_TRUE(c.port.Open());
    EXPECT_EQ(c.port.ComNumber(), 203);
    EXPECT_EQ(c.opened, 2);
    ASSERT_NE(c.port.CurrentDispatcher(), nullptr);
    EXPECT_EQ(c.port.CurrentDispatcher()->PortDescription(), "COM203");
    // Tracing is on again in the new dispatcher.
    EXPECT_EQ(c.port.Tracing(), tlOn);
    EXPECT_TRUE(c.port.CurrentDispatcher()->Tracing());
    // The timer handle is still valid: it was re-created from the saved copy.
    c.port.ArmTimer(timer, 1, true);
    // The timer fires on the new device, which shows it was carried over to the new dispatcher.
    EXPECT_TRUE(WaitUntil([&] { return !timers.empty(); }));
    ASSERT_FALSE(timers.empty());
    EXPECT_EQ(timers[0], timer);
    // Data now flows on the new device.
    c.port.PutText("B");
    std::vector<std::uint8_t> out;
    // The "B" appears on the second pty, not the first.
    ASSERT_TRUE(second.ReadExactly(out, 1));
    EXPECT_EQ(Text(out), "B");
    // The trace of the first device was written when it closed.
    EXPECT_FALSE(ReadFile(dir.File("switch.trc")).empty());
    c.port.SetOpen(false);
}

TEST_F(PortSerial, CloseInsideOnTriggerAvailFinishesFromTheWindow) {
    TPtyPair pty(204);
    TCollectingPort c(204);
    TPortState stateInHandler = TPortState::Open;
    bool openInHandler = false;
    // Closing inside the handler only starts the close. The state seen there is Closing and Open
    // still reads true.
    c.port.OnTriggerAvail = [&](TDizCustomComPort& p, std::uint16_t count) {
        c.Collect(p, count);
        p.SetOpen(false);
        stateInHandler = p.PortState();
        openInHandler = p.Open();
    };
    c.port.SetOpen(true);
    ASSERT_TRUE(pty.WriteAll(Bytes("x")));
    // The close is finished later from the window, so the test polls until the state is Closed.
    EXPECT_TRUE(WaitUntil([&] { return c.port.PortState() == TPortState::Closed; }));
    EXPECT_EQ(c.received, "x");
    // Inside the handler the close was only started.
    EXPECT_EQ(stateInHandler, TPortState::Closing);
    EXPECT_TRUE(openInHandler);
    EXPECT_FALSE(c.port.Open());
    EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
    // OnPortClose runs once, when the deferred close finishes.
    EXPECT_EQ(c.closed, 1);
}

TEST_F(PortSerial, OpenAskedForDuringADeferredCloseOpensAfterIt) {
    TPtyPair pty(205);
    TCollectingPort c(205);
    bool reopenAsked = false;
    c.port.OnTriggerAvail = [&](TDizCustomComPort& p, std::uint16_t count) {
        c.Collect(p, count);
        // Only the first event closes and reopens, so the "2" sent later is just collected.
        if (reopenAsked) return;
        reopenAsked = true;
        p.SetOpen(false);
        // An open asked for while the close is still pending is carried out once the close
        // finishes, which makes opened reach 2 and clears OpenPending.
        p.SetOpen(true);
    };
    c.port.SetOpen(true);
    ASSERT_TRUE(pty.WriteAll(Bytes("1")));
    EXPECT_TRUE(WaitUntil([&] { return c.opened == 2; }));
    EXPECT_TRUE(c.port.Open());
    EXPECT_EQ(c.port.PortState(), TPortState::Open);
    EXPECT_FALSE(c.port.OpenPending());
    // The reopened port works.
    ASSERT_TRUE(pty.WriteAll(Bytes("2")));
    // "1" was read before the close and "2" after the reopen, so both devices worked.
    EXPECT_TRUE(WaitUntil([&] { return c.received == "12"; })) << c.received;
    c.port.SetOpen(false);
}

TEST_F(PortSerial, FailedOpensLeaveNoDispatcher) {
    TPtyPair held(206);
    // COM207 is mapped to a path that does not exist, for the bad-id row.
    ASSERT_TRUE(SetComPortPath(207, "/dev/vantor-no-such-tty"));
    struct TRow {
        const char* name;
        int comNumber;
        std::int32_t expected;
    };
    const TRow rows[] = {
        {"no such device", 207, errBadPortId},
        {"held by another port", 206, errPortAlreadyOpen},
    };
    // The holder opens COM206 first, so the second port finds it in use.
    TDizWinsockPort holder;
    holder.SetComNumber(206);
    holder.SetOpen(true);
    ASSERT_TRUE(holder.Open());
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TDizWinsockPort port;
        port.SetComNumber(static_cast<std::uint16_t>(row.comNumber));
        try {
            port.SetOpen(true);
            // Reaching this line means the open succeeded, and that is a failure here.
            ADD_FAILURE() << "opened";
        } catch (const EBadId& e) {
            EXPECT_EQ(e.ErrorCode(), row.expected);
        } catch (const EAlreadyOpen& e) {
            EXPECT_EQ(e.ErrorCode(), row.expected);
        }
        EXPECT_FALSE(port.Open());
        EXPECT_EQ(port.PortState(), TPortState::Closed);
        EXPECT_EQ(port.CurrentDispatcher(), nullptr);
    }
    // The mapping for 207 is cleared and the holder closed, so later tests start clean.
    SetComPortPath(207, "");
    holder.SetOpen(false);
}

}  // namespace
}  // namespace vantor::porttest
