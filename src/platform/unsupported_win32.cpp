// The parts of the Windows platform layer that are not written yet: the message loop and its
// socket notices. Every call fails the way the system reports an unsupported request
// (ERROR_NOT_SUPPORTED, or WSAEOPNOTSUPP for socket notices), so that a caller sees a clear
// error instead of a silent success.
#include "platform/message_loop.h"
#include "platform/net.h"

// After the layer's headers: the system's headers define macros named like the message and
// notice numbers that message_loop.h declares.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace vantor {

namespace {

constexpr int WsaEOpNotSupp = 10045;

void NotSupported() {
    ::SetLastError(ERROR_NOT_SUPPORTED);
}

int SocketNotSupported() {
    NetSetLastError(WsaEOpNotSupp);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Message loop

void InitMainThread() {}
bool IsMainThread() {
    return false;
}
#ifndef NDEBUG
void AssertMainThread(const char*, unsigned, const char*) {}
#endif
bool RegisterWindowClass(const std::string&, TWindowProc) {
    NotSupported();
    return false;
}
bool IsWindowClassRegistered(const std::string&) {
    return false;
}
TWnd CreateWindowOfClass(const std::string&, TWindowProc) {
    NotSupported();
    return 0;
}
bool DestroyWindow(TWnd) {
    NotSupported();
    return false;
}
bool IsWindow(TWnd) {
    return false;
}
void SetWindowData(TWnd, std::uintptr_t) {
    NotSupported();
}
std::uintptr_t GetWindowData(TWnd) {
    NotSupported();
    return 0;
}
bool PostMessage(TWnd, std::uint32_t, TWParam, TLParam) {
    NotSupported();
    return false;
}
TLResult SendMessage(TWnd, std::uint32_t, TWParam, TLParam) {
    NotSupported();
    return 0;
}
bool SendMessageTimeout(TWnd, std::uint32_t, TWParam, TLParam, std::uint32_t, TLResult*) {
    NotSupported();
    return false;
}
std::uint32_t SetTimer(TWnd, std::uint32_t, std::uint32_t) {
    NotSupported();
    return 0;
}
bool KillTimer(TWnd, std::uint32_t) {
    NotSupported();
    return false;
}
bool ProcessOneMessage() {
    return false;
}
void ProcessMessages() {}
bool WaitForMessage(std::uint32_t timeoutMs) {
    ::Sleep(timeoutMs == 0xFFFFFFFFu ? 0 : timeoutMs);
    return false;
}
int RunMessageLoop() {
    NotSupported();
    return -1;
}
void PostQuitMessage(int) {}
void RunOnMainThread(const std::function<void()>&) {
    NotSupported();
}
TPlatformHandle LoopFd() {
    NotSupported();
    return NoPlatformHandle;
}
int NextTimerDelayMs() {
    return -1;
}
void SetExternalEventPump(std::function<void()>) {}
bool WaitWhileProcessing(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
    // No messages to process: the condition is polled until it holds or the time is up.
    const ULONGLONG start = ::GetTickCount64();
    while (!pred()) {
        if (timeoutMs != 0xFFFFFFFFu && ::GetTickCount64() - start >= timeoutMs) return false;
        ::Sleep(1);
    }
    return true;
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
bool WatchSocket(TPlatformHandle, TWnd, std::uint32_t, std::uint32_t) {
    SocketNotSupported();
    return false;
}
void ReenableSocketEvents(TPlatformHandle, std::uint32_t) {}
void UnwatchSocket(TPlatformHandle) {}
void MessageBeep() {
    ::MessageBeep(MB_OK);
}

}  // namespace vantor
