#include "terminal/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "errors/exceptions.h"
#include "errors/io_codes.h"
#include "platform/local_time.h"
#include "platform/output_file.h"

namespace vantor {

TCaptureFile::~TCaptureFile() {
    Close();
}

void TCaptureFile::Open(const std::string& name, bool append) {
    Close();
    // Appending needs the file to exist; the platform call opens it for appending.
    TOutputFile out =
        OpenOutputFile(name, append ? TOutputFileMode::AppendExisting : TOutputFileMode::Replace);
    if (!out.File.IsOpen()) {
        if (append && out.Error == ENOENT) {
            throw EInOutError(ioFileNotFound,
                              "Cannot open capture file \"" + name + "\": file not found");
        }
        const std::int32_t code =
            out.Error == EACCES || out.Error == EPERM ? ioAccessDenied : ioFileNotOpen;
        throw EInOutError(code, "Cannot open capture file \"" + name + "\": " + out.Reason);
    }
    file_ = std::move(out.File);
    name_ = name;
    atLineStart_ = true;
}

void TCaptureFile::Close() {
    file_.Close();
}

void TCaptureFile::Write(const std::uint8_t* bytes, std::int32_t count) {
    // Written straight to the file, so that a failure keeps the system's error.
    if (!file_.IsOpen()) {
        file_.WriteAll(nullptr, 0);  // keeps the error of a write to a closed file
        WriteFailed();
    }
    if (count <= 0) {
        return;
    }
    const auto total = static_cast<std::size_t>(count);
    if (!lineStamps_) {
        WriteAll(bytes, total);
        return;
    }
    // One write for the block with its stamps: the stamps go in before the first byte of each
    // line, so a line's stamp is the time its first byte came.
    std::string stamped;
    std::string stamp;
    std::size_t pos = 0;
    while (pos < total) {
        if (atLineStart_) {
            if (stamp.empty()) {
                stamp = StampNow();
            }
            stamped += stamp;
            atLineStart_ = false;
        }
        const void* lf = std::memchr(bytes + pos, '\n', total - pos);
        const std::size_t end =
            lf != nullptr
                ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - bytes) + 1
                : total;
        stamped.append(reinterpret_cast<const char*>(bytes + pos), end - pos);
        pos = end;
        if (lf != nullptr) {
            atLineStart_ = true;
        }
    }
    WriteAll(reinterpret_cast<const std::uint8_t*>(stamped.data()), stamped.size());
}

std::string TCaptureFile::StampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm local = LocalTimeOf(seconds);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

void TCaptureFile::WriteAll(const std::uint8_t* bytes, std::size_t total) {
    if (!file_.WriteAll(bytes, total)) {
        WriteFailed();
    }
}

void TCaptureFile::WriteFailed() {
    const std::string reason = file_.ErrorText();
    Close();
    throw EInOutError(ioDiskFull, "Cannot write capture file \"" + name_ + "\": " + reason);
}

}  // namespace vantor
