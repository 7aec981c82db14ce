// vantor-cli's file transfers against Debian's lrzsz (sx/rx, sb/rb, sz/rz) at the far end of a
// socat pty: the --upload and --download steps of a script (files compared byte for byte, steps
// around them, a transfer that fails) and Ctrl-A s / Ctrl-A r on a terminal of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli_cases.h"
#include "errors/exceptions.h"
#include "fixtures/loopback.h"
#include "fixtures/spawn_quiet.h"
#include "lrzsz_peer.h"
#include "platform/message_loop.h"
#include "transfer/memory_file_store.h"
#include "transfer/transfer_protocol.h"

namespace vantor::clitest {

using cli::ExitOk;
using cli::ExitTransferFailed;
using transfertest::TLrzszPeer;
using TInput = TCliProcess::TInput;

namespace {

namespace fs = std::filesystem;

// A folder of the case's own with the peer's folder, the client's folder and the pty's link.
class TTransferPlace {
public:
    explicit TTransferPlace(const std::string& name)
        : root_(fs::temp_directory_path() /
                ("vantor-cli-transfer-" + std::to_string(ThisProcessId()) + "-" + name)) {
        fs::remove_all(root_);
        fs::create_directories(Peer());
        fs::create_directories(Local());
    }
    ~TTransferPlace() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    TTransferPlace(const TTransferPlace&) = delete;
    TTransferPlace& operator=(const TTransferPlace&) = delete;

    std::string Peer() const { return (root_ / "peer").string(); }
    std::string Local() const { return (root_ / "local").string(); }
    std::string Link() const { return (root_ / "pty").string(); }

private:
    fs::path root_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every byte value over and over, ending in a byte that is no XMODEM padding.
std::string Pattern(std::size_t size, int seed) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) s += static_cast<char>((i * 7 + seed) & 0xFF);
    if (!s.empty() && s.back() == '\x1a') s.back() = 'z';
    return s;
}

// Whether the library has an engine for the protocol yet.
bool ProtocolAvailable(TTransferProtocol protocol) {
    struct TNoSink : TTransferSink {
        void Send(std::span<const std::uint8_t>) override {}
    } sink;
    TMemoryFileStore store;
    try {
        MakeFileReceiver(protocol, sink, store, "x");
    } catch (const Exception&) {
        return false;
    }
    return true;
}

class CliTransfer : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (!TLrzszPeer::Installed()) GTEST_SKIP() << "lrzsz or socat missing (scripts/setup)";
    }
};

// ---------------------------------------------------------------------------------------------
// Script mode

TEST_F(CliTransfer, ScriptUploadAndDownloadMatchByteForByte) {
    struct TRow {
        const char* Protocol;
        bool Upload;
        std::vector<std::size_t> Sizes;
        const char* PeerProgram;  // the files (upload: names to write) follow it
    };
    const std::vector<TRow> rows = {
        {"xmodem1k", true, {1025}, "rx -q"},
        {"xmodem1k", false, {1023}, "sx -q"},
        {"ymodem", true, {0, 1, 128, 1024, 4097}, "rb -q"},
        {"ymodem", false, {127, 1025, 3000}, "sb -q"},
        {"zmodem", true, {0, 1025, 4097}, "rz -q"},
        {"zmodem", false, {1, 1024, 3000}, "sz -q"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Protocol) + (row.Upload ? " upload" : " download"));
        const TTransferProtocol protocol = *ParseTransferProtocol(row.Protocol);
        if (!ProtocolAvailable(protocol)) {
            std::cout << "[   NOTE   ] " << row.Protocol
                      << " not in the library yet: row left out\n";
            continue;
        }
        const TTransferPlace place(std::string(row.Protocol) + (row.Upload ? "-up" : "-down"));
        const bool named = !TransferReceiverNamesFile(protocol);
        std::vector<std::string> names;
        std::vector<std::string> contents;
        std::string command = row.PeerProgram;
        for (std::size_t i = 0; i < row.Sizes.size(); ++i) {
            names.push_back("f" + std::to_string(i) + ".bin");
            contents.push_back(Pattern(row.Sizes[i], static_cast<int>(i)));
            WriteFile((row.Upload ? place.Local() : place.Peer()) + "/" + names.back(),
                      contents.back());
            // The XMODEM receiver is told where to write; the named protocols' are not.
            if (!row.Upload || !named) command += " " + names.back();
        }
        // The far end stays on the line after its program (as a board's shell would).
        TLrzszPeer peer(command + "; cat >/dev/null", place.Peer(), place.Link());
        std::vector<std::string> args{place.Link()};
        if (row.Upload) {
            args.insert(args.end(), {"--upload", row.Protocol});
            for (const auto& name : names) args.push_back(place.Local() + "/" + name);
        } else {
            args.insert(args.end(), {"--download", row.Protocol,
                                     named ? place.Local() : place.Local() + "/" + names[0]});
        }
        TCliProcess p(args, TInput::DevNull);
        ASSERT_EQ(p.WaitExit(), ExitOk) << p.Error() << peer.Log();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string got =
                ReadFile((row.Upload ? place.Peer() : place.Local()) + "/" + names[i]);
            std::string want = contents[i];
            // XMODEM fills the last block with ^Z, which the far end keeps.
            if (row.Upload && !named) want.append(got.size() - want.size(), '\x1a');
            EXPECT_EQ(got, want) << names[i];
            EXPECT_NE(p.Error().find((row.Upload ? "sent " : "received ") + names[i] + " (" +
                                     std::to_string(contents[i].size()) + " bytes)"),
                      std::string::npos)
                << p.Error();
        }
    }
}

