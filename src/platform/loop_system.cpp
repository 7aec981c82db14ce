// The message loop's system part on POSIX: an eventfd that is readable exactly while the
// queue holds items, and descriptor and socket watches, all in one epoll set. The set's
// descriptor (LoopFd) is therefore readable whenever the loop has work, which is what the GUI's
// adapter watches. What a socket's readiness means is decided in socket_watch.cpp.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/loop_internal.h"
#include "platform/message_loop.h"

namespace vantor {

namespace {

using namespace loop_detail;

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// How often sockets that are neither connecting, connected nor listening are looked at again
// (a socket is usually watched just before connect or listen is called on it).
constexpr auto UnconnectedRecheck = std::chrono::milliseconds(50);

// One record per watched descriptor, keyed by descriptor in watches_. A descriptor watch uses
// interest and fn, a socket watch uses socket. registered mirrors the mask last given to epoll, so
// ApplyLocked can skip epoll_ctl when nothing changed.
struct TWatch {
    int fd;
    std::uint32_t interest = 0;    // poll events wanted (descriptor watches)
    std::uint32_t registered = 0;  // epoll events currently set, 0 = not in the set
    bool inSet = false;
    std::function<void(short)> fn;  // descriptor watch
    std::optional<TSocketState> socket;
};

// Read|Write gives POLLIN|POLLOUT. These poll bits later go to epoll_ctl unchanged, which works
// because EPOLLIN and EPOLLOUT have the same values as POLLIN and POLLOUT.
short PollEventsFor(TReadiness wanted) {
    return static_cast<short>((Has(wanted, TReadiness::Read) ? POLLIN : 0) |
                              (Has(wanted, TReadiness::Write) ? POLLOUT : 0));
}

TReadiness ReadinessOf(short revents) {
    TReadiness ready = TReadiness::None;
    // Priority data and a peer's half-close count as Read, so the callback reads and sees the end
    // of stream. Several readiness bits can be set at once.
    if (revents & (POLLIN | POLLPRI | POLLRDHUP)) ready |= TReadiness::Read;
    if (revents & POLLOUT) ready |= TReadiness::Write;
    if (revents & (POLLERR | POLLNVAL)) ready |= TReadiness::Error;
    if (revents & POLLHUP) ready |= TReadiness::HangUp;
    return ready;
}

class TEpollLoopSystem final : public TLoopSystem {
public:
    // Each failure closes what was already opened before throwing, because the destructor does not
    // run for a constructor that throws. The eventfd joins the set so that epollFd_ turns readable
    // while the queue holds items.
    TEpollLoopSystem() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            const int err = errno;
            ::close(epollFd_);
            throw std::system_error(err, std::generic_category(), "eventfd");
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wakeFd_;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
            const int err = errno;
            ::close(wakeFd_);
            ::close(epollFd_);
            throw std::system_error(err, std::generic_category(), "epoll_ctl");
        }
    }
    ~TEpollLoopSystem() override {
        ::close(wakeFd_);
        ::close(epollFd_);
    }
    TEpollLoopSystem(const TEpollLoopSystem&) = delete;
    TEpollLoopSystem& operator=(const TEpollLoopSystem&) = delete;

    int Fd() const { return epollFd_; }

