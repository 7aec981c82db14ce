// The dispatch thread: delivery from the device layer to the handlers, the main-thread bridge,
// window handlers, deferred close, handler exceptions, and a 64 MiB stream under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "fixtures/fake_device_layer.h"
#include "platform/message_loop.h"

namespace vantor {
namespace {

using testing::TFakeDeviceLayer;
using testing::WaitFor;
using TMode = TFakeDeviceLayer::TMode;

class DispatchThread : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
    void TearDown() override { SetThreadExceptionDisplay({}); }
};

// A thread-safe recording handler.
struct TRecorder {
    std::mutex Mutex;
    std::vector<std::uint32_t> Messages;
    std::string Read;
    std::atomic<int> Calls{0};
    std::atomic<bool> OnMainThread{false};
    std::function<void(TRecorder&, std::uint32_t, std::uint32_t)> Action;

    void Handle(std::uint32_t msg, std::uint32_t wParam, std::int32_t /*lParam*/) {
        {
            std::lock_guard guard(Mutex);
            Messages.push_back(msg);
        }
        OnMainThread.store(IsMainThread());
        if (Action) Action(*this, msg, wParam);
        Calls.fetch_add(1);
    }
    std::string ReadText() {
        std::lock_guard guard(Mutex);
        return Read;
    }
    std::vector<std::uint32_t> Seen() {
        std::lock_guard guard(Mutex);
        return Messages;
    }
};

constexpr TMethodProc RecorderProc = &MethodTrampoline<&TRecorder::Handle>;

std::function<void(TRecorder&, std::uint32_t, std::uint32_t)> ReadAll(TDizBaseDispatcher& d) {
    return [&d](TRecorder& r, std::uint32_t msg, std::uint32_t count) {
        if (msg != MsgTriggerAvail) return;
        std::string bytes(count, '\0');
        if (d.GetBlock(bytes.data(), static_cast<std::int32_t>(count)) ==
            static_cast<std::int32_t>(count)) {
            std::lock_guard guard(r.Mutex);
            r.Read += bytes;
        }
    };
}

TEST_F(DispatchThread, ReceivedBytesReachTheHandlersOnTheDispatchThread) {
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    EXPECT_EQ(d.ActiveThreadCount(), 1);
    TRecorder r;
    r.Action = ReadAll(d);
    d.AddMethodHandler(RecorderProc, &r);
    d.SetAvailLength(1);

    d.PushReceived("hello ", 2);
    d.PushReceived("world", 3);
    ASSERT_TRUE(WaitFor([&] { return r.ReadText() == "hello world"; }));
    EXPECT_FALSE(r.OnMainThread.load());

    d.ClosePort();
    EXPECT_TRUE(WaitFor([&] { return !d.DispatcherActive(); }));
    EXPECT_EQ(d.ActiveThreadCount(), 0);
    EXPECT_EQ(d.DispatchBuffer(), nullptr);
}

TEST_F(DispatchThread, AStatusRecordIsHandledBeforeTheDataBehindIt) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    TRecorder r;
    r.Action = ReadAll(d);
    d.AddMethodHandler(RecorderProc, &r);
    d.SetAvailLength(1);
    const std::int32_t cts = d.AddStatusTrigger(StatusModem);
    ASSERT_EQ(d.SetStatusTrigger(cts, static_cast<std::uint16_t>(MsCTS << 8), true), 0);

    d.SetModemSignals(MsCTS);
    d.PushStatus(EvCTS);
    d.PushReceived("data");
    EXPECT_EQ(d.DeviceInCount(), 0) << "the status record blocks reading";
    d.ServicePass();
    EXPECT_EQ(r.Seen(), (std::vector<std::uint32_t>{MsgTriggerStatus, MsgTriggerAvail}));
    EXPECT_EQ(r.ReadText(), "data");
    EXPECT_EQ(d.LastEventWord(), EvCTS);
    EXPECT_EQ(d.ModemStatus() & MsCTS, MsCTS);
}

