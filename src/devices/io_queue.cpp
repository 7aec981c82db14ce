// The I/O queue and its records.
#include "devices/io_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "errors/error_codes.h"
#include "errors/exceptions.h"

namespace vantor {
namespace {

// The message carried by EOutOfMemory when a buffer or payload block cannot be allocated.
constexpr const char* ioBufferNoMemory = "Insufficient memory to allocate I/O buffer.";

// A zero-filled block of size bytes.
std::unique_ptr<std::uint8_t[]> AllocateBlock(std::size_t size) {
    // A failed allocation is reported as the program's own EOutOfMemory instead of std::bad_alloc.
    try {
        return std::make_unique<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(ioBufferNoMemory);
    }
}

// This runs in the initializer list before bytes_ is allocated, so a negative capacity throws
// before any memory is taken.
std::int32_t CheckedCapacity(std::int32_t capacity) {
    if (capacity < 0) {
        throw EBadArgument(errBadArgument);
    }
    return capacity;
}

// A ByteCount is int32, so a payload longer than int32 max is rejected rather than truncated.
std::int32_t CheckedLength(std::size_t length) {
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw EBadArgument(errBadArgument);
    }
    return static_cast<std::int32_t>(length);
}

}  // namespace

// ---- TDataBuffer ----

TDataBuffer::TDataBuffer(std::int32_t capacity)
    : TIOBuffer(CheckedCapacity(capacity)),
      bytes_(AllocateBlock(static_cast<std::size_t>(capacity))) {}

// The fill count is clamped to [0, capacity], and the taken count is pulled down with it so that
// taken <= fill always holds. With fill 10 and taken 8, SetFillCount(5) leaves both at 5.
void TDataBuffer::SetFillCount(std::int32_t value) {
    fillCount_ = std::clamp(value, 0, ByteCount());
    takenCount_ = std::min(takenCount_, fillCount_);
}

// The taken count can never pass the fill count, so Unread never has a negative length.
void TDataBuffer::SetTakenCount(std::int32_t value) {
    takenCount_ = std::clamp(value, 0, fillCount_);
}

std::span<const std::uint8_t> TDataBuffer::Unread() const {
    return {bytes_.get() + takenCount_, static_cast<std::size_t>(fillCount_ - takenCount_)};
}

// Copies min(unread, dest) bytes from the read position and advances the taken count by that much.
// It returns 0 when nothing is unread or dest is empty.
std::int32_t TDataBuffer::Take(std::span<std::uint8_t> dest) {
    const auto unread = Unread();
    const std::size_t count = std::min(unread.size(), dest.size());
    if (count > 0) {
        std::memcpy(dest.data(), unread.data(), count);
    }
    takenCount_ += static_cast<std::int32_t>(count);
    return static_cast<std::int32_t>(count);
}

// Appends at the fill position up to the remaining capacity. Any source bytes beyond that are left
// out, and the return value tells the caller how many went in.
std::int32_t TDataBuffer::Fill(std::span<const std::uint8_t> source) {
    const auto room = static_cast<std::size_t>(ByteCount() - fillCount_);
    const std::size_t count = std::min(room, source.size());
    if (count > 0) {
        std::memcpy(bytes_.get() + fillCount_, source.data(), count);
    }
    fillCount_ += static_cast<std::int32_t>(count);
    return static_cast<std::int32_t>(count);
}

// ---- TLogBuffer ----

TLogBuffer::TLogBuffer(std::uint8_t entryKind, std::uint16_t entrySubKind, std::uint32_t stamp,
                       std::uint32_t entryValue, std::span<const std::uint8_t> data)
    : TIOBuffer(CheckedLength(data.size())),
      entryKind_(entryKind),
      entrySubKind_(entrySubKind),
      stamp_(stamp),
      entryValue_(entryValue) {
    // An empty payload leaves payload_ null, and Payload() then returns an empty span.
    if (!data.empty()) {
        payload_ = AllocateBlock(data.size());
        std::memcpy(payload_.get(), data.data(), data.size());
    }
}

std::span<const std::uint8_t> TLogBuffer::Payload() const {
    if (!payload_) {
        return {};
    }
    return {payload_.get(), static_cast<std::size_t>(ByteCount())};
}

// ---- TIOQueue ----

TIOQueue::TIOQueue() : arrival_(/*manualReset=*/false, /*initiallySignalled=*/false) {}

// Only records not marked busy are freed by Clear.
TIOQueue::~TIOQueue() {
    Clear();
    // What is left is busy: its holder may still be working on it, so it is not freed here.
    for (auto& record : records_) {
        static_cast<void>(record.release());
    }
}

// count_ is stored under the lock so Count() can read it without locking. The event is set only
// after the lock is released.
void TIOQueue::Push(std::unique_ptr<TIOBuffer> record) {
    if (!record) {
        throw EBadArgument(errBadArgument);
    }
    {
        std::lock_guard guard(lock_);
        queuedBytes_ += static_cast<std::uint32_t>(record->ByteCount());
        records_.push_back(std::move(record));
        count_.store(static_cast<std::int32_t>(records_.size()), std::memory_order_release);
    }
    arrival_.Set();
}

// Only the head is offered, and it is marked busy. A second Peek returns null while that head
// stays busy.
TIOBuffer* TIOQueue::Peek() {
    std::lock_guard guard(lock_);
    if (records_.empty() || records_.front()->Busy()) {
        return nullptr;
    }
    TIOBuffer* head = records_.front().get();
    head->SetBusy(true);
    return head;
}

// Pop takes the head whether or not it is busy and hands its ownership to the caller.
std::unique_ptr<TIOBuffer> TIOQueue::Pop() {
    std::lock_guard guard(lock_);
    if (records_.empty()) {
        return nullptr;
    }
    std::unique_ptr<TIOBuffer> head = std::move(records_.front());
    records_.pop_front();
    queuedBytes_ -= static_cast<std::uint32_t>(head->ByteCount());
    count_.store(static_cast<std::int32_t>(records_.size()), std::memory_order_release);
    return head;
}

// Checking Count first returns at once when records are already waiting, so the wait does not
// depend on a Set that may already have been used up.
TWaitResult TIOQueue::WaitForItem(std::uint32_t timeoutMs) {
    if (Count() > 0) {
        return TWaitResult::Signalled;
    }
    return arrival_.Wait(timeoutMs);
}

// Busy records keep their place, and every other record is erased in order. [A busy, B, C] becomes
// [A].
void TIOQueue::Clear() {
    std::lock_guard guard(lock_);
    std::size_t index = 0;
    while (index < records_.size()) {
        if (records_[index]->Busy()) {
            ++index;
            continue;
        }
        // A freed record no longer counts toward the queued bytes.
        queuedBytes_ -= static_cast<std::uint32_t>(records_[index]->ByteCount());
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    count_.store(static_cast<std::int32_t>(records_.size()), std::memory_order_release);
}

std::uint32_t TIOQueue::QueuedBytes() const {
    std::lock_guard guard(lock_);
    return queuedBytes_;
}

}  // namespace vantor
