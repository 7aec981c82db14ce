// vantor-cli.exe on Windows as a child process on pipes (its script and streaming modes): a
// loopback TCP echo written here on Winsock, busybox telnetd on the Linux host when the test
// run names it (VANTOR_TEST_TELNETD=127.0.0.1:PORT, started by scripts/test-windows), usage
// errors and a reader that goes away. The interactive cases need a console of the test's own
// and stay with the Linux suite, which drives them through a pseudo-terminal.
#include <gtest/gtest.h>

#include "cli/cli_options.h"

// After the library's headers: the system's headers define macros named like the message
// numbers the library declares. winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::clitest {
namespace {

using cli::ExitConnectFailed;
using cli::ExitOk;
using cli::ExitOutputClosed;
using cli::ExitUsage;

// Generous limit for a wait on the program.
constexpr DWORD ProgramWaitMs = 20000;

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// The program, found from this test's own place (the build folder's layout).
std::wstring ProgramPath() {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::filesystem::path dir = std::filesystem::path(std::wstring(self, n)).parent_path();
    return (dir / VANTOR_CLI_RELATIVE_PATH).lexically_normal().wstring();
}

// One argument quoted the way the C runtime splits a command line again.
std::wstring Quoted(const std::string& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// Collects what the child writes to one pipe.
class TPipeReader {
public:
    explicit TPipeReader(HANDLE pipe) : pipe_(pipe) {
        thread_ = std::thread([this] {
            char buffer[4096];
            DWORD n = 0;
            while (::ReadFile(pipe_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                std::lock_guard lock(mutex_);
                text_.append(buffer, n);
                came_.notify_all();
            }
        });
    }
    ~TPipeReader() {
        Finish();
        ::CloseHandle(pipe_);
    }
    // Waits until the child closed its end (it ended).
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool WaitText(const std::string& part) {
        std::unique_lock lock(mutex_);
        return came_.wait_for(lock, std::chrono::milliseconds(ProgramWaitMs),
                              [&] { return text_.find(part) != std::string::npos; });
    }

private:
    HANDLE pipe_;
    std::mutex mutex_;
    std::condition_variable came_;
    std::string text_;
    std::thread thread_;
};

class TWinCliProcess {
public:
    // ownGroup: the program gets a process group of its own (for console control events) and
    // shares this test's console; otherwise it runs on a console of its own without a window.
    // Console: standard input is the console this test shares with the program (CONIN$).
    enum class TInput { Pipe, File, Console };

    TWinCliProcess(const std::vector<std::string>& args, TInput input = TInput::Pipe,
                   const std::wstring& inputFile = {}, bool readOutput = true,
                   bool ownGroup = false) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        HANDLE childErr = nullptr;
        HANDLE outRead = nullptr;
        HANDLE errRead = nullptr;
        if (input == TInput::Pipe) {
            if (!::CreatePipe(&childIn, &in_, &inherit, 0)) return;
            ::SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        } else if (input == TInput::File) {
            childIn = ::CreateFileW(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
        } else {
            childIn = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                    nullptr);
        }
        if (!::CreatePipe(&outRead, &childOut, &inherit, 0) ||
            !::CreatePipe(&errRead, &childErr, &inherit, 0)) {
            return;
        }
        ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        std::wstring commandLine = Quoted(std::filesystem::path(ProgramPath()).string());
        for (const std::string& a : args) commandLine += L" " + Quoted(a);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = childErr;
        PROCESS_INFORMATION info{};
        const std::wstring program = ProgramPath();
        if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             ownGroup                   ? CREATE_NEW_PROCESS_GROUP
                             : input == TInput::Console ? 0
                                                        : CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            id_ = info.dwProcessId;
            ::CloseHandle(info.hThread);
        }
        ::CloseHandle(childIn);
        ::CloseHandle(childOut);
        ::CloseHandle(childErr);
        if (readOutput) {
            out_ = std::make_unique<TPipeReader>(outRead);
        } else {
            ::CloseHandle(outRead);  // a reader that went away
        }
        err_ = std::make_unique<TPipeReader>(errRead);
    }

    ~TWinCliProcess() {
        CloseInput();
        if (process_ != nullptr) {
            if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
                ::TerminateProcess(process_, 1);
            }
            ::CloseHandle(process_);
        }
    }
    TWinCliProcess(const TWinCliProcess&) = delete;
    TWinCliProcess& operator=(const TWinCliProcess&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }

