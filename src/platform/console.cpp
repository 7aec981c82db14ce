// The console on POSIX systems: termios for the raw mode, the message loop's descriptor watch
// for standard input, and a pipe that turns SIGTERM, SIGHUP, SIGINT and SIGWINCH into a byte
// the loop watches, so that the program closes its port and restores the terminal on the main
// thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/message_loop.h"

namespace vantor {

namespace {

constexpr int InFd = STDIN_FILENO;
constexpr int OutFd = STDOUT_FILENO;
constexpr int ErrFd = STDERR_FILENO;

// What the signal handler needs: where to write, and which terminal to restore when a second
// signal asks for an immediate end.
int signalWriteFd = -1;
int emergencyFd = -1;
termios emergencySaved{};
std::atomic<bool> emergencyArmed{false};
std::atomic<int> stopCount{0};

void OnSignal(int sig) {
    const int savedErrno = errno;
    if (sig != SIGWINCH && stopCount.fetch_add(1) > 0) {
        // The orderly end did not come: restore the terminal and end now.
        if (emergencyArmed.load()) ::tcsetattr(emergencyFd, TCSAFLUSH, &emergencySaved);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    const unsigned char b = static_cast<unsigned char>(sig);
    if (signalWriteFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &b, 1);
    }
    errno = savedErrno;
}

void SetEmergencyTerminal(int fd, const termios* saved) {
    emergencyArmed.store(false);
    if (fd < 0 || saved == nullptr) return;
    emergencyFd = fd;
    emergencySaved = *saved;
    emergencyArmed.store(true);
}

constexpr int StopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGWINCH};

TConsoleWrite WriteAllTo(int fd, const char* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, bytes + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (w <= 0) return errno == EPIPE ? TConsoleWrite::Closed : TConsoleWrite::Failed;
        done += static_cast<std::size_t>(w);
    }
    return TConsoleWrite::Done;
}

}  // namespace

struct TConsole::TState {
    TConsoleInput input = TConsoleInput::Stream;
    bool raw = false;
    bool watched = false;
    termios saved{};
    int signalFds[2] = {-1, -1};
    std::function<void(int)> stopped;
    std::function<void()> resized;
};

TConsole::TConsole() : state_(std::make_unique<TState>()) {
    struct stat st {};
    if (::isatty(InFd) == 1) {
        state_->input = TConsoleInput::Terminal;
    } else if (::fstat(InFd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) &&
               !S_ISCHR(st.st_mode)) {
        state_->input = TConsoleInput::File;
    }
}

TConsole::~TConsole() {
    UnwatchInput();
    if (state_->signalFds[0] >= 0) {
        for (int sig : StopSignals) ::signal(sig, SIG_DFL);
        signalWriteFd = -1;
        UnwatchFd(state_->signalFds[0]);
        for (int fd : state_->signalFds) ::close(fd);
    }
    Restore();
}

TConsoleInput TConsole::InputKind() const {
    return state_->input;
}

bool TConsole::OutputIsTerminal() const {
    return ::isatty(OutFd) == 1;
}

bool TConsole::MakeRaw() {
    if (state_->raw) return true;
    if (::tcgetattr(InFd, &state_->saved) != 0) return false;
    termios raw = state_->saved;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    SetEmergencyTerminal(InFd, &state_->saved);
    if (::tcsetattr(InFd, TCSAFLUSH, &raw) != 0) {
        SetEmergencyTerminal(-1, nullptr);
        return false;
    }
    state_->raw = true;
    return true;
}

bool TConsole::Raw() const {
    return state_->raw;
}

void TConsole::Restore() {
    if (!state_->raw) return;
    state_->raw = false;
    SetEmergencyTerminal(-1, nullptr);
    while (::tcsetattr(InFd, TCSADRAIN, &state_->saved) != 0 && errno == EINTR) {
    }
}

bool TConsole::WindowSize(TConsoleSize& size) const {
    winsize ws{};
    if (::ioctl(OutFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    size.Cols = ws.ws_col;
    size.Rows = ws.ws_row;
    return true;
}

bool TConsole::WatchInput(std::function<void()> ready) {
    if (state_->watched || state_->input == TConsoleInput::File) return false;
    if (!WatchFd(InFd, TReadiness::Read, [ready = std::move(ready)](TReadiness) { ready(); })) {
        return false;
    }
    state_->watched = true;
    return true;
}

void TConsole::PauseInput(bool paused) {
    if (state_->watched) ModifyFdWatch(InFd, paused ? TReadiness::None : TReadiness::Read);
}

void TConsole::UnwatchInput() {
    if (!state_->watched) return;
    state_->watched = false;
    UnwatchFd(InFd);
}

TConsoleRead TConsole::ReadInput(char* buffer, std::size_t size) {
    TConsoleRead result;
    const ssize_t n = ::read(InFd, buffer, size);
    if (n > 0) {
        result.Count = static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        result.Again = true;
    } else {
        result.Ended = true;
        if (n < 0) result.Error = std::strerror(errno);
    }
    return result;
}

TConsoleWrite TConsole::WriteOutput(const char* bytes, std::size_t n) {
    return WriteAllTo(OutFd, bytes, n);
}

void TConsole::WriteError(std::string_view text) {
    WriteAllTo(ErrFd, text.data(), text.size());
}

bool TConsole::WatchSignals(std::function<void(int)> stopped, std::function<void()> resized) {
    if (state_->signalFds[0] >= 0) return false;
    if (::pipe2(state_->signalFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        state_->signalFds[0] = state_->signalFds[1] = -1;
        return false;
    }
    state_->stopped = std::move(stopped);
    state_->resized = std::move(resized);
    signalWriteFd = state_->signalFds[1];
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : StopSignals) ::sigaction(sig, &sa, nullptr);
    TState* state = state_.get();
    return WatchFd(state->signalFds[0], TReadiness::Read, [state](TReadiness) {
        unsigned char b = 0;
        while (::read(state->signalFds[0], &b, 1) == 1) {
            if (b == SIGWINCH) {
                if (state->resized) state->resized();
            } else if (state->stopped) {
                state->stopped(128 + b);
                return;
            }
        }
    });
}

void PrepareConsoleProcess() {
    // A reader that goes away is seen as EPIPE on the write, which ends the session in order.
    ::signal(SIGPIPE, SIG_IGN);
}

bool PromptHidden(const std::string& prompt, std::string& answer) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    const bool haveTermios = ::tcgetattr(fd, &saved) == 0;
    if (haveTermios) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t w = ::write(fd, prompt.data(), prompt.size());
    answer.clear();
    bool ok = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            ok = true;
            break;
        }
        answer += c;
    }
    if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    return ok;
}

void DropEnvironmentVariable(const char* name) {
    ::unsetenv(name);
}

std::string LastConsoleError() {
    return std::strerror(errno);
}

}  // namespace vantor
