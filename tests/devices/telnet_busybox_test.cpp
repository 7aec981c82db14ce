// A real Telnet server: busybox telnetd with a shell. The negotiation settles, a command typed
// with a carriage return runs, and its output comes back.
#include <gtest/gtest.h>

#include <string>

#include "devices/net_device_socket.h"
#include "fixtures/loopback.h"
#include "fixtures/loopback_end.h"
#include "fixtures/loopback_telnetd.h"

namespace vantor {
namespace {

using test::PumpUntil;
using test::TNetEnd;

TEST(TelnetBusybox, ShellCommandRunsOverTelnet) {
    InitMainThread();
    test::TTelnetdPeer telnetd;
    if (!telnetd.Running()) GTEST_SKIP() << telnetd.Problem();

    TNetEnd client(true);
    ASSERT_EQ(client.OpenClient(telnetd.Port()), 0);
    ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));
    ASSERT_TRUE(client.Send("echo vantor-$((6*7))\r"));
    ASSERT_TRUE(PumpUntil([&] {
        return client.ReceivedText().find("vantor-42") != std::string::npos;
    })) << client.ReceivedText();

    // The negotiation is over: another command costs its own bytes and no Telnet traffic
    // beyond them, and nothing but data reaches the handler.
    const std::uint64_t consumed = client.Dispatcher().Connection()->ConsumedTotal();
    const std::size_t delivered = client.received.size();
    ASSERT_TRUE(client.Send("echo done-$((2+3))\r"));
    ASSERT_TRUE(
        PumpUntil([&] { return client.ReceivedText().find("done-5") != std::string::npos; }));
    const std::uint64_t protocolBytes =
        (client.Dispatcher().Connection()->ConsumedTotal() - consumed) -
        (client.received.size() - delivered);
    EXPECT_LT(protocolBytes, 16u);
    EXPECT_EQ(client.ReceivedText().find('\xFF'), std::string::npos);
    EXPECT_EQ(client.notices.Count(NetNoticeClosed), 0u);

    // Leaving the shell ends the session from the far end.
    ASSERT_TRUE(client.Send("exit\r"));
    EXPECT_TRUE(client.notices.WaitFor(NetNoticeClosed));
}

}  // namespace
}  // namespace vantor
