// Data packets: start and end conditions, patterns, case, racing packets, time-outs, invalid
// combinations, and the manager's life (delivery from a serial port's dispatch thread is in
// port_packet_pty_test.cpp, which needs a pty).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/error_codes.h"
#include "port/data_packet.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using TDelivery = std::pair<std::string, std::string>;  // packet name, data

// An open port on the scripted device layer (manual service passes on the main thread) with
// packets that record what they deliver.
struct TPacketRig {
    // Declared before factory and packets: the factory is built with this port, and the packets
    // are destroyed before the port they point at.
    TDizWinsockPort port;
    // Last() is the layer made at the latest open, so Layer() follows the port to the new layer
    // after a close and reopen.
    TFakeLayerFactory factory{port};
    std::vector<std::unique_ptr<TDizDataPacket>> packets;
    std::vector<TDelivery> delivered;
    std::vector<std::string> timeouts;

    TPacketRig() {
        port.SetComNumber(11);
        port.SetOpen(true);
    }
    TFakeDeviceLayer& Layer() { return *factory.Last(); }

    // Setup runs before the port is attached and before arming, because SetEnabled is where
    // invalid settings are refused; enable=false leaves that call to the test.
    TDizDataPacket& Add(const std::string& name, const std::function<void(TDizDataPacket&)>& setup,
                        bool enable = true) {
        auto packet = std::make_unique<TDizDataPacket>();
        packet->SetName(name);
        packet->OnStringPacket = [this](TDizDataPacket& p, const std::string& data) {
            delivered.emplace_back(p.Name(), data);
        };
        packet->OnTimeout = [this](TDizDataPacket& p) { timeouts.push_back(p.Name()); };
        setup(*packet);
        packet->SetComPort(&port);
        if (enable) packet->SetEnabled(true);
        packets.push_back(std::move(packet));
        // The returned reference stays valid after later Add calls, because the vector holds
        // unique_ptrs and the packets themselves never move.
        return *packets.back();
    }
    // Each chunk arrives in a service pass of its own. The largest buffer fill of the first
    // packet's manager after a pass is kept in maxFill.
    void Feed(const std::vector<std::string>& chunks) {
        for (const std::string& chunk : chunks) {
            Layer().PushReceived(chunk);
            Layer().ServicePass();
            // Only the first packet's manager is sampled; a packet with no manager leaves maxFill
            // as it was.
            if (!packets.empty() && packets.front()->Manager() != nullptr) {
                maxFill = std::max(maxFill, packets.front()->Manager()->Fill());
            }
        }
    }
    // Bulk data in reads of readSize bytes.
    void FeedBulk(const std::string& data, std::size_t readSize = 4096) {
        // With a readSize of 4096, a string of 4097 bytes arrives as one full read and then a read
        // of 1 byte, because substr clamps the last piece.
        for (std::size_t at = 0; at < data.size(); at += readSize) {
            Feed({data.substr(at, readSize)});
        }
    }
    // Never reset by Feed, so it holds the peak across every pass of the rig's life.
    std::int32_t maxFill = 0;
};

class PortPackets : public TPortTest {};

struct TPacketSpec {
    std::string name;
    std::function<void(TDizDataPacket&)> setup;
};

// Returns a setup closure that captures its arguments by value, so the strings outlive the call.
// An end set of 0 gives a start-only packet, which delivers just the matched start, as the
// wildcard and race rows show.
auto StartEnd(std::string start, TPacketEndSet end, std::string endString = "",
              std::int32_t size = 0, bool include = true, bool ignoreCase = true) {
    return [=](TDizDataPacket& p) {
        p.SetStartCond(scString);
        p.SetStartString(start);
        p.SetEndCond(end);
        p.SetEndString(endString);
        p.SetPacketSize(size);
        p.SetIncludeStrings(include);
        p.SetIgnoreCase(ignoreCase);
    };
}

