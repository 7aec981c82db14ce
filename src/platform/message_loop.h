// Windows and the message loop.
//
// One loop serves the program; it belongs to the main thread (the thread that called
// InitMainThread, or the first thread that used the loop). A window is a handle plus a window
// procedure, created from a named window class, owned by the main thread. Messages posted from
// any thread are delivered in order on the main thread. SendMessage from the main thread is a
// direct call; from another thread it queues the call and blocks until the main thread ran it.
//
// Two drivers run the loop: RunMessageLoop / ProcessOneMessage / WaitForMessage for headless
// programs and tests, and the GUI's adapter, which watches LoopFd() and NextTimerDelayMs() and
// calls ProcessOneMessage from the toolkit's own loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/readiness.h"

namespace vantor {

using TWnd = std::uint32_t;  // 0 is no window
using TWParam = std::uintptr_t;
using TLParam = std::intptr_t;
using TLResult = std::intptr_t;
using TWindowProc = std::function<TLResult(TWnd, std::uint32_t, TWParam, TLParam)>;

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 0x0400;

// Makes the calling thread the main thread (tests call it in their set-up).
void InitMainThread();
bool IsMainThread();

// Checks, in debug builds, that a main-thread-only function was called on the main thread (or
// before any thread became the main thread); otherwise the program stops with a message that
// names the caller. Release builds (NDEBUG) compile it to nothing. (The caller is taken with
// the compiler built-ins, which every compiler we build with has, unlike std::source_location.)
#ifdef NDEBUG
inline void AssertMainThread(const char* = nullptr, unsigned = 0, const char* = nullptr) {}
#else
void AssertMainThread(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                      const char* function = __builtin_FUNCTION());
#endif

// Registers a window class by name with its default procedure. Registering an existing name
// again replaces nothing and returns false.
bool RegisterWindowClass(const std::string& className, TWindowProc proc);
bool IsWindowClassRegistered(const std::string& className);
// Creates a window of a registered class (0 when the class is unknown). A non-empty proc
// overrides the class procedure for this window.
TWnd CreateWindowOfClass(const std::string& className, TWindowProc proc = {});
// Destroys the window: sends it WM_DESTROY, kills its timers, drops its pending messages.
bool DestroyWindow(TWnd wnd);
bool IsWindow(TWnd wnd);
// Per-window user data (like GWL_USERDATA).
void SetWindowData(TWnd wnd, std::uintptr_t data);
std::uintptr_t GetWindowData(TWnd wnd);

// Queues a message for the window; any thread; false when the window does not exist.
bool PostMessage(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
// Calls the window procedure on the main thread and returns its result (0 for no window).
TLResult SendMessage(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
// As SendMessage with a limit. Returns false on time-out or when the window does not exist.
// A message that timed out before the main thread started it is withdrawn and never runs; one
// already running finishes while the sender goes on.
bool SendMessageTimeout(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam,
                        std::uint32_t timeoutMs, TLResult* result);

// Window timers: WM_TIMER with wParam = id, every elapseMs, delivered as messages in order
// (at most one pending WM_TIMER per timer). Setting an existing id re-arms it. Returns id, or
// 0 on failure.
std::uint32_t SetTimer(TWnd wnd, std::uint32_t id, std::uint32_t elapseMs);
bool KillTimer(TWnd wnd, std::uint32_t id);

// Main thread: takes one pending message (posted, sent from another thread, due timer, ready
// descriptor watch) and dispatches it. Returns false when nothing was pending. May be called
// from inside a window procedure.
bool ProcessOneMessage();
// Main thread: dispatches everything pending now.
void ProcessMessages();
// Main thread: waits up to timeoutMs for something to dispatch; true when something is ready.
bool WaitForMessage(std::uint32_t timeoutMs);
// Main thread: runs until PostQuitMessage; returns the exit code.
int RunMessageLoop();
void PostQuitMessage(int exitCode);

// Runs fn on the main thread and waits for it (a direct call on the main thread).
void RunOnMainThread(const std::function<void()>& fn);

// For the GUI adapter: a descriptor that becomes readable when the loop has work, and the
// delay until the next timer is due (-1 for none). LoopFd is POSIX only: the GUI is not built
// for Windows, where it gives NoPlatformHandle (ERROR_NOT_SUPPORTED).
TPlatformHandle LoopFd();
int NextTimerDelayMs();
// The GUI adapter installs a pump that lets the toolkit process its own events; every wait of
// the main thread (WaitForMessage, WaitWhileProcessing and the waits in the components built on
// them) calls it, so windows keep painting. ProcessOneMessage itself does not: the adapter
// calls it from the toolkit's own loop.
void SetExternalEventPump(std::function<void()> pump);
// Main-thread wait helper: processes messages until pred() is true or timeoutMs has passed.
// Returns pred()'s last value.
bool WaitWhileProcessing(const std::function<bool()>& pred, std::uint32_t timeoutMs);

// Descriptor watches, run on the main thread: fn(ready) is called when the handle becomes ready
// for any of the wanted readiness (Error and HangUp are always reported). Modify changes what
// is wanted (None pauses the watch). POSIX only: on Windows they fail (ERROR_NOT_SUPPORTED).
bool WatchFd(TPlatformHandle fd, TReadiness wanted, std::function<void(TReadiness ready)> fn);
bool ModifyFdWatch(TPlatformHandle fd, TReadiness wanted);
void UnwatchFd(TPlatformHandle fd);

// Socket readiness watches in the manner of the asynchronous select of the socket library:
// when one of the requested events happens on the socket, msg is posted to wnd with the
// socket in wParam, the event bit in the low 16 bits of lParam and an error code (a Winsock
// error number, 0 for none) in the high 16 bits. After a read, write or accept event has
// been posted it is not posted again until ReenableSocketEvents is called for it (the socket
// layer does so after recv, send and accept); connect and close are posted once.
inline constexpr std::uint32_t FD_READ = 0x01;
inline constexpr std::uint32_t FD_WRITE = 0x02;
inline constexpr std::uint32_t FD_OOB = 0x04;
inline constexpr std::uint32_t FD_ACCEPT = 0x08;
inline constexpr std::uint32_t FD_CONNECT = 0x10;
inline constexpr std::uint32_t FD_CLOSE = 0x20;
// Replaces any earlier watch of the socket; eventMask 0 removes it. On Windows one loop
// serves at most 62 sockets (its wait takes 64 handles, two are its own); a further watch
// fails with WSAENOBUFS (10055) in NetLastError and watches nothing.
bool WatchSocket(TPlatformHandle fd, TWnd wnd, std::uint32_t msg, std::uint32_t eventMask);
void ReenableSocketEvents(TPlatformHandle fd, std::uint32_t events);
void UnwatchSocket(TPlatformHandle fd);

// The information beep (the terminal's bell).
void MessageBeep();

}  // namespace vantor
