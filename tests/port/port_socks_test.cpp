// The network port through SOCKS proxies: a scripted proxy for every reply of versions 4, 4a
// and 5 (whole, split into single bytes, wrong, missing), and microsocks as a real proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/winsock_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "errors/messages.h"
#include "fixtures/socks_proxy.h"
#include "port/data_packet.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using test::TEchoServer;
using test::TMicrosocks;
using test::TScriptedSocksProxy;
using test::TSocksStep;
using TBytes = std::vector<std::uint8_t>;

// The destination port goes out in network byte order, so it shows up in the expected requests as
// the bytes 0x12 then 0x34.
constexpr std::uint16_t DestinationPort = 0x1234;
// Short enough for a quick test of a silent proxy.
constexpr std::uint32_t ShortReplyTimeoutMs = 300;

// Joins byte runs in the order given, so expected requests read like the wire: for example, a
// header, then Text(user), then a closing 0.
TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TBytes Text(const std::string& s) {
    return {s.begin(), s.end()};
}

struct TSocksPort {
    TDizWinsockPort port;
    std::vector<std::int32_t> errors;
    std::string received;
    int connects = 0;

    // withErrorEvent decides how a failed open surfaces. With a handler, codes land in errors and
    // SetOpen returns. Without one, SetOpen throws EDizSocketException.
    TSocksPort(TDizSocksVersion version, std::uint16_t proxyPort, bool withErrorEvent) {
        port.SetDeviceLayer(dlWinsock);
        port.SetWsAddress("127.0.0.1");
        port.SetWsPort(std::to_string(DestinationPort));
        // Uses the short reply limit so the silent and half-reply rows end in wsaETIMEDOUT after
        // about 300 ms.
        port.SetSocksReplyTimeout(ShortReplyTimeoutMs);
        TDizSocksServerInfo& socks = port.WsSocksServerInfo();
        socks.SetAddress("127.0.0.1");
        socks.SetPort(proxyPort);
        socks.SetSocksVersion(version);
        // Every version gets the same credentials. SOCKS 4 and 4a send the user code as the user
        // id, and SOCKS 5 sends both in the user/password step.
        socks.SetUserCode("bob");
        socks.SetPassword("Sup3rSecret");
        if (withErrorEvent) {
            port.OnWsError = [this](TDizCustomWinsockPort&, std::int32_t code) {
                errors.push_back(code);
            };
        }
        port.OnWsConnect = [this](TDizCustomWinsockPort&) { ++connects; };
        // Pulls exactly count bytes from the dispatcher. A short read adds nothing, so a partial
        // block can never make received match by accident.
        port.OnTriggerAvail = [this](TDizCustomComPort& p, std::uint16_t count) {
            std::string bytes(count, '\0');
            if (p.CurrentDispatcher()->GetBlock(bytes.data(), count) == count) received += bytes;
        };
    }
};

// The requests the port sends, as the proxy reads them.
std::vector<TSocksStep> Socks4Request(bool hostName) {
    // A SOCKS 4 request is an 8-byte fixed header followed by NUL-terminated fields. There is one
    // field (the user id) for SOCKS 4 and two (user id, then host name) for 4a.
    return {TSocksStep::Expect(8), TSocksStep::ExpectUntilNuls(hostName ? 2 : 1)};
}
// Version 5 offering two methods: 0 (no authentication) and 2 (user and password).
const TBytes Socks5Greeting = {0x05, 0x02, 0x00, 0x02};
// Reads the RFC 1929 sub-negotiation as one version byte, then the user and the password, each
// behind its own length byte.
std::vector<TSocksStep> Socks5Credentials() {
    return {TSocksStep::Expect(1), TSocksStep::ExpectCounted(), TSocksStep::ExpectCounted()};
}
// A 10-byte success reply: version 5, reply 0, reserved 0, address type 1 (IPv4), four address
// bytes and two port bytes.
const TBytes Socks5Success = {0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};

struct TRow {
    std::string name;
    TDizSocksVersion version;
    std::vector<TSocksStep> script;
    std::int32_t expected;  // 0: the tunnel is up
};

