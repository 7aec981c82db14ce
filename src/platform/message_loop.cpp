// The program's one message loop: windows, the message queue, window timers, descriptor and
// socket watches, all dispatched on the main thread. What a socket's readiness means (which
// socket notification is due) is decided in socket_watch.cpp.
//
// Work reaches the loop through one mutex-protected FIFO queue (posted messages, sends from
// other threads, calls to run on the main thread) plus an eventfd that is readable exactly
// while the queue is not empty. That eventfd and every watched descriptor sit in one epoll
// set, whose descriptor (LoopFd) is therefore readable whenever there is work. Window timers
// live in a list of due times checked on every dispatch.
#include "platform/message_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/loop_internal.h"
#include "platform/scope_exit.h"
#include "platform/sync.h"
#include "platform/sys_error.h"

namespace vantor {

namespace {

using namespace loop_detail;

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// How often sockets that are neither connecting, connected nor listening are looked at again
// (a socket is usually watched just before connect or listen is called on it).
constexpr auto UnconnectedRecheck = std::chrono::milliseconds(50);
// Longest single sleep of a main-thread wait while an external pump has to be served.
constexpr int PumpSliceMs = 10;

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

struct TWatch {
    int fd;
    std::uint32_t interest = 0;    // poll events wanted (descriptor watches)
    std::uint32_t registered = 0;  // epoll events currently set, 0 = not in the set
    bool inSet = false;
    std::function<void(short)> fn;  // descriptor watch
    std::optional<TSocketState> socket;
};

struct TLimits {
    std::uint64_t maxSeq = ~std::uint64_t{0};
    std::optional<TimePoint> timerLimit;
    bool harvestOnce = false;
    bool harvested = false;
};

short PollEventsFor(TReadiness wanted) {
    return static_cast<short>((Has(wanted, TReadiness::Read) ? POLLIN : 0) |
                              (Has(wanted, TReadiness::Write) ? POLLOUT : 0));
}

TReadiness ReadinessOf(short revents) {
    TReadiness ready = TReadiness::None;
    if (revents & (POLLIN | POLLPRI | POLLRDHUP)) ready |= TReadiness::Read;
    if (revents & POLLOUT) ready |= TReadiness::Write;
    if (revents & (POLLERR | POLLNVAL)) ready |= TReadiness::Error;
    if (revents & POLLHUP) ready |= TReadiness::HangUp;
    return ready;
}

int MsUntil(TimePoint due, TimePoint now) {
    if (due <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

class TLoop {
public:
    TLoop() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd_;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
            throw std::system_error(errno, std::generic_category(), "epoll_ctl");
        }
    }
    ~TLoop() {
        ::close(wakeFd_);
        ::close(epollFd_);
    }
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
        std::lock_guard lock(mutex_);
        std::optional<TimePoint> next;
        for (const auto& t : timers_) {
            if (!next || t.due < *next) next = t.due;
        }
        if (recheckDue_ && (!next || *recheckDue_ < *next)) next = recheckDue_;
        if (!next) return -1;
        return MsUntil(*next, SteadyClock::now());
    }

