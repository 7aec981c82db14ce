// The program's one message loop, the part that is the same on every system: window classes,
// windows, the message queue, window timers, sends and calls from other threads, and the
// dispatch on the main thread. How the main thread waits, how it is woken and how watched
// descriptors and sockets become ready is the system part's business (loop_system.cpp on
// POSIX, loop_system_win32.cpp on Windows; the contract is in loop_internal.h).
//
// Work reaches the loop through one mutex-protected FIFO queue (posted messages, sends from
// other threads, calls to run on the main thread); the system part is told when the queue
// becomes non-empty and empty, and keeps a wake-up signal set exactly while it holds items.
// Window timers live in a list of due times checked on every dispatch; their next due time is
// the limit of every wait.
#include "platform/message_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/loop_internal.h"
#include "platform/scope_exit.h"
#include "platform/sync.h"

namespace vantor {

namespace {

using namespace loop_detail;

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Longest single sleep of a main-thread wait while an external pump has to be served.
constexpr int PumpSliceMs = 10;

// While the queue is never empty (a peer flooding the dispatcher), ready descriptors and
// sockets are still looked at this often, before the next queued item: a flood cannot keep a
// key, a signal or a quit request waiting.
constexpr auto WatchShare = std::chrono::milliseconds(5);

struct TWindow {
    TWindowProc proc;
    std::uintptr_t data = 0;
    bool destroying = false;
};

// A message sent from another thread: the sender waits on it; the record lives as long as
// either side holds it.
struct TSendRecord {
    enum class TState { Pending, Running, Done, Failed, Withdrawn };
    TWnd wnd;
    std::uint32_t msg;
    TWParam wParam;
    TLParam lParam;
    std::mutex mutex;
    std::condition_variable done;
    TState state = TState::Pending;
    bool senderGone = false;
    TLResult result = 0;
    std::exception_ptr error;
};

// A call passed to the main thread by RunOnMainThread.
struct TCallRecord {
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
};

enum class TItemKind { Posted, Sent, Call, Quit, Wake };

struct TQueueItem {
    TItemKind kind;
    std::uint64_t seq;
    TimePoint time;
    TWnd wnd = 0;
    std::uint32_t msg = 0;
    TWParam wParam = 0;
    TLParam lParam = 0;
    int exitCode = 0;
    std::shared_ptr<TSendRecord> send;
    std::shared_ptr<TCallRecord> call;
};

struct TTimer {
    TWnd wnd;
    std::uint32_t id;
    std::uint32_t elapseMs;
    TimePoint due;
};

struct TLimits {
    std::uint64_t maxSeq = ~std::uint64_t{0};
    std::optional<TimePoint> timerLimit;
    bool harvestOnce = false;
    bool harvested = false;
};

int MsUntil(TimePoint due, TimePoint now) {
    if (due <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

class TLoop {
public:
    TLoop() : system_(MakeLoopSystem()) {}
    TLoop(const TLoop&) = delete;
    TLoop& operator=(const TLoop&) = delete;

    // ---- threads ----
    void InitMain() { mainThread_.store(std::this_thread::get_id()); }
    bool IsMain() const { return mainThread_.load() == std::this_thread::get_id(); }
    // Main-thread functions: the first caller becomes the main thread when none was set.
    bool ClaimMain() {
        std::thread::id none;
        const auto self = std::this_thread::get_id();
        if (mainThread_.compare_exchange_strong(none, self)) return true;
        return none == self;
    }
    bool MainKnown() const { return mainThread_.load() != std::thread::id(); }

    // ---- classes and windows ----
    bool RegisterClass(const std::string& name, TWindowProc proc) {
        std::lock_guard lock(mutex_);
        return classes_.emplace(name, std::move(proc)).second;
    }
    bool ClassRegistered(const std::string& name) {
        std::lock_guard lock(mutex_);
        return classes_.count(name) != 0;
    }
    TWnd Create(const std::string& className, TWindowProc proc) {
        ClaimMain();
        std::lock_guard lock(mutex_);
        auto cls = classes_.find(className);
        if (cls == classes_.end()) return 0;
        auto window = std::make_shared<TWindow>();
        window->proc = proc ? std::move(proc) : cls->second;
        do {
            ++lastHandle_;
        } while (lastHandle_ == 0 || windows_.count(lastHandle_) != 0);
        windows_.emplace(lastHandle_, std::move(window));
        return lastHandle_;
    }
    std::shared_ptr<TWindow> FindWindow(TWnd wnd) {
        std::lock_guard lock(mutex_);
        return FindWindowLocked(wnd);
    }
    bool Destroy(TWnd wnd) {
        if (!IsMain()) return false;
        std::shared_ptr<TWindow> window;
        {
            std::lock_guard lock(mutex_);
            window = FindWindowLocked(wnd);
            if (!window || window->destroying) return false;
            window->destroying = true;
        }
        // The window still exists while it handles WM_DESTROY; it is unlinked afterwards even
        // when the procedure throws.
        const auto unlink = OnScopeExit([this, wnd] { Unlink(wnd); });
        if (window->proc) window->proc(wnd, WM_DESTROY, 0, 0);
        return true;
    }
    void SetData(TWnd wnd, std::uintptr_t data) {
        std::lock_guard lock(mutex_);
        if (auto w = FindWindowLocked(wnd)) w->data = data;
    }
    std::uintptr_t GetData(TWnd wnd) {
        std::lock_guard lock(mutex_);
        auto w = FindWindowLocked(wnd);
        return w ? w->data : 0;
    }

    // ---- messages ----
    bool Post(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
        std::lock_guard lock(mutex_);
        return PostLocked(wnd, msg, wParam, lParam);
    }

    TLResult Send(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
        TLResult result = 0;
        SendTimeout(wnd, msg, wParam, lParam, Infinite, &result);
        return result;
    }

    bool SendTimeout(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam,
                     std::uint32_t timeoutMs, TLResult* result) {
        if (result) *result = 0;
        if (IsMain()) {
            auto window = FindWindow(wnd);
            if (!window) return false;
            TLResult r = window->proc ? window->proc(wnd, msg, wParam, lParam) : 0;
            if (result) *result = r;
            return true;
        }
        auto record = std::make_shared<TSendRecord>();
        record->wnd = wnd;
        record->msg = msg;
        record->wParam = wParam;
        record->lParam = lParam;
        {
            std::lock_guard lock(mutex_);
            if (!FindWindowLocked(wnd)) return false;
            TQueueItem item = NewItem(TItemKind::Sent);
            item.wnd = wnd;
            item.send = record;
            PushLocked(std::move(item));
        }
        std::unique_lock recordLock(record->mutex);
        auto finished = [&] {
            return record->state == TSendRecord::TState::Done ||
                   record->state == TSendRecord::TState::Failed;
        };
        if (timeoutMs == Infinite) {
            record->done.wait(recordLock, finished);
        } else {
            record->done.wait_for(recordLock, std::chrono::milliseconds(timeoutMs), finished);
        }
        if (!finished()) {
            recordLock.unlock();
            // Time-out. The loop lock comes first (the main thread takes it to dequeue), then the
            // record's own lock to settle the race with the main thread starting it.
            std::lock_guard lock(mutex_);
            std::lock_guard again(record->mutex);
            if (record->state == TSendRecord::TState::Pending) {
                record->state = TSendRecord::TState::Withdrawn;
                RemoveSendLocked(record);
                return false;
            }
            if (record->state == TSendRecord::TState::Running) {
                record->senderGone = true;
                return false;
            }
            recordLock.lock();
        }
        // The exception leaves the record so that its last reference ends on this thread.
        if (record->error) std::rethrow_exception(std::exchange(record->error, nullptr));
        if (record->state != TSendRecord::TState::Done) return false;
        if (result) *result = record->result;
        return true;
    }

    void RunOnMain(const std::function<void()>& fn) {
        if (!MainKnown()) ClaimMain();
        if (IsMain()) {
            fn();
            return;
        }
        auto record = std::make_shared<TCallRecord>();
        record->fn = fn;
        {
            std::lock_guard lock(mutex_);
            TQueueItem item = NewItem(TItemKind::Call);
            item.call = record;
            PushLocked(std::move(item));
        }
        std::unique_lock recordLock(record->mutex);
        record->done.wait(recordLock, [&] { return record->finished; });
        if (record->error) {
            std::exception_ptr error = std::exchange(record->error, nullptr);
            recordLock.unlock();
            std::rethrow_exception(std::move(error));
        }
    }

    void PostQuit(int exitCode) {
        std::lock_guard lock(mutex_);
        TQueueItem item = NewItem(TItemKind::Quit);
        item.exitCode = exitCode;
        PushLocked(std::move(item));
    }

    // ---- timers ----
    std::uint32_t SetTimer(TWnd wnd, std::uint32_t id, std::uint32_t elapseMs) {
        if (id == 0) return 0;
        const auto interval = std::max<std::uint32_t>(elapseMs, 1);
        std::lock_guard lock(mutex_);
        if (!FindWindowLocked(wnd)) return 0;
        const auto due = SteadyClock::now() + std::chrono::milliseconds(interval);
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const TTimer& t) { return t.wnd == wnd && t.id == id; });
        if (it != timers_.end()) {
            it->elapseMs = interval;
            it->due = due;
        } else {
            timers_.push_back(TTimer{wnd, id, interval, due});
        }
        // Whoever drives the loop re-reads the next timer delay when it wakes.
        WakeLocked();
        return id;
    }
    bool KillTimer(TWnd wnd, std::uint32_t id) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const TTimer& t) { return t.wnd == wnd && t.id == id; });
        if (it == timers_.end()) return false;
        timers_.erase(it);
        return true;
    }
    int NextTimerDelay() {
        std::optional<TimePoint> next;
        {
            std::lock_guard lock(mutex_);
            for (const auto& t : timers_) {
                if (!next || t.due < *next) next = t.due;
            }
        }
        // The system part's own due time (say a re-check of idle sockets) counts as a timer.
        const auto systemDue = system_->NextDue();
        if (systemDue && (!next || *systemDue < *next)) next = systemDue;
        if (!next) return -1;
        return MsUntil(*next, SteadyClock::now());
    }

    // ---- for the system part ----
    bool PostNotices(const std::vector<TPost>& posts) {
        std::lock_guard lock(mutex_);
        bool posted = false;
        for (const auto& p : posts) posted |= PostLocked(p.wnd, p.msg, p.wParam, p.lParam);
        return posted;
    }
    void Wake() {
        std::lock_guard lock(mutex_);
        WakeLocked();
    }
    TLoopSystem& System() { return *system_; }

    // ---- dispatch ----
    bool ProcessOne(TLimits& limits);
    bool HasWorkNow();
    bool WaitForWork(std::uint32_t timeoutMs);
    void SetPump(std::function<void()> pump) {
        std::lock_guard lock(mutex_);
        pump_ = std::make_shared<std::function<void()>>(std::move(pump));
        if (!*pump_) pump_.reset();
    }
    void RunPump() {
        std::shared_ptr<std::function<void()>> pump;
        {
            std::lock_guard lock(mutex_);
            pump = pump_;
        }
        if (pump) (*pump)();
    }
    bool HasPump() {
        std::lock_guard lock(mutex_);
        return pump_ != nullptr;
    }
    std::uint64_t LastSeq() {
        std::lock_guard lock(mutex_);
        return nextSeq_ - 1;
    }
    bool TakeQuit(int& exitCode) {
        std::lock_guard lock(mutex_);
        if (!quitPending_) return false;
        quitPending_ = false;
        exitCode = quitCode_;
        return true;
    }

