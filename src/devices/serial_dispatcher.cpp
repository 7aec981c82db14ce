// The serial device layer: TDizWin32Dispatcher and its reader, writer and status threads.
#include "devices/serial_dispatcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/scope_exit.h"

namespace vantor {

namespace {

// Escape-function codes beyond DTR and RTS.
constexpr std::int32_t LineSetXoff = 1;
// LineSetXoff and LineSetXon go to SuspendOutput in LineFunction, so these two codes hold and
// release the device's output rather than sending flow characters themselves.
constexpr std::int32_t LineSetXon = 2;

// StartService waits up to this long for each launched thread to acknowledge its start before
// launching the next one; running out of time does not stop the start.
constexpr std::uint32_t StartAckWaitMs = 3000;
// The upper bound PurgeDevice polls for the writer's acknowledgement, in slices of
// SerialWorkerSliceMs, so at most PurgeAckWaitMs / SerialWorkerSliceMs waits.
constexpr std::uint32_t PurgeAckWaitMs = 5000;
// The dispatch thread gets two waits of 36 ticks to end by itself.
constexpr std::uint32_t DispatchEndWaitMs = 36 * MsPerTick;

// Maps SetConfig's outcome to WriteLineSettings' return value: 0 for Ok, a specific error for a
// rejected rate or byte size, errBadDefaults for parity or stop bits, otherwise the negated system
// error (a system error of 5 gives -5).
std::int32_t ConfigFailureCode(TSerialConfigResult result, int systemError) {
    switch (result) {
        case TSerialConfigResult::Ok:
            return 0;
        case TSerialConfigResult::BadBaudRate:
            return errBadBaudRate;
        case TSerialConfigResult::BadByteSize:
            return errBadByteSize;
        case TSerialConfigResult::BadParity:
        case TSerialConfigResult::BadStopBits:
            return errBadDefaults;
        case TSerialConfigResult::Failed:
            break;
    }
    // Reached for Failed; when SetConfig reported no system error, the general failure code stands
    // in so a failure never returns 0.
    return systemError != 0 ? -systemError : errGeneralFailure;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDizWin32Dispatcher

TDizWin32Dispatcher::TDizWin32Dispatcher(TDizBaseComponent* owner)
    : TDizBaseDispatcher(owner),
      readerWake_(std::make_unique<TEvent>(false, false)),
      stopEvent_(std::make_unique<TEvent>(true, false)) {}

TDizWin32Dispatcher::~TDizWin32Dispatcher() {
    Shutdown();
}

// Applies one line-control code under the device lock. It returns 0 in every case, also for an
// unknown code and when no device is open, so callers cannot tell these apart.
std::int32_t TDizWin32Dispatcher::LineFunction(std::int32_t code) {
    std::lock_guard deviceGuard(deviceLock_);
    TSerialDevice* device = Device();
    if (device == nullptr) return 0;
    // A device without modem lines (a pty) takes none of these and that is no error.
    switch (code) {
        case LineSetRTS:
            device->SetRts(true);
            break;
        case LineClrRTS:
            device->SetRts(false);
            break;
        case LineSetDTR:
            device->SetDtr(true);
            break;
        case LineClrDTR:
            device->SetDtr(false);
            break;
        case LineSetXoff:
            device->SuspendOutput(true);
            break;
        case LineSetXon:
            device->SuspendOutput(false);
            break;
        case LineSetBreak:
            device->SetBreak(true);
            break;
        case LineClrBreak:
            device->SetBreak(false);
            break;
        default:
            break;
    }
    return 0;
}

// PurgeOutputSide empties the output ring, flushes the driver's output and has the writer drop the
// block it may be sending; any other value flushes the driver's input and clears the input queue.
// The result is 1 only when the driver flush succeeded.
std::int32_t TDizWin32Dispatcher::PurgeDevice(std::int32_t which) {
    // The device lock is held only around the driver call, so it is never held while the output
    // lock is taken below.
    auto flush = [this](bool input, bool output) {
        std::lock_guard deviceGuard(deviceLock_);
        TSerialDevice* device = Device();
        return device != nullptr && device->Flush(input, output);
    };
    if (which == PurgeOutputSide) {
        TDizDispatcherThread* writer = ThreadRef(TThreadRole::Writer);
        // Without a writer thread the output side is left untouched and 0 is returned.
        if (writer == nullptr) return 0;
        {
            // Resetting read, write and full together empties the ring; DrainOutput rechecks under
            // this lock and returns when it finds the ring purged meanwhile.
            std::lock_guard guard(OutputLock());
            OutRingFull() = false;
            OutRingWrite() = 0;
            OutRingRead() = 0;
        }
        const bool flushed = flush(false, true);
        TEvent* control = WriterControlEvent();
        TEvent* ack = StartAckEvent();
        if (control != nullptr && ack != nullptr) {
            // The control event reaches the writer either in its idle wait, where Execute
            // acknowledges, or inside DrainOutput's wait for a writable device, where the rest of
            // the block is dropped before acknowledging.
            control->Set();
            // The writer acknowledges from its idle wait or from a pending write; a writer
            // that ends meanwhile acknowledges nothing, so stop waiting when it is gone.
            for (std::uint32_t waited = 0; waited < PurgeAckWaitMs; waited += SerialWorkerSliceMs) {
                if (ack->Wait(SerialWorkerSliceMs) == TWaitResult::Signalled) break;
                if (ThreadRef(TThreadRole::Writer) == nullptr) break;
            }
        }
        return flushed ? 1 : 0;
    }
    // Driver input first, then the records already queued, so bytes read from the driver before
    // the purge do not survive it.
    const bool flushed = flush(true, false);
    InputQueue().Clear();
    return flushed ? 1 : 0;
}

// Returns the driver's line-error bits and fills BytesIn from the driver's input queue and
// BytesOut from the output ring. With no device it returns 0 and leaves status unchanged.
std::int32_t TDizWin32Dispatcher::ReadDeviceErrors(TDeviceStatus& status) {
    // The ring count first: callers may hold the output lock, which is never taken under the
    // device lock.
    const std::int32_t outCount = DeviceOutCount();
    std::lock_guard deviceGuard(deviceLock_);
    TSerialDevice* device = Device();
    if (device == nullptr) return 0;
    const std::int32_t errors = static_cast<std::int32_t>(device->TakeLineErrors());
    status.BytesIn = static_cast<std::uint32_t>(device->InputQueued());
    status.BytesOut = static_cast<std::uint32_t>(outCount);
    return errors;
}

std::int32_t TDizWin32Dispatcher::ClearDeviceEvents(std::uint32_t /*mask*/) {
    return 0;
}

// Starts from the record applied last (or defaults) and overlays what the tty really holds. On
// failure it returns -1 with the system error recorded and settings untouched.
std::int32_t TDizWin32Dispatcher::ReadLineSettings(TLineSettings& settings) {
    std::lock_guard deviceGuard(deviceLock_);
    TSerialDevice* device = Device();
    TSerialConfig config;
    int systemError = 0;
    if (device == nullptr || !device->GetConfig(config, systemError)) {
        SetLastSystemError(device == nullptr ? SysErrInvalidHandle : systemError);
        return -1;
    }
    TLineSettings result;
    if (haveApplied_) {
        result = applied_;
    } else {
        // With nothing applied yet, binary mode with DTR and RTS enabled is assumed; BaudRate 0 is
        // replaced below by the device's rate.
        result.Flags = TLineSettings::fBinary | TLineSettings::fDtrControlEnable |
                       TLineSettings::fRtsControlEnable;
        result.BaudRate = 0;
    }
    // What the device holds wins over the record applied last; a rate the device runs within
    // its tolerance keeps the value asked for (and a legacy rate code stays a code).
    const std::uint32_t asked = BaudFromCode(result.BaudRate);
    const std::uint32_t actual = config.BaudRate;
    const std::uint32_t diff = asked > actual ? asked - actual : actual - asked;
    // A rate within 2% keeps the asked value: asked 115200, actual 115384 gives 184 * 50 = 9200,
    // not above 115200, so 115200 stays; actual 111111 gives 4089 * 50 = 204450, so 111111 is
    // reported. The 64-bit product cannot overflow.
    if (!haveApplied_ || static_cast<std::uint64_t>(diff) * 50 > asked) result.BaudRate = actual;
    result.ByteSize = config.DataBits;
    result.Parity = config.Parity;
    result.StopBits = config.StopBits;
    result.XonChar = config.XonChar;
    result.XoffChar = config.XoffChar;
    auto setFlag = [&result](std::uint32_t flag, bool on) {
        result.Flags = on ? (result.Flags | flag) : (result.Flags & ~flag);
    };
    // Binary is set whatever the record held; parity checking and both XON/XOFF directions follow
    // the tty.
    setFlag(TLineSettings::fBinary, true);
    setFlag(TLineSettings::fOutX, config.XonXoffOutput);
    setFlag(TLineSettings::fInX, config.XonXoffInput);
    setFlag(TLineSettings::fParity, config.ParityCheck);
    // RTS/CTS flow is one setting of the tty for both directions.
    const bool rtsHandshake =
        (result.Flags & TLineSettings::fRtsControlMask) == TLineSettings::fRtsControlHandshake;
    const bool ctsFlow = (result.Flags & TLineSettings::fOutxCtsFlow) != 0;
    // tty flow on but the record shows neither CTS flow nor RTS handshake: both are set. If the
    // record shows either one, it is left as it is.
    if (config.RtsCtsFlow && !rtsHandshake && !ctsFlow) {
        setFlag(TLineSettings::fOutxCtsFlow, true);
        result.Flags =
            (result.Flags & ~TLineSettings::fRtsControlMask) | TLineSettings::fRtsControlHandshake;
    } else if (!config.RtsCtsFlow && (rtsHandshake || ctsFlow)) {
        setFlag(TLineSettings::fOutxCtsFlow, false);
        if (rtsHandshake) {
            result.Flags =
                (result.Flags & ~TLineSettings::fRtsControlMask) | TLineSettings::fRtsControlEnable;
        }
    }
    settings = result;
    return 0;
}

// Copies up to max bytes from the data records at the head of the input queue and returns how many
// it copied. A record used only in part stays at the head with TakenCount advanced; every peeked
// record not popped gets its busy mark cleared.
std::int32_t TDizWin32Dispatcher::ReadCom(std::uint8_t* dest, std::int32_t max) {
    std::int32_t remaining = max;
    while (remaining > 0) {
        TIOBuffer* head = InputQueue().Peek();
        if (head == nullptr) break;
        auto* data = dynamic_cast<TDataBuffer*>(head);
        if (data == nullptr) {
            // A status record blocks reading until the dispatch thread has consumed it.
            head->SetBusy(false);
            break;
        }
        // With FillCount 100, TakenCount 40 and 200 bytes left to fill, n is 60, the record is
        // then popped and 140 remain.
        const std::int32_t n = std::min(remaining, data->FillCount() - data->TakenCount());
        if (n > 0) {
            std::memcpy(dest, data->Bytes() + data->TakenCount(), static_cast<std::size_t>(n));
            data->SetTakenCount(data->TakenCount() + n);
            dest += n;
            remaining -= n;
        }
        if (data->TakenCount() >= data->FillCount()) {
            InputQueue().Pop();  // frees the record
        } else {
            data->SetBusy(false);
        }
    }
    // The reader held itself at SerialInputQueueLimit; it is woken only once the queue has drained
    // to SerialInputQueueResume, not at every read.
    if (readerHeld_.load() && InputQueue().QueuedBytes() <= SerialInputQueueResume) {
        readerHeld_.store(false);
        ReaderWake().Set();
    }
    return max - remaining;
}

// Translates the record into a tty configuration; CTS flow or an RTS handshake both mean RTS/CTS
// flow, the inverse of ReadLineSettings. On failure the applied record is not changed and
// ConfigFailureCode's value is returned.
std::int32_t TDizWin32Dispatcher::WriteLineSettings(const TLineSettings& settings) {
    std::lock_guard deviceGuard(deviceLock_);
    TSerialDevice* device = Device();
    if (device == nullptr) {
        SetLastSystemError(SysErrInvalidHandle);
        return -SysErrInvalidHandle;
    }
    TSerialConfig config;
    config.BaudRate = BaudFromCode(settings.BaudRate);
    config.DataBits = settings.ByteSize;
    config.Parity = settings.Parity;
    config.StopBits = settings.StopBits;
    const std::uint32_t rtsControl = settings.Flags & TLineSettings::fRtsControlMask;
    config.RtsCtsFlow = (settings.Flags & TLineSettings::fOutxCtsFlow) != 0 ||
                        rtsControl == TLineSettings::fRtsControlHandshake;
    config.XonXoffOutput = (settings.Flags & TLineSettings::fOutX) != 0;
    config.XonXoffInput = (settings.Flags & TLineSettings::fInX) != 0;
    config.XonChar = settings.XonChar;
    config.XoffChar = settings.XoffChar;
    config.ParityCheck = (settings.Flags & TLineSettings::fParity) != 0;
    int systemError = 0;
    const TSerialConfigResult result = device->SetConfig(config, systemError);
    if (result != TSerialConfigResult::Ok) {
        if (systemError != 0) SetLastSystemError(systemError);
        return ConfigFailureCode(result, systemError);
    }
    // RTS toggled around each transmission (RS-485) is the driver's own RS-485 mode.
    const bool toggle = rtsControl == TLineSettings::fRtsControlToggle;
    // Before the first successful apply, toggle counts as off, so SetRs485 is called only to turn
    // it on or when the mode changes later.
    const bool wasToggle = haveApplied_ && (applied_.Flags & TLineSettings::fRtsControlMask) ==
                                               TLineSettings::fRtsControlToggle;
    if (toggle != wasToggle) device->SetRs485(toggle);
    // Stored only after SetConfig succeeded; ReadLineSettings reads it back as the basis of its
    // answer.
    applied_ = settings;
    haveApplied_ = true;
    // The outputs that are not under flow control follow the record.
    const std::uint32_t dtrControl = settings.Flags & TLineSettings::fDtrControlMask;
    // DTR under handshake is left to the driver; enabled raises it, and disabled or any other
    // value drops it.
    if (dtrControl != TLineSettings::fDtrControlHandshake) {
        device->SetDtr(dtrControl == TLineSettings::fDtrControlEnable);
    }
    // Only disabled (0) and enabled RTS are driven here; handshake and toggle leave RTS to flow
    // control or RS-485 mode.
    if (rtsControl == 0 || rtsControl == TLineSettings::fRtsControlEnable) {
        device->SetRts(rtsControl == TLineSettings::fRtsControlEnable);
    }
    return 0;
}

// Copies the bytes into the ring at the write position, wrapping at OutSize: with OutSize 1024,
// write 1000 and count 50, room is 24, so 24 bytes go to 1000, 26 to 0, and write becomes 26.
std::int32_t TDizWin32Dispatcher::WriteCom(const std::uint8_t* bytes, std::int32_t count) {
    {
        std::lock_guard guard(OutputLock());
        std::uint8_t* ring = OutputRing();
        // No ring or a count of 0 or less returns 0 and the writer is not woken.
        if (ring == nullptr || count <= 0) return 0;
        std::int32_t& write = OutRingWrite();
        const std::int32_t room = OutSize() - write;
        if (count > room) {
            std::memcpy(ring + write, bytes, static_cast<std::size_t>(room));
            std::memcpy(ring, bytes + room, static_cast<std::size_t>(count - room));
            write = count - room;
        } else {
            std::memcpy(ring + write, bytes, static_cast<std::size_t>(count));
            write = count == room ? 0 : write + count;
        }
    }
    // Signalled after the output lock is released so the writer can take it at once to drain.
    if (TEvent* ready = OutputReadyEvent()) ready->Set();
    return count;
}

bool TDizWin32Dispatcher::QueryDeviceFlag(std::int32_t& value) {
    value = 0;
    return true;
}

// The requested sizes are ignored; the device is put into raw mode, and false comes back with the
// system error recorded when that fails.
bool TDizWin32Dispatcher::SetDeviceQueues(std::int32_t /*inSize*/, std::int32_t /*outSize*/) {
    std::lock_guard deviceGuard(deviceLock_);
    TSerialDevice* device = Device();
    if (device == nullptr) {
        SetLastSystemError(SysErrInvalidHandle);
        return false;
    }
    int systemError = 0;
    if (!device->MakeRaw(systemError)) {
        SetLastSystemError(systemError);
        return false;
    }
    return true;
}

// Launches the reader, dispatch, writer and status threads in that order, each one given up to
// StartAckWaitMs to acknowledge before the next. A second start while active throws. The stop
// event is reset because a previous close set it.
void TDizWin32Dispatcher::StartService() {
    std::lock_guard guard(DispatcherLock());
    if (DispatcherActive()) throw EGeneral(std::string("Dispatcher already started."));
    SetDispatcherActive(true);
    SetKillFlag(false);
    stopEvent_->Reset();
    TEvent* ack = StartAckEvent();
    auto launch = [this, ack](std::unique_ptr<TDizDispatcherThread> thread, TThreadRole role) {
        LaunchThread(std::move(thread), role);
        if (ack != nullptr) ack->Wait(StartAckWaitMs);  // a time-out is ignored
    };
    launch(std::make_unique<TReadThread>(*this), TThreadRole::Reader);
    launch(std::make_unique<TDispThread>(*this), TThreadRole::Dispatch);
    launch(std::make_unique<TWriteThread>(*this), TThreadRole::Writer);
    launch(std::make_unique<TStatusThread>(*this), TThreadRole::Status);
}

// The device is closed only while the service is active; the events are closed either way.
void TDizWin32Dispatcher::StopService() {
    if (DispatcherActive()) CloseDevice();
    CloseEvents();
}

// Returns the bytes waiting in the ring. The full flag tells a full ring from an empty one when
// write equals read: with size 1024, read 1000 and write 26, the count is 1024 - 1000 + 26 = 50.
std::int32_t TDizWin32Dispatcher::DeviceOutCount() {
    std::lock_guard guard(OutputLock());
    if (OutputRing() == nullptr) return 0;
    const std::int32_t write = OutRingWrite();
    const std::int32_t read = OutRingRead();
    if (OutRingFull()) return OutSize();
    if (write > read) return write - read;
    if (write < read) return OutSize() - read + write;
    return 0;
}

// Counts only the untaken bytes of the head record; a status record at the head counts as 0.
std::int32_t TDizWin32Dispatcher::DeviceInCount() {
    TIOBuffer* head = InputQueue().Peek();
    if (head == nullptr) return 0;
    std::int32_t count = 0;
    if (auto* data = dynamic_cast<TDataBuffer*>(head))
        count = data->FillCount() - data->TakenCount();
    head->SetBusy(false);
    return count;
}

// Returns the device's descriptor, which also becomes the device id, or -1 with the system error
// recorded. A dispatcher that already has a device refuses with access denied.
std::int32_t TDizWin32Dispatcher::OpenDevice(std::string_view name, std::int32_t /*inSize*/,
                                             std::int32_t /*outSize*/) {
    if (Device() != nullptr) {  // one device per dispatcher
        SetLastSystemError(SysErrAccessDenied);
        return -1;
    }
    // Set before opening so LastOpenErrorHint can name the path even when the open fails.
    devicePath_ = ResolveSerialDeviceName(name);
    int systemError = 0;
    std::unique_ptr<TSerialDevice> device;
    try {
        device = TSerialDevice::Open(name, systemError);
    } catch (const std::bad_alloc&) {
        systemError = SysErrNotEnoughMemory;
    }
    if (device == nullptr) {
        SetLastSystemError(systemError != 0 ? systemError : SysErrGeneralFailure);
        return -1;
    }
    const std::int32_t fd = device->Fd();
    std::lock_guard deviceGuard(deviceLock_);
    // A new device starts with no applied record, a fresh device-loss report and statusQueued_
    // taken from whether the device reports line changes.
    haveApplied_ = false;
    deviceLossReported_.store(false);
    deviceOwner_ = std::move(device);
    // Device() reads this atomic pointer while deviceOwner_ keeps the object alive; both change
    // only under the device lock.
    device_.store(deviceOwner_.get());
    statusQueued_.store(deviceOwner_->ReportsLineChanges());
    SetDeviceId(fd);
    return fd;
}

// Returns the predicate's last result. The main thread waits while serving its messages; any other
// thread polls every 2 ms. Infinite never times out.
bool TDizWin32Dispatcher::WaitFor(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
    if (IsMainThread()) return WaitWhileProcessing(pred, timeoutMs);
    // Another thread (the dispatch thread finishing a close) has no messages to serve and
    // must not become the loop's owner.
    constexpr std::uint32_t SliceMs = 2;
    for (std::uint32_t waited = 0; !pred(); waited += SliceMs) {
        if (timeoutMs != Infinite && waited >= timeoutMs) return pred();
        SleepMs(SliceMs);
    }
    return true;
}

// Returns at once when the role has no thread or the caller is that thread, which would otherwise
// wait for itself.
void TDizWin32Dispatcher::WaitWorkerGone(TThreadRole role) {
    // The thread object lives as long as the dispatcher; waiting for its body to have
    // returned (not only for its reference to be cleared) lets it finish its hooks first.
    TDizDispatcherThread* thread = ThreadRef(role);
    if (thread == nullptr || thread->ThreadId() == CurrentThreadId()) return;
    WaitFor([thread] { return thread->Finished(); }, Infinite);
}

// Only one close runs at a time, guarded by ClosingFlag. Workers are stopped in the order status,
// writer, reader, dispatch, then the device is freed under the device lock. Always returns 0.
std::int32_t TDizWin32Dispatcher::CloseDevice() {
    bool closingElsewhere = false;
    {
        std::lock_guard guard(DispatcherLock());
        closingElsewhere = ClosingFlag();
        if (!closingElsewhere) {
            SetClosingFlag(true);
            closingThread_.store(CurrentThreadId());
        }
    }
    if (closingElsewhere) {
        // The dispatch thread, ending on the kill flag of a worker that lost the device, may
        // have begun the close. A close on the main thread returns with the device closed all
        // the same: it waits for that one (serving its messages). The closing thread itself,
        // re-entered, and the dispatch thread, whose end a close on the main thread waits
        // for, return at once.
        if (IsMainThread() && closingThread_.load() != CurrentThreadId()) {
            WaitFor([this] { return !ClosingFlag(); }, Infinite);
        }
        return 0;
    }
    // Clears the closing state on every way out, so a main-thread close waiting in the branch
    // above can return.
    const auto closingReset = OnScopeExit([this] {
        closingThread_.store(std::thread::id());
        SetClosingFlag(false);
    });

    if (DispatcherActive()) {
        SetKillFlag(true);
        // The event objects of the base may be closed meanwhile (the dispatch thread, ending
        // on the kill flag, releases them); the stop event wakes the reader and the writer
        // whatever happens to those.
        stopEvent_->Set();
        if (ThreadRef(TThreadRole::Status) != nullptr) {
            {
                std::lock_guard deviceGuard(deviceLock_);
                // An event mask of 0 ends the status thread's WaitEvent.
                if (TSerialDevice* device = Device()) device->SetEventMask(0);
            }
            if (TEvent* processed = StatusProcessedEvent()) processed->Set();
            WaitWorkerGone(TThreadRole::Status);
        }
        if (ThreadRef(TThreadRole::Writer) != nullptr) {
            if (TEvent* control = WriterControlEvent()) control->Set();
            WaitWorkerGone(TThreadRole::Writer);
        }
        if (ThreadRef(TThreadRole::Reader) != nullptr) {
            ReaderWake().Set();
            if (TEvent* ack = StartAckEvent()) ack->Reset();
            WaitWorkerGone(TThreadRole::Reader);
        }
        // A close running on the dispatch thread skips this wait. Otherwise the thread gets a
        // first wait, then a nudge and a second wait, and only then is terminated and awaited
        // without limit.
        if (TDizDispatcherThread* dispatch = ThreadRef(TThreadRole::Dispatch);
            dispatch != nullptr && dispatch->ThreadId() != CurrentThreadId()) {
            auto gone = [dispatch] { return dispatch->Finished(); };
            if (!WaitFor(gone, DispatchEndWaitMs)) {
                if (TEvent* nudge = DispatchNudgeEvent()) nudge->Set();
                if (!WaitFor(gone, DispatchEndWaitMs)) {
                    dispatch->Terminate();
                    WaitFor(gone, Infinite);
                }
            }
        }
    }

    // The workers are gone; operations of other threads finish before the device goes.
    std::lock_guard deviceGuard(deviceLock_);
    // A close that finds the device already released has nothing left to free.
    if (device_.load() == nullptr) return 0;
    device_.store(nullptr);
    deviceOwner_.reset();
    SetDeviceId(-1);
    return 0;
}

// Only yields the processor; the worker threads do the service.
std::int32_t TDizWin32Dispatcher::ServiceNow() {
    SleepMs(0);
    return 0;
}

// Ends the workers from inside one of them: the kill flag and stop event stop the reader and
// writer, and a cleared event mask ends the status thread's wait.
void TDizWin32Dispatcher::StopWorkers() {
    SetKillFlag(true);
    stopEvent_->Set();
    // Only a worker calls this, so the device is still there.
    if (TSerialDevice* device = Device()) device->SetEventMask(0);
}

// signals stays 0 when there is no device or the query fails.
bool TDizWin32Dispatcher::ReadModemSignals(std::uint8_t& signals) {
    signals = 0;
    std::lock_guard deviceGuard(deviceLock_);
    TSerialDevice* device = Device();
    return device != nullptr && device->GetModemSignals(signals);
}

std::string TDizWin32Dispatcher::LastOpenErrorHint() const {
    return SerialErrorHint(LastSystemError(), devicePath_);
}

// ---------------------------------------------------------------------------------------------
// Worker threads

TDizWin32Thread::TDizWin32Thread(TDizWin32Dispatcher& owner)
    : TDizDispatcherThread(owner),
      serial_(owner),
      device_(owner.Device()),
      startAck_(owner.StartAckEvent()) {}

// Waits until the device is ready or the thread is stopping: 1 for ready, errorCode when the wait
// failed, 0 when stopping; any other result waits again.
std::int32_t TDizWin32Thread::WaitForOverlapped(TReadiness wanted, std::int32_t errorCode) {
    std::array<TEvent*, 1> stop{&StopEvent()};
    while (!Stopping()) {
        const int r = device_->WaitReady(wanted, stop, Infinite);
        if (r == SerialWaitDevice) return 1;
        if (r == SerialWaitFailed) return errorCode;
    }
    return 0;
}

// A closed handle is reported as 0, no error. A lost device is reported by the one thread that
// claims the report; the others get 0, so the loss is reported once.
std::int32_t TDizWin32Thread::ReportableCode(int systemError, std::int32_t code) {
    if (systemError == SysErrInvalidHandle) return 0;
    if (systemError == SysErrDeviceGone && !serial_.ClaimDeviceLossReport()) return 0;
    return code;
}

// Reader -----------------------------------------------------------------------------------

std::int32_t TReadThread::ReadChunk(std::span<const std::unique_ptr<TDataBuffer>> records) {
    // One scatter read fills up to SerialReadRecords spare records in order.
    std::array<std::span<std::uint8_t>, SerialReadRecords> buffers;
    std::size_t count = 0;
    for (const auto& record : records) {
        if (count == buffers.size()) break;
        buffers[count++] = {record->Bytes(), static_cast<std::size_t>(record->ByteCount())};
    }
    // lastError_ keeps the system error so Execute can decide through ReportableCode whether to
    // report it.
    const int n = Device().Read(std::span(buffers.data(), count), lastError_);
    if (n < 0) return errDeviceReadFault;
    return n;
}

// Reads the driver's bytes into records and queues them for the dispatch thread, holding back when
// the queue is too full.
void TReadThread::Execute() {
    Owner().ThreadStarted(*this);
    if (!HasDevice()) SetKillFlag();
    SetResultCode(0);
    // Spare records, filled in order by one read each time; the used ones are queued.
    std::vector<std::unique_ptr<TDataBuffer>> spares;
    // Keeps SerialReadRecords spares ready; a failed allocation ends the thread with
    // errSerialNoMemory.
    auto topUp = [this, &spares]() {
        try {
            while (spares.size() < SerialReadRecords) {
                spares.push_back(std::make_unique<TDataBuffer>(SerialReadChunk));
            }
            return true;
        } catch (...) {
            SetResultCode(errSerialNoMemory);
            SetKillFlag();
            return false;
        }
    };
    std::array<TEvent*, 2> wake{&ReaderWake(), &StopEvent()};
    while (!Stopping()) {
        if (InputQueue().QueuedBytes() >= SerialInputQueueLimit) {
            // The dispatch thread is behind: leave the bytes in the driver for now.
            Serial().SetReaderHeld(true);
            // Checked again after raising the held flag: if ReadCom drained the queue just before,
            // it did not see the flag and sent no wake, so the reader must not wait. The wait is
            // capped by SerialReaderSliceMs anyway.
            if (InputQueue().QueuedBytes() >= SerialInputQueueLimit) {
                ReaderWake().Wait(SerialReaderSliceMs);
            }
            continue;
        }
        Serial().SetReaderHeld(false);
        // Received bytes, the wake event or the stop event end the wait. A wait that ends
        // with the device not readable has nothing to read.
        const int ready = Device().WaitReady(TReadiness::Read, wake, Infinite);
        if (ready == SerialWaitFailed) {
            SetResultCode(errDeviceReadFault);
            SetKillFlag();
            continue;
        }
        if (ready == SerialWaitTimeout) continue;
        // Everything the driver holds is read before waiting again.
        std::int32_t n = 0;
        // With SerialReadChunk C and n = 2.5C, records 0 and 1 get C each and record 2 gets 0.5C,
        // so used is 3. A read shorter than all spares together means the driver is empty.
        while (!Stopping() && InputQueue().QueuedBytes() < SerialInputQueueLimit && topUp()) {
            n = ReadChunk(spares);
            if (n <= 0) break;
            std::size_t used = 0;
            for (std::int32_t left = n; left > 0; ++used) {
                const std::int32_t take = std::min(left, SerialReadChunk);
                spares[used]->SetFillCount(take);
                InputQueue().Push(std::move(spares[used]));
                left -= take;
            }
            spares.erase(spares.begin(), spares.begin() + static_cast<std::ptrdiff_t>(used));
            if (static_cast<std::size_t>(n) < SerialReadRecords * SerialReadChunk) break;
        }
        // Only a failed read gives a negative n; 0 bytes just ends the inner loop.
        if (n < 0) {
            if (const std::int32_t code = ReportableCode(lastError_, errDeviceReadFault);
                code != 0) {
                SetResultCode(code);
            }
            SetKillFlag();
        }
    }
    spares.clear();
    Owner().ThreadEnded(*this);
}

// Writer -----------------------------------------------------------------------------------

bool TWriteThread::HasPendingOutput() {
    // The full flag counts too, since a full ring has write equal to read.
    TDizWin32Dispatcher& owner = Serial();
    std::lock_guard guard(owner.OutputLock());
    return owner.OutputRing() != nullptr &&
           (owner.OutRingFull() || owner.OutRingWrite() != owner.OutRingRead());
}

// Also wakes on the writer-control event (returning -1), so a purge or close does not wait for a
// device that never becomes writable.
std::int32_t TWriteThread::WaitForOverlapped(TReadiness wanted, std::int32_t errorCode) {
    TEvent* control = Serial().WriterControlEvent();
    std::array<TEvent*, 2> events{&StopEvent(), control};
    const std::span<TEvent* const> wait =
        std::span<TEvent* const>(events).first(control != nullptr ? 2 : 1);
    while (!Stopping()) {
        const int r = Device().WaitReady(wanted, wait, Infinite);
        if (r == SerialWaitDevice) return 1;
        if (r == 2) return -1;  // writer-control: a purge or a close
        if (r == SerialWaitFailed) return errorCode;
    }
    return 0;
}

// Takes everything in the ring as one block and empties the ring under the output lock, then
// writes outside it so WriteCom can keep filling. With size 1024, read 1000 and write 26, first is
// 24, second 26, count 50.
std::int32_t TWriteThread::DrainOutput() {
    TDizWin32Dispatcher& owner = Serial();
    while (HasPendingOutput()) {
        std::unique_ptr<std::uint8_t[]> block;
        std::int32_t count = 0;
        {
            std::lock_guard guard(owner.OutputLock());
            std::uint8_t* ring = owner.OutputRing();
            if (ring == nullptr) return 0;
            const std::int32_t size = owner.OutSize();
            const std::int32_t read = owner.OutRingRead();
            const std::int32_t write = owner.OutRingWrite();
            if (!owner.OutRingFull() && write == read) return 0;  // purged meanwhile
            const std::int32_t first = write > read ? write - read : size - read;
            const std::int32_t second = write > read ? 0 : write;
            count = first + second;
            block.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count)]);
            if (!block) {
                lastError_ = SysErrNotEnoughMemory;
                return errDeviceWriteFault;
            }
            std::memcpy(block.get(), ring + read, static_cast<std::size_t>(first));
            std::memcpy(block.get() + first, ring, static_cast<std::size_t>(second));
            owner.OutRingRead() = 0;
            owner.OutRingWrite() = 0;
            owner.OutRingFull() = false;
        }
        std::int32_t sent = 0;
        while (sent < count) {
            // A partial write continues from where it stopped; 0 bytes means the device cannot
            // take more now, so the writer waits for it.
            const int n = Device().Write(block.get() + sent, count - sent, lastError_);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0) return errDeviceWriteFault;
            const std::int32_t rc = WaitForOverlapped(TReadiness::Write, errDeviceWriteFault);
            if (rc == -1) {
                // A purge or a close: the rest of the block is dropped.
                if (TEvent* ack = StartAckEvent()) ack->Set();
                return 0;
            }
            if (rc == 0) return 0;  // asked to stop: an abandoned write is no fault
            if (rc < 0) {
                lastError_ = SysErrGeneralFailure;
                return rc;
            }
        }
    }
    return 0;
}

