// The socket layer and the network device layer over loopback connections: look-ups, start-up
// failure, error reporting, connection events of clients and servers, Telnet on the wire,
// transparency of large transfers, back-pressure, and hostile peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "devices/net_device_socket.h"
#include "devices/socket.h"
#include "devices/telnet.h"
#include "devices/winsock_dispatcher.h"
#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "fixtures/loopback.h"
#include "fixtures/loopback_end.h"

namespace vantor {
namespace {

using test::LoopbackAddress;
using test::PumpUntil;
using test::TLoopbackPeer;
using test::TLoopbackServer;
using test::TNetEnd;
using test::TNoticeWindow;
using TBytes = std::vector<std::uint8_t>;

// Copies the characters of the text as bytes, without a terminating NUL, so S("hi") has two bytes.
TBytes S(std::string_view text) {
    return TBytes(text.begin(), text.end());
}
// Each int is cut to its low byte, so callers can pass computed values such as i % 256 or the int
// Telnet constants without casting.
TBytes B(std::initializer_list<int> values) {
    TBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
// Takes the left side by value and appends the right side to that copy, so neither operand is
// changed and expressions like B(...) + S(...) + B(...) build a stream left to right.
TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short int aliases of the Telnet constants so that B({IAC, DO, 24}) reads like the bytes on the
// wire.
constexpr int IAC = TelnetIac, DO = TelnetDo, WILL = TelnetWill, WONT = TelnetWont, SB = TelnetSb,
              SE = TelnetSe;

// Fixture for every test here: each test starts on an initialised main thread and ends by handling
// the messages still waiting, so notices one test posts are not left queued for the next.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
    void TearDown() override { ProcessMessages(); }
};

// Random bytes in which 0xFF and CR are frequent, in every position and every neighbourhood
// (CR LF, CR NUL, CR 0xFF, 0xFF 0xFF ...).
TBytes HostileBytes(std::size_t size, std::uint32_t seed) {
    // Xorshift state; the multiplier is odd, so a nonzero seed + 1 gives a nonzero state, which
    // the shift steps then never return to zero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    TBytes out(size);
    for (auto& b : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Bits from the upper part of the state: the low three bits pick the kind of byte and bits
        // 8 and up pick its value.
        const auto r = static_cast<std::uint32_t>(state >> 20);
        // Two of eight cases give 0xFF, two give CR, one gives LF or NUL and three give any byte,
        // which may itself be 0xFF or CR; so about half of the output is IAC or CR, next to every
        // kind of neighbour.
        switch (r & 7) {
            case 0:
            case 1:
                b = 0xFF;
                break;
            case 2:
            case 3:
                b = 13;
                break;
            case 4:
                b = (r >> 8) & 1 ? 10 : 0;
                break;
            default:
                b = static_cast<std::uint8_t>(r >> 8);
                break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Socket layer

TEST_F(NetTest, AddressesAndServicesAreLookedUp) {
    TDizSocket sockets;
    // A startup code of 0 means the layer started and every operation below may be called.
    ASSERT_EQ(sockets.StartupCode(), 0);
    struct TCase {
        const char* text;
        // Compared directly with the parser's result, so the expected values are passed through
        // NetHostToNetLong.
        std::uint32_t address;  // network order
    };
    const TCase dotted[] = {
        {"127.0.0.1", NetHostToNetLong(0x7F000001)},
        {"10.1.2.3", NetHostToNetLong(0x0A010203)},
        {"192.168.100.254", NetHostToNetLong(0xC0A864FE)},
        {"localhost", NetInAddrNone},
        {"example.invalid", NetInAddrNone},
        {"", NetInAddrNone},
        {"1.2.3.4.5", NetInAddrNone},
        {"300.1.1.1", NetInAddrNone},
        // The classic short and based forms.
        {"127.1", NetHostToNetLong(0x7F000001)},
        {"10.1.515", NetHostToNetLong(0x0A010203)},
        {"2130706433", NetHostToNetLong(0x7F000001)},
        {"0x7F.0.0.1", NetHostToNetLong(0x7F000001)},
        {"0177.0.0.01", NetHostToNetLong(0x7F000001)},
        {"0.0.0.0", 0},
        {"255.255.255.254", NetHostToNetLong(0xFFFFFFFE)},
        // Text after or before the address, or inside it, makes it none.
        {"1.2.3.4 junk", NetInAddrNone},
        {"1.2.3.4 ", NetInAddrNone},
        {" 1.2.3.4", NetInAddrNone},
        {"1.2.3.4\n", NetInAddrNone},
        {"1.2.3.4x", NetInAddrNone},
        {"1.2.3.4.", NetInAddrNone},
        {"255.255.255.2551", NetInAddrNone},
        {"127.0.0.1:23", NetInAddrNone},
        {"1..2.3", NetInAddrNone},
        {".1.2.3", NetInAddrNone},
        {"1.2.3.256", NetInAddrNone},
        {"1.2.65536", NetInAddrNone},
        {"4294967296", NetInAddrNone},
        {"08.1.1.1", NetInAddrNone},
        {"0x.1.1.1", NetInAddrNone},
        {"0xG.1.1.1", NetInAddrNone},
        {"-1.2.3.4", NetInAddrNone},
        {"+1.2.3.4", NetInAddrNone},
    };
    // The text is streamed after a failure so the message names the case.
    for (const auto& c : dotted) EXPECT_EQ(sockets.ParseDottedAddress(c.text), c.address) << c.text;

    EXPECT_EQ(sockets.LookupHost("localhost"), NetHostToNetLong(0x7F000001));
    EXPECT_EQ(sockets.LookupHost("127.0.0.1"), NetHostToNetLong(0x7F000001));
    // An empty host gives 0, not NetInAddrNone as the dotted parser does.
    EXPECT_EQ(sockets.LookupHost(""), 0u);
    // Service look-up returns the port as a plain number; unknown or empty names give 0.
    EXPECT_EQ(sockets.LookupTcpService("telnet"), 23);
    EXPECT_EQ(sockets.LookupTcpService("no-such-service-here"), 0);
    EXPECT_EQ(sockets.LookupTcpService(""), 0);
    // The member conversion must agree with the free function used to build the expectations.
    EXPECT_EQ(sockets.HostToNetShort(0x1234), NetHostToNetShort(0x1234));
}

TEST_F(NetTest, LayerThatCannotStartRaisesOnEveryOperation) {
    struct TCase {
        // Injected in place of the real start-up so each failure can be produced on demand.
        TDizSocket::TStartupFunction startup;
        std::int32_t code;
        std::string message;
        // Whether the layer still creates its message window despite the failure.
        bool window;
    };
    // The first start-up returns success but reports version 0x0202, which the layer rejects as
    // the wrong version after making its window; the second fails outright with the load error and
    // no window is made.
    const TCase cases[] = {
        {[](std::uint16_t* v) {
             *v = 0x0202;
             return 0;
         },
         errWinsockWrongVersion, "Winsock not initialized - Incorrect version of Winsock", true},
        {[](std::uint16_t*) { return int{errWinsockLoadFailed}; }, errWinsockLoadFailed,
         "Winsock not initialized - Error loading Winsock DLL", false},
    };
    for (const auto& c : cases) {
        TDizSocket sockets(nullptr, c.startup);
        EXPECT_EQ(sockets.StartupCode(), c.code);
        EXPECT_EQ(sockets.MessageWindow() != 0, c.window);
        // One operation of each kind; every one must raise the start-up error rather than act on a
        // layer that never started.
        const std::function<void()> operations[] = {
            [&] { sockets.CreateStreamSocket(); },
            [&] { sockets.ParseDottedAddress("1.2.3.4"); },
            [&] { sockets.LookupTcpService("telnet"); },
            [&] { sockets.SendData(0, "x", 1, 0); },
            [&] { sockets.SelectEvents(0, FD_READ); },
        };
        for (const auto& op : operations) {
            try {
                op();
                // Reached only when the operation returned normally instead of throwing.
                ADD_FAILURE() << "no exception for " << c.code;
            } catch (const EDizSocketException& e) {
                EXPECT_EQ(e.ErrorCode(), c.code);
                EXPECT_EQ(e.Message(), c.message);
            }
        }
    }
}

// A connect on a non-blocking socket is under way (10035) without any report; the outcome
// arrives as a notification, and one with an error code goes to HandleError whatever its
// event bits say.
TEST_F(NetTest, SocketNotificationsAndErrorReporting) {
    TDizSocket sockets;
    std::vector<std::int32_t> errors;
    int connects = 0;
    // Collects every reported code so the test can see exactly how many errors went to the
    // handler.
    sockets.OnSocketError = [&](TDizSocket&, TSocket, std::int32_t code) {
        errors.push_back(code);
    };
    sockets.OnSocketConnect = [&](TDizSocket&, TSocket) { ++connects; };

    TLoopbackServer server;
    const TSocket s = sockets.CreateStreamSocket();
    ASSERT_EQ(sockets.SelectEvents(s, FD_CONNECT | FD_READ | FD_CLOSE), 0);
    TSockAddrIn to;
    to.Family = NetAfInet;
    to.Port = server.NetPort();
    to.Address = LoopbackAddress();
    const std::int32_t r = sockets.ConnectSocket(s, to);
    // An immediate -1 is allowed only as would-block (10035); an immediate success needs no check.
    if (r == -1) {
        EXPECT_EQ(sockets.LastSocketError(), wsaEWOULDBLOCK);
    }
    // A connect still under way must not be reported as an error.
    EXPECT_TRUE(errors.empty());
    // Runs the message loop until the real connect notification has arrived once.
    EXPECT_TRUE(PumpUntil([&] { return connects == 1; }));

    // A made-up notification: the high 16 bits carry an error code, so although its event bit is
    // FD_CONNECT it must go to the error handler and leave the connect count at one.
    sockets.DispatchNotification(s,
                                 FD_CONNECT | (static_cast<std::uint32_t>(wsaECONNREFUSED) << 16));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(errors, std::vector<std::int32_t>{wsaECONNREFUSED});

    // A failing operation reports its error.
    const TSocket fresh = sockets.CreateStreamSocket();
    char byte;
    // Receiving on a socket that was never connected fails and goes to the handler, making it the
    // second error.
    EXPECT_EQ(sockets.ReceiveData(fresh, &byte, 1, 0), -1);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(sockets.CloseSocket(fresh), 0);

    // Without an error handler the base raises.
    sockets.OnSocketError = nullptr;
    // With no handler left, the same kind of error notification raises from the dispatch call
    // itself.
    EXPECT_THROW(sockets.DispatchNotification(s, FD_READ | (wsaECONNRESET << 16)),
                 EDizSocketException);
    EXPECT_EQ(sockets.CloseSocket(s), 0);
}

// ---------------------------------------------------------------------------------------------
// Connection events

struct TEventCase {
    const char* name;
    // Runs one scenario and appends the notice codes it saw; an ASSERT failure inside returns from
    // the lambda only, leaving the list short so the comparison in ConnectionEvents also fails.
    std::function<void(std::vector<std::uint32_t>& notices)> run;
    // Notice codes are either NetNotice values or Winsock error codes, which are posted as notices
    // themselves.
    std::vector<std::uint32_t> expected;  // notice codes, in order
};

std::vector<TEventCase> EventCases() {
    return {
        {"client connects, exchanges data, peer closes after its last bytes",
         [](std::vector<std::uint32_t>& seen) {
             TLoopbackServer server;
             TNetEnd client;
             ASSERT_EQ(client.OpenClient(server.Port()), 0);
             TLoopbackPeer peer = server.Accept();
             ASSERT_TRUE(peer.Valid());
             ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));
             // DCD in the modem status follows the connection: set once connected, cleared after
             // close or reset.
             EXPECT_NE(client.Dispatcher().ModemStatus() & MsDCD, 0);
             ASSERT_TRUE(client.Send(S("ping")));
             ASSERT_TRUE(peer.WaitFor("ping"));
             ASSERT_TRUE(peer.Send("last words"));
             peer.Close();
             ASSERT_TRUE(client.notices.WaitFor(NetNoticeClosed));
             // Everything the peer sent arrived before the notice.
             EXPECT_EQ(client.ReceivedText(), "last words");
             EXPECT_EQ(client.Dispatcher().ModemStatus() & MsDCD, 0);
             EXPECT_FALSE(client.Connected());
             // An always-false predicate pumps for the whole timeout of 100, giving any late
             // notice a chance to arrive before the list is read.
             PumpUntil([] { return false; }, 100);  // nothing further is reported
             for (const auto& n : client.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeConnect, NetNoticeClosed}},
        {"refused connect",
         [](std::vector<std::uint32_t>& seen) {
             TNetEnd client;
             // Nothing listens on this port, so the connect is refused and the refusal code is the
             // only notice.
             ASSERT_EQ(client.OpenClient(test::UnusedLoopbackPort()), 0);
             ASSERT_TRUE(client.notices.WaitFor(wsaECONNREFUSED));
             PumpUntil([] { return false; }, 100);
             EXPECT_FALSE(client.Connected());
             for (const auto& n : client.notices.Notices()) seen.push_back(n.Code);
         },
         {static_cast<std::uint32_t>(wsaECONNREFUSED)}},
        {"peer resets the connection",
         [](std::vector<std::uint32_t>& seen) {
             TLoopbackServer server;
             TNetEnd client;
             ASSERT_EQ(client.OpenClient(server.Port()), 0);
             TLoopbackPeer peer = server.Accept();
             ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));
             // An abortive close ends with a reset notice (wsaECONNRESET) instead of
             // NetNoticeClosed.
             peer.Abort();
             ASSERT_TRUE(client.notices.WaitFor(wsaECONNRESET));
             PumpUntil([] { return false; }, 100);
             EXPECT_FALSE(client.Connected());
             EXPECT_EQ(client.Dispatcher().ModemStatus() & MsDCD, 0);
             for (const auto& n : client.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeConnect, static_cast<std::uint32_t>(wsaECONNRESET)}},
        {"server serves one client; a second is closed at once",
         [](std::vector<std::uint32_t>& seen) {
             TNetEnd server;
             ASSERT_EQ(server.OpenServer(), 0);
             TLoopbackPeer first = test::ConnectLoopback(server.ListenPort());
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeAccept));
             // The Extra of the accept notice carries the peer's address, which the dispatcher
             // also keeps as its remote address.
             EXPECT_EQ(server.notices.Notices()[0].Extra, LoopbackAddress());
             EXPECT_EQ(server.Dispatcher().RemoteAddress().Address, LoopbackAddress());
             ASSERT_TRUE(PumpUntil([&] { return server.Connected(); }));
             // While one client is served a second connection is closed at once and produces no
             // notice, so only one Accept is expected.
             TLoopbackPeer second = test::ConnectLoopback(server.ListenPort());
             EXPECT_TRUE(second.WaitClosed());
             ASSERT_TRUE(first.Send("from first"));
             ASSERT_TRUE(server.WaitReceived(10));
             EXPECT_EQ(server.ReceivedText(), "from first");
             ASSERT_TRUE(server.Send(S("to first")));
             EXPECT_TRUE(first.WaitFor("to first"));
             for (const auto& n : server.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeAccept}},
        {"server refuses a client when the accept handler says no",
         [](std::vector<std::uint32_t>& seen) {
             TNetEnd server;
             ASSERT_EQ(server.OpenServer(), 0);
             // With the accept handler answering 0 the notice is still posted, but the connection
             // is dropped and no remote address is kept.
             server.notices.AcceptVerdict = 0;
             TLoopbackPeer refused = test::ConnectLoopback(server.ListenPort());
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeAccept));
             EXPECT_TRUE(refused.WaitClosed());
             EXPECT_FALSE(server.Connected());
             EXPECT_EQ(server.Dispatcher().RemoteAddress().Address, 0u);
             server.notices.AcceptVerdict = 1;
             TLoopbackPeer accepted = test::ConnectLoopback(server.ListenPort());
             // Waits for the second Accept, the one that follows the verdict set back to 1.
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeAccept, 2));
             ASSERT_TRUE(accepted.Send("hello"));
             EXPECT_TRUE(server.WaitReceived(5));
             for (const auto& n : server.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeAccept, NetNoticeAccept}},
        {"server goes on listening after its client left",
         [](std::vector<std::uint32_t>& seen) {
             TNetEnd server;
             ASSERT_EQ(server.OpenServer(), 0);
             {
                 TLoopbackPeer client = test::ConnectLoopback(server.ListenPort());
                 ASSERT_TRUE(PumpUntil([&] { return server.Connected(); }));
                 ASSERT_TRUE(client.Send("one"));
                 ASSERT_TRUE(server.WaitReceived(3));
             }
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeClientLeft));
             EXPECT_FALSE(server.Connected());
             TLoopbackPeer next = test::ConnectLoopback(server.ListenPort());
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeAccept, 2));
             ASSERT_TRUE(next.Send("two"));
             ASSERT_TRUE(server.WaitReceived(6));
             // The received buffer is kept across clients, so the second client's bytes follow the
             // first one's.
             EXPECT_EQ(server.ReceivedText(), "onetwo");
             ASSERT_TRUE(server.Send(S("back")));
             EXPECT_TRUE(next.WaitFor("back"));
             for (const auto& n : server.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeAccept, NetNoticeClientLeft, NetNoticeAccept}},
        {"server client resets; the next client is served",
         [](std::vector<std::uint32_t>& seen) {
             TNetEnd server;
             ASSERT_EQ(server.OpenServer(), 0);
             TLoopbackPeer client = test::ConnectLoopback(server.ListenPort());
             ASSERT_TRUE(PumpUntil([&] { return server.Connected(); }));
             client.Abort();
             ASSERT_TRUE(server.notices.WaitFor(wsaECONNRESET));
             EXPECT_FALSE(server.Connected());
             TLoopbackPeer next = test::ConnectLoopback(server.ListenPort());
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeAccept, 2));
             ASSERT_TRUE(next.Send("again"));
             EXPECT_TRUE(server.WaitReceived(5));
             for (const auto& n : server.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeAccept, static_cast<std::uint32_t>(wsaECONNRESET), NetNoticeAccept}},
        {"the port closes from inside a notice",
         [](std::vector<std::uint32_t>& seen) {
             TNetEnd server;
             ASSERT_EQ(server.OpenServer(), 0);
             // Runs inside notice handling, so ClosePort is called while the dispatcher is still
             // dispatching.
             server.notices.OnNotice = [&](const TNoticeWindow::TNotice& n) {
                 if (n.Code == NetNoticeClientLeft) server.Dispatcher().ClosePort();
             };
             TLoopbackPeer client = test::ConnectLoopback(server.ListenPort());
             ASSERT_TRUE(PumpUntil([&] { return server.Connected(); }));
             client.Close();
             ASSERT_TRUE(server.notices.WaitFor(NetNoticeClientLeft));
             // The close completes at the next pass.
             EXPECT_TRUE(PumpUntil([&] { return !server.Dispatcher().DispatcherActive(); }));
             // After the close the dispatcher holds no connection.
             EXPECT_EQ(server.Dispatcher().Connection(), nullptr);
             for (const auto& n : server.notices.Notices()) seen.push_back(n.Code);
         },
         {NetNoticeAccept, NetNoticeClientLeft}},
    };
}