private:
    std::shared_ptr<TWindow> FindWindowLocked(TWnd wnd) {
        auto it = windows_.find(wnd);
        return it == windows_.end() ? nullptr : it->second;
    }

    void Unlink(TWnd wnd) {
        std::vector<std::shared_ptr<TSendRecord>> orphans;
        {
            std::lock_guard lock(mutex_);
            windows_.erase(wnd);
            std::erase_if(timers_, [&](const TTimer& t) { return t.wnd == wnd; });
            std::erase_if(queue_, [&](const TQueueItem& item) {
                if (item.wnd != wnd) return false;
                if (item.kind == TItemKind::Sent) orphans.push_back(item.send);
                return item.kind == TItemKind::Posted || item.kind == TItemKind::Sent;
            });
            UpdateWakeLocked();
        }
        // Senders to the destroyed window stop waiting: the message was not handled.
        for (auto& record : orphans) Complete(*record, TSendRecord::TState::Failed, 0, nullptr);
    }

    static void Complete(TSendRecord& record, TSendRecord::TState state, TLResult result,
                         std::exception_ptr error) {
        std::lock_guard lock(record.mutex);
        record.state = state;
        record.result = result;
        record.error = std::move(error);
        record.done.notify_all();
    }

    TQueueItem NewItem(TItemKind kind) {
        TQueueItem item{};
        item.kind = kind;
        item.seq = nextSeq_++;
        item.time = SteadyClock::now();
        return item;
    }

    bool PostLocked(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
        if (!FindWindowLocked(wnd)) return false;
        TQueueItem item = NewItem(TItemKind::Posted);
        item.wnd = wnd;
        item.msg = msg;
        item.wParam = wParam;
        item.lParam = lParam;
        PushLocked(std::move(item));
        return true;
    }

    void PushLocked(TQueueItem item) {
        queue_.push_back(std::move(item));
        UpdateWakeLocked();
    }

    // A wake item sets the wake-up signal so that the driver of the loop looks at the timers and
    // socket re-checks again; one pending is enough.
    void WakeLocked() {
        if (std::none_of(queue_.begin(), queue_.end(),
                         [](const TQueueItem& i) { return i.kind == TItemKind::Wake; })) {
            PushLocked(NewItem(TItemKind::Wake));
        }
    }

    void RemoveSendLocked(const std::shared_ptr<TSendRecord>& record) {
        std::erase_if(queue_, [&](const TQueueItem& item) { return item.send == record; });
        UpdateWakeLocked();
    }

    // The system part's wake-up signal is set exactly while the queue holds items.
    void UpdateWakeLocked() {
        if (queue_.empty() == !wakeSet_) return;
        wakeSet_ = !queue_.empty();
        system_->SignalQueue(wakeSet_);
    }

    mutable std::mutex mutex_;
    std::atomic<std::thread::id> mainThread_{};
    std::unique_ptr<TLoopSystem> system_;
    bool wakeSet_ = false;
    std::map<std::string, TWindowProc> classes_;
    std::unordered_map<TWnd, std::shared_ptr<TWindow>> windows_;
    TWnd lastHandle_ = 0;
    std::deque<TQueueItem> queue_;
    std::uint64_t nextSeq_ = 1;
    // When the ready watches were last looked at (main thread only).
    TimePoint lastWatchPass_{};
    std::vector<TTimer> timers_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::shared_ptr<std::function<void()>> pump_;
};

