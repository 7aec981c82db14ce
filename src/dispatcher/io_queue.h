// The I/O queue: heap records carried from producer threads to one consumer at a time, in
// arrival order. A dispatcher owns two: the input queue (data and status records from the
// serial device layer) and the log queue (log records).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "platform/sync.h"

namespace vantor {

// Base of the queue records. Busy is set while one consumer works on the record; ByteCount is
// what the record adds to the queue's byte count.
class TIOBuffer {
public:
    virtual ~TIOBuffer() = default;
    TIOBuffer(const TIOBuffer&) = delete;
    TIOBuffer& operator=(const TIOBuffer&) = delete;

    // Busy may be cleared by its holder without the queue lock.
    bool Busy() const { return busy_.load(std::memory_order_acquire); }
    void SetBusy(bool value) { busy_.store(value, std::memory_order_release); }
    std::int32_t ByteCount() const { return byteCount_; }

protected:
    explicit TIOBuffer(std::int32_t byteCount) : byteCount_(byteCount) {}

private:
    std::atomic<bool> busy_{false};
    std::int32_t byteCount_;
};

// A chunk of received bytes: ByteCount is the capacity, FillCount the number of valid bytes,
// TakenCount the number already handed to the consumer. 0 <= TakenCount <= FillCount <=
// ByteCount always holds: the setters clamp into that range.
//
// A block of up to InlineCapacity bytes (the serial reader's record size) is kept inside the
// record, so that such a record is one allocation instead of two: records are allocated by the
// producer's thread and freed by the consumer's, and each allocation freed on the other thread
// contends for the allocator's lock.
class TDataBuffer : public TIOBuffer {
public:
    static constexpr std::int32_t InlineCapacity = 256;

    // A zero-filled block of capacity bytes. Raises EBadArgument for a negative capacity and
    // EOutOfMemory "Insufficient memory to allocate I/O buffer." when it cannot be allocated.
    explicit TDataBuffer(std::int32_t capacity);

    // The record holds its block inline: a failed allocation of the record is the failed
    // allocation of its block and raises the same EOutOfMemory. The memory of freed records is
    // reused for new ones (see io_queue.cpp).
    static void* operator new(std::size_t size);
    static void operator delete(void* record, std::size_t size) noexcept;

    std::uint8_t* Bytes() { return bytes_; }
    const std::uint8_t* Bytes() const { return bytes_; }
    std::int32_t FillCount() const { return fillCount_; }
    void SetFillCount(std::int32_t value);
    std::int32_t TakenCount() const { return takenCount_; }
    void SetTakenCount(std::int32_t value);

    // The valid bytes not yet taken.
    std::span<const std::uint8_t> Unread() const;
    // Copies up to dest.size() unread bytes into dest and advances TakenCount; returns the count.
    std::int32_t Take(std::span<std::uint8_t> dest);
    // Appends up to the free room from source after FillCount; returns the count stored.
    std::int32_t Fill(std::span<const std::uint8_t> source);
    bool UsedUp() const { return takenCount_ >= fillCount_; }

private:
    std::unique_ptr<std::uint8_t[]> heapBytes_;  // only for a capacity above InlineCapacity
    std::uint8_t* bytes_;                        // inlineBytes_ or heapBytes_
    std::int32_t fillCount_ = 0;
    std::int32_t takenCount_ = 0;
    std::uint8_t inlineBytes_[InlineCapacity] = {};
};

// The communication event bits that one wait for device events returned. ByteCount is 0.
class TStatusBuffer : public TIOBuffer {
public:
    TStatusBuffer() : TIOBuffer(0) {}
    explicit TStatusBuffer(std::uint32_t eventMask) : TIOBuffer(0), eventMask_(eventMask) {}

    std::uint32_t EventMask() const { return eventMask_; }
    void SetEventMask(std::uint32_t value) { eventMask_ = value; }

private:
    std::uint32_t eventMask_ = 0;
};

// One log entry with a copy of its data bytes; ByteCount is the payload length.
class TLogBuffer : public TIOBuffer {
public:
    // Copies the data (none when empty). Raises EBadArgument when data is longer than a 32-bit
    // count and EOutOfMemory when the copy cannot be allocated.
    TLogBuffer(std::uint8_t entryKind, std::uint16_t entrySubKind, std::uint32_t stamp,
               std::uint32_t entryValue, std::span<const std::uint8_t> data);

