// vantor-cli.exe on Windows, the cases that need a console: a console control event (Ctrl-Break)
// sent to the program's process group, and keys typed into the console this test shares with
// the program (interactive mode, the SOCKS password prompt). Wine makes a console only on a
// terminal: there these cases run under script(1) (cli_windows_console_test in cli.cmake). The
// cases both systems run are in cli_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli_cases.h"
#include "fixtures/loopback.h"
#include "fixtures/socks_proxy.h"

// After the library's headers: the system's headers define macros named like the message
// numbers the library declares. winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace vantor::clitest {

std::vector<TBadInputRow> SystemBadInputRows() {
    return {};
}

namespace {

using cli::ExitOk;
using TInput = TCliProcess::TInput;

class CliWindows : public CliTest {};

// Gives this test a console to share with the program, when it has none yet.
void HaveConsole() {
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
}

TEST_F(CliWindows, ConsoleBreakEndsInOrderLikeAnInterrupt) {
    // The console control handler stands for SIGINT: the session ends in order with 130, and
    // what came before is written out.
    // Control events reach the processes of a console: the test needs one to share.
    HaveConsole();
    test::TLoopbackServer server;
    TCliProcess p({Tcp(server.Port())}, TInput::Pipe, {.OwnGroup = true});
    ASSERT_TRUE(p.Started());
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.Send("before the break\n"));
    ASSERT_TRUE(p.Write("sent\n"));
    // The program is connected once the peer has what it sent.
    ASSERT_TRUE(peer.WaitReceived(5));
    EXPECT_EQ(peer.ReceivedText(), "sent\n");
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(p.Id())))
        << ::GetLastError();
    EXPECT_EQ(p.WaitExit(), 130) << p.Error();
    EXPECT_EQ(p.Output(), "before the break\n");
}

// Types text into the console as key presses.
bool TypeKeys(HANDLE console, const std::wstring& text) {
    std::vector<INPUT_RECORD> records;
    for (wchar_t c : text) {
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD r{};
            r.EventType = KEY_EVENT;
            r.Event.KeyEvent.bKeyDown = down;
            r.Event.KeyEvent.wRepeatCount = 1;
            r.Event.KeyEvent.uChar.UnicodeChar = c;
            // Line input ends a line on the Enter key.
            if (c == L'\r') r.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            records.push_back(r);
        }
    }
    DWORD written = 0;
    return ::WriteConsoleInputW(console, records.data(), static_cast<DWORD>(records.size()),
                                &written) &&
           written == records.size();
}

// What the console's screen buffer shows, as text (ASCII; other characters as '?').
std::string ConsoleScreenText() {
    HANDLE out =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::string text;
    if (out != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(out, &info)) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        std::wstring buffer(cells, L' ');
        DWORD read = 0;
        if (::ReadConsoleOutputCharacterW(out, buffer.data(), cells, COORD{0, 0}, &read)) {
            for (DWORD i = 0; i < read; ++i) {
                text += buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?';
            }
        }
    }
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    return text;
}

TEST_F(CliWindows, InteractiveKeysPassRawAndConsoleIsRestoredAfterQuit) {
    // The program shares this test's console: keys typed into it (Ctrl-C and Ctrl-A among them)
    // go to the peer as bytes, Ctrl-A x quits, and the console's modes are as before.
    HaveConsole();
    HANDLE console =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD before = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &before));
    test::TLoopbackServer server;
    // Ctrl-C typed while the console is not yet raw must not end this test.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    TCliProcess p({Tcp(server.Port())}, TInput::Terminal);
    ASSERT_TRUE(p.Started());
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.Send("from the peer"));
    // The console is raw once the program says it is connected.
    ASSERT_TRUE(p.WaitError("connected to")) << p.Error();
    ASSERT_TRUE(TypeKeys(console, L"h\x03\x01\x01\u00e9"));
    ASSERT_TRUE(peer.WaitReceived(5)) << p.Error();
    EXPECT_EQ(peer.ReceivedText(), "h\x03\x01\xc3\xa9");
    ASSERT_TRUE(TypeKeys(console, L"\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_NE(p.Output().find("from the peer"), std::string::npos) << p.Output();
    DWORD after = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &after));
    EXPECT_EQ(after, before);
    ::CloseHandle(console);
}

TEST_F(CliWindows, SocksPasswordIsAskedOnTheConsoleWithoutEcho) {
    // No password in the environment: it is asked for on the console, and goes to the proxy.
    HaveConsole();
    HANDLE console =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD before = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &before));
    // Takes the greeting, asks for user name and password, grants the request and holds the
    // line as if it led to the target.
    test::TScriptedSocksProxy proxy(
        {test::TSocksStep::Expect(4), test::TSocksStep::Send({5, 2}), test::TSocksStep::Expect(1),
         test::TSocksStep::ExpectCounted(), test::TSocksStep::ExpectCounted(),
         test::TSocksStep::Send({1, 0}), test::TSocksStep::Expect(10),
         test::TSocksStep::Send({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), test::TSocksStep::Hold()});
    ::SetEnvironmentVariableA("VANTOR_SOCKS_PASSWORD", nullptr);
    TCliProcess p({"tcp://127.0.0.1:9", "--socks5", "127.0.0.1:" + std::to_string(proxy.Port()),
                   "--socks-user", "vantor"},
                  TInput::Terminal);
    ASSERT_TRUE(p.Started());
    // Typed ahead: the console keeps the keys until the prompt reads them.
    ASSERT_TRUE(TypeKeys(console, L"typed-Pa55word\r"));
    ASSERT_TRUE(p.WaitError("connected to")) << p.Error();
    // The login as the proxy got it: version 1, the user name and the password, each counted.
    const std::vector<std::uint8_t> got = proxy.Received();
    const std::string login = std::string("\x01\x06vantor\x0etyped-Pa55word");
    EXPECT_NE(std::string(got.begin(), got.end()).find(login), std::string::npos)
        << proxy.Failure();
    ASSERT_TRUE(TypeKeys(console, L"\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Error().find("Pa55word"), std::string::npos) << p.Error();
    // The console shows the prompt and not the password.
    const std::string screen = ConsoleScreenText();
    EXPECT_NE(screen.find("SOCKS password for vantor@127.0.0.1: "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Pa55word"), std::string::npos) << screen;
    DWORD after = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &after));
    EXPECT_EQ(after, before);
    ::CloseHandle(console);
}

}  // namespace
}  // namespace vantor::clitest