bool TLoop::ProcessOne(TLimits& limits) {
    if (!ClaimMain()) return false;
    bool harvestedHere = false;
    bool watchTurnTaken = false;
    // Ready watches: a descriptor watch's function is called, a socket's notices are queued
    // and dispatched as part of this call. The system is asked for new readiness at most once
    // per call (and once per ProcessMessages).
    const auto passWatches = [&] {
        lastWatchPass_ = SteadyClock::now();
        bool mayHarvest = !harvestedHere && !(limits.harvestOnce && limits.harvested);
        const bool couldHarvest = mayHarvest;
        const TWatchResult result = system_->DispatchReady(mayHarvest);
        if (couldHarvest && !mayHarvest) {
            harvestedHere = true;
            limits.harvested = true;
        }
        if (result == TWatchResult::Posted) {
            // Notices found now belong to what is pending now.
            std::lock_guard relock(mutex_);
            limits.maxSeq = std::max(limits.maxSeq, nextSeq_ - 1);
        }
        return result;
    };
    for (;;) {
        std::unique_lock lock(mutex_);
        const auto now = SteadyClock::now();
        const TimePoint timerLimit = limits.timerLimit.value_or(now);

        TQueueItem* head = nullptr;
        if (!queue_.empty() && queue_.front().seq <= limits.maxSeq) head = &queue_.front();
        TTimer* timer = nullptr;
        for (auto& t : timers_) {
            if (t.due <= now && t.due <= timerLimit && (!timer || t.due < timer->due)) timer = &t;
        }

        if (timer && (!head || timer->due < head->time)) {
            // Re-armed before the call, so one timer never has more than one WM_TIMER pending.
            timer->due = now + std::chrono::milliseconds(timer->elapseMs);
            const TWnd wnd = timer->wnd;
            const std::uint32_t id = timer->id;
            auto window = FindWindowLocked(wnd);
            lock.unlock();
            if (window && window->proc) window->proc(wnd, WM_TIMER, id, 0);
            return true;
        }

        if (head && !watchTurnTaken && now - lastWatchPass_ >= WatchShare) {
            watchTurnTaken = true;
            lock.unlock();
            if (passWatches() == TWatchResult::Called) return true;
            continue;
        }

        if (head) {
            TQueueItem item = std::move(*head);
            queue_.pop_front();
            UpdateWakeLocked();
            auto window = FindWindowLocked(item.wnd);
            switch (item.kind) {
                case TItemKind::Wake:
                    continue;
                case TItemKind::Quit:
                    quitPending_ = true;
                    quitCode_ = item.exitCode;
                    return true;
                case TItemKind::Posted:
                    lock.unlock();
                    if (!window) continue;
                    if (window->proc) window->proc(item.wnd, item.msg, item.wParam, item.lParam);
                    return true;
                case TItemKind::Call: {
                    lock.unlock();
                    auto& record = *item.call;
                    std::exception_ptr error;
                    try {
                        record.fn();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    std::lock_guard recordLock(record.mutex);
                    record.finished = true;
                    record.error = std::move(error);
                    record.done.notify_all();
                    return true;
                }
                case TItemKind::Sent: {
                    lock.unlock();
                    auto& record = *item.send;
                    {
                        std::lock_guard recordLock(record.mutex);
                        if (record.state != TSendRecord::TState::Pending) continue;
                        if (!window) {
                            record.state = TSendRecord::TState::Failed;
                            record.done.notify_all();
                            continue;
                        }
                        record.state = TSendRecord::TState::Running;
                    }
                    TLResult result = 0;
                    std::exception_ptr error;
                    try {
                        if (window->proc)
                            result =
                                window->proc(record.wnd, record.msg, record.wParam, record.lParam);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    // When the sender gave up waiting, its error belongs to the main thread:
                    // it is thrown here once the record is settled.
                    std::exception_ptr ownError;
                    {
                        std::lock_guard recordLock(record.mutex);
                        record.state = TSendRecord::TState::Done;
                        record.result = result;
                        if (record.senderGone) {
                            ownError = std::move(error);
                        } else {
                            record.error = std::move(error);
                        }
                        record.done.notify_all();
                    }
                    if (ownError) std::rethrow_exception(ownError);
                    return true;
                }
            }
            continue;
        }

        lock.unlock();
        const TWatchResult result = passWatches();
        if (result == TWatchResult::Called) return true;
        if (result == TWatchResult::Nothing) return false;
    }
}

bool TLoop::HasWorkNow() {
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) return true;
        const auto now = SteadyClock::now();
        for (const auto& t : timers_) {
            if (t.due <= now) return true;
        }
    }
    return system_->HasReadyNow();
}

