// The local terminal in raw mode for the interactive session, and the signals that end the
// program in order.
//
// TRawTerminal saves the terminal's settings, makes it raw (no echo, no line editing, no
// signal keys, no output processing: bytes pass unchanged) and restores the saved settings
// when destroyed. TSignalPipe turns SIGTERM, SIGHUP and SIGINT into a byte on a pipe that the
// message loop watches, so the program closes its port and restores the terminal on the main
// thread; a second signal of the same kind restores the terminal at once and ends the program.
#pragma once

#include <termios.h>

namespace vantor::cli {

class TRawTerminal {
public:
    // Makes fd raw; Active() tells whether it worked (fd is a terminal).
    explicit TRawTerminal(int fd);
    ~TRawTerminal();
    TRawTerminal(const TRawTerminal&) = delete;
    TRawTerminal& operator=(const TRawTerminal&) = delete;

    bool Active() const { return active_; }
    // Restores the saved settings now (also done by the destructor).
    void Restore();

private:
    int fd_;
    bool active_ = false;
    termios saved_{};
};

class TSignalPipe {
public:
    TSignalPipe();
    ~TSignalPipe();
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

    // The descriptor that becomes readable when a signal came.
    int ReadFd() const { return fds_[0]; }
    // The signal that came (0 when none); reads it off the pipe.
    int Take();
    // The terminal the signal handler restores when a second signal ends the program at once
    // (fd -1: none). SIGINT ends the program in either mode: in raw mode Ctrl-C is a byte, so a
    // SIGINT there was sent by kill.
    static void SetRawTerminalForEmergency(int fd, const termios* saved);

private:
    int fds_[2] = {-1, -1};
};

}  // namespace vantor::cli
