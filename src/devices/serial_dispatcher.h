// TDizWin32Dispatcher: the serial device layer.
//
// It drives a serial device (platform/serial) with three worker threads beside the dispatch
// thread of the base:
//   - the reader (TReadThread) waits for received bytes (or its wake event) and reads
//     everything the driver holds in 256-byte data records of the input queue;
//   - the writer (TWriteThread) waits for the output-ready event and empties the output ring
//     into the device, waiting for room; a purge or a close (the writer-control event)
//     abandons a pending write;
//   - the status thread (TStatusThread) waits for modem-line changes, breaks, line errors and
//     rings and queues a status record for each.
// While nothing happens the workers sleep: every wait also ends on the stop event (set with
// the kill flag by a close or by a worker that fails), and the status thread's wait on the
// device's event mask, which a close or a failing worker changes. A device without modem lines
// and counters (a pty) has nothing to look at, so its status thread sleeps until then; one
// with them is looked at by the device's event wait (platform/serial).
// Worker threads never throw: each keeps a result code (-160 write fault, -161 read fault,
// -13868 no memory) that the base reports once when the thread ends. A device that goes away
// while open is reported once, by whichever worker notices first.
//
// The device name is "\\.\COM<n>" (platform/serial maps it to a path) or an absolute path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "dispatcher/base_dispatcher.h"
#include "platform/serial.h"
#include "platform/sync.h"

namespace vantor {

class TDataBuffer;
class TDizWin32Dispatcher;

// Result code of a worker that could not allocate a record.
inline constexpr std::int32_t errSerialNoMemory = -13868;

// Device events the status thread asks for.
inline constexpr std::uint32_t SerialEventMask = 0x01F9;
// Events that produce a status record.
inline constexpr std::uint32_t SerialStatusEvents = 0x21F8;
// Size of a reader data record.
inline constexpr std::int32_t SerialReadChunk = 256;
// Records the reader fills with one read of the device.
inline constexpr std::size_t SerialReadRecords = 16;
// Received bytes the reader keeps queued for the dispatch thread at most (counted in record
// capacity): past it the reader leaves further bytes in the driver, whose buffer and the line's
// flow control then hold the sender, until the queue has drained to the resume mark.
inline constexpr std::uint32_t SerialInputQueueLimit = 512 * 1024;
inline constexpr std::uint32_t SerialInputQueueResume = 256 * 1024;
// Wait slices: the reader's while the input queue is over its limit, and the longest wait of
// a purge for the writer's acknowledgement before it looks whether the writer is still there.
inline constexpr std::uint32_t SerialReaderSliceMs = 50;
inline constexpr std::uint32_t SerialWorkerSliceMs = 100;

class TDizWin32Dispatcher : public TDizBaseDispatcher {
public:
    explicit TDizWin32Dispatcher(TDizBaseComponent* owner);
    ~TDizWin32Dispatcher() override;

    // Device-layer operations, in slot order.
    std::int32_t LineFunction(std::int32_t code) override;
    std::int32_t PurgeDevice(std::int32_t which) override;
    std::int32_t ReadDeviceErrors(TDeviceStatus& status) override;
    std::int32_t ClearDeviceEvents(std::uint32_t mask) override;
    std::int32_t ReadLineSettings(TLineSettings& settings) override;
    std::int32_t ReadCom(std::uint8_t* dest, std::int32_t max) override;
    // Applies the record: 0; -2002 for a rate, -2003 for a data size and -2004 for a parity
    // or stop-bit setting the device does not take (the device keeps its settings then); the
    // negated system error for other failures.
    std::int32_t WriteLineSettings(const TLineSettings& settings) override;
    std::int32_t WriteCom(const std::uint8_t* bytes, std::int32_t count) override;
    bool QueryDeviceFlag(std::int32_t& value) override;
    // Completes the set-up: makes the line raw (8-bit clean, no echo, no translation).
    bool SetDeviceQueues(std::int32_t inSize, std::int32_t outSize) override;
    void StartService() override;
    void StopService() override;
    std::int32_t DeviceOutCount() override;
    std::int32_t DeviceInCount() override;
    std::int32_t OpenDevice(std::string_view name, std::int32_t inSize,
                            std::int32_t outSize) override;
    std::int32_t CloseDevice() override;
    std::int32_t ServiceNow() override;
    bool ReadModemSignals(std::uint8_t& signals) override;

    // The reader's wake event (auto-reset).
    TEvent& ReaderWake() { return *readerWake_; }
    // Signalled (manual reset) from the moment the workers are to stop until the next start.
    TEvent& StopEvent() { return *stopEvent_; }
    // Sets the kill flag and wakes every worker so that it ends: the stop event, and the
    // status thread's wait for device events (its mask is cleared).
    void StopWorkers();
    // Modem-line changes and line errors come as the status thread's records when the device
    // reports them all (TSerialDevice::ReportsLineChanges).
    bool StatusChangesQueued() const override { return statusQueued_.load(); }
    // Set by the reader while it waits for the input queue to drain (ReadCom wakes it).
    void SetReaderHeld(bool held) { readerHeld_.store(held); }
    // The open device, null when closed. Valid for the worker threads while they run.
    TSerialDevice* Device() const { return device_.load(); }
    // Path of the device opened last, or of the last device that failed to open.
    const std::string& DevicePath() const { return devicePath_; }
    // A text for the user about the last failure to open (what happened and what to do, e.g.
    // joining the group that owns the device); "" when there is none.
    std::string LastOpenErrorHint() const;