TEST_F(DispatchThread, ClosingFromInsideAHandlerIsFinishedByTheDispatchThread) {
    auto d = std::make_unique<TFakeDeviceLayer>();
    ASSERT_EQ(d->Open(), 0);
    TRecorder closer;
    TRecorder later;
    std::atomic<bool> deviceClosedAtOnce{false};
    std::atomic<bool> buffersKept{false};
    closer.Action = [&](TRecorder&, std::uint32_t msg, std::uint32_t) {
        if (msg != MsgTriggerAvail) return;
        d->ClosePort();
        deviceClosedAtOnce.store(d->DeviceId() == -1);
        buffersKept.store(d->DispatchBuffer() != nullptr && d->InCount() > 0);
    };
    d->AddMethodHandler(RecorderProc, &closer);
    d->AddMethodHandler(RecorderProc, &later);
    d->SetAvailLength(1);
    d->PushReceived("bye");

    ASSERT_TRUE(WaitFor([&] { return closer.Calls.load() == 1 && !d->DispatcherActive(); }));
    EXPECT_TRUE(deviceClosedAtOnce.load());
    EXPECT_TRUE(buffersKept.load()) << "the buffers stay until the handler returns";
    EXPECT_TRUE(d->DeferredClose());
    EXPECT_EQ(later.Calls.load(), 0) << "no further handler of that notice";
    EXPECT_EQ(d->ActiveThreadCount(), 0);
    EXPECT_EQ(d->DispatchBuffer(), nullptr) << "released by the ending dispatch thread";
    EXPECT_EQ(d->ThreadRef(TThreadRole::Dispatch), nullptr);
    d.reset();
}

TEST_F(DispatchThread, AnExceptionInAHandlerEndsTheThreadAndIsReportedOnce) {
    std::mutex mutex;
    std::vector<std::string> shown;
    SetThreadExceptionDisplay([&](const std::string& message) {
        std::lock_guard guard(mutex);
        shown.push_back(message);
    });
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    TRecorder r;
    r.Action = [](TRecorder&, std::uint32_t, std::uint32_t) { throw EBadArgument(errBadArgument); };
    d.AddMethodHandler(RecorderProc, &r);
    d.SetAvailLength(1);
    d.PushReceived("boom");

    // The thread ends first and shows the exception on its way out.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(mutex);
        return !d.DispatcherActive() && !shown.empty();
    }));
    EXPECT_FALSE(d.InNotification());
    d.PushReceived("more");
    {
        std::lock_guard guard(mutex);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "Bad argument passed to function");
    }
    EXPECT_EQ(r.Calls.load(), 0) << "the handler never returned";
    EXPECT_EQ(d.InCount(), 4) << "nothing consumed, later reads still work";
    std::string rest(4, '\0');
    EXPECT_EQ(d.GetBlock(rest.data(), 4), 4);
    EXPECT_EQ(rest, "boom");
    d.ClosePort();
    EXPECT_EQ(d.DispatchBuffer(), nullptr);
}

TEST_F(DispatchThread, MainThreadBridgeAndWindowHandlersRunOnTheMainThread) {
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    TRecorder onMain;
    onMain.Action = ReadAll(d);
    d.AddMethodHandler(RecorderProc, &onMain, true);

    std::atomic<bool> bridged{false};
    TRecorder onDispatch;
    onDispatch.Action = [&](TRecorder&, std::uint32_t, std::uint32_t) {
        if (TDizDispatcherThread* thread = d.ThreadRef(TThreadRole::Dispatch)) {
            thread->RunOnMainThread([&] { bridged.store(IsMainThread()); });
        }
    };
    d.AddMethodHandler(RecorderProc, &onDispatch);

    std::vector<std::pair<std::uint32_t, TLParam>> windowSaw;
    RegisterWindowClass("dispatchThreadTestWindow",
                        [](TWnd, std::uint32_t, TWParam, TLParam) { return TLResult{0}; });
    const TWnd window = CreateWindowOfClass("dispatchThreadTestWindow",
                                            [&](TWnd, std::uint32_t msg, TWParam, TLParam lParam) {
                                                windowSaw.emplace_back(msg, lParam);
                                                return TLResult{0};
                                            });
    d.AddWindowHandler(window);
    d.UpdateHandlerService(1);
    d.SetAvailLength(1);
    d.PushReceived("xyz");

    ASSERT_TRUE(WaitFor([&] { return !windowSaw.empty() && bridged.load(); }));
    EXPECT_TRUE(onMain.OnMainThread.load());
    EXPECT_FALSE(onDispatch.OnMainThread.load());
    EXPECT_EQ(onMain.ReadText(), "xyz");
    EXPECT_EQ(windowSaw[0].first, MsgTriggerAvail);
    EXPECT_EQ(static_cast<std::uint32_t>(windowSaw[0].second) >> 16,
              static_cast<std::uint32_t>(d.Handle()));
    d.ClosePort();
    DestroyWindow(window);
}

