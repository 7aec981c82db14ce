// The protocols by name, the engines the factory makes for them, and the watch that spots a
// ZMODEM start in terminal output (headers as lrzsz's sz and rz send them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "transfer/memory_file_store.h"
#include "transfer/transfer_protocol.h"
#include "transfer/zmodem_start_watch.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

// Every protocol must parse back from both its key and its caption. The mixed-case "YModem" must
// parse too. An empty name, unknown names and a name with a trailing space give an empty optional,
// so parsing does not trim.
TEST(TransferProtocolTest, NamesRoundTripAndUnknownNamesAreRefused) {
    for (TTransferProtocol protocol : TransferProtocols) {
        EXPECT_EQ(ParseTransferProtocol(TransferProtocolKey(protocol)), protocol);
        EXPECT_EQ(ParseTransferProtocol(TransferProtocolCaption(protocol)), protocol);
    }
    EXPECT_EQ(ParseTransferProtocol("YModem"), TTransferProtocol::Ymodem);
    for (const char* bad : {"", "kermit", "xmodem2k", "zmodem "})
        EXPECT_FALSE(ParseTransferProtocol(bad).has_value()) << bad;
}

// Copies the characters of text byte for byte, so the escapes in the test strings reach the
// engines and the watch unchanged.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Each protocol from the factory carries 3000 bytes of all values over a TLoopLine, and the
// receiver must end Finished with the same bytes. The factory throws EProtocol for a YMODEM sender
// given no files and for an XMODEM receiver given no name.
TEST(TransferProtocolTest, FactoryEnginesCarryFiles) {
    const std::vector<std::uint8_t> bytes = AllByteValues(3000);
    for (TTransferProtocol protocol : TransferProtocols) {
        SCOPED_TRACE(std::string(TransferProtocolCaption(protocol)));
        TLoopLine line;
        TMemoryFileStore from;
        TMemoryFileStore to;
        from.Put("image.bin", bytes);
        auto sender = MakeFileSender(protocol, line.SenderSink(), from, {"image.bin"});
        auto receiver = MakeFileReceiver(protocol, line.ReceiverSink(), to, "image.bin");
        line.Run(*sender, *receiver);
        ASSERT_EQ(receiver->State(), TTransferState::Finished) << Outcome(*receiver);
        ASSERT_TRUE(to.Has("image.bin"));
        EXPECT_EQ(to.Files().at("image.bin").Bytes, bytes);
    }
    TLoopLine line;
    TMemoryFileStore store;
    EXPECT_THROW(MakeFileSender(TTransferProtocol::Ymodem, line.SenderSink(), store, {}),
                 EProtocol);
    EXPECT_THROW(MakeFileReceiver(TTransferProtocol::Xmodem, line.ReceiverSink(), store),
                 EProtocol);
}

// The far end's last answer and its prompt often come in one read: the engine that finishes on
// that answer takes it and leaves the prompt (Unused) for the terminal.
TEST(TransferProtocolTest, BytesAfterTheLastAnswerAreLeftForTheTerminal) {
    const std::vector<std::uint8_t> prompt = Bytes("\r\nboard$ ");
    for (TTransferProtocol protocol : TransferProtocols) {
        SCOPED_TRACE(std::string(TransferProtocolCaption(protocol)));
        TLoopLine line;
        TMemoryFileStore from;
        TMemoryFileStore to;
        from.Put("image.bin", AllByteValues(1500));
        auto sender = MakeFileSender(protocol, line.SenderSink(), from, {"image.bin"});
        auto receiver = MakeFileReceiver(protocol, line.ReceiverSink(), to, "image.bin");
        line.Start(*sender, *receiver);
        // Runs both engines until the first one ends. The other has yet to read the answer that
        // finishes it, which is still queued on the line towards it.
        line.RunUntil(*sender, *receiver, [&] { return sender->Ended() || receiver->Ended(); });
        // The one still running gets the last answer with the prompt right behind it.
        const bool senderLast = !sender->Ended();
        TFileTransfer& last = senderLast ? *sender : *receiver;
        TLineDirection& toLast = senderLast ? line.ToSender() : line.ToReceiver();
        std::vector<std::uint8_t> piece;
        // Takes everything queued towards the last engine in pieces of up to 64 KiB, so the last
        // answer and the prompt arrive in one Received call.
        while (!toLast.Empty()) {
            const std::vector<std::uint8_t> more = toLast.TakePiece(1 << 16);
            piece.insert(piece.end(), more.begin(), more.end());
        }
        piece.insert(piece.end(), prompt.begin(), prompt.end());
        last.Received(piece, line.Now());
        ASSERT_EQ(last.State(), TTransferState::Finished) << Outcome(last);
        // Unused counts the bytes of the final call that the engine left over, which here are
        // exactly the 9 bytes of the prompt.
        EXPECT_EQ(last.Unused(), prompt.size());
        // A later call that does not end the transfer leaves nothing over.
        last.Received(prompt, line.Now());
        EXPECT_EQ(last.Unused(), 0u);
    }
}

// Each stream is fed whole, a byte at a time and in pieces of five, so a header split across Feed
// calls must still be found. Upper-case hex and a third pad byte must still be spotted. A wrong
// last check digit, a different type, spaces in place of the framing or a carriage return inside
// the hex must leave None.
TEST(ZmodemStartWatchTest, SpotsTheHeadersOfSzAndRzInAnyPieces) {
    struct TCase {
        const char* Name;
        std::string Stream;
        TZmodemStart Expected;
    };
    const std::string zrqinit =
        "**\x18"
        "B00000000000000\r\x8a\x11";
    const std::string zrinit =
        "**\x18"
        "B0100000023be50\r\x8a\x11";
    const std::vector<TCase> cases{
        {"sz's start", "rz\r" + zrqinit, TZmodemStart::PeerSends},
        {"rz's start after shell text", "$ rz\r\nrz waiting to receive.\r\n" + zrinit,
         TZmodemStart::PeerReceives},
        {"upper-case hex and an extra pad",
         "***\x18"
         "B0100000023BE50",
         TZmodemStart::PeerReceives},
        {"a wrong check",
         "**\x18"
         "B0100000023be51",
         TZmodemStart::None},
        {"another header type",
         "**\x18"
         "B0800000000022d\r\x8a",
         TZmodemStart::None},
        {"plain text with stars", "** B00000000000000 **\x18X", TZmodemStart::None},
        {"a header cut by a bad byte",
         "**\x18"
         "B01000\r00023be50",
         TZmodemStart::None},
    };
    for (const TCase& c : cases) {
        const std::vector<std::uint8_t> stream = Bytes(c.Stream);
        for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{5}}) {
            TZmodemStartWatch watch;
            TZmodemStart found = TZmodemStart::None;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                const std::size_t n = std::min(piece, stream.size() - at);
                const TZmodemStart start =
                    watch.Feed(std::span<const std::uint8_t>(stream.data() + at, n));
                // A start reported by any piece is kept, and a later None does not clear it.
                if (start != TZmodemStart::None) found = start;
            }
            EXPECT_EQ(found, c.Expected) << c.Name << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace vantor::transfertest