TEST_F(NetTest, ConnectionEvents) {
    for (const auto& c : EventCases()) {
        // Tags failures with the case name, since all cases share one test.
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> seen;
        c.run(seen);
        EXPECT_EQ(seen, c.expected);
        // Each case's ends are destroyed when its lambda returns, so the shared device socket must
        // hold no connection between cases.
        EXPECT_EQ(DeviceSocket().ConnectionCount(), 0u);
    }
}

// Bytes written before the connection is made wait and go out once it is.
TEST_F(NetTest, BytesWrittenBeforeTheConnectGoOutAfterIt) {
    TLoopbackServer server;
    TNetEnd client;
    ASSERT_EQ(client.OpenClient(server.Port()), 0);
    // The write is accepted (0) although the connection is not yet made.
    EXPECT_EQ(client.Dispatcher().PutBlock(S("early")), 0);
    TLoopbackPeer peer = server.Accept();
    EXPECT_TRUE(peer.WaitFor("early"));
    EXPECT_TRUE(std::none_of(client.notices.Notices().begin(), client.notices.Notices().end(),
                             [](const auto& n) { return n.Code > NetNoticeClientLeft; }));
}

// At program end the device socket may go before a port that is still open: the port's
// dispatcher forgets its connection and closes without touching it; a new device socket
// serves the next port.
TEST_F(NetTest, DeviceSocketFreedBeforeAnOpenPort) {
    TLoopbackServer server;
    auto client = std::make_unique<TNetEnd>();
    ASSERT_EQ(client->OpenClient(server.Port()), 0);
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(client->notices.WaitFor(NetNoticeConnect));
    // Frees the shared device socket while the client port is still open.
    FreeDeviceSocket();
    EXPECT_EQ(client->Dispatcher().Connection(), nullptr);
    // With its connection forgotten, the port refuses writes with errPutBlockFailed.
    EXPECT_EQ(client->Dispatcher().PutBlock(S("x")), errPutBlockFailed);
    EXPECT_TRUE(peer.WaitClosed());
    // Destroying the port now must not touch the freed device socket.
    client.reset();

    // Opening a new port after the free gets a working device socket again.
    TNetEnd next;
    ASSERT_EQ(next.OpenClient(server.Port()), 0);
    TLoopbackPeer second = server.Accept();
    ASSERT_TRUE(second.Send("still works"));
    EXPECT_TRUE(next.WaitReceived(11));
}

