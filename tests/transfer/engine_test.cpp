// The XMODEM and YMODEM engines fed directly, sender against receiver on an in-memory line:
// every protocol with files of the sizes around the block edges, a damaging line, cancels from
// either side, the retry limit, a sender that sends more (or less) than it announced, a full
// disk, names taken already and hostile names.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "transfer/memory_file_store.h"
#include "transfer/received_name.h"
#include "transfer/xmodem_block.h"
#include "transfer/xmodem_receiver.h"
#include "transfer/xmodem_sender.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

enum class TProtocol { XmodemChecksum, XmodemCrc, Xmodem1K, Ymodem, Ymodem128 };

struct TProtocolCase {
    const char* Name;
    TProtocol Protocol;
};

const std::vector<TProtocolCase> Protocols{
    {"XMODEM checksum", TProtocol::XmodemChecksum},
    {"XMODEM CRC", TProtocol::XmodemCrc},
    {"XMODEM-1K", TProtocol::Xmodem1K},
    {"YMODEM", TProtocol::Ymodem},
    {"YMODEM 128-byte blocks", TProtocol::Ymodem128},
};

bool IsBatch(TProtocol protocol) {
    return protocol == TProtocol::Ymodem || protocol == TProtocol::Ymodem128;
}

struct TEngines {
    std::unique_ptr<TFileTransfer> Sender;
    std::unique_ptr<TFileTransfer> Receiver;
};

// A sender of names (XMODEM: the first only, received under the same name) and its receiver.
TEngines MakeEngines(TProtocol protocol, TLoopLine& line, TFileStore& from, TFileStore& to,
                     const std::vector<std::string>& names) {
    TEngines engines;
    switch (protocol) {
        case TProtocol::XmodemChecksum:
        case TProtocol::XmodemCrc:
        case TProtocol::Xmodem1K:
            engines.Sender = std::make_unique<TXmodemSender>(line.SenderSink(), from, names[0],
                                                             protocol == TProtocol::Xmodem1K);
            engines.Receiver = std::make_unique<TXmodemReceiver>(
                line.ReceiverSink(), to, names[0], protocol != TProtocol::XmodemChecksum);
            break;
        case TProtocol::Ymodem:
        case TProtocol::Ymodem128:
            engines.Sender = std::make_unique<TYmodemSender>(line.SenderSink(), from, names,
                                                             protocol == TProtocol::Ymodem);
            engines.Receiver = std::make_unique<TYmodemReceiver>(line.ReceiverSink(), to);
            break;
    }
    return engines;
}

const std::vector<std::size_t> Sizes{0, 1, 127, 128, 129, 1023, 1024, 1025, 70000};

std::string SizeName(std::size_t size) {
    return "f" + std::to_string(size) + ".bin";
}

// Every size through every protocol: XMODEM one file per transfer, YMODEM all in one batch
// (with their times of last change). Byte for byte equal, both ends finished.
TEST(TransferEngines, EveryProtocolCarriesEverySize) {
    for (const TProtocolCase& c : Protocols) {
        TMemoryFileStore from;
        for (std::size_t i = 0; i < Sizes.size(); ++i) {
            from.Put(SizeName(Sizes[i]), AllByteValues(Sizes[i], static_cast<std::uint8_t>(i)),
                     1700000000 + static_cast<std::int64_t>(i));
        }
        std::vector<std::vector<std::string>> transfers;
        if (IsBatch(c.Protocol)) {
            transfers.emplace_back();
            for (std::size_t size : Sizes) transfers.back().push_back(SizeName(size));
        } else {
            for (std::size_t size : Sizes) transfers.push_back({SizeName(size)});
        }
        TMemoryFileStore to;
        for (const std::vector<std::string>& names : transfers) {
            TLoopLine line;
            TEngines engines = MakeEngines(c.Protocol, line, from, to, names);
            line.Run(*engines.Sender, *engines.Receiver);
            SCOPED_TRACE(std::string(c.Name) + ", " + names[0]);
            ASSERT_EQ(Outcome(*engines.Sender), "finished");
            ASSERT_EQ(Outcome(*engines.Receiver), "finished");
            EXPECT_EQ(engines.Receiver->Files().size(), names.size());
            EXPECT_EQ(engines.Sender->Progress().Errors, 0);
        }
        for (std::size_t i = 0; i < Sizes.size(); ++i) {
            SCOPED_TRACE(std::string(c.Name) + ", " + SizeName(Sizes[i]));
            ASSERT_TRUE(to.Has(SizeName(Sizes[i])));
            const TMemoryFileStore::TStoredFile& file = to.Files().at(SizeName(Sizes[i]));
            EXPECT_EQ(file.Bytes, from.Files().at(SizeName(Sizes[i])).Bytes);
            EXPECT_EQ(file.ModifiedTime,
                      IsBatch(c.Protocol) ? 1700000000 + static_cast<int>(i) : 0);
        }
        EXPECT_EQ(to.Unfinished(), 0);
    }
}

