// The terminal's capture file: the bytes the terminal shows, written as they come. Opened
// through OpenOutputFile (no link of another user is followed, a new file is the user's
// alone); failures raise EInOutError with the system's text for what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/output_file.h"

namespace vantor {

class TCaptureFile {
public:
    TCaptureFile() = default;
    ~TCaptureFile();
    TCaptureFile(const TCaptureFile&) = delete;
    TCaptureFile& operator=(const TCaptureFile&) = delete;

    // Opens name afresh (a new file, or an existing one emptied) or, with append, at the end
    // of a file that must exist. A file already open is closed first. Raises EInOutError:
    // 2 when the file to append to does not exist, 5 when it is refused, 103 otherwise.
    void Open(const std::string& name, bool append);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }

    bool LineStamps() const { return lineStamps_; }
    void SetLineStamps(bool value) { lineStamps_ = value; }
    // The stamp written before a line arriving now.
    static std::string StampNow();

    // Writes every byte (the file is not buffered, so what is captured is in the file). On a
    // failure the file is closed and EInOutError 101 raised, with the system's text for the
    // error number.
    void Write(const std::uint8_t* bytes, std::int32_t count);

private:
    [[noreturn]] void WriteFailed();

    void WriteAll(const std::uint8_t* bytes, std::size_t count);

    TFile file_;
    bool lineStamps_ = false;
    bool atLineStart_ = true;
    std::string name_;
};

}  // namespace vantor
