// Vantor's engines on a serial port against Debian's lrzsz: the port is one end of a socat null
// modem, sx/rx (XMODEM) or sb/rb (YMODEM) run on the other end's tty in a folder of their own.
// Both directions, files of 0, 1 and 1025 bytes and 1 MiB of all byte values, compared byte
// for byte; a 20 MiB file once each way with YMODEM at full speed; a cancel from each side.
// ZMODEM with sz and rz: both ways, escaping every control character, a cancel and a resume.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher/base_dispatcher.h"
#include "fixtures/test_system.h"
#include "lrzsz_peer.h"
#include "platform/message_loop.h"
#include "platform/serial.h"
#include "port/winsock_port.h"
#include "transfer/file_store.h"
#include "transfer/port_transfer.h"
#include "transfer/xmodem_receiver.h"
#include "transfer/xmodem_sender.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

namespace fs = std::filesystem;

constexpr int ComHere = 171;
// Generous: a transfer of 1 MiB in 128-byte blocks takes a few seconds on a loaded machine.
constexpr std::uint32_t TransferWaitMs = 180000;

enum class TProtocol { XmodemChecksum, XmodemCrc, Xmodem1K, Ymodem };

struct TProtocolCase {
    const char* Name;
    TProtocol Protocol;
};

const std::vector<TProtocolCase> Protocols{
    {"XMODEM checksum", TProtocol::XmodemChecksum},
    {"XMODEM CRC", TProtocol::XmodemCrc},
    {"XMODEM-1K", TProtocol::Xmodem1K},
    {"YMODEM", TProtocol::Ymodem},
};

const std::vector<std::size_t> Sizes{0, 1, 1025, 1 << 20};

std::string SizeName(std::size_t size) {
    return "f" + std::to_string(size) + ".bin";
}

class LrzszPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TLrzszPeer::Installed()) {
            GTEST_SKIP() << "lrzsz or socat is not installed (scripts/setup installs them)";
        }
        InitMainThread();
        // The pty hangs up when the program has ended and socat with it; the port's reader
        // reports that as a read error, which is no failure here.
        SetThreadExceptionDisplay([](const std::string&) {});
        root_ = test::MakeTempFolder("vantor-lrzsz-");
        ASSERT_FALSE(root_.empty());
        SetComPortPath(ComHere, root_ + "/line");
    }

    void TearDown() override {
        SetThreadExceptionDisplay(nullptr);
        SetComPortPath(ComHere, {});
        ProcessMessages();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    // A new, empty folder under the test's root.
    std::string Folder(const std::string& name) {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        return path;
    }

    // An lrzsz program at the far end of the port and an engine on the port.
    struct TSession {
        TSession(const std::string& command, const std::string& folder, const std::string& line)
            : Command(command), Peer(command, folder, line), Adapter(Port) {
            Port.SetComNumber(ComHere);
            Port.SetBaud(115200);
            Port.SetOpen(true);
        }
        ~TSession() {
            Adapter.Stop();
            Port.SetOpen(false);
        }
        // Waits until the engine and the program have ended.
        bool WaitEnded() {
            const bool ended = WaitWhileProcessing(
                [&] { return Adapter.Ended() && Peer.ProgramEnded(); }, TransferWaitMs);
            EXPECT_TRUE(ended) << Outcome(*Engine) << "\n" << Command << ":\n" << Peer.Log();
            return ended;
        }
        // Waits until the engine has moved bytes of its file.
        bool WaitForBytes(std::int64_t bytes) {
            return WaitWhileProcessing([&] { return Adapter.Progress().FileBytes >= bytes; },
                                       TransferWaitMs);
        }
        std::string Report() { return Outcome(*Engine) + "\n" + Command + ":\n" + Peer.Log(); }

        std::string Command;
        TLrzszPeer Peer;
        TDizWinsockPort Port;
        std::unique_ptr<TFileTransfer> Engine;  // before the adapter: it outlives it
        TPortTransfer Adapter;
    };

    // Starts command (an lrzsz program) in folder at the far end of the port and the engine
    // that make makes (given the adapter's sink) on the port.
    template <class TMake>
    std::unique_ptr<TSession> Begin(const std::string& command, const std::string& folder,
                                    TMake make) {
        auto session = std::make_unique<TSession>(command, folder, root_ + "/line");
        EXPECT_TRUE(session->Port.Open());
        session->Engine = make(session->Adapter.Sink());
        session->Adapter.Start(*session->Engine);
        return session;
    }

    // Begin, then wait until both have ended: the engine must finish and the program end with
    // status 0. Returns the engine.
    template <class TMake>
    std::unique_ptr<TFileTransfer> Run(const std::string& command, const std::string& folder,
                                       TMake make) {
        auto session = Begin(command, folder, make);
        session->WaitEnded();
        EXPECT_EQ(session->Engine->State(), TTransferState::Finished) << session->Report();
        EXPECT_EQ(session->Peer.ExitStatus(), 0) << session->Report();
        session->Adapter.Stop();
        return std::move(session->Engine);
    }

    std::string root_;
};

