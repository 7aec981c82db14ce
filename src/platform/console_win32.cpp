// The console on Windows. The raw mode turns off line input, echo and the processing of
// Ctrl-C, asks for keys as VT sequences (arrows arrive as ESC [ A ...) and for VT processing
// of the output, and switches both code pages to UTF-8; everything is put back on every way
// out, also when a second stop request ends the program at once.
//
// Standard input has no readiness the message loop could watch, so a reader thread reads it
// (console key events, or a pipe's bytes) into a bounded queue and posts a message to a hidden
// window of the console; the main thread takes the bytes from the queue. The console control
// handler (Ctrl-C, Ctrl-Break, the window closing, log-off, shut-down) posts a message too.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/message_loop.h"
#include "platform/sys_error.h"
#include "platform/utf8.h"

// After the layer's headers: the system's headers define macros named like the message numbers
// that message_loop.h declares.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
// windows.h names its PostMessageA or PostMessageW this way; here it is the message loop's.
#undef PostMessage

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

namespace vantor {

namespace {

constexpr const char* ConsoleWindowClass = "vantorCliConsole";
constexpr std::uint32_t MsgInput = WM_USER + 1;
constexpr std::uint32_t MsgStop = WM_USER + 2;
constexpr std::uint32_t MsgResize = WM_USER + 3;

// The reader thread reads no further ahead than this.
constexpr std::size_t QueueLimit = 65536;
constexpr DWORD ReadChunk = 16384;
constexpr UINT Utf8 = 65001;
// How long the control handler keeps the process alive (the system ends it when the handler
// returns from a close, log-off or shut-down) while the main thread ends the session.
constexpr DWORD OrderlyEndMs = 4000;

thread_local DWORD lastError = 0;

// What the control handler needs: where to post, and what to restore when a second request
// asks for an immediate end.
struct TEmergency {
    std::atomic<bool> armed{false};
    HANDLE in = nullptr;
    DWORD inMode = 0;
    HANDLE out = nullptr;
    DWORD outMode = 0;
    UINT inCodePage = 0;
    UINT outCodePage = 0;
};
TEmergency emergency;
std::atomic<TWnd> stopWindow{0};
std::atomic<int> stopCount{0};
HANDLE endedEvent = nullptr;

void RestoreEmergency() {
    if (!emergency.armed.exchange(false)) return;
    ::SetConsoleMode(emergency.in, emergency.inMode);
    if (emergency.out != nullptr) ::SetConsoleMode(emergency.out, emergency.outMode);
    if (emergency.inCodePage != 0) ::SetConsoleCP(emergency.inCodePage);
    if (emergency.outCodePage != 0) ::SetConsoleOutputCP(emergency.outCodePage);
}

// The exit codes a POSIX system gives for the matching signals (128 + number).
int ExitCodeForControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return 128 + 2;  // SIGINT
        case CTRL_CLOSE_EVENT:
            return 128 + 1;  // SIGHUP
        default:
            return 128 + 15;  // SIGTERM
    }
}

BOOL WINAPI OnControl(DWORD type) {
    const int code = ExitCodeForControl(type);
    if (stopCount.fetch_add(1) > 0) {
        // The orderly end did not come: restore the console and end now.
        RestoreEmergency();
        ::ExitProcess(static_cast<UINT>(code));
    }
    const TWnd wnd = stopWindow.load();
    if (wnd == 0 || !PostMessage(wnd, MsgStop, static_cast<TWParam>(code), 0)) {
        RestoreEmergency();
        ::ExitProcess(static_cast<UINT>(code));
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        if (endedEvent != nullptr) ::WaitForSingleObject(endedEvent, OrderlyEndMs);
    }
    return TRUE;
}

TConsoleWrite WriteAllTo(HANDLE handle, const char* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes + done, piece, &written, nullptr)) {
            lastError = ::GetLastError();
            return lastError == ERROR_BROKEN_PIPE || lastError == ERROR_NO_DATA ||
                           lastError == ERROR_PIPE_NOT_CONNECTED
                       ? TConsoleWrite::Closed
                       : TConsoleWrite::Failed;
        }
        if (written == 0) {
            // Nothing taken and no error: going on would never end.
            lastError = ERROR_WRITE_FAULT;
            return TConsoleWrite::Failed;
        }
        done += written;
    }
    return TConsoleWrite::Done;
}

