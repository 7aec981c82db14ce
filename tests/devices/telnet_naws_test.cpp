// The window size over a real connection: a network port whose terminal size is set reports
// it to a loopback Telnet peer that asks for it, and again when it changes; busybox telnetd
// passes the reported size on to its shell's terminal, and the terminal type is the one set
// on the port.
#include <gtest/gtest.h>

#include <string>

#include "devices/telnet.h"
#include "fixtures/loopback.h"
#include "fixtures/loopback_telnetd.h"
#include "platform/message_loop.h"
#include "port/winsock_port.h"

namespace vantor {
namespace {

using test::TelnetWindowSizeReport;
using test::TLoopbackPeer;
using test::TLoopbackServer;

constexpr std::uint32_t WaitMs = 15000;

// Waits until the peer has received the bytes (any values, 0xFF included).
bool WaitForBytes(TLoopbackPeer& peer, const std::string& bytes) {
    return WaitWhileProcessing(
        [&] {
            peer.Poll();
            return peer.ReceivedText().find(bytes) != std::string::npos;
        },
        WaitMs);
}

struct TTelnetPort {
    TDizWinsockPort port;
    std::string received;
    bool connected = false;

    explicit TTelnetPort(std::uint16_t tcpPort) {
        port.SetDeviceLayer(dlWinsock);
        port.SetWsAddress("127.0.0.1");
        port.SetWsPort(std::to_string(tcpPort));
        port.OnWsConnect = [this](TDizCustomWinsockPort&) { connected = true; };
        port.OnTriggerAvail = [this](TDizCustomComPort& p, std::uint16_t count) {
            std::string bytes(count, '\0');
            if (p.CurrentDispatcher()->GetBlock(bytes.data(), count) == count) received += bytes;
        };
    }
    ~TTelnetPort() {
        if (port.Open()) port.SetOpen(false);
    }
};

TEST(TelnetWindowSize, LoopbackPeerGetsTheSizeAndEachChange) {
    InitMainThread();
    TLoopbackServer server;
    ASSERT_NE(server.Port(), 0);
    TTelnetPort c(server.Port());
    c.port.SetTerminalSize(80, 24);
    c.port.SetOpen(true);
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(WaitWhileProcessing([&] { return c.connected; }, WaitMs));

    // Nothing about the size before the peer asks.
    c.port.PutText("hello");
    ASSERT_TRUE(peer.WaitFor("hello"));
    EXPECT_EQ(peer.ReceivedText(), "hello");

    const std::string doNaws{static_cast<char>(TelnetIac), static_cast<char>(TelnetDo),
                             static_cast<char>(TelnetOptNaws)};
    const std::string willNaws{static_cast<char>(TelnetIac), static_cast<char>(TelnetWill),
                               static_cast<char>(TelnetOptNaws)};
    ASSERT_TRUE(peer.Send(doNaws));
    ASSERT_TRUE(WaitForBytes(peer, willNaws + TelnetWindowSizeReport(80, 24)))
        << testing::PrintToString(peer.Received());

    c.port.SetTerminalSize(120, 40);
    ASSERT_TRUE(WaitForBytes(peer, TelnetWindowSizeReport(120, 40)));

    // Withdrawn: the next change is not reported (the data after it shows that it would have
    // arrived by then).
    const std::string dontNaws{static_cast<char>(TelnetIac), static_cast<char>(TelnetDont),
                               static_cast<char>(TelnetOptNaws)};
    ASSERT_TRUE(peer.Send(dontNaws + "marker"));
    ASSERT_TRUE(WaitWhileProcessing([&] { return c.received == "marker"; }, WaitMs));
    c.port.SetTerminalSize(100, 30);
    c.port.PutText("end");
    ASSERT_TRUE(peer.WaitFor("end"));
    EXPECT_EQ(peer.ReceivedText().find(TelnetWindowSizeReport(100, 30)), std::string::npos);
}

TEST(TelnetWindowSize, BusyboxShellSeesTheSizeAndTheTerminalType) {
    InitMainThread();
    test::TTelnetdPeer telnetd;
    if (!telnetd.Running()) GTEST_SKIP() << telnetd.Problem();
    TTelnetPort c(telnetd.Port());
    c.port.SetTerminalSize(97, 31);
    c.port.SetTerminalType("xterm");
    c.port.SetOpen(true);
    ASSERT_TRUE(WaitWhileProcessing([&] { return c.connected; }, WaitMs));
    // telnetd asks for the size before it says anything else: once text has arrived, the
    // size reply is on its way ahead of the command. A command sent earlier may reach the
    // shell before telnetd has the size.
    ASSERT_TRUE(WaitWhileProcessing([&] { return !c.received.empty(); }, WaitMs));

    c.port.PutText("echo size=$(stty size) term=$TERM.\r");
    ASSERT_TRUE(WaitWhileProcessing(
        [&] { return c.received.find("size=31 97 term=xterm.") != std::string::npos; }, WaitMs))
        << c.received;

    c.port.SetTerminalSize(133, 45);
    c.port.PutText("echo size=$(stty size).\r");
    ASSERT_TRUE(WaitWhileProcessing(
        [&] { return c.received.find("size=45 133.") != std::string::npos; }, WaitMs))
        << c.received;
}

}  // namespace
}  // namespace vantor
