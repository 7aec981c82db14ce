// The socket layer on loopback sockets, the same cases on every system: a non-blocking connect
// and accept, data both ways, an orderly end, and the Winsock numbers of the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace vantor {
namespace {

// Limit in milliseconds for every readiness wait in these tests.
constexpr int Generous = 10000;  // ms

// The IPv4-only address form; its address field is Address, where TSockAddr uses Address4.
TSockAddrIn Loopback(std::uint16_t port) {
    TSockAddrIn address;
    address.Family = NetAfInet;
    address.Port = NetHostToNetShort(port);
    address.Address = NetHostToNetLong(0x7F000001);
    return address;
}

// A listener on a free loopback port.
struct TListener {
    // Created before the constructor body runs. The checks there are non-fatal, so a failed step
    // is recorded but construction goes on and Port may stay 0.
    TSocket Socket = NetCreateStreamSocket();
    std::uint16_t Port = 0;

    TListener() {
        EXPECT_NE(Socket, InvalidSocket) << NetLastError();
        EXPECT_EQ(NetBind(Socket, Loopback(0)), 0) << NetLastError();
        EXPECT_EQ(NetListen(Socket, 4), 0) << NetLastError();
        TSockAddrIn bound;
        EXPECT_EQ(NetGetSockName(Socket, &bound), 0) << NetLastError();
        // Kept in host order; Loopback() turns it back into network order.
        Port = NetToHostShort(bound.Port);
    }
    // Closing in the destructor is what turns the scoped listener in the refused-connect test into
    // a port with no listener.
    ~TListener() { NetClose(Socket); }
};

class NetSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint16_t version = 0;
        // version receives the started version, which must be non-zero.
        ASSERT_EQ(NetStartup(&version), 0);
        EXPECT_NE(version, 0);
    }
};