// XMODEM cannot tell padding from the file: the SUBs ending the last block are dropped, unless
// the receiver is told to keep them (then the file comes padded to the block).
TEST(TransferEngines, XmodemPaddingIsDroppedOrKept) {
    for (const bool trim : {true, false}) {
        TMemoryFileStore from;
        from.Put("text.txt", {'h', 'i', '\n'});
        TMemoryFileStore to;
        TLoopLine line;
        TXmodemSender sender(line.SenderSink(), from, "text.txt", false);
        TXmodemReceiver receiver(line.ReceiverSink(), to, "text.txt");
        receiver.SetTrimPadding(trim);
        line.Run(sender, receiver);
        ASSERT_EQ(Outcome(receiver), "finished");
        std::vector<std::uint8_t> expected{'h', 'i', '\n'};
        if (!trim) expected.resize(128, transfer_bytes::SUB);
        EXPECT_EQ(to.Files().at("text.txt").Bytes, expected);
    }
}

// A line that drops, flips and repeats bytes on the way to the receiver, and drops and flips
// the answers: every protocol still delivers, with errors counted. (A repeated answer cannot be
// told from a second one in this family of protocols: an ACK sent twice is taken for the next
// block's, so answers are not repeated here. The 8-bit checksum misses some double damage, two
// flips of the top bit in one block for instance, which CRC-16 catches: at this rate a few runs
// in a thousand of the checksum protocol store a damaged file, a limit of that protocol.)
TEST(TransferEngines, EveryProtocolDeliversOverADamagingLine) {
    for (const TProtocolCase& c : Protocols) {
        for (const std::uint32_t seed : {11u, 12u, 13u, 14u, 15u}) {
            SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
            TMemoryFileStore from;
            from.Put("a.bin", AllByteValues(20000, 1));
            from.Put("b.bin", AllByteValues(3000, 2));
            TMemoryFileStore to;
            TLoopLine line(seed);
            line.ToReceiver().SetDamage({.Drop = 0.0001, .Flip = 0.0001, .Duplicate = 0.0001});
            line.ToSender().SetDamage({.Drop = 0.03, .Flip = 0.03});
            std::vector<std::string> names{"a.bin"};
            if (IsBatch(c.Protocol)) names.push_back("b.bin");
            TEngines engines = MakeEngines(c.Protocol, line, from, to, names);
            line.Run(*engines.Sender, *engines.Receiver, 200);
            ASSERT_EQ(Outcome(*engines.Sender), "finished") << Outcome(*engines.Receiver);
            ASSERT_EQ(Outcome(*engines.Receiver), "finished");
            EXPECT_GT(line.ToReceiver().Damaged() + line.ToSender().Damaged(), 0);
            EXPECT_GT(engines.Sender->Progress().Errors + engines.Receiver->Progress().Errors, 0);
            for (const std::string& name : names) {
                ASSERT_TRUE(to.Has(name)) << name;
                EXPECT_EQ(to.Files().at(name).Bytes, from.Files().at(name).Bytes) << name;
            }
        }
    }
}