    // ---- TLoopSystem ----
    void SignalQueue(bool pending) override {
        // Writing adds to the eventfd counter and makes it readable. One read returns the whole
        // counter and resets it to zero, so a single read clears any number of writes. EAGAIN on
        // an already empty counter is ignored; only EINTR is retried.
        if (pending) {
            std::uint64_t one = 1;
            while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
            }
        } else {
            std::uint64_t value = 0;
            while (::read(wakeFd_, &value, sizeof value) < 0 && errno == EINTR) {
            }
        }
    }

    TWatchResult DispatchReady(bool& mayHarvest) override {
        // A due re-check of unconnected sockets goes before the ready list. If it posted notices,
        // the call ends with Posted.
        if (RecheckSockets()) return TWatchResult::Posted;
        // Ready descriptors, one per call; the list is refilled from the epoll set when empty.
        for (;;) {
            int fd = -1;
            {
                std::lock_guard lock(mutex_);
                if (ready_.empty()) {
                    // When the caller forbids a harvest, an empty list means Nothing even if epoll
                    // has ready members. They stay ready, because no EPOLLET is used.
                    if (!mayHarvest) return TWatchResult::Nothing;
                    mayHarvest = false;
                    epoll_event events[32];
                    int n;
                    do {
                        // A zero timeout never blocks; blocking belongs to Wait. At most 32 events
                        // are taken per harvest, and the rest are reported by a later harvest.
                        n = ::epoll_wait(epollFd_, events, 32, 0);
                    } while (n < 0 && errno == EINTR);
                    for (int i = 0; i < n; ++i) {
                        // The eventfd's readiness stands for the queue, which the shared part
                        // serves.
                        if (events[i].data.fd != wakeFd_) ready_.push_back(events[i].data.fd);
                    }
                    if (ready_.empty()) return TWatchResult::Nothing;
                }
                fd = ready_.front();
                ready_.pop_front();
            }
            const TWatchResult result = DispatchWatch(fd);
            if (result != TWatchResult::Nothing) return result;
        }
    }

    bool HasReadyNow() override {
        std::lock_guard lock(mutex_);
        // Members that epoll has not yet been asked about are not counted here; they reach the
        // loop through Wait.
        return !ready_.empty() || (recheckDue_ && *recheckDue_ <= SteadyClock::now());
    }

    std::optional<TimePoint> NextDue() override {
        std::lock_guard lock(mutex_);
        return recheckDue_;
    }

    // The epoll descriptor polls readable when any member is ready. A result of 1 means ready, 0
    // means timeout or EINTR, and -1 means an error. A negative timeout waits without limit.
    int Wait(int timeoutMs) override {
        pollfd p{epollFd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
        return 0;
    }

    // ---- descriptor watches ----
    bool WatchFd(int fd, short events, std::function<void(short)> fn) {
        // The loop's own descriptors are refused, since watching them would break the wake signal.
        // An empty function is refused too.
        if (fd < 0 || fd == wakeFd_ || fd == epollFd_ || !fn) return false;
        std::lock_guard lock(mutex_);
        auto watch = std::make_shared<TWatch>();
        watch->fd = fd;
        // Going through uint16_t keeps the short's bits without sign extension into the high half.
        watch->interest = static_cast<std::uint16_t>(events);
        watch->fn = std::move(fn);
        return InstallLocked(std::move(watch));
    }
    bool ModifyFd(int fd, short events) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        // A socket watch's interest comes from its socket state, not from the caller.
        if (it == watches_.end() || it->second->socket) return false;
        it->second->interest = static_cast<std::uint16_t>(events);
        return ApplyLocked(*it->second);
    }
    void Unwatch(int fd) {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end()) return;
        // Entries for this descriptor may remain in ready_. DispatchWatch then finds no watch and
        // returns Nothing.
        RemoveFromSetLocked(*it->second);
        watches_.erase(it);
    }

    bool InstallSocket(int fd, const TSocketState& state) {
        if (fd < 0 || fd == wakeFd_ || fd == epollFd_) return false;
        std::lock_guard lock(mutex_);
        if (!WindowExists(state.wnd)) return false;
        auto watch = std::make_shared<TWatch>();
        watch->fd = fd;
        // s refers into the optional held by watch. The local shared_ptr keeps it alive after
        // InstallLocked copies the pointer.
        const TSocketState& s = watch->socket.emplace(state);
        if (!InstallLocked(watch)) return false;
        // Setting recheckDue_ to now replaces any later due time. WakeLoop queues a wake item, so
        // a loop blocked in Wait returns and re-reads NextDue.
        if (s.phase == TSocketPhase::Unconnected) {
            // Look again as soon as the loop runs: connect or listen usually follows at once.
            recheckDue_ = SteadyClock::now();
            WakeLoop();
        }
        return true;
    }
    void ChangeSocket(int fd, const std::function<void(TSocketState&)>& change) {
        // change runs while mutex_ is held; calling back into this object from it would deadlock
        // on the non-recursive mutex.
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end() || !it->second->socket) return;
        change(*it->second->socket);
        ApplyLocked(*it->second);
    }