// UTF-16 from the console to UTF-8, a surrogate pair possibly split over two calls.
void AppendConsoleUnit(wchar_t c, wchar_t& highSurrogate, std::string& out) {
    std::uint32_t code = c;
    if (c >= 0xD800 && c <= 0xDBFF) {
        highSurrogate = c;
        return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
        if (highSurrogate == 0) return;
        code =
            0x10000 + ((static_cast<std::uint32_t>(highSurrogate) - 0xD800) << 10) + (c - 0xDC00);
    }
    highSurrogate = 0;
    AppendUtf8(out, code);
}

// Keys that carry no character, as the VT sequences a console with VT input would give (for
// consoles that do not have that mode).
const char* VtSequenceForKey(WORD key) {
    switch (key) {
        case VK_UP:
            return "\x1b[A";
        case VK_DOWN:
            return "\x1b[B";
        case VK_RIGHT:
            return "\x1b[C";
        case VK_LEFT:
            return "\x1b[D";
        case VK_HOME:
            return "\x1b[H";
        case VK_END:
            return "\x1b[F";
        case VK_INSERT:
            return "\x1b[2~";
        case VK_DELETE:
            return "\x1b[3~";
        case VK_PRIOR:
            return "\x1b[5~";
        case VK_NEXT:
            return "\x1b[6~";
        case VK_F1:
            return "\x1bOP";
        case VK_F2:
            return "\x1bOQ";
        case VK_F3:
            return "\x1bOR";
        case VK_F4:
            return "\x1bOS";
        default:
            return nullptr;
    }
}

// The queue between the reader thread and the main thread. Shared by both, so that a reader
// thread still blocked in a read when the console goes away touches nothing freed.
struct TInputQueue {
    std::mutex mutex;
    std::condition_variable room;
    std::string bytes;
    bool ended = false;
    std::string error;
    bool stop = false;
    bool posted = false;
    bool paused = false;
    TWnd window = 0;
    HANDLE in = nullptr;
    HANDLE stopEvent = nullptr;
    bool keys = false;  // console key events (raw mode); else ReadFile
    bool vtInput = false;

    TInputQueue() = default;
    TInputQueue(const TInputQueue&) = delete;
    TInputQueue& operator=(const TInputQueue&) = delete;
    // The last owner (the console, or a reader left behind) closes the stop event.
    ~TInputQueue() {
        if (stopEvent != nullptr) ::CloseHandle(stopEvent);
    }

    // Called with the lock held: tells the main thread there is something to take.
    void PostLocked() {
        if (posted || paused) return;
        if (!bytes.empty() || ended) posted = PostMessage(window, MsgInput, 0, 0);
    }

    // Waits for room; false when the reader is to stop.
    bool WaitRoom() {
        std::unique_lock lock(mutex);
        room.wait(lock, [this] { return stop || bytes.size() < QueueLimit; });
        return !stop;
    }

    void Add(const std::string& more, bool end, const std::string& why = {}) {
        std::lock_guard lock(mutex);
        bytes += more;
        if (end) {
            ended = true;
            error = why;
        }
        PostLocked();
    }

    void ReadBytes() {
        char buffer[ReadChunk];
        while (WaitRoom()) {
            DWORD n = 0;
            if (!::ReadFile(in, buffer, sizeof buffer, &n, nullptr)) {
                const DWORD e = ::GetLastError();
                if (e == ERROR_OPERATION_ABORTED) return;
                const bool plainEnd = e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF;
                Add({}, true, plainEnd ? std::string() : SystemErrorText(static_cast<int>(e)));
                return;
            }
            // A read of no bytes is the end of a file or a pipe (Wine gives it for a Unix
            // pipe whose writer is gone).
            Add(std::string(buffer, n), n == 0);
            if (n == 0) return;
        }
    }

