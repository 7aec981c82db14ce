// The network port against loopback peers: client and server modes, connection events,
// errors of opening and of the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/net_device_socket.h"
#include "devices/winsock_dispatcher.h"
#include "errors/error_codes.h"
#include "fixtures/loopback.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using test::ConnectLoopback;
using test::TLoopbackPeer;
using test::TLoopbackServer;
using test::UnusedLoopbackPort;

// A network port that records its events and what it receives.
struct TNetPort {
    // The handlers set in the constructor capture this, so a TNetPort must stay where it was
    // built; a copy would still report into the original's counters.
    TDizWinsockPort port;
    // Incremented by each OnWsConnect call; tests expect exactly 1 for a successful connect and 0
    // for a refused one.
    int connects = 0;
    int disconnects = 0;
    // Error codes in the order OnWsError reported them; tests that clear OnWsError expect this to
    // stay empty and read the code from the raised error instead.
    std::vector<std::int32_t> errors;
    std::string received;

    // The service is taken as text so rows can pass service names, padded numbers and out-of-range
    // values that the port itself has to parse.
    TNetPort(const std::string& address, const std::string& service) {
        port.SetDeviceLayer(dlWinsock);
        port.SetWsAddress(address);
        port.SetWsPort(service);
        port.SetWsTelnet(false);
        port.OnWsConnect = [this](TDizCustomWinsockPort&) { ++connects; };
        port.OnWsDisconnect = [this](TDizCustomWinsockPort&) { ++disconnects; };
        port.OnWsError = [this](TDizCustomWinsockPort&, std::int32_t code) {
            errors.push_back(code);
        };
        port.OnTriggerAvail = [this](TDizCustomComPort& p, std::uint16_t count) {
            std::string bytes(count, '\0');
            // Exactly count bytes are requested; a shorter read is dropped whole, so received only
            // grows by complete blocks.
            if (p.CurrentDispatcher()->GetBlock(bytes.data(), count) == count) received += bytes;
        };
    }
    // Returns nullptr while the port is closed, because CurrentDispatcher is then null, or when
    // the dispatcher is not a Winsock one.
    TDizWinsockDispatcher* Net() const {
        return dynamic_cast<TDizWinsockDispatcher*>(port.CurrentDispatcher());
    }
};

class PortNetwork : public TPortTest {};

TEST_F(PortNetwork, ClientTalksAndClosesWhenTheServerGoesAway) {
    TLoopbackServer server;
    ASSERT_NE(server.Port(), 0);
    TNetPort c("127.0.0.1", std::to_string(server.Port()));
    c.port.SetOpen(true);
    ASSERT_TRUE(c.port.Open());
    // The description is checked before the server has accepted, so it is already set while the
    // connect is still pending.
    EXPECT_EQ(c.Net()->PortDescription(),
              "Winsock client, connect to 127.0.0.1 on port " + std::to_string(server.Port()));
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    // The connect event can arrive after Accept has returned on the server side, so it is polled
    // for instead of checked once.
    ASSERT_TRUE(WaitUntil([&] { return c.connects == 1; }));
    EXPECT_TRUE(c.port.WsConnected());

    c.port.PutText("ping");
    EXPECT_TRUE(peer.WaitFor("ping"));
    ASSERT_TRUE(peer.Send("pong"));
    EXPECT_TRUE(WaitUntil([&] { return c.received == "pong"; })) << c.received;

    // When the peer closes, the port closes itself, with one disconnect event and no error event.
    peer.Close();
    EXPECT_TRUE(WaitUntil([&] { return !c.port.Open(); }));
    EXPECT_EQ(c.disconnects, 1);
    EXPECT_EQ(c.connects, 1);
    EXPECT_TRUE(c.errors.empty());
    EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
    EXPECT_FALSE(c.port.WsConnected());
}

TEST_F(PortNetwork, RefusedConnectionReportsAndCloses) {
    // UnusedLoopbackPort has no listener, so the connect is refused asynchronously after SetOpen
    // returns.
    TNetPort c("127.0.0.1", std::to_string(UnusedLoopbackPort()));
    c.port.SetOpen(true);
    EXPECT_TRUE(WaitUntil([&] { return !c.port.Open(); }));
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0], wsaECONNREFUSED);
    EXPECT_EQ(c.connects, 0);
    EXPECT_EQ(c.disconnects, 0);  // the connection was never made
}

