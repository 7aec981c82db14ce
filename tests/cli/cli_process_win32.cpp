// vantor-cli.exe as a child process for the tests, on Windows: CreateProcess with pipes for its
// standard streams (a thread per output pipe collects what it writes), its standard input a
// pipe, a file or the console this test shares with it.
#include "cli_process.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace vantor::clitest {

namespace {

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

// Sets environment variables for as long as it lives (a child started meanwhile inherits
// them), and puts back what was there before.
class TScopedEnvironment {
public:
    explicit TScopedEnvironment(const std::map<std::string, std::string>& env) {
        for (const auto& [name, value] : env) {
            std::optional<std::string> old;
            const DWORD size = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
            if (size > 0) {
                std::string buffer(size, '\0');
                const DWORD got = ::GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
                buffer.resize(got);
                old = buffer;
            }
            saved_.emplace_back(name, old);
            ::SetEnvironmentVariableA(name.c_str(), value.c_str());
        }
    }
    ~TScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            ::SetEnvironmentVariableA(name.c_str(), old ? old->c_str() : nullptr);
        }
    }
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// Collects what the child writes to one pipe, until the child closes its end.
class TCliProcess::TPipeReader {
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
            std::lock_guard lock(mutex_);
            ended_ = true;
            came_.notify_all();
        });
    }
    ~TPipeReader() {
        Finish();
        ::CloseHandle(pipe_);
    }
    TPipeReader(const TPipeReader&) = delete;
    TPipeReader& operator=(const TPipeReader&) = delete;

    // Waits until the child closed its end (it ended).
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // Waits until the text came, or the pipe ended without it.
    bool WaitText(std::string_view part, std::uint32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        came_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return ended_ || text_.find(part) != std::string::npos; });
        return text_.find(part) != std::string::npos;
    }

private:
    HANDLE pipe_;
    mutable std::mutex mutex_;
    std::condition_variable came_;
    std::string text_;
    bool ended_ = false;
    std::thread thread_;
};

TCliProcess::TCliProcess(std::vector<std::string> args, TInput input, TOptions options) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    HANDLE childErr = nullptr;
    HANDLE outRead = nullptr;
    HANDLE errRead = nullptr;
    if (input == TInput::Pipe || input == TInput::DevNull) {
        HANDLE writeEnd = nullptr;
        if (!::CreatePipe(&childIn, &writeEnd, &inherit, 0)) return;
        ::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
        in_ = writeEnd;
    } else if (input == TInput::File) {
        childIn = ::CreateFileW(std::filesystem::path(options.InputFile).wstring().c_str(),
                                GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    } else {
        childIn =
            ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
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
    // A program that does not share this test's console gets one of its own, without a window.
    const DWORD flags = options.OwnGroup            ? CREATE_NEW_PROCESS_GROUP
                        : input == TInput::Terminal ? 0
                                                    : CREATE_NO_WINDOW;
    {
        TScopedEnvironment environment(options.Env);
        if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            id_ = info.dwProcessId;
            ::CloseHandle(info.hThread);
        }
    }
    ::CloseHandle(childIn);
    ::CloseHandle(childOut);
    ::CloseHandle(childErr);
    if (input == TInput::DevNull) CloseInput();
    if (options.CloseStdout) {
        ::CloseHandle(outRead);  // a reader that went away
    } else {
        out_ = std::make_unique<TPipeReader>(outRead);
    }
    err_ = std::make_unique<TPipeReader>(errRead);
}

TCliProcess::~TCliProcess() {
    CloseInput();
    if (process_ != nullptr) {
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_, 1);
            ::WaitForSingleObject(process_, INFINITE);
        }
        ::CloseHandle(process_);
    }
}

bool TCliProcess::Started() const {
    return process_ != nullptr;
}

long long TCliProcess::Id() const {
    return id_;
}

bool TCliProcess::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (in_ != nullptr && done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(in_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &written, nullptr)) {
            return false;
        }
        done += written;
    }
    return in_ != nullptr;
}

void TCliProcess::CloseInput() {
    if (in_ != nullptr) ::CloseHandle(in_);
    in_ = nullptr;
}

bool TCliProcess::WaitOutput(std::string_view text, std::uint32_t timeoutMs) {
    return out_ && out_->WaitText(text, timeoutMs);
}

bool TCliProcess::WaitError(std::string_view text, std::uint32_t timeoutMs) {
    return err_ && err_->WaitText(text, timeoutMs);
}

int TCliProcess::WaitExit(std::uint32_t timeoutMs) {
    if (process_ == nullptr) return -1;
    if (::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, INFINITE);
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    if (out_) out_->Finish();
    if (err_) err_->Finish();
    return static_cast<int>(code);
}

std::string TCliProcess::Output() const {
    return out_ ? out_->Text() : std::string();
}

std::string TCliProcess::Error() const {
    return err_ ? err_->Text() : std::string();
}

long long ThisProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace vantor::clitest
