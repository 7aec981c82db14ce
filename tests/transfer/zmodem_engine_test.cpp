// The ZMODEM frames and engines fed directly, sender against receiver on an in-memory line:
// headers and subpackets through the escaping and the reader in pieces of any size; every size
// around the subpacket edges in one batch, on a line of unlimited and of limited room; a
// damaging line recovered by ZRPOS; cancels from either side; the retry limit; more data than
// announced; hostile names; a full disk; a transfer cut midway and resumed; escaping every
// control character.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/memory_file_store.h"
#include "transfer/zmodem_frame.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

using namespace zmodem;

std::string SizeName(std::size_t size) {
    return "z" + std::to_string(size) + ".bin";
}

// Everything the reader finds in stream, fed in pieces of piece bytes.
struct TFound {
    std::vector<TZmodemHeader> Headers;
    std::vector<std::vector<std::uint8_t>> Subpackets;
    std::vector<std::uint8_t> Ends;
    int Bad = 0;
    int Cancels = 0;
};

TFound ReadAll(TZmodemReader& reader, const std::vector<std::uint8_t>& stream, std::size_t piece) {
    TFound found;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(piece, stream.size() - at);
        std::span<const std::uint8_t> bytes(stream.data() + at, n);
        at += n;
        while (!bytes.empty()) {
            TZmodemEvent event = TZmodemEvent::None;
            bytes = bytes.subspan(reader.Feed(bytes, event));
            switch (event) {
                case TZmodemEvent::Header:
                    found.Headers.push_back(reader.Header());
                    if (reader.Header().Type == ZDATA || reader.Header().Type == ZFILE ||
                        reader.Header().Type == ZSINIT) {
                        reader.ExpectSubpackets();
                    }
                    break;
                case TZmodemEvent::Subpacket:
                    found.Subpackets.emplace_back(reader.Data().begin(), reader.Data().end());
                    found.Ends.push_back(reader.FrameEnd());
                    break;
                case TZmodemEvent::BadHeader:
                case TZmodemEvent::BadSubpacket:
                    ++found.Bad;
                    break;
                case TZmodemEvent::Cancel:
                    ++found.Cancels;
                    break;
                case TZmodemEvent::None:
                    break;
            }
        }
    }
    return found;
}