// Waits on output-ready, writer-control and stop, at positions 0, 1 and 2. Output-ready is ignored
// once the kill flag is set, and a wait failure (-2) ends the thread with a write fault.
void TWriteThread::Execute() {
    Owner().ThreadStarted(*this);
    TDizWin32Dispatcher& owner = Serial();
    TEvent* ready = owner.OutputReadyEvent();
    TEvent* control = owner.WriterControlEvent();
    SetResultCode(0);
    if (ready == nullptr || control == nullptr || !HasDevice()) {
        SetKillFlag();
    } else {
        std::array<TEvent*, 3> events{ready, control, &StopEvent()};
        while (!Stopping()) {
            const int which = WaitForAnyEvent(events, Infinite);
            if (which == 0) {
                if (KillFlag()) continue;
                if (DrainOutput() != 0) {
                    if (const std::int32_t code = ReportableCode(lastError_, errDeviceWriteFault);
                        code != 0) {
                        SetResultCode(code);
                    }
                    SetKillFlag();
                }
            } else if (which == 1) {
                // An idle writer acknowledges a purge at once; PurgeDevice waits for this.
                if (TEvent* ack = StartAckEvent()) ack->Set();
            } else if (which == -2) {
                SetResultCode(errDeviceWriteFault);
                SetKillFlag();
            }
        }
    }
    Owner().ThreadEnded(*this);
}

