// TDizBaseDispatcher: the device-independent engine behind one open port.
//
// A device layer (serial: TDizWin32Dispatcher, network: TDizWinsockDispatcher) derives from it
// and implements the twenty device-layer operations below, in slot order. The base owns the
// registry of live dispatchers, the 8192-byte dispatch buffer (receive side), the output ring
// (send side), the open and close sequences, the byte I/O operations, triggers and handlers,
// the dispatch thread and its service passes, tracing and logging, and the line-control
// bookkeeping shared by both device layers.
//
// Locks: one registry lock for the program; per dispatcher three recursive locks: the
// dispatcher lock (line settings, status, trigger and handler lists, trace), the output lock
// (output ring and the room check of PutBlock) and the buffer lock (dispatch buffer, its
// indexes, full flag and read counts). No handler is ever called with any of them held.
//
// Results: operations return 0 or a count for success and a negative error code (see
// errors/error_codes.h) for failure; worker threads never throw.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/message_loop.h"
#include "platform/sync.h"

namespace vantor {

class TDizBaseComponent;
class TIOQueue;
class TDizBaseDispatcher;
class TDizDispatcherThread;

// ---------------------------------------------------------------------------------------------
// Messages and constants

// Event messages of a dispatcher to its handlers. lParam carries the dispatcher handle in its
// high 16 bits and an extra value in its low 16 bits.
inline constexpr std::uint32_t MsgTriggerAvail = 32257;  // wParam: bytes the handlers may read
inline constexpr std::uint32_t MsgTriggerData =
    32258;  // wParam: trigger handle; extra: text length
inline constexpr std::uint32_t MsgTriggerTimer = 32259;  // wParam: trigger handle
inline constexpr std::uint32_t MsgTriggerStatus =
    32260;  // wParam: trigger handle; extra: see CheckStatus

// Size of the receive-side dispatch buffer; fixed, independent of InSize.
inline constexpr std::int32_t DispatchBufferSize = 8192;
// Limit of a blocking send to a window handler.
inline constexpr std::uint32_t WindowHandlerTimeoutMs = 3000;
// Longest wait of the dispatch thread on its input queue while timers or status conditions
// need a look at regular times (otherwise it waits until there is work).
inline constexpr std::uint32_t DispatchWaitMs = 50;
// Maximum number of entries of a trace.
inline constexpr std::uint32_t MaxTraceCapacity = 4000000;
// Maximum length of a data trigger text (the number of match states).
inline constexpr std::int32_t MaxDataTriggerLength = 22;
// The handle of the availability trigger.
inline constexpr std::int32_t AvailTriggerHandle = 1;

// Options byte of OpenPort.
inline constexpr std::uint8_t OpenOptDTR = 0x01;
inline constexpr std::uint8_t OpenOptRTS = 0x02;
inline constexpr std::uint8_t OpenOptHwDTR = 0x10;  // DTR under hardware flow control
inline constexpr std::uint8_t OpenOptHwRTS = 0x20;  // RTS under hardware flow control

// LineFunction codes (the classic escape-function numbers).
inline constexpr std::int32_t LineSetRTS = 3;
inline constexpr std::int32_t LineClrRTS = 4;
inline constexpr std::int32_t LineSetDTR = 5;
inline constexpr std::int32_t LineClrDTR = 6;
inline constexpr std::int32_t LineSetBreak = 8;  // hold the line in the break state
inline constexpr std::int32_t LineClrBreak = 9;  // release it

// PurgeDevice selectors.
inline constexpr std::int32_t PurgeOutputSide = 0;
inline constexpr std::int32_t PurgeInputSide = 1;

// Device event word bits (as the serial status thread reports them).
inline constexpr std::uint32_t EvRxChar = 0x0001;
inline constexpr std::uint32_t EvCTS = 0x0008;
inline constexpr std::uint32_t EvDSR = 0x0010;
inline constexpr std::uint32_t EvRLSD = 0x0020;
inline constexpr std::uint32_t EvBreak = 0x0040;
inline constexpr std::uint32_t EvErr = 0x0080;
inline constexpr std::uint32_t EvRing = 0x0100;
inline constexpr std::uint32_t EvRingTe = 0x2000;

// Modem status byte (UART modem status register layout).
inline constexpr std::uint8_t MsDeltaCTS = 0x01;
inline constexpr std::uint8_t MsDeltaDSR = 0x02;
inline constexpr std::uint8_t MsDeltaRI = 0x04;
inline constexpr std::uint8_t MsDeltaDCD = 0x08;
inline constexpr std::uint8_t MsCTS = 0x10;
inline constexpr std::uint8_t MsDSR = 0x20;
inline constexpr std::uint8_t MsRI = 0x40;
inline constexpr std::uint8_t MsDCD = 0x80;

// Line error bits (ReadDeviceErrors results, accumulated).
inline constexpr std::uint32_t LeRxOverflow = 0x01;
inline constexpr std::uint32_t LeOverrun = 0x02;
inline constexpr std::uint32_t LeParity = 0x04;
inline constexpr std::uint32_t LeFraming = 0x08;
inline constexpr std::uint32_t LeBreak = 0x10;

// Hardware flow options (HWFlowOptions bits) and software flow options.
inline constexpr std::int32_t HwFlowUseDTR = 1;
inline constexpr std::int32_t HwFlowUseRTS = 2;
inline constexpr std::int32_t HwFlowRequireDSR = 4;
inline constexpr std::int32_t HwFlowRequireCTS = 8;
inline constexpr std::int32_t SwFlowTransmit = 1;
inline constexpr std::int32_t SwFlowReceive = 2;

// Status trigger kinds (the low 3 bits of a status trigger handle).
inline constexpr std::int32_t StatusModem = 1;
inline constexpr std::int32_t StatusLine = 2;
inline constexpr std::int32_t StatusOutFree = 3;
inline constexpr std::int32_t StatusOutUsed = 4;
inline constexpr std::int32_t StatusOutSent = 5;

// Trace direction marks.
inline constexpr std::uint8_t TraceMarkTransmit = 'T';
inline constexpr std::uint8_t TraceMarkReceive = 'R';

// ---------------------------------------------------------------------------------------------
// Records

// The line settings record, in the shape of the classic device control block. Device layers
// translate it to and from their device (ReadLineSettings / WriteLineSettings).
struct TLineSettings {
    static constexpr std::uint32_t fBinary = 0x0001;
    static constexpr std::uint32_t fParity = 0x0002;
    static constexpr std::uint32_t fOutxCtsFlow = 0x0004;
    static constexpr std::uint32_t fOutxDsrFlow = 0x0008;
    static constexpr std::uint32_t fDtrControlMask = 0x0030;
    static constexpr std::uint32_t fDtrControlEnable = 0x0010;
    static constexpr std::uint32_t fDtrControlHandshake = 0x0020;
    static constexpr std::uint32_t fDsrSensitivity = 0x0040;
    static constexpr std::uint32_t fTXContinueOnXoff = 0x0080;
    static constexpr std::uint32_t fOutX = 0x0100;
    static constexpr std::uint32_t fInX = 0x0200;
    static constexpr std::uint32_t fNull = 0x0800;
    static constexpr std::uint32_t fRtsControlMask = 0x3000;
    static constexpr std::uint32_t fRtsControlEnable = 0x1000;
    static constexpr std::uint32_t fRtsControlHandshake = 0x2000;
    static constexpr std::uint32_t fRtsControlToggle = 0x3000;