// Headers in every form and subpackets of every byte value, with and without escaping every
// control character, read back whole in pieces of 1, 7 and all bytes; in escaped form no
// byte the line may eat appears raw.
TEST(ZmodemFrames, HeadersAndSubpacketsComeBackThroughTheEscaping) {
    const std::vector<std::uint8_t> all = AllByteValues(1024, 0x3F);
    const std::vector<std::uint8_t> at{'@', '\r', 0xC0, 0x8D, '@', 0x18, 0x10, 0x91, 0x13};
    for (const bool controls : {false, true}) {
        for (const TZmodemHeaderForm form :
             {TZmodemHeaderForm::Hex, TZmodemHeaderForm::Bin16, TZmodemHeaderForm::Bin32}) {
            TZmodemEscaper escaper(controls);
            std::vector<std::uint8_t> stream;
            // Data frames always start with a binary header; a hex one ends the stream.
            TZmodemHeader header = TZmodemHeader::At(ZDATA, 0x12345678);
            header.Form = form == TZmodemHeaderForm::Hex ? TZmodemHeaderForm::Bin16 : form;
            escaper.AppendHeader(stream, header);
            const bool crc32 = form == TZmodemHeaderForm::Bin32;
            escaper.AppendSubpacket(stream, all, ZCRCG, crc32);
            escaper.AppendSubpacket(stream, at, ZCRCQ, crc32);
            escaper.AppendSubpacket(stream, {}, ZCRCE, crc32);
            const std::size_t framesEnd = stream.size();
            TZmodemHeader eof = TZmodemHeader::At(ZEOF, 1033);
            eof.Form = form;
            escaper.AppendHeader(stream, eof);
            // Outside hex headers (CR, LF, XON) only escaped forms may hold these bytes.
            const std::size_t end = form == TZmodemHeaderForm::Hex ? framesEnd : stream.size();
            for (std::size_t i = 0; i < end; ++i) {
                const std::uint8_t b = stream[i];
                if (i > 0 && stream[i - 1] == ZDLE) continue;
                EXPECT_NE(b & 0x7F, 0x11) << i;
                EXPECT_NE(b & 0x7F, 0x13) << i;
                EXPECT_NE(b & 0x7F, 0x10) << i;
                if (controls && b != ZDLE) {
                    EXPECT_NE(b & 0x60, 0) << i;
                }
                if ((b & 0x7F) == '\r' && i > 0) {
                    EXPECT_NE(stream[i - 1] & 0x7F, '@') << i;
                }
            }
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
                TZmodemReader reader;
                const TFound found = ReadAll(reader, stream, piece);
                SCOPED_TRACE(std::to_string(static_cast<int>(form)) + " controls " +
                             std::to_string(controls) + " piece " + std::to_string(piece));
                EXPECT_EQ(found.Bad, 0);
                ASSERT_EQ(found.Headers.size(), 2u);
                EXPECT_EQ(found.Headers[0].Type, ZDATA);
                EXPECT_EQ(found.Headers[0].Position(), 0x12345678);
                EXPECT_EQ(found.Headers[0].Form, header.Form);
                EXPECT_EQ(found.Headers[1].Form, form);
                EXPECT_EQ(found.Headers[1].Type, ZEOF);
                EXPECT_EQ(found.Headers[1].Position(), 1033);
                ASSERT_EQ(found.Subpackets.size(), 3u);
                EXPECT_EQ(found.Subpackets[0], all);
                EXPECT_EQ(found.Subpackets[1], at);
                EXPECT_TRUE(found.Subpackets[2].empty());
                EXPECT_EQ(found.Ends, (std::vector<std::uint8_t>{ZCRCG, ZCRCQ, ZCRCE}));
                EXPECT_EQ(found.Bad, 0);
            }
        }
    }
}

// A flipped bit anywhere in a header or subpacket is caught; five CANs cancel; a subpacket that
// never ends is cut at the limit, so the reader never holds more.
TEST(ZmodemFrames, DamageIsCaughtAndNothingGrows) {
    TZmodemEscaper escaper;
    std::vector<std::uint8_t> frame;
    TZmodemHeader header = TZmodemHeader::At(ZDATA, 0);
    header.Form = TZmodemHeaderForm::Bin32;
    escaper.AppendHeader(frame, header);
    const std::size_t headerEnd = frame.size();
    escaper.AppendSubpacket(frame, AllByteValues(300), ZCRCW, true);
    for (std::size_t i = 3; i < frame.size() - 1; ++i) {
        if (frame[i] == ZDLE || frame[i - 1] == ZDLE) continue;  // an escape broken: also bad
        std::vector<std::uint8_t> damaged = frame;
        damaged[i] ^= 0x04;
        TZmodemReader reader;
        const TFound found = ReadAll(reader, damaged, damaged.size());
        if (i < headerEnd) {
            EXPECT_TRUE(found.Headers.empty()) << i;
        } else {
            EXPECT_TRUE(found.Subpackets.empty()) << i;
            EXPECT_EQ(found.Bad, 1) << i;
        }
    }
    TZmodemReader reader;
    EXPECT_EQ(ReadAll(reader, {'x', ZDLE, ZDLE, ZDLE, ZDLE, ZDLE}, 2).Cancels, 1);
    std::vector<std::uint8_t> endless = frame;
    endless.resize(headerEnd);
    endless.resize(headerEnd + 3 * TZmodemReader::MaxSubpacket, 'a');
    const TFound found = ReadAll(reader, endless, 4096);
    EXPECT_EQ(found.Bad, 1);
    EXPECT_TRUE(found.Subpackets.empty());
}

