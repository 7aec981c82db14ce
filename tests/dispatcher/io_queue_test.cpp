// The I/O queue: order, exclusive consumption, byte counts, waiting, and clearing around a busy
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatcher/io_queue.h"
#include "errors/exceptions.h"

namespace vantor {
namespace {

std::unique_ptr<TDataBuffer> DataRecord(std::int32_t capacity, std::vector<std::uint8_t> bytes) {
    auto record = std::make_unique<TDataBuffer>(capacity);
    record->Fill(bytes);
    return record;
}

// Several producers push data and status records while two consumers drain the queue with the
// consumer protocol, taking data records in small pieces. Every piece is stamped with a ticket
// drawn while its consumer holds the head, so the tickets give the order of consumption.
TEST(IOQueue, ProducersAndConsumersLoseNothing) {
    constexpr int producers = 4;
    constexpr int recordsPerProducer = 1500;
    constexpr int totalRecords = producers * recordsPerProducer;

    struct Piece {
        std::int64_t ticket;
        bool status;
        std::uint32_t eventMask;
        std::vector<std::uint8_t> bytes;
    };

    TIOQueue queue;
    std::atomic<std::uint64_t> pushedBytes{0};
    std::atomic<std::uint64_t> poppedBytes{0};
    std::atomic<int> recordsDone{0};
    std::atomic<std::int64_t> nextTicket{0};
    std::atomic<bool> stalled{false};

    // Data record i of producer p: [p, i low, i high, n, n bytes of (p + i + k)], capacity larger
    // than its fill. Every fifth record is a status record with mask p << 16 | i.
    auto produce = [&](int p) {
        for (int i = 0; i < recordsPerProducer; ++i) {
            std::unique_ptr<TIOBuffer> record;
            if (i % 5 == 4) {
                record = std::make_unique<TStatusBuffer>(static_cast<std::uint32_t>(p << 16 | i));
            } else {
                const int n = (i * 7 + p) % 40;
                std::vector<std::uint8_t> bytes = {
                    static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(i & 0xFF),
                    static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(n)};
                for (int k = 0; k < n; ++k) {
                    bytes.push_back(static_cast<std::uint8_t>(p + i + k));
                }
                record = DataRecord(static_cast<std::int32_t>(bytes.size()) + i % 3, bytes);
            }
            pushedBytes += static_cast<std::uint64_t>(record->ByteCount());
            queue.Push(std::move(record));
        }
    };

    auto consume = [&](std::vector<Piece>& pieces, std::size_t pieceSize) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (recordsDone.load() < totalRecords) {
            if (std::chrono::steady_clock::now() > deadline) {
                stalled = true;
                return;
            }
            if (queue.WaitForItem(20) != TWaitResult::Signalled) {
                continue;
            }
            TIOBuffer* head = queue.Peek();
            if (head == nullptr) {
                std::this_thread::yield();  // the other consumer holds the head
                continue;
            }
            Piece piece{nextTicket++, false, 0, {}};
            bool usedUp = true;
            if (auto* status = dynamic_cast<TStatusBuffer*>(head)) {
                piece.status = true;
                piece.eventMask = status->EventMask();
            } else if (auto* data = dynamic_cast<TDataBuffer*>(head)) {
                piece.bytes.resize(pieceSize);
                piece.bytes.resize(static_cast<std::size_t>(data->Take(piece.bytes)));
                usedUp = data->UsedUp();
            }
            pieces.push_back(std::move(piece));
            if (usedUp) {
                std::unique_ptr<TIOBuffer> popped = queue.Pop();
                ASSERT_EQ(popped.get(), head);
                poppedBytes += static_cast<std::uint64_t>(popped->ByteCount());
                ++recordsDone;
            } else {
                head->SetBusy(false);
            }
        }
    };

    std::array<std::vector<Piece>, 2> consumed;
    std::vector<std::thread> threads;
    threads.emplace_back(consume, std::ref(consumed[0]), 5);
    threads.emplace_back(consume, std::ref(consumed[1]), 13);
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back(produce, p);
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_FALSE(stalled.load()) << "consumers stopped making progress";