    void ReadKeys() {
        INPUT_RECORD records[64];
        wchar_t highSurrogate = 0;
        HANDLE handles[2] = {in, stopEvent};
        while (WaitRoom()) {
            const DWORD w = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (w != WAIT_OBJECT_0) return;
            DWORD n = 0;
            if (!::ReadConsoleInputW(in, records, 64, &n)) {
                Add({}, true, SystemErrorText(static_cast<int>(::GetLastError())));
                return;
            }
            std::string text;
            bool resized = false;
            for (DWORD i = 0; i < n; ++i) {
                const INPUT_RECORD& r = records[i];
                if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
                if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
                const KEY_EVENT_RECORD& key = r.Event.KeyEvent;
                for (WORD k = 0; k < std::max<WORD>(key.wRepeatCount, 1); ++k) {
                    if (key.uChar.UnicodeChar != 0) {
                        AppendConsoleUnit(key.uChar.UnicodeChar, highSurrogate, text);
                    } else if (const char* seq =
                                   vtInput ? nullptr : VtSequenceForKey(key.wVirtualKeyCode)) {
                        text += seq;
                    }
                }
            }
            if (resized) PostMessage(window, MsgResize, 0, 0);
            if (!text.empty()) Add(text, false);
        }
    }
};

DWORD WINAPI ReaderThread(LPVOID parameter) {
    // The thread holds its own reference to the queue.
    auto* queue = static_cast<std::shared_ptr<TInputQueue>*>(parameter);
    std::shared_ptr<TInputQueue> q = std::move(*queue);
    delete queue;
    if (q->keys) {
        q->ReadKeys();
    } else {
        q->ReadBytes();
    }
    return 0;
}

}  // namespace

struct TConsole::TState {
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    TConsoleInput input = TConsoleInput::Stream;
    bool outConsole = false;
    DWORD inMode = 0;
    DWORD outMode = 0;
    UINT inCodePage = 0;
    UINT outCodePage = 0;
    bool raw = false;
    bool vtInput = false;

    TWnd window = 0;
    std::shared_ptr<TInputQueue> queue;
    HANDLE thread = nullptr;
    std::function<void()> ready;
    std::function<void(int)> stopped;
    std::function<void()> resized;
    bool signalsWatched = false;