// Positions go on the line modulo 2^32; each end takes the one nearest its own.
TEST(ZmodemFrames, PositionsBeyondFourGibibytes) {
    constexpr std::int64_t G4 = std::int64_t{1} << 32;
    struct TCase {
        std::int64_t Sent;
        std::int64_t Near;
    };
    for (const TCase c :
         {TCase{10, 0}, TCase{5 * G4 + 10, 5 * G4 + 100}, TCase{6 * G4 - 16, 6 * G4 + 5},
          TCase{6 * G4 + 5, 6 * G4 - 16}, TCase{G4 - 1, G4 - 1}}) {
        EXPECT_EQ(TZmodemHeader::At(ZRPOS, c.Sent).PositionNear(c.Near), c.Sent) << c.Sent;
    }
}

const std::vector<std::size_t> Sizes{0, 1, 127, 128, 1023, 1024, 1025, 1 << 20};

// Every size in one batch, times kept, on a line of unlimited room and on one that holds
// little: the sender streams only what the line takes (what is on the way stays bounded).
TEST(ZmodemEngines, EverySizeInOneBatch) {
    TMemoryFileStore from;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < Sizes.size(); ++i) {
        from.Put(SizeName(Sizes[i]), AllByteValues(Sizes[i], static_cast<std::uint8_t>(i)),
                 1700000000 + static_cast<std::int64_t>(i));
        names.push_back(SizeName(Sizes[i]));
    }
    for (const std::size_t room : {SIZE_MAX, std::size_t{6000}}) {
        SCOPED_TRACE("room " + std::to_string(room));
        TMemoryFileStore to;
        TLoopLine line;
        line.ToReceiver().SetRoom(room);
        TZmodemSender sender(line.SenderSink(), from, names);
        TZmodemReceiver receiver(line.ReceiverSink(), to);
        line.Run(sender, receiver);
        ASSERT_EQ(Outcome(sender), "finished");
        ASSERT_EQ(Outcome(receiver), "finished");
        EXPECT_EQ(sender.Progress().Errors, 0);
        EXPECT_EQ(receiver.Files().size(), Sizes.size());
        for (std::size_t i = 0; i < Sizes.size(); ++i) {
            ASSERT_TRUE(to.Has(names[i])) << names[i];
            EXPECT_EQ(to.Files().at(names[i]).Bytes, from.Files().at(names[i]).Bytes) << names[i];
            EXPECT_EQ(to.Files().at(names[i]).ModifiedTime, 1700000000 + static_cast<int>(i));
        }
        EXPECT_EQ(to.Unfinished(), 0);
        if (room != SIZE_MAX) {
            EXPECT_LE(line.ToReceiver().MostQueued(), room);
        }
    }
}

// A line that drops, flips and repeats bytes both ways: the receiver asks again from the last
// good byte (ZRPOS) and the files arrive whole, with the errors counted.
TEST(ZmodemEngines, DamagingLineRecoversByAskingAgain) {
    TMemoryFileStore from;
    from.Put("a.bin", AllByteValues(200000, 1));
    from.Put("b.bin", AllByteValues(3000, 2));
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TMemoryFileStore to;
        TLoopLine line(seed);
        line.ToReceiver().SetRoom(16384);
        line.ToReceiver().SetDamage({0.00005, 0.00005, 0.00005});
        line.ToSender().SetDamage({0.002, 0.002, 0.002});
        TZmodemSender sender(line.SenderSink(), from, {"a.bin", "b.bin"});
        TZmodemReceiver receiver(line.ReceiverSink(), to);
        line.Run(sender, receiver);
        ASSERT_EQ(Outcome(receiver), "finished") << Outcome(sender);
        EXPECT_EQ(Outcome(sender), "finished");
        EXPECT_GT(line.ToReceiver().Damaged(), 0);
        EXPECT_GT(receiver.Progress().Errors, 0);
        EXPECT_EQ(to.Files().at("a.bin").Bytes, from.Files().at("a.bin").Bytes);
        EXPECT_EQ(to.Files().at("b.bin").Bytes, from.Files().at("b.bin").Bytes);
    }
}