// Status -----------------------------------------------------------------------------------

std::int32_t TStatusThread::WaitDeviceEvent(std::uint32_t& mask) {
    // mask stays 0 when the loop ends because the thread is stopping.
    mask = 0;
    while (!Stopping()) {
        // A stop clears the event mask, which ends the wait.
        const std::uint32_t events = Device().WaitEvent(Infinite);
        if (events != 0) {
            mask = events;
            return 0;
        }
    }
    return 0;
}

// Arms the device's event mask, then for each event wakes the reader on received characters and
// queues status events as records in the input queue, where ReadCom stops at them.
void TStatusThread::Execute() {
    Owner().ThreadStarted(*this);
    currentEventMask_ = SerialEventMask;
    if (HasDevice()) {
        Device().SetEventMask(currentEventMask_);
    } else {
        SetKillFlag();
    }
    SetResultCode(0);
    while (!Stopping()) {
        std::uint32_t mask = 0;
        const std::int32_t rc = WaitDeviceEvent(mask);
        if (rc < 0) {
            if (const std::int32_t code = ReportableCode(lastError_, rc); code != 0)
                SetResultCode(code);
            SetKillFlag();
            continue;
        }
        if (mask & EvRxChar) ReaderWake().Set();
        if (mask & SerialStatusEvents) {
            try {
                // A failed allocation ends the thread with errSerialNoMemory instead of losing the
                // event unnoticed.
                InputQueue().Push(std::make_unique<TStatusBuffer>(mask));
            } catch (...) {
                SetResultCode(errSerialNoMemory);
                SetKillFlag();
            }
        }
    }
    Owner().ThreadEnded(*this);
}

}  // namespace vantor
