// Serial devices on Windows: the communications API. The device is opened for overlapped
// I/O; its reads, writes and event waits run as overlapped requests whose events the waits
// watch, so that reading, writing and waiting for line events go on at once from different
// threads, as they do with the POSIX build's non-blocking descriptor and poll().
//
// Reading: with no read time-outs a read finishes when it has all the bytes it asked for. A
// read asks for the bytes the driver holds, or, when it holds none, for one byte, which is
// the wait for received data; one such read is kept in flight while the reader waits, and
// Read() hands out what it brought, so a read never blocks the caller.
// Writing: Write() copies the bytes and starts one overlapped write; the next Write() takes
// nothing (returns 0) until that one is done, like a full output queue on a tty.
#include "platform/serial.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/handle_win32.h"
#include "platform/sync.h"

namespace vantor {

// ---------------------------------------------------------------------------------------------
// COM numbers and device paths

std::string DefaultComPortPath(int comNumber) {
    // Every COM port by the device namespace, which also reaches COM10 and above.
    if (comNumber < 1 || comNumber > MaxComNumber) return {};
    return ComDeviceName(comNumber);
}

std::string ComPortPathProblem(std::string_view path) {
    if (path.empty()) return {};
    if (!path.starts_with("\\\\.\\") || path.size() == 4) {
        return std::string(path) +
               " does not name a device (\\\\.\\NAME); a COM port can only be " + "mapped to one.";
    }
    return {};
}

std::string ResolveSerialDeviceName(std::string_view name) {
    if (int comNumber = ComNumberFromDeviceName(name); comNumber != 0)
        return ComPortPath(comNumber);
    // A device by its name in the device namespace, as a path is on POSIX.
    if (name.starts_with("\\\\.\\") && name.size() > 4) return std::string(name);
    return {};
}

// There is no sysfs and there are no lock files on Windows: the system's own exclusive open
// says whether a port is in use.
void SetSysfsRoot(std::string) {}
std::string CurrentSysfsRoot() {
    return {};
}
void SetLockFileFolders(std::vector<std::string>) {}

// ---------------------------------------------------------------------------------------------
// Errors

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
        default:
            return {};
    }
}

namespace {

// The class of a failed open, in the numbers the layers above test for. The system's own
// numbers are the classic ones; a device it does not have is "no such device", a name it
// refuses "path not found", as on POSIX.
int OpenErrorClass(DWORD error) {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return SysErrPathNotFound;  // a malformed name, as ENOTDIR and ENAMETOOLONG are
        case ERROR_FILE_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_UNIT:
        case ERROR_NOT_READY:
        case ERROR_INVALID_FUNCTION:
        case ERROR_DEVICE_NOT_CONNECTED:
            return SysErrFileNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return SysErrAccessDenied;
        case ERROR_TOO_MANY_OPEN_FILES:
            return SysErrTooManyOpenFiles;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return SysErrNotEnoughMemory;
        default:
            return static_cast<int>(error);
    }
}

// The class of a failed read, write or wait on an open device: the failures a driver gives
// when its device went away (unplugged, its far end closed) are "device gone", as EIO and
// ENXIO are on POSIX.
int IoErrorClass(DWORD error) {
    switch (error) {
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_ACCESS_DENIED:  // what USB serial drivers give after an unplug
        case ERROR_NOT_READY:
        case ERROR_IO_DEVICE:
        case ERROR_BROKEN_PIPE:  // a pty whose far end closed, under Wine
        case ERROR_HANDLE_EOF:
        case ERROR_FILE_NOT_FOUND:
            return SysErrDeviceGone;
        case ERROR_INVALID_HANDLE:
            return SysErrInvalidHandle;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return SysErrNotEnoughMemory;
        default:
            return static_cast<int>(error);
    }
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int count =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(count, 0)), L'\0');
    if (count > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              count);
    }
    return wide;
}

// How long a read waits for a read of bytes the driver holds to finish. Drivers finish it at
// once or a moment later (a purge ends it too); past this limit, which only a faulty driver
// reaches, the bytes come with a later read.
constexpr DWORD HeldBytesWaitMs = 1000;