// A cancel from either side midway: both ends stop with the right error and nothing is stored.
TEST(ZmodemEngines, CancelFromEitherSide) {
    TMemoryFileStore from;
    from.Put("big.bin", AllByteValues(1 << 20));
    for (const bool senderCancels : {true, false}) {
        TMemoryFileStore to;
        TLoopLine line;
        line.ToReceiver().SetRoom(8192);
        TZmodemSender sender(line.SenderSink(), from, {"big.bin"});
        TZmodemReceiver receiver(line.ReceiverSink(), to);
        line.Start(sender, receiver);
        line.RunUntil(sender, receiver, [&] { return receiver.Progress().FileBytes > 100000; });
        (senderCancels ? static_cast<TFileTransfer&>(sender) : receiver).Cancel();
        line.RunUntil(sender, receiver, [] { return false; });
        SCOPED_TRACE(senderCancels ? "sender cancels" : "receiver cancels");
        EXPECT_EQ(sender.Error(),
                  senderCancels ? TTransferError::Cancelled : TTransferError::CancelledByPeer);
        EXPECT_EQ(receiver.Error(),
                  senderCancels ? TTransferError::CancelledByPeer : TTransferError::Cancelled);
        EXPECT_TRUE(to.Files().empty());
        EXPECT_EQ(to.Unfinished(), 0);
    }
}

// No far end at all, or one that stops hearing midway: time-outs until the retry limit, then the
// transfer fails (and says so to the far end).
TEST(ZmodemEngines, SilenceEndsAtTheRetryLimit) {
    TMemoryFileStore from;
    from.Put("f.bin", AllByteValues(300000));
    {
        TMemoryFileStore to;
        TLoopLine line;
        TZmodemReceiver receiver(line.ReceiverSink(), to);
        TZmodemSender sender(line.SenderSink(), from, {"f.bin"});
        receiver.Start(line.Now());
        line.ToSender().Clear();
        line.RunUntil(sender, receiver, [] { return false; });
        EXPECT_EQ(receiver.Error(), TTransferError::TimedOut) << Outcome(receiver);
        sender.Start(line.Now());
        line.ToReceiver().Clear();
        line.RunUntil(sender, receiver, [] { return false; });
        EXPECT_EQ(sender.Error(), TTransferError::TimedOut) << Outcome(sender);
    }
    TMemoryFileStore to;
    TLoopLine line;
    line.ToReceiver().SetRoom(8192);
    TZmodemSender sender(line.SenderSink(), from, {"f.bin"});
    TZmodemReceiver receiver(line.ReceiverSink(), to);
    line.Start(sender, receiver);
    line.RunUntil(sender, receiver, [&] { return receiver.Progress().FileBytes > 50000; });
    line.ToReceiver().SetDamage({1.0, 0, 0});
    line.RunUntil(sender, receiver, [] { return false; });
    EXPECT_TRUE(receiver.Error() == TTransferError::TimedOut ||
                receiver.Error() == TTransferError::TooManyErrors)
        << Outcome(receiver);
    EXPECT_EQ(receiver.Progress().Errors, receiver.Timeouts().Retries + 1);
    EXPECT_TRUE(sender.Ended());
    EXPECT_TRUE(to.Files().empty());
}

// Frames a sender would send, made by hand: the offer of a file (name and info) and data.
std::vector<std::uint8_t> Offer(const std::string& name, const std::string& info) {
    TZmodemEscaper escaper;
    std::vector<std::uint8_t> out;
    TZmodemHeader header = TZmodemHeader::Flags(ZFILE, ZCBIN);
    header.Form = TZmodemHeaderForm::Bin32;
    escaper.AppendHeader(out, header);
    std::vector<std::uint8_t> data(name.begin(), name.end());
    data.push_back(0);
    data.insert(data.end(), info.begin(), info.end());
    data.push_back(0);
    escaper.AppendSubpacket(out, data, ZCRCW, true);
    return out;
}