// The bytes rx keeps of a file Vantor sent with XMODEM: the file and the padding of its last
// block (XMODEM cannot tell them apart; rx keeps what came).
void ExpectXmodemCopy(const std::vector<std::uint8_t>& received,
                      const std::vector<std::uint8_t>& sent) {
    ASSERT_GE(received.size(), sent.size());
    EXPECT_LT(received.size() - sent.size(), 128u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), received.begin()));
    for (std::size_t i = sent.size(); i < received.size(); ++i) {
        ASSERT_EQ(received[i], transfer_bytes::SUB) << i;
    }
}

TEST_F(LrzszPeers, VantorSendsToRxAndRb) {
    const std::string here = Folder("here");
    for (std::size_t i = 0; i < Sizes.size(); ++i) {
        WriteAll(here + "/" + SizeName(Sizes[i]),
                 AllByteValues(Sizes[i], static_cast<std::uint8_t>(i)));
    }
    TFolderFileStore store(here);
    for (const TProtocolCase& c : Protocols) {
        if (c.Protocol == TProtocol::Ymodem) {
            SCOPED_TRACE(c.Name);
            const std::string there = Folder("there-ymodem");
            std::vector<std::string> names;
            for (std::size_t size : Sizes) names.push_back(SizeName(size));
            Run("rb -q", there, [&](TTransferSink& sink) {
                return std::make_unique<TYmodemSender>(sink, store, names);
            });
            for (const std::string& name : names) {
                EXPECT_EQ(ReadAll(there + "/" + name), ReadAll(here + "/" + name)) << name;
            }
            continue;
        }
        for (std::size_t size : Sizes) {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(size) + " bytes");
            const std::string there =
                Folder("there-" + std::to_string(static_cast<int>(c.Protocol)) + "-" +
                       std::to_string(size));
            const std::string command = std::string("rx -q ") +
                                        (c.Protocol == TProtocol::XmodemChecksum ? "" : "-c ") +
                                        SizeName(size);
            Run(command, there, [&](TTransferSink& sink) {
                return std::make_unique<TXmodemSender>(sink, store, SizeName(size),
                                                       c.Protocol == TProtocol::Xmodem1K);
            });
            ExpectXmodemCopy(ReadAll(there + "/" + SizeName(size)),
                             ReadAll(here + "/" + SizeName(size)));
        }
    }
}

TEST_F(LrzszPeers, VantorReceivesFromSxAndSb) {
    const std::string there = Folder("there");
    std::string all;
    for (std::size_t i = 0; i < Sizes.size(); ++i) {
        WriteAll(there + "/" + SizeName(Sizes[i]),
                 AllByteValues(Sizes[i], static_cast<std::uint8_t>(i)));
        all += " " + SizeName(Sizes[i]);
    }
    for (const TProtocolCase& c : Protocols) {
        const std::string here = Folder("here-" + std::to_string(static_cast<int>(c.Protocol)));
        TFolderFileStore store(here);
        if (c.Protocol == TProtocol::Ymodem) {
            SCOPED_TRACE(c.Name);
            auto receiver = Run("sb -q -k" + all, there, [&](TTransferSink& sink) {
                return std::make_unique<TYmodemReceiver>(sink, store);
            });
            for (std::size_t size : Sizes) {
                EXPECT_EQ(ReadAll(here + "/" + SizeName(size)),
                          ReadAll(there + "/" + SizeName(size)))
                    << size;
            }
            EXPECT_EQ(receiver->Files().size(), Sizes.size());
            continue;
        }
        for (std::size_t size : Sizes) {
            SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(size) + " bytes");
            const std::string command = std::string("sx -q ") +
                                        (c.Protocol == TProtocol::Xmodem1K ? "-k " : "") +
                                        SizeName(size);
            Run(command, there, [&](TTransferSink& sink) {
                return std::make_unique<TXmodemReceiver>(sink, store, SizeName(size),
                                                         c.Protocol != TProtocol::XmodemChecksum);
            });
            EXPECT_EQ(ReadAll(here + "/" + SizeName(size)), ReadAll(there + "/" + SizeName(size)));
        }
    }
}

