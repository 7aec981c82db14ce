// The I/O queue and its records.
#include "dispatcher/io_queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

// Compilers without the sanitizer runtime's header (a cross compiler) do without the poisoning.
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "platform/scope_exit.h"
#include "platform/sync.h"

namespace vantor {
namespace {

constexpr const char* ioBufferNoMemory = "Insufficient memory to allocate I/O buffer.";

// How often WaitForItem gives up the processor, looking for a record after each time, before
// it sleeps on the arrival event.
constexpr int ArrivalYields = 8;

// A zero-filled block of size bytes.
std::unique_ptr<std::uint8_t[]> AllocateBlock(std::size_t size) {
    try {
        return std::make_unique<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(ioBufferNoMemory);
    }
}

std::int32_t CheckedCapacity(std::int32_t capacity) {
    if (capacity < 0) {
        throw EBadArgument(errBadArgument);
    }
    return capacity;
}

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
      heapBytes_(capacity > InlineCapacity ? AllocateBlock(static_cast<std::size_t>(capacity))
                                           : nullptr),
      bytes_(heapBytes_ ? heapBytes_.get() : inlineBytes_) {}

// ---- Memory of data records ----
//
// Data records are allocated on the producer's thread and freed on the consumer's; the general
// allocator then makes both threads take the same lock for every record, and on a busy machine
// that costs more than everything else on the receive path. So the blocks of freed records are
// handed back in batches: each thread collects what it frees in a batch, a full batch goes to a
// shared depot, and a thread whose own batch is used up takes a full one from there. The depot
// lock is taken once per batch. What the depot has no room for goes back to the allocator, so
// the memory kept for reuse stays small (at most MaxDepotBatches full batches, plus two
// batches per thread, which are released when the thread ends).

namespace {

constexpr std::size_t RecordBatchSize = 64;
constexpr std::size_t MaxDepotBatches = 64;

// A kept block is marked unusable for the address checker (when the program is built with
// it), so a record used after it was freed is still caught.
void MarkKept(void* block) noexcept {
    ASAN_POISON_MEMORY_REGION(block, sizeof(TDataBuffer));
    static_cast<void>(block);
}

void MarkReused(void* block) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(TDataBuffer));
    static_cast<void>(block);
}

struct TRecordBatch {
    std::array<void*, RecordBatchSize> Blocks{};
    std::size_t Count = 0;

    void ReleaseAll() noexcept {
        for (std::size_t i = 0; i < Count; ++i) {
            MarkReused(Blocks[i]);
            ::operator delete(Blocks[i]);
        }
        Count = 0;
    }
};

// A lock that is constant-initialised and trivially destructible, for C libraries whose
// std::mutex is neither (the depot below must be both). Its holders only move a batch.
class TDepotSpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;
};
using TDepotMutex =
    std::conditional_t<std::is_trivially_destructible_v<std::mutex>, std::mutex, TDepotSpinLock>;

// Never destroyed (trivially destructible and constant-initialised): a record freed while the
// program ends, by whatever thread, can still use it.
struct TRecordDepot {
    TDepotMutex Mutex;
    std::array<TRecordBatch, MaxDepotBatches> Batches{};
    std::size_t Count = 0;
};
static_assert(std::is_trivially_destructible_v<TRecordDepot>);

constinit TRecordDepot recordDepot;

// A thread's own blocks: Spare to allocate from, Freed collecting what the thread frees.
struct TRecordCache {
    TRecordBatch Spare;
    TRecordBatch Freed;

    TRecordCache() = default;
    TRecordCache(const TRecordCache&) = delete;
    TRecordCache& operator=(const TRecordCache&) = delete;
    ~TRecordCache() {
        Spare.ReleaseAll();
        Freed.ReleaseAll();
    }
};

// Each thread's cache hangs in a thread slot, whose clean-up gives the blocks back when the
// thread ends. The slot is never destroyed (it is trivially destructible): records may be
// freed while the program ends.
TThreadSlot& RecordCacheSlot() noexcept {
    static TThreadSlot slot([](void* cache) { delete static_cast<TRecordCache*>(cache); });
    static_assert(std::is_trivially_destructible_v<TThreadSlot>);
    return slot;
}

