// The file operations of file transfers on Windows: CREATE_NEW, MoveFileEx (which refuses an
// existing name unless told to replace it), SetFileTime on the name without following a
// reparse point.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "platform/handle_win32.h"
#include "platform/sys_error.h"
#include "platform/transfer_files.h"

namespace vantor {

namespace {

// The FormatMessage text through SystemErrorText, or "system error " and the number when the
// system has none.
std::string Win32Text(DWORD error) {
    std::string text = SystemErrorText(static_cast<int>(error));
    if (text.empty()) text = "system error " + std::to_string(error);
    return text;
}

// Seconds between 1601-01-01 (FILETIME's start) and 1970-01-01.
constexpr std::int64_t FileTimeEpochSeconds = 11644473600LL;
// FILETIME counts 100-nanosecond ticks, ten million to a second.
constexpr std::int64_t FileTimeTicksPerSecond = 10000000LL;

}  // namespace

TPartFile CreatePartFile(const std::string& folder) {
    // One counter for the whole process, so concurrent calls draw different numbers; the process
    // id keeps processes apart.
    static std::atomic<unsigned> counter{0};
    TPartFile result;
    if (!IsFolder(folder.empty() ? "." : folder)) {
        result.Error = ENOTDIR;
        result.Reason = "the folder \"" + folder + "\" does not exist";
        return result;
    }
    // Either separator ending the folder is kept; otherwise a backslash is added, so "in" gives
    // "in\.vantor-...", and an empty folder the bare relative name.
    const std::string base =
        folder.empty() ? std::string()
                       : (folder.back() == '/' || folder.back() == '\\' ? folder : folder + "\\");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = base + ".vantor-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".part";
        const std::wstring wide = WidePath(path);
        // An empty result from WidePath is taken as a name that cannot be converted; another
        // number would not help, so the loop ends with ERROR_INVALID_NAME.
        if (wide.empty()) {
            result.Error = EINVAL;
            result.Reason = Win32Text(ERROR_INVALID_NAME);
            return result;
        }
        // Others may read the file while it grows; the rename at the end needs delete sharing.
        const HANDLE file =
            ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW fails on any existing name, so a handle here is a new file; TFile takes
        // ownership of it.
        if (file != INVALID_HANDLE_VALUE) {
            result.File = TFile(PlatformFromHandle(file));
            result.Path = path;
            return result;
        }
        const DWORD error = ::GetLastError();
        // Only these two codes mean the name is taken and try the next number; the rest are mapped
        // to an errno for Error.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            result.Error = ErrnoFromWin32(error);
            result.Reason = Win32Text(error);
            return result;
        }
    }
    result.Error = EEXIST;
    result.Reason = "no free temporary name in the folder";
    return result;
}

TPlaceResult PlaceFile(const std::string& from, const std::string& to, bool replace) {
    TPlaceResult result;
    const std::wstring wideFrom = WidePath(from);
    const std::wstring wideTo = WidePath(to);
    // A name that cannot be converted stops the call before anything is moved.
    if (wideFrom.empty() || wideTo.empty()) {
        result.Error = EINVAL;
        result.Reason = Win32Text(ERROR_INVALID_NAME);
        return result;
    }
    // Without MOVEFILE_REPLACE_EXISTING the system itself refuses an existing target, so check and
    // move are one step; without MOVEFILE_COPY_ALLOWED the move stays on one volume.
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        result.Placed = true;
        return result;
    }
    const DWORD error = ::GetLastError();
    // Either code means the name is taken; Error is then EEXIST, the same value the POSIX build
    // gives, so callers test one value on both systems.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        result.NameTaken = true;
        result.Error = EEXIST;
    } else {
        result.Error = ErrnoFromWin32(error);
    }
    result.Reason = Win32Text(error);
    return result;
}

bool RemoveFile(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return false;
    if (::DeleteFileW(wide.c_str())) return true;
    const DWORD error = ::GetLastError();
    // A missing file or a missing folder on the way counts as gone, like ENOENT on POSIX.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

TResumeFile OpenResumeFile(const std::string& path) {
    TResumeFile result;
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        result.Error = EINVAL;
        result.Reason = Win32Text(ERROR_INVALID_NAME);
        return result;
    }
    const HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // OPEN_ALWAYS above opens an existing file or makes an empty one, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        result.Error = ErrnoFromWin32(error);
        result.Reason = Win32Text(error);
        return result;
    }
    result.File = TFile(PlatformFromHandle(file));
    LARGE_INTEGER size{};
    LARGE_INTEGER zero{};
    // There is no append mode, so the position is moved to the end once here and writes go on
    // after Kept; a non-disk object, a failed size query or seek all close the handle and count as
    // not a regular file.
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
        !::SetFilePointerEx(file, zero, nullptr, FILE_END)) {
        result.Error = EACCES;
        result.Reason = "\"" + path + "\" is not a regular file";
        result.File.Close();
        return result;
    }
    // The size read before the seek, e.g. 4096 when that many bytes are already on disk.
    result.Kept = size.QuadPart;
    return result;
}

int SetFileModifiedTime(const std::string& path, std::int64_t unixSeconds) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return EINVAL;
    const HANDLE file = ::CreateFileW(
        wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The handle asks only for FILE_WRITE_ATTRIBUTES and shares everything, so an open file can
    // still be changed; BACKUP_SEMANTICS lets a folder be opened as well.
    if (file == INVALID_HANDLE_VALUE) return ErrnoFromWin32(::GetLastError());
    // Seconds since 1970 to ticks since 1601: 0 gives (0 + 11644473600) × 10000000 =
    // 116444736000000000.
    const auto ticks =
        static_cast<std::uint64_t>((unixSeconds + FileTimeEpochSeconds) * FileTimeTicksPerSecond);
    FILETIME written{};
    // FILETIME keeps the 64-bit count as two 32-bit halves.
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // Only the last-write time is passed; nullptr leaves the creation and access times as they
    // were.
    const bool ok = ::SetFileTime(file, nullptr, nullptr, &written) != 0;
    // GetLastError is read before CloseHandle, which could change it.
    const DWORD error = ok ? 0 : ::GetLastError();
    ::CloseHandle(file);
    return ok ? 0 : ErrnoFromWin32(error);
}

std::int64_t FileModifiedTime(const std::string& path) {
    const std::wstring wide = WidePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (wide.empty() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime;
    // The division drops the part below a second, and the offset gives Unix seconds:
    // 116444736000000000 ticks give 0.
    return static_cast<std::int64_t>(ticks / FileTimeTicksPerSecond) - FileTimeEpochSeconds;
}

bool IsFolder(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return false;
    // INVALID_FILE_ATTRIBUTES, for a missing or unreadable path, reads as not a folder.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string SystemNameProblem(const std::string& name) {
    for (const char c : name) {
        // The characters Windows rejects in a name; separators and control characters are left to
        // the caller.
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            return std::string("it holds '") + c + "', which Windows does not allow in a name";
        }
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        return "Windows drops a dot or blank at the end of a name";
    }
    // The device names (with any extension): CON, PRN, AUX, NUL, COM1..9, LPT1..9.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // The stem is the part before the first dot with trailing blanks dropped, upper-cased, so
    // "con.txt" and "Lpt1 .log" both match a device.
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only a single digit 1 to 9 after COM or LPT counts: "COM0" and "COM10" are ordinary names
    // here.
    const bool numbered = stem.size() == 4 &&
                          (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                          stem[3] <= '9';
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered) {
        return "it is the name of a device on Windows";
    }
    return {};
}

}  // namespace vantor