// Bytes one read brings at most, and one write takes at most.
constexpr std::size_t ReadChunk = 16384;
constexpr std::size_t WriteChunk = 65536;

// A rate the device runs within 2 % of is the rate asked for (UART divisors are not exact).
bool RateClose(std::uint32_t wanted, std::uint32_t actual) {
    const std::uint64_t diff = wanted > actual ? wanted - actual : actual - wanted;
    return diff * 50 <= wanted;
}

// The stop bits a DCB holds, in TSerialConfig's words: 5-bit characters with "two" stop bits
// send one and a half, which is what the DCB says for them.
std::uint8_t StopBitsOf(const DCB& dcb) {
    switch (dcb.StopBits) {
        case ONE5STOPBITS:
            return 1;
        case TWOSTOPBITS:
            return dcb.ByteSize == 5 ? 1 : 2;
        default:
            return 0;
    }
}

// One overlapped request: its OVERLAPPED with a manual-reset event, and whether it is in
// flight.
struct TOverlappedRequest {
    OVERLAPPED Overlapped{};
    bool Pending = false;

    bool Create() {
        Overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return Overlapped.hEvent != nullptr;
    }
    void Prepare() {
        HANDLE event = Overlapped.hEvent;
        Overlapped = OVERLAPPED{};
        Overlapped.hEvent = event;
    }
    // Ends a request in flight (cancelled) and waits until the system is done with it.
    void Cancel(HANDLE device) {
        if (!Pending) return;
        ::CancelIoEx(device, &Overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(device, &Overlapped, &ignored, TRUE);
        Pending = false;
    }
    // Ends a request in flight and frees the event.
    void Release(HANDLE device) {
        Cancel(device);
        if (Overlapped.hEvent != nullptr) ::CloseHandle(Overlapped.hEvent);
        Overlapped.hEvent = nullptr;
    }
};

}  // namespace

struct TSerialDevice::TState {
    HANDLE Device = INVALID_HANDLE_VALUE;

    // Reading (the reader; Flush from any thread): the read in flight, its buffer, and bytes
    // it brought that were not handed out yet.
    std::mutex ReadMutex;
    TOverlappedRequest ReadRequest;
    std::vector<std::uint8_t> ReadBuffer = std::vector<std::uint8_t>(ReadChunk);
    std::vector<std::uint8_t> Received;
    std::size_t ReceivedAt = 0;
    DWORD ReadError = 0;           // a failed read, reported by the next Read()
    bool ReadOfHeldBytes = false;  // the read in flight asked for bytes the driver held

    // Writing (the writer; Flush from any thread): the write in flight and its copy of the
    // bytes.
    std::mutex WriteMutex;
    TOverlappedRequest WriteRequest;
    std::vector<std::uint8_t> WriteBuffer;
    DWORD WriteError = 0;  // a failed write, reported by the next Write()

    // Device events (the status waiter): the wait in flight and the events it fills in.
    TOverlappedRequest EventRequest;
    DWORD EventBits = 0;
    std::atomic<std::uint32_t> Mask{0};
    HANDLE MaskChanged = nullptr;  // auto-reset; set when the mask changes

    // Line errors ClearCommError reported and TakeLineErrors did not hand out yet (every call
    // of ClearCommError clears the driver's, so each caller adds what it saw).
    std::atomic<std::uint32_t> LineErrors{0};

    // ClearCommError: the queue counts, and any line errors kept for TakeLineErrors.
    bool CommStatus(COMSTAT& status) {
        DWORD errors = 0;
        if (!::ClearCommError(Device, &errors, &status)) return false;
        LineErrors.fetch_or(errors & (SerialErrRxOverflow | SerialErrOverrun | SerialErrParity |
                                      SerialErrFraming | SerialErrBreak));
        return true;
    }

