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

#include <algorithm>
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

// What the signal handlers need: where to write, and which terminal to restore when a second
// signal asks for an immediate end, a fatal signal comes or the program is suspended (and
// which settings to put back when it continues).
int signalWriteFd = -1;
int signalReadFd = -1;
int emergencyFd = -1;
termios emergencySaved{};
termios emergencyActive{};
std::atomic<bool> emergencyArmed{false};
std::atomic<int> stopCount{0};
// Standard streams that were closed when the program started (now the null device).
bool closedAtStart[3] = {false, false, false};

// Signals whose default action ends the program: the terminal is restored before it ends.
constexpr int FatalSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                SIGPROF, SIGXCPU, SIGXFSZ, SIGABRT, SIGSEGV,
                                SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};

void RestoreForEmergency() {
    if (emergencyArmed.load()) ::tcsetattr(emergencyFd, TCSAFLUSH, &emergencySaved);
}

void OnSignal(int sig) {
    const int savedErrno = errno;
    if (sig != SIGWINCH && stopCount.fetch_add(1) > 0) {
        // The orderly end did not come: restore the terminal and end now.
        RestoreForEmergency();
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    const unsigned char b = static_cast<unsigned char>(sig);
    if (signalWriteFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &b, 1);
    }
    errno = savedErrno;
}

void OnFatalSignal(int sig) {
    const int savedErrno = errno;
    RestoreForEmergency();
    // The default action runs once this handler returns (the signal is blocked until then).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = savedErrno;
}

void OnSuspend(int) {
    const int savedErrno = errno;
    RestoreForEmergency();
    // Stop now (SIGSTOP stops also a program its shell cannot stop for it) and take the
    // terminal back when continued.
    ::kill(::getpid(), SIGSTOP);
    if (emergencyArmed.load()) ::tcsetattr(emergencyFd, TCSAFLUSH, &emergencyActive);
    errno = savedErrno;
}

void OnContinue(int) {
    const int savedErrno = errno;
    if (emergencyArmed.load()) ::tcsetattr(emergencyFd, TCSAFLUSH, &emergencyActive);
    // The window may have changed its size meanwhile.
    const unsigned char b = SIGWINCH;
    if (signalWriteFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &b, 1);
    }
    errno = savedErrno;
}

// Installed once: the handlers only act while a terminal is armed for them.
void InstallTerminalGuards() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = &OnFatalSignal;
    for (int sig : FatalSignals) {
        struct sigaction old {};
        // A signal the caller ignores stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = &OnSuspend;
    ::sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = &OnContinue;
    ::sigaction(SIGCONT, &sa, nullptr);
}

// Arms the handlers: on an emergency the terminal behind fd gets saved back; active is what
// it is given again when the program continues after a suspend.
void SetEmergencyTerminal(int fd, const termios* saved, const termios* active) {
    emergencyArmed.store(false);
    if (fd < 0 || saved == nullptr) return;
    InstallTerminalGuards();
    emergencyFd = fd;
    emergencySaved = *saved;
    emergencyActive = active != nullptr ? *active : *saved;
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
        signalReadFd = -1;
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

bool TConsole::ErrorIsTerminal() const {
    return ::isatty(ErrFd) == 1;
}

bool TConsole::MakeRaw() {
    if (state_->raw) return true;
    if (::tcgetattr(InFd, &state_->saved) != 0) return false;
    termios raw = state_->saved;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    SetEmergencyTerminal(InFd, &state_->saved, &raw);
    if (::tcsetattr(InFd, TCSAFLUSH, &raw) != 0) {
        SetEmergencyTerminal(-1, nullptr, nullptr);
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
    SetEmergencyTerminal(-1, nullptr, nullptr);
    // Keys typed but not read (while connecting, or after the end was asked for) are
    // discarded: they were meant for the session, not for the shell that gets the terminal.
    while (::tcsetattr(InFd, TCSAFLUSH, &state_->saved) != 0 && errno == EINTR) {
    }
}

bool TConsole::WindowSize(TConsoleSize& size) const {
    // Standard output may be piped (| tee) while the keys come from the terminal.
    for (int fd : {OutFd, InFd, ErrFd}) {
        winsize ws{};
        if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) continue;
        size.Cols = ws.ws_col;
        size.Rows = ws.ws_row;
        return true;
    }
    return false;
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
    if (closedAtStart[OutFd]) return TConsoleWrite::Closed;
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
    signalReadFd = state_->signalFds[0];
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
    // A standard stream closed by whoever started the program is given the null device, so
    // that no descriptor the program opens (the loop's, a socket's) takes its number and
    // receives what was meant for the stream. Output to a closed standard output is reported
    // as closed.
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) {
            closedAtStart[fd] = true;
        } else if (opened >= 0) {
            ::close(opened);
        }
    }
}

TPromptResult PromptHidden(const std::string& prompt, std::string& answer) {
    answer.clear();
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return TPromptResult::NoTerminal;
    termios saved{};
    const bool haveTermios = ::tcgetattr(fd, &saved) == 0;
    if (haveTermios) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // A fatal signal or a suspend while echo is off gives the terminal back as it was.
        SetEmergencyTerminal(fd, &saved, &quiet);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] ssize_t w = ::write(fd, prompt.data(), prompt.size());
    TPromptResult result = TPromptResult::Ended;
    for (;;) {
        // A stop signal (Ctrl-C, SIGTERM) ends the prompt; its byte stays in the signal pipe
        // for the message loop, which ends the program with the signal's exit code.
        pollfd waits[2] = {{fd, POLLIN, 0}, {signalReadFd, POLLIN, 0}};
        const int ready = ::poll(waits, signalReadFd >= 0 ? 2 : 1, -1);
        if (stopCount.load() > 0 || (ready > 0 && (waits[1].revents & POLLIN) != 0)) {
            result = TPromptResult::Interrupted;
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        if (c == '\n' || c == '\r') {
            result = TPromptResult::Answered;
            break;
        }
        answer += c;
    }
    if (haveTermios) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        SetEmergencyTerminal(-1, nullptr, nullptr);
    }
    if (result == TPromptResult::Interrupted) {
        [[maybe_unused]] ssize_t nl = ::write(fd, "\n", 1);
    }
    ::close(fd);
    if (result != TPromptResult::Answered) std::fill(answer.begin(), answer.end(), '\0');
    return result;
}

void DropEnvironmentVariable(const char* name) {
    ::unsetenv(name);
}

std::string LastConsoleError() {
    return std::strerror(errno);
}

}  // namespace vantor