private:
    // Any old watch is taken out of the set first, so the new one is added fresh. If that fails,
    // the descriptor is left with no watch at all.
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
        // An unchanged mask needs no epoll_ctl call.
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
            // EEXIST means the descriptor is already in the set, so its mask is replaced with MOD
            // instead.
            if (errno != EEXIST || ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, w.fd, &ev) != 0) {
                return false;
            }
        }
        w.inSet = true;
        w.registered = want;
        return true;
    }

    void RemoveFromSetLocked(TWatch& w) {
        // The result of DEL is ignored. The flags are reset either way, so the watch counts as out
        // of the set.
        if (w.inSet) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.fd, nullptr);
        w.inSet = false;
        w.registered = 0;
    }

    TWatchResult DispatchWatch(int fd);
    bool RecheckSockets();

    // mutex_ guards watches_, ready_, recheckDue_ and the epoll_ctl calls. It is not held while a
    // descriptor callback runs.
    std::mutex mutex_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::unordered_map<int, std::shared_ptr<TWatch>> watches_;
    std::deque<int> ready_;
    // Empty while no unconnected socket waits for a re-check.
    std::optional<TimePoint> recheckDue_;
};

TWatchResult TEpollLoopSystem::DispatchWatch(int fd) {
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
        // poll reports POLLERR and POLLHUP whatever is asked, so revents may carry them even when
        // events is 0.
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
            // ApplyLocked runs after the evaluation, which may have changed the socket state that
            // its interest is derived from.
            ApplyLocked(*watch);
            // The notices are posted while mutex_ is held, so here the loop's mutex is taken
            // inside this one.
            return PostNotices(posts) ? TWatchResult::Posted : TWatchResult::Nothing;
        }
        // The function is copied and called after the lock is released. The callback can then
        // watch or unwatch, even itself, without deadlock or destroying the running function.
        fn = watch->fn;
    }
    fn(revents);
    return TWatchResult::Called;
}

bool TEpollLoopSystem::RecheckSockets() {
    std::lock_guard lock(mutex_);
    // recheckDue_ is reset before the pass and set again only if a socket is still unconnected.
    // For example, if a socket is watched at time 0 and connect follows at 120 ms, the passes at
    // 0, 50 and 100 ms find nothing and the next one sees the connection.
    if (!recheckDue_ || *recheckDue_ > SteadyClock::now()) return false;
    recheckDue_.reset();
    std::vector<TPost> posts;
    bool idle = false;
    for (auto& [fd, watch] : watches_) {
        if (!watch->socket || watch->socket->phase != TSocketPhase::Unconnected) continue;
        // Passing revents 0 means the socket is judged without any epoll readiness.
        EvaluateSocket(*watch->socket, fd, 0, posts);
        ApplyLocked(*watch);
        if (watch->socket->phase == TSocketPhase::Unconnected) idle = true;
    }
    if (idle) recheckDue_ = SteadyClock::now() + UnconnectedRecheck;
    return PostNotices(posts);
}

TEpollLoopSystem& System() {
    // The cast is valid because MakeLoopSystem on this platform builds only TEpollLoopSystem.
    return static_cast<TEpollLoopSystem&>(LoopSystem());
}

}  // namespace

namespace loop_detail {

std::unique_ptr<TLoopSystem> MakeLoopSystem() {
    return std::make_unique<TEpollLoopSystem>();
}

// Zero timeout, retried on EINTR. A result of 0 covers both no readiness and a failed poll.
short PollNow(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 ? p.revents : 0;
    }
}

bool InstallSocketWatch(int fd, const TSocketState& state) {
    return System().InstallSocket(fd, state);
}
void ChangeSocketWatch(int fd, const std::function<void(TSocketState&)>& change) {
    System().ChangeSocket(fd, change);
}
void RemoveWatch(int fd) {
    System().Unwatch(fd);
}

}  // namespace loop_detail

TPlatformHandle LoopFd() {
    // The descriptor turns readable for queued items and ready watches, but not for a due socket
    // re-check. That due time reaches an adapter through the next timer delay instead.
    return System().Fd();
}

bool WatchFd(TPlatformHandle fd, TReadiness wanted, std::function<void(TReadiness ready)> fn) {
    // The member WatchFd refuses an empty function, so this returns false.
    if (!fn) return System().WatchFd(fd, PollEventsFor(wanted), {});
    return System().WatchFd(fd, PollEventsFor(wanted),
                            [fn = std::move(fn)](short revents) { fn(ReadinessOf(revents)); });
}
bool ModifyFdWatch(TPlatformHandle fd, TReadiness wanted) {
    return System().ModifyFd(fd, PollEventsFor(wanted));
}
void UnwatchFd(TPlatformHandle fd) {
    System().Unwatch(fd);
}

void MessageBeep() {
    // The bell is written only to a terminal, and a failed write is ignored.
    if (::isatty(STDERR_FILENO) == 1) {
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, "\a", 1);
    }
}

}  // namespace vantor