TEST_F(DispatchThread, ArmedTimersFireFromTheDispatchThread) {
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    TRecorder r;
    d.AddMethodHandler(RecorderProc, &r);
    const std::int32_t timer = d.AddTimer();
    ASSERT_EQ(d.ArmTimer(timer, 1, true), 0);
    ASSERT_TRUE(WaitFor([&] { return r.Calls.load() == 1; }));
    EXPECT_EQ(r.Seen(), std::vector<std::uint32_t>{MsgTriggerTimer});
}

// With nothing to do the dispatch thread sleeps without a time limit: what makes a pass
// worthwhile wakes it. Bytes that came while no notice was asked for are noticed once a
// length is set; the kill flag ends the thread.
TEST_F(DispatchThread, ASleepingDispatchThreadWakesForWhatNeedsAPass) {
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    TRecorder r;
    r.Action = ReadAll(d);
    d.AddMethodHandler(RecorderProc, &r);
    d.PushReceived("quiet");
    ASSERT_TRUE(WaitFor([&] { return d.InCount() == 5; }));
    EXPECT_EQ(r.Calls.load(), 0);
    d.SetAvailLength(1);
    ASSERT_TRUE(WaitFor([&] { return r.ReadText() == "quiet"; }));
    d.SetKillFlag(true);
    EXPECT_TRUE(WaitFor([&] { return d.ThreadRef(TThreadRole::Dispatch) == nullptr; }));
    d.ClosePort();
}

// ---------------------------------------------------------------------------------------------
// Stress: a producer pushes a long stream in records of random size while two method handlers
// read it; the first reads every notice completely in random chunks, the second a random
// prefix of each notice. Every byte must reach the first exactly once and in order, and the
// second must always see the bytes of the notice's start.

std::uint64_t StressBytes() {
    if (const char* env = std::getenv("VANTOR_STRESS_BYTES")) {
        return std::strtoull(env, nullptr, 10);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 8ull << 20;
#else
    return 64ull << 20;
#endif
}

// The byte at a stream position.
std::uint8_t StreamByte(std::uint64_t position) {
    std::uint64_t x = position * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x >> 17);
}

struct TStreamReader {
    TDizBaseDispatcher* Dispatcher = nullptr;
    std::mt19937 Random{7};
    std::uint64_t* NoticeStart = nullptr;  // shared: where the current notice begins
    std::uint64_t Position = 0;
    bool ReadsAll = true;
    std::atomic<std::uint64_t> Delivered{0};
    std::atomic<std::uint64_t> Mismatches{0};
    std::atomic<std::uint64_t> FullNotices{0};

    void Handle(std::uint32_t msg, std::uint32_t count, std::int32_t /*lParam*/) {
        if (msg != MsgTriggerAvail) return;
        if (ReadsAll) {
            *NoticeStart = Position;
            if (count == static_cast<std::uint32_t>(DispatchBufferSize)) FullNotices.fetch_add(1);
        }
        std::uint32_t wanted =
            ReadsAll ? count : static_cast<std::uint32_t>(Random() % (count + 1));
        std::uint64_t at = *NoticeStart;
        std::uint8_t chunk[512];
        while (wanted > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(wanted, 1 + Random() % sizeof chunk);
            if (Dispatcher->GetBlock(chunk, static_cast<std::int32_t>(n)) !=
                static_cast<std::int32_t>(n)) {
                Mismatches.fetch_add(1);
                return;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                if (chunk[i] != StreamByte(at + i)) {
                    Mismatches.fetch_add(1);
                    break;
                }
            }
            at += n;
            wanted -= n;
        }
        if (ReadsAll) {
            Position = at;
            Delivered.store(at);
        }
    }
};

