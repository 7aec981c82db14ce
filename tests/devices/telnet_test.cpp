// The Telnet protocol on its own: what the receive filter delivers and answers for each kind
// of input, however the input is cut into reads and wherever it lies in the input ring; the
// send escaping; malformed, truncated and endless input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "devices/telnet.h"

namespace vantor {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes B(std::initializer_list<int> values) {
    TBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
TBytes S(std::string_view text) {
    return TBytes(text.begin(), text.end());
}
TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
TBytes Repeat(const TBytes& unit, int times) {
    TBytes out;
    for (int i = 0; i < times; ++i) out = out + unit;
    return out;
}

constexpr int IAC = TelnetIac, DONT = TelnetDont, DO = TelnetDo, WONT = TelnetWont,
              WILL = TelnetWill, SB = TelnetSb, SE = TelnetSe, GA = TelnetGa, CR = 13, LF = 10;

const TBytes TerminalTypeAnswer = B({IAC, SB, 24, 0}) + S("vt100") + B({IAC, SE});

class TRecordingPeer : public TTelnetPeer {
public:
    void SendReply(std::span<const std::uint8_t> bytes) override {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    void LogTelnet(std::uint16_t subKind, std::uint32_t value,
                   std::span<const std::uint8_t> data) override {
        log.emplace_back(subKind, value, std::string(data.begin(), data.end()));
    }
    TBytes sent;
    std::vector<std::tuple<std::uint16_t, std::uint32_t, std::string>> log;
};

struct TFeedResult {
    TBytes delivered;
    TBytes replies;
    std::size_t held = 0;  // bytes left unconsumed in the ring at the end
};

// Runs the input through the filter the way a connection does: the chunks arrive one after
// the other in an input ring of ringSize bytes whose positions start at `start` (so the
// unread bytes wrap), and each filter call may write at most `room` bytes.
TFeedResult Feed(const TBytes& input, const std::vector<std::size_t>& cuts, std::size_t ringSize,
                 std::size_t start, std::size_t room) {
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    TBytes ring(ringSize, 0xEE);
    std::size_t read = start % ringSize, count = 0;
    std::deque<TBytes> chunks;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        chunks.emplace_back(input.begin() + static_cast<long>(from),
                            input.begin() + static_cast<long>(cut));
        from = cut;
    }
    chunks.emplace_back(input.begin() + static_cast<long>(from), input.end());