TEST_F(PortPackets, ConditionsPatternsAndRaces) {
    struct TRow {
        const char* name;
        std::vector<TPacketSpec> packets;
        std::vector<std::string> chunks;
        std::vector<TDelivery> expected;
    };
    // Worked rows: in "size counts from the start string", AB plus cde makes the 5 bytes, and with
    // the strings left out only cde is delivered. In "size before end string", the size of 4 is
    // reached at Sabc before E arrives.
    const std::vector<TRow> rows = {
        {"start and end string, strings included",
         {{"P", StartEnd("AB", ecString, "\r")}},
         {"xxABhi\r"},
         {{"P", "ABhi\r"}}},
        {"strings left out",
         {{"P", StartEnd("AB", ecString, "\r", 0, false)}},
         {"xxAB", "hi", "\r"},
         {{"P", "hi"}}},
        {"size counts from the start string",
         {{"P", StartEnd("AB", ecPacketSize, "", 5, false)}},
         {"xABcdefg"},
         {{"P", "cde"}}},
        {"wildcard", {{"P", StartEnd("A?C", 0)}}, {"ABC", "zAXC"}, {{"P", "ABC"}, {"P", "AXC"}}},
        {"escaped question mark", {{"P", StartEnd("A\\?C", 0)}}, {"ABCA?C"}, {{"P", "A?C"}}},
        {"escaped backslash", {{"P", StartEnd("A\\\\", 0)}}, {"A\\"}, {{"P", "A\\"}}},
        {"case ignored", {{"P", StartEnd("ab", 0)}}, {"ABaB"}, {{"P", "AB"}, {"P", "aB"}}},
        {"case kept", {{"P", StartEnd("ab", 0, "", 0, true, false)}}, {"ABaBab"}, {{"P", "ab"}}},
        {"shorter packet wins, A first",
         {{"A", StartEnd("A", 0)}, {"AB", StartEnd("AB", 0)}},
         {"AB"},
         {{"A", "A"}}},
        {"shorter packet wins, AB first",
         {{"AB", StartEnd("AB", 0)}, {"A", StartEnd("A", 0)}},
         {"A", "B"},
         {{"A", "A"}}},
        {"same byte completes two: the earlier wins",
         {{"first", StartEnd("X", 0)}, {"second", StartEnd("X", 0)}},
         {"X"},
         {{"first", "X"}}},
        {"size before end string",
         {{"P", StartEnd("S", ecString | ecPacketSize, "E", 4)}},
         {"SabcE"},
         {{"P", "Sabc"}}},
        {"end string before size",
         {{"P", StartEnd("S", ecString | ecPacketSize, "E", 4)}},
         {"SaE"},
         {{"P", "SaE"}}},
        {"partial start match restarts", {{"P", StartEnd("AAB", 0)}}, {"AAAB"}, {{"P", "AAB"}}},
        {"partial end match restarts",
         {{"P", StartEnd("<", ecString, "ab")}},
         {"<xaab"},
         {{"P", "<xaab"}}},
        {"next bytes, fixed size, no re-arm",
         {{"P",
           [](TDizDataPacket& p) {
               // Starts on the first byte. Eight bytes are collected across the chunks 0123 and
               // 4567. With AutoEnable off, the packet is not armed again, so the later bytes are
               // ignored.
               p.SetStartCond(scAnyData);
               p.SetEndCond(ecPacketSize);
               p.SetPacketSize(8);
               p.SetTimeOut(0);
               p.SetAutoEnable(false);
           }}},
         {"0123", "456789", "abcdefgh"},
         {{"P", "01234567"}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TPacketRig rig;
        for (const TPacketSpec& spec : row.packets) rig.Add(spec.name, spec.setup);
        rig.Feed(row.chunks);
        EXPECT_EQ(rig.delivered, row.expected);
        // Nothing that no packet works on is kept.
        auto* manager = rig.packets.front()->Manager();
        ASSERT_NE(manager, nullptr);
        if (manager->LockHolder() == nullptr) {
            EXPECT_LE(manager->Fill(), 2);
        }
    }
}

// Each packet is added unarmed, so the SetEnabled call here is its first arming; it must throw
// EInvalidProperty and leave the packet disabled.
TEST_F(PortPackets, InvalidCombinationsAreRefused) {
    struct TRow {
        const char* name;
        std::function<void(TDizDataPacket&)> setup;
        std::int32_t code;
        const char* message;
    };
    // In the last row, a start string of MaxPacketLength bytes plus a one-byte end string is one
    // byte more than the longest packet allows.
    const std::vector<TRow> rows = {
        {"empty start string", StartEnd("", ecString, "x"), errStartStringEmpty,
         "Start string is empty"},
        {"size below the start string", StartEnd("ABC", ecPacketSize, "", 2), errPacketSizeTooSmall,
         "Packet size cannot be smaller than start string"},
        {"next bytes without an end",
         [](TDizDataPacket& p) {
             p.SetStartCond(scAnyData);
             p.SetEndCond(0);
         },
         errNoEndCondition, "CharCount packets must have an end-condition"},
        {"empty end string", StartEnd("A", ecString, ""), errEndStringEmpty, "End string is empty"},
        {"size zero",
         [](TDizDataPacket& p) {
             p.SetStartCond(scAnyData);
             p.SetEndCond(ecPacketSize);
             p.SetPacketSize(0);
         },
         errPacketSizeZero, "Packet size cannot be zero"},
        {"size above the longest packet",
         [](TDizDataPacket& p) {
             p.SetStartCond(scAnyData);
             p.SetEndCond(ecPacketSize);
             p.SetPacketSize(MaxPacketLength + 1);
         },
         errPacketTooLong, "Packet too long"},
        {"start and end strings longer than the longest packet",
         StartEnd(std::string(MaxPacketLength, 'A'), ecString, "B"), errPacketTooLong,
         "Packet too long"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TPacketRig rig;
        TDizDataPacket& packet = rig.Add("P", row.setup, false);
        try {
            packet.SetEnabled(true);
            ADD_FAILURE() << "armed";
        } catch (const EInvalidProperty& e) {
            EXPECT_EQ(e.ErrorCode(), row.code);
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_FALSE(packet.Enabled());
    }
}

// A packet whose end never comes is ended at MaxPacketLength: the error is reported, its bytes
// are dropped, and with AutoEnable it catches the next packet. The buffer stays bounded.
TEST_F(PortPackets, OverlongPacketIsReportedAndDropped) {
    // The end string is always set to >, but it only takes effect when the end set includes
    // ecString.
    const auto nextBytes = [](TPacketEndSet end, std::int32_t size = 0) {
        return [=](TDizDataPacket& p) {
            p.SetStartCond(scAnyData);
            p.SetEndCond(end);
            p.SetEndString(">");
            p.SetPacketSize(size);
            p.SetTimeOut(0);
        };
    };
    struct TRow {
        const char* name;
        std::function<void(TDizDataPacket&)> setup;
        bool autoEnable;
        std::string bulk;
        std::string after;
        std::vector<std::string> expected;
        int errors;
    };
    // Lengths in the rows: "<" + overlong is MaxPacketLength + 1 bytes with no end string, which
    // is the overlong case. "<", then MaxPacketLength - 2 bytes, then ">" is exactly
    // MaxPacketLength bytes and is delivered.
    const std::string overlong(MaxPacketLength, 'x');
    const std::vector<TRow> rows = {
        {"end string never comes: starts afresh",
         StartEnd("<", ecString, ">"),
         true,
         "<" + overlong,
         "<ok>",
         {"<ok>"},
         1},
        {"end string never comes, no re-arm: stays disabled",
         StartEnd("<", ecString, ">"),
         false,
         "<" + overlong,
         "<ok>",
         {},
         1},
        {"next bytes until an end string",
         nextBytes(ecString),
         true,
         overlong + "x",
         "ab>",
         {"ab>"},
         1},
        {"exactly the longest packet is delivered",
         StartEnd("<", ecString, ">"),
         true,
         "<" + overlong.substr(2),
         ">",
         {"<" + overlong.substr(2) + ">"},
         0},
        {"size of the longest packet is delivered",
         nextBytes(ecPacketSize, MaxPacketLength),
         true,
         overlong,
         "",
         {overlong},
         0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TExceptionRecorder errors;
        TPacketRig rig;
        // AutoEnable is set after the row's setup, so the row's autoEnable value is the one that
        // counts.
        TDizDataPacket& packet = rig.Add("P", [&](TDizDataPacket& p) {
            row.setup(p);
            p.SetAutoEnable(row.autoEnable);
        });
        rig.FeedBulk(row.bulk);
        rig.Feed({row.after});
        std::vector<std::string> got;
        for (const auto& [name, data] : rig.delivered) got.push_back(data);
        // Compared with EXPECT_TRUE so that a failure prints only the packet count, not strings
        // that are MaxPacketLength bytes long.
        EXPECT_TRUE(got == row.expected) << got.size() << " packets";
        EXPECT_EQ(errors.Messages(), std::vector<std::string>(static_cast<std::size_t>(row.errors),
                                                              "Packet too long"));
        // Rows that re-arm end up enabled after the error; without re-arming, the packet stays
        // disabled.
        EXPECT_EQ(packet.Enabled(), row.autoEnable);
        // Even while a packet of MaxPacketLength bytes is being collected, the buffer never goes
        // above PacketBufferLimit.
        EXPECT_LE(rig.maxFill, PacketBufferLimit);
    }
}

// Bytes before the earliest match in progress are dropped after each read, so partial start
// matches at the ends of the reads do not keep the reads before them; the matches in progress
// still complete on the bytes they cover.
TEST_F(PortPackets, BytesBeforeTheMatchesInProgressAreNotKept) {
    struct TRow {
        const char* name;
        std::vector<TPacketSpec> packets;
        std::vector<std::string> chunks;
        std::int32_t maxFill;
        std::vector<TDelivery> expected;
    };
    // 200 reads of 999 x bytes followed by an A: after each pass only the A is kept, so maxFill is
    // 1, and the final Bhi\r completes ABhi\r.
    std::vector<std::string> partialAtEachEnd(200, std::string(999, 'x') + "A");
    partialAtEachEnd.push_back("Bhi\r");
    const std::vector<TRow> rows = {
        {"a partial start at the end of each read",
         {{"P", StartEnd("AB", ecString, "\r")}},
         partialAtEachEnd,
         1,
         {{"P", "ABhi\r"}}},
        {"two partial starts",
         {{"ABC", StartEnd("ABC", ecString, "!")}, {"BCX", StartEnd("BCX", ecString, "!")}},
         {"zzzzAB", "Cdata!"},
         2,
         {{"ABC", "ABCdata!"}}},
        {"collecting after unclaimed bytes, a partial end match restarts",
         {{"P", StartEnd("S", ecString, "aab")}},
         {"xxxxSa", "aab"},
         2,
         {{"P", "Saaab"}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TPacketRig rig;
        for (const TPacketSpec& spec : row.packets) rig.Add(spec.name, spec.setup);
        rig.Feed(row.chunks);
        EXPECT_EQ(rig.delivered, row.expected);
        EXPECT_EQ(rig.maxFill, row.maxFill);
    }
}

TEST_F(PortPackets, CollectingTimeOutEmptiesTheBuffer) {
    TPacketRig rig;
    TDizDataPacket& packet = rig.Add("P", [](TDizDataPacket& p) {
        StartEnd("S", ecString, "E")(p);
        // A time-out is set so that the packet can time out while it is collecting.
        p.SetTimeOut(1);
    });
    rig.Feed({"Sxx"});
    ASSERT_EQ(packet.MatchState(), TDizDataPacket::TMatchState::Collecting);
    EXPECT_TRUE(WaitUntil([&] {
        // Each poll runs a timer pass by hand, because the scripted layer only checks time-outs
        // when told to.
        rig.Layer().TimerStatusPass();
        return !rig.timeouts.empty();
    }));
    EXPECT_EQ(rig.timeouts, std::vector<std::string>{"P"});
    EXPECT_TRUE(packet.TimedOut());
    EXPECT_FALSE(packet.Enabled());  // also with AutoEnable
    // The time-out empties the buffer, so the E that arrives later finds nothing to end.
    EXPECT_EQ(packet.Manager()->Fill(), 0);
    rig.Feed({"E"});
    EXPECT_TRUE(rig.delivered.empty());
}

TEST_F(PortPackets, PacketsFollowThePortAndTheirManagerEnds) {
    TTempDir dir;
    auto& list = TDizDataPacketManagerList::Instance();
    // The manager list is a singleton shared by all tests, so counts are taken relative to the
    // count at the start.
    const std::size_t managersBefore = list.Count();
    {
        TPacketRig rig;
        rig.port.SetLogName(dir.File("packets.log"));
        rig.port.SetLogging(tlOn);
        TDizDataPacket& packet = rig.Add("P", StartEnd("<", ecString, ">"));
        EXPECT_EQ(list.Count(), managersBefore + 1);
        rig.Feed({"<1>"});
        // Closed and opened again: the packet re-arms on the new dispatcher.
        rig.port.SetOpen(false);
        // After the close, the log file names the StringPacket event delivered for <1>.
        EXPECT_EQ(ReadFile(dir.File("packets.log")).find("StringPacket") != std::string::npos,
                  true);
        rig.port.SetOpen(true);
        rig.Feed({"<2>"});
        EXPECT_EQ(rig.delivered, (std::vector<TDelivery>{{"P", "<1>"}, {"P", "<2>"}}));
        // The last packet lets go: the manager stops listening to the dispatcher at once and
        // goes away from its window.
        const std::int32_t handlers = rig.Layer().HandlerCount();
        (void)packet;
        rig.packets.clear();
        // Clearing the packets removes the manager's handler from the layer right away, while the
        // manager leaves the list later, hence the WaitUntil.
        EXPECT_EQ(rig.Layer().HandlerCount(), handlers - 1);
        // With no packet left, <3> is not delivered.
        rig.Feed({"<3>"});
        EXPECT_TRUE(WaitUntil([&] { return list.Count() == managersBefore; }));
        EXPECT_EQ(rig.delivered.size(), 2u);
    }
    // A port destroyed before its packets: the packets let go of it.
    auto packet = std::make_unique<TDizDataPacket>();
    {
        TDizWinsockPort port;
        packet->SetComPort(&port);
        EXPECT_EQ(packet->ComPort(), &port);
    }
    // Destroying the port detached the packet, so ComPort reads null instead of pointing at the
    // destroyed port.
    EXPECT_EQ(packet->ComPort(), nullptr);
    packet.reset();
    // Releasing the last packet removes its manager from the list asynchronously, as with the
    // cleared rig above.
    EXPECT_TRUE(WaitUntil([&] { return list.Count() == managersBefore; }));
}

}  // namespace
}  // namespace vantor::porttest
