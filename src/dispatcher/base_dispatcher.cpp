// Registry, open and close, the dispatch buffer and output ring, byte I/O and thread hooks.
#include "dispatcher/base_dispatcher.h"

#include <algorithm>
#include <cstring>

#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "platform/clock.h"

namespace vantor {

namespace {

// Handles travel in the high 16 bits of an event's lParam.
constexpr std::size_t MaxRegistryEntries = 0x8000;

// Process-wide table of dispatchers indexed by handle, plus a one-entry cache for FindByDevice;
// every access holds the recursive lock.
struct TRegistry {
    TRecursiveLock lock;
    std::vector<TDizBaseDispatcher*> entries;
    // cachedId -1 with a null cachedDispatcher means the cache is empty.
    std::int32_t cachedId = -1;
    TDizBaseDispatcher* cachedDispatcher = nullptr;
};

TRegistry& Registry() {
    // A function-local static, built on first use; C++ makes that first initialisation
    // thread-safe.
    static TRegistry registry;
    return registry;
}

// Ring position after advancing by n within the dispatch buffer.
constexpr std::int32_t Wrap(std::int32_t position) {
    // Subtracts the size at most once, so callers pass positions below twice DispatchBufferSize.
    // Example with size S: S + 3 becomes 3, and S - 1 stays S - 1.
    return position >= DispatchBufferSize ? position - DispatchBufferSize : position;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, registry

TDizBaseDispatcher::TDizBaseDispatcher(TDizBaseComponent* owner)
    : owner_(owner),
      inputQueue_(std::make_unique<TIOQueue>()),
      logQueue_(std::make_unique<TIOQueue>()) {
    TRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // The handle is the slot's index: a slot freed by an earlier destructor is reused before the
    // table grows, so handles stay as small as possible.
    auto slot = std::find(registry.entries.begin(), registry.entries.end(), nullptr);
    if (slot != registry.entries.end()) {
        *slot = this;
        handle_ = static_cast<std::int32_t>(slot - registry.entries.begin());
    } else {
        // Construction fails with errNoMoreHandles once the table holds MaxRegistryEntries slots
        // and none is free.
        if (registry.entries.size() >= MaxRegistryEntries) {
            throw EDizException(errNoMoreHandles);
        }
        registry.entries.push_back(this);
        handle_ = static_cast<std::int32_t>(registry.entries.size() - 1);
    }
}

TDizBaseDispatcher::~TDizBaseDispatcher() {
    // A device layer has called Shutdown(); if it did not, the operations of the device layer
    // are gone and only the waiting can be done here.
    while (activeThreads_.Value() > 0) {
        // On the main thread the wait goes through WaitWhileProcessing in steps of 1000; any other
        // thread polls every 1 ms.
        if (IsMainThread()) {
            WaitWhileProcessing([this] { return activeThreads_.Value() <= 0; }, 1000);
        } else {
            SleepMs(1);
        }
    }
    {
        TRegistry& registry = Registry();
        std::lock_guard guard(registry.lock);
        // The slot is cleared only if it still holds this dispatcher.
        if (handle_ >= 0 && static_cast<std::size_t>(handle_) < registry.entries.size() &&
            registry.entries[static_cast<std::size_t>(handle_)] == this) {
            registry.entries[static_cast<std::size_t>(handle_)] = nullptr;
        }
        // Trailing empty slots are dropped, so RegistryCount shrinks back. Example: entries {A,
        // null, B} with B destroyed become {A}.
        while (!registry.entries.empty() && registry.entries.back() == nullptr) {
            registry.entries.pop_back();
        }
        // Clearing the cache keeps FindByDevice from returning a destroyed dispatcher.
        if (registry.cachedDispatcher == this) {
            registry.cachedDispatcher = nullptr;
            registry.cachedId = -1;
        }
    }
    // Join the finished threads (their bodies have passed ThreadEnded).
    std::vector<std::unique_ptr<TDizDispatcherThread>> threads;
    {
        std::lock_guard guard(threadsLock_);
        // Swapped out under the lock and destroyed outside it, so the thread objects' destructors
        // do not run while threadsLock_ is held.
        threads.swap(threads_);
    }
    threads.clear();
}

void TDizBaseDispatcher::Shutdown() {
    // Runs once; later calls, including the one from the destructor of a device layer, return at
    // once.
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // A close already deferred during a notification has closed the device, so only the buffers
    // remain to be released.
    if (deferredClose_.load()) {
        ReleaseBuffers();
    } else {
        ClosePort();
    }
    while (activeThreads_.Value() > 0) {
        if (IsMainThread()) {
            WaitWhileProcessing([this] { return activeThreads_.Value() <= 0; }, 1000);
        } else {
            SleepMs(1);
        }
    }
}

TDizBaseDispatcher* TDizBaseDispatcher::FindByDevice(
    std::int32_t deviceId, const std::function<bool(TDizBaseDispatcher*)>& isClass) {
    TRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // The cached dispatcher is only trusted while it still has that device: descriptors are
    // reused at once after a close, so a stale entry would route events to the wrong port.
    if (deviceId == registry.cachedId && registry.cachedDispatcher != nullptr &&
        registry.cachedDispatcher->DeviceId() == deviceId &&
        (!isClass || isClass(registry.cachedDispatcher))) {
        return registry.cachedDispatcher;
    }
    // Linear search in handle order: the first dispatcher with that device wins and becomes the
    // cached entry.
    for (TDizBaseDispatcher* dispatcher : registry.entries) {
        if (dispatcher != nullptr && dispatcher->DeviceId() == deviceId &&
            (!isClass || isClass(dispatcher))) {
            registry.cachedId = deviceId;
            registry.cachedDispatcher = dispatcher;
            return dispatcher;
        }
    }
    return nullptr;
}

TRecursiveLock& TDizBaseDispatcher::RegistryLock() {
    return Registry().lock;
}

TDizBaseDispatcher* TDizBaseDispatcher::DispatcherByHandle(std::int32_t handle) {
    TRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // Out-of-range handles give null, as do freed slots.
    if (handle < 0 || static_cast<std::size_t>(handle) >= registry.entries.size()) {
        return nullptr;
    }
    return registry.entries[static_cast<std::size_t>(handle)];
}

std::int32_t TDizBaseDispatcher::RegistryCount() {
    TRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    return static_cast<std::int32_t>(registry.entries.size());
}

void TDizBaseDispatcher::SetLogClock(std::function<std::uint32_t()> clock) {
    logClock_ = std::move(clock);
}

std::uint32_t TDizBaseDispatcher::LogClockNow() const {
    // An injected clock, when set, replaces TimeGetTime for all log times, including openTime_.
    return logClock_ ? logClock_() : TimeGetTime();
}

// ---------------------------------------------------------------------------------------------
// Open and close

std::int32_t TDizBaseDispatcher::SystemFailureCode() const {
    // A failure must never read as success, even when the device layer stored no error.
    const std::int32_t number = lastSystemError_.load();
    // Example: a stored 10061 gives -10061, a stored -5 gives -5, and 0 gives errBadHandle.
    return number != 0 ? -std::abs(number) : errBadHandle;
}

// Each call appends five new events; the earlier ones stay in eventStore_, never removed here, so
// a pointer another thread loaded before a reopen still points at a live event.
void TDizBaseDispatcher::CreateEvents() {
    std::lock_guard guard(threadsLock_);
    auto make = [this](std::atomic<TEvent*>& slot) {
        eventStore_.push_back(std::make_unique<TEvent>(false, false));
        slot.store(eventStore_.back().get());
    };
    make(dispatchNudge_);
    make(statusProcessed_);
    make(startAck_);
    make(outputReady_);
    make(writerControl_);
}

void TDizBaseDispatcher::CloseEvents() {
    std::lock_guard guard(threadsLock_);
    // Only the pointers are cleared; the event objects themselves stay owned by eventStore_.
    dispatchNudge_.store(nullptr);
    statusProcessed_.store(nullptr);
    startAck_.store(nullptr);
    outputReady_.store(nullptr);
    writerControl_.store(nullptr);
}

std::int32_t TDizBaseDispatcher::OpenPort(std::string_view deviceName, std::int32_t baud,
                                          std::int32_t parity, std::int32_t dataBits,
                                          std::int32_t stopBits, std::int32_t inSize,
                                          std::int32_t outSize, std::uint8_t options) {
    // Negative sizes are rejected before any state is touched.
    if (inSize < 0 || outSize < 0) {
        return errBadArgument;
    }
    ringFlag_.store(false);
    {
        std::lock_guard bufferGuard(bufferLock_);
        dispatchBuffer_.reset();
    }
    {
        std::lock_guard outputGuard(outputLock_);
        outRing_.reset();
    }
    inNotification_.store(false);
    {
        std::lock_guard guard(dispatcherLock_);
        cleanupPending_ = false;
    }
    CreateEvents();

    const std::int32_t id = OpenDevice(deviceName, inSize, outSize);
    deviceId_.store(id);
    if (id < 0) {
        // A memory error is passed through as is; any other negative id is replaced by the stored
        // system error, negated.
        const std::int32_t result = id == errInsufficientMemory ? id : SystemFailureCode();
        ClosePort();
        return result;
    }
    std::int32_t r = SizeDeviceQueues(inSize, outSize);
    if (r != 0) {
        ClosePort();
        return r;
    }

    {
        std::lock_guard bufferGuard(bufferLock_);
        dispatchBuffer_ = std::make_unique<std::uint8_t[]>(DispatchBufferSize);
        dbFull_ = false;
        handlerReadCount_ = 0;
        tracedAhead_ = 0;
    }
    {
        std::lock_guard outputGuard(outputLock_);
        // At least one byte is allocated, so an outSize of 0 still gives a valid ring.
        outRing_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(std::max(outSize, 1)));
        outWrite_ = 0;
        outRead_ = 0;
        outFull_ = false;
        inSize_ = inSize;
        outSize_ = outSize;
    }
    buffersOpen_.store(true);
    lineErrors_.store(0);
    outSentPending_.store(false);
    deferredClose_.store(false);
    dispatcherWindow_ = 0;
    rs485_ = false;
    baseAddress_ = 0;

    {
        std::lock_guard guard(dispatcherLock_);
        ReadLineSettings(lineSettings_);
    }

    // A hardware-controlled DTR or RTS is left to the device; otherwise the line is set from the
    // matching option bit.
    if ((options & OpenOptHwDTR) != 0) {
        dtrAuto_ = true;
    } else {
        dtrAuto_ = false;
        SetDTR((options & OpenOptDTR) != 0);
    }
    if ((options & OpenOptHwRTS) != 0) {
        rtsAuto_ = true;
    } else {
        rtsAuto_ = false;
        SetRTS((options & OpenOptRTS) != 0);
    }

    {
        std::lock_guard guard(dispatcherLock_);
        dataScanPos_ = 0;
    }
    // Triggers are cleared before the read and write positions are reset below.
    ClearAllTriggers();
    {
        std::lock_guard bufferGuard(bufferLock_);
        dbWrite_ = 0;
        dbRead_ = 0;
        writeTotal_ = 0;
        inDataEvent_ = false;
        sentTotal_.store(0);
    }
    {
        std::lock_guard guard(dispatcherLock_);
        notifyMark_ = 0;
        ResetStatusHits();
        modemStatus_ = 0;
    }
    ReadModemStatus(0xF0);
    lastBaud_ = 115200;

    // Any failure to apply the line parameters closes the port again and becomes the result.
    r = SetLineParams(baud, parity, dataBits, stopBits);
    if (r != 0) {
        ClosePort();
        return r;
    }

    RefreshLineErrors();
    {
        std::lock_guard guard(dispatcherLock_);
        tracing_.store(false);
        traceBuffer_.reset();
        traceCapacity_ = 0;
        tracePosition_ = 0;
        traceWrapped_ = false;
    }
    logging_.store(false);
    logSizeLimit_.store(0);
    // The result is StartOpenedPort's: 0, or an exception that propagates after the port has been
    // closed.
    return StartOpenedPort();
}

std::int32_t TDizBaseDispatcher::OpenConnected(std::int32_t inSize, std::int32_t outSize) {
    if (inSize < 0 || outSize < 0) {
        return errBadArgument;
    }
    // For a device that is already connected: no line settings, modem lines, triggers or trace are
    // set up here, and SetDeviceQueues(0, 0) performs the device's own set-up.
    CreateEvents();
    const std::int32_t id = OpenDevice({}, inSize, outSize);
    deviceId_.store(id);
    if (id < 0) {
        ClosePort();
        return id;
    }
    // On failure the device's error is read and its status stored before the close, so the caller
    // sees both.
    if (!SetDeviceQueues(0, 0)) {
        TDeviceStatus status = DeviceStatusSnapshot();
        std::int32_t r = ReadDeviceErrors(status);
        {
            std::lock_guard guard(statusMutex_);
            deviceStatus_ = status;
        }
        ClosePort();
        // The negated device error; never 0 for a failure.
        return r != 0 ? -std::abs(r) : SystemFailureCode();
    }
    {
        std::lock_guard bufferGuard(bufferLock_);
        dispatchBuffer_ = std::make_unique<std::uint8_t[]>(DispatchBufferSize);
    }
    {
        std::lock_guard outputGuard(outputLock_);
        inSize_ = inSize;
        outSize_ = outSize;
    }
    buffersOpen_.store(true);
    {
        std::lock_guard guard(dispatcherLock_);
        modemStatus_ = 0;
    }
    RefreshLineErrors();
    return StartOpenedPort();
}

std::int32_t TDizBaseDispatcher::StartOpenedPort() {
    // Stamped before the service starts.
    openTime_ = LogClockNow();
    try {
        StartService();
    } catch (...) {
        // The port is closed and the exception rethrown, so a failed start leaves nothing open.
        ClosePort();
        throw;
    }
    return 0;
}

void TDizBaseDispatcher::ClosePort() {
    // The device is purged and closed only while a device id is held.
    if (deviceId_.load() >= 0) {
        PurgeOutput();
        PurgeInput();
        CloseDevice();
    }
    // The running handler still uses the buffers, so release waits until NetworkServicePass sees
    // DeferredClose and calls ReleaseBuffers.
    if (inNotification_.load()) {
        deferredClose_.store(true);
        return;
    }
    ReleaseBuffers();
}

void TDizBaseDispatcher::ReleaseBuffers() {
    releaseOnDispatchEnd_.store(false);
    // StopService runs only while the service is active.
    if (active_.load()) {
        StopService();
    }
    FreeBuffers();
}

void TDizBaseDispatcher::FreeBuffers() {
    // Lock order here is dispatcher, then output, then buffer; PurgeInput also takes the
    // dispatcher lock before the buffer lock.
    std::lock_guard guard(dispatcherLock_);
    buffersOpen_.store(false);
    {
        std::lock_guard outputGuard(outputLock_);
        outRing_.reset();
    }
    {
        std::lock_guard bufferGuard(bufferLock_);
        dispatchBuffer_.reset();
    }
}

std::int32_t TDizBaseDispatcher::SizeDeviceQueues(std::int32_t inSize, std::int32_t outSize) {
    return SetDeviceQueues(inSize, outSize) ? 0 : SystemFailureCode();
}

// ---------------------------------------------------------------------------------------------
// Byte I/O

std::int32_t TDizBaseDispatcher::PutByte(std::uint8_t c) {
    // A single byte goes through the same checks, logging and trace as a block.
    return PutBlock(&c, 1);
}

std::int32_t TDizBaseDispatcher::PutBlock(const void* bytes, std::int32_t length) {
    // A zero length succeeds even with null bytes or a closed port.
    if (length == 0) {
        return 0;
    }
    if (length < 0 || bytes == nullptr) {
        return errBadArgument;
    }
    const auto* source = static_cast<const std::uint8_t*>(bytes);
    std::int32_t result = 0;
    std::int32_t accepted = 0;
    {
        std::lock_guard outputGuard(outputLock_);
        if (!buffersOpen_.load()) {
            return errPortNotOpen;
        }
        // Room is outSize_ minus what the device still reports pending. Example: outSize 100 with
        // 40 pending gives room 60; a block of 60 sets outFull_, and a block of 61 is refused
        // whole.
        const std::int32_t room = outSize_ - DeviceOutCount();
        if (length > room) {
            return errOutputBufferTooSmall;
        }
        // RS-485 turnaround by raising RTS is for platforms whose driver cannot toggle RTS
        // itself; here the device does it (see SetHardwareFlow), so nothing is done.
        const bool fillsRing = length == room;
        if (fillsRing) {
            outFull_ = true;
        }
        const std::int32_t n = WriteCom(source, length);
        // A refusal makes the device's error the new line errors and stores the fresh status.
        if (n <= 0) {
            // Refused: nothing was queued, so the ring is not full because of this block.
            if (fillsRing) {
                outFull_ = false;
            }
            TDeviceStatus status = DeviceStatusSnapshot();
            lineErrors_.store(static_cast<std::uint32_t>(ReadDeviceErrors(status)));
            {
                std::lock_guard guard(statusMutex_);
                deviceStatus_ = status;
            }
            NudgeDispatch();  // an armed line-error trigger looks at the new bits
            result = errPutBlockFailed;
        } else {
            // Clamped so a device reporting more than it was given cannot inflate sentTotal_.
            accepted = std::min(n, length);
            sentTotal_.fetch_add(static_cast<std::uint64_t>(accepted));
        }
        // Set after every attempt, whether the write succeeded or not.
        outSentPending_.store(true);
    }
    // Called after outputLock_ is released, since the watch procedure hands the news on.
    if (accepted > 0) {
        NoteTotalsMoved();
    }
    {
        std::lock_guard guard(dispatcherLock_);
        // A refused block is logged with a count of 0 and no data.
        RecordLogEvent(1, 2, static_cast<std::uint32_t>(accepted), accepted > 0 ? source : nullptr,
                       accepted);
        if (tracing_.load()) {
            for (std::int32_t i = 0; i < accepted; ++i) {
                RecordTraceByte(TraceMarkTransmit, source[i]);
            }
        }
    }
    return result;
}

std::uint64_t TDizBaseDispatcher::ReceivedTotal() {
    std::lock_guard bufferGuard(bufferLock_);
    return writeTotal_;
}

std::int32_t TDizBaseDispatcher::FillCountLocked() const {
    // Equal positions mean either empty or full; dbFull_ tells which.
    if (dbWrite_ == dbRead_) {
        return dbFull_ ? DispatchBufferSize : 0;
    }
    if (dbWrite_ > dbRead_) {
        return dbWrite_ - dbRead_;
    }
    // Wrapped case. Example with size S: write 5 and read S - 10 give 15 bytes.
    return dbWrite_ + DispatchBufferSize - dbRead_;
}

std::int32_t TDizBaseDispatcher::GetBlock(void* dest, std::int32_t length) {
    if (length < 0 || (length > 0 && dest == nullptr)) {
        return errBadArgument;
    }
    auto* target = static_cast<std::uint8_t*>(dest);
    bool madeRoom = false;
    // The first byte of this read that no earlier handler of the data event has traced.
    std::int32_t traceFrom = 0;
    {
        std::lock_guard bufferGuard(bufferLock_);
        // Inside a data event reads do not consume: they start after what the handlers have
        // already read in this event and only advance handlerReadCount_; outside one, dbRead_
        // moves forward.
        const std::int32_t offset = inDataEvent_ ? handlerReadCount_ : 0;
        const std::int32_t available = dispatchBuffer_ ? FillCountLocked() - offset : 0;
        // All or nothing: asking for more than is available copies nothing and returns
        // errBufferEmpty; a released buffer counts as empty.
        if (length > available) {
            return errBufferEmpty;
        }
        if (length == 0) {
            return 0;
        }
        const std::int32_t position = Wrap(dbRead_ + offset);
        // A read that crosses the end is copied in two parts. Example with size S: position S - 4
        // and length 10 copy 4 bytes from the end, then 6 from the start.
        if (position + length <= DispatchBufferSize) {
            std::memcpy(target, dispatchBuffer_.get() + position, static_cast<std::size_t>(length));
        } else {
            const std::int32_t first = DispatchBufferSize - position;
            std::memcpy(target, dispatchBuffer_.get() + position, static_cast<std::size_t>(first));
            std::memcpy(target + first, dispatchBuffer_.get(),
                        static_cast<std::size_t>(length - first));
        }
        const std::int32_t end = Wrap(position + length);
        if (inDataEvent_) {
            // Bytes that an earlier handler in the same event already traced are not traced again;
            // eventTracedCount_ keeps the furthest offset traced so far.
            traceFrom = std::clamp(eventTracedCount_ - offset, 0, length);
            eventTracedCount_ = std::max(eventTracedCount_, offset + length);
            handlerReadCount_ += length;
        } else {
            // tracedAhead_ counts bytes traced before they were consumed; those are skipped here
            // and the count shrinks by what was read.
            traceFrom = std::clamp(tracedAhead_, 0, length);
            tracedAhead_ = std::max(0, tracedAhead_ - length);
            // Only taking bytes out of a full buffer makes room, so only then is the dispatch
            // thread woken.
            madeRoom = dbFull_;
            dbRead_ = end;
            dbFull_ = false;
        }
    }
    if (madeRoom) {
        // The dispatch thread may be waiting for room (see WaitForWork).
        if (TEvent* nudge = dispatchNudge_.load()) {
            nudge->Set();
        }
    }
    if (tracing_.load()) {
        std::lock_guard guard(dispatcherLock_);
        for (std::int32_t i = traceFrom; i < length; ++i) {
            RecordTraceByte(TraceMarkReceive, target[i]);
        }
    }
    return length;
}

std::int32_t TDizBaseDispatcher::ReturnBlock(std::int32_t count) {
    std::lock_guard bufferGuard(bufferLock_);
    // Only inside a data event, and never more than was read in it. Example: a handler read 10 and
    // returns 4, leaving handlerReadCount_ at 6, and those 4 bytes can be read again.
    if (!inDataEvent_ || count < 0 || count > handlerReadCount_) return errBadArgument;
    handlerReadCount_ -= count;
    return count;
}

std::int32_t TDizBaseDispatcher::InCount() {
    std::lock_guard bufferGuard(bufferLock_);
    if (!dispatchBuffer_) {
        return 0;
    }
    // Bytes the handlers already read in the current event are not counted.
    return FillCountLocked() - (inDataEvent_ ? handlerReadCount_ : 0);
}

std::int32_t TDizBaseDispatcher::OutUsed() {
    std::lock_guard outputGuard(outputLock_);
    RefreshLineErrors();
    // The status is refreshed first, so BytesOut is current.
    return static_cast<std::int32_t>(DeviceStatusSnapshot().BytesOut);
}

std::int32_t TDizBaseDispatcher::OutFree() {
    std::lock_guard outputGuard(outputLock_);
    RefreshLineErrors();
    return outSize_ - static_cast<std::int32_t>(DeviceStatusSnapshot().BytesOut);
}

void TDizBaseDispatcher::PurgeOutput() {
    PurgeDevice(PurgeOutputSide);
}

void TDizBaseDispatcher::PurgeInput() {
    // The dispatcher lock first: the data triggers' match states are reset below.
    std::lock_guard guard(dispatcherLock_);
    // Taken after the dispatcher lock, as the comment above requires.
    std::lock_guard bufferGuard(bufferLock_);
    PurgeDevice(PurgeInputSide);
    // Inside a data event dbRead_ is not moved under the running handler; the current fill is
    // recorded in largestReadCount_ instead.
    if (inDataEvent_) {
        largestReadCount_ = FillCountLocked();
    } else {
        dbRead_ = dbWrite_;
        handlerReadCount_ = 0;
        tracedAhead_ = 0;
    }
    dbFull_ = false;
    ResetDataMatches();
}

std::int32_t TDizBaseDispatcher::ReadComInto(std::int32_t at, std::int32_t count) {
    // The caller holds bufferLock_ and passes a piece that ends at or before the end of the
    // buffer.
    std::int32_t n = ReadCom(dispatchBuffer_.get() + at, count);
    // A negative result counts as no bytes, and the device's events are cleared with an all-ones
    // mask.
    if (n < 0) {
        n = 0;
        ClearDeviceEvents(0xFFFFFFFFu);
    }
    // A device layer never gets to write past the piece it was given.
    n = std::min(n, count);
    RecordLogEvent(1, 1, static_cast<std::uint32_t>(n),
                   n > 0 ? dispatchBuffer_.get() + at : nullptr, n);
    return n;
}

bool TDizBaseDispatcher::FillDispatchBuffer() {
    bool moved = false;
    const bool result = FillFromDevice(moved);
    if (moved) {
        NoteTotalsMoved();  // outside the buffer lock: the watch hands the news on
    }
    return result;
}

void TDizBaseDispatcher::SetTotalsWatch(TTotalsWatchProc proc, void* object) {
    std::lock_guard guard(totalsWatchMutex_);
    totalsWatchArmed_.store(false);
    totalsWatchProc_ = proc;
    totalsWatchObject_ = object;
}

void TDizBaseDispatcher::ArmTotalsWatch() {
    // Sequentially consistent with the total's change and the watcher's look at the flag: a
    // change the caller's next read of the totals misses finds the flag set.
    totalsWatchArmed_.store(true);
}

void TDizBaseDispatcher::NoteTotalsMoved() {
    // A cheap load first; the exchange then makes sure only one caller runs the procedure for each
    // arming, even when several note a move at once.
    if (!totalsWatchArmed_.load() || !totalsWatchArmed_.exchange(false)) {
        return;
    }
    // The procedure runs under totalsWatchMutex_, so SetTotalsWatch waits for a call in progress
    // before replacing it.
    std::lock_guard guard(totalsWatchMutex_);
    if (totalsWatchProc_ != nullptr) {
        totalsWatchProc_(totalsWatchObject_);
    }
}

bool TDizBaseDispatcher::FillFromDevice(bool& moved) {
    std::lock_guard bufferGuard(bufferLock_);
    if (!dispatchBuffer_) {
        return false;
    }
    // A full buffer reads nothing from the device but returns true; the log records the condition.
    if (dbFull_) {
        static constexpr char fullText[] = "Dispatch buffer full.";
        RecordLogEvent(1, 8, 0, fullText, static_cast<std::int32_t>(sizeof(fullText) - 1));
        return true;
    }
    const std::int32_t pending = DeviceInCount();
    {
        std::lock_guard guard(statusMutex_);
        // A negative count is stored as 0.
        deviceStatus_.BytesIn = static_cast<std::uint32_t>(std::max(pending, 0));
    }
    if (pending <= 0) {
        return false;
    }
    std::int32_t room = 0;
    std::int32_t firstPiece = 0;
    // Equal positions here mean empty, because the full case returned above. Examples with size S:
    // write 100 and read 300 give room 200 in one piece; write 300 and read 100 give room S - 200,
    // read as S - 300 up to the end and then up to 100 from the start.
    if (dbWrite_ == dbRead_) {
        room = DispatchBufferSize;
        firstPiece = DispatchBufferSize - dbWrite_;
    } else if (dbRead_ > dbWrite_) {
        room = dbRead_ - dbWrite_;
        firstPiece = room;
    } else {
        room = dbRead_ + DispatchBufferSize - dbWrite_;
        firstPiece = DispatchBufferSize - dbWrite_;
    }
    const std::int32_t wanted = std::min(room, pending);
    std::int32_t secondPiece = firstPiece < wanted ? wanted - firstPiece : 0;

    std::int32_t n = ReadComInto(dbWrite_, firstPiece);
    dbWrite_ += n;
    writeTotal_ += static_cast<std::uint64_t>(n);
    moved = n > 0;
    // A short first read means the device had no more, so the second piece is skipped.
    if (n < firstPiece) {
        secondPiece = 0;
    }
    if (dbWrite_ >= DispatchBufferSize) {
        dbWrite_ = 0;
    }
    // dbFull_ changes only after a read that moved bytes.
    if (n != 0) {
        dbFull_ = dbWrite_ == dbRead_;
    }
    if (secondPiece > 0) {
        n = ReadComInto(dbWrite_, secondPiece);
        dbWrite_ = Wrap(dbWrite_ + n);
        writeTotal_ += static_cast<std::uint64_t>(n);
        moved = moved || n > 0;
        dbFull_ = dbWrite_ == dbRead_;
    }
    return true;
}

TDeviceStatus TDizBaseDispatcher::DeviceStatusSnapshot() const {
    std::lock_guard guard(statusMutex_);
    return deviceStatus_;
}

std::int32_t TDizBaseDispatcher::DeviceInCount() {
    // Base defaults for a device without these features; device layers override them.
    return 0;
}

bool TDizBaseDispatcher::ReadModemSignals(std::uint8_t& signals) {
    signals = 0;
    return false;
}

bool TDizBaseDispatcher::StatusChangesQueued() const {
    return false;
}

void TDizBaseDispatcher::SetKillFlag(bool on) {
    kill_.store(on);
    // Woken so a dispatch thread waiting for work sees the flag.
    if (on) {
        NudgeDispatch();
    }
}

void TDizBaseDispatcher::NudgeDispatch() {
    if (TEvent* nudge = dispatchNudge_.load()) {
        nudge->Set();
    }
}

// ---------------------------------------------------------------------------------------------
// Thread hooks

void TDizBaseDispatcher::ThreadStarted(TDizDispatcherThread& /*thread*/) {
    // startAck_ is set after the count goes up, so a starter that waits on it finds the thread
    // counted.
    activeThreads_.Increment();
    if (TEvent* ack = startAck_.load()) {
        ack->Set();
    }
}

void TDizBaseDispatcher::ThreadEnded(TDizDispatcherThread& thread) {
    try {
        // An error raised from the thread's result is shown rather than passed on, so the
        // bookkeeping below always runs.
        CheckErrorCode(owner_, thread.ResultCode());
    } catch (...) {
        DisplayThreadException(std::current_exception());
    }
    bool wasDispatch = false;
    for (std::size_t i = 0; i < threadRefs_.size(); ++i) {
        TDizDispatcherThread* expected = &thread;
        // Clears only the role slots that still point at this thread; a slot reassigned in the
        // meantime is left alone.
        if (threadRefs_[i].compare_exchange_strong(expected, nullptr)) {
            wasDispatch = wasDispatch || i == static_cast<std::size_t>(TThreadRole::Dispatch);
        }
    }
    // Buffers are released when the dispatch thread ends, if that was asked for through
    // SetReleaseOnDispatchEnd.
    if (wasDispatch && releaseOnDispatchEnd_.load()) {
        ReleaseBuffers();
        releaseOnDispatchEnd_.store(false);
    }
    // The dispatcher counts as inactive once the last thread has ended.
    if (activeThreads_.Decrement() <= 0) {
        active_.store(false);
    }
}

TDizDispatcherThread* TDizBaseDispatcher::LaunchThread(std::unique_ptr<TDizDispatcherThread> thread,
                                                       std::optional<TThreadRole> role) {
    // Ownership moves into threads_, which keeps it until the destructor, so the returned pointer
    // stays valid as long as the dispatcher.
    TDizDispatcherThread* raw = thread.get();
    {
        std::lock_guard guard(threadsLock_);
        threads_.push_back(std::move(thread));
    }
    // The role is recorded before Start, so ThreadEnded finds it even when the thread finishes at
    // once.
    if (role) {
        threadRefs_[static_cast<std::size_t>(*role)].store(raw);
    }
    raw->Start();
    return raw;
}

TDizDispatcherThread* TDizBaseDispatcher::ThreadRef(TThreadRole role) const {
    return threadRefs_[static_cast<std::size_t>(role)].load();
}

void TDizBaseDispatcher::SetThreadRef(TThreadRole role, TDizDispatcherThread* thread) {
    threadRefs_[static_cast<std::size_t>(role)].store(thread);
}

void TDizBaseDispatcher::SetReleaseOnDispatchEnd(bool on) {
    releaseOnDispatchEnd_.store(on);
}

}  // namespace vantor
