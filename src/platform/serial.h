// Serial devices: COM numbers to device paths, exclusive raw non-blocking access to a tty,
// line settings, modem lines, line-error counters and device events.
//
// COM number n names a device path. The default table is fixed, so that a device keeps its
// number across restarts (see DefaultComPortPath); any number can be pointed at any path (a
// /dev/serial/by-id link, a pty) with SetComPortPath. The dispatcher is given the device name
// "\\.\COM<n>"; ResolveSerialDeviceName turns it into a path.
//
// Failures report the classic system error numbers (SysErr* below) that the layers above test
// for: 2 no such device, 5 access denied (the device is in use), and so on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/readiness.h"

namespace vantor {

class TEvent;

// ---------------------------------------------------------------------------------------------
// COM numbers and device paths

// Highest COM number that can be mapped (the default table covers 1 .. 50).
inline constexpr int MaxComNumber = 255;

// The path of COM n in the fixed default table, "" when the table has none:
//   COM1  .. COM10  /dev/ttyS0   .. /dev/ttyS9     legacy (on-board) UARTs
//   COM11 .. COM30  /dev/ttyUSB0 .. /dev/ttyUSB19  USB serial adapters
//   COM31 .. COM50  /dev/ttyACM0 .. /dev/ttyACM19  USB modems (CDC ACM)
std::string DefaultComPortPath(int comNumber);
// Points COM n at path (a by-id link, a pty, a path whose device is not plugged in yet). An
// empty path removes the override. Returns false, and changes nothing, for a number outside
// 1 .. MaxComNumber and for a path that exists but is no tty (ComPortPathProblem says why).
bool SetComPortPath(int comNumber, std::string path);
// Why path cannot be a COM port's device: "" when it can be mapped (a tty character device,
// or nothing there yet), else a text naming the path and what is wrong with it.
std::string ComPortPathProblem(std::string_view path);
// Removes every override.
void ClearComPortOverrides();
// The overrides in force (COM number to path), for the settings store.
std::map<int, std::string> ComPortOverrides();
// The path of COM n: its override, else its default; "" when it has none.
std::string ComPortPath(int comNumber);

// The device name of COM n: "\\.\COM<n>".
std::string ComDeviceName(int comNumber);
// The COM number named by "\\.\COM<n>" or "COM<n>" (letters in any case); 0 for anything else.
int ComNumberFromDeviceName(std::string_view name);
// The path for a device name: the COM number's path for "\\.\COM<n>" and "COM<n>", the name
// itself when it is an absolute path, "" otherwise.
std::string ResolveSerialDeviceName(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Device nodes, as the file system and the kernel (sysfs) describe them; nothing is opened.

// What is at a device path.
enum class TSerialNode {
    Missing,     // nothing there (or the path cannot be looked at)
    NotSerial,   // something that is no tty: a regular file, a FIFO, /dev/null, /dev/zero ...
    NoHardware,  // an on-board UART node the kernel found no UART behind (UART type 0)
    Present,     // a tty character device
};

// Looks at the node path leads to (links followed) without opening it. A character device is
// a tty when sysfs files it under the tty class (/sys/dev/char/<major>:<minor>/subsystem is
// .../class/tty), or, since pseudo terminals have no sysfs entry, when its major number is
// that of a pty slave (136 .. 143 for /dev/pts/N, 3 for the old BSD ptys). A tty that reports
// a UART type (on-board UARTs: /sys/class/tty/ttyS<n>/type) with type 0 has no hardware behind
// it. Without sysfs the majors of the common serial drivers decide.
TSerialNode InspectSerialNode(std::string_view path);

// Points the sysfs root InspectSerialNode reads at another folder; "" restores "/sys". For
// tests, which build a small tree there.
void SetSysfsRoot(std::string root);
// The sysfs root in force ("/sys" unless a test pointed it elsewhere).
std::string CurrentSysfsRoot();

// Folders searched for UUCP lock files ("LCK..<device name>"); by default /run/lock and
// /var/lock. An empty list restores the defaults. For tests, which plant lock files in a
// folder of their own.
void SetLockFileFolders(std::vector<std::string> folders);

// ---------------------------------------------------------------------------------------------
// Errors

// System error numbers of the serial services (the classic numbering).
inline constexpr int SysErrFileNotFound = 2;  // no such device, or not a serial device
inline constexpr int SysErrPathNotFound = 3;
inline constexpr int SysErrTooManyOpenFiles = 4;
inline constexpr int SysErrAccessDenied = 5;   // the device is in use by another opener
inline constexpr int SysErrInvalidHandle = 6;  // the device was closed under the caller
inline constexpr int SysErrNotEnoughMemory = 8;
inline constexpr int SysErrPermissionDenied = 13;  // the user may not open the device
inline constexpr int SysErrInvalidParameter = 87;
inline constexpr int SysErrDeviceGone = 1167;  // the device disappeared while open
inline constexpr int SysErrGeneralFailure = 162;

// The system error number for an errno value.
int SerialErrorFromErrno(int err);
// A text for a serial system error number that says what happened and, where the user can
// do something about it, what to do; "" for numbers without one. The permission text names
// the group that owns the device (looked up from the node at path) and tells the user to join
// it.
std::string SerialErrorHint(int systemError, std::string_view path = {});

// ---------------------------------------------------------------------------------------------
// Line settings, modem signals, events

// Line settings as the tty expresses them.
struct TSerialConfig {
    std::uint32_t BaudRate = 9600;
    std::uint8_t DataBits = 8;   // 5 .. 8
    std::uint8_t Parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 0;   // 0 one, 1 one and a half (5 data bits only), 2 two
    bool RtsCtsFlow = false;     // hardware flow control, both directions
    bool XonXoffOutput = false;  // stop sending on XOFF
    bool XonXoffInput = false;   // send XOFF/XON as the input queue fills and drains
    std::uint8_t XonChar = 17;
    std::uint8_t XoffChar = 19;
    bool ParityCheck = false;  // check parity of received bytes

    bool operator==(const TSerialConfig&) const = default;
};

// Why SetConfig refused a configuration; nothing was changed then.
enum class TSerialConfigResult { Ok, BadBaudRate, BadByteSize, BadParity, BadStopBits, Failed };

// Modem input signals (the high nibble of a UART modem status register).
inline constexpr std::uint8_t ModemCtsOn = 0x10;
inline constexpr std::uint8_t ModemDsrOn = 0x20;
inline constexpr std::uint8_t ModemRingOn = 0x40;
inline constexpr std::uint8_t ModemDcdOn = 0x80;

// Device events (the bits of the communication event mask).
inline constexpr std::uint32_t SerialEvRxChar = 0x0001;
inline constexpr std::uint32_t SerialEvCts = 0x0008;
inline constexpr std::uint32_t SerialEvDsr = 0x0010;
inline constexpr std::uint32_t SerialEvDcd = 0x0020;
inline constexpr std::uint32_t SerialEvBreak = 0x0040;
inline constexpr std::uint32_t SerialEvError = 0x0080;
inline constexpr std::uint32_t SerialEvRing = 0x0100;

// Line errors (the bits TakeLineErrors returns).
inline constexpr std::uint32_t SerialErrRxOverflow = 0x01;
inline constexpr std::uint32_t SerialErrOverrun = 0x02;
inline constexpr std::uint32_t SerialErrParity = 0x04;
inline constexpr std::uint32_t SerialErrFraming = 0x08;
inline constexpr std::uint32_t SerialErrBreak = 0x10;

// The interrupt counters and modem signals of a device at one moment. The counters count
// transitions and errors as the driver saw them, so a change that came and went between two
// looks still shows.
struct TSerialLineState {
    std::uint32_t Cts = 0;
    std::uint32_t Dsr = 0;
    std::uint32_t Ring = 0;
    std::uint32_t Dcd = 0;
    std::uint32_t Framing = 0;
    std::uint32_t Overrun = 0;
    std::uint32_t Parity = 0;
    std::uint32_t Break = 0;
    std::uint32_t RxOverflow = 0;
    std::uint8_t Signals = 0;  // Modem* bits
};

// The device events (SerialEv* bits) between two states: a modem line that changed (by its
// counter or its level), a break, a line error, a ring.
std::uint32_t SerialEventsBetween(const TSerialLineState& before, const TSerialLineState& after);
// The line errors (SerialErr* bits) between two states.
std::uint32_t SerialLineErrorsBetween(const TSerialLineState& before,
                                      const TSerialLineState& after);

// Outcome of TSerialDevice::WaitReady.
inline constexpr int SerialWaitDevice = 0;  // the device is ready (or has hung up)
inline constexpr int SerialWaitTimeout = -1;
inline constexpr int SerialWaitFailed = -2;
// 1 .. n: the event with index result - 1 was signalled (its signal is consumed).

// ---------------------------------------------------------------------------------------------
// The device

// An open serial device: exclusive (flock, TIOCEXCL, and a live UUCP lock file of another
// program counts as in use), non-blocking. Closing releases the lock and the exclusive mode.
// On Windows the port is opened without sharing for overlapped I/O; reads, writes and event
// waits are overlapped requests, and WaitReady waits on their events.
//
// Threads: Read and WaitReady(Read) belong to one reader, Write and WaitReady(Write) to one
// writer, WaitEvent to one status waiter; the other operations may be called from any thread.
// The device must outlive every call.
class TSerialDevice {
public:
    ~TSerialDevice();
    TSerialDevice(const TSerialDevice&) = delete;
    TSerialDevice& operator=(const TSerialDevice&) = delete;

    // Opens the device of a device name ("\\.\COM<n>", "COM<n>" or an absolute path). Returns
    // null on failure and sets systemError: 2 when there is no such device, the path is not a
    // tty (it is then not opened at all), or it is a legacy UART node with no hardware behind
    // it; 5 when it is in use; 13 when the user lacks permission; others as
    // SerialErrorFromErrno. Nothing is configured.
    static std::unique_ptr<TSerialDevice> Open(std::string_view deviceName, int& systemError);

    // The descriptor (POSIX) or the communications handle (Windows) the device is known by.
    // On POSIX it can be polled; on Windows waits go through WaitReady.
    TPlatformHandle Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Whether the device has modem lines (TIOCMGET works) and line-error counters.
    bool HasModemLines() const { return hasModemLines_; }
    bool HasCounters() const { return hasCounters_; }

    // Makes the line raw (8-bit clean, no echo, no signals, no translation, breaks not
    // inserted into the data), with the receiver on and modem control ignored for reading.
    // Keeps rate, size, parity and flow settings. false on failure (systemError set).
    bool MakeRaw(int& systemError);

    // Reads up to max bytes: the count, 0 when nothing is waiting, -1 on failure (systemError:
    // SysErrDeviceGone when the device or the far end went away).
    int Read(std::uint8_t* dest, int max, int& systemError);
    // Reads into the buffers in order with one call (at most 64 buffers); results as Read.
    int Read(std::span<const std::span<std::uint8_t>> buffers, int& systemError);
    // Writes up to count bytes: the count accepted, 0 when the device takes nothing now, -1 on
    // failure (systemError as for Read).
    int Write(const std::uint8_t* src, int count, int& systemError);
    // Waits up to timeoutMs until the device is ready for what is wanted (Read, Write) or has
    // hung up, or one of the events is signalled. Returns SerialWaitDevice, the index + 1 of
    // the signalled event (signal consumed), SerialWaitTimeout or SerialWaitFailed.
    int WaitReady(TReadiness wanted, std::span<TEvent* const> events, std::uint32_t timeoutMs);

    // Current settings; false on failure.
    bool GetConfig(TSerialConfig& config, int& systemError);
    // Applies the settings. Values the device cannot take (checked by reading them back) are
    // refused with the reason and the previous settings are restored.
    TSerialConfigResult SetConfig(const TSerialConfig& config, int& systemError);

    // Modem input signals (Modem* bits); false when the device has no modem lines.
    bool GetModemSignals(std::uint8_t& signals);
    // DTR and RTS outputs; false when the device has no modem lines.
    bool SetDtr(bool on);
    bool SetRts(bool on);
    // RS-485 transmit control by the driver (RTS raised while sending); false when the driver
    // has none.
    bool SetRs485(bool on);
    // Holds the line in the break state (or releases it).
    bool SetBreak(bool on);
    // Suspends or resumes sending as if XOFF or XON had been received.
    bool SuspendOutput(bool suspend);
    // Discards bytes received and not read, and/or bytes written and not sent.
    bool Flush(bool input, bool output);
    // Bytes the driver holds received and not read / written and not sent (0 when unknown).
    int InputQueued();
    int OutputQueued();
    // Line errors (SerialErr* bits) seen since the previous call; 0 without counters.
    std::uint32_t TakeLineErrors();

    // The events WaitEvent reports (SerialEv* bits). Changing the mask ends a pending WaitEvent
    // at once; it returns 0 then.
    void SetEventMask(std::uint32_t mask);
    std::uint32_t EventMask() const;
    // Waits up to timeoutMs (Infinite for no limit) for events of the mask: the events seen
    // (modem line changes, breaks, line errors, rings), 0 on time-out or when the mask was
    // changed. An empty mask (a waiter told to stop) returns 0 at once. Devices without modem
    // lines and counters report nothing, and the wait for them costs nothing until it ends.
    // Received characters are not reported here: a reader waits for them with WaitReady(Read).
    std::uint32_t WaitEvent(std::uint32_t timeoutMs);
    // Whether WaitEvent reports every modem-line change and line error the device can show,
    // so that nobody else need look at the lines (POSIX: it looks at them itself; Windows: a
    // driver may take no event waits).
    bool ReportsLineChanges() const;

private:
    TSerialDevice() = default;
    // Reads the counters (when the device has them) and the modem signals; false when it has
    // neither.
    bool ReadLineState(TSerialLineState& state);
    std::uint32_t PollEvents();

    TPlatformHandle fd_ = NoPlatformHandle;
    TPlatformHandle wakeFd_ = NoPlatformHandle;
    std::string path_;
    bool locked_ = false;
    bool hasModemLines_ = false;
    bool hasCounters_ = false;
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace vantor
