// Files the program writes for the user: the trace, the log and the capture file; and the
// files it reads for the user (a file sent down the line).
//
// They are often written to a shared folder (the working folder, /tmp), where another user
// may have planted a symbolic link under the expected name, pointing at a file of the user's
// that the write would destroy. So a link is followed only when the user owns it (the user
// made it, for instance to name the file on the command line); new files are created for the
// user alone (mode 0600); and only a regular file is ever emptied.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

enum class TOutputFileMode {
    Replace,         // start afresh: a new file, or an existing regular file emptied
    Append,          // add to the end; a missing file is created
    AppendExisting,  // add to the end of a file that must exist already
};

// The outcome of OpenOutputFile.
struct TOutputFile {
    int Fd = -1;         // open for writing (blocking); the caller closes it. -1 on failure.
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
    int Fd = -1;             // open for reading (blocking); the caller closes it. -1 on failure.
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