// A cancel on either side in the middle of a file: that side sends the cancel sequence and
// ends Cancelled, the other ends CancelledByPeer, and no file is left.
TEST(TransferEngines, CancelFromEitherSideEndsBothAndLeavesNoFile) {
    for (const TProtocolCase& c : Protocols) {
        for (const bool senderCancels : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (senderCancels ? ", sender" : ", receiver") +
                         " cancels");
            TMemoryFileStore from;
            from.Put("a.bin", AllByteValues(50000));
            TMemoryFileStore to;
            TLoopLine line;
            TEngines engines = MakeEngines(c.Protocol, line, from, to, {"a.bin"});
            line.Start(*engines.Sender, *engines.Receiver);
            line.RunUntil(*engines.Sender, *engines.Receiver,
                          [&] { return engines.Receiver->Progress().FileBytes > 10000; });
            ASSERT_TRUE(engines.Sender->Running() && engines.Receiver->Running());
            TFileTransfer& canceller = senderCancels ? *engines.Sender : *engines.Receiver;
            TFileTransfer& other = senderCancels ? *engines.Receiver : *engines.Sender;
            canceller.Cancel();
            line.RunUntil(*engines.Sender, *engines.Receiver, [] { return false; });
            EXPECT_EQ(canceller.Error(), TTransferError::Cancelled) << Outcome(canceller);
            EXPECT_EQ(other.Error(), TTransferError::CancelledByPeer) << Outcome(other);
            EXPECT_TRUE(to.Files().empty());
            EXPECT_EQ(to.Unfinished(), 0);
        }
    }
}

// What an engine sent, one entry per Send.
struct TRecordingSink : TTransferSink {
    std::vector<std::vector<std::uint8_t>> Sent;
    void Send(std::span<const std::uint8_t> bytes) override {
        Sent.emplace_back(bytes.begin(), bytes.end());
    }
    bool LastIsCancel() const {
        const auto cancel = TFileTransfer::CancelSequence();
        return !Sent.empty() &&
               Sent.back() == std::vector<std::uint8_t>(cancel.begin(), cancel.end());
    }
};

void Feed(TFileTransfer& engine, std::vector<std::uint8_t> bytes, TClock::time_point now) {
    engine.Received(bytes, now);
}

// The sender's retry limit against a scripted receiver that refuses every block, or falls
// silent: the first block and Retries more go out, then the sender gives up (TooManyErrors
// when refused, TimedOut when nothing came back) and sends the cancel sequence.
TEST(TransferEngines, SenderGivesUpAfterTheRetryLimit) {
    for (const bool batch : {false, true}) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(batch ? "YMODEM" : "XMODEM") +
                         (silent ? ", silent" : ", refusing"));
            TMemoryFileStore from;
            from.Put("a.bin", AllByteValues(5000));
            TRecordingSink sink;
            std::unique_ptr<TFileTransfer> sender;
            if (batch) {
                sender =
                    std::make_unique<TYmodemSender>(sink, from, std::vector<std::string>{"a.bin"});
            } else {
                sender = std::make_unique<TXmodemSender>(sink, from, "a.bin", true);
            }
            TClock::time_point now{};
            sender->Start(now);
            Feed(*sender, {transfer_bytes::CrcRequest}, now);
            for (int i = 0; i < 100 && sender->Running(); ++i) {
                if (silent) {
                    now = sender->Deadline();
                    sender->Tick(now);
                } else {
                    Feed(*sender, {transfer_bytes::NAK}, now);
                }
            }
            EXPECT_EQ(sender->Error(),
                      silent ? TTransferError::TimedOut : TTransferError::TooManyErrors)
                << Outcome(*sender);
            const int retries = sender->Timeouts().Retries;
            EXPECT_EQ(static_cast<int>(sink.Sent.size()), retries + 2);
            for (std::size_t i = 0; i + 1 < sink.Sent.size(); ++i)
                EXPECT_EQ(sink.Sent[i], sink.Sent[0]);
            EXPECT_TRUE(sink.LastIsCancel());
            EXPECT_EQ(sender->Progress().Errors, retries + 1);
        }
    }
}

