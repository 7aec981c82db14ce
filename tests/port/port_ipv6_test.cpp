// The network port over IPv6 (in port_network_test): IPv6 peers named by address or by a name
// with only IPv6 addresses, the next address tried when a connect fails, and a server that
// listens on both families or on the one address it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/winsock_dispatcher.h"
#include "errors/error_codes.h"
#include "fixtures/loopback.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using test::TLoopbackPeer;

using test::ConnectLoopbackFamily;
using test::TLoopbackServer;

TSockAddr Loopback(std::uint16_t family) {
    return test::LoopbackOf(family);
}

struct TNetPort {
    TDizWinsockPort port;
    int connects = 0;
    std::vector<std::int32_t> errors;
    std::string received;

    TNetPort(const std::string& address, std::uint16_t service) {
        port.SetDeviceLayer(dlWinsock);
        port.SetWsAddress(address);
        port.SetWsPort(std::to_string(service));
        port.SetWsTelnet(false);
        port.OnWsConnect = [this](TDizCustomWinsockPort&) { ++connects; };
        port.OnWsError = [this](TDizCustomWinsockPort&, std::int32_t code) {
            errors.push_back(code);
        };
        port.OnTriggerAvail = [this](TDizCustomComPort& p, std::uint16_t count) {
            std::string bytes(count, '\0');
            if (p.CurrentDispatcher()->GetBlock(bytes.data(), count) == count) received += bytes;
        };
    }
};

class PortIpv6 : public TPortTest {
protected:
    void SetUp() override {
        TPortTest::SetUp();
        if (!test::HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
        // Names of the tests: one with an IPv6 address only, and hosts whose first address
        // refuses while the second has the listener.
        NetSetAddressResolver([](const std::string& name, std::size_t) -> std::vector<TSockAddr> {
            if (name == "six.only.test") return {Loopback(NetAfInet6)};
            if (name == "four.then.six.test") return {Loopback(NetAfInet), Loopback(NetAfInet6)};
            if (name == "six.then.four.test") return {Loopback(NetAfInet6), Loopback(NetAfInet)};
            return {};
        });
    }
    void TearDown() override {
        NetSetAddressResolver(nullptr);
        TPortTest::TearDown();
    }
};

// The client reaches a peer on ::1 however the host is named, and when the host's first
// address refuses, the next one; the port hears of neither refusal.
TEST_F(PortIpv6, ClientReachesTheHostsAddressThatAnswers) {
    struct TCase {
        const char* address;
        std::uint16_t serverFamily;
        const char* peerText;
    };
    const TCase cases[] = {
        {"::1", NetAfInet6, "::1"},
        {"[::1]", NetAfInet6, "::1"},
        {" ::1 ", NetAfInet6, "::1"},
        {"six.only.test", NetAfInet6, "::1"},
        {"four.then.six.test", NetAfInet6, "::1"},
        {"six.then.four.test", NetAfInet, "127.0.0.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address);
        TLoopbackServer server(c.serverFamily);
        ASSERT_NE(server.Port(), 0);
        TNetPort client(c.address, server.Port());
        client.port.SetOpen(true);
        ASSERT_TRUE(client.port.Open());
        TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(WaitUntil([&] { return client.connects == 1; }));
        EXPECT_TRUE(client.errors.empty());
        EXPECT_EQ(client.port.WsPeerAddressText(), c.peerText);
        client.port.PutText("ping");
        EXPECT_TRUE(peer.WaitFor("ping"));
        ASSERT_TRUE(peer.Send("pong"));
        EXPECT_TRUE(WaitUntil([&] { return client.received == "pong"; })) << client.received;
        client.port.SetOpen(false);
    }
}

// When every address refuses, the port hears once, of the last refusal, and closes.
TEST_F(PortIpv6, EveryAddressRefusingIsOneRefusal) {
    const std::uint16_t port = test::UnusedLoopbackPort();
    for (const char* host : {"four.then.six.test", "six.then.four.test", "::1"}) {
        SCOPED_TRACE(host);
        TNetPort client(host, port);
        client.port.SetOpen(true);
        EXPECT_TRUE(WaitUntil([&] { return !client.port.Open(); }));
        EXPECT_EQ(client.errors, std::vector<std::int32_t>{wsaECONNREFUSED});
        EXPECT_EQ(client.connects, 0);
    }
}

// A server without a listen address hears both families; with one, that address only.
// OnWsAccept gets an IPv4 client's address and 0 for an IPv6 client.
TEST_F(PortIpv6, ServerListensOnBothFamiliesOrTheAddressGiven) {
    struct TCase {
        const char* listenAddress;
        bool v4Heard;
        bool v6Heard;
    };
    const TCase cases[] = {
        {"", true, true},           {"::1", false, true},           {"[::1]", false, true},
        {"127.0.0.1", true, false}, {"six.only.test", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.listenAddress);
        const std::uint16_t port = test::UnusedLoopbackPort();
        TNetPort server("", port);
        server.port.SetWsMode(wsServer);
        server.port.SetWsListenAddress(c.listenAddress);
        std::vector<std::uint32_t> asked;
        server.port.OnWsAccept = [&](TDizCustomWinsockPort&, TInAddr address, bool& accept) {
            asked.push_back(address.S_addr);
            accept = true;
        };
        server.port.SetOpen(true);
        ASSERT_TRUE(server.port.Open());
        struct TClient {
            std::uint16_t family;
            bool heard;
            std::uint32_t shownAs;
            const char* text;
        };
        const TClient clients[] = {
            {NetAfInet, c.v4Heard, test::LoopbackAddress(), "127.0.0.1"},
            {NetAfInet6, c.v6Heard, 0, "::1"},
        };
        for (const TClient& k : clients) {
            SCOPED_TRACE(k.text);
            asked.clear();
            TLoopbackPeer client = ConnectLoopbackFamily(k.family, port);
            ASSERT_EQ(client.Valid(), k.heard);
            if (!k.heard) continue;
            ASSERT_TRUE(WaitUntil([&] { return asked.size() == 1; }));
            EXPECT_EQ(asked[0], k.shownAs);
            EXPECT_EQ(server.port.WsPeerAddressText(), k.text);
            ASSERT_TRUE(client.Send("abc"));
            EXPECT_TRUE(WaitUntil([&] { return server.received == "abc"; }));
            server.received.clear();
            client.Close();
            EXPECT_TRUE(WaitUntil([&] { return server.port.WsPeerAddressText().empty(); }));
        }
        server.port.SetOpen(false);
    }
}

// A listen address that names nothing fails the open as an unknown host does.
TEST_F(PortIpv6, AnUnknownListenAddressFailsTheOpen) {
    TNetPort server("", test::UnusedLoopbackPort());
    server.port.OnWsError = nullptr;
    server.port.SetWsMode(wsServer);
    server.port.SetWsListenAddress("nowhere.test");
    EXPECT_EQ(RaisedCode([&] { server.port.SetOpen(true); }), errCannotResolveAddress);
    EXPECT_FALSE(server.port.Open());
}

}  // namespace
}  // namespace vantor::porttest
