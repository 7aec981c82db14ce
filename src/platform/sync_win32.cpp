// Events on Win32 event objects and the process counters of the system.
// winsock2.h must come before windows.h, and windows.h before the rest.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <system_error>
#include <vector>

#include "platform/handle_win32.h"
#include "platform/sync.h"

namespace vantor {

TEvent::TEvent(bool manualReset, bool initiallySignalled)
    : manual_(manualReset), state_(initiallySignalled ? 1u : 0u) {
    HANDLE event = ::CreateEventW(nullptr, manualReset ? TRUE : FALSE,
                                  initiallySignalled ? TRUE : FALSE, nullptr);
    if (event == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    }
    fd_ = PlatformFromHandle(event);
}

TEvent::~TEvent() {
    if (fd_ != NoPlatformHandle) ::CloseHandle(HandleFromPlatform(fd_));
}

// The event object keeps the signalled state itself and releases waiters as the header
// describes (auto-reset: one per signal); state_ of the POSIX build is not used here.
void TEvent::Set() {
    ::SetEvent(HandleFromPlatform(fd_));
}

void TEvent::Reset() {
    ::ResetEvent(HandleFromPlatform(fd_));
}

bool TEvent::TryTake() {
    return ::WaitForSingleObject(HandleFromPlatform(fd_), 0) == WAIT_OBJECT_0;
}

bool TEvent::Consume() {
    return TryTake();
}

TWaitResult TEvent::Wait(std::uint32_t timeoutMs) {
    switch (::WaitForSingleObject(HandleFromPlatform(fd_), timeoutMs)) {
        case WAIT_OBJECT_0:
            return TWaitResult::Signalled;
        case WAIT_TIMEOUT:
            return TWaitResult::TimedOut;
        case WAIT_ABANDONED:
            return TWaitResult::Abandoned;
        default:
            return TWaitResult::Failed;
    }
}

int WaitForAnyEvent(std::span<TEvent* const> events, std::uint32_t timeoutMs) {
    // The system waits on at most MAXIMUM_WAIT_OBJECTS handles at once.
    if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return -2;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i] == nullptr) return -2;
        handles[i] = HandleFromPlatform(events[i]->Fd());
    }
    const DWORD count = static_cast<DWORD>(events.size());
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r < WAIT_OBJECT_0 + count) return static_cast<int>(r - WAIT_OBJECT_0);
    if (r == WAIT_TIMEOUT) return -1;
    return -2;
}

void YieldThread() {
    ::SwitchToThread();
}

int ProcessThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

int ProcessFdCount() {
    // The handles of the process: the counterpart of its open descriptors. -1 where the
    // system keeps no count (Wine reports 0, which a real process never has).
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count) || count == 0) return -1;
    return static_cast<int>(count);
}

// Fiber-local storage: its call-back runs on the ending thread with the thread's value (the
// call-back types differ only in a calling convention this system does not have on x86-64).
TThreadSlot::TThreadSlot(TCleanUp cleanUp) noexcept {
    const DWORD index =
        ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(reinterpret_cast<void (*)()>(cleanUp)));
    valid_ = index != FLS_OUT_OF_INDEXES;
    key_ = static_cast<std::uint32_t>(index);
}

void* TThreadSlot::Get() const noexcept {
    return valid_ ? ::FlsGetValue(key_) : nullptr;
}

bool TThreadSlot::Set(void* value) noexcept {
    return valid_ && ::FlsSetValue(key_, value) != FALSE;
}

}  // namespace vantor
