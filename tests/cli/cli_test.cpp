// vantor-cli, the program as a child process on pipes, on every system: bad input, script mode,
// raw streams both ways, a file on standard input, a listener, and real peers (loopback TCP
// servers, busybox telnetd). On Windows busybox telnetd runs on the Linux host and is named by
// VANTOR_TEST_TELNETD (scripts/test-windows starts it). The cases that need a pty, fork or
// signals are in cli_posix_test.cpp, those that need a Windows console in cli_win32_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/com_mapping.h"
#include "cli_cases.h"
#include "fixtures/com_mapping_cases.h"
#include "fixtures/loopback.h"
#include "fixtures/loopback_telnetd.h"
#include "fixtures/socks_proxy.h"

namespace vantor::clitest {
namespace {

using cli::ExitConnectFailed;
using cli::ExitConnectionLost;
using cli::ExitExpectTimedOut;
using cli::ExitOk;
using cli::ExitOutputClosed;
using cli::ExitRuntimeError;
using cli::ExitUsage;
using TInput = TCliProcess::TInput;

// A file of this run's own in the system's folder for temporary files.
std::string TempPath(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(ThisProcessId())))
        .string();
}

// The table the window's settings store reads the same (tests/gui/settings_reader_test.cpp).
TEST_F(CliTest, ComMappingCasesReadAsTheWindowReadsThem) {
    namespace fs = std::filesystem;
    const fs::path dir = TempPath("vantor-cli-cases");
    fs::create_directories(dir);
    for (const test::TComMappingCase& row : test::ComMappingCases()) {
        SCOPED_TRACE(row.name);
        std::ofstream(dir / "Vantor.ini", std::ios::binary | std::ios::trunc) << row.file;
        EXPECT_EQ(cli::ReadComPortMapping((dir / "Vantor.ini").string()), row.expected);
    }
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Bad input: one line on standard error and the documented exit code, within bounded waits;
// and the requests that print and end.

TEST_F(CliTest, BadInputTable) {
    test::TLoopbackServer silent;  // accepts (the system does) and never says anything
    test::TScriptedSocksProxy silentProxy({test::TSocksStep::Hold()});
    std::vector<TBadInputRow> rows = {
        {"version", {"--version"}, ExitOk, "vantor-cli ", ""},
        // The system's serial ports, or a notice that there are none; never a failure.
        {"list", {"--list"}, ExitOk, "", ""},
        {"unknown option", {"COM11", "--nope"}, ExitUsage, "", "unknown option"},
        {"bad rate", {"COM11", "-b", "12x"}, ExitUsage, "", "-b wants a rate"},
        {"bad framing", {"COM11", "--framing", "8Q1"}, ExitUsage, "", "--framing"},
        {"unknown host",
         {"tcp://no-such-host.invalid:23"},
         ExitConnectFailed,
         "",
         "Cannot resolve"},
        {"refused", {Tcp(test::UnusedLoopbackPort())}, ExitConnectFailed, "", "refused"},
        // Files named on the command line are checked before anything is opened.
        {"unwritable trace",
         {Tcp(silent.Port()), "--trace", "/no-such-folder/t.trc"},
         ExitRuntimeError,
         "",
         "cannot write the trace file /no-such-folder/t.trc"},
        {"unwritable log",
         {Tcp(silent.Port()), "--log", "/no-such-folder/l.log"},
         ExitRuntimeError,
         "",
         "cannot write the log file /no-such-folder/l.log"},
        {"silent peer",
         {Tcp(silent.Port()), "--send", "hi", "--expect", "never", "--timeout", "300"},
         ExitExpectTimedOut,
         "",
         "'never' did not come"},
        {"unreachable proxy",
         {"tcp://127.0.0.1:1", "--socks5",
          "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort())},
         ExitConnectFailed,
         "",
         "cannot reach the proxy"},
    };
    for (TBadInputRow& row : SystemBadInputRows()) rows.push_back(std::move(row));
    for (const TBadInputRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TCliProcess p(row.Args, TInput::DevNull);
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.WaitExit(), row.Code) << p.Error();
        EXPECT_NE(p.Output().find(row.OutPart), std::string::npos) << p.Output();
        if (!row.ErrorPart.empty()) {
            EXPECT_NE(p.Error().find(row.ErrorPart), std::string::npos) << p.Error();
            ExpectOneErrorLine(p);
        }
    }
}

TEST_F(CliTest, ClosedStandardOutputEndsCleanly) {
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port())}, TInput::DevNull, {.CloseStdout = true});
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.Send("output nobody reads\n"));
    EXPECT_EQ(p.WaitExit(), ExitOutputClosed);
    EXPECT_NE(p.Error().find("standard output was closed"), std::string::npos) << p.Error();
    ExpectOneErrorLine(p);
    EXPECT_TRUE(peer.WaitClosed());
}