    bool Write(const std::string& bytes) {
        DWORD written = 0;
        return in_ != nullptr &&
               ::WriteFile(in_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr) &&
               written == bytes.size();
    }
    void CloseInput() {
        if (in_ != nullptr) ::CloseHandle(in_);
        in_ = nullptr;
    }

    // The exit code, or -1 when the program did not end in time (it is then ended).
    int WaitExit(DWORD timeoutMs = ProgramWaitMs) {
        if (process_ == nullptr) return -1;
        if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process_, 1);
            ::WaitForSingleObject(process_, INFINITE);
            return -1;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        if (out_) out_->Finish();
        err_->Finish();
        return static_cast<int>(code);
    }

    std::string Output() { return out_ ? out_->Text() : std::string(); }
    bool WaitError(const std::string& part) { return err_->WaitText(part); }
    std::string Error() { return err_->Text(); }

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    HANDLE in_ = nullptr;
    std::unique_ptr<TPipeReader> out_;
    std::unique_ptr<TPipeReader> err_;
};

// A listening socket on 127.0.0.1, on a port the system picks.
class TListener {
public:
    TListener() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 1) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~TListener() {
        Close();
        ::WSACleanup();
    }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    SOCKET Socket() const { return socket_; }
    std::uint16_t Port() const { return port_; }
    // Also ends an accept that waits.
    void Close() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// A loopback TCP peer on Winsock: accepts one client, then runs its part in a thread.