    bool EnsureWindow() {
        if (window != 0) return true;
        RegisterWindowClass(ConsoleWindowClass,
                            [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
        window = CreateWindowOfClass(ConsoleWindowClass,
                                     [this](TWnd, std::uint32_t msg, TWParam wParam, TLParam) {
                                         return OnMessage(msg, wParam);
                                     });
        return window != 0;
    }

    TLResult OnMessage(std::uint32_t msg, TWParam wParam) {
        if (msg == MsgStop) {
            if (stopped) stopped(static_cast<int>(wParam));
        } else if (msg == MsgResize) {
            if (resized) resized();
        } else if (msg == MsgInput && queue) {
            {
                std::lock_guard lock(queue->mutex);
                queue->posted = false;
                if (queue->paused) return 0;
            }
            // A copy: the call may end the watch, which drops the stored one.
            if (const std::function<void()> call = ready) call();
            // Like a level-triggered watch: called again while something is left.
            if (queue) {
                std::lock_guard lock(queue->mutex);
                queue->PostLocked();
            }
        }
        return 0;
    }

    void StopReader() {
        if (!queue) return;
        {
            std::lock_guard lock(queue->mutex);
            queue->stop = true;
        }
        queue->room.notify_all();
        if (queue->stopEvent != nullptr) ::SetEvent(queue->stopEvent);
        // A read of a pipe blocks until it is cancelled. A reader that cannot be cancelled is
        // left behind; it holds its own reference to the queue and ends with the process.
        for (int i = 0; i < 100 && ::WaitForSingleObject(thread, 10) == WAIT_TIMEOUT; ++i) {
            ::CancelSynchronousIo(thread);
        }
        ::CloseHandle(thread);
        thread = nullptr;
        queue.reset();
    }
};

TConsole::TConsole() : state_(std::make_unique<TState>()) {
    TState& s = *state_;
    s.in = ::GetStdHandle(STD_INPUT_HANDLE);
    s.out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    s.err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (s.in != nullptr && s.in != INVALID_HANDLE_VALUE && ::GetConsoleMode(s.in, &mode)) {
        s.input = TConsoleInput::Terminal;
        s.inMode = mode;
    } else if (s.in == nullptr || s.in == INVALID_HANDLE_VALUE ||
               ::GetFileType(s.in) == FILE_TYPE_DISK) {
        s.input = TConsoleInput::File;
    }
    s.outConsole =
        s.out != nullptr && s.out != INVALID_HANDLE_VALUE && ::GetConsoleMode(s.out, &s.outMode);
    // The console speaks UTF-8 with the program, like a POSIX terminal does.
    if (s.input == TConsoleInput::Terminal || s.outConsole) {
        s.inCodePage = ::GetConsoleCP();
        s.outCodePage = ::GetConsoleOutputCP();
        ::SetConsoleCP(Utf8);
        ::SetConsoleOutputCP(Utf8);
    }
    if (endedEvent == nullptr) endedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TConsole::~TConsole() {
    UnwatchInput();
    Restore();
    if (state_->inCodePage != 0) ::SetConsoleCP(state_->inCodePage);
    if (state_->outCodePage != 0) ::SetConsoleOutputCP(state_->outCodePage);
    if (state_->signalsWatched) {
        stopWindow.store(0);
        if (endedEvent != nullptr) ::SetEvent(endedEvent);
    }
    if (state_->window != 0) DestroyWindow(state_->window);
}

TConsoleInput TConsole::InputKind() const {
    return state_->input;
}

bool TConsole::OutputIsTerminal() const {
    return state_->outConsole;
}

bool TConsole::ErrorIsTerminal() const {
    DWORD mode = 0;
    return state_->err != nullptr && state_->err != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(state_->err, &mode);
}

bool TConsole::MakeRaw() {
    TState& s = *state_;
    if (s.raw) return true;
    if (s.input != TConsoleInput::Terminal) return false;
    const DWORD rawIn = (s.inMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                        ENABLE_PROCESSED_INPUT)) |
                        ENABLE_WINDOW_INPUT;
    emergency.in = s.in;
    emergency.inMode = s.inMode;
    emergency.out = s.outConsole ? s.out : nullptr;
    emergency.outMode = s.outMode;
    emergency.inCodePage = s.inCodePage;
    emergency.outCodePage = s.outCodePage;
    emergency.armed.store(true);
    s.vtInput = ::SetConsoleMode(s.in, rawIn | ENABLE_VIRTUAL_TERMINAL_INPUT) != 0;
    if (!s.vtInput && !::SetConsoleMode(s.in, rawIn)) {
        emergency.armed.store(false);
        return false;
    }
    if (s.outConsole) {
        // Bytes pass unchanged: escape sequences are the terminal's, and LF is no CR LF.
        const DWORD vtOut = s.outMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
        if (!::SetConsoleMode(s.out, vtOut | DISABLE_NEWLINE_AUTO_RETURN)) {
            ::SetConsoleMode(s.out, vtOut);
        }
    }
    s.raw = true;
    return true;
}

bool TConsole::Raw() const {
    return state_->raw;
}

void TConsole::Restore() {
    TState& s = *state_;
    if (!s.raw) return;
    s.raw = false;
    emergency.armed.store(false);
    ::SetConsoleMode(s.in, s.inMode);
    if (s.outConsole) ::SetConsoleMode(s.out, s.outMode);
}

bool TConsole::WindowSize(TConsoleSize& size) const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!state_->outConsole || !::GetConsoleScreenBufferInfo(state_->out, &info)) return false;
    size.Cols = info.srWindow.Right - info.srWindow.Left + 1;
    size.Rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return size.Cols > 0 && size.Rows > 0;
}

bool TConsole::WatchInput(std::function<void()> ready) {
    TState& s = *state_;
    if (s.queue || s.input == TConsoleInput::File || !s.EnsureWindow()) return false;
    auto queue = std::make_shared<TInputQueue>();
    queue->window = s.window;
    queue->in = s.in;
    // Keys are read as events in raw mode; a console in line mode and a pipe give bytes.
    queue->keys = s.input == TConsoleInput::Terminal && s.raw;
    queue->vtInput = s.vtInput;
    if (queue->keys) {
        queue->stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (queue->stopEvent == nullptr) return false;
    }
    auto* parameter = new std::shared_ptr<TInputQueue>(queue);
    HANDLE thread = ::CreateThread(nullptr, 0, &ReaderThread, parameter, 0, nullptr);
    if (thread == nullptr) {
        delete parameter;
        return false;
    }
    s.ready = std::move(ready);
    s.queue = std::move(queue);
    s.thread = thread;
    return true;
}