// Builds the table of scripted proxy behaviours and the code each one must end in. Rows whose
// expected value is 0 get an Echo step appended by the test, so the tunnel can be checked.
std::vector<TRow> ReplyRows() {
    std::vector<TRow> rows;
    // Reads the whole request before sending reply. split sends the reply a byte at a time, so the
    // port has to assemble the 8 bytes across reads. hostName picks svSocks4a and the two-field
    // request.
    auto socks4 = [&](const std::string& name, TBytes reply, std::int32_t expected,
                      bool split = false, bool hostName = false) {
        std::vector<TSocksStep> script = Socks4Request(hostName);
        script.push_back(split ? TSocksStep::SendSplit(reply) : TSocksStep::Send(reply));
        rows.push_back({name, hostName ? svSocks4a : svSocks4, script, expected});
    };
    socks4("4 granted", {0, 90, 0, 0, 0, 0, 0, 0}, 0);
    socks4("4 granted in single bytes", {0, 90, 0, 0, 0, 0, 0, 0}, 0, true);
    socks4("4 rejected", {0, 91, 0, 0, 0, 0, 0, 0}, errSocksRequestFailed);
    socks4("4 ident unreachable", {0, 92, 0, 0, 0, 0, 0, 0}, errSocksIdentUnreachable);
    socks4("4 ident mismatch", {0, 93, 0, 0, 0, 0, 0, 0}, errSocksIdentMismatch);
    socks4("4 unknown reply", {0, 94, 0, 0, 0, 0, 0, 0}, errSocksFailure);
    socks4("4 wrong version", {5, 90, 0, 0, 0, 0, 0, 0}, errSocksFailure);
    socks4("4a granted", {0, 90, 0, 0, 0, 0, 0, 0}, 0, false, true);
    socks4("4a rejected in single bytes", {0, 91, 0, 0, 0, 0, 0, 0}, errSocksRequestFailed, true,
           true);

    auto socks5 = [&](const std::string& name, std::vector<TSocksStep> script,
                      std::int32_t expected) {
        // Every SOCKS 5 row starts by consuming the 4-byte greeting, so each script only describes
        // what follows it.
        std::vector<TSocksStep> all{TSocksStep::Expect(Socks5Greeting.size())};
        all.insert(all.end(), script.begin(), script.end());
        rows.push_back({name, svSocks5, all, expected});
    };
    // An IPv4 CONNECT request is 10 bytes: 4 header bytes, 4 address bytes and 2 port bytes. The
    // reply is sent after all of it has been read.
    auto connect = [](TBytes reply, bool split = false) {
        return std::vector<TSocksStep>{
            TSocksStep::Expect(10), split ? TSocksStep::SendSplit(reply) : TSocksStep::Send(reply)};
    };
    // Takes a by value and appends b, so nested calls build one flat script from left to right.
    auto then = [](std::vector<TSocksStep> a, const std::vector<TSocksStep>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    socks5("5 no authentication", then({TSocksStep::Send({5, 0})}, connect(Socks5Success)), 0);
    socks5("5 in single bytes", then({TSocksStep::SendSplit({5, 0})}, connect(Socks5Success, true)),
           0);
    socks5("5 user and password",
           then(then({TSocksStep::Send({5, 2})}, Socks5Credentials()),
                then({TSocksStep::Send({1, 0})}, connect(Socks5Success))),
           0);
    // Address type 3 carries a length byte. Here it is 5, so the reply is 4 + 1 + 5 + 2 = 12
    // bytes, and the port has to read exactly that many rather than the fixed 10.
    socks5("5 domain name in the reply",
           then({TSocksStep::Send({5, 0})},
                connect(Concat({{5, 0, 0, 3, 5}, Text("proxy"), {0, 80}}))),
           0);
    // 0xFF in the method reply means the proxy accepts none of the offered methods.
    socks5("5 no acceptable method", {TSocksStep::Send({5, 0xFF})}, errSocksFailure);
    socks5("5 wrong version in the method reply", {TSocksStep::Send({4, 0})}, errSocksFailure);
    socks5("5 password refused",
           then(then({TSocksStep::Send({5, 2})}, Socks5Credentials()), {TSocksStep::Send({1, 1})}),
           errSocksFailure);
    // RFC 1928 defines reply codes 1 to 8. Each of those maps to its own code, errSocksFailure +
    // code, so reply 3 gives errSocksFailure + 3. The undefined code 9 falls back to plain
    // errSocksFailure.
    for (std::uint8_t code = 1; code <= 9; ++code) {
        socks5("5 reply code " + std::to_string(code),
               then({TSocksStep::Send({5, 0})}, connect({5, code, 0, 1, 0, 0, 0, 0, 0, 0})),
               code <= 8 ? errSocksFailure + code : errSocksFailure);
    }
    // The destination here is the IPv4 address 127.0.0.1. A reply with address type 4 must end in
    // errSocksIPv6Address, not in a connected port.
    socks5("5 IPv6 address",
           then({TSocksStep::Send({5, 0})}, connect(TBytes{5, 0, 0, 4, 0, 0, 0, 0, 0, 0})),
           errSocksIPv6Address);
    socks5("5 unknown address type",
           then({TSocksStep::Send({5, 0})}, connect(TBytes{5, 0, 0, 7, 0, 0, 0, 0, 0, 0})),
           errSocksUnknownAddressType);
    socks5("5 wrong version in the connect reply",
           then({TSocksStep::Send({5, 0})}, connect(TBytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0})),
           errSocksFailure);
    // Proxies that say too little or nothing, or hang up.
    socks5("5 silent", {TSocksStep::Hold()}, wsaETIMEDOUT);
    // A single byte followed by silence must run into the reply timeout rather than be taken as a
    // short or failed reply.
    socks5("5 half a reply", {TSocksStep::Send({5}), TSocksStep::Hold()}, wsaETIMEDOUT);
    // A proxy that hangs up gives errSocksFailure at once, unlike the silent rows, which wait for
    // the timeout.
    socks5("5 hangs up", {TSocksStep::Close()}, errSocksFailure);
    // Pushed directly because the socks4 helper always adds a request read and a reply, and this
    // row must do neither.
    rows.push_back({"4 silent", svSocks4, {TSocksStep::Hold()}, wsaETIMEDOUT});
    return rows;
}

