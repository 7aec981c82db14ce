// What the parts of the message loop share inside the platform layer. The shared part
// (message_loop.cpp) owns windows, the queue and the timers; the system part (loop_system.cpp
// on POSIX, loop_system_win32.cpp on Windows) owns the wait, the wake-up and the watches; on
// POSIX the socket watches (socket_watch.cpp) decide from a socket's state which notices are
// due. None of them exposes more of itself than this.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/message_loop.h"

namespace vantor::loop_detail {

enum class TSocketPhase { Unconnected, Connecting, Connected, Listening, Dead };

// The part of a watch that belongs to a socket watched for notifications.
struct TSocketState {
    TWnd wnd = 0;
    std::uint32_t msg = 0;
    std::uint32_t mask = 0;
    TSocketPhase phase = TSocketPhase::Dead;
    bool readArmed = true;
    bool writeArmed = true;
    bool acceptArmed = true;
    // Hang-up or error seen that cannot be reported now (read interest off): the descriptor
    // leaves the epoll set until an interest is re-enabled, so the loop does not spin.
    bool parked = false;
};

// A message to post once the loop lock allows it.
struct TPost {
    TWnd wnd;
    std::uint32_t msg;
    TWParam wParam;
    TLParam lParam;
};

// ---- the shared part and the system part ----

enum class TWatchResult { Nothing, Called, Posted };

// The system part of the loop: one per process, made by the shared part on first use. Lock
// order: the system part may call into the shared part (PostNotices, WakeLoop, WindowExists)
// while holding its own lock; the shared part calls only SignalQueue while holding its lock,
// so SignalQueue takes no lock.
class TLoopSystem {
public:
    virtual ~TLoopSystem() = default;
    // The queue became non-empty (true) or empty (false): the wake-up signal follows it.
    virtual void SignalQueue(bool pending) = 0;
    // Main thread: dispatches one ready watch: calls a descriptor watch's function (Called) or
    // posts a socket's notices through PostNotices (Posted); Nothing when none was ready. When
    // the list of ready watches is empty and mayHarvest is true, the system is asked once for
    // new readiness and mayHarvest is cleared.
    virtual TWatchResult DispatchReady(bool& mayHarvest) = 0;
    // Something is known to be ready without asking the system.
    virtual bool HasReadyNow() = 0;
    // When the system part must look again by itself, if ever (a timer for the waits).
    virtual std::optional<std::chrono::steady_clock::time_point> NextDue() = 0;
    // Waits up to timeoutMs (-1: no limit) for the wake-up signal or a watch: 1 when one of
    // them is set, 0 on time-out, -1 when the wait failed.
    virtual int Wait(int timeoutMs) = 0;
};

// Made by the system part (one definition per system).
std::unique_ptr<TLoopSystem> MakeLoopSystem();

// ---- message_loop.cpp, for the system part ----

// Posts notices under the loop lock; true when any was posted (its window exists).
bool PostNotices(const std::vector<TPost>& posts);
// Makes the driver of the loop look at timers and due times again.
void WakeLoop();
bool WindowExists(TWnd wnd);
TLoopSystem& LoopSystem();

// ---- socket_watch.cpp (POSIX) ----

// The epoll events a socket watch needs now (0: none, the descriptor leaves the set).
std::uint32_t SocketInterest(const TSocketState& s);
// Looks at a socket and decides which notifications are due. Runs on the main thread under
// the loop lock; only non-blocking socket queries are made.
void EvaluateSocket(TSocketState& s, int fd, short revents, std::vector<TPost>& posts);
// After a readiness report that posted nothing: parks the watch when something is still ready
// that cannot be reported now, so the loop does not spin on it.
void ParkIfStillReady(TSocketState& s, int fd);

// ---- loop_system.cpp (POSIX) ----

// Readiness of a descriptor right now, without waiting.
short PollNow(int fd, short events);
// Installs (or replaces) the watch of a socket for the window in state.wnd; false when the
// window does not exist or the descriptor cannot be watched.
bool InstallSocketWatch(int fd, const TSocketState& state);
// Changes the state of a socket watch under the loop lock and brings the epoll set in line.
void ChangeSocketWatch(int fd, const std::function<void(TSocketState&)>& change);
// Removes any watch of the descriptor.
void RemoveWatch(int fd);

}  // namespace vantor::loop_detail
