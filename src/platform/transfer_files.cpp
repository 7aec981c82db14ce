// The file operations of file transfers on POSIX: exclusive creation, renameat2 without
// replacing (a hard link where the file system lacks it), utimensat without following links.
#include "platform/transfer_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace vantor {

namespace {

// Reason text for an errno value, taken from the standard library's generic category, so it reads
// the same whichever strerror_r shape the C library has.
std::string ErrorText(int err) {
    return std::generic_category().message(err);
}

// Joins with a single '/': an empty folder leaves the bare name (relative to the current folder),
// and "in/" and "in" both give "in/x".
std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Moves without replacing where rename cannot be told not to: a second name made by link()
// (which fails on an existing name), then the first removed. A file system without hard links
// (FAT) is left a look before the move, with its small gap.
TPlaceResult PlaceByLink(const std::string& from, const std::string& to) {
    TPlaceResult result;
    // link() makes to a second name only when nothing has that name yet, so the check and the
    // placing are one step; on success from still names the same file.
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        // These errors mean the file system cannot make hard links or refuses them; any other
        // error, EEXIST among them, is a real answer and is reported below.
        if (err == EPERM || err == ENOTSUP || err == ENOSYS) {
            struct stat target {};
            // lstat, so a dangling link or any other entry under to also counts as taken.
            if (::lstat(to.c_str(), &target) == 0) {
                result.NameTaken = true;
                result.Error = EEXIST;
                result.Reason = ErrorText(EEXIST);
                return result;
            }
            if (::rename(from.c_str(), to.c_str()) == 0) {
                result.Placed = true;
                return result;
            }
            result.Error = errno;
            result.Reason = ErrorText(errno);
            return result;
        }
        result.Error = err;
        // NameTaken is set only for EEXIST, so a caller can tell a taken name from other failures
        // such as EXDEV.
        result.NameTaken = err == EEXIST;
        result.Reason = ErrorText(err);
        return result;
    }
    ::unlink(from.c_str());
    result.Placed = true;
    return result;
}

}  // namespace

TPartFile CreatePartFile(const std::string& folder) {
    // Shared by every call in the process, so threads creating part files at the same time draw
    // different numbers; the process id in the name keeps processes apart.
    static std::atomic<unsigned> counter{0};
    TPartFile result;
    // An empty folder means the current one: "." is checked, while the names below stay relative,
    // e.g. ".vantor-412-0.part".
    if (!IsFolder(folder.empty() ? "." : folder)) {
        result.Error = ENOTDIR;
        result.Reason = "the folder \"" + folder + "\" does not exist";
        return result;
    }
    // Each EEXIST, such as a file left by an earlier process with the same id, moves the counter
    // on; after 100 taken names the call gives up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path =
            InFolder(folder, ".vantor-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".part");
        // O_CREAT with O_EXCL fails on an existing name, a dangling link included, and O_NOFOLLOW
        // refuses links; mode 0666 is narrowed by the umask.
        const int fd = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            result.File = TFile(fd);
            result.Path = path;
            return result;
        }
        // Any other error, such as no permission or a full disk, would not go away under another
        // name, so it ends the loop.
        if (errno != EEXIST) {
            result.Error = errno;
            result.Reason = ErrorText(errno);
            return result;
        }
    }
    result.Error = EEXIST;
    result.Reason = "no free temporary name in the folder";
    return result;
}

TResumeFile OpenResumeFile(const std::string& path) {
    TResumeFile result;
    // O_APPEND puts every write at the end whatever the offset; O_CREAT without O_EXCL opens an
    // existing part file or makes an empty one.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        result.Error = errno;
        result.Reason = ErrorText(errno);
        return result;
    }
    result.File = TFile(fd);
    struct stat info {};
    // fstat checks the object actually opened rather than the name again; anything but a regular
    // file is closed and refused with EACCES.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.Error = EACCES;
        result.Reason = "\"" + path + "\" is not a regular file";
        result.File.Close();
        return result;
    }
    result.Kept = static_cast<std::int64_t>(info.st_size);
    return result;
}

TPlaceResult PlaceFile(const std::string& from, const std::string& to, bool replace) {
    TPlaceResult result;
    if (replace) {
        struct stat target {};
        // A folder under to is refused up front with its own Reason; lstat means a link to a
        // folder is not taken for one and is replaced as a name.
        if (::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            result.Error = EISDIR;
            result.Reason = "a folder has that name";
            return result;
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            result.Error = errno;
            result.Reason = ErrorText(errno);
            return result;
        }
        result.Placed = true;
        return result;
    }
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing, with no gap between
    // check and move.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        result.Placed = true;
        return result;
    }
    const int err = errno;
    // EINVAL is what a file system without the flag returns, ENOSYS or ENOTSUP where the call is
    // missing; only these fall back to link().
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return PlaceByLink(from, to);
    result.Error = err;
    result.NameTaken = err == EEXIST;
    result.Reason = ErrorText(err);
    return result;
}

bool RemoveFile(const std::string& path) {
    // Through ||, errno is read only when unlink failed; ENOENT counts as success since the file
    // is gone either way.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

int SetFileModifiedTime(const std::string& path, std::int64_t unixSeconds) {
    struct timespec times[2]{};
    // times[0] is the access time, set to now; times[1] is the change time with tv_nsec 0, so
    // 1700000000 sets exactly 1700000000.0.
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return 0;
}

std::int64_t FileModifiedTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    // The fraction of a second in st_mtim is dropped.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    // Any stat failure, a missing path or no permission, reads as not a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// POSIX refuses only '/' and NUL in a name, which the caller already checks, so nothing is added
// here.
std::string SystemNameProblem(const std::string& /*name*/) {
    return {};
}

}  // namespace vantor