TEST_F(CliTransfer, StepsAroundAnUploadToAShell) {
    // The client starts the far end's program itself, sends, and talks to the shell after.
    const TTransferPlace place("shell");
    const std::string data = Pattern(5000, 3);
    WriteFile(place.Local() + "/up.bin", data);
    TLrzszPeer peer("bash", place.Peer(), place.Link());
    // (The shell is told to answer only after the transfer: what it says right as the program
    // ends may come in one piece with the program's last bytes, which the engine takes.)
    TCliProcess p(
        {place.Link(), "--send", "rb -q\\n", "--upload", "ymodem", place.Local() + "/up.bin",
         "--send", "echo done-$((6*7))\\n", "--expect", "done-42"},
        TInput::DevNull);
    ASSERT_EQ(p.WaitExit(), ExitOk) << p.Error() << peer.Log();
    EXPECT_EQ(ReadFile(place.Peer() + "/up.bin"), data);
    // The shell's answer after the transfer reached standard output.
    EXPECT_NE(p.Output().find("done-42"), std::string::npos) << p.Output();
}

TEST_F(CliTransfer, DownloadNeverOverwritesUnlessAsked) {
    const TTransferPlace place("numbered");
    WriteFile(place.Peer() + "/f.bin", "new");
    WriteFile(place.Local() + "/f.bin", "old");
    {
        TLrzszPeer peer("sb -q f.bin; cat >/dev/null", place.Peer(), place.Link());
        TCliProcess p({place.Link(), "--download", "ymodem", place.Local()}, TInput::DevNull);
        ASSERT_EQ(p.WaitExit(), ExitOk) << p.Error();
        EXPECT_NE(p.Error().find("as " + place.Local() + "/f.bin.1"), std::string::npos)
            << p.Error();
    }
    EXPECT_EQ(ReadFile(place.Local() + "/f.bin"), "old");
    EXPECT_EQ(ReadFile(place.Local() + "/f.bin.1"), "new");
    TLrzszPeer peer("sb -q f.bin; cat >/dev/null", place.Peer(), place.Link());
    TCliProcess p({place.Link(), "--download", "ymodem", place.Local(), "--overwrite", "--quiet"},
                  TInput::DevNull);
    ASSERT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Error(), "");
    EXPECT_EQ(ReadFile(place.Local() + "/f.bin"), "new");
}