    // Baud rate, or a legacy rate code (see BaudFromCode).
    std::uint32_t BaudRate = 0;
    std::uint32_t Flags = 0;
    std::uint16_t XonLim = 0;   // receive side: send XON when this few bytes are queued
    std::uint16_t XoffLim = 0;  // receive side: send XOFF when this little room is left
    std::uint8_t ByteSize = 8;  // data bits 5..8
    std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint8_t XonChar = 17;
    std::uint8_t XoffChar = 19;

    bool operator==(const TLineSettings&) const = default;
};

// Counters a device layer reports through ReadDeviceErrors.
struct TDeviceStatus {
    std::uint32_t BytesIn = 0;   // received, not yet moved by ReadCom
    std::uint32_t BytesOut = 0;  // accepted by WriteCom, not yet sent
};

struct TLineParams {
    std::int32_t Baud = 0;
    std::int32_t Parity = 0;
    std::int32_t DataBits = 0;
    std::int32_t StopBits = 0;
};

struct TFlowSettings {
    std::int32_t HwOptions = 0;  // HwFlow* bits
    std::int32_t SwOptions = 0;  // SwFlow* bits
    std::uint8_t XonChar = 0;
    std::uint8_t XoffChar = 0;
    std::int32_t Result = 0;  // result of ReadLineSettings
};

struct TTimerTrigger {
    std::int32_t Handle = 0;
    std::uint32_t StartTicks = 0;
    std::uint32_t ExpireTicks = 0;
    std::int32_t Interval = 0;  // ticks of the last arming
    std::int32_t Active = 0;    // -1 armed, 0 not armed
};

struct TDataTrigger {
    std::int32_t Handle = 0;  // compared with its low 3 bits masked off
    std::int32_t Length = 0;  // 0 disables the trigger
    std::array<std::int32_t, MaxDataTriggerLength> MatchStates{};
    std::int32_t Matched = 0;
    std::int32_t IgnoreCase = 0;
    std::array<char, 24> Text{};  // upper case when IgnoreCase is set
};

struct TStatusTrigger {
    std::int32_t Handle = 0;      // low 3 bits = StatusKind
    std::int32_t StatusKind = 0;  // Status* constants
    std::uint16_t Value = 0;      // see CheckStatus
    std::uint8_t Armed = 0;
    std::uint8_t Hit = 0;
};

// Copies of a dispatcher's triggers kept by the port across a reopen.
struct TTriggerSaveArea {
    std::int32_t AvailLength = 0;
    std::optional<std::vector<TTimerTrigger>> Timers;
    std::optional<std::vector<TDataTrigger>> Data;
    std::optional<std::vector<TStatusTrigger>> Status;
};

// Handler procedures. A method handler is a procedure plus the object it is called for.
using TMethodProc = void (*)(void* object, std::uint32_t msg, std::uint32_t wParam,
                             std::int32_t lParam);
using TProcHandlerProc = void (*)(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam);

namespace detail {
template <class C>
C* MemberClassOf(void (C::*)(std::uint32_t, std::uint32_t, std::int32_t));
}  // namespace detail

// Adapts a member function void T::F(uint32 msg, uint32 wParam, int32 lParam) to a method
// handler procedure: AddMethodHandler(&MethodTrampoline<&TView::OnData>, this).
template <auto Member>
void MethodTrampoline(void* object, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) {
    using TClass = std::remove_pointer_t<decltype(detail::MemberClassOf(Member))>;
    (static_cast<TClass*>(object)->*Member)(msg, wParam, lParam);
}

struct TWindowHandler {
    TWnd Window = 0;
    bool Deleted = false;
};
struct TProcHandler {
    TProcHandlerProc Proc = nullptr;
    bool Deleted = false;
};
struct TMethodHandler {
    TMethodProc Proc = nullptr;
    void* Object = nullptr;
    bool Deleted = false;
    bool OnMainThread = false;  // call through the dispatch thread's main-thread bridge
};

// Thread roles the dispatcher keeps references for.
enum class TThreadRole { Reader = 0, Dispatch = 1, Writer = 2, Status = 3 };

// ---------------------------------------------------------------------------------------------
// Threads

// Base of the dispatch thread and of the serial layer's worker threads. Holds its owning
// dispatcher and the bridge that runs a handler call on the main thread. A thread object is
// handed to its dispatcher with TDizBaseDispatcher::LaunchThread, which starts it at once; the
// dispatcher keeps the object and joins the finished thread when the dispatcher is destroyed.
// A body calls Owner().ThreadStarted(*this) first and Owner().ThreadEnded(*this) last.
class TDizDispatcherThread {
public:
    explicit TDizDispatcherThread(TDizBaseDispatcher& owner);
    virtual ~TDizDispatcherThread();
    TDizDispatcherThread(const TDizDispatcherThread&) = delete;
    TDizDispatcherThread& operator=(const TDizDispatcherThread&) = delete;