std::vector<std::uint8_t> Data(std::int64_t at, const std::vector<std::uint8_t>& bytes) {
    TZmodemEscaper escaper;
    std::vector<std::uint8_t> out;
    TZmodemHeader header = TZmodemHeader::At(ZDATA, at);
    header.Form = TZmodemHeaderForm::Bin32;
    escaper.AppendHeader(out, header);
    escaper.AppendSubpacket(out, bytes, ZCRCE, true);
    return out;
}

// A sender that sends more than it announced, and offers of hostile names: the receiver ends
// with a clear error, cancels the sender and keeps nothing under any name.
TEST(ZmodemEngines, TooMuchDataAndHostileNamesAreRefused) {
    struct TCase {
        const char* Name;
        std::string FileName;
        std::string Info;
        std::size_t DataBytes;
        TTransferError Expected;
    };
    const std::vector<TCase> cases{
        {"more than announced", "f.bin", "10 0 0", 11, TTransferError::TooMuchData},
        {"dot dot", "..", "1", 1, TTransferError::NameRefused},
        {"folder only", "../", "1", 1, TTransferError::NameRefused},
        {"control character", "a\x01.txt", "1", 1, TTransferError::NameRefused},
        {"escape sequence", "\x1b[2Jx", "1", 1, TTransferError::NameRefused},
        {"4 KiB name", std::string(4096, 'n'), "1", 1, TTransferError::NameRefused},
        {"empty name", "", "1", 1, TTransferError::NameRefused},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryFileStore to;
        TLineDirection back(1);
        TZmodemReceiver receiver(back, to);
        const auto now = TClock::now();
        receiver.Start(now);
        receiver.Received(Offer(c.FileName, c.Info), now);
        receiver.Received(Data(0, AllByteValues(c.DataBytes)), now);
        EXPECT_EQ(receiver.Error(), c.Expected) << Outcome(receiver);
        EXPECT_FALSE(receiver.ErrorText().empty());
        EXPECT_TRUE(to.Files().empty());
        EXPECT_EQ(to.Unfinished(), 0);
    }
    // Folders are stripped: "/etc/passwd" and "../x" are plain names here.
    for (const std::string name : {"/etc/passwd", "../x"}) {
        TMemoryFileStore to;
        TLineDirection back(1);
        TZmodemReceiver receiver(back, to);
        const auto now = TClock::now();
        receiver.Start(now);
        receiver.Received(Offer(name, "3"), now);
        receiver.Received(Data(0, {1, 2, 3}), now);
        TZmodemEscaper escaper;
        std::vector<std::uint8_t> eof;
        escaper.AppendHeader(eof, TZmodemHeader::At(ZEOF, 3));
        receiver.Received(eof, now);
        EXPECT_TRUE(receiver.Running()) << Outcome(receiver);
        EXPECT_EQ(to.Files().size(), 1u);
        EXPECT_TRUE(to.Has(name.substr(name.rfind('/') + 1)));
    }
}

// A disk that fills: the receiver ends with a file error, the sender learns of it, and nothing
// is left.
TEST(ZmodemEngines, FullDiskEndsTheTransfer) {
    TMemoryFileStore from;
    from.Put("f.bin", AllByteValues(100000));
    TMemoryFileStore to;
    to.SetSpace(30000);
    TLoopLine line;
    TZmodemSender sender(line.SenderSink(), from, {"f.bin"});
    TZmodemReceiver receiver(line.ReceiverSink(), to);
    line.Run(sender, receiver);
    EXPECT_EQ(receiver.Error(), TTransferError::FileError) << Outcome(receiver);
    EXPECT_EQ(sender.Error(), TTransferError::CancelledByPeer) << Outcome(sender);
    EXPECT_TRUE(to.Files().empty());
    EXPECT_EQ(to.Unfinished(), 0);
}

