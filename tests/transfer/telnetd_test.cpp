// Vantor's engines on a Telnet connection to a shell behind inetutils telnetd, against lrzsz's
// programs started in that shell, as a user would type them: rx/sx, rb/sb and rz/sz. The port
// asks for binary when the transfer starts, so a file of every byte value (0xFF, CR and NUL
// among them) must arrive unchanged both ways; and the connection is back to text afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/net_connection.h"
#include "devices/winsock_dispatcher.h"
#include "dispatcher/base_dispatcher.h"
#include "errors/exceptions.h"
#include "fixtures/test_system.h"
#include "lrzsz_peer.h"
#include "platform/message_loop.h"
#include "port/winsock_port.h"
#include "telnetd_shell.h"
#include "transfer/file_store.h"
#include "transfer/port_transfer.h"
#include "transfer/transfer_protocol.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

namespace fs = std::filesystem;

// Generous: 1 MiB in 128-byte blocks, each waiting for its ACK through telnetd and a pty.
constexpr std::uint32_t TransferWaitMs = 180000;
constexpr std::uint32_t ShellWaitMs = 20000;

// The lrzsz program that receives what Vantor sends, and the one that sends to Vantor.
//
// The receiving program runs on a socket pair behind socat rather than on the shell's pty:
// lrzsz flushes its tty as it ends, right after its last ACK, and telnetd, told of the flush
// by the pty, throws away what it has not sent yet (the ACK with it) and sends a Telnet data
// mark instead, so a sender could never learn that the file arrived (lrzsz_peer.h has the
// same reason for a pty of its own). socat puts the pty in raw mode meanwhile and back after.
struct TProtocolCase {
    TTransferProtocol Protocol;
    const char* Receives;  // followed by the file's name for XMODEM
    const char* Sends;     // followed by the file's name
};

std::string BehindSocat(const std::string& command) {
    return "socat -t 5 STDIO,rawer 'EXEC:" + command + "'";
}

const TProtocolCase Protocols[] = {
    {TTransferProtocol::Xmodem, "rx -q -c", "sx -q"},
    {TTransferProtocol::Xmodem1k, "rx -q -c", "sx -q -k"},
    {TTransferProtocol::Ymodem, "rb -q", "sb -q -k"},
    {TTransferProtocol::Zmodem, "rz -q", "sz -q"},
};

const std::size_t Sizes[] = {1025, 1 << 20};

// One Telnet session with the shell: a client port with Telnet on, the text it has received
// while no transfer ran, and an engine on its adapter.
class TShellSession {
public:
    explicit TShellSession(std::uint16_t port) : adapter_(port_) {
        port_.SetDeviceLayer(dlWinsock);
        port_.SetWsTelnet(true);
        port_.SetWsAddress("127.0.0.1");
        port_.SetWsPort(std::to_string(port));
        port_.SetOpen(true);
    }
    ~TShellSession() {
        adapter_.Stop();
        port_.SetOpen(false);
        ProcessMessages();
    }
    TShellSession(const TShellSession&) = delete;
    TShellSession& operator=(const TShellSession&) = delete;

    // Waits for the connection and a shell that runs commands, its echo off, in folder.
    bool Begin(const std::string& folder) {
        if (!WaitWhileProcessing([this] { return port_.WsConnected(); }, ShellWaitMs)) return false;
        // No echo, and no control character that would end the shell or a command if stray
        // bytes of a transfer reached it.
        return Type("stty -echo eof undef intr undef quit undef susp undef; cd " + folder +
                    "; echo READY$((6*7))") &&
               WaitFor("READY42");
    }
    // Types a line (ended with CR, as a terminal's Enter key sends it).
    bool Type(const std::string& line) {
        const std::string text = line + "\r";
        TDizBaseDispatcher* d = port_.CurrentDispatcher();
        return WaitWhileProcessing(
            [&] {
                return d != nullptr &&
                       d->PutBlock(text.data(), static_cast<std::int32_t>(text.size())) >= 0;
            },
            ShellWaitMs);
    }
    // Waits until text has arrived (while no transfer takes the bytes).
    bool WaitFor(const std::string& text, std::uint32_t timeoutMs = ShellWaitMs) {
        return WaitWhileProcessing(
            [&] {
                Drain();
                return received_.find(text) != std::string::npos;
            },
            timeoutMs);
    }
    // Runs command in the shell and starts engine once the shell is about to start it.
    void StartTransfer(const std::string& command, std::unique_ptr<TFileTransfer> engine) {
        engine_ = std::move(engine);
        received_.clear();
        ASSERT_TRUE(Type("echo GO$((1+1)); " + command + "; echo END$((2+3)) $?"));
        ASSERT_TRUE(WaitFor("GO2")) << received_;
        adapter_.Start(*engine_);
    }
    // Waits until the engine and the program have ended; the program's exit status.
    std::optional<int> WaitEnded() {
        if (!WaitWhileProcessing([this] { return adapter_.Ended(); }, TransferWaitMs)) {
            return std::nullopt;
        }
        received_.clear();
        if (!WaitFor("\n", TransferWaitMs)) return std::nullopt;
        const std::size_t at = received_.find("END5 ");
        if (at == std::string::npos) return std::nullopt;
        return std::stoi(received_.substr(at + 5));
    }