    TDizBaseDispatcher& Owner() const { return owner_; }

    // Cooperative termination request; bodies poll Terminated() in their loops.
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // True once the body has returned.
    bool Finished() const { return finished_.load(); }
    std::thread::id ThreadId() const { return threadId_.load(); }

    // The thread's result code, reported once through ThreadEnded; starts at 0.
    std::int32_t ResultCode() const { return resultCode_.load(); }
    void SetResultCode(std::int32_t code) { resultCode_.store(code); }

    // Runs proc(object, msg, wParam, lParam) on the main thread and waits until it has run.
    // Called from this thread (a direct call when this is the main thread).
    void CallHandlerOnMainThread(std::uint32_t msg, std::uint32_t wParam, TMethodProc proc,
                                 void* object, std::int32_t lParam);
    // Runs fn on the main thread and waits until it has run (used by the data packets).
    void RunOnMainThread(const std::function<void()>& fn);
    static void RunOnMainThread(TDizDispatcherThread* thread, void (*proc)(void*), void* arg);

protected:
    // The thread body.
    virtual void Execute() = 0;

private:
    friend class TDizBaseDispatcher;
    void Start();
    void Run();

    // Bridge fields: the call being passed to the main thread.
    std::uint32_t bridgeMsg_ = 0;
    std::uint32_t bridgeWParam_ = 0;
    std::int32_t bridgeLParam_ = 0;
    TMethodProc bridgeProc_ = nullptr;
    void* bridgeObject_ = nullptr;

    TDizBaseDispatcher& owner_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::int32_t> resultCode_{0};
    std::atomic<std::thread::id> threadId_{};
    TThread thread_;
};

// The dispatch thread: waits on the input queue (at most 50 ms), runs ServicePass and
// TimerStatusPass until the kill or deferred-close flag ends it, then releases the buffers
// through ThreadEnded when it ended for either reason. An exception from a handler ends it
// cleanly and is shown once through the thread exception display.
class TDispThread : public TDizDispatcherThread {
public:
    explicit TDispThread(TDizBaseDispatcher& owner) : TDizDispatcherThread(owner) {}

protected:
    void Execute() override;
};

// The program's standard exception display for exceptions that end a worker or dispatch
// thread (and thread result codes that CheckErrorCode turns into exceptions). It is called on
// the ending thread, so it must be thread-safe (the GUI posts the text to its main window).
// The default writes the message to standard error. Passing an empty function restores it.
using TThreadExceptionDisplay = std::function<void(const std::string& message)>;
void SetThreadExceptionDisplay(TThreadExceptionDisplay display);
// Shows the exception through the display: platform exceptions with their message, other
// standard exceptions with what(), anything else as "Unknown exception".
void DisplayThreadException(std::exception_ptr error);

// ---------------------------------------------------------------------------------------------
// Diagnostics helpers

// One-line description of the operating system: the distribution name and the kernel release.
std::string OsDescription();
// The fixed text naming the toolchain this program was built with.
std::string ToolchainDescription();
// The local date and time as "dd/mm/yy, hh:mm:ss" with the user's date and time separators.
std::string LogDateTimeText();

// The rate for a legacy rate code; any other value is returned unchanged.
std::uint32_t BaudFromCode(std::uint32_t code);

// True when a wrap-aware tick timer (start s, expiry e) has expired at tick c.
bool TriggerTimerExpired(std::uint32_t startTicks, std::uint32_t expireTicks,
                         std::uint32_t nowTicks);

// Feeds one byte to a data trigger's match states; true when the text is complete.
bool MatchDataByte(std::array<std::int32_t, MaxDataTriggerLength>& states, std::uint8_t c,
                   std::int32_t length, bool ignoreCase, const char* text);

// ---------------------------------------------------------------------------------------------
// The dispatcher

class TDizBaseDispatcher {
public:
    // Registers the dispatcher (first empty registry slot, else appended; the index is the
    // handle). owner is the port component that created it (not owned; may be null in tests).
    explicit TDizBaseDispatcher(TDizBaseComponent* owner);
    // Unregisters and frees everything. A device layer's destructor must call Shutdown()
    // first, while its own operations still exist.
    virtual ~TDizBaseDispatcher();
    TDizBaseDispatcher(const TDizBaseDispatcher&) = delete;
    TDizBaseDispatcher& operator=(const TDizBaseDispatcher&) = delete;