    TFeedResult result;
    TBytes dest(room);
    for (int guard = 0; guard < 1000000; ++guard) {
        // One read: as much of the next chunk as the ring has room for.
        bool received = false;
        if (!chunks.empty() && count < ringSize) {
            TBytes& chunk = chunks.front();
            const std::size_t take = std::min(chunk.size(), ringSize - count);
            for (std::size_t i = 0; i < take; ++i) ring[(read + count + i) % ringSize] = chunk[i];
            count += take;
            chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(take));
            if (chunk.empty()) chunks.pop_front();
            received = true;
        }
        const std::size_t firstLen = std::min(count, ringSize - read);
        TRingBytes bytes{{ring.data() + read, firstLen}, {ring.data(), count - firstLen}};
        const auto r = telnet.Filter(bytes, dest.data(), room);
        EXPECT_LE(r.Written, room);
        EXPECT_LE(r.Consumed, count);
        result.delivered.insert(result.delivered.end(), dest.begin(),
                                dest.begin() + static_cast<long>(r.Written));
        read = (read + r.Consumed) % ringSize;
        count -= r.Consumed;
        if (r.Consumed == 0 && r.Written == 0 && !received && (chunks.empty() || count == ringSize))
            break;
    }
    result.replies = peer.sent;
    result.held = count;
    return result;
}

struct TFilterCase {
    const char* name;
    TBytes input;
    TBytes data;     // delivered
    TBytes replies;  // sent back, in order
    std::size_t held = 0;
};

std::vector<TFilterCase> FilterCases() {
    std::vector<TFilterCase> cases = {
        {"doubled IAC is one data byte",
         S("a") + B({IAC, IAC}) + S("b"),
         S("a\xFF"
           "b"),
         {}},
        {"DO TERMINAL-TYPE", B({IAC, DO, 24}), {}, B({IAC, WILL, 24})},
        {"terminal type asked", B({IAC, SB, 24, 1, IAC, SE}), {}, TerminalTypeAnswer},
        {"negotiation then terminal type",
         B({IAC, DO, 24, IAC, SB, 24, 1, IAC, SE}),
         {},
         B({IAC, WILL, 24}) + TerminalTypeAnswer},
        {"WILL ECHO", B({IAC, WILL, 1}), {}, B({IAC, DO, 1})},
        {"WILL SUPPRESS-GO-AHEAD", B({IAC, WILL, 3}), {}, B({IAC, DO, 3})},
        {"WILL BINARY", B({IAC, WILL, 0}), {}, B({IAC, DO, 0})},
        {"WILL other options",
         B({IAC, WILL, 31, IAC, WILL, 24, IAC, WILL, 32}),
         {},
         B({IAC, DONT, 31, IAC, DONT, 24, IAC, DONT, 32})},
        {"DO options refused",
         B({IAC, DO, 1, IAC, DO, 3, IAC, DO, 5, IAC, DO, 32}),
         {},
         B({IAC, WONT, 1, IAC, WONT, 3, IAC, WONT, 5, IAC, WONT, 32})},
        {"DO NAWS agreed (no size known, so no report)", B({IAC, DO, 31}), {}, B({IAC, WILL, 31})},
        {"DO BINARY", B({IAC, DO, 0}), {}, B({IAC, WILL, 0})},
        {"WONT", B({IAC, WONT, 1, IAC, WONT, 0}), {}, B({IAC, DONT, 1, IAC, DONT, 0})},
        {"DONT", B({IAC, DONT, 24, IAC, DONT, 0}), {}, B({IAC, WONT, 24, IAC, WONT, 0})},
        {"repeated requests answered every time",
         B({IAC, WILL, 0, IAC, WILL, 0, IAC, DO, 24, IAC, DO, 24}),
         {},
         B({IAC, DO, 0, IAC, DO, 0, IAC, WILL, 24, IAC, WILL, 24})},
        {"unknown option numbers",
         B({IAC, DO, 200, IAC, WILL, 255}),
         {},
         B({IAC, WONT, 200, IAC, DONT, 255})},
        {"two-byte commands vanish",
         S("x") + B({IAC, GA}) + S("y") + B({IAC, 241, IAC, SE}),
         S("xy"),
         {}},
        {"CR NUL is CR", S("a\r") + B({0}) + S("b"), S("a\rb"), {}},
        {"CR LF stays", S("a\r\nb"), S("a\r\nb"), {}},
        {"CR before other data stays", S("\ra\r\r\n"), S("\ra\r\r\n"), {}},
        {"peer sends binary: CR NUL passes", B({IAC, WILL, 0, CR, 0}), B({CR, 0}), B({IAC, DO, 0})},
        {"we send binary: received CR NUL is still CR",
         B({IAC, DO, 0}) + S("B\r") + B({0}) + S("\r\n"), S("B\r\r\n"), B({IAC, WILL, 0})},
        {"both directions binary: CR NUL passes", B({IAC, DO, 0, IAC, WILL, 0, CR, 0}), B({CR, 0}),
         B({IAC, WILL, 0, IAC, DO, 0})},
        {"DONT BINARY leaves receiving binary", B({IAC, WILL, 0, IAC, DONT, 0, CR, 0}), B({CR, 0}),
         B({IAC, DO, 0, IAC, WONT, 0})},
        {"binary off again: CR NUL is CR", B({IAC, WILL, 0, IAC, WONT, 0, CR, 0, 'z'}), S("\rz"),
         B({IAC, DO, 0, IAC, DONT, 0})},
        {"data around a sub-negotiation", S("ab") + B({IAC, SB, 24, 1, IAC, SE}) + S("cd"),
         S("abcd"), TerminalTypeAnswer},
        {"sub-negotiation with a doubled IAC inside",
         B({IAC, SB, 99, IAC, IAC, SE, 7, IAC, SE}) + S("z"),
         S("z"),
         {}},
        {"sub-negotiation of another option",
         B({IAC, SB, 31, 0, 80, 0, 24, IAC, SE}) + S("k"),
         S("k"),
         {}},
        {"IAC before a data byte is a command", S("p") + B({IAC, 'A'}) + S("q"), S("pq"), {}},
        {"longest sub-negotiation is answered",
         B({IAC, SB, 24, 1}) + Repeat(S("x"), 254) + B({IAC, SE}) + S("ok"), S("ok"),
         TerminalTypeAnswer},
        {"too long sub-negotiation is dropped",
         B({IAC, SB, 24, 1}) + Repeat(S("x"), 255) + B({IAC, SE}) + S("ok"),
         S("ok"),
         {}},
        {"very long sub-negotiation is dropped",
         S("<") + B({IAC, SB, 24}) + Repeat(B({'x', IAC, IAC}), 100) + B({IAC, SE}) + S(">"),
         S("<>"),
         {}},
        {"option storm", Repeat(B({IAC, DO, 1, IAC, WILL, 3}), 60) + S("end"), S("end"),
         Repeat(B({IAC, WONT, 1, IAC, DO, 3}), 60)},
        {"truncated IAC waits", S("data") + B({IAC}), S("data"), {}, 1},
        {"truncated option waits", S("data") + B({IAC, DO}), S("data"), {}, 2},
        {"truncated sub-negotiation waits", S("data") + B({IAC, SB, 24, 1, IAC}), S("data"), {}, 5},
        {"CR at the very end is delivered", S("data\r"), S("data\r"), {}},
    };
    return cases;
}

// Every case gives the same data and the same replies whether it arrives in one read, split at
// any byte boundary into two reads, or byte by byte; with the ring positions placed so that
// the bytes wrap around the end of the ring; and with the filter writing one byte per call.
TEST(TelnetFilter, DeliversAndAnswersForEverySplit) {
    constexpr std::size_t ring = 512;
    struct TLayout {
        std::size_t start;
        std::size_t room;
    };
    const TLayout layouts[] = {{0, 8192}, {ring - 1, 8192}, {ring - 3, 1}, {ring - 7, 5}};
    for (const auto& c : FilterCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::size_t>> splits{{}};
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) splits.push_back({cut});
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) everyByte.push_back(cut);
        splits.push_back(everyByte);
        for (const auto& layout : layouts) {
            for (const auto& cuts : splits) {
                const auto r = Feed(c.input, cuts, ring, layout.start, layout.room);
                const bool ok = r.delivered == c.data && r.replies == c.replies && r.held == c.held;
                EXPECT_TRUE(ok) << "start " << layout.start << " room " << layout.room
                                << " first cut " << (cuts.empty() ? 0 : cuts[0]) << " of "
                                << cuts.size() << " cuts";
                if (!ok) return;  // one report per case is enough
            }
        }
    }
}