    // Takes the result of a read in flight that has finished (ReadMutex held). false while it
    // is still in flight.
    bool HarvestRead() {
        if (!ReadRequest.Pending) return true;
        DWORD count = 0;
        if (::GetOverlappedResult(Device, &ReadRequest.Overlapped, &count, FALSE)) {
            ReadRequest.Pending = false;
            KeepReceived(count);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return false;
        ReadRequest.Pending = false;
        if (error != ERROR_OPERATION_ABORTED) ReadError = error;
        return true;
    }

    void KeepReceived(DWORD count) {
        if (count == 0) return;
        if (ReceivedAt == Received.size()) {
            Received.clear();
            ReceivedAt = 0;
        }
        Received.insert(Received.end(), ReadBuffer.begin(), ReadBuffer.begin() + count);
    }

    bool HaveReceived() const { return ReceivedAt < Received.size() || ReadError != 0; }

    // Starts a read when none is in flight and nothing waits to be handed out (ReadMutex
    // held): of the bytes the driver holds, or of one byte, which finishes when it arrives.
    // A read that finishes at once keeps its bytes (or its error).
    void StartRead() {
        if (ReadRequest.Pending || HaveReceived()) return;
        COMSTAT status{};
        DWORD want = 1;
        ReadOfHeldBytes = CommStatus(status) && status.cbInQue > 0;
        if (ReadOfHeldBytes) {
            want = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(ReadBuffer.size()));
        }
        ReadRequest.Prepare();
        DWORD count = 0;
        if (::ReadFile(Device, ReadBuffer.data(), want, &count, &ReadRequest.Overlapped)) {
            KeepReceived(count);
            return;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            ReadRequest.Pending = true;
        } else {
            ReadError = error;
        }
    }

    // Takes the result of a write in flight that has finished (WriteMutex held). false while
    // it is still in flight.
    bool HarvestWrite() {
        if (!WriteRequest.Pending) return true;
        DWORD count = 0;
        if (::GetOverlappedResult(Device, &WriteRequest.Overlapped, &count, FALSE)) {
            WriteRequest.Pending = false;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return false;
        WriteRequest.Pending = false;
        if (error != ERROR_OPERATION_ABORTED) WriteError = error;  // aborted: Flush's doing
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// The device

std::unique_ptr<TSerialDevice> TSerialDevice::Open(std::string_view deviceName, int& systemError) {
    systemError = 0;
    const std::string path = ResolveSerialDeviceName(deviceName);
    if (path.empty()) {
        systemError = SysErrFileNotFound;
        return nullptr;
    }
    std::unique_ptr<TSerialDevice> device(new TSerialDevice());
    device->path_ = path;
    device->state_ = std::make_unique<TState>();
    TState& state = *device->state_;
    // No sharing: the open fails with "access denied" while another program has the port.
    HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        systemError = OpenErrorClass(::GetLastError());
        return nullptr;
    }
    state.Device = handle;
    device->fd_ = PlatformFromHandle(handle);
    // Only serial devices are kept: anything else in the device namespace (NUL, a disk) has no
    // line settings.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        systemError = SysErrFileNotFound;
        return nullptr;
    }
    // No time-outs: a read finishes when it has every byte it asked for (see StartRead).
    COMMTIMEOUTS timeouts{};
    if (!::SetCommTimeouts(handle, &timeouts) || !state.ReadRequest.Create() ||
        !state.WriteRequest.Create() || !state.EventRequest.Create()) {
        systemError = OpenErrorClass(::GetLastError());
        return nullptr;
    }
    state.MaskChanged = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (state.MaskChanged == nullptr) {
        systemError = OpenErrorClass(::GetLastError());
        return nullptr;
    }
    device->wakeFd_ = PlatformFromHandle(state.MaskChanged);
    ::SetCommMask(handle, 0);
    DWORD modem = 0;
    device->hasModemLines_ = ::GetCommModemStatus(handle, &modem) != 0;
    COMSTAT status{};
    device->hasCounters_ = state.CommStatus(status);
    state.LineErrors.store(0);  // errors from before the open are not this opener's
    return device;
}

TSerialDevice::~TSerialDevice() {
    if (state_ != nullptr && state_->Device != INVALID_HANDLE_VALUE) {
        TState& state = *state_;
        ::SetCommMask(state.Device, 0);
        state.ReadRequest.Release(state.Device);
        state.WriteRequest.Release(state.Device);
        state.EventRequest.Release(state.Device);
        ::CloseHandle(state.Device);
    } else if (state_ != nullptr) {
        state_->ReadRequest.Release(INVALID_HANDLE_VALUE);
        state_->WriteRequest.Release(INVALID_HANDLE_VALUE);
        state_->EventRequest.Release(INVALID_HANDLE_VALUE);
    }
    if (state_ != nullptr && state_->MaskChanged != nullptr) ::CloseHandle(state_->MaskChanged);
}

bool TSerialDevice::MakeRaw(int& systemError) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(state_->Device, &dcb)) {
        systemError = IoErrorClass(::GetLastError());
        return false;
    }
    dcb.fBinary = TRUE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;    // a line error must not stop reading and writing
    dcb.fDsrSensitivity = FALSE;  // modem lines do not gate what is received
    dcb.fOutxDsrFlow = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    if (!::SetCommState(state_->Device, &dcb)) {
        systemError = IoErrorClass(::GetLastError());
        return false;
    }
    systemError = 0;
    return true;
}