class PortSocks : public TPortTest {};

TEST_F(PortSocks, EveryReplyEndsWithItsCodeAndAClosedPort) {
    for (const TRow& row : ReplyRows()) {
        // Runs each row twice: once reporting through OnWsError and once through an exception. The
        // two paths must agree on the code.
        for (const bool withErrorEvent : {true, false}) {
            SCOPED_TRACE(row.name + (withErrorEvent ? " (OnWsError)" : " (exception)"));
            std::vector<TSocksStep> script = row.script;
            // Added only for success rows, so the proxy echoes whatever comes through the tunnel
            // after the handshake.
            if (row.expected == 0) script.push_back(TSocksStep::Echo());
            TScriptedSocksProxy proxy(script);
            TSocksPort c(row.version, proxy.Port(), withErrorEvent);
            std::int32_t raised = NothingRaised;
            std::string message;
            try {
                c.port.SetOpen(true);
            } catch (const EDizSocketException& e) {
                raised = e.ErrorCode();
                message = e.what();
            }
            // On success, no error may be reported by either path. The "hi" round trip through the
            // echo shows the tunnel carries data.
            if (row.expected == 0) {
                EXPECT_EQ(raised, NothingRaised);
                ASSERT_TRUE(c.port.Open());
                EXPECT_TRUE(c.errors.empty());
                // The tunnel carries data.
                c.port.PutText("hi");
                EXPECT_TRUE(WaitUntil([&] { return c.received == "hi"; })) << c.received;
                c.port.SetOpen(false);
                continue;
            }
            // With a handler, SetOpen returns normally and the port closes itself afterwards,
            // which is why the test waits for that instead of checking at once.
            if (withErrorEvent) {
                EXPECT_EQ(raised, NothingRaised);
                EXPECT_EQ(c.errors, std::vector<std::int32_t>{row.expected});
                // The port closes by itself.
                EXPECT_TRUE(WaitUntil([&] { return !c.port.Open(); }));
            } else {
                // Without a handler, the code and text come from the exception. The text must
                // equal the shared message for that code.
                EXPECT_EQ(raised, row.expected);
                // The exception says what happened.
                EXPECT_FALSE(message.empty());
                EXPECT_EQ(message, MessageForCode(row.expected));
                EXPECT_FALSE(c.port.Open());
            }
            // Only failure rows reach this point. In either mode the failed open has to leave the
            // port with no dispatcher.
            EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
        }
    }
}

