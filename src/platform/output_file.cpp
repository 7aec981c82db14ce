// Files the program writes for the user, opened so that nobody else can redirect them.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/sys_error.h"

namespace vantor {

void TFile::Failed(int systemError) {
    error_ = systemError;
    systemError_ = systemError;
}

std::int64_t TFile::Read(void* buffer, std::size_t size) {
    if (!IsOpen()) {
        Failed(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(handle_, buffer, size);
        if (n >= 0) return static_cast<std::int64_t>(n);
        if (errno != EINTR) {
            Failed(errno);
            return -1;
        }
    }
}

bool TFile::WriteAll(const void* bytes, std::size_t count) {
    if (!IsOpen()) {
        Failed(EBADF);
        return false;
    }
    const auto* next = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(handle_, next + done, count - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            Failed(errno);
            return false;
        }
        if (written == 0) {
            Failed(EIO);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool TFile::Close() {
    if (!IsOpen()) return true;
    // The descriptor is released even when close() reports an error (also EINTR on Linux).
    const int fd = std::exchange(handle_, NoPlatformHandle);
    if (::close(fd) != 0) {
        Failed(errno);
        return false;
    }
    return true;
}

namespace {

TOutputFile Failed(int err, std::string reason = {}) {
    TOutputFile result;
    result.Error = err;
    result.Reason = reason.empty() ? std::generic_category().message(err) : std::move(reason);
    return result;
}

TOutputFile Refused(int fd, std::string reason) {
    if (fd >= 0) ::close(fd);
    return Failed(EACCES, std::move(reason));
}

// A failed open(): opening a FIFO without a reader or a socket for writing fails with ENXIO.
TOutputFile OpenFailed(int err) {
    if (err == ENXIO) return Failed(EACCES, "it is not a regular file");
    return Failed(err);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's protected_regular rule: in a sticky folder everyone may write to (/tmp), a file
// owned neither by us nor by the folder's owner was put there by another user, who can read
// what we write into it. Such a file is not opened for the user's output.
bool PlantedByAnotherUser(const std::string& path, const struct stat& file) {
    if (file.st_uid == ::geteuid()) return false;
    const auto slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0 &&
           file.st_uid != info.st_uid;
}

}  // namespace

TOutputFile OpenOutputFile(const std::string& path, TOutputFileMode mode) {
    if (path.empty()) return Failed(ENOENT);
    // Non-blocking, so that a FIFO under the name cannot hold the program up in open().
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (mode == TOutputFileMode::Replace ? 0 : O_APPEND);
    const bool mayCreate = mode != TOutputFileMode::AppendExisting;

    int fd = -1;
    bool created = false;
    if (mayCreate) {
        // A new file: created by this call, for the user alone, never through a link.
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            created = true;
        } else if (errno != EEXIST) {
            return OpenFailed(errno);
        }
    }
    if (fd < 0) {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW);
    }
    if (fd < 0 && errno == ELOOP) {
        // The name is a link. Follow it only when the user owns it, and make sure the file
        // opened is the one this very link leads to.
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0) return Failed(errno);
        if (!S_ISLNK(link.st_mode)) return Failed(ELOOP);
        if (link.st_uid != ::geteuid()) {
            return Refused(-1, "it is a symbolic link owned by another user, not followed");
        }
        fd = ::open(path.c_str(), flags | (mayCreate ? O_CREAT : 0), 0600);
        if (fd < 0) return OpenFailed(errno);
        struct stat linkAfter {};
        struct stat target {};
        struct stat opened {};
        if (::lstat(path.c_str(), &linkAfter) != 0 || !SameFile(link, linkAfter) ||
            ::stat(path.c_str(), &target) != 0 || ::fstat(fd, &opened) != 0 ||
            !SameFile(target, opened)) {
            return Refused(fd, "the symbolic link changed while the file was opened");
        }
    } else if (fd < 0) {
        return OpenFailed(errno);
    }

    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int err = errno;
        ::close(fd);
        return Failed(err);
    }
    if (S_ISREG(opened.st_mode)) {
        if (!created && PlantedByAnotherUser(path, opened)) {
            return Refused(fd,
                           "it belongs to another user in a folder everyone may write to; "
                           "choose another name or folder");
        }
        if (mode == TOutputFileMode::Replace && !created && ::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            return Failed(err);
        }
    } else if (!S_ISCHR(opened.st_mode)) {
        return Refused(fd, "it is not a regular file");
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return Failed(err);
    }
    TOutputFile result;
    result.File = TFile(fd);
    return result;
}

TInputFile OpenInputFile(const std::string& path) {
    TInputFile result;
    int fd = -1;
    const auto fail = [&result, &fd](int err, std::string reason = {}) {
        result.Error = err;
        result.Reason = reason.empty() ? std::generic_category().message(err) : std::move(reason);
        if (fd >= 0) ::close(fd);
        return std::move(result);
    };
    if (path.empty()) return fail(ENOENT);
    // Non-blocking, so that a FIFO without a writer cannot hang the open; the flag is taken off
    // again once the file is known to be a regular one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(errno);
    if (S_ISDIR(opened.st_mode)) return fail(EISDIR);
    if (!S_ISREG(opened.st_mode)) return fail(EACCES, "not a regular file");
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(errno);
    result.File = TFile(fd);
    result.Size = static_cast<std::int64_t>(opened.st_size);
    return result;
}

}  // namespace vantor