int TSerialDevice::Read(std::span<const std::span<std::uint8_t>> buffers, int& systemError) {
    systemError = 0;
    TState& state = *state_;
    std::lock_guard guard(state.ReadMutex);
    constexpr std::size_t MaxBuffers = 64;
    const std::size_t bufferCount = std::min(buffers.size(), MaxBuffers);
    std::size_t buffer = 0;  // where the next byte goes
    std::size_t offset = 0;
    std::size_t total = 0;
    // Two passes: a wait for data finishes with its first byte, and the bytes behind it are
    // read (at once, the driver holds them) by the second.
    for (int pass = 0; pass < 2 && buffer < bufferCount; ++pass) {
        state.HarvestRead();
        state.StartRead();
        if (state.ReadRequest.Pending && state.ReadOfHeldBytes) {
            // Some drivers (Wine's) finish even a read of bytes they hold a moment later.
            ::WaitForSingleObject(state.ReadRequest.Overlapped.hEvent, HeldBytesWaitMs);
            state.HarvestRead();
        }
        while (buffer < bufferCount && state.ReceivedAt < state.Received.size()) {
            const std::span<std::uint8_t>& into = buffers[buffer];
            const std::size_t take =
                std::min(into.size() - offset, state.Received.size() - state.ReceivedAt);
            std::memcpy(into.data() + offset, state.Received.data() + state.ReceivedAt, take);
            state.ReceivedAt += take;
            offset += take;
            total += take;
            if (offset == into.size()) {
                ++buffer;
                offset = 0;
            }
        }
        if (state.ReceivedAt == state.Received.size()) {
            state.Received.clear();
            state.ReceivedAt = 0;
        }
        if (state.ReadError != 0) break;
    }
    // A failure is reported once the bytes before it are handed out.
    if (total == 0 && state.ReadError != 0) {
        systemError = IoErrorClass(state.ReadError);
        state.ReadError = 0;
        return -1;
    }
    return static_cast<int>(total);
}

int TSerialDevice::Write(const std::uint8_t* src, int count, int& systemError) {
    systemError = 0;
    if (count <= 0) return 0;
    TState& state = *state_;
    std::lock_guard guard(state.WriteMutex);
    if (!state.HarvestWrite()) return 0;  // the previous write is still going out
    if (state.WriteError != 0) {
        systemError = IoErrorClass(state.WriteError);
        state.WriteError = 0;
        return -1;
    }
    const std::size_t take = std::min(static_cast<std::size_t>(count), WriteChunk);
    state.WriteBuffer.assign(src, src + take);
    state.WriteRequest.Prepare();
    DWORD written = 0;
    if (::WriteFile(state.Device, state.WriteBuffer.data(), static_cast<DWORD>(take), &written,
                    &state.WriteRequest.Overlapped)) {
        return static_cast<int>(written);
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
        state.WriteRequest.Pending = true;
        return static_cast<int>(take);  // the bytes are the driver's now
    }
    systemError = IoErrorClass(error);
    return -1;
}