// Every SOCKS code has a text of its own that names the SOCKS step.
TEST(SocksMessages, EveryCodeHasItsOwnText) {
    std::vector<std::string> seen;
    // Walks every code from errSocksRequestFailed to errSocksUnknownAddressType. Each text must
    // mention SOCKS, differ from all earlier texts, and match what the exception reports.
    for (std::int32_t code = errSocksRequestFailed; code <= errSocksUnknownAddressType; ++code) {
        const std::string text = MessageForCode(code);
        EXPECT_NE(text.find("SOCKS"), std::string::npos) << code << ": " << text;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << code << ": " << text;
        EXPECT_EQ(EDizSocketException(code).what(), text) << code;
        seen.push_back(text);
    }
}

// Checks the exact bytes the proxy receives for each version. The proxy then holds, so every case
// ends with the timeout instead of a connection.
TEST_F(PortSocks, RequestsCarryTheDestinationAndCredentialsUnescaped) {
    struct TCase {
        const char* name;
        TDizSocksVersion version;
        std::vector<TSocksStep> script;
        std::string user;
        std::string address;
        std::uint16_t port;
        TBytes expected;
    };
    // Byte 255 and a lone 13 would be changed by the Telnet escaping (WsTelnet stays on).
    const std::string user = std::string("a\xFF") + "\r" + "b";
    const std::vector<TCase> cases = {
        {"SOCKS 4", svSocks4, Socks4Request(false), user, "127.0.0.1", 0xFF0D,
         Concat({{4, 1, 0xFF, 0x0D, 127, 0, 0, 1}, Text(user), {0}})},
        {"SOCKS 4a", svSocks4a, Socks4Request(true), "bob", "dest.example", 0x0DFF,
         Concat({{4, 1, 0x0D, 0xFF, 0, 0, 0, 1}, Text("bob"), {0}, Text("dest.example"), {0}})},
        {"SOCKS 5",
         svSocks5,
         {TSocksStep::Expect(4), TSocksStep::Send({5, 2}), TSocksStep::Expect(1),
          TSocksStep::ExpectCounted(), TSocksStep::ExpectCounted(), TSocksStep::Send({1, 0}),
          TSocksStep::Expect(10)},
         user,
         "127.0.0.1",
         0xFF0D,
         Concat({Socks5Greeting,
                 {1, static_cast<std::uint8_t>(user.size())},
                 Text(user),
                 {11},
                 Text("Sup3rSecret"),
                 {5, 1, 0, 1, 127, 0, 0, 1, 0xFF, 0x0D}})},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<TSocksStep> script = tc.script;
        // A final Hold leaves the last request unanswered. That pins the outcome to a single
        // wsaETIMEDOUT once the port has sent everything.
        script.push_back(TSocksStep::Hold());
        TScriptedSocksProxy proxy(script);
        TSocksPort c(tc.version, proxy.Port(), true);
        // Telnet escaping is turned on so that any escaping applied to the negotiation would
        // change the bytes compared below.
        c.port.SetWsTelnet(true);
        c.port.WsSocksServerInfo().SetUserCode(tc.user);
        c.port.SetWsAddress(tc.address);
        c.port.SetWsPort(std::to_string(tc.port));
        c.port.SetOpen(true);  // the proxy never answers the last request: 10060
        // Failure() being empty shows the proxy's own checks of the script steps passed.
        EXPECT_TRUE(proxy.Failure().empty()) << proxy.Failure();
        EXPECT_EQ(proxy.Received(), tc.expected);
        EXPECT_EQ(c.errors, std::vector<std::int32_t>{wsaETIMEDOUT});
        EXPECT_TRUE(WaitUntil([&] { return !c.port.Open(); }));
    }
}