// ---------------------------------------------------------------------------------------------
// Telnet on the wire

TEST_F(NetTest, TelnetNegotiatesAndEscapesOnTheWire) {
    TLoopbackServer server;
    // The true argument turns on Telnet processing for this end.
    TNetEnd client(true);
    ASSERT_EQ(client.OpenClient(server.Port()), 0);
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));

    client.Dispatcher().BeginLog(100000);
    // The peer asks for option 24, sends its sub-negotiation request and offers option 1, with
    // data between the commands. The client's reader must get only the data: "hi", CR from CR NUL,
    // "there" and one 0xFF from IAC IAC, nine bytes in all.
    const TBytes request = B({IAC, DO, 24}) + S("hi") + B({IAC, SB, 24, 1, IAC, SE, IAC, WILL, 1}) +
                           S("\r") + B({0}) + S("there") + B({IAC, IAC});
    // Agrees to option 24, answers the sub-negotiation with its terminal name "vt100" and accepts
    // the peer's option 1.
    const TBytes answer =
        B({IAC, WILL, 24, IAC, SB, 24, 0}) + S("vt100") + B({IAC, SE, IAC, TelnetDo, 1});
    ASSERT_TRUE(peer.Send(request));
    ASSERT_TRUE(client.WaitReceived(9));
    EXPECT_EQ(client.received, S("hi\rthere") + B({0xFF}));
    ASSERT_TRUE(peer.WaitReceived(answer.size()));
    EXPECT_EQ(peer.Received(), answer);
    // Neither side negotiated option 0, so binary stays off.
    EXPECT_EQ(client.Dispatcher().Connection()->BinaryState(), TelnetBinaryOff);

    // Every step is in the dispatcher's log, in order.
    std::vector<std::tuple<int, int, std::string>> steps;
    // The log queue may hold records of other kinds; only Telnet log entries are kept.
    while (auto record = client.Dispatcher().LogQueue().Pop()) {
        const auto* entry = dynamic_cast<const TLogBuffer*>(record.get());
        if (entry == nullptr || entry->EntryKind() != TelnetLogKind) continue;
        const auto payload = entry->Payload();
        steps.emplace_back(entry->EntrySubKind(), entry->EntryValue(),
                           std::string(payload.begin(), payload.end()));
    }
    const std::vector<std::tuple<int, int, std::string>> expectedSteps{
        {TelnetLogRecvDo, 24, ""},
        {TelnetLogSentWill, 24, ""},
        {TelnetLogSentTerm, 0, "vt100"},
        {TelnetLogRecvWill, 1, ""},
        {TelnetLogSentDo, 1, ""}};
    EXPECT_EQ(steps, expectedSteps);

    peer.Received().clear();
    // Escaping on send: the lone CR gets a NUL pad and 0xFF is doubled, while the CR of a CR LF
    // pair goes out unchanged, so six bytes become eight.
    ASSERT_TRUE(client.Send(S("a\r") + B({0xFF}) + S("\r\n")));
    const TBytes wire = S("a\r") + B({0, 0xFF, 0xFF}) + S("\r\n");
    ASSERT_TRUE(peer.WaitReceived(wire.size()));
    EXPECT_EQ(peer.Received(), wire);
}