// ---------------------------------------------------------------------------------------------
// Script mode

TEST_F(CliTest, ExpectationTimesOutAndPeerGoneEndsTheScript) {
    {
        test::TLoopbackServer server;
        TCliProcess p({Tcp(server.Port()), "--expect", "login:", "--timeout", "200"},
                      TInput::DevNull);
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Send("Password:"));
        EXPECT_EQ(p.WaitExit(), ExitExpectTimedOut);
        EXPECT_EQ(p.Output(), "Password:");
        ExpectOneErrorLine(p);
    }
    {
        test::TLoopbackServer server;
        TCliProcess p({Tcp(server.Port()), "--expect", "login:", "--timeout", "20000"},
                      TInput::DevNull);
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        peer.Close();
        EXPECT_EQ(p.WaitExit(), ExitConnectionLost);
        EXPECT_NE(p.Error().find("closed the connection"), std::string::npos) << p.Error();
        ExpectOneErrorLine(p);
    }
}

TEST_F(CliTest, AnswerBeforeAResetIsReadAndMatched) {
    // A device that answers and resets the connection at once: the answer still counts.
    test::TLoopbackServer server;
    TCliProcess p(
        {Tcp(server.Port()), "--send", "AT\\r", "--expect", "READY", "--timeout", "20000"},
        TInput::DevNull);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.WaitFor("AT\r"));
    ASSERT_TRUE(peer.Send("hello READY"));
    peer.Abort();
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Output(), "hello READY");
}

TEST_F(CliTest, ProxyFailuresSayWhichStepFailed) {
    using test::TSocksStep;
    const std::vector<TSocksStep> login = {TSocksStep::Expect(4), TSocksStep::Send({5, 2}),
                                           TSocksStep::Expect(1), TSocksStep::ExpectCounted(),
                                           TSocksStep::ExpectCounted()};
    auto then = [&login](std::vector<TSocksStep> rest) {
        std::vector<TSocksStep> all = login;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct TCase {
        const char* name;
        std::vector<TSocksStep> script;
        const char* says;
    };
    const TCase cases[] = {
        {"no acceptable method",
         {TSocksStep::Expect(4), TSocksStep::Send({5, 0xFF}), TSocksStep::Hold()},
         "accepts none of the offered ways to log in"},
        {"credentials refused", then({TSocksStep::Send({1, 1}), TSocksStep::Hold()}),
         "did not accept the user name and password of vantor"},
        {"destination refused",
         then({TSocksStep::Send({1, 0}), TSocksStep::Expect(10),
               TSocksStep::Send({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), TSocksStep::Hold()}),
         "refused the connection to 127.0.0.1:9"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TScriptedSocksProxy proxy(c.script);
        TCliProcess p({"tcp://127.0.0.1:9", "--socks5", "127.0.0.1:" + std::to_string(proxy.Port()),
                       "--socks-user", "vantor"},
                      TInput::DevNull, {.Env = {{"VANTOR_SOCKS_PASSWORD", "pw"}}});
        EXPECT_EQ(p.WaitExit(), ExitConnectFailed) << p.Error();
        EXPECT_NE(p.Error().find(c.says), std::string::npos) << p.Error();
        ExpectOneErrorLine(p);
    }
    // A proxy nobody listens for.
    TCliProcess p({"tcp://127.0.0.1:9", "--socks5",
                   "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort())},
                  TInput::DevNull);
    EXPECT_EQ(p.WaitExit(), ExitConnectFailed) << p.Error();
    EXPECT_NE(p.Error().find("cannot reach the proxy"), std::string::npos) << p.Error();
}

TEST_F(CliTest, HalfCloseLetsAServerReadToTheEnd) {
    // A server that answers once its input has ended (as a request-reply service does).
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port()), "--half-close"}, TInput::Pipe);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(p.Write("request"));
    p.CloseInput();
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.ReceivedText(), "request");
    ASSERT_TRUE(peer.Send("answer"));
    peer.Close();
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Output(), "answer");
}