// An IPv6 destination goes as SOCKS 5 address type 4 (and the reply may bind an IPv6 address
// then), by name through SOCKS 4a, and not at all through SOCKS 4, which carries IPv4 only.
TEST_F(PortSocks, IPv6DestinationsGoAsTheVersionAllows) {
    // Replaces name resolution so six.only.test resolves to one IPv6 address and every other name
    // resolves to nothing. It is reset at the end so later tests resolve normally.
    NetSetAddressResolver([](const std::string& name, std::size_t) -> std::vector<TSockAddr> {
        TSockAddr six;
        six.Family = NetAfInet6;
        six.Address6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x0D};
        if (name == "six.only.test") return {six};
        return {};
    });
    const TBytes v6Bytes = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x0D};
    // 4 + 16 + 2 = 22 bytes. The request has the same size, which is why the proxy expects 22
    // after the greeting.
    const TBytes v6Reply = Concat({{5, 0, 0, 4}, v6Bytes, {0x12, 0x34}});
    const TBytes v6Request = Concat({Socks5Greeting, {5, 1, 0, 4}, v6Bytes, {0x12, 0x34}});
    struct TCase {
        const char* name;
        TDizSocksVersion version;
        const char* address;
        std::vector<TSocksStep> script;
        TBytes expected;
        std::vector<std::int32_t> errors;
    };
    // The SOCKS 4 cases expect no bytes at the proxy and errSocks4NoIPv4Address. The port refuses
    // before it sends a request that would need an IPv4 address.
    const std::vector<TCase> cases = {
        {"SOCKS 5, literal",
         svSocks5,
         "2001:db8::ff0d",
         {TSocksStep::Expect(4), TSocksStep::Send({5, 0}), TSocksStep::Expect(22),
          TSocksStep::Send(v6Reply), TSocksStep::Echo()},
         v6Request,
         {}},
        {"SOCKS 5, bracketed literal",
         svSocks5,
         "[2001:db8::ff0d]",
         {TSocksStep::Expect(4), TSocksStep::Send({5, 0}), TSocksStep::Expect(22),
          TSocksStep::Send(Socks5Success), TSocksStep::Echo()},
         v6Request,
         {}},
        {"SOCKS 5, a name with an IPv6 address only",
         svSocks5,
         "six.only.test",
         {TSocksStep::Expect(4), TSocksStep::Send({5, 0}), TSocksStep::Expect(22),
          TSocksStep::Send(v6Reply), TSocksStep::Echo()},
         v6Request,
         {}},
        {"SOCKS 4a sends the name",
         svSocks4a,
         "six.only.test",
         {TSocksStep::Expect(8), TSocksStep::ExpectUntilNuls(2),
          TSocksStep::Send({0, 90, 0, 0, 0, 0, 0, 0}), TSocksStep::Echo()},
         Concat({{4, 1, 0x12, 0x34, 0, 0, 0, 1}, Text("bob"), {0}, Text("six.only.test"), {0}}),
         {}},
        {"SOCKS 4 cannot", svSocks4, "::1", {TSocksStep::Hold()}, {}, {errSocks4NoIPv4Address}},
        {"SOCKS 4 cannot, by name",
         svSocks4,
         "six.only.test",
         {TSocksStep::Hold()},
         {},
         {errSocks4NoIPv4Address}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        TScriptedSocksProxy proxy(tc.script);
        TSocksPort c(tc.version, proxy.Port(), true);
        c.port.SetWsAddress(tc.address);
        // No Hold follows the script steps, so success cases connect through the echo. The SOCKS 4
        // cases fail with a handler set and return without throwing.
        c.port.SetOpen(true);
        EXPECT_EQ(c.errors, tc.errors);
        if (tc.errors.empty()) {
            ASSERT_TRUE(c.port.Open());
            EXPECT_TRUE(c.port.WsConnected());
            c.port.PutText("through");
            EXPECT_TRUE(WaitUntil([&] { return c.received == "through"; })) << c.received;
        }
        EXPECT_TRUE(proxy.Failure().empty()) << proxy.Failure();
        // The request, and behind it what went through the tunnel.
        const TBytes through = tc.errors.empty() ? Text("through") : TBytes{};
        // The proxy records bytes on its own schedule. The wait for the request plus the echoed
        // text comes before the exact comparison, so the comparison does not catch a partial
        // record.
        EXPECT_TRUE(WaitUntil(
            [&] { return proxy.Received().size() >= tc.expected.size() + through.size(); }));
        EXPECT_EQ(proxy.Received(), Concat({tc.expected, through}));
        c.port.SetOpen(false);
    }
    NetSetAddressResolver(nullptr);
}