// The binary option holds per direction: a scripted peer negotiates one or both directions,
// sends a line with CR NUL in it, and then reads what the client sends for a lone CR.
TEST_F(NetTest, TelnetBinaryOptionHoldsPerDirection) {
    constexpr int DONT = TelnetDont;
    struct TCase {
        const char* name;
        TBytes peerSends;  // negotiation, then data
        TBytes answer;     // the client's replies
        TBytes delivered;  // what the client's reader gets
        TBytes wireForCr;  // what the client's "x\ry" becomes on the wire
    };
    // DO 0 turns on binary only for what the client sends, so its lone CR goes out unpadded while
    // the peer's CR NUL is still read as CR. WILL 0 does the reverse: the peer's CR NUL is
    // delivered as it stands and the client pads its CR. After DONT 0 the client answers WONT 0
    // and pads again; that peer sends no CR LF, so only "B\r" arrives.
    const TCase cases[] = {
        {"server asks only for our binary (inetutils telnetd)",
         B({IAC, DO, 0}) + S("B\r") + B({0}) + S("\r\n"), B({IAC, WILL, 0}), S("B\r\r\n"),
         S("x\ry")},
        {"server offers only its binary", B({IAC, WILL, 0}) + S("B\r") + B({0}) + S("\r\n"),
         B({IAC, DO, 0}), S("B\r") + B({0}) + S("\r\n"), S("x\r") + B({0}) + S("y")},
        {"both directions", B({IAC, DO, 0, IAC, WILL, 0}) + S("B\r") + B({0}) + S("\r\n"),
         B({IAC, WILL, 0, IAC, DO, 0}), S("B\r") + B({0}) + S("\r\n"), S("x\ry")},
        {"ours agreed, then withdrawn", B({IAC, DO, 0, IAC, DONT, 0}) + S("B\r") + B({0}),
         B({IAC, WILL, 0, IAC, WONT, 0}), S("B\r"), S("x\r") + B({0}) + S("y")},
        {"no binary", S("B\r") + B({0}) + S("\r\n"), {}, S("B\r\r\n"), S("x\r") + B({0}) + S("y")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackServer server;
        TNetEnd client(true);
        ASSERT_EQ(client.OpenClient(server.Port()), 0);
        TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));

        ASSERT_TRUE(peer.Send(c.peerSends));
        ASSERT_TRUE(client.WaitReceived(c.delivered.size()));
        ASSERT_TRUE(peer.WaitReceived(c.answer.size()));
        EXPECT_EQ(peer.Received(), c.answer);
        peer.Received().clear();

        ASSERT_TRUE(client.Send(S("x\ry")));
        ASSERT_TRUE(peer.WaitReceived(c.wireForCr.size()));
        EXPECT_EQ(peer.Received(), c.wireForCr);
        // Nothing more arrived than the line (a stray NUL would show here).
        ASSERT_TRUE(peer.Send(S("!")));
        ASSERT_TRUE(client.WaitReceived(c.delivered.size() + 1));
        EXPECT_EQ(client.received, c.delivered + S("!"));
    }
}

