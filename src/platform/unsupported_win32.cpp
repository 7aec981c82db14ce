// The parts of the Windows platform layer that are not written yet: the message loop and its
// socket notices, the Winsock calls and the serial devices. Every call fails the way the system
// reports an unsupported request (ERROR_NOT_SUPPORTED, or WSAEOPNOTSUPP for sockets), so that a
// caller sees a clear error instead of a silent success. The naming of COM ports and the
// comparison of line states need no system call and work already.
#include <cctype>
#include <mutex>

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

std::mutex& OverrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<int, std::string>& Overrides() {
    static std::map<int, std::string> overrides;
    return overrides;
}

bool ValidComNumber(int comNumber) {
    return comNumber >= 1 && comNumber <= MaxComNumber;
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
// Sockets

int NetLastError() {
    return ::WSAGetLastError();
}
void NetSetLastError(int code) {
    ::WSASetLastError(code);
}
int NetStartup(std::uint16_t* version) {
    if (version != nullptr) *version = 0;
    return WsaEOpNotSupp;
}
std::uint16_t NetHostToNetShort(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}
std::uint16_t NetToHostShort(std::uint16_t value) {
    return NetHostToNetShort(value);
}
std::uint32_t NetHostToNetLong(std::uint32_t value) {
    return __builtin_bswap32(value);
}
std::uint32_t NetToHostLong(std::uint32_t value) {
    return __builtin_bswap32(value);
}
std::uint32_t NetParseDottedAddress(std::string_view) {
    SocketNotSupported();
    return NetInAddrNone;
}
std::uint32_t NetLookupHost(std::string_view) {
    SocketNotSupported();
    return 0;
}
std::uint32_t NetLookupHostProcessing(std::string_view, const std::function<bool()>&,
                                      bool* cancelled) {
    if (cancelled != nullptr) *cancelled = false;
    SocketNotSupported();
    return 0;
}
std::vector<std::uint32_t> NetSystemResolver(const std::string&, std::size_t) {
    SocketNotSupported();
    return {};
}
void NetSetResolver(TNetResolver) {}
std::vector<std::uint32_t> NetLookupHostAddresses(std::string_view, std::size_t) {
    SocketNotSupported();
    return {};
}
std::string NetHostName() {
    return {};
}
std::uint16_t NetLookupTcpService(std::string_view) {
    return 0;
}
std::string NetAddressText(std::uint32_t address) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}
TSocket NetCreateStreamSocket() {
    SocketNotSupported();
    return InvalidSocket;
}
TSocket NetAccept(TSocket, TSockAddrIn*) {
    SocketNotSupported();
    return InvalidSocket;
}
int NetBind(TSocket, const TSockAddrIn&) {
    return SocketNotSupported();
}
int NetConnect(TSocket, const TSockAddrIn&) {
    return SocketNotSupported();
}
int NetListen(TSocket, int) {
    return SocketNotSupported();
}
int NetRecv(TSocket, void*, int, int) {
    return SocketNotSupported();
}
int NetSend(TSocket, const void*, int, int) {
    return SocketNotSupported();
}
int NetClose(TSocket) {
    return SocketNotSupported();
}
int NetAbort(TSocket) {
    return SocketNotSupported();
}
int NetShutdownSend(TSocket) {
    return SocketNotSupported();
}
int NetSetSockOpt(TSocket, int, int, const void*, int) {
    return SocketNotSupported();
}
int NetGetSockName(TSocket, TSockAddrIn*) {
    return SocketNotSupported();
}
int NetGetPeerName(TSocket, TSockAddrIn*) {
    return SocketNotSupported();
}
int NetPendingError(TSocket) {
    return SocketNotSupported();
}
int NetSetBlocking(TSocket, bool) {
    return SocketNotSupported();
}
int NetWaitReadable(TSocket, int) {
    return SocketNotSupported();
}
int NetWaitWritable(TSocket, int) {
    return SocketNotSupported();
}

// ---------------------------------------------------------------------------------------------
// Serial ports

std::string DefaultComPortPath(int comNumber) {
    // Every COM port by the device namespace, which also reaches COM10 and above.
    if (!ValidComNumber(comNumber)) return {};
    return "\\\\.\\COM" + std::to_string(comNumber);
}
bool SetComPortPath(int comNumber, std::string path) {
    if (!ValidComNumber(comNumber)) return false;
    if (!path.empty() && !ComPortPathProblem(path).empty()) return false;
    std::lock_guard guard(OverrideMutex());
    if (path.empty()) {
        Overrides().erase(comNumber);
    } else {
        Overrides()[comNumber] = std::move(path);
    }
    return true;
}
std::string ComPortPathProblem(std::string_view path) {
    if (path.empty()) return "the path is empty";
    if (!path.starts_with("\\\\.\\")) return "the path does not name a device (\\\\.\\NAME)";
    return {};
}
void ClearComPortOverrides() {
    std::lock_guard guard(OverrideMutex());
    Overrides().clear();
}
std::map<int, std::string> ComPortOverrides() {
    std::lock_guard guard(OverrideMutex());
    return Overrides();
}
std::string ComPortPath(int comNumber) {
    {
        std::lock_guard guard(OverrideMutex());
        auto it = Overrides().find(comNumber);
        if (it != Overrides().end()) return it->second;
    }
    return DefaultComPortPath(comNumber);
}
std::string ComDeviceName(int comNumber) {
    return "\\\\.\\COM" + std::to_string(comNumber);
}
int ComNumberFromDeviceName(std::string_view name) {
    constexpr std::string_view devicePrefix = "\\\\.\\";
    if (name.starts_with(devicePrefix)) name.remove_prefix(devicePrefix.size());
    if (name.size() < 4 || name.size() > 6) return 0;  // "COM" and 1 .. 3 digits
    auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return 0;
    int number = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return ValidComNumber(number) ? number : 0;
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
std::uint32_t SerialLineErrorsBetween(const TSerialLineState& a, const TSerialLineState& b) {
    std::uint32_t bits = 0;
    if (a.RxOverflow != b.RxOverflow) bits |= SerialErrRxOverflow;
    if (a.Overrun != b.Overrun) bits |= SerialErrOverrun;
    if (a.Parity != b.Parity) bits |= SerialErrParity;
    if (a.Framing != b.Framing) bits |= SerialErrFraming;
    if (a.Break != b.Break) bits |= SerialErrBreak;
    return bits;
}
std::uint32_t SerialEventsBetween(const TSerialLineState& a, const TSerialLineState& b) {
    const std::uint8_t changed = a.Signals ^ b.Signals;
    std::uint32_t events = 0;
    if (a.Cts != b.Cts || (changed & ModemCtsOn)) events |= SerialEvCts;
    if (a.Dsr != b.Dsr || (changed & ModemDsrOn)) events |= SerialEvDsr;
    if (a.Dcd != b.Dcd || (changed & ModemDcdOn)) events |= SerialEvDcd;
    if (a.Ring != b.Ring || (changed & ModemRingOn)) events |= SerialEvRing;
    if (a.Break != b.Break) events |= SerialEvBreak;
    const std::uint32_t errors = SerialLineErrorsBetween(a, b) & ~SerialErrBreak;
    if (errors != 0) events |= SerialEvError;
    return events;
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