TEST(TelnetFilter, LogsEveryNegotiationStep) {
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    const TBytes input = B(
        {IAC, DO, 24, IAC, WILL, 1, IAC, SB, 24, 1, IAC, SE, IAC, GA, IAC, DONT, 5, IAC, WONT, 3});
    TBytes dest(64);
    const auto r = telnet.Filter({input, {}}, dest.data(), dest.size());
    EXPECT_EQ(r.Consumed, input.size());
    EXPECT_EQ(r.Written, 0u);
    using E = std::tuple<std::uint16_t, std::uint32_t, std::string>;
    const std::vector<E> expected{
        {TelnetLogRecvDo, 24, ""},  {TelnetLogSentWill, 24, ""},     {TelnetLogRecvWill, 1, ""},
        {TelnetLogSentDo, 1, ""},   {TelnetLogSentTerm, 0, "vt100"}, {TelnetLogCommand, GA, ""},
        {TelnetLogRecvDont, 5, ""}, {TelnetLogSentWont, 5, ""},      {TelnetLogRecvWont, 3, ""},
        {TelnetLogSentDont, 3, ""},
    };
    EXPECT_EQ(peer.log, expected);
}

// An endless sub-negotiation is taken out of the ring as it arrives (nothing is kept
// waiting for its end), and data flows again after its IAC SE.
TEST(TelnetFilter, EndlessSubnegotiationNeverFillsTheRing) {
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    TBytes dest(4096);
    const TBytes opening = S("before") + B({IAC, SB, 24, 1});
    auto r = telnet.Filter({opening, {}}, dest.data(), dest.size());
    EXPECT_EQ(TBytes(dest.begin(), dest.begin() + static_cast<long>(r.Written)), S("before"));
    EXPECT_EQ(r.Consumed, 6u);  // the sub-negotiation waits for more
    TBytes pending(opening.begin() + 6, opening.end());
    for (int round = 0; round < 200; ++round) {
        pending = pending + Repeat(S("junk"), 64);
        r = telnet.Filter({pending, {}}, dest.data(), dest.size());
        EXPECT_EQ(r.Written, 0u);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(r.Consumed));
        ASSERT_LE(pending.size(), TelnetMaxSubnegotiation + 4) << "round " << round;
    }
    pending = pending + B({IAC, SE}) + S("after");
    r = telnet.Filter({pending, {}}, dest.data(), dest.size());
    EXPECT_EQ(TBytes(dest.begin(), dest.begin() + static_cast<long>(r.Written)), S("after"));
    EXPECT_EQ(r.Consumed, pending.size());
    EXPECT_TRUE(peer.sent.empty());
}

