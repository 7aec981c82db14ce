// vantor-cli on POSIX, the cases that need what only POSIX has here: pty pairs and socat links
// as serial devices, signals, a pseudo-terminal of its own (interactive mode), and a microsocks
// started with a password of the case's own (the Windows build's is started by
// scripts/test-windows with a fixed login). The cases both systems run are in cli_test.cpp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/com_mapping.h"
#include "cli/port_listing.h"
#include "cli_cases.h"
#include "fixtures/com_mapping_cases.h"
#include "fixtures/loopback.h"
#include "fixtures/pty_pair.h"
#include "fixtures/socks_proxy.h"
#include "fixtures/spawn_quiet.h"
#include "platform/message_loop.h"

namespace vantor::clitest {

using cli::ExitConnectFailed;
using cli::ExitConnectionLost;
using cli::ExitOk;
using cli::ExitOutputClosed;
using cli::ExitRuntimeError;
using cli::ExitUsage;
using TInput = TCliProcess::TInput;

std::vector<TBadInputRow> SystemBadInputRows() {
    return {
        {"missing device", {"/dev/vantor-no-such-tty"}, ExitConnectFailed, "", "cannot open"},
        {"not a tty", {"/etc/hostname"}, ExitConnectFailed, "", "cannot open /etc/hostname"},
    };
}

namespace {

// ---------------------------------------------------------------------------------------------
// The command line

TEST_F(CliTest, ComNumbersFollowTheSettingsFileMapping) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("vantor-cli-xdg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fixtures::TPtyPair pty(245);
    std::ofstream(dir / "Vantor.ini") << "[ComSettings]\nlastCom=3\n\n[ComPorts]\ncom7=\""
                                      << pty.SlavePath() << "\"\nCOM8=/dev/null\n";
    const auto mapping = cli::ReadComPortMapping((dir / "Vantor.ini").string());
    ASSERT_EQ(mapping.size(), 2u);
    EXPECT_EQ(mapping.at(7), pty.SlavePath());

    TCliProcess p({"COM7", "--send", "via the mapping", "--idle", "100"}, TInput::DevNull,
                  {.Env = {{"XDG_CONFIG_HOME", dir.string()}}});
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(pty.ReadExactly(got, 15));
    EXPECT_EQ(std::string(got.begin(), got.end()), "via the mapping");
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    fs::remove_all(dir);
}

// The program itself on a file written by hand: a byte order mark, the section in small
// letters, CRLF, an escape in the quoted path and a comment after it.
TEST_F(CliTest, ComMappingFromAHandWrittenFileReachesTheDevice) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("vantor-cli-hand-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fixtures::TPtyPair pty(245);
    std::string path = pty.SlavePath();
    ASSERT_EQ(path.rfind("/dev/p", 0), 0u) << path;
    path.replace(0, 6, "/dev/\\x70");  // "\x70" is 'p'
    std::ofstream(dir / "Vantor.ini", std::ios::binary)
        << "\xEF\xBB\xBF; by hand\r\n[comports]\r\nCOM7=\"" << path << "\" ; the adapter\r\nCOM8=\""
        << pty.SlavePath() << "\\0\"\r\n";
    EXPECT_EQ(cli::ReadComPortMapping((dir / "Vantor.ini").string()),
              (std::map<int, std::string>{{7, pty.SlavePath()}}));

    TCliProcess p({"COM7", "--send", "by hand", "--idle", "100"}, TInput::DevNull,
                  {.Env = {{"XDG_CONFIG_HOME", dir.string()}}});
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(pty.ReadExactly(got, 7));
    EXPECT_EQ(std::string(got.begin(), got.end()), "by hand");
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// A device in use

TEST_F(CliTest, DeviceInUseIsRefusedWithAHint) {
    fixtures::TPtyPair pty(244);
    TCliProcess holder({pty.SlavePath()}, TInput::Pipe);
    ASSERT_TRUE(holder.Write("h"));
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(pty.ReadExactly(got, 1));  // the first one has the device open
    TCliProcess second({pty.SlavePath()}, TInput::DevNull);
    EXPECT_EQ(second.WaitExit(), ExitConnectFailed);
    EXPECT_NE(second.Error().find("another program has it open"), std::string::npos)
        << second.Error();
    ExpectOneErrorLine(second);
}

// ---------------------------------------------------------------------------------------------
// Script mode

TEST_F(CliTest, ModemLinesAskedOfADeviceWithoutThemAreReported) {
    fixtures::TPtyPair pty(242);
    TCliProcess p({pty.SlavePath(), "--dtr", "off", "--send", "x", "--idle", "100"},
                  TInput::DevNull);
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_NE(p.Error().find("--dtr: " + pty.SlavePath() + " has no modem lines"),
              std::string::npos)
        << p.Error();
}

TEST_F(CliTest, DialogueOverSerialMeetsExpectationsInOrder) {
    fixtures::TPtyPair pty(241);
    TCliProcess p({pty.SlavePath(), "--send", "AT", "--line-end", "cr", "--expect", "OK", "--send",
                   "ATI", "--expect", "READY"},
                  TInput::DevNull);
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(pty.ReadExactly(got, 3));
    EXPECT_EQ(std::string(got.begin(), got.end()), "AT\r");
    // Both answers in one piece: the second expectation sees what came behind the first.
    const std::string answer = "noise\r\nOK\r\nREADY\r\n";
    ASSERT_TRUE(
        pty.WriteAll({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()}));
    ASSERT_TRUE(pty.ReadExactly(got, 4));
    EXPECT_EQ(std::string(got.begin(), got.end()), "ATI\r");
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Output(), answer);
    EXPECT_EQ(p.Error(), "");
}

TEST_F(CliTest, AllByteValuesPassBothWaysOverSerial) {
    fixtures::TPtyPair pty(242);
    const std::string capture = "/tmp/vantor-cli-capture-" + std::to_string(::getpid());
    TCliProcess p({pty.SlavePath(), "--capture", capture}, TInput::Pipe);
    const std::string bytes = AllBytes();
    ASSERT_TRUE(p.Write(bytes));
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(pty.ReadExactly(got, 256));
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
    ASSERT_TRUE(pty.WriteAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), 256}));
    EXPECT_TRUE(p.WaitOutput(bytes));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(), 128 + SIGTERM);
    EXPECT_EQ(p.Output(), bytes);
    EXPECT_EQ(ReadFile(capture), bytes);
    std::filesystem::remove(capture);
}