class TEchoPeer {
public:
    ~TEchoPeer() {
        listener_.Close();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t Port() const { return listener_.Port(); }
    std::string Target() const { return "tcp://127.0.0.1:" + std::to_string(Port()); }

    // Echoes what comes until count bytes came back, then closes (which ends the program).
    void EchoThenClose(std::size_t count) {
        thread_ = std::thread([this, count] {
            const SOCKET client = ::accept(listener_.Socket(), nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::size_t echoed = 0;
            char buffer[4096];
            while (echoed < count) {
                const int n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                received_.append(buffer, n);
                if (::send(client, buffer, n, 0) != n) break;
                echoed += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SD_BOTH);
            ::closesocket(client);
        });
    }
    // Sends text, then waits for the client to go (what it sent is kept).
    void SendThenRead(const std::string& text) {
        thread_ = std::thread([this, text] {
            const SOCKET client = ::accept(listener_.Socket(), nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            ::send(client, text.data(), static_cast<int>(text.size()), 0);
            char buffer[4096];
            for (;;) {
                const int n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                received_.append(buffer, n);
                came_.notify_all();
            }
            ::closesocket(client);
        });
    }
    // Waits until count bytes came from the client.
    bool WaitReceived(std::size_t count) {
        std::unique_lock lock(mutex_);
        return came_.wait_for(lock, std::chrono::milliseconds(ProgramWaitMs),
                              [&] { return received_.size() >= count; });
    }
    std::string ReceivedSoFar() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string Received() {
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    TListener listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable came_;
    std::string received_;
};

// A SOCKS 5 proxy that takes a user name and password, keeps them, and then holds the
// connection as if it led to the target.
class TSocks5Peer {
public:
    TSocks5Peer() {
        thread_ = std::thread([this] {
            const SOCKET client = ::accept(listener_.Socket(), nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string b;
            // Greeting: version, methods; the answer picks user name and password.
            if (Take(client, 2, b) && Take(client, static_cast<unsigned char>(b[1]), b)) {
                Put(client, std::string("\x05\x02", 2));
            }
            std::string user;
            std::string password;
            if (Take(client, 2, b) && Take(client, static_cast<unsigned char>(b[1]), user) &&
                Take(client, 1, b) && Take(client, static_cast<unsigned char>(b[0]), password)) {
                {
                    std::lock_guard lock(mutex_);
                    user_ = user;
                    password_ = password;
                }
                Put(client, std::string("\x01\x00", 2));
            }
            // The request (IPv4 or a name), answered as granted.
            if (Take(client, 4, b)) {
                const std::size_t rest = b[3] == 1 ? 6 : 0;
                if (b[3] == 3 && Take(client, 1, b)) {
                    Take(client, static_cast<unsigned char>(b[0]) + 2u, b);
                } else if (rest != 0) {
                    Take(client, rest, b);
                }
                Put(client, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            }
            char buffer[256];
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::closesocket(client);
        });
    }
    ~TSocks5Peer() {
        listener_.Close();
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t Port() const { return listener_.Port(); }
    std::string Password() {
        std::lock_guard lock(mutex_);
        return password_;
    }
    std::string User() {
        std::lock_guard lock(mutex_);
        return user_;
    }

private:
    static bool Take(SOCKET s, std::size_t n, std::string& out) {
        out.assign(n, '\0');
        for (std::size_t done = 0; done < n;) {
            const int got = ::recv(s, out.data() + done, static_cast<int>(n - done), 0);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    static void Put(SOCKET s, const std::string& bytes) {
        ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    }

    TListener listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::string user_;
    std::string password_;
};

// One line on standard error, naming the program.
void ExpectOneErrorLine(const std::string& e) {
    EXPECT_EQ(e.rfind("vantor-cli: ", 0), 0u) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
}

TEST(CliWindows, UsageVersionAndRefusedTable) {
    // A port nobody listens on: bound and closed again.
    std::uint16_t unused = 0;
    {
        TEchoPeer closed;
        unused = closed.Port();
    }
    struct TRow {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string outPart;
        std::string errorPart;
    };
    const std::vector<TRow> rows = {
        {"version", {"--version"}, ExitOk, "vantor-cli ", ""},
        // The device map's ports (Wine's prefix names COM1 there), or a notice that there are
        // none; never a failure.
        {"list", {"--list"}, ExitOk, "", ""},
        {"unknown option", {"COM11", "--nope"}, ExitUsage, "", "unknown option"},
        {"refused",
         {"tcp://127.0.0.1:" + std::to_string(unused)},
         ExitConnectFailed,
         "",
         "refused"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TWinCliProcess p(row.args);
        ASSERT_TRUE(p.Started());
        p.CloseInput();
        EXPECT_EQ(p.WaitExit(), row.code) << p.Error();
        EXPECT_NE(p.Output().find(row.outPart), std::string::npos) << p.Output();
        if (!row.errorPart.empty()) {
            EXPECT_NE(p.Error().find(row.errorPart), std::string::npos) << p.Error();
            ExpectOneErrorLine(p.Error());
        }
    }
}

TEST(CliWindows, AllByteValuesPassBothWaysOverRawTcp) {
    TEchoPeer peer;
    const std::string bytes = AllBytes();
    peer.EchoThenClose(bytes.size());
    TWinCliProcess p({peer.Target()});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.Write(bytes));
    // The peer's close ends the session; the input stays open until then.
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_EQ(p.Output(), bytes);
    EXPECT_EQ(peer.Received(), bytes);
}

TEST(CliWindows, FileOnStandardInputIsSentWholeWithLineEnds) {
    // A file cannot be waited on like a pipe: it is read at the session's own pace.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("vantor-cli-input-" + std::to_string(::GetCurrentProcessId()));
    std::string content;
    for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + "\n";
    std::ofstream(path, std::ios::binary) << content;
    std::string expected;
    for (char c : content) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    TEchoPeer peer;
    peer.EchoThenClose(expected.size());
    TWinCliProcess p({peer.Target(), "--line-end", "crlf"}, TWinCliProcess::TInput::File,
                     path.wstring());
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_TRUE(peer.Received() == expected) << peer.Received().size();
    std::filesystem::remove(path);
}

TEST(CliWindows, ClosedStandardOutputEndsCleanly) {
    TEchoPeer peer;
    peer.SendThenRead("output nobody reads\n");
    TWinCliProcess p({peer.Target()}, TWinCliProcess::TInput::Pipe, {}, /*readOutput=*/false);
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.WaitExit(), ExitOutputClosed);
    EXPECT_NE(p.Error().find("standard output was closed"), std::string::npos) << p.Error();
    ExpectOneErrorLine(p.Error());
}

TEST(CliWindows, ConsoleBreakEndsInOrderLikeAnInterrupt) {
    // The console control handler stands for SIGINT: the session ends in order with 130, and
    // what came before is written out.
    // Control events reach the processes of a console: the test needs one to share.
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
    TEchoPeer peer;
    peer.SendThenRead("before the break\n");
    TWinCliProcess p({peer.Target()}, TWinCliProcess::TInput::Pipe, {}, true, /*ownGroup=*/true);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.Write("sent\n"));
    // The program is connected once the peer has what it sent.
    ASSERT_TRUE(peer.WaitReceived(5));
    EXPECT_EQ(peer.ReceivedSoFar(), "sent\n");
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, p.Id())) << ::GetLastError();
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

TEST(CliWindows, InteractiveKeysPassRawAndConsoleIsRestoredAfterQuit) {
    // The program shares this test's console: keys typed into it (Ctrl-C and Ctrl-A among them)
    // go to the peer as bytes, Ctrl-A x quits, and the console's modes are as before.
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
    HANDLE console =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD before = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &before));
    TEchoPeer peer;
    peer.SendThenRead("from the peer");
    // Ctrl-C typed while the console is not yet raw must not end this test.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    TWinCliProcess p({peer.Target()}, TWinCliProcess::TInput::Console);
    ASSERT_TRUE(p.Started());
    // The console is raw once the program says it is connected.
    ASSERT_TRUE(p.WaitError("connected to")) << p.Error();
    ASSERT_TRUE(TypeKeys(console, L"h\x03\x01\x01\u00e9"));
    ASSERT_TRUE(peer.WaitReceived(5)) << p.Error();
    EXPECT_EQ(peer.ReceivedSoFar(), "h\x03\x01\xc3\xa9");
    ASSERT_TRUE(TypeKeys(console, L"\x01x"));
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_NE(p.Output().find("from the peer"), std::string::npos) << p.Output();
    DWORD after = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &after));
    EXPECT_EQ(after, before);
    ::CloseHandle(console);
}

TEST(CliWindows, SocksPasswordIsAskedOnTheConsoleWithoutEcho) {
    // No password in the environment: it is asked for on the console, and goes to the proxy.
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
    HANDLE console =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD before = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &before));
    TSocks5Peer proxy;
    ::SetEnvironmentVariableA("VANTOR_SOCKS_PASSWORD", nullptr);
    TWinCliProcess p({"tcp://127.0.0.1:9", "--socks5", "127.0.0.1:" + std::to_string(proxy.Port()),
                      "--socks-user", "vantor"},
                     TWinCliProcess::TInput::Console);
    ASSERT_TRUE(p.Started());
    // Typed ahead: the console keeps the keys until the prompt reads them.
    ASSERT_TRUE(TypeKeys(console, L"typed-Pa55word\r"));
    ASSERT_TRUE(p.WaitError("connected to")) << p.Error();
    EXPECT_EQ(proxy.User(), "vantor");
    EXPECT_EQ(proxy.Password(), "typed-Pa55word");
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

TEST(CliWindows, TelnetSessionWithBusybox) {
    const char* telnetd = std::getenv("VANTOR_TEST_TELNETD");
    if (telnetd == nullptr || *telnetd == '\0') {
        GTEST_SKIP() << "VANTOR_TEST_TELNETD names no busybox telnetd (scripts/test-windows "
                        "starts one)";
    }
    TWinCliProcess p({std::string("telnet://") + telnetd, "--send", "echo vantor$((40+2))",
                      "--line-end", "cr", "--expect", "vantor42", "--send", "exit", "--timeout",
                      "10000"});
    ASSERT_TRUE(p.Started());
    p.CloseInput();
    EXPECT_EQ(p.WaitExit(), ExitOk) << p.Error();
    EXPECT_NE(p.Output().find("vantor42"), std::string::npos) << p.Output();
}

}  // namespace
}  // namespace vantor::clitest