    // ---- descriptor watches ----
    bool WatchFd(int fd, short events, std::function<void(short)> fn) {
        if (fd < 0 || fd == wakeFd_ || fd == epollFd_ || !fn) return false;
        std::lock_guard lock(mutex_);
        auto watch = std::make_shared<TWatch>();
        watch->fd = fd;
        watch->interest = static_cast<std::uint16_t>(events);
        watch->fn = std::move(fn);
        return InstallLocked(std::move(watch));
    }
    bool ModifyFd(int fd, short events) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end() || it->second->socket) return false;
        it->second->interest = static_cast<std::uint16_t>(events);
        return ApplyLocked(*it->second);
    }
    void Unwatch(int fd) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end()) return;
        RemoveFromSetLocked(*it->second);
        watches_.erase(it);
    }

    bool InstallSocket(int fd, const TSocketState& state) {
        if (fd < 0 || fd == wakeFd_ || fd == epollFd_) return false;
        std::lock_guard lock(mutex_);
        if (!FindWindowLocked(state.wnd)) return false;
        auto watch = std::make_shared<TWatch>();
        watch->fd = fd;
        const TSocketState& s = watch->socket.emplace(state);
        if (!InstallLocked(watch)) return false;
        if (s.phase == TSocketPhase::Unconnected) {
            // Look again as soon as the loop runs: connect or listen usually follows at once.
            recheckDue_ = SteadyClock::now();
            WakeLocked();
        }
        return true;
    }
    void ChangeSocket(int fd, const std::function<void(TSocketState&)>& change) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end() || !it->second->socket) return;
        change(*it->second->socket);
        ApplyLocked(*it->second);
    }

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
    int Fd() const { return epollFd_; }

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

    // A wake item makes LoopFd readable so that the driver of the loop looks at the timers and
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

    // The wake eventfd is readable exactly while the queue holds items.
    void UpdateWakeLocked() {
        if (!queue_.empty() && !wakeSet_) {
            std::uint64_t one = 1;
            while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
            }
            wakeSet_ = true;
        } else if (queue_.empty() && wakeSet_) {
            std::uint64_t value = 0;
            while (::read(wakeFd_, &value, sizeof value) < 0 && errno == EINTR) {
            }
            wakeSet_ = false;
        }
    }

    bool InstallLocked(std::shared_ptr<TWatch> watch) {
        auto it = watches_.find(watch->fd);
        if (it != watches_.end()) {
            RemoveFromSetLocked(*it->second);
            watches_.erase(it);
        }
        auto& slot = watches_[watch->fd];
        slot = std::move(watch);
        if (!ApplyLocked(*slot)) {
            watches_.erase(slot->fd);
            return false;
        }
        return true;
    }

    // Brings the epoll set in line with the watch. Descriptors without interest leave the set:
    // epoll reports hang-ups and errors whatever the interest, and the loop would spin on them.
    bool ApplyLocked(TWatch& w) {
        const std::uint32_t want = w.socket ? SocketInterest(*w.socket) : w.interest;
        if (want == 0) {
            RemoveFromSetLocked(w);
            return true;
        }
        if (w.inSet && want == w.registered) return true;
        epoll_event ev{};
        ev.events = want;
        ev.data.fd = w.fd;
        if (w.inSet) {
            if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, w.fd, &ev) != 0) {
                // The descriptor was closed behind the watch's back.
                w.inSet = false;
                w.registered = 0;
                if (w.socket) w.socket->phase = TSocketPhase::Dead;
                return false;
            }
        } else if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, w.fd, &ev) != 0) {
            if (errno != EEXIST || ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, w.fd, &ev) != 0) {
                return false;
            }
        }
        w.inSet = true;
        w.registered = want;
        return true;
    }

    void RemoveFromSetLocked(TWatch& w) {
        if (w.inSet) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.fd, nullptr);
        w.inSet = false;
        w.registered = 0;
    }

    enum class TWatchResult { Nothing, Called, Posted };
    TWatchResult DispatchWatch(int fd);
    bool RecheckSockets();

    mutable std::mutex mutex_;
    std::atomic<std::thread::id> mainThread_{};
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool wakeSet_ = false;
    std::map<std::string, TWindowProc> classes_;
    std::unordered_map<TWnd, std::shared_ptr<TWindow>> windows_;
    TWnd lastHandle_ = 0;
    std::deque<TQueueItem> queue_;
    std::uint64_t nextSeq_ = 1;
    std::vector<TTimer> timers_;
    std::unordered_map<int, std::shared_ptr<TWatch>> watches_;
    std::deque<int> ready_;
    std::optional<TimePoint> recheckDue_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::shared_ptr<std::function<void()>> pump_;
};

TLoop::TWatchResult TLoop::DispatchWatch(int fd) {
    std::shared_ptr<TWatch> watch;
    std::vector<TPost> posts;
    std::function<void(short)> fn;
    short revents = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end()) return TWatchResult::Nothing;
        watch = it->second;
        if (!watch->inSet) return TWatchResult::Nothing;
        // Readiness is looked at afresh: an earlier dispatch may have consumed it.
        short events =
            static_cast<short>(watch->registered & (EPOLLIN | EPOLLOUT | EPOLLPRI | EPOLLRDHUP));
        revents = PollNow(fd, events);
        if (revents == 0) return TWatchResult::Nothing;
        if (revents & POLLNVAL) {
            RemoveFromSetLocked(*watch);
            watches_.erase(it);
            return TWatchResult::Nothing;
        }
        if (watch->socket) {
            EvaluateSocket(*watch->socket, fd, revents, posts);
            if (posts.empty()) ParkIfStillReady(*watch->socket, fd);
            ApplyLocked(*watch);
            bool posted = false;
            for (const auto& p : posts) posted |= PostLocked(p.wnd, p.msg, p.wParam, p.lParam);
            return posted ? TWatchResult::Posted : TWatchResult::Nothing;
        }
        fn = watch->fn;
    }
    fn(revents);
    return TWatchResult::Called;
}

