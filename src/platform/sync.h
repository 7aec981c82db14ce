// Threads and synchronisation: recursive locks, auto- and manual-reset events with timed
// waits, atomic counters and a thin thread wrapper. Everything above the platform layer uses
// these instead of the operating system's primitives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "platform/readiness.h"

namespace vantor {

// Wait without limit.
inline constexpr std::uint32_t Infinite = 0xFFFFFFFFu;

enum class TWaitResult { Signalled, TimedOut, Abandoned, Failed };

// One step of a busy wait: tells the processor that this thread spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How often a lock is tried, with a CpuRelax() between tries, before the thread sleeps on it.
// The critical sections guarded by these locks are short: a thread put to sleep on a held
// lock costs two system calls and a wake-up that, on a busy machine, can wait for a whole
// scheduler time slice.
inline constexpr int LockSpinTries = 100;

// A re-entrant lock (critical section). Usable with std::lock_guard / std::unique_lock.
// Like a critical section, it spins briefly before it sleeps on a lock that another thread
// holds; while spinning it only reads, so the holder is not slowed down.
class TRecursiveLock {
public:
    void Enter() { lock(); }
    void Leave() { unlock(); }
    bool TryEnter() { return try_lock(); }

    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        for (int i = 0; i < LockSpinTries; ++i) {
            if (owner_.load(std::memory_order_relaxed) == std::thread::id() && mutex_.try_lock()) {
                Own(self);
                return;
            }
            CpuRelax();
        }
        mutex_.lock();
        Own(self);
    }
    bool try_lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        Own(self);
        return true;
    }
    void unlock() {
        if (--depth_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            mutex_.unlock();
        }
    }

private:
    void Own(std::thread::id self) {
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    std::mutex mutex_;
    // The holding thread (only that thread ever finds its own id here), or no thread.
    std::atomic<std::thread::id> owner_{};
    std::uint32_t depth_ = 0;  // changed only by the holder
};

// An event object that can also be waited on next to device handles (Fd()). Auto-reset: a
// successful wait consumes the signal and releases exactly one waiter. Manual-reset: stays
// signalled until Reset().
//
// The signalled state is kept in an atomic next to the eventfd, so that setting an event that
// is already signalled, and testing one that is not, cost no system call. The descriptor
// carries at most one unit: the Set() that changes the state from clear to signalled writes
// it, and the consumer that reads it back (a wait on an auto-reset event, or Reset()) is the
// one that then clears the state. So the descriptor is readable only while the event is
// signalled, and is readable while it is signalled except for the moments in which a Set()
// is writing the unit or a consumer is taking it. No lock is held across these system calls:
// a waiter that the write wakes never has to wait for the setter to run again.
class TEvent {
public:
    TEvent(bool manualReset, bool initiallySignalled);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    // Waits up to timeoutMs (Infinite for no limit). 0 tests without blocking.
    TWaitResult Wait(std::uint32_t timeoutMs);
    bool IsManualReset() const { return manual_; }
    // Ready for reading while signalled. For a wait together with other handles; after the
    // wait reports it ready, call Wait(0) to consume an auto-reset signal.
    TPlatformHandle Fd() const { return fd_; }

private:
    friend int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs);
    // A wait's test: true when signalled; an auto-reset signal is consumed. What the setter
    // wrote before Set() is visible to the caller after a true result.
    bool TryTake();
    // Reads the unit back and clears the state; false when there was no unit to read (another
    // consumer took it, or the Set() that raised the state has not written it yet).
    bool Consume();

    TPlatformHandle fd_ = NoPlatformHandle;
    bool manual_;
    // 1 while signalled. Changed only by read-modify-write operations, so that a Set() that
    // found the event already signalled still orders its writes before the consumer's reads.
    std::atomic<std::uint32_t> state_{0};
};

// Waits until one of the events is signalled; returns its index, or -1 on time-out, -2 on
// failure. Consumes the signal of an auto-reset event that it reports.
int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs);

// Interlocked counter.
class TAtomicCounter {
public:
    explicit TAtomicCounter(std::int32_t initial = 0) : value_(initial) {}
    std::int32_t Increment() { return ++value_; }  // returns the new value
    std::int32_t Decrement() { return --value_; }  // returns the new value
    std::int32_t Value() const { return value_.load(); }
    void Store(std::int32_t v) { value_.store(v); }

private:
    std::atomic<std::int32_t> value_;
};

// A thread running a function. Joins in its destructor unless detached.
class TThread {
public:
    TThread() = default;
    explicit TThread(std::function<void()> body);
    ~TThread();
    TThread(TThread&&) noexcept = default;
    TThread& operator=(TThread&&) noexcept;

    void Start(std::function<void()> body);
    bool Joinable() const { return thread_.joinable(); }
    void Join();
    void Detach();
    std::thread::id Id() const { return thread_.get_id(); }

private:
    std::thread thread_;
};

// A pointer kept for each thread, with a clean-up that runs on each thread that set a non-null
// value, with that value, when the thread ends. The clean-up touches only the caller's own
// memory: unlike a thread_local object with a destructor, it does not depend on the order in
// which the C++ run-time and the system take a thread's storage apart (MinGW's emulated
// thread-local storage is given back before the C++ destructors run). Make a slot once and
// keep it for the life of the program.
class TThreadSlot {
public:
    using TCleanUp = void (*)(void*);
    // When the system has no slot left, Get gives null and Set fails.
    explicit TThreadSlot(TCleanUp cleanUp) noexcept;
    TThreadSlot(const TThreadSlot&) = delete;
    TThreadSlot& operator=(const TThreadSlot&) = delete;
    void* Get() const noexcept;
    bool Set(void* value) noexcept;

private:
    std::uint32_t key_ = 0;
    bool valid_ = false;
};

std::thread::id CurrentThreadId();
// Lets another thread that is ready to run have the processor; returns at once when none is.
void YieldThread();
// Number of threads of this process (from /proc), for leak checks in tests.
int ProcessThreadCount();
// Number of open file descriptors of this process, for leak checks in tests.
int ProcessFdCount();

}  // namespace vantor
