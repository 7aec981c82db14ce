// vantor-cli's option parser, on every system the program is built for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_transfer.h"

namespace vantor::clitest {
namespace {

// Each row pairs an argument list with whether ParseCliOptions accepts it and, for a refusal, a
// piece the error message must contain; the match is by substring, so a row quotes only the words
// that matter, and errorPart is left empty and unchecked on accepted rows.
TEST(CliOptions, OptionTable) {
    struct TRow {
        std::vector<std::string> args;
        bool ok;
        std::string errorPart;
    };
    const std::vector<TRow> rows = {
        {{"COM11"}, true, ""},
        {{"/dev/ttyUSB0", "-b", "9600", "--framing", "7E2", "--flow", "rtscts"}, true, ""},
        {{"/dev/ttyUSB0", "--framing", "5N1.5"}, true, ""},
        {{"telnet://host"}, true, ""},
        {{"tcp://host:80", "--socks5", "proxy:1080", "--socks-user", "u"}, true, ""},
        {{"tcp://host:80", "--socks4", "proxy:1080", "--socks4a"}, true, ""},
        {{"--listen", "2323"}, true, ""},
        {{"--list"}, true, ""},
        {{"--listen", "0"}, false, "--listen wants PORT or ADDRESS:PORT"},
        {{"--listen", "[::1"}, false, "--listen wants PORT or ADDRESS:PORT"},
        {{"--listen", "::1"}, false, "--listen wants PORT or ADDRESS:PORT"},
        {{"--listen", "127.0.0.1:"}, false, "--listen wants PORT or ADDRESS:PORT"},
        {{"telnet://[::1"}, false, "in brackets"},
        {{"tcp://[::1]"}, false, "needs a port"},
        {{"tcp://::1"}, false, "needs a port"},
        {{"tcp://[::1]:0"}, false, "port of 1 .. 65535"},
        {{"tcp://[]:23"}, false, "in brackets"},
        {{"telnet://root:pw@host"}, false, "user name or password"},
        {{"tcp://[::1]:80", "--socks4", "proxy:1080"}, false, "SOCKS 4 carries IPv4"},
        {{"tcp://[::1]:80", "--socks4", "proxy:1080", "--socks4a"}, true, ""},
        {{"tcp://h:80", "--socks5", "[::1]:1080"}, true, ""},
        {{"tcp://h:80", "--socks5", "::1"}, false, "--socks5 wants HOST:PORT"},
        {{}, false, "no target"},
        {{"COM11", "--bogus"}, false, "unknown option '--bogus'"},
        {{"COM11", "-b", "fast"}, false, "-b wants a rate"},
        {{"COM11", "-b", "0"}, false, "-b wants a rate"},
        {{"COM11", "-b"}, false, "-b wants a value"},
        {{"COM11", "--framing", "9N1"}, false, "--framing wants"},
        {{"COM11", "--framing", "8X1"}, false, "--framing wants"},
        {{"COM11", "--framing", "8N3"}, false, "--framing wants"},
        {{"COM11", "--framing", "8N1.5"}, false, "one and a half"},
        {{"COM11", "--flow", "maybe"}, false, "--flow wants"},
        {{"COM11", "--dtr", "yes"}, false, "--dtr wants on or off"},
        {{"tcp://host"}, false, "needs a port"},
        {{"tcp://host:0"}, false, "port of 1 .. 65535"},
        {{"tcp://host:70000"}, false, "port of 1 .. 65535"},
        {{"ftp://host"}, false, "unknown target"},
        {{"COM11", "COM12"}, false, "more than one target"},
        {{"COM11", "--socks5", "p:1"}, false, "telnet:// and tcp://"},
        {{"tcp://h:1", "--socks4a"}, false, "--socks4a goes with --socks4"},
        {{"tcp://h:1", "--socks-user", "u"}, false, "goes with a proxy"},
        {{"tcp://h:1", "--reconnect"}, false, "serial ports only"},
        {{"COM11", "--half-close"}, false, "network connections only"},
        {{"tcp://h:1", "--timeout", "-5"}, false, "--timeout wants milliseconds"},
        {{"tcp://h:1", "--expect", ""}, false, "not empty"},
        {{"tcp://h:1", "--send", "a\\q"}, false, "unknown escape"},
        {{"tcp://h:1", "--send", "\\x4"}, false, "two hex digits"},
        {{"tcp://h:1", "--line-end", "nl"}, false, "--line-end wants"},
        {{"COM11", "--upload", "ymodem", "a", "b", "--overwrite", "-q"}, true, ""},
        {{"COM11", "--download", "xmodem1k", "out.bin"}, true, ""},
        {{"--download", "zmodem", "--", "COM11"}, true, ""},
        {{"COM11", "--upload", "kermit", "a"},
         false,
         "--upload wants a protocol: xmodem, xmodem1k, ymodem or zmodem, not 'kermit'"},
        {{"COM11", "--download", "y"}, false, "--download wants a protocol"},
        {{"COM11", "--upload", "xmodem", "a", "b"}, false, "xmodem sends one file only"},
        {{"COM11", "--upload", "xmodem1k", "a", "b"}, false, "sends one file only"},
        {{"COM11", "--upload", "ymodem"}, false, "wants the files to send"},
        {{"COM11", "--upload", "ymodem", "--send", "x"}, false, "wants the files to send"},
        {{"COM11", "--download", "xmodem"}, false, "wants the file to write"},
        {{"COM11", "--download", "xmodem1k", "--expect", "x"}, false, "wants the file to write"},
        {{"--upload", "ymodem", "a", "COM11"}, false, "give the target first"},
        {{"COM11", "--overwrite=yes"}, false, "--overwrite takes no value"},
        // What is quoted back stays on one line.
        {{"COM11", "--bad\nline\x1b"}, false, "unknown option '--bad?line?'"},
    };
    // Each row gets a fresh TCliOptions and error string, so nothing a previous row parsed can
    // make a later row pass.
    for (const TRow& row : rows) {
        std::string joined;
        // The joined arguments, with a trailing space, serve only as the SCOPED_TRACE label that
        // names the failing row.
        for (const auto& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        cli::TCliOptions options;
        std::string error;
        // The error is streamed on a mismatch, so a wrongly refused row shows why it was refused.
        EXPECT_EQ(cli::ParseCliOptions(row.args, options, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
        }
    }
}

// One parse with options before and after the target, checking the values that land in TCliOptions
// and the decoded --send text.
TEST(CliOptions, OptionValuesAndEscapes) {
    cli::TCliOptions o;
    std::string error;
    const std::vector<std::string> args = {"--send",
                                           "AT\\r\\x00\\\\",
                                           "--expect",
                                           "OK",
                                           "COM31",
                                           "--framing=7O2",
                                           "--send",
                                           "x",
                                           "-b",
                                           "57600",
                                           "--socks-user=ignored"};
    // --socks-user without a proxy is refused; drop it and look at the rest.
    std::vector<std::string> good(args.begin(), args.end() - 1);
    // good is args without its last element, so only the refused --socks-user=ignored is left out.
    ASSERT_TRUE(cli::ParseCliOptions(good, o, error)) << error;
    // COM31 yields ComNumber 31, and --framing=7O2 in its "=" form yields 7 data bits, odd parity
    // and 2 stop bits.
    EXPECT_EQ(o.ComNumber, 31);
    EXPECT_EQ(o.Baud, 57600);
    EXPECT_EQ(o.DataBits, 7);
    EXPECT_EQ(o.Parity, pOdd);
    EXPECT_EQ(o.StopBits, 2);
    // Only --send and --expect become steps, in command-line order; -b and --framing set fields
    // and add none.
    ASSERT_EQ(o.Steps.size(), 3u);
    EXPECT_EQ(o.Steps[0].Text, std::string("AT\r\0\\", 5));
    EXPECT_EQ(o.Steps[1].Kind, cli::TScriptStep::TKind::Expect);
    EXPECT_EQ(o.Steps[2].Text, "x");
    cli::TCliOptions t;
    ASSERT_TRUE(cli::ParseCliOptions(std::vector<std::string>{"telnet://example.org"}, t, error));
    EXPECT_EQ(t.NetPort, 23);
    EXPECT_EQ(t.Host, "example.org");
}

TEST(CliOptions, TransferStepsInCommandLineOrder) {
    cli::TCliOptions o;
    std::string error;
    // "ZMODEM" in capitals is accepted, "a b" is one file name containing a space, and "--" ends
    // the upload's file list so that the following "--download" is read as an option again.
    const std::vector<std::string> args = {
        "/dev/ttyS0", "--send", "rz\\r",      "--upload",   "ZMODEM",   "a b",
        "c",          "--",     "--download", "ymodem",     "--expect", "$ ",
        "--download", "xmodem", "sub/f.bin",  "--download", "ymodem"};
    ASSERT_TRUE(cli::ParseCliOptions(args, o, error)) << error;
    using TKind = cli::TScriptStep::TKind;
    // The six steps are send, upload, download ymodem, expect, download xmodem and download
    // ymodem.
    ASSERT_EQ(o.Steps.size(), 6u);
    EXPECT_EQ(o.Steps[1].Kind, TKind::Upload);
    EXPECT_EQ(o.Steps[1].Protocol, TTransferProtocol::Zmodem);
    EXPECT_EQ(o.Steps[1].Files, (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(o.Steps[2].Kind, TKind::Download);
    // A ymodem download may name no file, whereas an xmodem download must name the file to write,
    // as the option table shows.
    EXPECT_TRUE(o.Steps[2].Files.empty());
    EXPECT_EQ(o.Steps[3].Kind, TKind::Expect);
    EXPECT_EQ(o.Steps[4].Files, std::vector<std::string>{"sub/f.bin"});
    EXPECT_EQ(o.Steps[5].Protocol, TTransferProtocol::Ymodem);
    // A transfer takes the line: standard input is not sent.
    EXPECT_TRUE(o.HasSend);
    // Overwrite stays false unless --overwrite is given.
    EXPECT_FALSE(o.Overwrite);
}

TEST(CliOptions, TransferProgressLine) {
    using namespace std::chrono_literals;
    // One clock reading serves as both "now" and the base of FileStarted, so the elapsed time in
    // each row is exact.
    const auto now = TTransferProgress::TClock::now();
    struct TRow {
        std::string Name;
        std::int64_t Bytes;
        std::int64_t Size;
        std::chrono::milliseconds Elapsed;
        std::int32_t Errors;
        std::string Line;
    };
    // A FileSize of -1 means the size is unknown. 3000 bytes show as 2.9 KiB. For 512 of 1024
    // bytes after 1 s: 50%, 512 B/s, and 512 bytes still to go at 512 B/s give 0:01 left. Zero
    // elapsed time shows "-- B/s" and no time left. For the last row, 4 GiB less 1 MiB leaves 4095
    // MiB, which at 1 MiB/s is 4095 s, or 1:08:15. One error is written in the singular.
    const std::vector<TRow> rows = {
        {"", 0, -1, 0ms, 0, "waiting for the far end"},
        {"f.bin", 0, 3000, 0ms, 0, "f.bin  0 B / 2.9 KiB  0%  -- B/s  0 errors"},
        {"f.bin", 512, 1024, 1000ms, 1, "f.bin  512 B / 1.0 KiB  50%  512 B/s  1 error  0:01 left"},
        // A name without a size (XMODEM): no share, no time left.
        {"x", 3 << 20, -1, 2000ms, 2, "x  3.0 MiB  1.5 MiB/s  2 errors"},
        {"big", 1 << 20, std::int64_t{1} << 32, 1000ms, 0,
         "big  1.0 MiB / 4.0 GiB  0%  1.0 MiB/s  0 errors  1:08:15 left"},
    };
    for (const TRow& row : rows) {
        TTransferProgress progress;
        progress.FileName = row.Name;
        progress.FileBytes = row.Bytes;
        progress.FileSize = row.Size;
        progress.Errors = row.Errors;
        // FileStarted is placed Elapsed before now, which makes the rate Bytes divided by Elapsed.
        progress.FileStarted = now - row.Elapsed;
        EXPECT_EQ(cli::FormatTransferProgress(progress, now), row.Line);
    }
}

TEST(CliOptions, HostsAndListenAddresses) {
    struct TRow {
        std::vector<std::string> args;
        std::string host;
        std::uint16_t port;
        std::string listenHost;
        std::string socksHost;
    };
    // Brackets are stripped from IPv6 hosts, while a zone suffix such as %eth0 and a name such as
    // localhost are kept as written. A --listen with only a port leaves ListenHost empty, and a
    // target without a port falls back to 23 for telnet.
    const std::vector<TRow> rows = {
        {{"telnet://[::1]:2323"}, "::1", 2323, "", ""},
        {{"telnet://[::1]"}, "::1", 23, "", ""},
        {{"telnet://::1"}, "::1", 23, "", ""},  // a bare address where no port follows
        {{"tcp://[::1]:17008"}, "::1", 17008, "", ""},
        {{"tcp://[fe80::1%eth0]:22"}, "fe80::1%eth0", 22, "", ""},
        {{"tcp://127.0.0.1:80"}, "127.0.0.1", 80, "", ""},
        {{"tcp://h:80", "--socks5", "[::1]:1080"}, "h", 80, "", "::1"},
        {{"--listen", "2323"}, "", 2323, "", ""},
        {{"--listen", "127.0.0.1:2323"}, "", 2323, "127.0.0.1", ""},
        {{"--listen", "[::1]:2323"}, "", 2323, "::1", ""},
        {{"--listen", "localhost:2323"}, "", 2323, "localhost", ""},
    };
    for (const TRow& row : rows) {
        // The trace is labelled with the first and last argument only.
        SCOPED_TRACE(row.args.front() + " " + row.args.back());
        cli::TCliOptions o;
        std::string error;
        ASSERT_TRUE(cli::ParseCliOptions(row.args, o, error)) << error;
        EXPECT_EQ(o.Host, row.host);
        EXPECT_EQ(o.NetPort, row.port);
        EXPECT_EQ(o.ListenHost, row.listenHost);
        EXPECT_EQ(o.SocksHost, row.socksHost);
    }
    // A refused target keeps nothing of what it said.
    cli::TCliOptions o;
    std::string error;
    // This target is refused for carrying a user name or password (see the option table); the
    // error must quote neither of them back.
    EXPECT_FALSE(cli::ParseCliOptions(std::vector<std::string>{"telnet://root:pw@host"}, o, error));
    EXPECT_EQ(error.find("root"), std::string::npos) << error;
    EXPECT_EQ(error.find("pw"), std::string::npos) << error;
    EXPECT_TRUE(o.Host.empty());
    // Host and Target stay empty after the refusal.
    EXPECT_TRUE(o.Target.empty());
}

}  // namespace
}  // namespace vantor::clitest
