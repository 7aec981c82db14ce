// vantor-cli as a child process for the tests: with pipes for its standard streams, or on a
// pseudo-terminal of its own (interactive mode).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantor::clitest {

// Generous limit for a wait on the program.
inline constexpr std::uint32_t ProgramWaitMs = 20000;

class TCliProcess {
public:
    enum class TInput { Pipe, DevNull, Terminal, File };

    // Starts the program with the arguments. Terminal: on a fresh pty (its controlling
    // terminal, all three streams); the pty's slave settings are those of a normal terminal.
    // File: standard input is the file inputFile. env: variables set for the child only.
    TCliProcess(std::vector<std::string> args, TInput input,
                const std::map<std::string, std::string>& env = {}, bool closeStdout = false,
                const std::string& inputFile = {});
    ~TCliProcess();
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    // Writes to the program's standard input (or its terminal).
    bool Write(std::string_view bytes);
    void CloseInput();
    // Waits until its standard output (terminal: everything it wrote) holds text.
    bool WaitOutput(std::string_view text, std::uint32_t timeoutMs = ProgramWaitMs);
    // Waits until its error output holds text (terminal: same as WaitOutput).
    bool WaitError(std::string_view text, std::uint32_t timeoutMs = ProgramWaitMs);
    // Waits for the end; the exit code, 128 + signal for a signal, -1 on time-out (the
    // program is then killed).
    int WaitExit(std::uint32_t timeoutMs = ProgramWaitMs);
    void Signal(int sig);
    // Terminal mode: gives the terminal a new window size (the program gets SIGWINCH).
    bool SetWindowSize(unsigned short cols, unsigned short rows);

    const std::string& Output() const { return out_; }
    const std::string& Error() const { return err_; }
    pid_t Pid() const { return pid_; }
    // Terminal mode: the slave's settings now, and as they were before the program started.
    termios TerminalNow() const;
    const termios& TerminalBefore() const { return before_; }

private:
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
};

// Same settings in the fields a terminal program changes.
bool SameTerminalSettings(const termios& a, const termios& b);

}  // namespace vantor::clitest