bool TLoop::WaitForWork(std::uint32_t timeoutMs) {
    const bool infinite = timeoutMs == Infinite;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    for (;;) {
        const bool pump = HasPump();
        if (pump) RunPump();
        if (HasWorkNow()) return true;
        const auto now = SteadyClock::now();
        if (!infinite && now >= deadline) return false;
        int wait = infinite ? -1 : MsUntil(deadline, now);
        const int timer = NextTimerDelay();
        if (timer >= 0 && (wait < 0 || timer < wait)) wait = timer;
        if (pump && (wait < 0 || wait > PumpSliceMs)) wait = PumpSliceMs;
        const int r = system_->Wait(wait);
        if (r > 0) return true;
        if (r < 0) return false;
    }
}

TLoop& Loop() {
    static TLoop loop;
    return loop;
}

}  // namespace

void InitMainThread() {
    Loop().InitMain();
}
bool IsMainThread() {
    return Loop().IsMain();
}

bool RegisterWindowClass(const std::string& className, TWindowProc proc) {
    return Loop().RegisterClass(className, std::move(proc));
}
bool IsWindowClassRegistered(const std::string& className) {
    return Loop().ClassRegistered(className);
}
TWnd CreateWindowOfClass(const std::string& className, TWindowProc proc) {
    return Loop().Create(className, std::move(proc));
}
bool DestroyWindow(TWnd wnd) {
    return Loop().Destroy(wnd);
}
bool IsWindow(TWnd wnd) {
    return wnd != 0 && Loop().FindWindow(wnd) != nullptr;
}
void SetWindowData(TWnd wnd, std::uintptr_t data) {
    Loop().SetData(wnd, data);
}
std::uintptr_t GetWindowData(TWnd wnd) {
    return Loop().GetData(wnd);
}