    // The connection's Telnet state (it is there while the port is open and connected).
    const TTelnetProtocol* Telnet() {
        auto* d = dynamic_cast<TDizWinsockDispatcher*>(port_.CurrentDispatcher());
        return d != nullptr && d->Connection() != nullptr ? &d->Connection()->Telnet() : nullptr;
    }
    TFileTransfer& Engine() { return *engine_; }
    TPortTransfer& Adapter() { return adapter_; }
    TDizWinsockPort& Port() { return port_; }
    std::string Received() const { return received_; }

private:
    void Drain() {
        TDizBaseDispatcher* d = port_.CurrentDispatcher();
        if (d == nullptr) return;
        const std::int32_t n = d->InCount();
        if (n <= 0) return;
        std::string chunk(static_cast<std::size_t>(n), '\0');
        if (d->GetBlock(chunk.data(), n) == n) received_ += chunk;
    }

    TDizWinsockPort port_;
    std::unique_ptr<TFileTransfer> engine_;  // before the adapter: it outlives it
    TPortTransfer adapter_;
    std::string received_;
};

class TelnetdPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell_ = new TTelnetdShell; }
    static void TearDownTestSuite() {
        delete shell_;
        shell_ = nullptr;
    }

    void SetUp() override {
        if (!TLrzszPeer::Installed()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup)";
        if (!shell_->Running()) GTEST_SKIP() << shell_->Problem();
        InitMainThread();
        SetThreadExceptionDisplay([](const std::string&) {});
        root_ = test::MakeTempFolder("vantor-telnetd-");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        SetThreadExceptionDisplay(nullptr);
        ProcessMessages();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    std::string Folder(const std::string& name) {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        return path;
    }

    static TTelnetdShell* shell_;
    std::string root_;
};

TTelnetdShell* TelnetdPeers::shell_ = nullptr;

// Every protocol both ways, a small file and 1 MiB of every byte value, each on a session of
// its own; after each transfer the shell still answers a command (the connection is text
// again and nothing of the transfer is left in it).
TEST_F(TelnetdPeers, EveryProtocolBothWaysIsEightBitClean) {
    for (const TProtocolCase& c : Protocols) {
        const std::string key(TransferProtocolKey(c.Protocol));
        for (const bool vantorSends : {true, false}) {
            for (const std::size_t size : Sizes) {
                SCOPED_TRACE(key + (vantorSends ? " to lrzsz, " : " from lrzsz, ") +
                             std::to_string(size) + " bytes");
                const std::string tag =
                    key + (vantorSends ? "-up-" : "-down-") + std::to_string(size);
                const std::string here = Folder("here-" + tag);
                const std::string there = Folder("there-" + tag);
                const std::string name = "f" + std::to_string(size) + ".bin";
                const std::vector<std::uint8_t> original = AllByteValues(size, 0xF0);
                WriteAll((vantorSends ? here : there) + "/" + name, original);

                TShellSession session(shell_->Port());
                ASSERT_TRUE(session.Begin(there)) << session.Received();
                TFolderFileStore store(here);
                std::unique_ptr<TFileTransfer> engine;
                std::string command;
                try {
                    if (vantorSends) {
                        engine =
                            MakeFileSender(c.Protocol, session.Adapter().Sink(), store, {name});
                        command =
                            BehindSocat(std::string(c.Receives) +
                                        (TransferReceiverNamesFile(c.Protocol) ? " " + name : ""));
                    } else {
                        engine =
                            MakeFileReceiver(c.Protocol, session.Adapter().Sink(), store, name);
                        // sz ends with "OO" and then flushes its tty, which throws the "OO"
                        // away too; in some runs the session then went silent (the shell's
                        // next line never came), so sz runs behind socat as the receivers do.
                        // The typed-in case is an open problem.
                        const std::string sends = std::string(c.Sends) + " " + name;
                        command =
                            c.Protocol == TTransferProtocol::Zmodem ? BehindSocat(sends) : sends;
                    }
                } catch (const EProtocol& e) {
                    ADD_FAILURE() << e.what();
                    continue;
                }
                // telnetd asks us to send binary on its own; it sends text until asked.
                ASSERT_NE(session.Telnet(), nullptr);
                EXPECT_FALSE(session.Telnet()->ReceiveBinary());
                session.StartTransfer(command, std::move(engine));
                ASSERT_TRUE(WaitWhileProcessing(
                    [&] { return session.Adapter().Ended() || session.Telnet()->ReceiveBinary(); },
                    TransferWaitMs));
                EXPECT_TRUE(session.Telnet()->ReceiveBinary() && session.Telnet()->SendBinary());
                const std::optional<int> status = session.WaitEnded();
                ASSERT_TRUE(status.has_value()) << Outcome(session.Engine()) << "\n"
                                                << session.Received();
                EXPECT_EQ(Outcome(session.Engine()), "finished");
                EXPECT_EQ(*status, 0) << session.Received();
                const std::vector<std::uint8_t> copy =
                    ReadAll((vantorSends ? there : here) + "/" + name);
                if (vantorSends && !TransferTakesSeveralFiles(c.Protocol)) {
                    // rx keeps the padding of the last block (XMODEM sends no size).
                    ASSERT_GE(copy.size(), original.size());
                    EXPECT_LT(copy.size() - original.size(), 1024u);
                    EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin()));
                } else {
                    EXPECT_TRUE(copy == original) << copy.size() << " bytes";
                }
                // Text again: a lone CR arrives as CR NUL and is taken as CR; 0xFF doubled.
                ASSERT_TRUE(session.Type("printf 'A\\rB\\377C\\n'")) << session.Received();
                EXPECT_TRUE(
                    session.WaitFor("A\rB\xFF"
                                    "C"))
                    << session.Received();
                EXPECT_FALSE(session.Port().CurrentDispatcher() == nullptr);
            }
        }
    }
}

}  // namespace
}  // namespace vantor::transfertest