struct TEscapeCase {
    const char* name;
    bool binary;  // the peer agreed that we send binary (DO BINARY)
    TBytes input;
    TBytes wire;
};

TEST(TelnetEscape, DoublesIacAndPadsLoneCr) {
    const TEscapeCase cases[] = {
        {"lone CR", false, S("\r"), B({CR, 0})},
        {"CR LF", false, S("\r\n"), S("\r\n")},
        {"IAC", false, B({IAC}), B({IAC, IAC})},
        {"mixed", false, S("a\rb") + B({IAC}) + S("\r\n\r"),
         S("a") + B({CR, 0}) + S("b") + B({IAC, IAC}) + S("\r\n") + B({CR, 0})},
        {"CR CR LF", false, S("\r\r\n"), B({CR, 0, CR, LF})},
        {"plain", false, S("hello"), S("hello")},
        {"binary: CR alone", true, S("\r"), S("\r")},
        {"binary: IAC still doubled", true, B({IAC, CR}), B({IAC, IAC, CR})},
        {"binary: CR LF", true, S("\r\n"), S("\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingPeer peer;
        TTelnetProtocol telnet(peer);
        if (c.binary) telnet.HandleCommand(TelnetDo, TelnetOptBinary);
        // The room wraps after 3 bytes: escapes are split across the end of the ring.
        TBytes first(3), second(64);
        const auto r = telnet.Escape(c.input, {first, second});
        EXPECT_EQ(r.Accepted, c.input.size());
        TBytes wire = first + second;
        wire.resize(r.Written);
        EXPECT_EQ(wire, c.wire);
    }
}

// A byte and its escape go in together or not at all.
TEST(TelnetEscape, TakesAnEscapedPairOnlyWhenBothFit) {
    struct TRoomCase {
        TBytes input;
        std::size_t room;
        std::size_t accepted;
        TBytes written;
    };
    const TRoomCase cases[] = {
        {B({IAC}), 1, 0, {}},
        {S("a") + B({IAC}), 2, 1, S("a")},
        {S("ab\r"), 3, 2, S("ab")},
        {S("ab\r\n"), 3, 3, S("ab\r")},
        {B({IAC, IAC}), 3, 1, B({IAC, IAC})},
        {S("xyz"), 2, 2, S("xy")},
    };
    for (const auto& c : cases) {
        TRecordingPeer peer;
        TTelnetProtocol telnet(peer);
        TBytes room(c.room);
        const auto r = telnet.Escape(c.input, {room, {}});
        EXPECT_EQ(r.Accepted, c.accepted);
        room.resize(r.Written);
        EXPECT_EQ(room, c.written);
    }
}

// The room ends exactly where a CR of CR LF would go, whether the room lies in one stretch
// or wraps: nothing is written past it, and the CR waits for the next call.
TEST(TelnetEscape, StopsAtTheLastByteOfRoom) {
    struct TRoomCase {
        const char* name;
        TBytes input;
        std::size_t first;   // room up to the end of the ring
        std::size_t second;  // room from its start
        std::size_t accepted;
        TBytes written;
    };
    const TRoomCase cases[] = {
        {"CR LF after a full room", S("ab\r\n"), 2, 0, 2, S("ab")},
        {"CR LF after a full wrapped room", S("ab\r\n"), 1, 1, 2, S("ab")},
        {"CR LF with one byte left", S("ab\r\n"), 2, 1, 3, S("ab\r")},
        {"IAC after a full room", S("ab") + B({IAC}), 1, 1, 2, S("ab")},
        {"lone CR after a full room", S("ab\r"), 2, 0, 2, S("ab")},
        {"CR LF into no room", S("\r\n"), 0, 0, 0, {}},
    };
    constexpr std::uint8_t Guard = 0xA5;
    constexpr std::size_t GuardSize = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingPeer peer;
        TTelnetProtocol telnet(peer);
        // Each stretch of room is followed by guard bytes that must stay untouched.
        TBytes ring(c.first + GuardSize + c.second + GuardSize, Guard);
        std::uint8_t* second = ring.data() + c.first + GuardSize;
        const auto r = telnet.Escape(c.input, {{ring.data(), c.first}, {second, c.second}});
        EXPECT_EQ(r.Accepted, c.accepted);
        ASSERT_LE(r.Written, c.first + c.second);
        TBytes written(ring.begin(),
                       ring.begin() + static_cast<long>(std::min(r.Written, c.first)));
        if (r.Written > c.first)
            written.insert(written.end(), second, second + (r.Written - c.first));
        EXPECT_EQ(written, c.written);
        for (std::size_t i = 0; i < GuardSize; ++i) {
            EXPECT_EQ(ring[c.first + i], Guard) << "after the first stretch, byte " << i;
            EXPECT_EQ(second[c.second + i], Guard) << "after the second stretch, byte " << i;
        }
    }
}

// Each direction of the binary option follows its own negotiation: the peer's DO / DONT
// govern what we send, its WILL / WONT what we receive.
TEST(TelnetBinary, EachDirectionFollowsItsOwnNegotiation) {
    struct TStep {
        const char* name;
        TBytes commands;
        bool send;
        bool receive;
    };
    const TStep steps[] = {
        {"new connection", {}, false, false},
        {"peer asks us to send binary", B({IAC, DO, 0}), true, false},
        {"peer offers to send binary", B({IAC, WILL, 0}), true, true},
        {"peer stops us sending binary", B({IAC, DONT, 0}), false, true},
        {"peer stops sending binary", B({IAC, WONT, 0}), false, false},
        {"peer offers alone", B({IAC, WILL, 0}), false, true},
    };
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    TBytes dest(16);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        telnet.Filter({step.commands, {}}, dest.data(), dest.size());
        EXPECT_EQ(telnet.SendBinary(), step.send);
        EXPECT_EQ(telnet.ReceiveBinary(), step.receive);
        EXPECT_EQ(telnet.BinaryState(),
                  step.send || step.receive ? TelnetBinaryOn : TelnetBinaryOff);
        // What a lone CR becomes on the way out.
        TBytes room(4);
        const auto r = telnet.Escape(S("\r"), {room, {}});
        room.resize(r.Written);
        EXPECT_EQ(room, step.send ? S("\r") : B({CR, 0}));
    }
    telnet.Reset();
    EXPECT_FALSE(telnet.SendBinary());
    EXPECT_FALSE(telnet.ReceiveBinary());
}