// The calling thread's cache, made on first use; null when none can be had (the records then
// go to the allocator directly).
TRecordCache* ThreadRecordCache() noexcept {
    TThreadSlot& slot = RecordCacheSlot();
    auto* cache = static_cast<TRecordCache*>(slot.Get());
    if (cache == nullptr) {
        cache = new (std::nothrow) TRecordCache;
        if (cache != nullptr && !slot.Set(cache)) {
            delete cache;
            cache = nullptr;
        }
    }
    return cache;
}

void* ReuseRecordBlock() {
    TRecordCache* const own = ThreadRecordCache();
    if (own == nullptr) {
        return nullptr;
    }
    TRecordCache& cache = *own;
    if (cache.Spare.Count == 0) {
        std::lock_guard guard(recordDepot.Mutex);
        if (recordDepot.Count > 0) {
            cache.Spare = recordDepot.Batches[--recordDepot.Count];
        }
    }
    void* block = nullptr;
    if (cache.Spare.Count > 0) {
        block = cache.Spare.Blocks[--cache.Spare.Count];
    } else if (cache.Freed.Count > 0) {
        block = cache.Freed.Blocks[--cache.Freed.Count];
    }
    if (block != nullptr) {
        MarkReused(block);
    }
    return block;
}

void KeepRecordBlock(void* block) noexcept {
    TRecordCache* const own = ThreadRecordCache();
    if (own == nullptr) {
        ::operator delete(block);
        return;
    }
    TRecordCache& cache = *own;
    MarkKept(block);
    cache.Freed.Blocks[cache.Freed.Count++] = block;
    if (cache.Freed.Count < RecordBatchSize) {
        return;
    }
    {
        std::lock_guard guard(recordDepot.Mutex);
        if (recordDepot.Count < MaxDepotBatches) {
            recordDepot.Batches[recordDepot.Count++] = cache.Freed;
            cache.Freed.Count = 0;
            return;
        }
    }
    cache.Freed.ReleaseAll();
}

}  // namespace

void* TDataBuffer::operator new(std::size_t size) {
    // A class derived from this one has another size and goes to the allocator directly.
    if (size == sizeof(TDataBuffer)) {
        if (void* block = ReuseRecordBlock()) {
            return block;
        }
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(ioBufferNoMemory);
    }
}

void TDataBuffer::operator delete(void* record, std::size_t size) noexcept {
    if (record == nullptr) {
        return;
    }
    if (size == sizeof(TDataBuffer)) {
        KeepRecordBlock(record);
    } else {
        ::operator delete(record);
    }
}

void TDataBuffer::SetFillCount(std::int32_t value) {
    fillCount_ = std::clamp(value, 0, ByteCount());
    takenCount_ = std::min(takenCount_, fillCount_);
}

void TDataBuffer::SetTakenCount(std::int32_t value) {
    takenCount_ = std::clamp(value, 0, fillCount_);
}

std::span<const std::uint8_t> TDataBuffer::Unread() const {
    return {bytes_ + takenCount_, static_cast<std::size_t>(fillCount_ - takenCount_)};
}

std::int32_t TDataBuffer::Take(std::span<std::uint8_t> dest) {
    const auto unread = Unread();
    const std::size_t count = std::min(unread.size(), dest.size());
    if (count > 0) {
        std::memcpy(dest.data(), unread.data(), count);
    }
    takenCount_ += static_cast<std::int32_t>(count);
    return static_cast<std::int32_t>(count);
}

