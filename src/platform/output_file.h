// Files the program writes for the user: the trace, the log and the capture file; and the
// files it reads for the user (a file sent down the line). TFile is the one way the layers
// above read, write and close such a file.
//
// They are often written to a shared folder (the working folder, /tmp), where another user
// may have planted a symbolic link under the expected name, pointing at a file of the user's
// that the write would destroy. So a link is followed only when the user owns it (the user
// made it, for instance to name the file on the command line); new files are created for the
// user alone (mode 0600); and only a regular file is ever emptied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/readiness.h"
#include "platform/sys_error.h"

namespace vantor {

// An open file (or character device) of the platform layer, owned by this object: moved, never
// copied; closed at destruction. Every failure keeps the system's error: Error() as an errno
// value on every system (what callers tell cases apart by), SystemError() as the system's own
// number (the errno value on POSIX, the Win32 error on Windows) and ErrorText() in words.
class TFile {
public:
    TFile() = default;
    // Takes over an open system handle (a descriptor on POSIX, a HANDLE on Windows).
    explicit TFile(TPlatformHandle handle) : handle_(handle) {}
    ~TFile() { Close(); }
    TFile(TFile&& other) noexcept
        : handle_(std::exchange(other.handle_, NoPlatformHandle)),
          error_(other.error_),
          systemError_(other.systemError_) {}
    TFile& operator=(TFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, NoPlatformHandle);
            error_ = other.error_;
            systemError_ = other.systemError_;
        }
        return *this;
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    bool IsOpen() const { return handle_ != NoPlatformHandle; }

    // One read of up to size bytes (an interrupted one is repeated): the count read, 0 at the
    // end of the file, -1 on a failure (the error is kept). A closed file fails with EBADF.
    std::int64_t Read(void* buffer, std::size_t size);
    // Writes every byte, going on after short and interrupted writes. false on a failure (the
    // error is kept); a write that takes nothing fails with EIO. A closed file fails with EBADF.
    bool WriteAll(const void* bytes, std::size_t count);
    // Closes the file; false when the system reported an error (kept; the file is closed all
    // the same). Closing a closed file does nothing and succeeds.
    bool Close();

    int Error() const { return error_; }
    int SystemError() const { return systemError_; }
    // The system's text for SystemError(), or "system error N" when it has none.
    std::string ErrorText() const {
        std::string text = SystemErrorText(systemError_);
        if (text.empty()) text = "system error " + std::to_string(systemError_);
        return text;
    }

private:
    void Failed(int systemError);

    TPlatformHandle handle_ = NoPlatformHandle;
    int error_ = 0;
    int systemError_ = 0;
};

enum class TOutputFileMode {
    Replace,         // start afresh: a new file, or an existing regular file emptied
    Append,          // add to the end; a missing file is created
    AppendExisting,  // add to the end of a file that must exist already
};

// The outcome of OpenOutputFile.
struct TOutputFile {
    TFile File;          // open for writing (blocking); closed on failure.
    int Error = 0;       // on failure: an errno value (EACCES when the file was refused)
    std::string Reason;  // on failure: what went wrong, in words, for an error message
};

// Opens path for writing without a check-then-open gap: the last part of the path is opened
// without following a link; when it is a link, the link must belong to the user (the effective
// user id), and after opening through it the link must still be the same one and lead to the
// file opened. What is opened must be a regular file or a character device (such as
// /dev/null); a FIFO, a socket or a directory is refused.
TOutputFile OpenOutputFile(const std::string& path, TOutputFileMode mode);

// The outcome of OpenInputFile.
struct TInputFile {
    TFile File;              // open for reading (blocking); closed on failure.
    std::int64_t Size = -1;  // the file's length when it was opened
    int Error = 0;           // on failure: an errno value (EISDIR for a directory, EACCES for
                             // another kind of object that is not a regular file)
    std::string Reason;      // on failure: what went wrong, in words, for an error message
};

// Opens a regular file the user chose for reading (a file sent down the line). A directory, a
// device or a pipe is refused: reading one could block the reading thread for as long as it
// has nothing to give, or never end. A FIFO without a writer does not hang the open.
TInputFile OpenInputFile(const std::string& path);

}  // namespace vantor