bool PostMessage(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
    return Loop().Post(wnd, msg, wParam, lParam);
}
TLResult SendMessage(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
    return Loop().Send(wnd, msg, wParam, lParam);
}
bool SendMessageTimeout(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam,
                        std::uint32_t timeoutMs, TLResult* result) {
    return Loop().SendTimeout(wnd, msg, wParam, lParam, timeoutMs, result);
}

std::uint32_t SetTimer(TWnd wnd, std::uint32_t id, std::uint32_t elapseMs) {
    return Loop().SetTimer(wnd, id, elapseMs);
}
bool KillTimer(TWnd wnd, std::uint32_t id) {
    return Loop().KillTimer(wnd, id);
}

#ifndef NDEBUG
void AssertMainThread(const char* file, unsigned line, const char* function) {
    TLoop& loop = Loop();
    if (!loop.MainKnown() || loop.IsMain()) return;
    std::fprintf(stderr, "%s:%u: %s must run on the main thread\n", file, line, function);
    std::abort();
}
#endif

bool ProcessOneMessage() {
    AssertMainThread();
    TLimits limits;
    return Loop().ProcessOne(limits);
}

void ProcessMessages() {
    AssertMainThread();
    TLoop& loop = Loop();
    TLimits limits;
    limits.maxSeq = loop.LastSeq();
    limits.timerLimit = SteadyClock::now();
    limits.harvestOnce = true;
    while (loop.ProcessOne(limits)) {
    }
}