// 20 MiB each way with YMODEM at full speed.
TEST_F(LrzszPeers, TwentyMebibytesEachWayWithYmodem) {
    const std::string here = Folder("here");
    const std::string there = Folder("there");
    const std::string back = Folder("back");
    WriteAll(here + "/big.bin", AllByteValues(20 << 20, 3));
    TFolderFileStore store(here);
    Run("rb -q", there, [&](TTransferSink& sink) {
        return std::make_unique<TYmodemSender>(sink, store, std::vector<std::string>{"big.bin"});
    });
    TFolderFileStore backStore(back);
    Run("sb -q -k big.bin", there,
        [&](TTransferSink& sink) { return std::make_unique<TYmodemReceiver>(sink, backStore); });
    const std::vector<std::uint8_t> original = ReadAll(here + "/big.bin");
    EXPECT_TRUE(ReadAll(there + "/big.bin") == original);
    EXPECT_TRUE(ReadAll(back + "/big.bin") == original);
}

// A cancel in the middle of a YMODEM file, from Vantor or from the lrzsz program (SIGTERM makes
// it send its cancel sequence): both ends stop, and Vantor keeps no part of a file it received.
TEST_F(LrzszPeers, CancelFromEitherSideStopsBoth) {
    const std::string here = Folder("here");
    const std::string there = Folder("there");
    WriteAll(here + "/big.bin", AllByteValues(8 << 20, 5));
    WriteAll(there + "/big.bin", AllByteValues(8 << 20, 6));
    for (const bool vantorSends : {true, false}) {
        for (const bool vantorCancels : {true, false}) {
            SCOPED_TRACE(std::string(vantorSends ? "Vantor sends" : "Vantor receives") +
                         (vantorCancels ? ", Vantor cancels" : ", lrzsz cancels"));
            const std::string into = Folder(std::string("into-") + (vantorSends ? "s" : "r") +
                                            (vantorCancels ? "v" : "l"));
            TFolderFileStore from(here);
            TFolderFileStore to(into);
            std::unique_ptr<TSession> session;
            if (vantorSends) {
                session = Begin("rb -q", into, [&](TTransferSink& sink) {
                    return std::make_unique<TYmodemSender>(sink, from,
                                                           std::vector<std::string>{"big.bin"});
                });
            } else {
                session = Begin("sb -q -k ../there/big.bin", into, [&](TTransferSink& sink) {
                    return std::make_unique<TYmodemReceiver>(sink, to);
                });
            }
            ASSERT_TRUE(session->WaitForBytes(256 * 1024)) << session->Report();
            if (vantorCancels) {
                session->Adapter.Cancel();
            } else {
                session->Peer.Interrupt();
            }
            ASSERT_TRUE(session->WaitEnded());
            EXPECT_EQ(session->Engine->Error(),
                      vantorCancels ? TTransferError::Cancelled : TTransferError::CancelledByPeer)
                << session->Report();
            EXPECT_NE(session->Peer.ExitStatus(), 0) << session->Report();
            if (!vantorSends) {
                EXPECT_TRUE(fs::is_empty(into));
            }
        }
    }
}

// ZMODEM with sz and rz: every size around the subpacket edges in one batch each way, then a
// file of 20 MiB each way at full speed.
TEST_F(LrzszPeers, ZmodemBothWaysWithSzAndRz) {
    const std::vector<std::size_t> sizes{0, 1, 127, 128, 1023, 1024, 1025, 1 << 20};
    const std::string here = Folder("here");
    const std::string there = Folder("there");
    const std::string back = Folder("back");
    std::vector<std::string> names;
    std::string all;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back(SizeName(sizes[i]));
        all += " " + names.back();
        WriteAll(here + "/" + names.back(), AllByteValues(sizes[i], static_cast<std::uint8_t>(i)));
    }
    TFolderFileStore store(here);
    Run("rz -q", there,
        [&](TTransferSink& sink) { return std::make_unique<TZmodemSender>(sink, store, names); });
    TFolderFileStore backStore(back);
    auto receiver = Run("sz -q" + all, there, [&](TTransferSink& sink) {
        return std::make_unique<TZmodemReceiver>(sink, backStore);
    });
    EXPECT_EQ(receiver->Files().size(), names.size());
    for (const std::string& name : names) {
        EXPECT_EQ(ReadAll(there + "/" + name), ReadAll(here + "/" + name)) << name;
        EXPECT_EQ(ReadAll(back + "/" + name), ReadAll(here + "/" + name)) << name;
    }

    const std::string big = Folder("big");
    const std::string bigBack = Folder("big-back");
    WriteAll(here + "/big.bin", AllByteValues(20 << 20, 7));
    Run("rz -q", big, [&](TTransferSink& sink) {
        return std::make_unique<TZmodemSender>(sink, store, std::vector<std::string>{"big.bin"});
    });
    TFolderFileStore bigBackStore(bigBack);
    Run("sz -q big.bin", big,
        [&](TTransferSink& sink) { return std::make_unique<TZmodemReceiver>(sink, bigBackStore); });
    const std::vector<std::uint8_t> original = ReadAll(here + "/big.bin");
    EXPECT_TRUE(ReadAll(big + "/big.bin") == original);
    EXPECT_TRUE(ReadAll(bigBack + "/big.bin") == original);
}