TEST_F(DispatchThread, StressEveryByteArrivesOnceAndInOrder) {
    const std::uint64_t total = StressBytes();
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    std::uint64_t noticeStart = 0;
    TStreamReader all;
    all.Dispatcher = &d;
    all.NoticeStart = &noticeStart;
    TStreamReader some;
    some.Dispatcher = &d;
    some.NoticeStart = &noticeStart;
    some.ReadsAll = false;
    some.Random.seed(11);
    constexpr TMethodProc ReaderProc = &MethodTrampoline<&TStreamReader::Handle>;
    d.AddMethodHandler(ReaderProc, &all);
    d.AddMethodHandler(ReaderProc, &some);

    std::atomic<std::uint64_t> pushed{0};
    std::thread producer([&] {
        std::mt19937 random(3);
        std::uint8_t record[256];
        std::uint64_t position = 0;
        while (position < total) {
            const auto size = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(1 + random() % 256, total - position));
            for (std::uint32_t i = 0; i < size; ++i) record[i] = StreamByte(position + i);
            // The device layer keeps what the dispatcher has no room for; bound its backlog.
            while (d.InputQueue().Count() > 512) std::this_thread::yield();
            d.PushReceived(std::span<const std::uint8_t>(record, size), 256);
            position += size;
            pushed.store(position);
        }
    });

    // Let the dispatch buffer fill completely before anyone is told about the data.
    ASSERT_TRUE(WaitFor([&] { return d.InCount() == DispatchBufferSize; }, 60000));
    d.SetAvailLength(1);

    ASSERT_TRUE(WaitFor([&] { return all.Delivered.load() == total || all.Mismatches.load() != 0; },
                        120000))
        << "delivered " << all.Delivered.load() << " of " << total << ", pushed " << pushed.load();
    producer.join();
    EXPECT_EQ(all.Mismatches.load(), 0u);
    EXPECT_EQ(some.Mismatches.load(), 0u);
    EXPECT_EQ(all.Delivered.load(), total);
    EXPECT_GE(all.FullNotices.load(), 1u);
    EXPECT_EQ(d.InCount(), 0);
    d.ClosePort();
    EXPECT_TRUE(WaitFor([&] { return !d.DispatcherActive(); }));
}

// A line error raised while another thread takes the previous one is reported, never cleared
// unseen: each round leaves a parity error pending, then one thread raises a receive overflow
// while another takes the parity error. The overflow (the first in order) must come out of
// that take or of the next ones.
TEST_F(DispatchThread, LineErrorRaisedDuringTakeIsNotLost) {
    TFakeDeviceLayer d(TMode::Manual);
    ASSERT_EQ(d.Open(), 0);
    constexpr int Rounds = 200000;
    std::atomic<int> round{0};
    std::atomic<int> raised{0};
    std::thread raiser([&] {
        for (int i = 1; i <= Rounds; ++i) {
            while (round.load() != i) std::this_thread::yield();
            d.RaiseLineErrors(LeRxOverflow);
            d.RefreshLineErrors();
            raised.store(i);
        }
    });
    int lost = 0;
    for (int i = 1; i <= Rounds; ++i) {
        d.RaiseLineErrors(LeParity);
        d.RefreshLineErrors();
        round.store(i);
        bool overflowSeen = d.TakeLineError() == 1;
        while (raised.load() != i) std::this_thread::yield();
        for (std::int32_t code = d.TakeLineError(); code != 0; code = d.TakeLineError()) {
            overflowSeen = overflowSeen || code == 1;
        }
        if (!overflowSeen) ++lost;
    }
    raiser.join();
    EXPECT_EQ(lost, 0) << "receive overflows cleared without being reported, of " << Rounds;
    d.ClosePort();
}

// A handler that stays inside its first call until told to leave.
struct TLingeringHandler {
    TDizBaseDispatcher* Dispatcher = nullptr;
    std::atomic<bool> Inside{false};
    std::atomic<bool> Leave{false};
    std::atomic<bool> RemovedWhileInside{false};
    std::atomic<bool>* Removed = nullptr;
    bool RemoveItself = false;