int TSerialDevice::WaitReady(TReadiness wanted, std::span<TEvent* const> events,
                             std::uint32_t timeoutMs) {
    TState& state = *state_;
    constexpr std::size_t MaxEvents = 4;
    std::array<HANDLE, MaxEvents + 2> handles{};
    const std::size_t eventCount = std::min(events.size(), MaxEvents);
    // The caller's events come first: when one is signalled together with the device, it is
    // the one reported (and its signal consumed), as on POSIX.
    for (std::size_t i = 0; i < eventCount; ++i) handles[i] = HandleFromPlatform(events[i]->Fd());
    std::size_t count = eventCount;
    bool deviceReady = false;
    if (Has(wanted, TReadiness::Read)) {
        std::lock_guard guard(state.ReadMutex);
        state.HarvestRead();
        state.StartRead();
        if (state.HaveReceived()) {
            deviceReady = true;
        } else {
            handles[count++] = state.ReadRequest.Overlapped.hEvent;
        }
    }
    if (Has(wanted, TReadiness::Write)) {
        std::lock_guard guard(state.WriteMutex);
        if (state.HarvestWrite()) {
            deviceReady = true;
        } else {
            handles[count++] = state.WriteRequest.Overlapped.hEvent;
        }
    }
    if (deviceReady) {
        for (std::size_t i = 0; i < eventCount; ++i) {
            if (events[i]->Wait(0) == TWaitResult::Signalled) return static_cast<int>(i) + 1;
        }
        return SerialWaitDevice;
    }
    if (count == 0) return SerialWaitTimeout;
    const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), FALSE,
                                             timeoutMs == Infinite ? INFINITE : timeoutMs);
    if (r == WAIT_TIMEOUT) return SerialWaitTimeout;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
        const std::size_t index = r - WAIT_OBJECT_0;
        return index < eventCount ? static_cast<int>(index) + 1 : SerialWaitDevice;
    }
    return SerialWaitFailed;
}

bool TSerialDevice::GetConfig(TSerialConfig& config, int& systemError) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(state_->Device, &dcb)) {
        systemError = IoErrorClass(::GetLastError());
        return false;
    }
    systemError = 0;
    config.BaudRate = dcb.BaudRate;
    config.DataBits = dcb.ByteSize;
    config.Parity = dcb.Parity;  // the DCB numbers them as TSerialConfig does
    config.StopBits = StopBitsOf(dcb);
    config.RtsCtsFlow = dcb.fOutxCtsFlow && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    config.XonXoffOutput = dcb.fOutX != 0;
    config.XonXoffInput = dcb.fInX != 0;
    config.XonChar = static_cast<std::uint8_t>(dcb.XonChar);
    config.XoffChar = static_cast<std::uint8_t>(dcb.XoffChar);
    config.ParityCheck = dcb.fParity != 0;
    return true;
}