    // Put the pieces in the order of consumption and rebuild each producer's stream.
    std::vector<Piece> pieces;
    for (auto& list : consumed) {
        std::move(list.begin(), list.end(), std::back_inserter(pieces));
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.ticket < b.ticket; });

    std::array<int, producers> expectedIndex{};
    std::vector<std::uint8_t> pending;  // bytes of the data record being reassembled
    for (const Piece& piece : pieces) {
        if (piece.status) {
            ASSERT_TRUE(pending.empty()) << "status record inside a data record";
            const int p = static_cast<int>(piece.eventMask >> 16);
            const int i = static_cast<int>(piece.eventMask & 0xFFFF);
            ASSERT_LT(p, producers);
            ASSERT_EQ(i, expectedIndex[p]) << "producer " << p;
            ++expectedIndex[p];
            continue;
        }
        pending.insert(pending.end(), piece.bytes.begin(), piece.bytes.end());
        if (pending.size() < 4 || pending.size() < 4u + pending[3]) {
            continue;
        }
        ASSERT_EQ(pending.size(), 4u + pending[3]) << "pieces of two records mixed";
        const int p = pending[0];
        const int i = pending[1] | pending[2] << 8;
        ASSERT_LT(p, producers);
        ASSERT_EQ(i, expectedIndex[p]) << "producer " << p;
        for (std::size_t k = 4; k < pending.size(); ++k) {
            ASSERT_EQ(pending[k], static_cast<std::uint8_t>(p + i + static_cast<int>(k) - 4));
        }
        ++expectedIndex[p];
        pending.clear();
    }
    EXPECT_TRUE(pending.empty());
    for (int p = 0; p < producers; ++p) {
        EXPECT_EQ(expectedIndex[p], recordsPerProducer) << "producer " << p;
    }
    EXPECT_EQ(poppedBytes.load(), pushedBytes.load());
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(IOQueue, PeekPopAndBusyHead) {
    TIOQueue queue;
    EXPECT_EQ(queue.Peek(), nullptr);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.QueuedBytes(), 0u);

    queue.Push(DataRecord(256, std::vector<std::uint8_t>(10, 'x')));
    queue.Push(std::make_unique<TStatusBuffer>(0x80u));
    queue.Push(std::make_unique<TLogBuffer>(1, 2, 3, 4, std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(queue.QueuedBytes(), 256u + 0u + 3u);  // capacity, not fill, of a data record
    EXPECT_EQ(queue.Count(), 3);

    TIOBuffer* head = queue.Peek();
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->Busy());
    EXPECT_EQ(queue.Peek(), nullptr) << "a busy head is not handed out twice";
    head->SetBusy(false);
    EXPECT_EQ(queue.Peek(), head) << "given back, the head is handed out again";

    std::unique_ptr<TIOBuffer> popped = queue.Pop();  // pops a busy head too
    EXPECT_EQ(popped.get(), head);
    EXPECT_EQ(queue.QueuedBytes(), 3u);
    EXPECT_EQ(queue.Count(), 2);
    auto* status = dynamic_cast<TStatusBuffer*>(queue.Peek());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->EventMask(), 0x80u);
    EXPECT_EQ(queue.Pop().get(), status);  // a busy record left in the queue is not freed
}

// Clear frees every record that is not busy, keeps busy ones in their order, and their bytes
// alone stay counted.
TEST(IOQueue, ClearKeepsBusyRecords) {
    TIOQueue queue;
    std::vector<TIOBuffer*> pushed;
    for (std::int32_t capacity : {16, 32, 64, 128}) {
        auto record = std::make_unique<TDataBuffer>(capacity);
        pushed.push_back(record.get());
        queue.Push(std::move(record));
    }
    ASSERT_EQ(queue.Peek(), pushed[0]);
    pushed[2]->SetBusy(true);

    queue.Clear();
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.QueuedBytes(), 16u + 64u);

    std::unique_ptr<TIOBuffer> first = queue.Pop();
    std::unique_ptr<TIOBuffer> second = queue.Pop();
    EXPECT_EQ(first.get(), pushed[0]);
    EXPECT_EQ(second.get(), pushed[2]);
    EXPECT_EQ(queue.QueuedBytes(), 0u);

    // Trimming by popping until the count is under a limit ends once everything is gone.
    queue.Push(std::make_unique<TLogBuffer>(1, 1, 0, 0, std::vector<std::uint8_t>(8, 0)));
    queue.Clear();
    while (queue.QueuedBytes() > 4) {
        ASSERT_NE(queue.Pop(), nullptr) << "bytes counted for records no longer queued";
    }
}