// With the output waiting because the socket is full, a reply to the peer still goes out
// ahead of the waiting data and in one piece.
TEST_F(NetTest, TelnetRepliesOvertakeWaitingOutput) {
    TNetEnd server(true);
    ASSERT_EQ(server.OpenServer(4096, 4096), 0);
    // A peer that offers a small window and does not read until the end.
    TLoopbackPeer peer = test::ConnectLoopback(server.ListenPort(), test::LoopbackWaitMs, 4096);
    ASSERT_TRUE(PumpUntil([&] { return server.Connected(); }));
    const std::int32_t small = 4096;
    // A small send buffer on the server's socket makes it refuse data quickly so output piles up
    // in the ring.
    NetSetSockOpt(server.Dispatcher().Connection()->PeerSocket(), NetSolSocket, NetSoSndBuf, &small,
                  4);

    // Fill the connection until the output ring holds bytes that the socket refused.
    const TBytes chunk(1024, 'x');
    std::size_t queued = 0;
    // Each pass queues 1 KiB blocks until PutBlock refuses, counting what was taken, and stops
    // once the ring holds bytes the socket has not accepted.
    ASSERT_TRUE(PumpUntil([&] {
        while (server.Dispatcher().PutBlock(chunk) == 0) queued += chunk.size();
        return server.Dispatcher().Connection()->OutputPending();
    }));
    // The server does not take up option 1, so the expected answer is IAC WONT 1.
    ASSERT_TRUE(peer.Send(B({IAC, DO, 1})));
    // Waits until the three command bytes have been read, so the reply has been produced while the
    // output was still waiting.
    ASSERT_TRUE(PumpUntil([&] { return server.Dispatcher().Connection()->ConsumedTotal() >= 3; }));

    ASSERT_TRUE(peer.WaitReceived(queued + 3));
    const TBytes& got = peer.Received();
    const TBytes reply = B({IAC, WONT, 1});
    const auto at = std::search(got.begin(), got.end(), reply.begin(), reply.end());
    ASSERT_NE(at, got.end());
    // Data that was waiting when the reply was made follows it.
    EXPECT_LT(at - got.begin(), static_cast<long>(queued)) << queued;
    EXPECT_EQ(std::count(got.begin(), got.end(), 'x'), static_cast<long>(queued));
    // Only the queued bytes and the three reply bytes arrive; since the search found the reply as
    // three adjacent bytes it was not split by data.
    EXPECT_EQ(got.size(), queued + 3);
}