bool TLoop::RecheckSockets() {
    std::lock_guard lock(mutex_);
    if (!recheckDue_ || *recheckDue_ > SteadyClock::now()) return false;
    recheckDue_.reset();
    std::vector<TPost> posts;
    bool idle = false;
    for (auto& [fd, watch] : watches_) {
        if (!watch->socket || watch->socket->phase != TSocketPhase::Unconnected) continue;
        EvaluateSocket(*watch->socket, fd, 0, posts);
        ApplyLocked(*watch);
        if (watch->socket->phase == TSocketPhase::Unconnected) idle = true;
    }
    if (idle) recheckDue_ = SteadyClock::now() + UnconnectedRecheck;
    bool posted = false;
    for (const auto& p : posts) posted |= PostLocked(p.wnd, p.msg, p.wParam, p.lParam);
    return posted;
}

bool TLoop::ProcessOne(TLimits& limits) {
    if (!ClaimMain()) return false;
    bool harvestedHere = false;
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

        const bool recheck = recheckDue_ && *recheckDue_ <= now;
        lock.unlock();
        if (recheck && RecheckSockets()) {
            // Notifications found now belong to what is pending now.
            std::lock_guard relock(mutex_);
            limits.maxSeq = std::max(limits.maxSeq, nextSeq_ - 1);
            continue;
        }

        // Ready descriptors, one per call; the list is refilled from the epoll set when empty,
        // at most once per call.
        for (;;) {
            int fd = -1;
            {
                std::lock_guard relock(mutex_);
                if (ready_.empty()) {
                    if (harvestedHere || (limits.harvestOnce && limits.harvested)) return false;
                    harvestedHere = true;
                    limits.harvested = true;
                    epoll_event events[32];
                    int n;
                    do {
                        n = ::epoll_wait(epollFd_, events, 32, 0);
                    } while (n < 0 && errno == EINTR);
                    for (int i = 0; i < n; ++i) {
                        if (events[i].data.fd != wakeFd_) ready_.push_back(events[i].data.fd);
                    }
                    if (ready_.empty()) return false;
                }
                fd = ready_.front();
                ready_.pop_front();
            }
            const TWatchResult result = DispatchWatch(fd);
            if (result == TWatchResult::Called) return true;
            if (result == TWatchResult::Posted) {
                // A socket notification was queued: dispatch it as part of this call.
                std::lock_guard relock(mutex_);
                limits.maxSeq = std::max(limits.maxSeq, nextSeq_ - 1);
                break;
            }
        }
    }
}

bool TLoop::HasWorkNow() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() || !ready_.empty()) return true;
    const auto now = SteadyClock::now();
    if (recheckDue_ && *recheckDue_ <= now) return true;
    for (const auto& t : timers_) {
        if (t.due <= now) return true;
    }
    return false;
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
        pollfd p{epollFd_, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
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

TPlatformHandle LoopFd() {
    return Loop().Fd();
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

bool WatchFd(TPlatformHandle fd, TReadiness wanted, std::function<void(TReadiness ready)> fn) {
    if (!fn) return Loop().WatchFd(fd, PollEventsFor(wanted), {});
    return Loop().WatchFd(fd, PollEventsFor(wanted),
                          [fn = std::move(fn)](short revents) { fn(ReadinessOf(revents)); });
}
bool ModifyFdWatch(TPlatformHandle fd, TReadiness wanted) {
    return Loop().ModifyFd(fd, PollEventsFor(wanted));
}
void UnwatchFd(TPlatformHandle fd) {
    Loop().Unwatch(fd);
}

namespace loop_detail {

short PollNow(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? p.revents : 0;
    }
}

bool InstallSocketWatch(int fd, const TSocketState& state) {
    return Loop().InstallSocket(fd, state);
}
void ChangeSocketWatch(int fd, const std::function<void(TSocketState&)>& change) {
    Loop().ChangeSocket(fd, change);
}
void RemoveWatch(int fd) {
    Loop().Unwatch(fd);
}

}  // namespace loop_detail

void MessageBeep() {
    if (::isatty(STDERR_FILENO) == 1) {
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, "\a", 1);
    }
}

}  // namespace vantor