// sz told to escape every control character, and rz asking for that (-e) of Vantor's sender.
TEST_F(LrzszPeers, ZmodemEscapingEveryControlCharacter) {
    const std::string here = Folder("here");
    const std::string there = Folder("there");
    WriteAll(there + "/c.bin", AllByteValues(100000, 1));
    TFolderFileStore store(here);
    Run("sz -q -e c.bin", there,
        [&](TTransferSink& sink) { return std::make_unique<TZmodemReceiver>(sink, store); });
    EXPECT_EQ(ReadAll(here + "/c.bin"), ReadAll(there + "/c.bin"));
    const std::string again = Folder("again");
    Run("rz -q -e", again, [&](TTransferSink& sink) {
        return std::make_unique<TZmodemSender>(sink, store, std::vector<std::string>{"c.bin"});
    });
    EXPECT_EQ(ReadAll(again + "/c.bin"), ReadAll(there + "/c.bin"));
}

// sz interrupted midway: the receiver ends with CancelledByPeer and keeps nothing; with resume
// on it keeps the part, and "sz -r" then sends only the rest.
TEST_F(LrzszPeers, ZmodemCancelAndResumeWithSz) {
    const std::string there = Folder("there");
    WriteAll(there + "/big.bin", AllByteValues(8 << 20, 4));
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resume" : "no resume");
        const std::string into = Folder(resume ? "into-resume" : "into");
        TFolderFileStore to(into);
        auto session = Begin("sz -q ../there/big.bin", into, [&](TTransferSink& sink) {
            auto receiver = std::make_unique<TZmodemReceiver>(sink, to);
            receiver->SetResume(resume);
            return receiver;
        });
        ASSERT_TRUE(session->WaitForBytes(512 * 1024)) << session->Report();
        session->Peer.Interrupt();
        ASSERT_TRUE(session->WaitEnded());
        EXPECT_EQ(session->Engine->Error(), TTransferError::CancelledByPeer) << session->Report();
        EXPECT_FALSE(fs::exists(into + "/big.bin"));
        if (!resume) {
            EXPECT_TRUE(fs::is_empty(into));
            continue;
        }
        session.reset();
        auto receiver = Run("sz -q -r ../there/big.bin", into, [&](TTransferSink& sink) {
            auto engine = std::make_unique<TZmodemReceiver>(sink, to);
            engine->SetResume(true);
            return engine;
        });
        EXPECT_TRUE(ReadAll(into + "/big.bin") == ReadAll(there + "/big.bin"));
        const auto* zmodem = dynamic_cast<const TZmodemReceiver*>(receiver.get());
        ASSERT_NE(zmodem, nullptr);
        EXPECT_LT(zmodem->DataBytesReceived(), 8 << 20);
        EXPECT_GT(zmodem->DataBytesReceived(), 0);
    }
}

// Vantor's sender asking rz to continue a file it holds in part (ZCRESUM): rz starts it where
// its part ends, and only the rest goes over the line.
TEST_F(LrzszPeers, ZmodemSenderResumesWhereRzsPartEnds) {
    const std::string here = Folder("here");
    const std::string there = Folder("there");
    const std::vector<std::uint8_t> bytes = AllByteValues(3 << 20, 8);
    WriteAll(here + "/r.bin", bytes);
    WriteAll(there + "/r.bin", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + (1 << 20)));
    TFolderFileStore store(here);
    auto sender = Run("rz -q", there, [&](TTransferSink& sink) {
        auto engine =
            std::make_unique<TZmodemSender>(sink, store, std::vector<std::string>{"r.bin"});
        engine->SetResume(true);
        return engine;
    });
    EXPECT_TRUE(ReadAll(there + "/r.bin") == bytes);
    const auto* zmodem = dynamic_cast<const TZmodemSender*>(sender.get());
    ASSERT_NE(zmodem, nullptr);
    EXPECT_EQ(zmodem->DataBytesSent(), 2 << 20);
}

}  // namespace
}  // namespace vantor::transfertest