// 16 MiB of bytes full of 0xFF and CR, each way at once, through two Telnet ends connected to
// each other arrive exactly.
TEST_F(NetTest, TelnetIsTransparentBothWays) {
    constexpr std::size_t size = 16u << 20;
    const TBytes toServer = HostileBytes(size, 1);
    const TBytes toClient = HostileBytes(size, 2);
    TNetEnd server(true);
    ASSERT_EQ(server.OpenServer(16384, 65535), 0);
    TNetEnd client(true);
    ASSERT_EQ(client.OpenClient(server.ListenPort(), 16384, 65535), 0);
    ASSERT_TRUE(PumpUntil([&] { return server.Connected() && client.Connected(); }));

    // Advanced by Push to how much of each stream has been handed over so far.
    std::size_t sentToServer = 0, sentToClient = 0;
    // Each pass pushes more in both directions, so both ends read and write at once; the pump gets
    // 120000 to finish.
    const bool done = PumpUntil(
        [&] {
            client.Push(toServer, sentToServer);
            server.Push(toClient, sentToClient);
            return server.received.size() >= size && client.received.size() >= size;
        },
        120000);
    ASSERT_TRUE(done) << "server got " << server.received.size() << ", client got "
                      << client.received.size();
    // Compared with == inside EXPECT_TRUE, so a mismatch is reported without printing 16 MiB.
    EXPECT_TRUE(server.received == toServer);
    EXPECT_TRUE(client.received == toClient);
}