namespace vantor {
namespace {

// The window-size option: a run of steps (the peer's bytes or a size change) and what each
// step sends back.
TEST(TelnetNaws, ReportsTheSizeOnlyWhileThePeerWantsIt) {
    constexpr int NAWS = TelnetOptNaws;
    struct TStep {
        const char* name;
        TBytes input;   // from the peer
        int cols = -1;  // a size change when >= 0
        int rows = -1;
        bool reset = false;  // a new connection
        TBytes replies;
    };
    auto report = [](int cols, int rows) {
        return B({IAC, SB, NAWS, cols >> 8, cols & 0xFF, rows >> 8, rows & 0xFF, IAC, SE});
    };
    const std::vector<TStep> steps = {
        {"asked before the size is known: agreed, nothing to report", B({IAC, DO, NAWS}), -1, -1,
         false, B({IAC, WILL, NAWS})},
        {"the first size is reported", {}, 80, 24, false, report(80, 24)},
        {"the same size again is not", {}, 80, 24, false, {}},
        {"a new size is", {}, 132, 50, false, report(132, 50)},
        {"a repeated request gets the size, not another WILL", B({IAC, DO, NAWS}), -1, -1, false,
         report(132, 50)},
        {"0xFF in the values is doubled",
         {},
         255,
         0x1FF,
         false,
         B({IAC, SB, NAWS, 0, IAC, IAC, 1, IAC, IAC, IAC, SE})},
        {"withdrawn", B({IAC, DONT, NAWS}), -1, -1, false, B({IAC, WONT, NAWS})},
        {"no report while withdrawn", {}, 100, 30, false, {}},
        {"asked again: agreed with the current size", S("x") + B({IAC, DO, NAWS}) + S("y"), -1, -1,
         false, B({IAC, WILL, NAWS}) + report(100, 30)},
        {"a new connection starts with the option off", {}, -1, -1, true, {}},
        {"so a size change there is not reported", {}, 90, 25, false, {}},
        {"until the peer asks; the size is kept", B({IAC, DO, NAWS}), -1, -1, false,
         B({IAC, WILL, NAWS}) + report(90, 25)},
        {"the peer offering NAWS itself is refused", B({IAC, WILL, NAWS}), -1, -1, false,
         B({IAC, DONT, NAWS})},
    };
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    TBytes dest(64);
    for (const auto& step : steps) {
        peer.sent.clear();
        if (step.reset) telnet.Reset();
        if (step.cols >= 0) {
            telnet.SetWindowSize(static_cast<std::uint16_t>(step.cols),
                                 static_cast<std::uint16_t>(step.rows));
        }
        if (!step.input.empty()) {
            const TRingBytes in{{step.input.data(), step.input.size()}, {}};
            const auto r = telnet.Filter(in, dest.data(), dest.size());
            EXPECT_EQ(r.Consumed, step.input.size()) << step.name;
        }
        EXPECT_EQ(peer.sent, step.replies) << step.name;
    }
}

TEST(TelnetNaws, TerminalTypeAnswerNamesTheTypeSetLast) {
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    telnet.SetTerminalType("xterm");
    telnet.Reset();  // the type belongs to the terminal, not to the connection
    const TBytes ask = B({IAC, SB, 24, 1, IAC, SE});
    TBytes dest(16);
    telnet.Filter({{ask.data(), ask.size()}, {}}, dest.data(), dest.size());
    EXPECT_EQ(peer.sent, B({IAC, SB, 24, 0}) + S("xterm") + B({IAC, SE}));
}

}  // namespace
}  // namespace vantor