// The receiver's limits against a scripted sender: one that never starts (the start requests:
// 'C' CrcTries times, then NAK, for XMODEM; always 'C' for YMODEM), one whose blocks all come
// damaged after the first, and one that falls silent after the first block.
TEST(TransferEngines, ReceiverGivesUpAfterItsLimits) {
    enum class TFarEnd { NeverStarts, DamagedBlocks, FallsSilent, FloodsNoise };
    struct TCase {
        const char* Name;
        TFarEnd FarEnd;
        TTransferError Error;
    };
    const std::vector<TCase> cases{
        {"never starts", TFarEnd::NeverStarts, TTransferError::TimedOut},
        {"damaged blocks", TFarEnd::DamagedBlocks, TTransferError::TooManyErrors},
        {"falls silent", TFarEnd::FallsSilent, TTransferError::TimedOut},
        {"floods noise", TFarEnd::FloodsNoise, TTransferError::TooManyErrors},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryFileStore to;
        TRecordingSink sink;
        TXmodemReceiver receiver(sink, to, "a.bin");
        TClock::time_point now{};
        receiver.Start(now);
        const std::vector<std::uint8_t> block1 =
            BuildBlock(1, AllByteValues(128), 128, TBlockCheck::Checksum);
        std::vector<std::uint8_t> damaged2 =
            BuildBlock(2, AllByteValues(128), 128, TBlockCheck::Checksum);
        damaged2[50] ^= 0x10;
        if (c.FarEnd != TFarEnd::NeverStarts) {
            // Past the 'C' requests: the block answers the NAK that asks for checksum blocks.
            for (int i = 0; i < receiver.Timeouts().CrcTries; ++i) {
                now = receiver.Deadline();
                receiver.Tick(now);
            }
            Feed(receiver, block1, now);
            ASSERT_EQ(sink.Sent.back(), std::vector<std::uint8_t>{transfer_bytes::ACK});
        }
        const std::size_t before = c.FarEnd == TFarEnd::NeverStarts ? 0 : sink.Sent.size();
        // Noise without end, block start bytes among it, a little every 10 ms.
        std::mt19937 random(7);
        for (int i = 0; c.FarEnd == TFarEnd::FloodsNoise && i < 1000000 && receiver.Running();
             ++i) {
            std::vector<std::uint8_t> noise(64);
            for (std::uint8_t& byte : noise)
                byte =
                    static_cast<std::uint8_t>(random() % 4 == 0 ? transfer_bytes::SOH : random());
            Feed(receiver, noise, now);
            now += std::chrono::milliseconds(10);
            receiver.Tick(now);
        }
        // The noise alone ends it.
        if (c.FarEnd == TFarEnd::FloodsNoise) {
            EXPECT_FALSE(receiver.Running());
        }
        for (int i = 0; i < 100 && receiver.Running(); ++i) {
            if (c.FarEnd == TFarEnd::DamagedBlocks) Feed(receiver, damaged2, now);
            if (receiver.Running()) {
                now = receiver.Deadline();
                receiver.Tick(now);
            }
        }
        EXPECT_EQ(receiver.Error(), c.Error) << Outcome(receiver);
        EXPECT_TRUE(sink.LastIsCancel());
        std::vector<std::vector<std::uint8_t>> answers(
            sink.Sent.begin() + static_cast<std::ptrdiff_t>(before), sink.Sent.end() - 1);
        if (c.FarEnd == TFarEnd::NeverStarts) {
            ASSERT_EQ(static_cast<int>(answers.size()), receiver.Timeouts().StartTries);
            for (std::size_t i = 0; i < answers.size(); ++i) {
                const std::uint8_t expected = static_cast<int>(i) < receiver.Timeouts().CrcTries
                                                  ? transfer_bytes::CrcRequest
                                                  : transfer_bytes::NAK;
                EXPECT_EQ(answers[i], std::vector<std::uint8_t>{expected}) << i;
            }
        } else if (c.FarEnd != TFarEnd::FloodsNoise) {
            EXPECT_EQ(static_cast<int>(answers.size()), receiver.Timeouts().Retries);
            for (const auto& answer : answers)
                EXPECT_EQ(answer, std::vector<std::uint8_t>{transfer_bytes::NAK});
        }
        EXPECT_TRUE(to.Files().empty());
        EXPECT_EQ(to.Unfinished(), 0);
    }
}

