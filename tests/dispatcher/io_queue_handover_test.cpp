// The I/O queue's hand-over between threads: records pushed while the consumer is going to
// sleep wake it, order holds across the producers' and the consumers' side of the queue, and
// the memory of records freed on one thread and allocated on another stays intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "dispatcher/io_queue.h"
#include "platform/sync.h"

namespace vantor {
namespace {

constexpr std::uint32_t Generous = 10000;

// A data record of the given capacity filled with `fill` bytes derived from its sequence number.
std::unique_ptr<TDataBuffer> NumberedRecord(std::uint32_t sequence, std::int32_t capacity,
                                            std::int32_t fill) {
    auto record = std::make_unique<TDataBuffer>(capacity);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fill));
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<std::uint8_t>(sequence * 31 + k);
    }
    record->Fill(bytes);
    return record;
}

// Checks a record made by NumberedRecord and returns its sequence number (from the first byte's
// pattern, so both the order and the bytes are checked).
bool RecordIntact(const TDataBuffer& record, std::uint32_t sequence) {
    for (std::int32_t k = 0; k < record.FillCount(); ++k) {
        if (record.Bytes()[k] !=
            static_cast<std::uint8_t>(sequence * 31 + static_cast<std::uint32_t>(k))) {
            return false;
        }
    }
    return true;
}

// One producer pushes numbered records in bursts of varying length, giving up the processor
// between bursts, so the consumer keeps running dry and going back to sleep. The consumer
// waits, then pops everything there is; each record must come in order and intact. A push
// that failed to wake the sleeping consumer would leave records queued while its wait runs
// out.
TEST(IOQueueHandover, ConsumerGoingToSleepIsWokenAndOrderHolds) {
    constexpr std::uint32_t total = 60000;
    // Capacities around the size kept inside the record, and one above it.
    const std::int32_t capacities[] = {1, 16, 255, 256, 257, 600};
    TIOQueue queue;
    std::atomic<bool> stop{false};

    TThread producer([&] {
        std::uint32_t sequence = 0;
        std::uint32_t burst = 1;
        while (sequence < total && !stop.load()) {
            for (std::uint32_t i = 0; i < burst && sequence < total; ++i, ++sequence) {
                const std::int32_t capacity = capacities[sequence % std::size(capacities)];
                queue.Push(NumberedRecord(sequence, capacity,
                                          capacity - static_cast<std::int32_t>(sequence % 2)));
            }
            burst = burst % 7 + 1;
            YieldThread();
        }
    });

    std::uint32_t expected = 0;
    bool stalled = false;
    bool broken = false;
    while (expected < total && !broken) {
        if (queue.WaitForItem(Generous) != TWaitResult::Signalled && queue.Count() > 0) {
            stalled = true;
            break;
        }
        while (std::unique_ptr<TIOBuffer> record = queue.Pop()) {
            auto* data = dynamic_cast<TDataBuffer*>(record.get());
            if (data == nullptr || !RecordIntact(*data, expected) ||
                data->ByteCount() != capacities[expected % std::size(capacities)]) {
                broken = true;
                break;
            }
            ++expected;
        }
    }
    stop = true;
    producer.Join();
    EXPECT_FALSE(stalled) << "records queued while the wait ran out";
    EXPECT_FALSE(broken) << "record " << expected << " out of order or damaged";
    EXPECT_EQ(expected, total);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.QueuedBytes(), 0u);
}

// Records taken over by the consumers' side (by a Peek) and records pushed after that form
// one queue: order, counts and Clear see both.
TEST(IOQueueHandover, BothSidesFormOneQueue) {
    TIOQueue queue;
    std::vector<TIOBuffer*> pushed;
    auto push = [&](std::int32_t capacity) {
        auto record = std::make_unique<TDataBuffer>(capacity);
        pushed.push_back(record.get());
        queue.Push(std::move(record));
    };
    push(10);
    push(20);
    TIOBuffer* head = queue.Peek();  // takes the first two over to the consumers' side
    ASSERT_EQ(head, pushed[0]);
    push(40);
    push(80);
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.QueuedBytes(), 150u);

    // Clear keeps the busy head and frees the rest, on both sides.
    queue.Clear();
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.QueuedBytes(), 10u);
    push(5);
    EXPECT_EQ(queue.Peek(), nullptr) << "the head is still busy";
    std::unique_ptr<TIOBuffer> first = queue.Pop();
    EXPECT_EQ(first.get(), pushed[0]);
    EXPECT_EQ(queue.Peek(), pushed[4]);
    EXPECT_EQ(queue.Pop().get(), pushed[4]);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.QueuedBytes(), 0u);

    // Pops interleaved with pushes keep first-in first-out order.
    std::vector<std::int32_t> order;
    for (std::int32_t i = 1; i <= 12; ++i) {
        queue.Push(std::make_unique<TDataBuffer>(i));
        if (i % 3 == 0) {
            order.push_back(queue.Pop()->ByteCount());
        }
    }
    while (std::unique_ptr<TIOBuffer> record = queue.Pop()) {
        order.push_back(record->ByteCount());
    }
    std::vector<std::int32_t> expected(12);
    for (std::int32_t i = 0; i < 12; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(order, expected);
}

// Records made on one thread and freed on another, far more than are kept for reuse, and by
// threads that end: every new record starts zero-filled with its full capacity, whatever the
// record that had its memory before.
TEST(IOQueueHandover, RecordMemoryReusedAcrossThreads) {
    constexpr int rounds = 3;
    constexpr int perRound = 20000;
    for (int round = 0; round < rounds; ++round) {
        TIOQueue queue;
        std::atomic<bool> dirty{false};
        TThread producer([&] {
            for (int i = 0; i < perRound; ++i) {
                const std::int32_t capacity = TDataBuffer::InlineCapacity - (i % 3);
                auto record = std::make_unique<TDataBuffer>(capacity);
                const std::uint8_t* bytes = record->Bytes();
                if (record->FillCount() != 0 || record->TakenCount() != 0 ||
                    !std::all_of(bytes, bytes + capacity, [](std::uint8_t b) { return b == 0; })) {
                    dirty = true;
                }
                std::vector<std::uint8_t> fill(static_cast<std::size_t>(capacity), 0xA5);
                record->Fill(fill);
                queue.Push(std::move(record));
            }
        });
        TThread consumer([&] {
            int popped = 0;
            while (popped < perRound) {
                if (queue.WaitForItem(Generous) != TWaitResult::Signalled) continue;
                while (std::unique_ptr<TIOBuffer> record = queue.Pop()) ++popped;
            }
        });
        producer.Join();
        consumer.Join();
        EXPECT_FALSE(dirty.load()) << "round " << round;
        EXPECT_EQ(queue.Count(), 0);
    }
}

}  // namespace
}  // namespace vantor