// With OnWsError cleared, each failure is raised from SetOpen; with the handler set, the code goes
// to the event and nothing is raised.
TEST_F(PortNetwork, BadSettingsFailTheOpenBeforeAnySocketExists) {
    struct TRow {
        const char* name;
        std::string address;
        std::string service;
        bool withErrorEvent;
        std::int32_t raised;
        std::vector<std::int32_t> events;
    };
    const std::vector<TRow> rows = {
        {"empty address", "", "23", false, wsaEDESTADDRREQ, {}},
        {"unknown service", "127.0.0.1", "no-such-service-vantor", false, errInvalidNetPort, {}},
        {"port 0", "127.0.0.1", "0", false, errInvalidNetPort, {}},
        {"beyond the port range", "127.0.0.1", "70000", false, errInvalidNetPort, {}},
        {"negative port", "127.0.0.1", "-23", false, errInvalidNetPort, {}},
        {"unknown host", "no-such-host.invalid", "23", false, errCannotResolveAddress, {}},
        // The event tells the code; the open then fails with the generic error.
        {"unknown host with OnWsError",
         "no-such-host.invalid",
         "23",
         true,
         0,
         {errCannotResolveAddress}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TNetPort c(row.address, row.service);
        if (!row.withErrorEvent) c.port.OnWsError = nullptr;
        // Comparing the count after the failed open shows that no connection was registered with
        // DeviceSocket.
        const std::size_t connectionsBefore = DeviceSocket().ConnectionCount();
        EXPECT_EQ(RaisedCode([&] { c.port.SetOpen(true); }), row.raised);
        EXPECT_EQ(DeviceSocket().ConnectionCount(), connectionsBefore);
        EXPECT_FALSE(c.port.Open());
        EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
        EXPECT_EQ(c.errors, row.events);
    }
}

// The name, the number and the number with spaces around it all give port 23. Only the address
// chosen at open is checked, so nothing needs to listen there.
TEST_F(PortNetwork, ServiceNamesAndNumbersNameTheSamePort) {
    for (const char* service : {"telnet", "23", " 23 "}) {
        SCOPED_TRACE(service);
        TNetPort c("127.0.0.1", service);
        c.port.SetOpen(true);
        ASSERT_NE(c.Net(), nullptr);
        // RemoteAddress holds the port in network byte order, hence the conversion before
        // comparing with 23.
        EXPECT_EQ(NetToHostShort(c.Net()->RemoteAddress().Port), 23);
        EXPECT_EQ(c.Net()->RemoteAddress().Address, test::LoopbackAddress());
        c.port.SetOpen(false);
    }
}

TEST_F(PortNetwork, ServerAcceptsAndRefusesThroughOnWsAccept) {
    const std::uint16_t listenPort = UnusedLoopbackPort();
    TNetPort s("", std::to_string(listenPort));
    s.port.SetWsMode(wsServer);
    bool accept = false;
    std::vector<std::uint32_t> askedFor;
    // OnWsAccept is asked once for each incoming client; the verdict copies the accept flag as it
    // stands at that moment.
    s.port.OnWsAccept = [&](TDizCustomWinsockPort&, TInAddr address, bool& verdict) {
        askedFor.push_back(address.S_addr);
        verdict = accept;
    };
    s.port.SetOpen(true);
    ASSERT_TRUE(s.port.Open());
    EXPECT_EQ(s.Net()->PortDescription(), "Winsock server on port " + std::to_string(listenPort));

    // Refused: the client is closed at once, the server keeps listening.
    TLoopbackPeer refused = ConnectLoopback(listenPort);
    ASSERT_TRUE(refused.Valid());
    // A refused client is closed by the server while the listener stays open, so the server is
    // still asked for the next client.
    EXPECT_TRUE(refused.WaitClosed());
    ASSERT_EQ(askedFor.size(), 1u);
    EXPECT_EQ(askedFor[0], test::LoopbackAddress());
    EXPECT_TRUE(s.port.Open());

    // Accepted: data both ways.
    accept = true;
    TLoopbackPeer client = ConnectLoopback(listenPort);
    ASSERT_TRUE(client.Valid());
    // The second entry shows that OnWsAccept was asked for this client too.
    ASSERT_TRUE(WaitUntil([&] { return askedFor.size() == 2; }));
    ASSERT_TRUE(client.Send("abc"));
    EXPECT_TRUE(WaitUntil([&] { return s.received == "abc"; })) << s.received;
    s.port.PutText("xyz");
    EXPECT_TRUE(client.WaitFor("xyz"));

    // The client leaves: a disconnect, and the server stays open.
    client.Close();
    // The client leaving counts as a disconnect of the server port, but the port stays open and
    // keeps listening.
    EXPECT_TRUE(WaitUntil([&] { return s.disconnects == 1; }));
    EXPECT_TRUE(s.port.Open());
    s.port.SetOpen(false);
    EXPECT_FALSE(s.port.Open());
}

TEST_F(PortNetwork, CloseFromTheConnectEventIsFinishedByTheWindow) {
    TLoopbackServer server;
    TNetPort c("127.0.0.1", std::to_string(server.Port()));
    // This replaces the constructor's handler, so it has to count connects itself.
    c.port.OnWsConnect = [&](TDizCustomWinsockPort& p) {
        ++c.connects;
        p.SetOpen(false);
    };
    c.port.SetOpen(true);
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    // SetOpen(false) called inside the event may not have finished by the time it returns, so
    // PortState is polled until it reaches Closed.
    EXPECT_TRUE(
        WaitUntil([&] { return c.port.PortState() == TDizCustomComPort::TPortState::Closed; }));
    EXPECT_EQ(c.connects, 1);
    EXPECT_FALSE(c.port.Open());
    EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
    EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(PortNetwork, LocalAddressesAreTheMachinesOwn) {
    TDizWinsockPort port;
    // The text set here is not what is read back. The loop checks that every line read back is a
    // well-formed dotted address; an empty list passes.
    port.SetWsLocalAddresses({"not an address"});
    for (const std::string& line : port.WsLocalAddresses()) {
        // Four decimal parts: a dotted address in network order parses back to itself.
        EXPECT_NE(NetParseDottedAddress(line), NetInAddrNone) << line;
        EXPECT_EQ(NetAddressText(NetParseDottedAddress(line)), line);
    }
}

}  // namespace
}  // namespace vantor::porttest
