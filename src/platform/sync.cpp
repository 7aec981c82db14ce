// Events on eventfd, the thread wrapper and the process counters read from /proc.
#include "platform/sync.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vantor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Remaining milliseconds for poll(): -1 without limit, otherwise what is left until deadline.
int RemainingMs(bool infinite, SteadyClock::time_point deadline) {
    if (infinite) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return 0;
    if (left > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<int>(left);
}

// Takes the signal of an eventfd; false when another waiter was faster (or nothing was set).
bool ConsumeSignal(int fd) {
    std::uint64_t value = 0;
    for (;;) {
        ssize_t n = ::read(fd, &value, sizeof value);
        if (n == static_cast<ssize_t>(sizeof value)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

bool IsSignalled(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & POLLIN) != 0;
    }
}

int CountDirEntries(const char* path) {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

TEvent::TEvent(bool manualReset, bool initiallySignalled) : manual_(manualReset) {
    fd_ = ::eventfd(initiallySignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TEvent::~TEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void TEvent::Set() {
    // The counter only ever needs to be non-zero; repeated sets merge into one signal because
    // a read takes the whole counter.
    sets_.fetch_add(1, std::memory_order_release);
    std::uint64_t one = 1;
    for (;;) {
        ssize_t n = ::write(fd_, &one, sizeof one);
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN only at a counter near 2^64: it is signalled anyway
    }
}

void TEvent::Reset() {
    ConsumeSignal(fd_);
}

TWaitResult TEvent::Wait(std::uint32_t timeoutMs) {
    TEvent* self = this;
    int r = WaitForAnyEvent(std::span<TEvent* const>(&self, 1), timeoutMs);
    if (r == 0) return TWaitResult::Signalled;
    if (r == -1) return TWaitResult::TimedOut;
    return TWaitResult::Failed;
}

int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs) {
    if (events.empty()) return -2;
    for (TEvent* e : events) {
        if (e == nullptr) return -2;
    }
    const bool infinite = timeoutMs == Infinite;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    std::vector<pollfd> fds(events.size());
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) fds[i] = pollfd{events[i]->Fd(), POLLIN, 0};
        int r = ::poll(fds.data(), fds.size(), RemainingMs(infinite, deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -2;
        }
        if (r == 0) {
            if (!infinite && SteadyClock::now() >= deadline) return -1;
            continue;
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) return -2;
            if ((fds[i].revents & POLLIN) == 0) continue;
            const bool taken =
                events[i]->IsManualReset() ? IsSignalled(fds[i].fd) : ConsumeSignal(fds[i].fd);
            if (taken) {
                events[i]->Acquire();
                return static_cast<int>(i);
            }
            // Another waiter took the signal first: keep waiting.
        }
        if (!infinite && SteadyClock::now() >= deadline) return -1;
    }
}

TThread::TThread(std::function<void()> body) {
    Start(std::move(body));
}

TThread::~TThread() {
    if (!thread_.joinable()) return;
    // A thread that drops its own wrapper cannot join itself: let it run out.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

TThread& TThread::operator=(TThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void TThread::Start(std::function<void()> body) {
    if (thread_.joinable()) throw std::logic_error("thread already started");
    thread_ = std::thread(std::move(body));
}

void TThread::Join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void TThread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

std::thread::id CurrentThreadId() {
    return std::this_thread::get_id();
}

int ProcessThreadCount() {
    return CountDirEntries("/proc/self/task");
}

int ProcessFdCount() {
    // The directory listing holds a descriptor of its own while it is read.
    int n = CountDirEntries("/proc/self/fd");
    return n > 0 ? n - 1 : n;
}

}  // namespace vantor
