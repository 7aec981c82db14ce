// One of lrzsz's programs (sx, rx, sb, rb) as the far end of a transfer. socat makes a pty for
// the port to open (a symbolic link at the path given) and runs the program on a socket pair
// in a folder of its own (rx and rb write there), with its messages in a log.
//
// Why not the program on a pty of its own: lrzsz flushes its tty in both directions right
// after its last ACK as it ends, and on a pty that flush can throw the ACK away before the
// other side has read it (a serial port would have sent it), so the sender would never learn
// that the file arrived.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantor::transfertest {

class TLrzszPeer {
public:
    // Starts socat with command (a shell command line: "rx -q f.bin") in folder, its pty at
    // link. Throws std::runtime_error when socat cannot be started or makes no pty within the
    // wait limit.
    TLrzszPeer(const std::string& command, const std::string& folder, const std::string& link);
    // Stops socat (and the program) if they still run.
    ~TLrzszPeer();
    TLrzszPeer(const TLrzszPeer&) = delete;
    TLrzszPeer& operator=(const TLrzszPeer&) = delete;

    // True once the program has ended; its exit status is then in ExitStatus.
    bool ProgramEnded();
    // Sends the program SIGTERM (lrzsz then sends the cancel sequence and ends).
    void Interrupt();
    int ExitStatus() const { return exitStatus_; }
    // What the program and socat wrote to their standard error.
    std::string Log() const;

    // True when lrzsz's programs and socat are installed.
    static bool Installed();

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string log_;
    std::string status_;
    std::string pidFile_;
};

}  // namespace vantor::transfertest
