// vantor-cli as a child process for the tests: with pipes for its standard streams, or
// interactive. One class for both systems: cli_process.cpp starts it with fork and pipes or on
// a pseudo-terminal of its own (POSIX), cli_process_win32.cpp with CreateProcess and pipes or
// on the console this test shares with it (Windows).
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#include <termios.h>
#endif

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::clitest {

// Generous limit for a wait on the program.
inline constexpr std::uint32_t ProgramWaitMs = 20000;

// How the program is started, beyond its arguments and its standard input.
struct TCliOptions {
    // Variables set for the child only.
    std::map<std::string, std::string> Env;
    // Its standard output is a pipe nobody reads: closed at once at this end.
    bool CloseStdout = false;
    // POSIX: standard output is this file (say /dev/full) instead of a pipe.
    std::string StdoutPath;
    // POSIX: standard output is closed when the program starts.
    bool StdoutClosedAtStart = false;
    // POSIX, Terminal mode: standard output is a pipe (as under "| tee"), the other two
    // streams the terminal.
    bool StdoutPiped = false;
    // POSIX: the program is started through this command, which gets the program's path and
    // arguments after its own (it must exec them in the same process).
    std::vector<std::string> Wrapper;
    std::string InputFile;
    // Windows: a process group of its own (for console control events), sharing this
    // test's console.
    bool OwnGroup = false;
};

class TCliProcess {
public:
    // Pipe: standard input is a pipe this test writes to. DevNull: an empty input (the null
    // device on POSIX, a pipe closed at once on Windows). File: standard input is the file
    // TCliOptions::InputFile. Terminal: interactive; on POSIX a fresh pty of its own (its
    // controlling terminal, all three streams, with a normal terminal's settings), on Windows
    // the console this test shares with it (standard input; the output goes to pipes).
    enum class TInput { Pipe, DevNull, File, Terminal };

    using TOptions = TCliOptions;

    TCliProcess(std::vector<std::string> args, TInput input, TOptions options = {});
    ~TCliProcess();
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    bool Started() const;
    // Writes to the program's standard input (or its terminal on POSIX).
    bool Write(std::string_view bytes);
    void CloseInput();
    // Waits until its standard output (POSIX terminal: everything it wrote) holds text.
    bool WaitOutput(std::string_view text, std::uint32_t timeoutMs = ProgramWaitMs);
    // Waits until its error output holds text (POSIX terminal: same as WaitOutput).
    bool WaitError(std::string_view text, std::uint32_t timeoutMs = ProgramWaitMs);
    // Waits for the end; the exit code (POSIX: 128 + signal for a signal), -1 on time-out
    // (the program is then ended).
    int WaitExit(std::uint32_t timeoutMs = ProgramWaitMs);

    std::string Output() const;
    std::string Error() const;
    // The process id.
    long long Id() const;

#ifndef _WIN32
    void Signal(int sig);
    // Waits until the program has stopped (suspended by a signal).
    bool WaitStopped(std::uint32_t timeoutMs = ProgramWaitMs);
    // Terminal mode: bytes typed that nobody has read from the terminal.
    int PendingTerminalInput() const;
    // Terminal mode: gives the terminal a new window size (the program gets SIGWINCH).
    bool SetWindowSize(unsigned short cols, unsigned short rows);
    // Terminal mode: the slave's settings now, and as they were before the program started.
    termios TerminalNow() const;
    const termios& TerminalBefore() const {
        return before_;
    }
#endif

private:
#ifdef _WIN32
    class TPipeReader;

    void* process_ = nullptr;
    unsigned long id_ = 0;
    void* in_ = nullptr;
    std::unique_ptr<TPipeReader> out_;
    std::unique_ptr<TPipeReader> err_;
#else
    void Pump(std::uint32_t waitMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
    std::string err_;
    termios before_{};
#endif
};

// This test's own process id (in the names of its temporary files).
long long ThisProcessId();

#ifndef _WIN32
// Same settings in the fields a terminal program changes.
bool SameTerminalSettings(const termios& a, const termios& b);
#endif

}  // namespace vantor::clitest
