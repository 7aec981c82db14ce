// The part of the Windows platform layer that is not written yet: the serial devices. Every
// call fails the way the system reports an unsupported request (ERROR_NOT_SUPPORTED), so that a
// caller sees a clear error instead of a silent success. The naming of COM ports and the
// comparison of line states are shared with the POSIX build (com_names.cpp,
// serial_line_state.cpp).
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

void NotSupported() {
    ::SetLastError(ERROR_NOT_SUPPORTED);
}

}  // namespace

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