TEST(IOQueue, WaitForItem) {
    TIOQueue queue;
    EXPECT_EQ(queue.WaitForItem(50), TWaitResult::TimedOut);

    // A queue that holds a record answers at once, without consuming the arrival signal.
    queue.Push(std::make_unique<TStatusBuffer>());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.WaitForItem(10000), TWaitResult::Signalled);
    }
    EXPECT_NE(queue.Pop(), nullptr);

    // A push wakes a waiter.
    TIOQueue fresh;
    std::atomic<bool> waiting{false};
    TWaitResult result = TWaitResult::Failed;
    std::thread waiter([&] {
        waiting = true;
        result = fresh.WaitForItem(30000);
    });
    while (!waiting.load()) {
        std::this_thread::yield();
    }
    fresh.Push(std::make_unique<TStatusBuffer>());
    waiter.join();
    EXPECT_EQ(result, TWaitResult::Signalled);
}

TEST(IOQueue, Records) {
    TDataBuffer data(8);
    EXPECT_EQ(data.ByteCount(), 8);
    EXPECT_TRUE(std::all_of(data.Bytes(), data.Bytes() + 8, [](std::uint8_t b) { return b == 0; }));
    const std::uint8_t source[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    EXPECT_EQ(data.Fill(source), 8) << "fills only up to the capacity";
    std::array<std::uint8_t, 3> piece{};
    EXPECT_EQ(data.Take(piece), 3);
    EXPECT_EQ(data.TakenCount(), 3);
    EXPECT_EQ(data.Unread().size(), 5u);
    EXPECT_EQ(data.Unread()[0], 'd');

    // The counts never leave 0 <= taken <= fill <= capacity.
    struct Step {
        bool fill;
        std::int32_t value;
        std::int32_t fillAfter;
        std::int32_t takenAfter;
    };
    const Step steps[] = {
        {true, 100, 8, 3}, {false, 9, 8, 8}, {true, 5, 5, 5}, {false, -1, 5, 0}, {true, -4, 0, 0}};
    for (const Step& s : steps) {
        if (s.fill) {
            data.SetFillCount(s.value);
        } else {
            data.SetTakenCount(s.value);
        }
        EXPECT_EQ(data.FillCount(), s.fillAfter);
        EXPECT_EQ(data.TakenCount(), s.takenAfter);
    }

    TLogBuffer empty(10, 24, 5, 1, {});
    EXPECT_EQ(empty.ByteCount(), 0);
    EXPECT_FALSE(empty.HasPayload());
    EXPECT_TRUE(empty.Payload().empty());

    std::vector<std::uint8_t> bytes = {7, 8, 9};
    TLogBuffer log(1, 1, 1234, 0xFF, bytes);
    bytes[0] = 0;
    EXPECT_EQ(log.ByteCount(), 3);
    EXPECT_EQ(log.EntryKind(), 1);
    EXPECT_EQ(log.EntrySubKind(), 1);
    EXPECT_EQ(log.Stamp(), 1234u);
    EXPECT_EQ(log.EntryValue(), 0xFFu);
    EXPECT_EQ(std::vector<std::uint8_t>(log.Payload().begin(), log.Payload().end()),
              (std::vector<std::uint8_t>{7, 8, 9}))
        << "the record holds its own copy";

    TIOQueue queue;
    EXPECT_THROW(queue.Push(nullptr), EBadArgument);
    EXPECT_THROW(TDataBuffer(-1), EBadArgument);
    EXPECT_EQ(queue.Count(), 0);
}

}  // namespace
}  // namespace vantor
