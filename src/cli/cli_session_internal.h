// What the parts of TCliSession share (cli_session.cpp, cli_session_io.cpp,
// cli_session_device.cpp): the messages and timers of the session's hidden window.
#pragma once

#include <cstdint>

#include "platform/message_loop.h"

namespace vantor::cli {

// Messages and timers of the session's hidden window.
inline constexpr std::uint32_t MsgThreadError = WM_USER + 1;
inline constexpr std::uint32_t MsgFlushReceived = WM_USER + 2;
inline constexpr std::uint32_t MsgClientAccepted = WM_USER + 3;
inline constexpr std::uint32_t MsgTransferEnded = WM_USER + 4;
inline constexpr std::uint32_t TimerExpect = 1;
inline constexpr std::uint32_t TimerIdle = 2;
inline constexpr std::uint32_t TimerFlush = 3;
inline constexpr std::uint32_t TimerDrain = 4;
inline constexpr std::uint32_t TimerDevice = 5;
inline constexpr std::uint32_t TimerConnect = 6;
inline constexpr std::uint32_t TimerBreak = 7;
inline constexpr std::uint32_t TimerInputFile = 8;
inline constexpr std::uint32_t TimerHalfClose = 9;
inline constexpr std::uint32_t TimerTransferProgress = 10;
inline constexpr std::uint32_t TimerLineLost = 11;

}  // namespace vantor::cli