// The banner arrives in the same send as the success reply. It has to reach OnTriggerAvail and a
// data packet rather than being swallowed as part of the negotiation.
TEST_F(PortSocks, BytesBehindTheReplyReachThePortsUsers) {
    TScriptedSocksProxy proxy(
        {TSocksStep::Expect(4), TSocksStep::Send({5, 0}), TSocksStep::Expect(10),
         TSocksStep::Send(Concat({Socks5Success, Text("<banner>")})), TSocksStep::Echo()});
    TSocksPort c(svSocks5, proxy.Port(), true);
    // A packet of the application that watches the port from before the open.
    std::vector<std::string> packets;
    // The packet is attached and enabled before SetOpen, so it watches the port through the whole
    // handshake. It frames data from "<" to ">".
    TDizDataPacket packet;
    packet.SetStartString("<");
    packet.SetEndCond(ecString);
    packet.SetEndString(">");
    packet.OnStringPacket = [&](TDizDataPacket&, const std::string& data) {
        packets.push_back(data);
    };
    packet.SetComPort(&c.port);
    packet.SetEnabled(true);
    c.port.SetOpen(true);
    ASSERT_TRUE(c.port.Open());
    EXPECT_TRUE(WaitUntil([&] { return c.received == "<banner>" && packets.size() == 1; }))
        << c.received;
    EXPECT_EQ(packets, std::vector<std::string>{"<banner>"});
    EXPECT_TRUE(c.errors.empty());
    c.port.PutText("<echo>");
    // The echoed "<echo>" must form a second packet, which shows data after the handshake still
    // feeds the packet.
    EXPECT_TRUE(WaitUntil([&] { return packets.size() == 2; }));
    // Detaches the packet before the port closes, while both objects still exist.
    packet.SetComPort(nullptr);
    c.port.SetOpen(false);
}