bool WaitForMessage(std::uint32_t timeoutMs) {
    AssertMainThread();
    TLoop& loop = Loop();
    if (!loop.ClaimMain()) return false;
    return loop.WaitForWork(timeoutMs);
}

int RunMessageLoop() {
    AssertMainThread();
    TLoop& loop = Loop();
    if (!loop.ClaimMain()) return -1;
    int exitCode = 0;
    while (!loop.TakeQuit(exitCode)) {
        if (!ProcessOneMessage()) loop.WaitForWork(Infinite);
    }
    return exitCode;
}

void PostQuitMessage(int exitCode) {
    Loop().PostQuit(exitCode);
}

void RunOnMainThread(const std::function<void()>& fn) {
    Loop().RunOnMain(fn);
}

int NextTimerDelayMs() {
    return Loop().NextTimerDelay();
}
void SetExternalEventPump(std::function<void()> pump) {
    Loop().SetPump(std::move(pump));
}

bool WaitWhileProcessing(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
    TLoop& loop = Loop();
    const bool infinite = timeoutMs == Infinite;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    // Without messages to serve the condition is checked at this interval (it may be changed
    // by another thread without any message).
    constexpr std::uint32_t slice = 5;
    const bool onMain = loop.ClaimMain();
    auto lastPump = SteadyClock::now();
    for (;;) {
        if (pred()) return true;
        const auto now = SteadyClock::now();
        if (!infinite && now >= deadline) return pred();
        const auto left =
            infinite
                ? slice
                : static_cast<std::uint32_t>(std::min<std::int64_t>(slice, MsUntil(deadline, now)));
        if (!onMain) {
            SleepMs(left);
            continue;
        }
        if (now - lastPump >= std::chrono::milliseconds(PumpSliceMs)) {
            loop.RunPump();
            lastPump = now;
        }
        if (!ProcessOneMessage()) {
            loop.WaitForWork(left);
            lastPump = SteadyClock::now();
        }
    }
}

namespace loop_detail {

bool PostNotices(const std::vector<TPost>& posts) {
    return Loop().PostNotices(posts);
}
void WakeLoop() {
    Loop().Wake();
}
bool WindowExists(TWnd wnd) {
    return IsWindow(wnd);
}
TLoopSystem& LoopSystem() {
    return Loop().System();
}

}  // namespace loop_detail

}  // namespace vantor