TEST_F(CliTransfer, FailedTransferEndsWithCodeSevenAndTheReason) {
    struct TRow {
        const char* Name;
        const char* Peer;                     // asks for the file, then ...
        std::vector<std::string> ErrorParts;  // one of them
    };
    const std::vector<TRow> rows = {
        // ... cancels it,
        {"cancel", "cat cancel.bin; cat >/dev/null", {"cancelled"}},
        // ... or goes away with its line.
        {"vanish", "printf C", {"lost", "port closed"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const TTransferPlace place(row.Name);
        // (socat's address syntax keeps escapes out of the command: the bytes come from a file.)
        WriteFile(place.Peer() + "/cancel.bin", "C\x18\x18\x18\x18\x18");
        WriteFile(place.Local() + "/f.bin", Pattern(100000, 1));
        TLrzszPeer peer(row.Peer, place.Peer(), place.Link());
        TCliProcess p(
            {place.Link(), "--upload", "xmodem1k", place.Local() + "/f.bin", "--send", "not sent"},
            TInput::DevNull);
        EXPECT_EQ(p.WaitExit(), ExitTransferFailed) << p.Error();
        EXPECT_NE(p.Error().find("the transfer failed: "), std::string::npos) << p.Error();
        EXPECT_TRUE(std::any_of(
            row.ErrorParts.begin(), row.ErrorParts.end(),
            [&](const std::string& part) { return p.Error().find(part) != std::string::npos; }))
            << p.Error();
    }
}

TEST_F(CliTransfer, OverTcpToAListener) {
    // The network path: the port's data comes on the main thread. lrzsz connects through socat.
    struct TRow {
        bool Upload;
        const char* PeerProgram;
    };
    for (const TRow& row : {TRow{true, "rb -q"}, TRow{false, "sb -q f.bin"}}) {
        SCOPED_TRACE(row.PeerProgram);
        const TTransferPlace place(row.Upload ? "tcp-up" : "tcp-down");
        const std::string data = Pattern(7000, 4);
        WriteFile((row.Upload ? place.Local() : place.Peer()) + "/f.bin", data);
        const std::uint16_t port = test::UnusedLoopbackPort();
        std::vector<std::string> args{"--listen", std::to_string(port)};
        if (row.Upload) {
            args.insert(args.end(), {"--upload", "ymodem", place.Local() + "/f.bin"});
        } else {
            args.insert(args.end(), {"--download", "ymodem", place.Local()});
        }
        TCliProcess p(args, TInput::DevNull);
        ASSERT_TRUE(p.WaitError("waiting for a client")) << p.Error();
        pid_t socat = -1;
        ASSERT_EQ(test::SpawnQuiet(socat, "socat",
                                   {"socat", "TCP:127.0.0.1:" + std::to_string(port),
                                    "SYSTEM:cd " + place.Peer() + " && " + row.PeerProgram},
                                   true),
                  0);
        EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
        ::kill(socat, SIGTERM);
        ::waitpid(socat, nullptr, 0);
        EXPECT_EQ(ReadFile((row.Upload ? place.Peer() : place.Local()) + "/f.bin"), data);
    }
}

TEST_F(CliTransfer, StopSignalSendsTheCancelSequenceBeforeTheEnd) {
    const TTransferPlace place("signal");
    WriteFile(place.Local() + "/f.bin", Pattern(100000, 2));
    WriteFile(place.Peer() + "/start.bin", "C");
    // The far end asks for the file once and keeps what comes (and never answers).
    TLrzszPeer peer("cat start.bin; cat > got.bin", place.Peer(), place.Link());
    TCliProcess p({place.Link(), "--upload", "xmodem1k", place.Local() + "/f.bin"},
                  TInput::DevNull);
    const std::string got = place.Peer() + "/got.bin";
    // The first block (STX, number, its complement, 1024 bytes, CRC) has come.
    ASSERT_TRUE(WaitWhileProcessing([&] { return ReadFile(got).size() >= 1029; }, ProgramWaitMs))
        << p.Error();
    p.Signal(SIGINT);
    EXPECT_EQ(p.WaitExit(), 128 + SIGINT) << p.Error();
    const std::string cancel = "\x18\x18\x18\x18\x18\b\b\b\b\b";
    EXPECT_TRUE(WaitWhileProcessing(
        [&] {
            const std::string bytes = ReadFile(got);
            return bytes.size() >= cancel.size() && bytes.ends_with(cancel);
        },
        ProgramWaitMs))
        << ReadFile(got).size();
    EXPECT_NE(p.Error().find("the transfer ended"), std::string::npos) << p.Error();
}

// ---------------------------------------------------------------------------------------------
// Interactive mode, on a pseudo-terminal of its own

TEST_F(CliTransfer, InteractiveSendReceiveAndCancel) {
    const TTransferPlace place("interactive");
    const std::string up = Pattern(3000, 5);
    const std::string down = Pattern(2000, 6);
    WriteFile(place.Local() + "/up.bin", up);
    WriteFile(place.Peer() + "/down.bin", down);
    // The far end: a shell the keys reach.
    TLrzszPeer peer("bash -x", place.Peer(), place.Link());
    TCliProcess::TOptions options;
    options.Env["HOME"] = place.Local();
    TCliProcess p({place.Link()}, TInput::Terminal, options);
    ASSERT_TRUE(p.WaitOutput("Ctrl-A h for help")) << p.Output();
    ASSERT_TRUE(p.Write("\x01h"));
    ASSERT_TRUE(p.WaitOutput("s send files, r receive files")) << p.Output();

    // A transfer nobody answers is cancelled by Ctrl-C; the session goes on.
    ASSERT_TRUE(p.Write("\x01s"));
    ASSERT_TRUE(p.WaitOutput("send with which protocol")) << p.Output();
    ASSERT_TRUE(p.Write("xmodem\r"));
    ASSERT_TRUE(p.WaitOutput("file to send")) << p.Output();
    ASSERT_TRUE(p.Write(place.Local() + "/up.bin\r"));
    ASSERT_TRUE(p.WaitOutput("Ctrl-C or Ctrl-A cancels")) << p.Output();
    // The progress line, on the terminal.
    ASSERT_TRUE(p.WaitOutput("\rup.bin  0 B / 2.9 KiB  0%  -- B/s  0 errors")) << p.Output();
    ASSERT_TRUE(p.Write("\x03"));
    ASSERT_TRUE(p.WaitOutput("the transfer failed: ")) << p.Output();
    // The cancel sequence reached the shell as a line of its own, which fails there.
    ASSERT_TRUE(p.Write("\necho after-$((6*7))\n"));
    ASSERT_TRUE(p.WaitOutput("after-42")) << p.Output() << peer.Log();

    // Ctrl-A s: a protocol that is wrong is asked again; the answer is echoed and edited.
    ASSERT_TRUE(p.Write("rb -q\n"));
    ASSERT_TRUE(p.Write("\x01s"));
    ASSERT_TRUE(p.WaitOutput("send with which protocol")) << p.Output();
    ASSERT_TRUE(p.Write("kermit\r"));
    ASSERT_TRUE(p.WaitOutput("unknown protocol 'kermit'")) << p.Output();
    ASSERT_TRUE(p.Write("ymodex\x7fm\r"));
    ASSERT_TRUE(p.WaitOutput("files to send")) << p.Output();
    ASSERT_TRUE(p.Write("~/up.bin\r"));
    ASSERT_TRUE(p.WaitOutput("sent up.bin (3000 bytes)")) << p.Output();
    ASSERT_TRUE(p.WaitOutput("transfer done")) << p.Output();

    // Ctrl-A r, into a folder. (Last: sb does not always end at once after its last file.)
    ASSERT_TRUE(p.Write("sb -q down.bin\n"));
    ASSERT_TRUE(p.Write("\x01r"));
    ASSERT_TRUE(p.WaitOutput("receive with which protocol")) << p.Output();
    ASSERT_TRUE(p.Write("ymodem\r"));
    ASSERT_TRUE(p.WaitOutput("folder to store in")) << p.Output();
    ASSERT_TRUE(p.Write(place.Local() + "\r"));
    ASSERT_TRUE(p.WaitOutput("received down.bin (2000 bytes)")) << p.Output();

    ASSERT_TRUE(p.Write("\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk);
    EXPECT_EQ(ReadFile(place.Peer() + "/up.bin"), up);
    EXPECT_EQ(ReadFile(place.Local() + "/down.bin"), down);
    EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
}

}  // namespace
}  // namespace vantor::clitest
