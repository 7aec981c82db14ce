// Files the program writes for the user, opened so that nobody else can redirect them.
//
// The counterpart of a planted symbolic link on this system is a reparse point (a symbolic
// link or a junction) under the expected name. The name is opened without following one, and
// a reparse point found there is refused: telling a link the user made from one planted by
// another user needs the owner's security descriptor, which the program does not read. The
// caller gets a TFile over the file's HANDLE.
#include <cerrno>
#include <utility>

#include "platform/handle_win32.h"
#include "platform/output_file.h"
#include "platform/sys_error.h"

namespace vantor {

// The errno value a Win32 error stands for, for callers that tell cases apart by it.
int ErrnoFromWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

std::wstring WidePath(const std::string& path) {
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                             static_cast<int>(path.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                          wide.data(), length);
    return wide;
}

namespace {

TOutputFile Failed(int err, std::string reason) {
    TOutputFile result;
    result.Error = err;
    result.Reason = std::move(reason);
    return result;
}

TOutputFile Refused(HANDLE file, std::string reason) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return Failed(EACCES, std::move(reason));
}

// The errno value that callers test for, with the system's own text as the reason.
TOutputFile SystemFailed(DWORD error) {
    std::string reason = SystemErrorText(static_cast<int>(error));
    if (reason.empty()) reason = "system error " + std::to_string(error);
    return Failed(ErrnoFromWin32(error), std::move(reason));
}

}  // namespace

void TFile::Failed(int systemError) {
    systemError_ = systemError;
    error_ = ErrnoFromWin32(static_cast<DWORD>(systemError));
}

std::int64_t TFile::Read(void* buffer, std::size_t size) {
    if (!IsOpen()) {
        Failed(ERROR_INVALID_HANDLE);
        return -1;
    }
    // One call reads at most 4 GiB - 1 bytes; the caller asks again for the rest.
    const DWORD ask = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(HandleFromPlatform(handle_), buffer, ask, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writing end of a pipe went away: the end of what there is to read.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        Failed(static_cast<int>(error));
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

bool TFile::WriteAll(const void* bytes, std::size_t count) {
    if (!IsOpen()) {
        Failed(ERROR_INVALID_HANDLE);
        return false;
    }
    const auto* next = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(HandleFromPlatform(handle_), next + done, ask, &written, nullptr)) {
            Failed(static_cast<int>(::GetLastError()));
            return false;
        }
        if (written == 0) {
            // Nothing taken: the counterpart of a write of 0 bytes on POSIX.
            systemError_ = ERROR_WRITE_FAULT;
            error_ = EIO;
            return false;
        }
        done += written;
    }
    return true;
}

bool TFile::Close() {
    if (!IsOpen()) return true;
    const HANDLE file = HandleFromPlatform(std::exchange(handle_, NoPlatformHandle));
    if (!::CloseHandle(file)) {
        Failed(static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

TOutputFile OpenOutputFile(const std::string& path, TOutputFileMode mode) {
    if (path.empty()) return Failed(ENOENT, SystemErrorText(ERROR_FILE_NOT_FOUND));
    const std::wstring wide = WidePath(path);
    if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
        return SystemFailed(ERROR_INVALID_NAME);
    }
    // Appending asks only for appending rights, so that every write goes to the end.
    const DWORD access = mode == TOutputFileMode::Replace ? GENERIC_WRITE : FILE_APPEND_DATA;
    // Others may read the file while it is written (a viewer following the log) and delete it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

    bool created = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (mode != TOutputFileMode::AppendExisting) {
        // A new file, created by this call (CREATE_NEW never goes through an existing name).
        file = ::CreateFileW(wide.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            created = true;
        } else if (::GetLastError() != ERROR_FILE_EXISTS) {
            return SystemFailed(::GetLastError());
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        file = ::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (file == INVALID_HANDLE_VALUE) return SystemFailed(::GetLastError());
    }

    const DWORD type = ::GetFileType(file);
    if (type == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return SystemFailed(error);
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return Refused(file, "it is a symbolic link or junction, not followed");
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            return Refused(file, "it is not a regular file");
        }
        if (mode == TOutputFileMode::Replace && !created && !::SetEndOfFile(file)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return SystemFailed(error);
        }
    } else if (type != FILE_TYPE_CHAR) {
        // A pipe or an unknown kind of object.
        return Refused(file, "it is not a regular file");
    }

    // Appending was asked for by the access right: every write goes to the end.
    TOutputFile result;
    result.File = TFile(PlatformFromHandle(file));
    return result;
}

TInputFile OpenInputFile(const std::string& path) {
    TInputFile result;
    const auto fail = [&result](HANDLE file, int err, std::string reason) {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        result.Error = err;
        result.Reason = std::move(reason);
        return std::move(result);
    };
    const auto systemFail = [&fail](HANDLE file, DWORD error) {
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        const TOutputFile failed = SystemFailed(error);
        return fail(INVALID_HANDLE_VALUE, failed.Error, failed.Reason);
    };
    if (path.empty()) return systemFail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
    const std::wstring wide = WidePath(path);
    if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
        return systemFail(INVALID_HANDLE_VALUE, ERROR_INVALID_NAME);
    }
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS; the others can be
    // opened and are told apart by their type. The writer may go on writing the file.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return fail(INVALID_HANDLE_VALUE, EISDIR, "Is a directory");
        }
        return systemFail(INVALID_HANDLE_VALUE, error);
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) return fail(file, EACCES, "not a regular file");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return systemFail(file, ::GetLastError());
    result.File = TFile(PlatformFromHandle(file));
    result.Size = static_cast<std::int64_t>(size.QuadPart);
    return result;
}

}  // namespace vantor
