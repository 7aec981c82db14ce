// The parts of the Windows platform layer that are not written yet: the message loop and its
// socket notices, and the serial devices. Every call fails the way the system reports an
// unsupported request (ERROR_NOT_SUPPORTED, or WSAEOPNOTSUPP for socket notices), so that a
// caller sees a clear error instead of a silent success. The naming of COM ports and the
// comparison of line states are shared with the POSIX build (com_names.cpp,
// serial_line_state.cpp).
#include "platform/message_loop.h"
#include "platform/net.h"
#include "platform/serial.h"

// After the layer's headers: the system's headers define macros named like the message and
// notice numbers that message_loop.h declares.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
// windows.h makes these names macros for its A and W functions; here they are the loop's.
#undef PostMessage
#undef SendMessage
#undef SendMessageTimeout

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

// ---------------------------------------------------------------------------------------------
// Serial ports

std::string DefaultComPortPath(int comNumber) {
    // Every COM port by the device namespace, which also reaches COM10 and above.
    if (comNumber < 1 || comNumber > MaxComNumber) return {};
    return ComDeviceName(comNumber);
}
std::string ComPortPathProblem(std::string_view path) {
    if (path.empty()) return "the path is empty";
    if (!path.starts_with("\\\\.\\")) return "the path does not name a device (\\\\.\\NAME)";
    return {};
}
std::string ResolveSerialDeviceName(std::string_view name) {
    if (int comNumber = ComNumberFromDeviceName(name); comNumber != 0)
        return ComPortPath(comNumber);
    return {};
}
TSerialNode InspectSerialNode(std::string_view) {
    NotSupported();
    return TSerialNode::Missing;
}
void SetSysfsRoot(std::string) {}
void SetLockFileFolders(std::vector<std::string>) {}
int SerialErrorFromErrno(int err) {
    return err == 0 ? 0 : SysErrGeneralFailure;
}
std::string SerialErrorHint(int systemError, std::string_view path) {
    const std::string device = path.empty() ? std::string("the serial device") : std::string(path);
    switch (systemError) {
        case SysErrAccessDenied:
            return device + " is in use by another program.";
        case SysErrFileNotFound:
            return device + " does not exist or is not a serial device.";
        case SysErrDeviceGone:
            return device + " has disappeared.";
        case ERROR_NOT_SUPPORTED:
            return "Serial ports are not supported in this build for Windows yet.";
        default:
            return {};
    }
}

struct TSerialDevice::TState {};

TSerialDevice::~TSerialDevice() = default;
std::unique_ptr<TSerialDevice> TSerialDevice::Open(std::string_view, int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    NotSupported();
    return nullptr;
}
// An object exists only after a successful Open(), which this build never gives: the members
// below are unreachable and report failure.
bool TSerialDevice::MakeRaw(int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    return false;
}
int TSerialDevice::Read(std::uint8_t*, int, int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    return -1;
}
int TSerialDevice::Read(std::span<const std::span<std::uint8_t>>, int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    return -1;
}
int TSerialDevice::Write(const std::uint8_t*, int, int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    return -1;
}
int TSerialDevice::WaitReady(TReadiness, std::span<TEvent* const>, std::uint32_t) {
    return SerialWaitFailed;
}
bool TSerialDevice::GetConfig(TSerialConfig&, int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    return false;
}
TSerialConfigResult TSerialDevice::SetConfig(const TSerialConfig&, int& systemError) {
    systemError = ERROR_NOT_SUPPORTED;
    return TSerialConfigResult::Failed;
}
bool TSerialDevice::GetModemSignals(std::uint8_t&) {
    return false;
}
bool TSerialDevice::SetDtr(bool) {
    return false;
}
bool TSerialDevice::SetRts(bool) {
    return false;
}
bool TSerialDevice::SetRs485(bool) {
    return false;
}
bool TSerialDevice::SetBreak(bool) {
    return false;
}
bool TSerialDevice::SuspendOutput(bool) {
    return false;
}
bool TSerialDevice::Flush(bool, bool) {
    return false;
}
int TSerialDevice::InputQueued() {
    return -1;
}
int TSerialDevice::OutputQueued() {
    return -1;
}
std::uint32_t TSerialDevice::TakeLineErrors() {
    return 0;
}
void TSerialDevice::SetEventMask(std::uint32_t) {}
std::uint32_t TSerialDevice::EventMask() const {
    return 0;
}
std::uint32_t TSerialDevice::WaitEvent(std::uint32_t) {
    return 0;
}

}  // namespace vantor