// With resume on, a transfer cut midway keeps its part (not under the file's name); the next
// one continues from there: the file is whole and only the rest went over the line.
TEST(ZmodemEngines, ResumeContinuesAPartKeptFromACutTransfer) {
    TMemoryFileStore from;
    const std::vector<std::uint8_t> bytes = AllByteValues(500000, 9);
    from.Put("r.bin", bytes, 1700000123);
    TMemoryFileStore to;
    std::int64_t kept = 0;
    {
        TLoopLine line;
        line.ToReceiver().SetRoom(8192);
        TZmodemSender sender(line.SenderSink(), from, {"r.bin"});
        TZmodemReceiver receiver(line.ReceiverSink(), to);
        receiver.SetResume(true);
        line.Start(sender, receiver);
        line.RunUntil(sender, receiver, [&] { return receiver.Progress().FileBytes > 200000; });
        receiver.Abort(TTransferError::LineLost, "cut");
        kept = receiver.DataBytesReceived();
        EXPECT_TRUE(to.Files().empty());
        ASSERT_EQ(to.Partials().count("r.bin"), 1u);
        EXPECT_EQ(static_cast<std::int64_t>(to.Partials().at("r.bin").size()), kept);
    }
    TLoopLine line;
    TZmodemSender sender(line.SenderSink(), from, {"r.bin"});
    TZmodemReceiver receiver(line.ReceiverSink(), to);
    receiver.SetResume(true);
    line.Run(sender, receiver);
    ASSERT_EQ(Outcome(receiver), "finished");
    ASSERT_EQ(Outcome(sender), "finished");
    EXPECT_EQ(to.Files().at("r.bin").Bytes, bytes);
    EXPECT_EQ(to.Files().at("r.bin").ModifiedTime, 1700000123);
    EXPECT_EQ(sender.DataBytesSent(), static_cast<std::int64_t>(bytes.size()) - kept);
    EXPECT_TRUE(to.Partials().empty());
}

