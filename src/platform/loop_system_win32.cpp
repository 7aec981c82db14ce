// The message loop's system part on Windows. The main thread waits with WaitForMultipleObjects
// on a manual-reset event that is set exactly while the queue holds items, an event that tells
// a running wait that the set of watched sockets changed, and one event per watched socket,
// tied to it by WSAEventSelect; the wait's limit is the next timer's due time (the shared part
// passes it in). A signalled socket is looked at on the main thread: WSAEnumNetworkEvents
// gives the events that happened (connect done, connection closed, with their errors), and the
// socket's present state (data to read, room to write, a connection to accept) is read with
// WSAPoll, so that a notice that was held back until the socket layer re-enabled it is posted
// as soon as it is, as on POSIX. The notices are the same as there: event bit low, Winsock
// error number high.
//
// Descriptor watches (WatchFd) and LoopFd are POSIX only: on Windows the GUI is not built and
// nothing watches descriptors; they fail with ERROR_NOT_SUPPORTED.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/loop_internal.h"
#include "platform/message_loop.h"
#include "platform/net.h"

// After the layer's headers: the system's headers define macros named like the message and
// notice numbers that message_loop.h declares (the notice bits have the same values).
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace vantor {

namespace {

using namespace loop_detail;

// WaitForMultipleObjects waits on at most MAXIMUM_WAIT_OBJECTS (64) handles. Two of them are the
// loop's own (the queue and the change of the watched set), which leaves 62 sockets. A further
// WatchSocket fails with WSAENOBUFS and watches nothing: the caller learns that the socket
// cannot be served, rather than a socket being left out of the wait without a word.
constexpr std::size_t OwnHandles = 2;
constexpr std::size_t MaxSocketWatches = MAXIMUM_WAIT_OBJECTS - OwnHandles;

// Dispatches from the ready list between two looks at all signalled sockets.
constexpr std::size_t HarvestEvery = 16;

constexpr long AllSocketEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

enum class TPhase { AwaitingConnect, Connected, Listening, Dead };

using TEventRef = std::shared_ptr<void>;

TEventRef NewSocketEvent() {
    WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return nullptr;
    return TEventRef(event, [](void* e) { ::WSACloseEvent(e); });
}

struct TSocketWatch {
    SOCKET socket = INVALID_SOCKET;
    TEventRef event;  // shared with a wait that is running, so it outlives that wait
    TWnd wnd = 0;
    std::uint32_t msg = 0;
    std::uint32_t mask = 0;
    TPhase phase = TPhase::Dead;
    bool readArmed = true;
    bool writeArmed = true;
    bool acceptArmed = true;
    // The peer closed (FD_CLOSE seen, with its error): reported once nobody has data left to
    // read, as on POSIX.
    bool peerClosed = false;
    int closeError = 0;
    // Look at the socket's state on the next dispatch even without a new network event.
    bool recheck = false;
};

SOCKET NativeSocket(TPlatformHandle handle) {
    return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(handle);
}

bool IsListening(SOCKET s) {
    BOOL value = FALSE;
    int len = sizeof value;
    return ::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&value), &len) == 0 &&
           value != FALSE;
}

bool IsConnected(SOCKET s) {
    sockaddr_storage peer{};
    int len = sizeof peer;
    return ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

// The socket's readiness right now, without waiting (WSAPoll's revents, 0 for none).
short PollNow(SOCKET s, short events) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    return ::WSAPoll(&p, 1, 0) > 0 ? p.revents : 0;
}

TLParam SelectReply(std::uint32_t event, int error) {
    return static_cast<TLParam>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                                (event & 0xFFFF));
}

void PostSocket(const TSocketWatch& w, TPlatformHandle handle, std::uint32_t event, int error,
                std::vector<TPost>& posts) {
    if ((w.mask & event) == 0) return;
    posts.push_back(TPost{w.wnd, w.msg, static_cast<TWParam>(handle), SelectReply(event, error)});
}