// A file store whose files say what the test wants: another name or length than the real one.
class TForgedStore : public TFileStore {
public:
    struct TForged {
        std::string Name;
        std::int64_t AnnouncedSize;
        std::vector<std::uint8_t> Bytes;
    };
    explicit TForgedStore(std::vector<TForged> files) : files_(std::move(files)) {}

    std::unique_ptr<TIncomingFile> Create(const std::string&) override {
        throw EInOutError(5, "not for receiving");
    }
    std::unique_ptr<TOutgoingFile> Open(const std::string& path) override {
        const TForged& forged = files_.at(std::stoul(path));
        return std::make_unique<TForgedFile>(forged);
    }

private:
    class TForgedFile : public TOutgoingFile {
    public:
        explicit TForgedFile(const TForged& forged) : forged_(forged) {}
        std::size_t Read(std::span<std::uint8_t> into) override {
            const std::size_t n = std::min(into.size(), forged_.Bytes.size() - pos_);
            std::copy_n(forged_.Bytes.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
            pos_ += n;
            return n;
        }
        std::int64_t Size() const override { return forged_.AnnouncedSize; }
        std::int64_t ModifiedTime() const override { return 0; }
        const std::string& Name() const override { return forged_.Name; }

    private:
        const TForged& forged_;
        std::size_t pos_ = 0;
    };

    std::vector<TForged> files_;
};

// A YMODEM sender that sends more than it announced, or less: the receiver ends the transfer
// with a clear error and keeps nothing under the name.
TEST(TransferEngines, YmodemFileLongerOrShorterThanAnnouncedIsRefused) {
    struct TCase {
        std::int64_t Announced;
        std::size_t Sent;
        TTransferError Error;
        const char* Words;
    };
    const std::vector<TCase> cases{
        {100, 3000, TTransferError::TooMuchData, "more than the 100 bytes it announced"},
        {1024, 1025, TTransferError::TooMuchData, "more than the 1024 bytes"},
        {0, 1, TTransferError::TooMuchData, "more than the 0 bytes"},
        // The padding of the last block cannot be told from the file here.
        {5000, 3000, TTransferError::Protocol, "after 3072 of the 5000 bytes"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Words);
        TForgedStore from({{"x.bin", c.Announced, AllByteValues(c.Sent)}});
        TMemoryFileStore to;
        TLoopLine line;
        TYmodemSender sender(line.SenderSink(), from, {"0"});
        TYmodemReceiver receiver(line.ReceiverSink(), to);
        line.Run(sender, receiver);
        EXPECT_EQ(receiver.Error(), c.Error) << Outcome(receiver);
        EXPECT_NE(receiver.ErrorText().find(c.Words), std::string::npos) << receiver.ErrorText();
        EXPECT_EQ(sender.Error(), TTransferError::CancelledByPeer) << Outcome(sender);
        EXPECT_TRUE(to.Files().empty());
        EXPECT_EQ(to.Unfinished(), 0);
    }
}

// Names sent by a YMODEM sender: folders stripped, unsafe names refused (the transfer ends
// with the reason; nothing is stored).
TEST(TransferEngines, YmodemStoresSentNamesSafely) {
    struct TCase {
        std::string Sent;
        std::string Stored;  // empty: refused
    };
    const std::vector<TCase> cases{
        {"../x", "x"},      {"/etc/passwd", "passwd"},
        {"a\\b", "b"},      {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {"..", ""},         {"dir/..", ""},
        {"dir/", ""},       {"bell\x07.txt", ""},
        {"esc\x1b[2J", ""}, {std::string(600, 'n'), ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(PrintableName(c.Sent));
        TForgedStore from({{c.Sent, 10, AllByteValues(10)}});
        TMemoryFileStore to;
        TLoopLine line;
        TYmodemSender sender(line.SenderSink(), from, {"0"});
        TYmodemReceiver receiver(line.ReceiverSink(), to);
        line.Run(sender, receiver);
        if (c.Stored.empty()) {
            EXPECT_EQ(receiver.Error(), TTransferError::NameRefused) << Outcome(receiver);
            EXPECT_NE(receiver.ErrorText().find("is refused"), std::string::npos);
            EXPECT_TRUE(to.Files().empty());
        } else {
            ASSERT_EQ(Outcome(receiver), "finished");
            ASSERT_EQ(to.Files().size(), 1u);
            EXPECT_TRUE(to.Has(c.Stored));
            EXPECT_EQ(receiver.Files().at(0).Name, c.Sent);
            EXPECT_EQ(receiver.Files().at(0).StoredAs, c.Stored);
        }
        EXPECT_EQ(to.Unfinished(), 0);
    }
}

// A file of the same name is kept: the new one is numbered, unless overwriting was asked for.
TEST(TransferEngines, ExistingFileIsNotOverwrittenUnlessAsked) {
    for (const TProtocolCase& c : Protocols) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (overwrite ? ", overwrite" : ""));
            TMemoryFileStore from;
            from.Put("a.bin", AllByteValues(300, 1));
            TMemoryFileStore to;
            to.Put("a.bin", {'o', 'l', 'd'});
            to.Put("a.bin.1", {'o', 'l', 'd', '1'});
            to.SetOverwrite(overwrite);
            TLoopLine line;
            TEngines engines = MakeEngines(c.Protocol, line, from, to, {"a.bin"});
            line.Run(*engines.Sender, *engines.Receiver);
            ASSERT_EQ(Outcome(*engines.Receiver), "finished");
            const std::string stored = overwrite ? "a.bin" : "a.bin.2";
            EXPECT_EQ(engines.Receiver->Files().at(0).StoredAs, stored);
            EXPECT_EQ(to.Files().at(stored).Bytes, from.Files().at("a.bin").Bytes);
            if (!overwrite) {
                EXPECT_EQ(to.Files().at("a.bin").Bytes, (std::vector<std::uint8_t>{'o', 'l', 'd'}));
            }
            EXPECT_EQ(to.Files().at("a.bin.1").Bytes,
                      (std::vector<std::uint8_t>{'o', 'l', 'd', '1'}));
        }
    }
}