TEST_F(CliTest, IdleEndsAfterSilenceAndLineEndsAreTranslated) {
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port()), "--line-end", "crlf", "--idle", "300"}, TInput::Pipe);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(p.Write("one\ntwo\r\nthree\n"));
    p.CloseInput();
    EXPECT_TRUE(peer.WaitFor("one\r\ntwo\r\nthree\r\n"));
    ASSERT_TRUE(peer.Send("bye"));
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Output(), "bye");
    EXPECT_EQ(peer.ReceivedText(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(CliTest, IdleWaitsForTheEndOfTheInput) {
    // Input that is still coming is no silence, however short the limit.
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port()), "--idle", "1"}, TInput::Pipe);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(p.Write("first "));
    ASSERT_TRUE(peer.WaitFor("first "));
    ASSERT_TRUE(p.Write("second"));
    p.CloseInput();
    EXPECT_TRUE(peer.WaitFor("first second"));
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
}

TEST_F(CliTest, AllByteValuesPassBothWaysOverRawTcp) {
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port())}, TInput::Pipe);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    const std::string bytes = AllBytes();
    ASSERT_TRUE(p.Write(bytes));
    p.CloseInput();
    ASSERT_TRUE(peer.WaitReceived(256));
    EXPECT_EQ(peer.ReceivedText(), bytes);
    ASSERT_TRUE(peer.Send(bytes));
    EXPECT_TRUE(p.WaitOutput(bytes));
    peer.Close();
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Output(), bytes);
}

TEST_F(CliTest, RegularFileOnStandardInputIsSentWhole) {
    // A regular file cannot be waited on like a pipe: it is read at the session's own pace.
    std::string allBytes;
    for (int i = 0; i < 4096; ++i) allBytes += AllBytes();  // 1 MiB
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
    std::string crlfLines;
    for (char c : lines) crlfLines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct TRow {
        const char* name;
        std::string content;
        std::vector<std::string> args;
        std::string sent;
    };
    const std::vector<TRow> rows = {
        {"every byte value", allBytes, {}, allBytes},
        {"lines with their ends translated", lines, {"--line-end", "crlf"}, crlfLines},
    };
    const std::string path = TempPath("vantor-cli-input");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(path, std::ios::binary) << row.content;
        test::TLoopbackServer server;
        std::vector<std::string> args{Tcp(server.Port()), "--idle", "200"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        TCliProcess p(args, TInput::File, {.InputFile = path});
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        EXPECT_TRUE(peer.WaitReceived(row.sent.size()));
        EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
        EXPECT_TRUE(peer.ReceivedText() == row.sent) << peer.Received().size();
    }
    std::filesystem::remove(path);
}

// A shell over busybox telnetd: a command sent, its answer expected, the session left.
void RunTelnetDialogue(std::uint16_t family, const std::string& host) {
    test::TTelnetdPeer telnetd(family);
    if (!telnetd.Running()) GTEST_SKIP() << telnetd.Problem();
    TCliProcess p({"telnet://" + host + ":" + std::to_string(telnetd.Port()), "--send",
                   "echo vantor$((40+2))", "--line-end", "cr", "--expect", "vantor42", "--send",
                   "exit", "--timeout", "10000"},
                  TInput::DevNull);
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_NE(p.Output().find("vantor42"), std::string::npos) << p.Output();
}

TEST_F(CliTest, TelnetSessionWithBusybox) {
    RunTelnetDialogue(NetAfInet, "127.0.0.1");
}