void TConsole::PauseInput(bool paused) {
    const auto& queue = state_->queue;
    if (!queue) return;
    std::lock_guard lock(queue->mutex);
    queue->paused = paused;
    if (!paused) queue->PostLocked();
}

void TConsole::UnwatchInput() {
    state_->StopReader();
    state_->ready = nullptr;
}

TConsoleRead TConsole::ReadInput(char* buffer, std::size_t size) {
    TConsoleRead result;
    if (const auto& queue = state_->queue) {
        std::lock_guard lock(queue->mutex);
        if (!queue->bytes.empty()) {
            result.Count = std::min(size, queue->bytes.size());
            std::copy_n(queue->bytes.data(), result.Count, buffer);
            queue->bytes.erase(0, result.Count);
            queue->room.notify_all();
        } else if (queue->ended) {
            result.Ended = true;
            result.Error = queue->error;
        } else {
            result.Again = true;
        }
        return result;
    }
    // A file (or an input the reader could not start for) is read here.
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, ReadChunk));
    if (!::ReadFile(state_->in, buffer, want, &n, nullptr)) {
        const DWORD e = ::GetLastError();
        result.Ended = true;
        if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) {
            result.Error = SystemErrorText(static_cast<int>(e));
        }
        return result;
    }
    result.Count = n;
    result.Ended = n == 0;
    return result;
}

TConsoleWrite TConsole::WriteOutput(const char* bytes, std::size_t n) {
    return WriteAllTo(state_->out, bytes, n);
}

void TConsole::WriteError(std::string_view text) {
    WriteAllTo(state_->err, text.data(), text.size());
}

bool TConsole::WatchSignals(std::function<void(int)> stopped, std::function<void()> resized) {
    TState& s = *state_;
    if (s.signalsWatched || !s.EnsureWindow()) return false;
    s.stopped = std::move(stopped);
    s.resized = std::move(resized);
    stopCount.store(0);
    stopWindow.store(s.window);
    if (endedEvent != nullptr) ::ResetEvent(endedEvent);
    s.signalsWatched = ::SetConsoleCtrlHandler(&OnControl, TRUE) != 0;
    return s.signalsWatched;
}

void PrepareConsoleProcess() {
    // A write to a pipe whose reader went away fails with an error here (no signal), and the
    // standard streams are written through their handles, not the C library's text mode.
}

TPromptResult PromptHidden(const std::string& prompt, std::string& answer) {
    HANDLE in =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return TPromptResult::NoTerminal;
    DWORD saved = 0;
    if (!::GetConsoleMode(in, &saved)) {
        ::CloseHandle(in);
        return TPromptResult::NoTerminal;
    }
    HANDLE out =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) WriteAllTo(out, prompt.data(), prompt.size());
    ::SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                             ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    answer.clear();
    bool ok = false;
    wchar_t highSurrogate = 0;
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!::ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) break;
        if (c == L'\r' || c == L'\n') {
            ok = true;
            break;
        }
        AppendConsoleUnit(c, highSurrogate, answer);
    }
    ::SetConsoleMode(in, saved);
    // The line end was not echoed.
    if (out != INVALID_HANDLE_VALUE) {
        WriteAllTo(out, "\r\n", 2);
        ::CloseHandle(out);
    }
    ::CloseHandle(in);
    return ok ? TPromptResult::Answered : TPromptResult::Ended;
}

void DropEnvironmentVariable(const char* name) {
    // Both the C library's copy and the process environment.
    ::_putenv((std::string(name) + "=").c_str());
    ::SetEnvironmentVariableA(name, nullptr);
}

std::string LastConsoleError() {
    return SystemErrorText(static_cast<int>(lastError));
}

}  // namespace vantor