// Trace and log both run through a user/password handshake. Afterwards neither file may contain
// the password or its prefix "Sup3r".
TEST_F(PortSocks, ThePasswordIsNeitherTracedNorLogged) {
    TTempDir dir;
    TScriptedSocksProxy proxy(
        {TSocksStep::Expect(4), TSocksStep::Send({5, 2}), TSocksStep::Expect(1),
         TSocksStep::ExpectCounted(), TSocksStep::ExpectCounted(), TSocksStep::Send({1, 0}),
         TSocksStep::Expect(10), TSocksStep::Send(Socks5Success), TSocksStep::Echo()});
    TSocksPort c(svSocks5, proxy.Port(), true);
    c.port.SetTraceName(dir.File("socks.trc"));
    c.port.SetLogName(dir.File("socks.log"));
    c.port.SetTracing(tlOn);
    c.port.SetLogging(tlOn);
    c.port.SetOpen(true);
    ASSERT_TRUE(c.port.Open());
    c.port.PutText("after");
    EXPECT_TRUE(WaitUntil([&] { return c.received == "after"; }));
    c.port.SetOpen(false);
    const std::string trace = ReadFile(dir.File("socks.trc"));
    const std::string log = ReadFile(dir.File("socks.log"));
    // Both recorded the negotiation and the data ...
    EXPECT_NE(trace.find("after"), std::string::npos) << trace;
    EXPECT_NE(log.find("after"), std::string::npos) << log;
    // ... but not the credentials.
    for (const std::string& secret : {std::string("Sup3rSecret"), std::string("Sup3r")}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
}

// Once the credentials have gone out, no piece of the password is left in the connection's
// output ring.
TEST_F(PortSocks, ThePasswordDoesNotStayInTheOutputRing) {
    const std::string password = "Sup3rSecretPassw0rd";
    TScriptedSocksProxy proxy(
        {TSocksStep::Expect(4), TSocksStep::Send({5, 2}), TSocksStep::Expect(1),
         TSocksStep::ExpectCounted(), TSocksStep::ExpectCounted(), TSocksStep::Send({1, 0}),
         TSocksStep::Expect(10), TSocksStep::Send(Socks5Success), TSocksStep::Echo()});
    TSocksPort c(svSocks5, proxy.Port(), true);
    c.port.WsSocksServerInfo().SetPassword(password);
    c.port.SetOpen(true);
    ASSERT_TRUE(c.port.Open());
    // CurrentDispatcher returns the base type, and only the Winsock dispatcher exposes the
    // connection and its output ring.
    auto* dispatcher = dynamic_cast<TDizWinsockDispatcher*>(c.port.CurrentDispatcher());
    ASSERT_NE(dispatcher, nullptr);
    ASSERT_NE(dispatcher->Connection(), nullptr);
    const auto ring = dispatcher->Connection()->OutputRingMemory();
    // Slides a 4-byte window over the 19-character password, giving 16 pieces at offsets 0 to 15.
    // Any one of them still in the ring fails the test.
    for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
        const std::string piece = password.substr(at, 4);
        EXPECT_EQ(std::search(ring.begin(), ring.end(), piece.begin(), piece.end()), ring.end())
            << "\"" << piece << "\" is still in the output ring";
    }
    // The connection carries data as before.
    c.port.PutText("after");
    EXPECT_TRUE(WaitUntil([&] { return c.received == "after"; })) << c.received;
    c.port.SetOpen(false);
}

// Runs against a real microsocks proxy that requires user vantor. The test is skipped when
// microsocks is not available.
TEST_F(PortSocks, MicrosocksCarriesTheConnectionToAnEchoServer) {
    if (!TMicrosocks::Available()) GTEST_SKIP() << TMicrosocks::Missing();
    TEchoServer echo;
    TMicrosocks proxy("vantor", "pa55word");
    struct TPasswordRow {
        const char* name;
        std::string password;
        std::int32_t expected;
    };
    const TPasswordRow rows[] = {
        {"right password", "pa55word", 0},
        {"wrong password", "wrong", errSocksFailure},
    };
    for (const TPasswordRow& row : rows) {
        SCOPED_TRACE(row.name);
        // No error handler, so the wrong password has to surface as an exception thrown from
        // SetOpen.
        TSocksPort c(svSocks5, proxy.Port(), false);
        // Puts back the default reply limit, so a real proxy is not held to the 300 ms used with
        // the scripted one.
        c.port.SetSocksReplyTimeout(DefaultSocksReplyTimeoutMs);
        c.port.SetWsPort(std::to_string(echo.Port()));
        c.port.WsSocksServerInfo().SetUserCode("vantor");
        c.port.WsSocksServerInfo().SetPassword(row.password);
        std::string message;
        std::int32_t raised = NothingRaised;
        try {
            c.port.SetOpen(true);
        } catch (const EDizSocketException& e) {
            raised = e.ErrorCode();
            message = e.what();
        }
        if (row.expected == 0) {
            ASSERT_EQ(raised, NothingRaised);
            c.port.PutText("ping");
            EXPECT_TRUE(WaitUntil([&] { return c.received == "ping"; })) << c.received;
            c.port.SetOpen(false);
        } else {
            EXPECT_EQ(raised, row.expected);
            // The exception text must not repeat the password that was refused.
            EXPECT_EQ(message.find(row.password), std::string::npos);
            EXPECT_FALSE(c.port.Open());
        }
    }
}

}  // namespace
}  // namespace vantor::porttest
