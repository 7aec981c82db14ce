// TDeviceWatcher: tells the main thread when device nodes appear in or vanish from watched
// folders (/dev, /dev/serial/by-id, a folder of links a test or the user maps COM numbers to).
// It watches the folders with inotify and never opens a device: opening a serial device
// raises DTR, which resets boards that tie DTR to their reset line.
//
// A folder that does not exist yet (/dev/serial/by-id before the first USB adapter is plugged
// in) is picked up when it appears; one that goes away is watched again when it comes back.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/readiness.h"

namespace vantor {

struct TDeviceChange {
    std::string Path;  // folder + "/" + name
    bool Added = false;
};

class TDeviceWatcher {
public:
    using THandler = std::function<void(const std::vector<TDeviceChange>& changes)>;

    // Starts watching; the handler is called on the main thread (from its message loop) with
    // the changes of one batch. Without inotify the watcher is inactive and reports nothing.
    explicit TDeviceWatcher(THandler handler);
    ~TDeviceWatcher();
    TDeviceWatcher(const TDeviceWatcher&) = delete;
    TDeviceWatcher& operator=(const TDeviceWatcher&) = delete;

    // Adds a folder to watch (again a no-op for one already watched).
    void AddFolder(const std::string& folder);
    bool Active() const { return fd_ != NoPlatformHandle; }
    // The folders being watched now (those that exist).
    std::vector<std::string> WatchedFolders() const;

    // The folders a session watches by default.
    static std::vector<std::string> DefaultFolders() { return {"/dev", "/dev/serial/by-id"}; }

private:
    void OnReadable();
    void WatchMissing();

    THandler handler_;
    TPlatformHandle fd_ = NoPlatformHandle;
    std::vector<std::string> wanted_;
    std::map<int, std::string> watches_;  // watch descriptor -> folder
};

}  // namespace vantor
