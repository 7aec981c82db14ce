// vantor-cli as a child process for the tests, on POSIX: fork and exec with pipes for its
// standard streams, or on a pseudo-terminal of its own.
#include "cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vantor::clitest {

namespace {

using TClock = std::chrono::steady_clock;

std::uint32_t MsLeft(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
}

}  // namespace

TCliProcess::TCliProcess(std::vector<std::string> args, TInput input, TOptions options) {
    const bool closeStdout = options.CloseStdout;
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (input == TInput::Terminal) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        ::tcgetattr(slave_, &before_);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        if (options.StdoutPiped && ::pipe2(outPipe, O_CLOEXEC) != 0) return;
    } else {
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
        if (input == TInput::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) return;
    }
    std::vector<std::string> argv = options.Wrapper;
    argv.push_back(VANTOR_CLI_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : options.Env) ::setenv(name.c_str(), value.c_str(), 1);
        if (input == TInput::Terminal) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
            if (options.StdoutPiped) ::dup2(outPipe[1], 1);
        } else {
            // No controlling terminal: nothing can be asked on one.
            ::setsid();
            if (input == TInput::Pipe) {
                ::dup2(inPipe[0], 0);
            } else {
                const int file = ::open(
                    input == TInput::File ? options.InputFile.c_str() : "/dev/null", O_RDONLY);
                ::dup2(file, 0);
            }
            ::dup2(outPipe[1], 1);
            if (!options.StdoutPath.empty()) {
                const int file = ::open(options.StdoutPath.c_str(), O_WRONLY);
                ::dup2(file, 1);
            }
            ::dup2(errPipe[1], 2);
            if (closeStdout) ::close(outPipe[0]);
            if (options.StdoutClosedAtStart) ::close(1);
        }
        std::vector<char*> raw;
        raw.reserve(argv.size() + 1);
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    if (input == TInput::Terminal) {
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (options.StdoutPiped) {
            ::close(outPipe[1]);
            outFd_ = outPipe[0];
            ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
        }
        return;
    }
    if (input == TInput::Pipe) {
        ::close(inPipe[0]);
        in_ = inPipe[1];
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (closeStdout) {
        ::close(outFd_);
        outFd_ = -1;
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

TCliProcess::~TCliProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    for (int fd : {in_, outFd_, errFd_, master_, slave_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool TCliProcess::Started() const {
    return pid_ > 0;
}

long long TCliProcess::Id() const {
    return pid_;
}

std::string TCliProcess::Output() const {
    return out_;
}

std::string TCliProcess::Error() const {
    return err_;
}

bool TCliProcess::Write(std::string_view bytes) {
    const int fd = master_ >= 0 ? master_ : in_;
    std::size_t done = 0;
    const auto deadline = TClock::now() + std::chrono::milliseconds(ProgramWaitMs);
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (MsLeft(deadline) == 0) return false;
        Pump(5);
    }
    return true;
}

void TCliProcess::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void TCliProcess::Pump(std::uint32_t waitMs) {
    pollfd fds[3];
    std::string* sinks[3];
    nfds_t n = 0;
    if (master_ >= 0) {
        fds[n] = {master_, POLLIN, 0};
        sinks[n++] = &out_;
    }
    if (outFd_ >= 0) {
        fds[n] = {outFd_, POLLIN, 0};
        sinks[n++] = &out_;
    }
    if (errFd_ >= 0) {
        fds[n] = {errFd_, POLLIN, 0};
        sinks[n++] = &err_;
    }
    if (n == 0) {
        ::poll(nullptr, 0, static_cast<int>(waitMs));
        return;
    }
    if (::poll(fds, n, static_cast<int>(waitMs)) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // End of the stream (a pty master reads EIO once the program is gone).
            if (fds[i].fd == master_) {
                ::close(master_);
                master_ = -1;
            } else if (fds[i].fd == outFd_) {
                ::close(outFd_);
                outFd_ = -1;
            } else {
                ::close(errFd_);
                errFd_ = -1;
            }
        }
    }
}

bool TCliProcess::WaitOutput(std::string_view text, std::uint32_t timeoutMs) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_.find(text) == std::string::npos) {
        if (MsLeft(deadline) == 0 || (master_ < 0 && outFd_ < 0)) {
            return out_.find(text) != std::string::npos;
        }
        Pump(std::min<std::uint32_t>(MsLeft(deadline), 50));
    }
    return true;
}

bool TCliProcess::WaitError(std::string_view text, std::uint32_t timeoutMs) {
    if (master_ >= 0) return WaitOutput(text, timeoutMs);
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (err_.find(text) == std::string::npos) {
        if (MsLeft(deadline) == 0 || errFd_ < 0) return err_.find(text) != std::string::npos;
        Pump(std::min<std::uint32_t>(MsLeft(deadline), 50));
    }
    return true;
}

int TCliProcess::WaitExit(std::uint32_t timeoutMs) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            break;
        }
        if (MsLeft(deadline) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
            return -1;
        }
        Pump(10);
    }
    // What is left in the pipes.
    for (int i = 0; i < 20 && (outFd_ >= 0 || errFd_ >= 0 || master_ >= 0); ++i) Pump(5);
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

bool TCliProcess::SetWindowSize(unsigned short cols, unsigned short rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    return master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &size) == 0;
}

void TCliProcess::Signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

bool TCliProcess::WaitStopped(std::uint32_t timeoutMs) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0 && !exited_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (r == pid_) {
            if (WIFSTOPPED(status)) return true;
            exited_ = true;
            status_ = status;
            return false;
        }
        if (MsLeft(deadline) == 0) return false;
        Pump(std::min<std::uint32_t>(MsLeft(deadline), 20));
    }
    return false;
}

int TCliProcess::PendingTerminalInput() const {
    int pending = 0;
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &pending) != 0) return -1;
    return pending;
}

termios TCliProcess::TerminalNow() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

long long ThisProcessId() {
    return ::getpid();
}

bool SameTerminalSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace vantor::clitest