// A disk that fills: the transfer ends with the system's words and no file is left.
TEST(TransferEngines, FullDiskEndsTheTransferWithoutAFile) {
    for (const TProtocolCase& c : Protocols) {
        SCOPED_TRACE(c.Name);
        TMemoryFileStore from;
        from.Put("a.bin", AllByteValues(5000));
        TMemoryFileStore to;
        to.SetSpace(2000);
        TLoopLine line;
        TEngines engines = MakeEngines(c.Protocol, line, from, to, {"a.bin"});
        line.Run(*engines.Sender, *engines.Receiver);
        EXPECT_EQ(engines.Receiver->Error(), TTransferError::FileError)
            << Outcome(*engines.Receiver);
        EXPECT_NE(engines.Receiver->ErrorText().find("No space left"), std::string::npos)
            << engines.Receiver->ErrorText();
        EXPECT_EQ(engines.Sender->Error(), TTransferError::CancelledByPeer);
        EXPECT_TRUE(to.Files().empty());
        EXPECT_EQ(to.Unfinished(), 0);
    }
}

// A file to send that is not there: the sender ends at once with the reason.
TEST(TransferEngines, MissingFileToSendEndsTheSender) {
    for (const TProtocolCase& c : Protocols) {
        SCOPED_TRACE(c.Name);
        TMemoryFileStore from;
        TMemoryFileStore to;
        TLoopLine line;
        TEngines engines = MakeEngines(c.Protocol, line, from, to, {"missing.bin"});
        line.Run(*engines.Sender, *engines.Receiver);
        EXPECT_EQ(engines.Sender->Error(), TTransferError::FileError);
        EXPECT_NE(engines.Sender->ErrorText().find("missing.bin"), std::string::npos);
        EXPECT_EQ(engines.Receiver->State(), TTransferState::Failed);
    }
}

}  // namespace
}  // namespace vantor::transfertest