// Decides which notices are due for a signalled (or re-checked) socket.
void Evaluate(TSocketWatch& w, TPlatformHandle handle, std::vector<TPost>& posts) {
    WSANETWORKEVENTS happened{};
    if (::WSAEnumNetworkEvents(w.socket, w.event.get(), &happened) != 0) {
        // The socket was closed behind the watch's back: the watch ends.
        ::WSAResetEvent(w.event.get());
        w.phase = TPhase::Dead;
        return;
    }
    const long events = happened.lNetworkEvents;
    if (events & FD_CLOSE) {
        w.peerClosed = true;
        w.closeError = happened.iErrorCode[FD_CLOSE_BIT];
    }

    if (w.phase == TPhase::AwaitingConnect) {
        if (events & FD_CONNECT) {
            const int err = happened.iErrorCode[FD_CONNECT_BIT];
            PostSocket(w, handle, FD_CONNECT, err, posts);
            if (err != 0) {
                w.phase = TPhase::Dead;
                return;
            }
            w.phase = TPhase::Connected;
        } else if ((events & FD_ACCEPT) || IsListening(w.socket)) {
            w.phase = TPhase::Listening;
        } else {
            return;
        }
    }

    if (w.phase == TPhase::Listening) {
        if (w.acceptArmed && (w.mask & FD_ACCEPT) && (PollNow(w.socket, POLLRDNORM) & POLLRDNORM)) {
            PostSocket(w, handle, FD_ACCEPT, 0, posts);
            w.acceptArmed = false;
        }
        return;
    }

    if (w.phase != TPhase::Connected) return;

    if (w.writeArmed && (w.mask & FD_WRITE) && (PollNow(w.socket, POLLWRNORM) & POLLWRNORM)) {
        PostSocket(w, handle, FD_WRITE, 0, posts);
        w.writeArmed = false;
    }
    const bool wantsRead = (w.mask & FD_READ) && w.readArmed;
    if (!wantsRead && !w.peerClosed) return;
    char byte = 0;
    const int n = ::recv(w.socket, &byte, 1, MSG_PEEK);
    if (n > 0) {
        if (w.mask & FD_READ) {
            if (w.readArmed) {
                PostSocket(w, handle, FD_READ, 0, posts);
                w.readArmed = false;
            }
        } else if (w.peerClosed) {
            // Nobody reads the rest: report the close now.
            PostSocket(w, handle, FD_CLOSE, w.closeError, posts);
            w.phase = TPhase::Dead;
        }
        return;
    }
    if (n == 0) {
        PostSocket(w, handle, FD_CLOSE, w.closeError, posts);
        w.phase = TPhase::Dead;
        return;
    }
    const int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
        PostSocket(w, handle, FD_CLOSE, err, posts);
        w.phase = TPhase::Dead;
    } else if (w.peerClosed) {
        PostSocket(w, handle, FD_CLOSE, w.closeError, posts);
        w.phase = TPhase::Dead;
    }
}

