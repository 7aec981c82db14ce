// Events on eventfd and the process counters read from /proc.
#include "platform/sync.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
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

// Adds the unit to the eventfd's counter, which makes it readable.
void WriteUnit(int fd) {
    const std::uint64_t one = 1;
    for (;;) {
        ssize_t n = ::write(fd, &one, sizeof one);
        if (n < 0 && errno == EINTR) continue;
        return;  // the counter holds at most this one unit, so it cannot overflow
    }
}

// Takes the eventfd's counter; false when it was zero.
bool ReadUnit(int fd) {
    std::uint64_t value = 0;
    for (;;) {
        ssize_t n = ::read(fd, &value, sizeof value);
        if (n == static_cast<ssize_t>(sizeof value)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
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

TEvent::TEvent(bool manualReset, bool initiallySignalled)
    : manual_(manualReset), state_(initiallySignalled ? 1u : 0u) {
    fd_ = ::eventfd(initiallySignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TEvent::~TEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void TEvent::Set() {
    // Already signalled: nothing to write. The exchange is a read-modify-write even then, so
    // this caller's writes are ordered before the consumer that clears the state.
    if (state_.exchange(1, std::memory_order_acq_rel) == 0) WriteUnit(fd_);
}

bool TEvent::Consume() {
    // Only the thread that read the unit clears the state, and a new unit is written only
    // after that: the state stays set from the write to the clearing, so a readable
    // descriptor always has its signal behind it and poll() never wakes a waiter for nothing.
    if (!ReadUnit(fd_)) return false;
    state_.exchange(0, std::memory_order_acq_rel);
    return true;
}

void TEvent::Reset() {
    if (state_.load(std::memory_order_acquire) == 0) return;
    Consume();
}

bool TEvent::TryTake() {
    if (state_.load(std::memory_order_acquire) == 0) return false;
    if (manual_) return true;
    return Consume();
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
    // A signal already there is taken without a system call; poll() only sleeps until one of
    // the descriptors becomes readable, and the states are tested again after every wake.
    constexpr std::size_t FixedCount = 8;
    std::array<pollfd, FixedCount> fixedFds{};
    std::vector<pollfd> moreFds;
    pollfd* fds = fixedFds.data();
    if (events.size() > FixedCount) {
        moreFds.resize(events.size());
        fds = moreFds.data();
    }
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->TryTake()) return static_cast<int>(i);
        }
        if (!infinite && SteadyClock::now() >= deadline) return -1;
        for (std::size_t i = 0; i < events.size(); ++i) fds[i] = pollfd{events[i]->Fd(), POLLIN, 0};
        int r = ::poll(fds, events.size(), RemainingMs(infinite, deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -2;
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) return -2;
        }
        // Readable or timed out: the loop takes a signal that is there (another waiter may have
        // been faster) and then checks the deadline.
    }
}

void YieldThread() {
    std::this_thread::yield();
}

int ProcessThreadCount() {
    return CountDirEntries("/proc/self/task");
}

int ProcessFdCount() {
    // The directory listing holds a descriptor of its own while it is read.
    int n = CountDirEntries("/proc/self/fd");
    return n > 0 ? n - 1 : n;
}

TThreadSlot::TThreadSlot(TCleanUp cleanUp) noexcept {
    pthread_key_t key{};
    valid_ = ::pthread_key_create(&key, cleanUp) == 0;
    key_ = static_cast<std::uint32_t>(key);
}

void* TThreadSlot::Get() const noexcept {
    return valid_ ? ::pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr;
}

bool TThreadSlot::Set(void* value) noexcept {
    return valid_ && ::pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}

}  // namespace vantor
