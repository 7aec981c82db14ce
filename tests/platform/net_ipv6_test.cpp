// Addresses of both families, the same cases on every system: host and port texts, numeric
// addresses, look-ups that carry IPv6 results, loopback connections over IPv4 and IPv6, and a
// dual-stack listener that hears both.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

namespace vantor {
namespace {

// Limit in milliseconds for every readiness wait in the loopback test below; each wait is expected
// to return 1 long before it runs out.
constexpr int Generous = 10000;  // ms

// Builds ::1 as a default TSockAddr with only the last of its 16 address bytes set to 1. The port
// is stored in network order, and port 0 lets the bind pick a free one, which the test then reads
// back.
TSockAddr V6Loopback(std::uint16_t port = 0) {
    TSockAddr address;
    address.Family = NetAfInet6;
    address.Address6[15] = 1;
    address.Port = NetHostToNetShort(port);
    return address;
}

TSockAddr V4Loopback(std::uint16_t port = 0) {
    TSockAddr address;
    address.Family = NetAfInet;
    address.Address4 = NetHostToNetLong(0x7F000001);
    address.Port = NetHostToNetShort(port);
    return address;
}

// Whether this machine has an IPv6 loopback to bind (some containers have none).
bool HaveV6Loopback() {
    // Creating the socket alone proves little; the bind to ::1 is what fails where the loopback
    // address is missing.
    const TSocket s = NetCreateStreamSocket(NetAfInet6);
    if (s == InvalidSocket) return false;
    const bool ok = NetBind(s, V6Loopback()) == 0;
    // Closed on both outcomes, so the probe leaves no socket open.
    NetClose(s);
    return ok;
}

class NetIpv6 : public ::testing::Test {
protected:
    // The nullptr tells NetStartup not to report a version; the socket tests pass a pointer to
    // receive one.
    void SetUp() override { ASSERT_EQ(NetStartup(nullptr), 0); }
    // Clears any resolver a test injected, so the next test uses the system one again and a lambda
    // that captured a finished test's locals by reference is never called.
    void TearDown() override { NetSetAddressResolver(nullptr); }
};

TEST_F(NetIpv6, HostAndPortTexts) {
    struct TCase {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
        bool hasPort;
    };
    // Brackets must hold a whole IPv6 address and be followed by nothing or by ':' and a port.
    // Unbracketed text with more than one colon is taken whole as the host. hasPort separates
    // "host" from "host:", whose port text is empty in both.
    const TCase cases[] = {
        {"host", true, "host", "", false},
        {"host:23", true, "host", "23", true},
        {"127.0.0.1:2323", true, "127.0.0.1", "2323", true},
        {"[::1]:23", true, "::1", "23", true},
        {"[::1]", true, "::1", "", false},
        {"[fe80::1%lo]:23", true, "fe80::1%lo", "23", true},
        {"::1", true, "::1", "", false},  // a bare IPv6 address is all host
        {"fe80::1%eth0", true, "fe80::1%eth0", "", false},
        {"host:", true, "host", "", true},  // the port is the caller's to judge
        {"[::1]:", true, "::1", "", true},
        {"[::1", false, "", "", false},
        {"::1]", false, "", "", false},
        {"[::1]x", false, "", "", false},
        {"[::1]23", false, "", "", false},
        {"[]", false, "", "", false},
        {"[]:23", false, "", "", false},
        {"[host]:23", false, "", "", false},  // brackets hold an IPv6 address only
        {"[[::1]]:23", false, "", "", false},
        {"a[b]:1", false, "", "", false},
        {"", false, "", "", false},
        {":23", false, "", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host = "unchanged";
        std::string port;
        bool hasPort = false;
        ASSERT_EQ(NetSplitHostPort(c.text, &host, &port, &hasPort), c.ok);
        // After a failure the outputs are not inspected, so what the call leaves in them then is
        // not part of the contract tested here.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(hasPort, c.hasPort);
    }
}

TEST_F(NetIpv6, NumericAddresses) {
    // Expected result of "fe80::1%1": the numeric zone after '%' lands in ScopeId.
    TSockAddr scoped = V6Loopback();
    scoped.Address6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    scoped.ScopeId = 1;
    TSockAddr v4Classic = V4Loopback();
    struct TCase {
        const char* text;
        bool ok;
        TSockAddr address;
        const char* shown;
    };
    // A mapped address comes back as plain IPv4, brackets are accepted only without a port, and
    // any surrounding space, stray bracket or second "::" is refused. shown is nullptr where the
    // text form is not checked.
    const TCase cases[] = {
        {"127.0.0.1", true, V4Loopback(), "127.0.0.1"},
        {"127.1", true, v4Classic, "127.0.0.1"},  // the classic dotted forms stay
        {"::1", true, V6Loopback(), "::1"},
        {"[::1]", true, V6Loopback(), "::1"},
        {"0:0:0:0:0:0:0:1", true, V6Loopback(), "::1"},
        {"::ffff:127.0.0.1", true, V4Loopback(), "127.0.0.1"},  // a mapped IPv4 address
        {"fe80::1%1", true, scoped, nullptr},
        {"example.org", false, {}, nullptr},
        {"1:2", false, {}, nullptr},
        {"::1 ", false, {}, nullptr},
        {" ::1", false, {}, nullptr},
        {"[::1", false, {}, nullptr},
        {"[::1]:23", false, {}, nullptr},
        {"::g", false, {}, nullptr},
        {"1::2::3", false, {}, nullptr},
        {"", false, {}, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TSockAddr parsed;
        ASSERT_EQ(NetParseNumericAddress(c.text, &parsed), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parsed, c.address);
        if (c.shown != nullptr) {
            EXPECT_EQ(NetSockAddrText(parsed), c.shown);
        }
    }
}

TEST_F(NetIpv6, LookUpsCarryBothFamilies) {
    const TSockAddr six = V6Loopback();
    const TSockAddr four = V4Loopback();
    // The injected resolver receives the name and a count; it ignores the count. It captures six
    // and four by reference, which is why TearDown must clear it before they go out of scope.
    NetSetAddressResolver([&](const std::string& name, std::size_t) -> std::vector<TSockAddr> {
        if (name == "six.only.test") return {six};
        if (name == "both.test") return {six, four};
        return {};
    });
    struct TCase {
        const char* name;
        std::vector<TSockAddr> all;
        std::uint32_t v4;  // what the IPv4 interface finds (it asks the resolver for all)
    };
    const TCase cases[] = {
        {"six.only.test", {six}, 0}, {"both.test", {six, four}, four.Address4},
        {"::1", {six}, 0},  // numeric: itself, no look-up
        {"127.0.0.1", {four}, 0},    {"nowhere.test", {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so a WsaHostNotFound seen below can only come from this look-up.
        NetSetLastError(0);
        EXPECT_EQ(NetLookupHostAll(c.name, 16), c.all);
        if (c.all.empty()) {
            EXPECT_EQ(NetLastError(), WsaHostNotFound);
        }
        // Seeded true, so the call must actively report that it was not cancelled.
        bool cancelled = true;
        EXPECT_EQ(NetLookupHostAllProcessing(c.name, 16, nullptr, &cancelled), c.all);
        EXPECT_FALSE(cancelled);
        // The IPv4 interface sees the IPv4 addresses only.
        EXPECT_EQ(NetLookupHost(c.name), c.v4);
    }

    // A resolver of the IPv4 interface serves the look-ups of both families too.
    NetSetResolver([](const std::string& name, std::size_t) -> std::vector<std::uint32_t> {
        // Only this name is known to the IPv4 resolver; its single result is in network order.
        if (name == "four.test") return {NetHostToNetLong(0x7F000001)};
        return {};
    });
    // The IPv4 result comes back as a TSockAddr equal to V4Loopback(), with port 0.
    EXPECT_EQ(NetLookupHostAll("four.test", 16), std::vector<TSockAddr>{four});
    // Installing the IPv4 resolver replaces the dual-family one set above, so this name is no
    // longer found.
    EXPECT_TRUE(NetLookupHostAll("six.only.test", 16).empty());
}

TEST_F(NetIpv6, TheSystemResolverAnswersBothFamilies) {
    // No resolver is injected here, so the system's answers are checked; either family may appear,
    // always with port 0.
    const auto localhost = NetLookupHostAll("localhost", 16);
    ASSERT_FALSE(localhost.empty());
    for (const TSockAddr& address : localhost) {
        EXPECT_TRUE(address.Family == NetAfInet || address.Family == NetAfInet6);
        EXPECT_EQ(address.Port, 0);
    }
    // Bracketed numeric text is accepted by the look-up too and yields exactly ::1.
    EXPECT_EQ(NetLookupHostAll("[::1]", 16), std::vector<TSockAddr>{V6Loopback()});
}

// A connection over each family's loopback, and a dual-stack listener that hears both: an
// IPv4 client shows as its IPv4 address, not as a mapped IPv6 one.
TEST_F(NetIpv6, LoopbackConnectionsOfBothFamilies) {
    // The whole table is skipped, including the IPv4-only case, when ::1 cannot be bound.
    if (!HaveV6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    struct TCase {
        const char* name;
        TSockAddr listenOn;
        bool dualStack;
        TSockAddr connectTo;
        const char* peerText;
    };
    const TCase cases[] = {
        {"v4", V4Loopback(), false, V4Loopback(), "127.0.0.1"},
        {"v6", V6Loopback(), false, V6Loopback(), "::1"},
        {"dual stack, v6 client", NetAnyAddress(NetAfInet6, 0), true, V6Loopback(), "::1"},
        {"dual stack, v4 client", NetAnyAddress(NetAfInet6, 0), true, V4Loopback(), "127.0.0.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TSocket listener = NetCreateStreamSocket(c.listenOn.Family);
        ASSERT_NE(listener, InvalidSocket) << NetLastError();
        if (c.dualStack) {
            // Set before the bind, the order the IPv6-only socket option requires.
            ASSERT_EQ(NetSetDualStack(listener, true), 0) << NetLastError();
        }
        ASSERT_EQ(NetBind(listener, c.listenOn), 0) << NetLastError();
        ASSERT_EQ(NetListen(listener, 4), 0) << NetLastError();
        TSockAddr bound;
        // The bind used port 0, so the real port is read back here and given to the client.
        ASSERT_EQ(NetGetSockNameAny(listener, &bound), 0);
        EXPECT_EQ(bound.Family, c.listenOn.Family);

        TSockAddr to = c.connectTo;
        to.Port = bound.Port;
        const TSocket client = NetCreateStreamSocket(to.Family);
        ASSERT_NE(client, InvalidSocket);
        // A non-blocking connect returns 0 when it finished at once, or -1 with WsaEWouldBlock
        // while in progress; any other error fails the case.
        if (NetConnect(client, to) != 0) {
            ASSERT_EQ(NetLastError(), WsaEWouldBlock);
        }
        // A readable listener means a connection is waiting to be accepted.
        ASSERT_EQ(NetWaitReadable(listener, Generous), 1);
        TSockAddr peer;
        const TSocket server = NetAcceptAny(listener, &peer);
        ASSERT_NE(server, InvalidSocket) << NetLastError();
        EXPECT_EQ(NetSockAddrText(peer), c.peerText);
        ASSERT_EQ(NetWaitWritable(client, Generous), 1);
        // Writable with no pending error confirms the client's connect completed.
        EXPECT_EQ(NetPendingError(client), 0);
        TSockAddr far;
        ASSERT_EQ(NetGetPeerNameAny(client, &far), 0);
        EXPECT_EQ(far.Port, bound.Port);

        ASSERT_EQ(NetSend(client, "ping", 4, 0), 4);
        ASSERT_EQ(NetWaitReadable(server, Generous), 1);
        char buffer[8];
        ASSERT_EQ(NetRecv(server, buffer, sizeof buffer, 0), 4);
        EXPECT_EQ(std::string(buffer, 4), "ping");
        // Closed every iteration, so the next case starts with no socket left open.
        NetClose(server);
        NetClose(client);
        NetClose(listener);
    }
}

TEST_F(NetIpv6, AddressesOfAnUnknownFamilyAreRefused) {
    const TSocket s = NetCreateStreamSocket(NetAfInet);
    ASSERT_NE(s, InvalidSocket);
    TSockAddr odd;
    odd.Family = 99;
    // Bind and connect both refuse the unknown family with WsaEAfNoSupport before touching the
    // socket.
    EXPECT_EQ(NetBind(s, odd), -1);
    EXPECT_EQ(NetLastError(), WsaEAfNoSupport);
    EXPECT_EQ(NetConnect(s, odd), -1);
    EXPECT_EQ(NetLastError(), WsaEAfNoSupport);
    NetClose(s);
    // Creating a socket of that family is refused with the same number.
    EXPECT_EQ(NetCreateStreamSocket(99), InvalidSocket);
    EXPECT_EQ(NetLastError(), WsaEAfNoSupport);
}

}  // namespace
}  // namespace vantor
