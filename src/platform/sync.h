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

namespace vantor {

// Wait without limit.
inline constexpr std::uint32_t Infinite = 0xFFFFFFFFu;

enum class TWaitResult { Signalled, TimedOut, Abandoned, Failed };

// A re-entrant lock (critical section). Usable with std::lock_guard / std::unique_lock.
class TRecursiveLock {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// An event object backed by an eventfd, so that it can also be waited on with poll() next to
// device descriptors (Fd()). Auto-reset: a successful wait consumes the signal and releases
// exactly one waiter. Manual-reset: stays signalled until Reset().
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
    // Readable (POLLIN) while signalled. For poll() together with other descriptors; after
    // poll reports it readable, call Wait(0) to consume an auto-reset signal.
    int Fd() const { return fd_; }

private:
    friend int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs);
    // Orders what the setter wrote before Set() before what a released waiter reads (the
    // eventfd alone gives that ordering, but thread checkers cannot see it).
    void Acquire() const { (void)sets_.load(std::memory_order_acquire); }

    int fd_ = -1;
    bool manual_;
    std::atomic<std::uint64_t> sets_{0};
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

std::thread::id CurrentThreadId();
// Number of threads of this process (from /proc), for leak checks in tests.
int ProcessThreadCount();
// Number of open file descriptors of this process, for leak checks in tests.
int ProcessFdCount();

}  // namespace vantor