std::int32_t TDataBuffer::Fill(std::span<const std::uint8_t> source) {
    const auto room = static_cast<std::size_t>(ByteCount() - fillCount_);
    const std::size_t count = std::min(room, source.size());
    if (count > 0) {
        std::memcpy(bytes_ + fillCount_, source.data(), count);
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

TIOQueue::~TIOQueue() {
    Clear();
    // What is left is busy: its holder may still be working on it, so it is not freed here.
    for (auto& record : head_) {
        static_cast<void>(record.release());
    }
    for (auto& record : tail_) {
        static_cast<void>(record.release());
    }
}

void TIOQueue::Push(std::unique_ptr<TIOBuffer> record) {
    if (!record) {
        throw EBadArgument(errBadArgument);
    }
    const auto bytes = static_cast<std::uint32_t>(record->ByteCount());
    {
        std::lock_guard guard(tailLock_);
        tail_.push_back(std::move(record));
        pushedBytes_.store(pushedBytes_.load(std::memory_order_relaxed) + bytes,
                           std::memory_order_release);
        pushedCount_.store(pushedCount_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_seq_cst);
    }
    // Pairs with WaitForItem: a waiter announces itself before it reads the count, and the
    // count is stored before the waiters are read (both sequentially consistent), so either
    // the waiter sees this record or this push sees the waiter and wakes it.
    if (waiters_.load(std::memory_order_seq_cst) > 0) {
        arrival_.Set();
    }
}

void TIOQueue::RefillHeadLocked() {
    // Nothing was pushed beyond what the head part has seen removed: no need to disturb the
    // producers' lock. A push counts once its record is linked in the tail part.
    if (pushedCount_.load(std::memory_order_acquire) ==
        removedCount_.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard guard(tailLock_);
    head_.swap(tail_);
}

void TIOQueue::NoteRemovedLocked(const TIOBuffer& record) {
    removedBytes_.store(removedBytes_.load(std::memory_order_relaxed) +
                            static_cast<std::uint32_t>(record.ByteCount()),
                        std::memory_order_release);
    removedCount_.store(removedCount_.load(std::memory_order_relaxed) + 1,
                        std::memory_order_seq_cst);
}

TIOBuffer* TIOQueue::Peek() {
    std::lock_guard guard(headLock_);
    if (head_.empty()) {
        RefillHeadLocked();
    }
    if (head_.empty() || head_.front()->Busy()) {
        return nullptr;
    }
    TIOBuffer* head = head_.front().get();
    head->SetBusy(true);
    return head;
}

std::unique_ptr<TIOBuffer> TIOQueue::Pop() {
    std::lock_guard guard(headLock_);
    if (head_.empty()) {
        RefillHeadLocked();
    }
    if (head_.empty()) {
        return nullptr;
    }
    std::unique_ptr<TIOBuffer> head = std::move(head_.front());
    head_.pop_front();
    NoteRemovedLocked(*head);
    return head;
}

TWaitResult TIOQueue::WaitForItem(std::uint32_t timeoutMs) {
    return WaitForItem(timeoutMs, nullptr);
}

TWaitResult TIOQueue::WaitForItem(std::uint32_t timeoutMs, TEvent* other) {
    if (Count() > 0) {
        return TWaitResult::Signalled;
    }
    if (timeoutMs != 0) {
        // While records stream in, the next one is close: giving the processor away for a
        // moment (to the producer, when both share it) spares the sleep, the producer's signal
        // and the wake-up, which cost system calls and hand the records over one by one.
        for (int i = 0; i < ArrivalYields; ++i) {
            YieldThread();
            if (Count() > 0) {
                return TWaitResult::Signalled;
            }
        }
    }
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    const auto leave = OnScopeExit([this] { waiters_.fetch_sub(1, std::memory_order_seq_cst); });
    if (Count() > 0) {
        return TWaitResult::Signalled;
    }
    if (other == nullptr) {
        return arrival_.Wait(timeoutMs);
    }
    const std::array<TEvent*, 2> events{&arrival_, other};
    switch (WaitForAnyEvent(events, timeoutMs)) {
        case 0:
        case 1:
            return TWaitResult::Signalled;
        case -1:
            return TWaitResult::TimedOut;
        default:
            return TWaitResult::Failed;
    }
}

void TIOQueue::Clear() {
    std::lock_guard guard(headLock_);
    std::lock_guard tailGuard(tailLock_);
    // One list in queue order, then every record that is not busy goes.
    for (auto& record : tail_) {
        head_.push_back(std::move(record));
    }
    tail_.clear();
    std::size_t index = 0;
    while (index < head_.size()) {
        if (head_[index]->Busy()) {
            ++index;
            continue;
        }
        // A freed record no longer counts toward the queued bytes.
        NoteRemovedLocked(*head_[index]);
        head_.erase(head_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

std::uint32_t TIOQueue::QueuedBytes() const {
    // Removed first: whatever that read counts was pushed before the second read, which
    // therefore counts it too.
    const std::uint32_t removed = removedBytes_.load(std::memory_order_acquire);
    return pushedBytes_.load(std::memory_order_acquire) - removed;
}

std::int32_t TIOQueue::Count() const {
    // Removed first: a record removed after that read was pushed before the second one, so
    // the difference never falls below the number of records linked at the second read.
    const std::uint32_t removed = removedCount_.load(std::memory_order_seq_cst);
    return static_cast<std::int32_t>(pushedCount_.load(std::memory_order_seq_cst) - removed);
}

}  // namespace vantor