    // The first steps of destruction: ReleaseBuffers when a deferred close is pending, else
    // ClosePort; then wait (processing the calling thread's messages when it is the main
    // thread) until no worker thread is left. Idempotent.
    void Shutdown();

    // ----- registry -----
    // The dispatcher whose device id equals id and that is of the class (tested with
    // isClass), through the one-entry cache. Under the registry lock.
    static TDizBaseDispatcher* FindByDevice(
        std::int32_t deviceId, const std::function<bool(TDizBaseDispatcher*)>& isClass);
    template <class T>
    static T* FindByDevice(std::int32_t deviceId) {
        return static_cast<T*>(FindByDevice(
            deviceId, [](TDizBaseDispatcher* d) { return dynamic_cast<T*>(d) != nullptr; }));
    }
    // The registry lock (held by the port's window while it fires component events).
    static TRecursiveLock& RegistryLock();
    // The dispatcher registered under handle, or null. Take RegistryLock() around its use.
    static TDizBaseDispatcher* DispatcherByHandle(std::int32_t handle);
    // Number of registry entries (including empty ones); under RegistryLock().
    static std::int32_t RegistryCount();

    // ----- identity -----
    TDizBaseComponent* Owner() const { return owner_; }
    std::int32_t Handle() const { return handle_; }
    std::int32_t DeviceId() const { return deviceId_.load(); }
    void SetDeviceId(std::int32_t id) { deviceId_.store(id); }
    const std::string& PortDescription() const { return portDescription_; }
    void SetPortDescription(std::string text) { portDescription_ = std::move(text); }
    std::int32_t InSize() const { return inSize_; }
    std::int32_t OutSize() const { return outSize_; }

    // The last system error number (the classic numbering: 2 file not found, 5 access
    // denied ...). Device layers store it when an operation fails; OpenPort negates it.
    std::int32_t LastSystemError() const { return lastSystemError_.load(); }
    void SetLastSystemError(std::int32_t number) { lastSystemError_.store(number); }

    // ----- open and close -----
    std::int32_t OpenPort(std::string_view deviceName, std::int32_t baud, std::int32_t parity,
                          std::int32_t dataBits, std::int32_t stopBits, std::int32_t inSize,
                          std::int32_t outSize, std::uint8_t options);
    std::int32_t OpenConnected(std::int32_t inSize, std::int32_t outSize);
    void ClosePort();
    std::int32_t SizeDeviceQueues(std::int32_t inSize, std::int32_t outSize);