TEST_F(NetSocket, ConnectsAcceptsAndCarriesDataBothWays) {
    TListener listener;
    const TSocket client = NetCreateStreamSocket();
    ASSERT_NE(client, InvalidSocket);
    // Returns 0 if the connect finished at once, or -1 with WsaEWouldBlock while it is in
    // progress.
    if (NetConnect(client, Loopback(listener.Port)) != 0) {
        ASSERT_EQ(NetLastError(), WsaEWouldBlock);
    }
    ASSERT_EQ(NetWaitReadable(listener.Socket, Generous), 1);
    TSockAddrIn peer;
    const TSocket server = NetAccept(listener.Socket, &peer);
    ASSERT_NE(server, InvalidSocket) << NetLastError();
    EXPECT_EQ(peer.Address, NetHostToNetLong(0x7F000001));
    ASSERT_EQ(NetWaitWritable(client, Generous), 1);
    EXPECT_EQ(NetPendingError(client), 0);

    // Nothing there yet: a non-blocking receive would block.
    char buffer[64];
    // The accepted socket is expected to be non-blocking: with no data it returns -1 and
    // WsaEWouldBlock rather than waiting.
    EXPECT_EQ(NetRecv(server, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(NetLastError(), WsaEWouldBlock);

    const std::string_view hello = "hello";
    ASSERT_EQ(NetSend(client, hello.data(), static_cast<int>(hello.size()), 0), 5);
    ASSERT_EQ(NetWaitReadable(server, Generous), 1);
    // Peeking reports all 5 bytes but leaves them queued, so the next receive still reads the full
    // 5.
    EXPECT_EQ(NetRecv(server, buffer, sizeof buffer, NetMsgPeek), 5);
    ASSERT_EQ(NetRecv(server, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string_view(buffer, 5), hello);

    ASSERT_EQ(NetSend(server, "back", 4, 0), 4);
    ASSERT_EQ(NetWaitReadable(client, Generous), 1);
    ASSERT_EQ(NetRecv(client, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string_view(buffer, 4), "back");

    // An orderly end reads as 0 bytes on the other side.
    ASSERT_EQ(NetShutdownSend(client), 0);
    ASSERT_EQ(NetWaitReadable(server, Generous), 1);
    EXPECT_EQ(NetRecv(server, buffer, sizeof buffer, 0), 0);

    EXPECT_EQ(NetClose(server), 0);
    EXPECT_EQ(NetClose(client), 0);
}

TEST_F(NetSocket, AbortResetsThePeer) {
    TListener listener;
    const TSocket client = NetCreateStreamSocket();
    // The result is not checked; the waits that follow show whether the connection came up.
    NetConnect(client, Loopback(listener.Port));
    ASSERT_EQ(NetWaitReadable(listener.Socket, Generous), 1);
    const TSocket server = NetAccept(listener.Socket, nullptr);
    ASSERT_NE(server, InvalidSocket);
    ASSERT_EQ(NetWaitWritable(client, Generous), 1);
    // Unlike the orderly end above, an abort must surface on the peer as -1 with WsaEConnReset,
    // not as a 0-byte read.
    ASSERT_EQ(NetAbort(client), 0);
    ASSERT_EQ(NetWaitReadable(server, Generous), 1);
    char buffer[8];
    EXPECT_EQ(NetRecv(server, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(NetLastError(), WsaEConnReset);
    NetClose(server);
}

TEST_F(NetSocket, RefusedConnectIsReportedByItsNumber) {
    std::uint16_t port;
    {
        TListener closed;  // a port that was free a moment ago and has no listener now
        port = closed.Port;
    }
    const TSocket client = NetCreateStreamSocket();
    int err = 0;
    // The refusal may come straight from the connect or later as the pending error once the socket
    // turns writable; both paths end in err.
    if (NetConnect(client, Loopback(port)) != 0) {
        err = NetLastError();
        if (err == WsaEWouldBlock) {
            ASSERT_EQ(NetWaitWritable(client, Generous), 1);
            err = NetPendingError(client);
        }
    }
    EXPECT_EQ(err, WsaEConnRefused);
    NetClose(client);
}

struct TFailureCase {
    const char* Name;
    // Each call must return -1 and leave its failure in NetLastError.
    int (*Call)();
    int Error;
};

TEST_F(NetSocket, FailuresCarryTheSameNumbersOnEverySystem) {
    const TFailureCase cases[] = {
        {"close of no socket", [] { return NetClose(InvalidSocket); }, WsaENotSock},
        {"negative receive length",
         [] {
             char b;
             return NetRecv(NetCreateStreamSocket(), &b, -1, 0);
         },
         WsaEInval},
        {"unknown option",
         [] {
             const int on = 1;
             // 0x7777 is not an option the layer knows, so WsaENoProtoOpt is expected.
             return NetSetSockOpt(NetCreateStreamSocket(), NetSolSocket, 0x7777, &on, 4);
         },
         WsaENoProtoOpt},
        {"short linger value",
         [] {
             const std::uint16_t on = 1;
             // Two bytes are too short for the linger value, which the next test passes as two
             // 16-bit fields, 4 bytes in all.
             return NetSetSockOpt(NetCreateStreamSocket(), NetSolSocket, NetSoLinger, &on, 2);
         },
         WsaEInval},
    };
    for (const TFailureCase& c : cases) {
        EXPECT_EQ(c.Call(), -1) << c.Name;
        EXPECT_EQ(NetLastError(), c.Error) << c.Name;
    }
}

TEST_F(NetSocket, KnownOptionsAreAccepted) {
    const TSocket s = NetCreateStreamSocket();
    const int on = 1;
    const int size = 65536;
    const std::uint16_t lingerFields[2] = {1, 5};
    EXPECT_EQ(NetSetSockOpt(s, NetIpProtoTcp, NetTcpNoDelay, &on, 4), 0) << NetLastError();
    // Keep-alive is accepted with a 1-byte value, while no-delay and the receive buffer are given
    // 4 bytes.
    EXPECT_EQ(NetSetSockOpt(s, NetSolSocket, NetSoKeepAlive, &on, 1), 0) << NetLastError();
    EXPECT_EQ(NetSetSockOpt(s, NetSolSocket, NetSoRcvBuf, &size, 4), 0) << NetLastError();
    EXPECT_EQ(NetSetSockOpt(s, NetSolSocket, NetSoLinger, lingerFields, 4), 0) << NetLastError();
    // Toggled both ways; the socket is left non-blocking.
    EXPECT_EQ(NetSetBlocking(s, true), 0);
    EXPECT_EQ(NetSetBlocking(s, false), 0);
    NetClose(s);
}

TEST_F(NetSocket, NamesAndAddresses) {
    EXPECT_EQ(NetLookupHost("127.0.0.1"), NetHostToNetLong(0x7F000001));
    EXPECT_EQ(NetParseDottedAddress("10.0.0.6"), NetHostToNetLong(0x0A000006));
    // A trailing space makes the whole text invalid, giving NetInAddrNone.
    EXPECT_EQ(NetParseDottedAddress("10.0.0.6 "), NetInAddrNone);
    EXPECT_EQ(NetAddressText(NetHostToNetLong(0xC0A80001)), "192.168.0.1");
    EXPECT_FALSE(NetHostName().empty());
    // An empty service name yields 0.
    EXPECT_EQ(NetLookupTcpService(""), 0);
}

}  // namespace
}  // namespace vantor