// ---------------------------------------------------------------------------------------------
// Back-pressure and hostile peers

// A slow reader holds the sender back through the dispatch buffer, the input ring and the
// socket; everything arrives in order. (Bytes a reader leaves in the dispatch buffer are
// announced again when more data arrives, so the peer ends with a marker once the reader
// reads in full again.)
TEST_F(NetTest, NothingIsLostWithASlowReader) {
    TLoopbackServer server;
    TNetEnd client;
    // Limits the reader to at most 1000 bytes per read, so data backs up from the reader into the
    // socket and the sender.
    client.SetReadLimit(1000);
    ASSERT_EQ(client.OpenClient(server.Port(), 4096, 4096), 0);
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));
    const TBytes data = HostileBytes(256 * 1024, 3);
    ASSERT_TRUE(peer.Send(data));
    // All but the dispatch buffer's worth is delivered; the last full buffer stays announced but
    // unread, since nothing new arrives to announce it again.
    ASSERT_TRUE(client.WaitReceived(data.size() - DispatchBufferSize));
    // The largest announcement equals the dispatch buffer size, so the buffer really filled.
    EXPECT_EQ(client.LargestAnnounced(), static_cast<std::uint32_t>(DispatchBufferSize));
    client.SetReadLimit(0xFFFFFFFFu);
    // The marker's arrival announces the waiting bytes again and, with the limit lifted, all of
    // them are read.
    ASSERT_TRUE(peer.Send("END"));
    ASSERT_TRUE(client.WaitReceived(data.size() + 3));
    EXPECT_TRUE(client.received == data + S("END"));
}