// What the far end of a sender finds in the bytes it sent: headers and subpackets.
TFound TakeFrames(TLineDirection& line, TZmodemReader& reader) {
    std::vector<std::uint8_t> bytes;
    while (!line.Empty()) {
        const std::vector<std::uint8_t> piece = line.TakePiece(1 << 20);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return ReadAll(reader, bytes, bytes.size());
}

std::vector<std::uint8_t> Header(std::uint8_t type, std::int64_t position) {
    TZmodemEscaper escaper;
    std::vector<std::uint8_t> out;
    escaper.AppendHeader(out, TZmodemHeader::At(type, position));
    return out;
}

// A receiver whose ZRINIT gives a buffer of 2048 bytes: the sender ends each 2048 bytes with
// ZCRCW and waits for the ZACK before it goes on; then ZEOF, ZFIN and "OO".
TEST(ZmodemEngines, SenderHonoursTheReceiversBuffer) {
    TMemoryFileStore from;
    from.Put("w.bin", AllByteValues(5000));
    TLineDirection line(1);
    TZmodemSender sender(line, from, {"w.bin"});
    TZmodemReader reader;
    const auto now = TClock::now();
    sender.Start(now);
    EXPECT_EQ(TakeFrames(line, reader).Headers.at(0).Type, ZRQINIT);
    TZmodemHeader init = TZmodemHeader::Flags(ZRINIT, CANFDX | CANOVIO);
    init.Bytes[0] = 0x00;
    init.Bytes[1] = 0x08;  // 2048
    TZmodemEscaper escaper;
    std::vector<std::uint8_t> bytes;
    escaper.AppendHeader(bytes, init);
    sender.Received(bytes, now);
    TFound found = TakeFrames(line, reader);
    ASSERT_EQ(found.Headers.size(), 1u);
    EXPECT_EQ(found.Headers[0].Type, ZFILE);
    EXPECT_EQ(found.Headers[0].Form, TZmodemHeaderForm::Bin16);
    ASSERT_EQ(found.Subpackets.size(), 1u);
    EXPECT_EQ(found.Ends, (std::vector<std::uint8_t>{ZCRCW}));
    const std::string info(found.Subpackets[0].begin(), found.Subpackets[0].end());
    EXPECT_EQ(info.substr(0, 6), std::string("w.bin\0", 6));
    EXPECT_EQ(info.substr(6, 5), "5000 ");
    std::int64_t at = 0;
    sender.Received(Header(ZRPOS, 0), now);
    for (const std::int64_t next : {2048, 4096}) {
        found = TakeFrames(line, reader);
        ASSERT_EQ(found.Headers.size(), 1u);
        EXPECT_EQ(found.Headers[0].Type, ZDATA);
        EXPECT_EQ(found.Headers[0].Position(), at);
        EXPECT_EQ(found.Ends, (std::vector<std::uint8_t>{ZCRCG, ZCRCW}));
        sender.SendRoom(now);
        EXPECT_TRUE(line.Empty());
        at = next;
        sender.Received(Header(ZACK, at), now);
    }
    found = TakeFrames(line, reader);
    ASSERT_EQ(found.Headers.size(), 2u);
    EXPECT_EQ(found.Headers[1].Type, ZEOF);
    EXPECT_EQ(found.Headers[1].Position(), 5000);
    EXPECT_EQ(found.Ends, (std::vector<std::uint8_t>{ZCRCE}));
    sender.Received(Header(ZRINIT, 0), now);
    found = TakeFrames(line, reader);
    ASSERT_EQ(found.Headers.size(), 1u);
    EXPECT_EQ(found.Headers[0].Type, ZFIN);
    sender.Received(Header(ZFIN, 0), now);
    EXPECT_EQ(line.TakePiece(100), (std::vector<std::uint8_t>{'O', 'O'}));
    EXPECT_EQ(Outcome(sender), "finished");
    EXPECT_TRUE(sender.Files().at(0).Complete);
}

// A sink that keeps a copy of everything sent through it.
class TTapSink : public TTransferSink {
public:
    explicit TTapSink(TTransferSink& to) : to_(to) {}
    void Send(std::span<const std::uint8_t> bytes) override {
        seen_.insert(seen_.end(), bytes.begin(), bytes.end());
        to_.Send(bytes);
    }
    std::size_t Room() const override { return to_.Room(); }
    const std::vector<std::uint8_t>& Seen() const { return seen_; }

private:
    TTransferSink& to_;
    std::vector<std::uint8_t> seen_;
};

// A receiver that asks for every control character escaped gets none raw in binary frames.
TEST(ZmodemEngines, EscapeEveryControlCharacterOnRequest) {
    TMemoryFileStore from;
    from.Put("c.bin", AllByteValues(70000));
    for (const bool escape : {false, true}) {
        TMemoryFileStore to;
        TLoopLine line;
        TTapSink tap(line.SenderSink());
        TZmodemSender sender(tap, from, {"c.bin"});
        TZmodemReceiver receiver(line.ReceiverSink(), to);
        receiver.SetEscapeControls(escape);
        line.Run(sender, receiver);
        ASSERT_EQ(Outcome(receiver), "finished");
        EXPECT_EQ(to.Files().at("c.bin").Bytes, from.Files().at("c.bin").Bytes);
        // Control bytes but ZDLE and those of the hex headers (CR, XON).
        std::size_t raw = 0;
        for (const std::uint8_t b : tap.Seen()) {
            if ((b & 0x60) == 0 && b != ZDLE && b != '\r' && b != 0x11 && b != 0x8A) ++raw;
        }
        if (escape) {
            EXPECT_EQ(raw, 0u);
        } else {
            EXPECT_GT(raw, 0u);
        }
    }
}

}  // namespace
}  // namespace vantor::transfertest