    void Handle(std::uint32_t msg, std::uint32_t, std::int32_t);
};
constexpr TMethodProc LingeringProc = &MethodTrampoline<&TLingeringHandler::Handle>;

void TLingeringHandler::Handle(std::uint32_t msg, std::uint32_t, std::int32_t) {
    if (msg != MsgTriggerAvail || Inside.exchange(true)) return;
    if (RemoveItself) {
        // Waiting for its own call would never end: the removal returns at once.
        Dispatcher->RemoveMethodHandler(LingeringProc, this, true);
        Leave.store(true);
        return;
    }
    // Stays until told, or for at most a second once a removal has begun: a removal that
    // does not wait is over by then.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Leave.load() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!Removed->load() && std::chrono::steady_clock::now() < grace) {
        std::this_thread::yield();
    }
    RemovedWhileInside.store(Removed->load());
}

TEST_F(DispatchThread, ARemovalThatWaitsReturnsOnlyAfterTheCallInProgress) {
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    std::atomic<bool> removed{false};
    TLingeringHandler h;
    h.Dispatcher = &d;
    h.Removed = &removed;
    d.AddMethodHandler(LingeringProc, &h);
    d.SetAvailLength(1);
    d.PushReceived("x");
    ASSERT_TRUE(WaitFor([&] { return h.Inside.load(); }));
    std::thread remover([&] {
        d.RemoveMethodHandler(LingeringProc, &h, true);
        removed.store(true);
    });
    h.Leave.store(true);
    remover.join();
    EXPECT_FALSE(h.RemovedWhileInside.load());
    // The record goes when the notification that was running ends.
    EXPECT_TRUE(WaitFor([&] { return d.HandlerCount() == 0; }));

    // A handler removing itself (waiting) from inside its call is not held up by that call.
    TLingeringHandler self;
    self.Dispatcher = &d;
    self.RemoveItself = true;
    d.AddMethodHandler(LingeringProc, &self);
    d.PushReceived("y");
    ASSERT_TRUE(WaitFor([&] { return self.Leave.load(); }));
    EXPECT_TRUE(WaitFor([&] { return d.HandlerCount() == 0; }));
    d.ClosePort();
    EXPECT_TRUE(WaitFor([&] { return !d.DispatcherActive(); }));
}

// Takes nothing while Hold is set; otherwise reads what it is told of.
struct THoldingReader {
    TDizBaseDispatcher* Dispatcher = nullptr;
    std::atomic<bool> Hold{true};
    std::atomic<int> Notices{0};
    std::atomic<std::size_t> Taken{0};

    void Handle(std::uint32_t msg, std::uint32_t count, std::int32_t) {
        if (msg != MsgTriggerAvail) return;
        Notices.fetch_add(1);
        if (Hold.load()) return;
        std::vector<std::uint8_t> bytes(count);
        if (Dispatcher->GetBlock(bytes.data(), static_cast<std::int32_t>(count)) ==
            static_cast<std::int32_t>(count)) {
            Taken.fetch_add(count);
        }
    }
};

TEST_F(DispatchThread, BytesLeftInAFullBufferAreNoticedAgainOnRequest) {
    TFakeDeviceLayer d;
    ASSERT_EQ(d.Open(), 0);
    THoldingReader r;
    r.Dispatcher = &d;
    d.AddMethodHandler(&MethodTrampoline<&THoldingReader::Handle>, &r);
    d.SetAvailLength(1);
    const std::size_t total = 3 * DispatchBufferSize + 100;
    d.PushReceived(std::string(total, 'z'), 256);
    const auto full = [&] {
        std::lock_guard guard(d.BufferLock());
        return d.DispatchBufferFull();
    };
    ASSERT_TRUE(WaitFor([&] { return full() && r.Notices.load() > 0; }));
    // Nothing new arrives; the handler can take bytes now and asks to be told again.
    r.Hold.store(false);
    d.RequestAvailNotice();
    EXPECT_TRUE(WaitFor([&] { return r.Taken.load() == total; })) << r.Taken.load();
    d.ClosePort();
    EXPECT_TRUE(WaitFor([&] { return !d.DispatcherActive(); }));
}

}  // namespace
}  // namespace vantor