TEST_F(CliTest, ListenServesOneClient) {
    const std::uint16_t port = test::UnusedLoopbackPort();
    TCliProcess p({"--listen", std::to_string(port)}, TInput::Pipe);
    ASSERT_TRUE(p.WaitError("waiting for a client")) << p.Error();
    test::TLoopbackPeer client = test::ConnectLoopback(port);
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(client.Send("to the listener"));
    EXPECT_TRUE(p.WaitOutput("to the listener"));
    ASSERT_TRUE(p.Write("to the client"));
    EXPECT_TRUE(client.WaitFor("to the client"));
    client.Close();
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
}

// ---------------------------------------------------------------------------------------------
// Targets and listeners of both families

TEST_F(CliTest, CredentialsInATargetAreRefusedWithoutRepeatingThem) {
    struct TRow {
        std::string target;
        std::vector<std::string> secrets;
    };
    const std::vector<TRow> rows = {
        {"telnet://root:pw-Secret1@127.0.0.1:1", {"root", "pw-Secret1"}},
        {"tcp://admin@127.0.0.1:1", {"admin"}},
        {"telnet://someone:pw-Secret1@[::1]", {"someone", "pw-Secret1"}},
        {"tcp://a:b:pw-Secret1@no-such-host.invalid:23", {"pw-Secret1"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.target);
        TCliProcess p({row.target}, TInput::DevNull);
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.WaitExit(), ExitUsage) << p.Error();
        EXPECT_NE(p.Error().find("user name or password"), std::string::npos) << p.Error();
        for (const std::string& secret : row.secrets) {
            EXPECT_EQ(p.Error().find(secret), std::string::npos) << p.Error();
        }
        ExpectOneErrorLine(p);
    }
}

TEST_F(CliTest, Ipv6PeersAreReachedByTheirAddress) {
    if (!test::HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    test::TLoopbackServer server(NetAfInet6);
    ASSERT_NE(server.Port(), 0);
    TCliProcess p({"tcp://[::1]:" + std::to_string(server.Port())}, TInput::Pipe);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid()) << p.Error();
    ASSERT_TRUE(p.Write("to the peer"));
    EXPECT_TRUE(peer.WaitFor("to the peer"));
    ASSERT_TRUE(peer.Send("to the program"));
    EXPECT_TRUE(p.WaitOutput("to the program"));
    peer.Close();
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
}

TEST_F(CliTest, TelnetSessionWithBusyboxOnIpv6) {
    RunTelnetDialogue(NetAfInet6, "[::1]");
}

// --listen PORT hears both families; --listen ADDRESS:PORT only the address given.
TEST_F(CliTest, ListenTakesAnAddress) {
    if (!test::HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    struct TRow {
        const char* name;
        std::string address;  // before ":PORT"; empty: the port alone
        std::uint16_t client;
        std::uint16_t refused;  // a family whose client is refused; 0: none
        const char* waiting;
    };
    const std::vector<TRow> rows = {
        {"every address, IPv4 client", "", NetAfInet, 0, "waiting for a client on port "},
        {"every address, IPv6 client", "", NetAfInet6, 0, "waiting for a client on port "},
        {"IPv4 address", "127.0.0.1", NetAfInet, NetAfInet6,
         "waiting for a client on 127.0.0.1 port "},
        {"IPv6 address", "[::1]", NetAfInet6, NetAfInet, "waiting for a client on ::1 port "},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint16_t port = test::UnusedLoopbackPort();
        const std::string portText = std::to_string(port);
        TCliProcess p({"--listen", row.address.empty() ? portText : row.address + ":" + portText},
                      TInput::Pipe);
        ASSERT_TRUE(p.WaitError(row.waiting + portText)) << p.Error();
        if (row.refused != 0) {
            EXPECT_FALSE(test::ConnectLoopbackFamily(row.refused, port).Valid());
        }
        test::TLoopbackPeer client = test::ConnectLoopbackFamily(row.client, port);
        ASSERT_TRUE(client.Valid());
        ASSERT_TRUE(client.Send("to the listener"));
        EXPECT_TRUE(p.WaitOutput("to the listener"));
        ASSERT_TRUE(p.Write("to the client"));
        EXPECT_TRUE(client.WaitFor("to the client"));
        client.Close();
        EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    }
}

}  // namespace
}  // namespace vantor::clitest