    std::uint8_t EntryKind() const { return entryKind_; }
    std::uint16_t EntrySubKind() const { return entrySubKind_; }
    std::uint32_t Stamp() const { return stamp_; }
    std::uint32_t EntryValue() const { return entryValue_; }
    // Empty (and no block held) when ByteCount is 0.
    std::span<const std::uint8_t> Payload() const;
    bool HasPayload() const { return payload_ != nullptr; }

private:
    std::uint8_t entryKind_;
    std::uint16_t entrySubKind_;
    std::uint32_t stamp_;
    std::uint32_t entryValue_;
    std::unique_ptr<std::uint8_t[]> payload_;
};

// Thread-safe first-in first-out queue of records. Any thread may call any operation.
//
// Consumer protocol: Peek(); a null result means nothing to consume now. A consumer that cannot
// use the kind of record it got clears Busy and stops (records are handled strictly in order).
// Otherwise it uses the record outside the lock and then either Pop()s it (used up) or clears
// Busy, leaving it at the head for the next consumer.
//
// The list is kept in two parts, so that a producer and a consumer working at the same time
// rarely meet on a lock: the tail part, which Push appends to under the tail lock, and the head
// part, which Peek and Pop work on under the head lock. When the head part has run empty, the
// consumer takes over the whole tail part at once (holding both locks, the head lock first).
// The queue's order is the head part followed by the tail part.
class TIOQueue {
public:
    TIOQueue();
    // Clears the queue; records still Busy then are unlinked without being freed (their holder
    // may still be working on them).
    ~TIOQueue();
    TIOQueue(const TIOQueue&) = delete;
    TIOQueue& operator=(const TIOQueue&) = delete;

    // Appends the record at the tail, adds its ByteCount to QueuedBytes and signals the arrival
    // event when a WaitForItem may be sleeping on it. Raises EBadArgument for a null record.
    void Push(std::unique_ptr<TIOBuffer> record);
    // The head, marked Busy, or null when the queue is empty or the head is already Busy. The
    // record stays linked and owned by the queue.
    TIOBuffer* Peek();
    // Unlinks and returns the head whatever its Busy flag says; null when empty.
    std::unique_ptr<TIOBuffer> Pop();
    // Signalled at once when the queue holds a record; otherwise waits on the arrival event.
    // A push wakes one sleeping waiter; pushes that come together merge into one signal, as
    // for any auto-reset event. A wake may find the queue emptied by another consumer.
    TWaitResult WaitForItem(std::uint32_t timeoutMs);
    // The same, and the wait also ends (Signalled) when other is signalled; an auto-reset
    // signal of other is consumed. Null other: as above.
    TWaitResult WaitForItem(std::uint32_t timeoutMs, TEvent* other);
    // Frees every record that is not Busy; Busy records stay in place.
    void Clear();

    // Sum of ByteCount over the records pushed and not yet popped or freed.
    std::uint32_t QueuedBytes() const;
    // The number of records linked. While other threads push or pop it may count a record
    // that is just being removed, but never misses one whose Push has returned.
    std::int32_t Count() const;

private:
    // Makes the tail part the head part when the head part is empty. Holds headLock_.
    void RefillHeadLocked();
    // Counts a record as removed. Holds headLock_.
    void NoteRemovedLocked(const TIOBuffer& record);

    // The totals are kept as running sums on each side (written only under that side's lock),
    // so that neither side writes a cache line the other one writes; differences are taken
    // modulo 2^32.
    static constexpr std::size_t SideAlign = 64;

    alignas(SideAlign) mutable TRecursiveLock headLock_;
    std::deque<std::unique_ptr<TIOBuffer>> head_;
    std::atomic<std::uint32_t> removedCount_{0};
    std::atomic<std::uint32_t> removedBytes_{0};

    alignas(SideAlign) mutable TRecursiveLock tailLock_;
    std::deque<std::unique_ptr<TIOBuffer>> tail_;
    std::atomic<std::uint32_t> pushedCount_{0};
    std::atomic<std::uint32_t> pushedBytes_{0};

    // Threads inside WaitForItem. A push signals the arrival event only while this is
    // non-zero: with a steady stream the consumer finds records queued and never sleeps, so
    // the pushes cost no system call.
    alignas(SideAlign) std::atomic<std::int32_t> waiters_{0};
    TEvent arrival_;
};

}  // namespace vantor