    // Decides whether a worker that saw the device go away reports it: true for the first one.
    bool ClaimDeviceLossReport() { return !deviceLossReported_.exchange(true); }

private:
    // Waits until pred() holds, serving the calling thread's messages meanwhile (on the main
    // thread) or sleeping in short slices (elsewhere).
    static bool WaitFor(const std::function<bool()>& pred, std::uint32_t timeoutMs);
    void WaitWorkerGone(TThreadRole role);

    std::unique_ptr<TEvent> readerWake_;
    std::unique_ptr<TEvent> stopEvent_;
    // Held by every operation that uses the device from outside the workers, and by the close
    // that frees it (which may run on the dispatch thread when the device went away).
    TRecursiveLock deviceLock_;
    std::atomic<TSerialDevice*> device_{nullptr};
    std::unique_ptr<TSerialDevice> deviceOwner_;
    std::string devicePath_;
    std::atomic<bool> deviceLossReported_{false};
    std::atomic<bool> readerHeld_{false};
    std::atomic<bool> statusQueued_{false};
    // The thread running CloseDevice while the closing flag is set.
    std::atomic<std::thread::id> closingThread_{};
    // The record as last applied: settings termios cannot hold (DSR flow, DTR handshake, the
    // flow limits, ...) are read back from here.
    TLineSettings applied_;
    bool haveApplied_ = false;
};

// Base of the serial worker threads: access to the owner's device, kill flag, input queue and
// events, and the sliced wait for device readiness.
class TDizWin32Thread : public TDizDispatcherThread {
public:
    explicit TDizWin32Thread(TDizWin32Dispatcher& owner);

protected:
    TDizWin32Dispatcher& Serial() const { return serial_; }
    TSerialDevice& Device() const { return *device_; }
    bool HasDevice() const { return device_ != nullptr; }
    bool KillFlag() const { return serial_.KillFlag(); }
    // Ends this worker and wakes the others, which end too.
    void SetKillFlag() { serial_.StopWorkers(); }
    bool Stopping() const { return Terminated() || KillFlag(); }
    TIOQueue& InputQueue() const { return serial_.InputQueue(); }
    TEvent* StartAckEvent() const { return startAck_; }
    TEvent& ReaderWake() const { return serial_.ReaderWake(); }
    TEvent& StopEvent() const { return serial_.StopEvent(); }

    // Waits until the device is ready for what is wanted: 1 when ready, 0 when the thread was
    // asked to stop, -1 when one of the extra events fired, or a negative error code
    // (errorCode) when the wait failed.
    virtual std::int32_t WaitForOverlapped(TReadiness wanted, std::int32_t errorCode);

    // Decides the result code for a device error: the code, or 0 when the error is not
    // reported (the device was closed under the thread, or its loss was already reported).
    std::int32_t ReportableCode(int systemError, std::int32_t code);

    // The system error of the thread's last failed device operation.
    int lastError_ = 0;

private:
    TDizWin32Dispatcher& serial_;
    TSerialDevice* device_;
    TEvent* startAck_;
};

class TReadThread : public TDizWin32Thread {
public:
    using TDizWin32Thread::TDizWin32Thread;
    // Reads what the driver holds into the records, in order, with one read of the device
    // (the records fill one after the other): the count, 0 for none, or -161.
    std::int32_t ReadChunk(std::span<const std::unique_ptr<TDataBuffer>> records);

protected:
    void Execute() override;
};

class TWriteThread : public TDizWin32Thread {
public:
    using TDizWin32Thread::TDizWin32Thread;
    // Writes everything pending in the output ring: 0 or -160.
    std::int32_t DrainOutput();
    // Under the output lock: the ring holds bytes not yet taken.
    bool HasPendingOutput();

protected:
    void Execute() override;
    // Also returns -1 when writer-control fired (a purge or a close).
    std::int32_t WaitForOverlapped(TReadiness wanted, std::int32_t errorCode) override;
};

class TStatusThread : public TDizWin32Thread {
public:
    using TDizWin32Thread::TDizWin32Thread;
    std::uint32_t CurrentEventMask() const { return currentEventMask_; }
    // Waits for device events: 0 with mask filled (mask 0 when the thread was asked to stop).
    std::int32_t WaitDeviceEvent(std::uint32_t& mask);

protected:
    void Execute() override;

private:
    std::uint32_t currentEventMask_ = SerialEventMask;
};

}  // namespace vantor
