#include "terminal/capture_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "errors/exceptions.h"
#include "platform/output_file.h"
#include "platform/sys_error.h"

namespace vantor {

TCaptureFile::~TCaptureFile() {
    Close();
}

void TCaptureFile::Open(const std::string& name, bool append) {
    Close();
    // Appending needs the file to exist; the platform call opens it for appending.
    const TOutputFile out =
        OpenOutputFile(name, append ? TOutputFileMode::AppendExisting : TOutputFileMode::Replace);
    if (out.Fd < 0) {
        if (append && out.Error == ENOENT) {
            throw EInOutError(2, "Cannot open capture file \"" + name + "\": file not found");
        }
        const int code = out.Error == EACCES || out.Error == EPERM ? 5 : 103;
        throw EInOutError(code, "Cannot open capture file \"" + name + "\": " + out.Reason);
    }
    fd_ = out.Fd;
    name_ = name;
}

void TCaptureFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TCaptureFile::Write(const std::uint8_t* bytes, std::int32_t count) {
    // Written to the descriptor, so that a failure keeps the system's error number.
    if (fd_ < 0) {
        WriteFailed(EBADF);
    }
    if (count <= 0) {
        return;
    }
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(count);
    while (done < total) {
        const ssize_t written = ::write(fd_, bytes + done, total - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            WriteFailed(errno);
        }
        if (written == 0) {
            WriteFailed(EIO);
        }
        done += static_cast<std::size_t>(written);
    }
}

void TCaptureFile::WriteFailed(int systemError) {
    std::string reason = SystemErrorText(systemError);
    if (reason.empty()) {
        reason = "system error " + std::to_string(systemError);
    }
    Close();
    throw EInOutError(101, "Cannot write capture file \"" + name_ + "\": " + reason);
}

}  // namespace vantor