TSerialConfigResult TSerialDevice::SetConfig(const TSerialConfig& config, int& systemError) {
    systemError = 0;
    if (config.BaudRate == 0) return TSerialConfigResult::BadBaudRate;
    if (config.DataBits < 5 || config.DataBits > 8) return TSerialConfigResult::BadByteSize;
    if (config.Parity > 4) return TSerialConfigResult::BadParity;
    if (config.StopBits > 2 || (config.StopBits == 1 && config.DataBits != 5)) {
        return TSerialConfigResult::BadStopBits;
    }
    HANDLE device = state_->Device;
    DCB old{};
    old.DCBlength = sizeof old;
    if (!::GetCommState(device, &old)) {
        systemError = IoErrorClass(::GetLastError());
        return TSerialConfigResult::Failed;
    }
    DCB dcb = old;
    dcb.BaudRate = config.BaudRate;
    dcb.ByteSize = config.DataBits;
    dcb.Parity = config.Parity;
    // Two stop bits with 5-bit characters are one and a half on a UART.
    dcb.StopBits = config.StopBits == 0   ? ONESTOPBIT
                   : config.DataBits == 5 ? ONE5STOPBITS
                                          : TWOSTOPBITS;
    dcb.fOutxCtsFlow = config.RtsCtsFlow;
    if (config.RtsCtsFlow) {
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (old.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fOutX = config.XonXoffOutput;
    dcb.fInX = config.XonXoffInput;
    dcb.XonChar = static_cast<char>(config.XonChar);
    dcb.XoffChar = static_cast<char>(config.XoffChar);
    dcb.fParity = config.ParityCheck;
    if (!::SetCommState(device, &dcb)) {
        const DWORD error = ::GetLastError();
        systemError = IoErrorClass(error);
        ::SetCommState(device, &old);
        if (error == ERROR_INVALID_PARAMETER) return TSerialConfigResult::BadBaudRate;
        return TSerialConfigResult::Failed;
    }
    // A driver may adjust what it cannot do; read back and refuse what did not stick.
    DCB back{};
    back.DCBlength = sizeof back;
    if (!::GetCommState(device, &back)) {
        systemError = IoErrorClass(::GetLastError());
        ::SetCommState(device, &old);
        return TSerialConfigResult::Failed;
    }
    TSerialConfigResult result = TSerialConfigResult::Ok;
    if (!RateClose(config.BaudRate, back.BaudRate)) {
        result = TSerialConfigResult::BadBaudRate;
    } else if (back.ByteSize != config.DataBits) {
        result = TSerialConfigResult::BadByteSize;
    } else if (back.Parity != config.Parity) {
        result = TSerialConfigResult::BadParity;
    } else if ((back.StopBits != ONESTOPBIT) != (config.StopBits != 0)) {
        result = TSerialConfigResult::BadStopBits;
    }
    if (result != TSerialConfigResult::Ok) ::SetCommState(device, &old);
    return result;
}

bool TSerialDevice::GetModemSignals(std::uint8_t& signals) {
    signals = 0;
    DWORD status = 0;
    if (!hasModemLines_ || !::GetCommModemStatus(state_->Device, &status)) return false;
    // MS_CTS_ON .. MS_RLSD_ON are the Modem* bits.
    signals =
        static_cast<std::uint8_t>(status & (ModemCtsOn | ModemDsrOn | ModemRingOn | ModemDcdOn));
    return true;
}

bool TSerialDevice::SetDtr(bool on) {
    return hasModemLines_ && ::EscapeCommFunction(state_->Device, on ? SETDTR : CLRDTR) != 0;
}

bool TSerialDevice::SetRts(bool on) {
    return hasModemLines_ && ::EscapeCommFunction(state_->Device, on ? SETRTS : CLRRTS) != 0;
}

bool TSerialDevice::SetRs485(bool on) {
    // RTS raised by the driver while it sends: the DCB's toggle mode, where the driver has it.
    HANDLE device = state_->Device;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(device, &dcb)) return false;
    if (!on && dcb.fRtsControl != RTS_CONTROL_TOGGLE) return true;
    dcb.fRtsControl = on ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
    if (!::SetCommState(device, &dcb)) return false;
    DCB back{};
    back.DCBlength = sizeof back;
    return ::GetCommState(device, &back) && back.fRtsControl == dcb.fRtsControl;
}

bool TSerialDevice::SetBreak(bool on) {
    return (on ? ::SetCommBreak(state_->Device) : ::ClearCommBreak(state_->Device)) != 0;
}

bool TSerialDevice::SuspendOutput(bool suspend) {
    return ::EscapeCommFunction(state_->Device, suspend ? SETXOFF : SETXON) != 0;
}

bool TSerialDevice::Flush(bool input, bool output) {
    if (!input && !output) return true;
    TState& state = *state_;
    DWORD flags = 0;
    // A read in flight is ended too: it may wait for bytes the purge drops.
    if (input) flags |= PURGE_RXCLEAR | PURGE_RXABORT;
    if (output) flags |= PURGE_TXCLEAR | PURGE_TXABORT;
    const bool purged = ::PurgeComm(state.Device, flags) != 0;
    if (input) {
        // Bytes a read already brought are dropped too.
        std::lock_guard guard(state.ReadMutex);
        state.HarvestRead();
        state.Received.clear();
        state.ReceivedAt = 0;
    }
    return purged;
}

int TSerialDevice::InputQueued() {
    COMSTAT status{};
    int held = 0;
    {
        // A read that has finished holds received bytes too.
        std::lock_guard guard(state_->ReadMutex);
        state_->HarvestRead();
        held = static_cast<int>(state_->Received.size() - state_->ReceivedAt);
    }
    return state_->CommStatus(status) ? held + static_cast<int>(status.cbInQue) : held;
}

int TSerialDevice::OutputQueued() {
    COMSTAT status{};
    return state_->CommStatus(status) ? static_cast<int>(status.cbOutQue) : 0;
}

std::uint32_t TSerialDevice::TakeLineErrors() {
    if (!hasCounters_) return 0;
    COMSTAT status{};
    state_->CommStatus(status);
    return state_->LineErrors.exchange(0);
}

bool TSerialDevice::ReadLineState(TSerialLineState&) {
    return false;  // the driver reports events itself (WaitCommEvent)
}

std::uint32_t TSerialDevice::PollEvents() {
    return 0;
}

namespace {

// The device events WaitEvent reports. EV_CTS .. EV_RING are the SerialEv* bits; received
// characters are left to the reader, as on POSIX.
constexpr std::uint32_t ReportedEvents =
    SerialEvCts | SerialEvDsr | SerialEvDcd | SerialEvBreak | SerialEvError | SerialEvRing;

}  // namespace

void TSerialDevice::SetEventMask(std::uint32_t mask) {
    state_->Mask.store(mask);
    // A wait in flight ends (with no events) when the mask changes.
    ::SetCommMask(state_->Device, mask & ReportedEvents);
    ::SetEvent(state_->MaskChanged);
}

std::uint32_t TSerialDevice::EventMask() const {
    return state_->Mask.load();
}

bool TSerialDevice::ReportsLineChanges() const {
    return false;  // a driver may take no event waits: the lines are also read in passes
}

std::uint32_t TSerialDevice::WaitEvent(std::uint32_t timeoutMs) {
    TState& state = *state_;
    TOverlappedRequest& request = state.EventRequest;
    if (!request.Pending) {
        // A mask set while nobody waited starts a fresh wait; an empty mask (a waiter told to
        // stop, perhaps before this wait) ends it at once.
        ::WaitForSingleObject(state.MaskChanged, 0);
        if (state.Mask.load() == 0) return 0;
        if ((state.Mask.load() & ReportedEvents) == 0) {
            ::WaitForSingleObject(state.MaskChanged, timeoutMs == Infinite ? INFINITE : timeoutMs);
            return 0;
        }
        request.Prepare();
        state.EventBits = 0;
        if (::WaitCommEvent(state.Device, &state.EventBits, &request.Overlapped)) {
            return state.EventBits & state.Mask.load();
        }
        if (::GetLastError() != ERROR_IO_PENDING) {
            // The driver takes no event waits (or the device is gone): nothing to report; the
            // time is waited out unless the mask changes.
            ::WaitForSingleObject(state.MaskChanged, timeoutMs == Infinite ? INFINITE : timeoutMs);
            return 0;
        }
        request.Pending = true;
    }
    std::array<HANDLE, 2> handles{request.Overlapped.hEvent, state.MaskChanged};
    const DWORD r = ::WaitForMultipleObjects(2, handles.data(), FALSE,
                                             timeoutMs == Infinite ? INFINITE : timeoutMs);
    if (r == WAIT_OBJECT_0 + 1) {
        // The mask changed; SetCommMask has ended the wait in flight (or is about to).
        request.Cancel(state.Device);
        return 0;
    }
    if (r != WAIT_OBJECT_0) return 0;
    DWORD ignored = 0;
    const bool ok = ::GetOverlappedResult(state.Device, &request.Overlapped, &ignored, FALSE);
    request.Pending = false;
    return ok ? state.EventBits & state.Mask.load() : 0;
}

}  // namespace vantor
