/*
 * Reports device entries appearing in or vanishing from watched folders through inotify, one
 * handler call per readable batch. The constructor opens a non-blocking inotify descriptor and
 * registers OnReadable with the message loop. AddFolder records each wanted folder, and
 * WatchMissing adds inotify watches for those not yet watched; folders that do not exist simply
 * stay unwatched. OnReadable drains every pending event, drops watches whose folder vanished,
 * retries the missing folders after any addition, and then hands the collected changes to the
 * handler.
 */
#include "platform/device_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/message_loop.h"

namespace vantor {

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a directory; the self events let OnReadable
// drop the watch of a folder that vanished or moved.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

TDeviceWatcher::TDeviceWatcher(THandler handler) : handler_(std::move(handler)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        fd_ = NoPlatformHandle;
        return;
    }
    // If the loop cannot watch the descriptor, it is closed and the watcher stays inactive, so
    // WatchMissing adds nothing.
    if (!WatchFd(fd_, TReadiness::Read, [this](TReadiness) { OnReadable(); })) {
        ::close(fd_);
        fd_ = NoPlatformHandle;
    }
}

TDeviceWatcher::~TDeviceWatcher() {
    if (fd_ != NoPlatformHandle) {
        UnwatchFd(fd_);
        ::close(fd_);
    }
}

void TDeviceWatcher::AddFolder(const std::string& folder) {
    std::string clean = folder;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    if (clean.empty() || std::find(wanted_.begin(), wanted_.end(), clean) != wanted_.end()) {
        return;
    }
    wanted_.push_back(clean);
    WatchMissing();
}

std::vector<std::string> TDeviceWatcher::WatchedFolders() const {
    std::vector<std::string> out;
    for (const auto& [wd, folder] : watches_) out.push_back(folder);
    return out;
}

void TDeviceWatcher::WatchMissing() {
    if (fd_ == NoPlatformHandle) return;
    for (const std::string& folder : wanted_) {
        const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                         [&](const auto& w) { return w.second == folder; });
        if (watched) continue;
        // A failing add, such as for a folder that does not exist yet, leaves it in wanted_ to be
        // retried later.
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), WatchMask);
        if (wd >= 0) watches_[wd] = folder;
    }
}

void TDeviceWatcher::OnReadable() {
    // Events are aligned records; the buffer holds many at once.
    alignas(inotify_event) std::array<char, 16384> buffer{};
    std::vector<TDeviceChange> changes;
    bool foldersChanged = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        // Each record is the header plus event.len name bytes; a record cut off past n ends
        // parsing of this read.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (at > n) break;
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Too much happened to list: a change without a path makes listeners rescan.
                changes.push_back({std::string(), true});
                continue;
            }
            const auto watch = watches_.find(event.wd);
            if (watch == watches_.end()) continue;
            if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // The folder itself went away; it is watched again when it comes back.
                if ((event.mask & IN_IGNORED) == 0) ::inotify_rm_watch(fd_, event.wd);
                watches_.erase(watch);
                foldersChanged = true;
                continue;
            }
            if (event.len == 0) continue;
            const std::string entry = std::string(name, ::strnlen(name, event.len));
            const bool added = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            changes.push_back({watch->second + "/" + entry, added});
            // A new entry may be a wanted folder coming back, so the missing folders are retried
            // once the batch is read.
            if (added) foldersChanged = true;
        }
    }
    if (foldersChanged) WatchMissing();
    if (!changes.empty() && handler_) handler_(changes);
}

}  // namespace vantor