struct THostileCase {
    const char* name;
    TBytes stream;
    std::string delivered;
    // Whether the peer closes the connection after sending the stream.
    bool closeAfter;
};

TEST_F(NetTest, HostilePeersNeitherStallNorCorrupt) {
    auto append = [](TBytes& to, const TBytes& more) {
        to.insert(to.end(), more.begin(), more.end());
    };
    // A sub-negotiation that runs about 240000 bytes (20000 times 12); the doubled IAC inside must
    // not end it, and everything between SB and SE is dropped, leaving "beforeafter".
    TBytes endless = S("before") + B({IAC, SB, 24, 1});
    for (int i = 0; i < 20000; ++i) append(endless, S("junk junk ") + B({IAC, IAC}));
    append(endless, B({IAC, SE}) + S("after"));
    TBytes storm;
    // 30000 bytes of requests that cycle through all 256 option numbers; every one must be
    // answered without stalling the data that follows.
    for (int i = 0; i < 5000; ++i) append(storm, B({IAC, DO, i % 256, IAC, WILL, 3}));
    append(storm, S("calm"));
    // When the peer closes in the middle of a sub-negotiation or just after IAC, the data before
    // it must still be delivered. Unknown commands and an SE with no SB are dropped while IAC IAC
    // still yields 0xFF.
    const THostileCase cases[] = {
        {"endless sub-negotiation", endless, "beforeafter", false},
        {"option storm", storm, "calm", false},
        {"close in the middle of a sub-negotiation", S("tail") + B({IAC, SB, 24, 1, 'x'}), "tail",
         true},
        {"close after IAC", S("end") + B({IAC}), "end", true},
        {"malformed commands", S("a") + B({IAC, 1, IAC, 2, IAC, SE}) + S("b") + B({IAC, IAC}),
         "ab\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopbackServer server;
        TNetEnd client(true);
        ASSERT_EQ(client.OpenClient(server.Port()), 0);
        TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(client.notices.WaitFor(NetNoticeConnect));
        ASSERT_TRUE(peer.Send(c.stream));
        if (c.closeAfter) {
            peer.Close();
            ASSERT_TRUE(client.notices.WaitFor(NetNoticeClosed));
        }
        ASSERT_TRUE(client.WaitReceived(c.delivered.size()));
        // Extra pumping after the expected bytes, so any late or stray delivery would show in the
        // comparison.
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(client.ReceivedText(), c.delivered);
    }
}

}  // namespace
}  // namespace vantor
