// The file operations of file transfers: a received file is written under a temporary name in
// the folder chosen for it and given its own name only once it is complete, so that a transfer
// that fails leaves no partial file under a name the user would take for the real one, and an
// existing file of that name is never replaced unless that was asked for.
#pragma once

#include <cstdint>
#include <string>

#include "platform/output_file.h"

namespace vantor {

// The outcome of CreatePartFile.
struct TPartFile {
    TFile File;          // open for writing (blocking); closed on failure
    std::string Path;    // the temporary name, in the folder
    int Error = 0;       // on failure: an errno value
    std::string Reason;  // on failure: what went wrong, in words
};

// Creates a new, empty regular file under a temporary name of its own (".vantor-....part") in
// folder, never through an existing name or a link. The file gets the permissions a new file
// of the user gets (the process's file creation mask applies).
TPartFile CreatePartFile(const std::string& folder);

// Opens the file at path (a temporary name in a folder, like CreatePartFile's) to write on at
// its end, creating it empty when it is not there; never through a link, never anything but a
// regular file. Kept says how many bytes it held.
struct TResumeFile {
    TFile File;             // open for appending (blocking); closed on failure
    std::int64_t Kept = 0;  // its length when opened
    int Error = 0;          // on failure: an errno value
    std::string Reason;     // on failure: what went wrong, in words
};
TResumeFile OpenResumeFile(const std::string& path);

// The outcome of PlaceFile.
struct TPlaceResult {
    bool Placed = false;     // the file has its new name
    bool NameTaken = false;  // not placed: something else has that name (and replace was off)
    int Error = 0;           // not placed for another reason: an errno value
    std::string Reason;      // in words
};

// Gives the closed file at from the name to, in the same folder. Without replace, what already
// has the name is kept (the check and the move are one step, so nothing slips in between) and
// the result says NameTaken; with replace, an existing file of that name is replaced (a folder
// never is). A link under the name is replaced as a name, never followed.
TPlaceResult PlaceFile(const std::string& from, const std::string& to, bool replace);

// Removes the file (not a folder); true when it is gone (also when it was not there).
bool RemoveFile(const std::string& path);

// Sets the file's time of last change to unixSeconds (seconds since 1970-01-01 UTC); a link is
// not followed. 0 on success, else an errno value.
int SetFileModifiedTime(const std::string& path, std::int64_t unixSeconds);

// The file's time of last change in seconds since 1970-01-01 UTC, or -1 when it cannot be had.
std::int64_t FileModifiedTime(const std::string& path);

// True when path names a folder (links followed).
bool IsFolder(const std::string& path);

// What this system does not accept in a file's name beyond the separators and the control
// characters every system refuses: empty on POSIX; on Windows the reason a name such as
// "a:b", "CON" or "name." cannot be a plain file of that name.
std::string SystemNameProblem(const std::string& name);

}  // namespace vantor