// Our own request for binary (a file transfer's) and its restore: the requests go out only
// for what is not binary yet, the peer's answers set the state without being answered again,
// and the restore takes back only what the request turned on.
TEST(TelnetBinary, RequestAndRestoreFollowThePeersAnswers) {
    enum TAction { Request, Restore, Peer };
    struct TStep {
        TAction action;
        TBytes peerSends;  // for Peer
        TBytes replies;    // what we send for the step
        bool send;
        bool receive;
        bool answerPending;
    };
    struct TCase {
        const char* name;
        std::vector<TStep> steps;
    };
    const TBytes willDo = B({IAC, WILL, 0, IAC, DO, 0});
    const TBytes wontDont = B({IAC, WONT, 0, IAC, DONT, 0});
    const TBytes doWill = B({IAC, DO, 0, IAC, WILL, 0});
    const TBytes dontWont = B({IAC, DONT, 0, IAC, WONT, 0});
    const TCase cases[] = {
        {"agreed, then restored",
         {{Request, {}, willDo, false, false, true},
          {Peer, doWill, {}, true, true, false},
          {Restore, {}, wontDont, false, true, false},
          {Peer, dontWont, {}, false, false, false}}},
        {"refused: nothing to restore",
         {{Request, {}, willDo, false, false, true},
          {Peer, dontWont, {}, false, false, false},
          {Restore, {}, {}, false, false, false}}},
        {"answers arrive one by one",
         {{Request, {}, willDo, false, false, true},
          {Peer, B({IAC, WILL, 0}), {}, false, true, true},
          {Peer, B({IAC, DO, 0}), {}, true, true, false}}},
        {"restored before the answers came",
         {{Request, {}, willDo, false, false, true},
          {Restore, {}, wontDont, false, false, false},
          {Peer, doWill, {}, false, true, false},
          {Peer, dontWont, {}, false, false, false}}},
        {"both binary already: nothing asked, nothing taken back",
         {{Peer, doWill, willDo, true, true, false},
          {Request, {}, {}, true, true, false},
          {Restore, {}, {}, true, true, false}}},
        {"we send binary already: only DO asked and taken back",
         {{Peer, B({IAC, DO, 0}), B({IAC, WILL, 0}), true, false, false},
          {Request, {}, B({IAC, DO, 0}), true, false, false},
          {Peer, B({IAC, WILL, 0}), {}, true, true, false},
          {Restore, {}, B({IAC, DONT, 0}), true, true, false},
          {Peer, B({IAC, WONT, 0}), {}, true, false, false}}},
        {"a request while one is open asks nothing more",
         {{Request, {}, willDo, false, false, true}, {Request, {}, {}, false, false, true}}},
        {"after the answers the peer's own requests are answered as always",
         {{Request, {}, willDo, false, false, true},
          {Peer, doWill, {}, true, true, false},
          {Peer, dontWont, B({IAC, WONT, 0, IAC, DONT, 0}), false, false, false},
          {Restore, {}, {}, false, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingPeer peer;
        TTelnetProtocol telnet(peer);
        TBytes dest(16);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const TStep& step = c.steps[i];
            peer.sent.clear();
            if (step.action == Request) telnet.RequestBinary();
            if (step.action == Restore) telnet.RestoreBinary();
            if (step.action == Peer) {
                const auto r = telnet.Filter({step.peerSends, {}}, dest.data(), dest.size());
                EXPECT_EQ(r.Consumed, step.peerSends.size());
                EXPECT_EQ(r.Written, 0u);
            }
            EXPECT_EQ(peer.sent, step.replies);
            EXPECT_EQ(telnet.SendBinary(), step.send);
            EXPECT_EQ(telnet.ReceiveBinary(), step.receive);
            EXPECT_EQ(telnet.BinaryAnswerPending(), step.answerPending);
        }
    }
}

// A received CR NUL is CR before the peer's WILL BINARY and CR NUL after it, within one read,
// and a lone CR we send gets its NUL until the peer's DO BINARY has arrived.
TEST(TelnetBinary, EscapingSwitchesWhereTheAnswersStand) {
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    telnet.RequestBinary();
    TBytes room(8);
    auto r = telnet.Escape(S("\r"), {room, {}});
    EXPECT_EQ(TBytes(room.begin(), room.begin() + static_cast<long>(r.Written)), B({CR, 0}));
    const TBytes in = B({CR, 0, 'a', IAC, WILL, 0, CR, 0, 'b', IAC, DO, 0});
    TBytes dest(16);
    const auto f = telnet.Filter({in, {}}, dest.data(), dest.size());
    dest.resize(f.Written);
    EXPECT_EQ(dest, B({CR, 'a', CR, 0, 'b'}));
    r = telnet.Escape(S("\r"), {room, {}});
    EXPECT_EQ(TBytes(room.begin(), room.begin() + static_cast<long>(r.Written)), S("\r"));
}

}  // namespace
}  // namespace vantor