class TWin32LoopSystem final : public TLoopSystem {
public:
    TWin32LoopSystem() {
        queueEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        changeEvent_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~TWin32LoopSystem() override {
        for (auto& [handle, w] : watches_) ::WSAEventSelect(w->socket, nullptr, 0);
        if (changeEvent_) ::CloseHandle(changeEvent_);
        if (queueEvent_) ::CloseHandle(queueEvent_);
    }
    TWin32LoopSystem(const TWin32LoopSystem&) = delete;
    TWin32LoopSystem& operator=(const TWin32LoopSystem&) = delete;

    // ---- TLoopSystem ----
    void SignalQueue(bool pending) override {
        if (pending) {
            ::SetEvent(queueEvent_);
        } else {
            ::ResetEvent(queueEvent_);
        }
    }

    TWatchResult DispatchReady(bool& mayHarvest) override {
        for (;;) {
            std::lock_guard lock(mutex_);
            // The signalled sockets are collected when the list is empty, and also after a
            // number of dispatches from a list that the main thread keeps refilling (see
            // Reenable), so that a busy socket does not starve the others.
            if (mayHarvest && (ready_.empty() || sinceHarvest_ >= HarvestEvery)) {
                mayHarvest = false;
                sinceHarvest_ = 0;
                for (auto& [handle, w] : watches_) {
                    if (std::find(ready_.begin(), ready_.end(), handle) != ready_.end()) continue;
                    if (w->recheck || ::WaitForSingleObject(w->event.get(), 0) == WAIT_OBJECT_0) {
                        ready_.push_back(handle);
                    }
                }
            }
            if (ready_.empty()) return TWatchResult::Nothing;
            ++sinceHarvest_;
            const TPlatformHandle handle = ready_.front();
            ready_.pop_front();
            auto it = watches_.find(handle);
            if (it == watches_.end()) continue;
            TSocketWatch& w = *it->second;
            w.recheck = false;
            if (w.phase == TPhase::Dead) {
                ::WSAResetEvent(w.event.get());
                continue;
            }
            std::vector<TPost> posts;
            Evaluate(w, handle, posts);
            // A dead socket has nothing more to say: its events stop waking the loop.
            if (w.phase == TPhase::Dead) ::WSAEventSelect(w.socket, w.event.get(), 0);
            if (PostNotices(posts)) return TWatchResult::Posted;
        }
    }

    bool HasReadyNow() override {
        std::lock_guard lock(mutex_);
        return !ready_.empty();
    }

    std::optional<std::chrono::steady_clock::time_point> NextDue() override { return {}; }

    int Wait(int timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            std::vector<HANDLE> handles{queueEvent_, changeEvent_};
            std::vector<TEventRef> kept;
            {
                std::lock_guard lock(mutex_);
                for (auto& [handle, w] : watches_) {
                    handles.push_back(w->event.get());
                    kept.push_back(w->event);
                }
            }
            DWORD limit = INFINITE;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                limit = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
            }
            const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                     handles.data(), FALSE, limit);
            if (r == WAIT_TIMEOUT) return 0;
            if (r == WAIT_OBJECT_0 + 1) continue;  // the watched set changed: wait on the new one
            if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) return 1;
            return -1;
        }
    }

    // ---- socket watches ----
    bool Watch(TPlatformHandle handle, TWnd wnd, std::uint32_t msg, std::uint32_t mask) {
        const SOCKET s = NativeSocket(handle);
        if (s == INVALID_SOCKET) {
            NetSetLastError(WSAENOTSOCK);
            return false;
        }
        std::lock_guard lock(mutex_);
        if (!WindowExists(wnd)) {
            NetSetLastError(WSAEINVAL);
            return false;
        }
        auto it = watches_.find(handle);
        TEventRef event;
        if (it != watches_.end()) {
            event = it->second->event;
        } else {
            if (watches_.size() >= MaxSocketWatches) {
                NetSetLastError(WSAENOBUFS);
                return false;
            }
            event = NewSocketEvent();
            if (!event) {
                NetSetLastError(::WSAGetLastError());
                return false;
            }
        }
        if (::WSAEventSelect(s, event.get(), AllSocketEvents) != 0) {
            const int err = ::WSAGetLastError();
            if (it != watches_.end()) watches_.erase(it);
            NetSetLastError(err);
            ::SetEvent(changeEvent_);
            return false;
        }
        auto w = std::make_shared<TSocketWatch>();
        w->socket = s;
        w->event = std::move(event);
        w->wnd = wnd;
        w->msg = msg;
        w->mask = mask;
        w->phase = IsListening(s)   ? TPhase::Listening
                   : IsConnected(s) ? TPhase::Connected
                                    : TPhase::AwaitingConnect;
        // The first dispatch looks at the present state (data already waiting, room to write).
        w->recheck = true;
        ::SetEvent(w->event.get());
        watches_[handle] = std::move(w);
        ::SetEvent(changeEvent_);
        return true;
    }

    void Reenable(TPlatformHandle handle, std::uint32_t events) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(handle);
        if (it == watches_.end()) return;
        TSocketWatch& w = *it->second;
        if (events & FD_READ) w.readArmed = true;
        if (events & FD_WRITE) w.writeArmed = true;
        if (events & FD_ACCEPT) w.acceptArmed = true;
        if ((events & (FD_READ | FD_WRITE | FD_ACCEPT)) == 0 || w.recheck) return;
        w.recheck = true;
        if (IsMainThread()) {
            // The socket layer re-enables after each receive, on the main thread: the watch is
            // looked at on the next dispatch without a round through the wait.
            if (std::find(ready_.begin(), ready_.end(), handle) == ready_.end())
                ready_.push_back(handle);
        } else {
            ::SetEvent(w.event.get());
        }
    }

    void Unwatch(TPlatformHandle handle) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(handle);
        if (it == watches_.end()) return;
        ::WSAEventSelect(it->second->socket, nullptr, 0);
        watches_.erase(it);
        ::SetEvent(changeEvent_);
    }

private:
    std::mutex mutex_;
    HANDLE queueEvent_ = nullptr;
    HANDLE changeEvent_ = nullptr;
    std::unordered_map<TPlatformHandle, std::shared_ptr<TSocketWatch>> watches_;
    std::deque<TPlatformHandle> ready_;
    std::size_t sinceHarvest_ = 0;
};

TWin32LoopSystem& System() {
    return static_cast<TWin32LoopSystem&>(LoopSystem());
}

void NotSupported() {
    ::SetLastError(ERROR_NOT_SUPPORTED);
}

}  // namespace

namespace loop_detail {

std::unique_ptr<TLoopSystem> MakeLoopSystem() {
    return std::make_unique<TWin32LoopSystem>();
}

}  // namespace loop_detail

bool WatchSocket(TPlatformHandle fd, TWnd wnd, std::uint32_t msg, std::uint32_t eventMask) {
    if (eventMask == 0) {
        System().Unwatch(fd);
        return true;
    }
    return System().Watch(fd, wnd, msg, eventMask);
}
void ReenableSocketEvents(TPlatformHandle fd, std::uint32_t events) {
    System().Reenable(fd, events);
}
void UnwatchSocket(TPlatformHandle fd) {
    System().Unwatch(fd);
}

TPlatformHandle LoopFd() {
    NotSupported();
    return NoPlatformHandle;
}
bool WatchFd(TPlatformHandle, TReadiness, std::function<void(TReadiness)>) {
    NotSupported();
    return false;
}
bool ModifyFdWatch(TPlatformHandle, TReadiness) {
    NotSupported();
    return false;
}
void UnwatchFd(TPlatformHandle) {}

void MessageBeep() {
    ::MessageBeep(MB_OK);
}

}  // namespace vantor