TEST_F(CliTest, SocksPasswordNeverAppearsInFilesOrErrors) {
    if (!test::TMicrosocks::Available()) GTEST_SKIP() << "microsocks is not installed";
    const std::string password = "s3cr3t-Pa55word";
    test::TMicrosocks proxy("vantor", password);
    test::TEchoServer echo;
    const std::string dir = "/tmp/vantor-cli-socks-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string proxyArg = "127.0.0.1:" + std::to_string(proxy.Port());
    {
        TCliProcess p({Tcp(echo.Port()), "--socks5", proxyArg, "--socks-user", "vantor", "--send",
                       "ping", "--expect", "ping", "--trace", dir + "/t.trc", "--log",
                       dir + "/l.log", "--capture", dir + "/c.cap"},
                      TInput::DevNull, {.Env = {{"VANTOR_SOCKS_PASSWORD", password}}});
        EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
        EXPECT_EQ(p.Output(), "ping");
        for (const char* f : {"/t.trc", "/l.log", "/c.cap"}) {
            const std::string content = ReadFile(dir + f);
            EXPECT_FALSE(content.empty()) << f;
            EXPECT_EQ(content.find(password), std::string::npos) << f;
        }
        EXPECT_EQ(p.Error().find(password), std::string::npos);
    }
    {
        // A wrong password: refused by the proxy, and not shown either.
        const std::string wrong = "wr0ng-Pa55word";
        TCliProcess p({Tcp(echo.Port()), "--socks5", proxyArg, "--socks-user", "vantor", "--trace",
                       dir + "/w.trc"},
                      TInput::DevNull, {.Env = {{"VANTOR_SOCKS_PASSWORD", wrong}}});
        EXPECT_EQ(p.WaitExit(), ExitConnectFailed) << p.Error();
        ExpectOneErrorLine(p);
        EXPECT_EQ(p.Error().find(wrong), std::string::npos) << p.Error();
        EXPECT_EQ(ReadFile(dir + "/w.trc").find(wrong), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(CliTest, SocksPasswordIsAskedForWithoutEcho) {
    if (!test::TMicrosocks::Available()) GTEST_SKIP() << "microsocks is not installed";
    const std::string password = "typed-Pa55word";
    test::TMicrosocks proxy("vantor", password);
    test::TEchoServer echo;
    TCliProcess p({Tcp(echo.Port()), "--socks5", "127.0.0.1:" + std::to_string(proxy.Port()),
                   "--socks-user", "vantor"},
                  TInput::Terminal);
    ASSERT_TRUE(p.WaitOutput("SOCKS password for vantor@127.0.0.1: ")) << p.Output();
    ASSERT_TRUE(p.Write(password + "\n"));
    ASSERT_TRUE(p.WaitOutput("Ctrl-A h for help")) << p.Output();
    ASSERT_TRUE(p.Write("echo me"));
    EXPECT_TRUE(p.WaitOutput("echo me"));
    ASSERT_TRUE(p.Write("\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk);
    EXPECT_EQ(p.Output().find(password), std::string::npos) << p.Output();
    EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
}

// ---------------------------------------------------------------------------------------------
// A target that vanishes, and comes back

// A socat pty pair under links in a folder of its own; can be stopped and started again under
// the same names.
class TLinkedPtys {
public:
    TLinkedPtys() {
        char pattern[] = "/tmp/vantor-cli-link-XXXXXX";
        dir_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~TLinkedPtys() {
        Stop();
        std::filesystem::remove_all(dir_);
    }
    std::string A() const { return dir_ + "/a"; }
    // Reads at the far end until text came.
    bool ReadAtB(const std::string& text) {
        const int fd = ::open(B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        std::string got;
        test::PumpUntil(
            [&] {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
                return got.find(text) != std::string::npos;
            },
            20000);
        ::close(fd);
        return got.find(text) != std::string::npos;
    }
    std::string B() const { return dir_ + "/b"; }
    bool Start() {
        if (test::SpawnQuiet(pid_, "socat",
                             {"socat", "pty,rawer,link=" + A(), "pty,rawer,link=" + B()},
                             true) != 0) {
            return false;
        }
        return test::PumpUntil(
            [&] { return std::filesystem::exists(A()) && std::filesystem::exists(B()); }, 20000);
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

TEST_F(CliTest, VanishingDeviceEndsOrIsWaitedFor) {
    {
        TLinkedPtys link;
        ASSERT_TRUE(link.Start());
        TCliProcess p({link.A()}, TInput::Pipe);
        ASSERT_TRUE(p.Write("x"));
        ASSERT_TRUE(link.ReadAtB("x"));
        link.Stop();
        EXPECT_EQ(p.WaitExit(), ExitConnectionLost) << p.Error();
        EXPECT_NE(p.Error().find("--reconnect"), std::string::npos) << p.Error();
        ExpectOneErrorLine(p);
    }
    {
        TLinkedPtys link;
        ASSERT_TRUE(link.Start());
        const std::string trace = "/tmp/vantor-cli-reconnect-" + std::to_string(::getpid());
        TCliProcess p({link.A(), "--reconnect", "--trace", trace}, TInput::Pipe);
        ASSERT_TRUE(p.Write("before"));
        ASSERT_TRUE(link.ReadAtB("before"));
        link.Stop();
        EXPECT_TRUE(p.WaitError("waiting for it to return")) << p.Error();
        ASSERT_TRUE(link.Start());
        EXPECT_TRUE(p.WaitError("reopened")) << p.Error();
        // One outage, one notice.
        const std::string said = p.Error();
        EXPECT_EQ(said.find("lost "), said.rfind("lost ")) << said;
        // The reopened port carries data again, both ways.
        std::ofstream(link.B(), std::ios::binary) << "back again";
        EXPECT_TRUE(p.WaitOutput("back again")) << p.Output();
        ASSERT_TRUE(p.Write("after"));
        EXPECT_TRUE(link.ReadAtB("after"));
        p.Signal(SIGTERM);
        EXPECT_EQ(p.WaitExit(), 128 + SIGTERM);
        // The trace holds both connections: the second was added to the first.
        const std::string traced = ReadFile(trace);
        EXPECT_NE(traced.find("before"), std::string::npos) << traced;
        EXPECT_NE(traced.find("after"), std::string::npos) << traced;
        std::filesystem::remove(trace);
    }
    {
        // Not there at start: waited for, and the session starts when it appears.
        TLinkedPtys link;
        TCliProcess p({link.A(), "--reconnect"}, TInput::Pipe);
        EXPECT_TRUE(p.WaitError("waiting for it to appear")) << p.Error();
        ASSERT_TRUE(link.Start());
        ASSERT_TRUE(p.Write("first"));
        EXPECT_TRUE(link.ReadAtB("first"));
        p.Signal(SIGTERM);
        EXPECT_EQ(p.WaitExit(), 128 + SIGTERM);
        ExpectOneErrorLine(p);
    }
}

// ---------------------------------------------------------------------------------------------
// Interactive mode, on a pseudo-terminal of its own

TEST_F(CliTest, InteractiveEscapeKeysAndTerminalRestoredAfterQuit) {
    fixtures::TPtyPair pty(243);
    TCliProcess p({pty.SlavePath()}, TInput::Terminal);
    ASSERT_TRUE(p.WaitOutput("Ctrl-A h for help")) << p.Output();
    EXPECT_FALSE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
    EXPECT_EQ(p.TerminalNow().c_lflag & ICANON, 0u);

    // Ctrl-C and other control bytes pass unchanged; Ctrl-A Ctrl-A sends one Ctrl-A.
    ASSERT_TRUE(p.Write(std::string("a\x03\x1b\x01\x01z", 6)));
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(pty.ReadExactly(got, 5));
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string("a\x03\x1b\x01z", 5));

    // Far end to the terminal, unchanged.
    const std::string reply = "reply\n\x07";
    ASSERT_TRUE(pty.WriteAll({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}));
    EXPECT_TRUE(p.WaitOutput(reply));

    ASSERT_TRUE(p.Write("\x01h"));
    EXPECT_TRUE(p.WaitOutput("x quit, b send break"));
    ASSERT_TRUE(
        p.Write("\x01"
                "e"));
    EXPECT_TRUE(p.WaitOutput("local echo on"));
    ASSERT_TRUE(p.Write("k"));
    ASSERT_TRUE(pty.ReadExactly(got, 1));
    EXPECT_TRUE(p.WaitOutput("local echo on\r\nk"));
    // A pty has no modem lines: nothing is set, and the program says so.
    ASSERT_TRUE(
        p.Write("\x01"
                "d"));
    EXPECT_TRUE(p.WaitOutput("DTR: " + pty.SlavePath() + " has no modem lines"));
    EXPECT_EQ(p.Output().find("DTR off"), std::string::npos);
    ASSERT_TRUE(
        p.Write("\x01"
                "b"));
    EXPECT_TRUE(p.WaitOutput("break"));
    ASSERT_TRUE(p.Write("\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk);
    EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
}

TEST_F(CliTest, TelnetPeerIsToldTheWindowSizeAndItsChanges) {
    // A Telnet peer that asks (DO NAWS) hears the local terminal's size, and again whenever
    // the window changes; also when standard output is piped (| tee).
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "output piped" : "all on the terminal");
        test::TLoopbackServer server;
        TCliProcess p({"telnet://127.0.0.1:" + std::to_string(server.Port())}, TInput::Terminal,
                      {.StdoutPiped = piped});
        ASSERT_TRUE(p.SetWindowSize(100, 40));
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(p.WaitOutput("Ctrl-A h for help")) << p.Output();
        ASSERT_TRUE(peer.Send(std::string("\xff\xfd\x1f", 3)));  // DO NAWS
        // WILL NAWS, then IAC SB NAWS 100 40 IAC SE.
        const std::string first("\xff\xfb\x1f\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0", 12);
        ASSERT_TRUE(peer.WaitReceived(first.size()));
        EXPECT_EQ(peer.ReceivedText(), first);
        ASSERT_TRUE(p.SetWindowSize(132, 50));
        const std::string changed("\xff\xfa\x1f\x00\x84\x00\x32\xff\xf0", 9);
        ASSERT_TRUE(peer.WaitReceived(first.size() + changed.size()));
        EXPECT_EQ(peer.ReceivedText(), first + changed);
        ASSERT_TRUE(p.Write("\x01x"));
        EXPECT_EQ(p.WaitExit(), ExitOk) << p.Output();
    }
}

TEST_F(CliTest, SuspendGivesTheTerminalBackAndContinueTakesItAgain) {
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port())}, TInput::Terminal);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(p.WaitOutput("Ctrl-A h for help")) << p.Output();
    const termios raw = p.TerminalNow();
    p.Signal(SIGTSTP);
    ASSERT_TRUE(p.WaitStopped());
    EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
    p.Signal(SIGCONT);
    ASSERT_TRUE(
        test::PumpUntil([&] { return SameTerminalSettings(p.TerminalNow(), raw); }, ProgramWaitMs));
    ASSERT_TRUE(p.Write("after"));
    EXPECT_TRUE(peer.WaitFor("after"));
    ASSERT_TRUE(p.Write("\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk);
    EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
}

TEST_F(CliTest, StopAtThePasswordPromptRestoresTheTerminal) {
    // Ctrl-C typed at the prompt, and a termination sent: the first ends the program, with
    // echo back on. The proxy is never reached.
    struct TCase {
        const char* name;
        bool typed;
        int sig;
    };
    for (const TCase& c : {TCase{"Ctrl-C", true, SIGINT}, TCase{"SIGTERM", false, SIGTERM}}) {
        SCOPED_TRACE(c.name);
        TCliProcess p({Tcp(9), "--socks5", "127.0.0.1:9", "--socks-user", "vantor"},
                      TInput::Terminal);
        ASSERT_TRUE(p.WaitOutput("SOCKS password for vantor@127.0.0.1: ")) << p.Output();
        if (c.typed) {
            ASSERT_TRUE(p.Write("\x03"));
        } else {
            p.Signal(c.sig);
        }
        EXPECT_EQ(p.WaitExit(), 128 + c.sig) << p.Output();
        EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
    }
    // Without a terminal to ask on, the missing password is a usage problem.
    TCliProcess p({Tcp(9), "--socks5", "127.0.0.1:9", "--socks-user", "vantor"}, TInput::DevNull);
    EXPECT_EQ(p.WaitExit(), ExitUsage) << p.Error();
    EXPECT_NE(p.Error().find("VANTOR_SOCKS_PASSWORD"), std::string::npos) << p.Error();
}

TEST_F(CliTest, KeysWhileConnectingCanGiveUpAndNeverReachTheShell) {
    // A proxy that accepts and never answers keeps the connect under way.
    struct TCase {
        const char* name;
        const char* keys;
    };
    for (const TCase& c : {TCase{"Ctrl-C", "\x03"}, TCase{"Ctrl-A x", "\x01x"}}) {
        SCOPED_TRACE(c.name);
        test::TLoopbackServer silent;
        TCliProcess p({Tcp(9), "--socks5", "127.0.0.1:" + std::to_string(silent.Port()),
                       "--connect-timeout", "60000"},
                      TInput::Terminal, {.Env = {{"VANTOR_SOCKS_PASSWORD", "unused"}}});
        test::TLoopbackPeer proxy = silent.Accept();
        ASSERT_TRUE(proxy.Valid());
        // Typed ahead, then the key that gives up, then more: none of it is left for the shell.
        ASSERT_TRUE(p.Write(std::string("touch LEAK_MARK\r") + c.keys + "ls\r"));
        EXPECT_EQ(p.WaitExit(), ExitConnectFailed) << p.Output();
        EXPECT_NE(p.Output().find("given up"), std::string::npos) << p.Output();
        EXPECT_EQ(p.PendingTerminalInput(), 0);
        EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
    }
}

TEST_F(CliTest, ConnectTimeOutBoundsASilentNameLookUp) {
    // A name server that never answers, put in place for the program alone by a mount
    // namespace of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "a resolver of its own needs a mount namespace (root)";
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(0x7F530101);  // 127.83.1.1
    if (::bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(dns);
        GTEST_SKIP() << "cannot listen as a name server";
    }
    const std::string conf = "/tmp/vantor-silent-resolv-" + std::to_string(::getpid());
    std::ofstream(conf) << "nameserver 127.83.1.1\noptions timeout:30 attempts:5\n";
    const std::vector<std::string> wrapper = {
        "unshare", "-m", "sh", "-c",
        "mount --bind " + conf + " /etc/resolv.conf && exec \"$0\" \"$@\""};
    const std::string target = "tcp://silent-name.example.org:23";
    {
        TCliProcess p({target, "--connect-timeout", "500"}, TInput::DevNull, {.Wrapper = wrapper});
        EXPECT_EQ(p.WaitExit(), ExitConnectFailed) << p.Error();
        EXPECT_NE(p.Error().find("within 500 ms"), std::string::npos) << p.Error();
    }
    {
        // A termination during the look-up ends the program at once.
        TCliProcess p({target}, TInput::DevNull, {.Wrapper = wrapper});
        pollfd query{dns, POLLIN, 0};
        ASSERT_EQ(::poll(&query, 1, static_cast<int>(ProgramWaitMs)), 1);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.WaitExit(), 128 + SIGTERM) << p.Error();
    }
    ::close(dns);
    std::filesystem::remove(conf);
}

TEST_F(CliTest, FailedOutputAtTheEndIsNoSuccess) {
    {
        // A full disk under standard output when the script's last answer is written.
        test::TLoopbackServer server;
        TCliProcess p({Tcp(server.Port()), "--send", "q", "--expect", "done"}, TInput::DevNull,
                      {.StdoutPath = "/dev/full"});
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.WaitFor("q"));
        ASSERT_TRUE(peer.Send("all done"));
        EXPECT_EQ(p.WaitExit(), ExitRuntimeError) << p.Error();
        EXPECT_NE(p.Error().find("No space left on device"), std::string::npos) << p.Error();
    }
    {
        // A capture file on a full disk ends the run as a failure.
        test::TLoopbackServer server;
        TCliProcess p({Tcp(server.Port()), "--capture", "/dev/full"}, TInput::DevNull);
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Send("to be captured\n"));
        EXPECT_EQ(p.WaitExit(), ExitRuntimeError) << p.Error();
        EXPECT_NE(p.Error().find("cannot write the capture file /dev/full"), std::string::npos)
            << p.Error();
    }
    {
        // Standard output closed before the program started.
        test::TLoopbackServer server;
        TCliProcess p({Tcp(server.Port())}, TInput::DevNull, {.StdoutClosedAtStart = true});
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(peer.Send("nobody reads this\n"));
        EXPECT_EQ(p.WaitExit(), ExitOutputClosed) << p.Error();
        EXPECT_NE(p.Error().find("standard output was closed"), std::string::npos) << p.Error();
    }
}

TEST_F(CliTest, TerminalRestoredAfterSignals) {
    // SIGINT too: Ctrl-C is a byte in raw mode, but a SIGINT sent by kill ends the session.
    // SIGQUIT and SIGUSR1 end the program by their default action, the terminal restored
    // first.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(sig);
        test::TLoopbackServer server;
        TCliProcess p({Tcp(server.Port())}, TInput::Terminal);
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(p.WaitOutput("Ctrl-A h for help")) << p.Output();
        EXPECT_FALSE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
        p.Signal(sig);
        EXPECT_EQ(p.WaitExit(), 128 + sig);
        EXPECT_TRUE(SameTerminalSettings(p.TerminalNow(), p.TerminalBefore()));
        EXPECT_TRUE(peer.WaitClosed());
    }
}

}  // namespace
}  // namespace vantor::clitest