    // ----- byte I/O (any thread) -----
    std::int32_t PutByte(std::uint8_t c);
    // All of the block or nothing: 0, -3006 (does not fit), -3010 or -3004.
    std::int32_t PutBlock(const void* bytes, std::int32_t length);
    std::int32_t PutBlock(std::span<const std::uint8_t> bytes) {
        return PutBlock(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    // Copies exactly length buffered bytes: length, or -3007 with nothing consumed.
    std::int32_t GetBlock(void* dest, std::int32_t length);
    // Inside a data event: the last count bytes this handler read are given back. They stay in
    // the buffer for a later event (or GetBlock after this one) unless another handler of the
    // event read further; they are not traced twice. Returns count, or -3004 outside a data
    // event or for more than the handler read.
    std::int32_t ReturnBlock(std::int32_t count);
    std::int32_t InCount();
    // Bytes received into the dispatch buffer and bytes accepted for sending since the open
    // (for the status display).
    std::uint64_t ReceivedTotal();
    std::uint64_t SentTotal() const { return sentTotal_.load(); }
    // A watch on the two totals for a display that refreshes only while they move. Once armed,
    // the next change of either total calls proc(object), once, on the thread that made it
    // (the dispatch thread, the main thread, any sender), which must only pass the news on.
    // A change made before ArmTotalsWatch returned may be reported or not: read the totals
    // after arming. SetTotalsWatch(nullptr, nullptr) disarms it and returns once no call is
    // running, so the object may go then.
    using TTotalsWatchProc = void (*)(void* object);
    void SetTotalsWatch(TTotalsWatchProc proc, void* object);
    void ArmTotalsWatch();
    std::int32_t OutUsed();
    std::int32_t OutFree();
    void PurgeOutput();
    void PurgeInput();
    // Moves what the device layer holds into the dispatch buffer (service pass).
    bool FillDispatchBuffer();

    // ----- thread hooks -----
    void ThreadStarted(TDizDispatcherThread& thread);
    void ThreadEnded(TDizDispatcherThread& thread);
    // Takes ownership of the thread object, stores it as the reference for role (when given)
    // and starts it. Returns the running thread (valid until the dispatcher is destroyed).
    TDizDispatcherThread* LaunchThread(std::unique_ptr<TDizDispatcherThread> thread,
                                       std::optional<TThreadRole> role = std::nullopt);
    TDizDispatcherThread* ThreadRef(TThreadRole role) const;
    void SetThreadRef(TThreadRole role, TDizDispatcherThread* thread);

    // =========================================================================================
    // Device-layer operations, in slot order.
    // =========================================================================================

    // 0: perform a line-control code on the device: LineSetRTS 3, LineClrRTS 4, LineSetDTR 5,
    //    LineClrDTR 6. Negative = failure.
    virtual std::int32_t LineFunction(std::int32_t code) = 0;
    // 1: discard pending output (PurgeOutputSide 0) or pending input (PurgeInputSide 1) inside
    //    the device layer. The result is not used by the base.
    virtual std::int32_t PurgeDevice(std::int32_t which) = 0;
    // 2: refresh status.BytesIn and status.BytesOut; return the pending line-error bits
    //    (Le* bits 0..4) and clear them in the device.
    virtual std::int32_t ReadDeviceErrors(TDeviceStatus& status) = 0;
    // 3: acknowledge pending device events in the mask (called with all bits after a failed
    //    ReadCom). Both layers do nothing and return 0.
    virtual std::int32_t ClearDeviceEvents(std::uint32_t mask) = 0;
    // 4: fill the settings record from the device; 0 or -1.
    virtual std::int32_t ReadLineSettings(TLineSettings& settings) = 0;
    // 5: move up to max received bytes to dest; the count moved (negative counts as none).
    virtual std::int32_t ReadCom(std::uint8_t* dest, std::int32_t max) = 0;
    // 6: apply the record to the device; 0 or the negated system error.
    virtual std::int32_t WriteLineSettings(const TLineSettings& settings) = 0;
    // 7: accept count bytes for sending; the count accepted (0 or negative = refused). The
    //    caller (PutBlock) has checked the room and holds the output lock.
    virtual std::int32_t WriteCom(const std::uint8_t* bytes, std::int32_t count) = 0;
    // 8: not called by the base (serial: value = 0, true; network: true).
    virtual bool QueryDeviceFlag(std::int32_t& value) = 0;
    // 9: complete the device's set-up after OpenDevice (serial: queue sizes; network: socket
    //    options, event selection, connect or listen). false = failure.
    virtual bool SetDeviceQueues(std::int32_t inSize, std::int32_t outSize) = 0;
    // 10: base body: stop the service if active and free both buffers.
    virtual void ReleaseBuffers();
    // 11: start event delivery (serial: the four threads; network: timer and window). Throws
    //     when already started.
    virtual void StartService() = 0;
    // 12: stop event delivery and free its platform objects.
    virtual void StopService() = 0;
    // 13: bytes accepted by WriteCom and not yet sent.
    virtual std::int32_t DeviceOutCount() = 0;
    // 14: bytes received and not yet moved by ReadCom; base body returns 0.
    virtual std::int32_t DeviceInCount();
    // 15: open the device; a result of 0 or more becomes the device id. name is empty for a
    //     connection prepared by the network layer. On failure return a negative value and
    //     store the system error with SetLastSystemError (serial returns -1; -8 means out of
    //     memory).
    virtual std::int32_t OpenDevice(std::string_view name, std::int32_t inSize,
                                    std::int32_t outSize) = 0;
    // 16: close the device (serial also stops its threads); 0 or -1.
    virtual std::int32_t CloseDevice() = 0;
    // 17: serial: yield; network: one read-only service pass.
    virtual std::int32_t ServiceNow() = 0;
    // 18: base body: store the boost (thread priorities have no equivalent here).
    virtual void SetThreadBoost(std::uint8_t boost);
    // 19: base body: recompute handler-service-needed (0), port window installed (1) or
    //     removed (2).
    virtual void UpdateHandlerService(std::int32_t reason);

    // Not one of the twenty slots: read the modem signals (high nibble of the modem status
    // byte: MsCTS, MsDSR, MsRI, MsDCD) from the device. false when the device cannot tell;
    // the signals then read as 0. Base body returns false.
    virtual bool ReadModemSignals(std::uint8_t& signals);
    // Not one of the twenty slots: true when every change of the modem signals and every line
    // error reaches the dispatcher as a status record in the input queue, so that the dispatch
    // thread need not look at the device on its own while status triggers are armed. Base body
    // returns false (the dispatch thread then passes every DispatchWaitMs while one is armed).
    virtual bool StatusChangesQueued() const;

    // ----- handlers -----
    void AddWindowHandler(TWnd window);
    void RemoveWindowHandler(TWnd window);
    void AddProcHandler(TProcHandlerProc proc);
    void RemoveProcHandler(TProcHandlerProc proc);
    void AddMethodHandler(TMethodProc proc, void* object, bool onMainThread = false);
    // Removes the first record with this procedure and object. With waitForCall, a call of
    // that handler in progress on another thread has returned when this returns, so the object
    // may be freed at once; the handler must then never wait for the remover's thread (a
    // handler called through the main-thread bridge runs on the main thread and is not
    // waited for: remove it from the main thread).
    void RemoveMethodHandler(TMethodProc proc, void* object, bool waitForCall = false);
    // Calls every handler with the message; see the implementation for the read rule.
    bool NotifyHandlers(std::uint32_t msg, std::uint32_t wParam, std::int32_t extra);

    // ----- triggers -----
    std::int32_t NewTriggerHandle();
    std::int32_t AddTimer();
    std::int32_t ArmTimer(std::int32_t handle, std::int32_t ticks, bool activate);
    // Adds a data trigger for text (1..22 bytes): handle, -5002 (too long), -1002 (empty) or
    // -5001 (no handle).
    std::int32_t AddDataTrigger(std::string_view text, bool ignoreCase);
    // Adds a status trigger of kind 1..5 (disarmed): handle with the kind in its low 3 bits,
    // -1002 (bad kind) or -5001.
    std::int32_t AddStatusTrigger(std::int32_t kind);
    // Sets a status trigger's value and arms (or disarms) it: 0 or -5003.
    std::int32_t SetStatusTrigger(std::int32_t handle, std::uint16_t value, bool activate);
    std::int32_t DropTrigger(std::int32_t handle);
    void SetAvailLength(std::int32_t length);
    std::int32_t AvailLength() const;
    void ClearAllTriggers();
    void ResetStatusHits();
    void ResetDataMatches();
    void SaveTriggers(TTriggerSaveArea& area);
    void RestoreTriggers(const TTriggerSaveArea& area);
    static void FreeSavedTriggers(TTriggerSaveArea& area);
    bool CheckTimers();
    bool CheckStatus();
    bool CheckAvailAndData();
    // Asks for one more availability notice for the bytes already in the dispatch buffer,
    // even when nothing new arrives: a handler that left bytes there because it could not
    // take them calls this once it can. The dispatch thread (or the next network pass) gives
    // the notice.
    void RequestAvailNotice();
    bool CheckAllTriggers();

    // ----- service -----
    void ServicePass();
    void TimerStatusPass();
    // Creates the hidden "awDispatch" window (class registered by the network layer).
    void CreateDispatcherWindow();
    TWnd DispatcherWindow() const { return dispatcherWindow_; }
    void SetDispatcherWindow(TWnd wnd) { dispatcherWindow_ = wnd; }
    std::uint32_t TriggerTimerId() const { return triggerTimerId_; }
    void SetTriggerTimerId(std::uint32_t id) { triggerTimerId_ = id; }

    // ----- line settings and status -----
    std::int32_t SetLineParams(std::int32_t baud, std::int32_t parity, std::int32_t dataBits,
                               std::int32_t stopBits);
    TLineParams GetLineParams();
    // Caller holds the dispatcher lock.
    std::int32_t ApplyLineSettings(TLineSettings& settings);
    void WaitOutputDrained();
    std::int32_t SetDTR(bool on);
    std::int32_t SetRTS(bool on);
    std::int32_t SetHardwareFlow(std::int32_t full, std::int32_t resume, std::int32_t options);
    std::int32_t SetSoftwareFlow(std::int32_t full, std::int32_t resume, std::int32_t options);
    std::int32_t SoftwareFlowOff();
    std::int32_t SetFlowChars(std::uint8_t xon, std::uint8_t xoff);
    TFlowSettings GetFlowSettings();
    void SetRS485Mode(bool on);
    std::uint8_t ReadModemStatus(std::uint8_t keepMask);
    void UpdateModemDeltas();
    void RefreshLineErrors();
    std::int32_t TakeLineError();
    bool TakeLineBreak();
    void SetOptionBits(std::uint32_t bits);
    void ClearOptionBits(std::uint32_t bits);

    // ----- tracing and logging -----
    std::int32_t BeginTrace(std::uint32_t capacity);
    void RecordTraceByte(std::uint8_t mark, std::uint8_t byte);
    std::int32_t EmptyTrace();
    void DiscardTrace();
    void ResumeTrace();
    void PauseTrace();
    std::int32_t WriteTraceFile(const std::string& name, bool append, bool hexMode, bool allHex);
    void BeginLog(std::uint32_t limit);
    void RecordLogEvent(std::uint8_t kind, std::uint16_t subKind, std::uint32_t value,
                        const void* data = nullptr, std::int32_t length = 0);
    void EmptyLog();
    void DiscardLog();
    void ResumeLog();
    void PauseLog();
    std::int32_t WriteLogFile(const std::string& name, bool append, bool hexMode, bool allHex);
    bool Tracing() const { return tracing_.load(); }
    bool Logging() const { return logging_.load(); }

    // ----- state accessors for device layers, the port and tests -----
    TRecursiveLock& DispatcherLock() { return dispatcherLock_; }
    TRecursiveLock& OutputLock() { return outputLock_; }
    TRecursiveLock& BufferLock() { return bufferLock_; }
    TIOQueue& InputQueue() { return *inputQueue_; }
    TIOQueue& LogQueue() { return *logQueue_; }

    bool KillFlag() const { return kill_.load(); }
    // Setting the flag also wakes the dispatch thread, which then ends.
    void SetKillFlag(bool on);
    bool ClosingFlag() const { return closing_.load(); }
    void SetClosingFlag(bool on) { closing_.store(on); }
    bool DispatcherActive() const { return active_.load(); }
    void SetDispatcherActive(bool on) { active_.store(on); }
    bool DeferredClose() const { return deferredClose_.load(); }
    bool InNotification() const { return inNotification_.load(); }
    void SetInNotification(bool on) { inNotification_.store(on); }
    bool StatusHit() const { return statusHit_.load(); }
    void SetStatusHit(bool on) { statusHit_.store(on); }
    std::int32_t ActiveThreadCount() const { return activeThreads_.Value(); }

    // Events created by OpenPort (null before and after CloseEvents): auto-reset, not
    // signalled. An event object stays valid until the dispatcher is destroyed, so a thread
    // that fetched it before CloseEvents may still use it.
    TEvent* StartAckEvent() { return startAck_.load(); }
    TEvent* OutputReadyEvent() { return outputReady_.load(); }
    TEvent* WriterControlEvent() { return writerControl_.load(); }
    TEvent* StatusProcessedEvent() { return statusProcessed_.load(); }
    TEvent* DispatchNudgeEvent() { return dispatchNudge_.load(); }
    // Closes the five events (the device layer's StopService): they read as null afterwards.
    void CloseEvents();

    // Output ring (guarded by the output lock). The serial layer's WriteCom copies into it
    // and its writer drains it; the base sets the full flag in PutBlock.
    std::uint8_t* OutputRing() { return outRing_.get(); }
    std::int32_t& OutRingWrite() { return outWrite_; }
    std::int32_t& OutRingRead() { return outRead_; }
    bool& OutRingFull() { return outFull_; }

    // Dispatch buffer view (guarded by the buffer lock).
    const std::uint8_t* DispatchBuffer() const { return dispatchBuffer_.get(); }
    std::int32_t DispatchWriteIndex() const { return dbWrite_; }
    std::int32_t DispatchReadIndex() const { return dbRead_; }
    bool DispatchBufferFull() const { return dbFull_; }

    // The device status record as last refreshed. The reference is for the thread that runs
    // the service (the network layer's main thread); other threads use the snapshot.
    TDeviceStatus& DeviceStatusRecord() { return deviceStatus_; }
    TDeviceStatus DeviceStatusSnapshot() const;
    TLineSettings& LineSettingsRecord() { return lineSettings_; }
    // Modem status byte, under the dispatcher lock (the network layer sets and clears MsDCD).
    std::uint8_t ModemStatus();
    void SetModemStatusBits(std::uint8_t bits);
    void ClearModemStatusBits(std::uint8_t bits);
    std::uint32_t LineErrorBits();
    std::uint32_t LastEventWord() const { return lastEventWord_.load(); }
    bool RingFlag() const { return ringFlag_.load(); }
    void SetRingFlag(bool on) { ringFlag_.store(on); }

    std::uint32_t LastBaud() const { return lastBaud_; }
    bool DTRState() const { return dtrState_; }
    bool DTRAuto() const { return dtrAuto_; }
    bool RTSState() const { return rtsState_; }
    bool RTSAuto() const { return rtsAuto_; }
    bool RS485Mode() const { return rs485_; }
    std::uint16_t BaseAddress() const { return baseAddress_; }
    void SetBaseAddress(std::uint16_t address) { baseAddress_ = address; }
    std::uint8_t ThreadBoost() const { return threadBoost_; }
    std::uint32_t OptionWord() const { return optionWord_; }
    bool OutputSentPending() const { return outSentPending_.load(); }
    bool HandlerServiceNeeded() const { return handlerServiceNeeded_.load(); }
    bool PortWindowInstalled() const { return portWindowInstalled_.load(); }
    std::int32_t HandlerCount() const;  // window + procedure + method records
    std::uint32_t OpenTime() const { return openTime_; }

    // The millisecond clock used for the open time and the log time stamps (TimeGetTime by
    // default). Tests install their own for reproducible time stamps.
    void SetLogClock(std::function<std::uint32_t()> clock);

protected:
    // Releases the buffers under the dispatcher lock (part of ReleaseBuffers).
    void FreeBuffers();

private:
    friend class TDispThread;
    std::int32_t FindTrigger(std::int32_t handle, bool remove, std::int32_t* kind);
    std::int32_t FillCountLocked() const;
    // FillDispatchBuffer's work under the buffer lock; moved tells whether bytes came in.
    bool FillFromDevice(bool& moved);
    // A total moved: calls the totals watch when it is armed.
    void NoteTotalsMoved();
    std::int32_t ReadComInto(std::int32_t at, std::int32_t count);
    std::int32_t CountBeforeMatch(std::int32_t p, std::int32_t length) const;
    void FinishNotification();
    bool StatusLoopStopped();
    std::uint32_t LogClockNow() const;
    std::int32_t SystemFailureCode() const;
    std::uint32_t TicksNow() const;
    void CreateEvents();
    // The last step of every open: starts the log clock and the event delivery; a delivery that
    // cannot start closes the port again and the exception goes on to the caller. Returns 0.
    std::int32_t StartOpenedPort();
    void SetReleaseOnDispatchEnd(bool on);
    bool DeliverToHandler(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam,
                          std::size_t index, int list);
    // The dispatch thread's wait before a pass: on the input queue, or, while the dispatch
    // buffer is full (nothing can be read), on the nudge event that room or a notice request
    // sets. Without a full buffer the nudge ends the queue wait too, and the wait is cut into
    // DispatchWaitMs slices only while something can change without a record or a nudge (see
    // NeedsTimedPass); otherwise the thread sleeps until there is work.
    void WaitForWork();
    // Whether a pass is due at regular times (takes the dispatcher lock): a timer trigger is
    // running, or a status trigger is armed whose condition changes without a status record
    // (the output levels, and the modem signals and line errors of a device layer that does
    // not queue their changes).
    bool NeedsTimedPass();
    // Wakes the dispatch thread for a pass (a trigger was armed, a condition changed).
    void NudgeDispatch();
    void WaitForMethodCallsDone(TMethodProc proc, void* object);
    void EndMethodCall();

    // identity
    TDizBaseComponent* owner_;
    std::int32_t handle_ = -1;
    std::atomic<std::int32_t> deviceId_{-1};
    std::string portDescription_;
    std::atomic<std::int32_t> lastSystemError_{0};
    bool shutDown_ = false;

    // sizes
    std::int32_t inSize_ = 0;
    std::int32_t outSize_ = 0;

    // dispatch buffer (buffer lock)
    std::unique_ptr<std::uint8_t[]> dispatchBuffer_;
    std::int32_t dbWrite_ = 0;
    std::int32_t dbRead_ = 0;
    bool dbFull_ = false;

    // output ring (output lock)
    std::unique_ptr<std::uint8_t[]> outRing_;
    std::int32_t outWrite_ = 0;
    std::int32_t outRead_ = 0;
    bool outFull_ = false;

    // status
    std::atomic<std::uint32_t> lineErrors_{0};
    TDeviceStatus deviceStatus_;
    mutable std::mutex statusMutex_;  // guards deviceStatus_; never held while calling out
    std::uint8_t modemStatus_ = 0;
    std::atomic<bool> ringFlag_{false};
    std::atomic<std::uint32_t> lastEventWord_{0};

    // line state
    TLineSettings lineSettings_;
    std::uint32_t lastBaud_ = 115200;
    bool dtrState_ = false;
    bool dtrAuto_ = false;
    bool rtsState_ = false;
    bool rtsAuto_ = false;
    bool rs485_ = false;
    std::uint16_t baseAddress_ = 0;
    std::uint8_t threadBoost_ = 0;
    std::uint32_t optionWord_ = 0;

    // event delivery
    std::vector<std::unique_ptr<TWindowHandler>> windowHandlers_;
    std::vector<std::unique_ptr<TProcHandler>> procHandlers_;
    std::vector<std::unique_ptr<TMethodHandler>> methodHandlers_;
    std::vector<std::unique_ptr<TTimerTrigger>> timerTriggers_;
    std::vector<std::unique_ptr<TDataTrigger>> dataTriggers_;
    std::vector<std::unique_ptr<TStatusTrigger>> statusTriggers_;
    std::atomic<std::int32_t> availLength_{0};
    std::int32_t nextHandle_ = 1;
    // Scan position, notify mark and the write position as running byte counts since the open
    // (the ring index is the count modulo 8192), so that a buffer filled completely in one
    // pass is still told apart from one in which nothing arrived.
    std::uint64_t dataScanPos_ = 0;
    std::uint64_t notifyMark_ = 0;
    std::uint64_t writeTotal_ = 0;  // buffer lock
    std::atomic<std::uint64_t> sentTotal_{0};
    // The totals watch: its procedure under its mutex (held while it is called), armed flag.
    std::mutex totalsWatchMutex_;
    TTotalsWatchProc totalsWatchProc_ = nullptr;
    void* totalsWatchObject_ = nullptr;
    std::atomic<bool> totalsWatchArmed_{false};
    std::atomic<bool> statusHit_{false};
    std::atomic<bool> inNotification_{false};
    bool cleanupPending_ = false;
    std::atomic<bool> deferredClose_{false};
    bool inDataEvent_ = false;
    std::int32_t handlerReadCount_ = 0;
    // Bytes of the current data event already traced: every handler of the event reads the
    // same bytes, and each is traced once.
    std::int32_t eventTracedCount_ = 0;
    std::int32_t largestReadCount_ = 0;
    // Bytes at the head of the buffer traced already: read in an event and given back.
    std::int32_t tracedAhead_ = 0;
    std::atomic<bool> outSentPending_{false};
    std::atomic<bool> handlerServiceNeeded_{false};
    std::atomic<bool> availNoticeWanted_{false};
    // Method handler calls in progress (direct calls, not through the main-thread bridge),
    // so that a removal can wait for them.
    struct TMethodCall {
        TMethodProc Proc;
        void* Object;
        std::thread::id Thread;
    };
    std::mutex callsLock_;
    std::condition_variable callsDone_;
    std::vector<TMethodCall> callsInProgress_;
    std::atomic<bool> portWindowInstalled_{false};

    // service
    std::atomic<bool> active_{false};
    std::atomic<bool> releaseOnDispatchEnd_{false};
    TAtomicCounter activeThreads_;
    std::atomic<bool> kill_{false};
    std::atomic<bool> closing_{false};
    std::array<std::atomic<TDizDispatcherThread*>, 4> threadRefs_{};
    TRecursiveLock threadsLock_;
    std::vector<std::unique_ptr<TDizDispatcherThread>> threads_;
    std::atomic<TEvent*> startAck_{nullptr};
    std::atomic<TEvent*> outputReady_{nullptr};
    std::atomic<TEvent*> writerControl_{nullptr};
    std::atomic<TEvent*> statusProcessed_{nullptr};
    std::atomic<TEvent*> dispatchNudge_{nullptr};
    std::vector<std::unique_ptr<TEvent>> eventStore_;  // owns every event created (threadsLock_)
    std::unique_ptr<TIOQueue> inputQueue_;
    TWnd dispatcherWindow_ = 0;
    std::uint32_t triggerTimerId_ = 0;

    // tracing and logging
    std::atomic<bool> tracing_{false};
    std::unique_ptr<std::uint8_t[]> traceBuffer_;  // capacity entries of 2 bytes
    std::uint32_t traceCapacity_ = 0;
    std::uint32_t tracePosition_ = 0;
    bool traceWrapped_ = false;
    std::atomic<bool> logging_{false};
    std::unique_ptr<TIOQueue> logQueue_;
    std::atomic<std::uint32_t> logSizeLimit_{0};
    std::uint32_t openTime_ = 0;
    std::mutex logMutex_;  // orders log additions against the log dump
    std::function<std::uint32_t()> logClock_;
    std::atomic<bool> buffersOpen_{false};

    // locks
    TRecursiveLock dispatcherLock_;
    TRecursiveLock outputLock_;
    TRecursiveLock bufferLock_;
};

}  // namespace vantor
