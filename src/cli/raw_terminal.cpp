// The local terminal in raw mode and the signal pipe.
#include "cli/raw_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vantor::cli {

namespace {

// What the signal handler needs: where to write, and which terminal to restore when a second
// signal asks for an immediate end.
int signalWriteFd = -1;
int emergencyFd = -1;
termios emergencySaved{};
std::atomic<bool> emergencyArmed{false};
std::atomic<int> signalCount{0};

void OnSignal(int sig) {
    const int savedErrno = errno;
    if (signalCount.fetch_add(1) > 0) {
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

}  // namespace

TRawTerminal::TRawTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    TSignalPipe::SetRawTerminalForEmergency(fd_, &saved_);
    if (::tcsetattr(fd_, TCSAFLUSH, &raw) != 0) {
        TSignalPipe::SetRawTerminalForEmergency(-1, nullptr);
        return;
    }
    active_ = true;
}

TRawTerminal::~TRawTerminal() {
    Restore();
}

void TRawTerminal::Restore() {
    if (!active_) return;
    active_ = false;
    TSignalPipe::SetRawTerminalForEmergency(-1, nullptr);
    while (::tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
}

TSignalPipe::TSignalPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    signalWriteFd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
}

TSignalPipe::~TSignalPipe() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
    signalWriteFd = -1;
    for (int fd : fds_) {
        if (fd >= 0) ::close(fd);
    }
}

int TSignalPipe::Take() {
    unsigned char b = 0;
    if (fds_[0] < 0 || ::read(fds_[0], &b, 1) != 1) return 0;
    return b;
}

void TSignalPipe::SetRawTerminalForEmergency(int fd, const termios* saved) {
    emergencyArmed.store(false);
    if (fd < 0 || saved == nullptr) return;
    emergencyFd = fd;
    emergencySaved = *saved;
    emergencyArmed.store(true);
}

}  // namespace vantor::cli
