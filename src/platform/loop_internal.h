// What the message loop and its socket watches share. The loop (message_loop.cpp) owns the
// watches, the epoll set and the queue; the socket watches (socket_watch.cpp) decide from a
// socket's state which notifications are due. Neither file exposes more of itself than this.
#pragma once

#include <cstdint>
#include <functional>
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

// ---- socket_watch.cpp ----

// The epoll events a socket watch needs now (0: none, the descriptor leaves the set).
std::uint32_t SocketInterest(const TSocketState& s);
// Looks at a socket and decides which notifications are due. Runs on the main thread under
// the loop lock; only non-blocking socket queries are made.
void EvaluateSocket(TSocketState& s, int fd, short revents, std::vector<TPost>& posts);
// After a readiness report that posted nothing: parks the watch when something is still ready
// that cannot be reported now, so the loop does not spin on it.
void ParkIfStillReady(TSocketState& s, int fd);

// ---- message_loop.cpp ----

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
