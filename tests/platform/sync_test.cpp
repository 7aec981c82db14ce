/*
 * Tests events, the atomic counter and threads. An auto-reset event releases one waiter per Set
 * and does not count extra signals, while a manual-reset event stays set until Reset.
 * WaitForAnyEvent returns the index of a signalled event, -1 on time-out and -2 for an empty list.
 * Threads are checked through the process's thread and descriptor counts. Eventually polls for
 * effects from other threads instead of sleeping a fixed time.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"

namespace vantor {
namespace {

// Time-out for waits that are expected to succeed, large enough that only a stuck wait reaches it.
constexpr std::uint32_t Generous = 10000;

// Waits up to 10 s for cond; true when it became true.
bool Eventually(const std::function<bool()>& cond) {
    // 2000 polls, 5 ms apart, give the 10 s limit. The check after the loop catches a condition
    // that became true during the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        SleepMs(5);
    }
    return cond();
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
    TEvent event(false, false);
    std::atomic<int> released{0};
    std::vector<TThread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(Generous) == TWaitResult::Signalled) ++released;
        });
    }
    for (int k = 1; k <= 3; ++k) {
        event.Set();
        // Waits for the k-th release, then requires exactly k, so a Set that woke two waiters
        // fails the test if the second has already counted.
        ASSERT_TRUE(Eventually([&] { return released.load() >= k; }));
        EXPECT_EQ(released.load(), k);
    }
    for (auto& t : waiters) t.Join();
    EXPECT_EQ(released.load(), 3);
    // All three signals were taken by waiters, so the event is left unset.
    EXPECT_EQ(event.Wait(0), TWaitResult::TimedOut);
}

TEST(Event, SignalsDoNotAccumulate) {
    TEvent event(false, false);
    event.Set();
    event.Set();
    // Two Sets before any wait leave a single signal: the first wait takes it and the second times
    // out.
    EXPECT_EQ(event.Wait(0), TWaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), TWaitResult::TimedOut);
}

TEST(Event, InitialStateAndReset) {
    const struct {
        bool manual;
        bool initial;
        TWaitResult first;
        TWaitResult second;
    } cases[] = {
        {false, true, TWaitResult::Signalled, TWaitResult::TimedOut},
        {false, false, TWaitResult::TimedOut, TWaitResult::TimedOut},
        {true, true, TWaitResult::Signalled, TWaitResult::Signalled},
        {true, false, TWaitResult::TimedOut, TWaitResult::TimedOut},
    };
    for (const auto& c : cases) {
        TEvent event(c.manual, c.initial);
        EXPECT_EQ(event.IsManualReset(), c.manual);
        EXPECT_EQ(event.Wait(0), c.first) << c.manual << c.initial;
        // With auto-reset and initial true, the first wait consumed the signal, so this one times
        // out. A manual event is still set.
        EXPECT_EQ(event.Wait(20), c.second) << c.manual << c.initial;
        event.Set();
        // Set followed by Reset must leave the event unset in both modes.
        event.Reset();
        EXPECT_EQ(event.Wait(0), TWaitResult::TimedOut) << c.manual << c.initial;
    }
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
    TEvent event(true, false);
    std::atomic<int> released{0};
    std::vector<TThread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(Generous) == TWaitResult::Signalled) ++released;
        });
    }
    event.Set();
    for (auto& t : waiters) t.Join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_EQ(event.Wait(0), TWaitResult::Signalled);
}

TEST(Event, WaitForAnyEvent) {
    TEvent autoEvent(false, false);
    TEvent manualEvent(true, false);
    TEvent* both[] = {&autoEvent, &manualEvent};

    EXPECT_EQ(WaitForAnyEvent(both, 20), -1);
    // An empty list gives -2, kept apart from the -1 of a time-out.
    EXPECT_EQ(WaitForAnyEvent(std::span<TEvent* const>(), 0), -2);

    manualEvent.Set();
    EXPECT_EQ(WaitForAnyEvent(both, 0), 1);
    EXPECT_EQ(WaitForAnyEvent(both, 0), 1);  // manual: still set
    manualEvent.Reset();

    autoEvent.Set();
    EXPECT_EQ(WaitForAnyEvent(both, 0), 0);
    // WaitForAnyEvent consumes an auto-reset signal just as Wait does.
    EXPECT_EQ(WaitForAnyEvent(both, 0), -1);  // auto: consumed

    // Woken by a signal from another thread while blocked without limit.
    TThread setter([&] { manualEvent.Set(); });
    // The setter may run before or after the wait starts. The manual event stays set either way,
    // so the result is 1.
    EXPECT_EQ(WaitForAnyEvent(both, Infinite), 1);
    setter.Join();
}

TEST(AtomicCounter, CountsAcrossThreads) {
    TAtomicCounter counter(5);
    std::vector<TThread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 10000; ++n) {
                counter.Increment();
                counter.Increment();
                counter.Decrement();
            }
        });
    }
    for (auto& t : threads) t.Join();
    // Each loop iteration adds one net count: 4 threads × 10000, plus the initial 5. A lost update
    // would leave the total short.
    EXPECT_EQ(counter.Value(), 5 + 4 * 10000);
    EXPECT_EQ(counter.Decrement(), 4 + 4 * 10000);
}

TEST(Thread, RunsJoinsAndIsCounted) {
    const int threadsBefore = ProcessThreadCount();
    const int fdsBefore = ProcessFdCount();
    ASSERT_GT(threadsBefore, 0);
    ASSERT_GT(fdsBefore, 0);
    {
        TEvent release(true, false);
        TEvent running(true, false);
        // The test expects each TEvent to hold one descriptor, and all of them to be freed after
        // this scope.
        EXPECT_EQ(ProcessFdCount(), fdsBefore + 2);
        TThread thread([&] {
            running.Set();
            release.Wait(Generous);
        });
        EXPECT_TRUE(thread.Joinable());
        EXPECT_THROW(thread.Start([] {}), std::logic_error);
        ASSERT_EQ(running.Wait(Generous), TWaitResult::Signalled);
        EXPECT_EQ(ProcessThreadCount(), threadsBefore + 1);
        release.Set();
        // the destructor joins
    }
    // The thread count is polled because it can lag behind the join.
    EXPECT_TRUE(Eventually([&] { return ProcessThreadCount() == threadsBefore; }));
    EXPECT_EQ(ProcessFdCount(), fdsBefore);

    // A thread may drop its own wrapper when it ends.
    auto self = std::make_unique<TThread>();
    TEvent started(true, false);
    std::atomic<bool> done{false};
    self->Start([&self, &started, &done] {
        started.Wait(Generous);
        // The thread destroys its own wrapper while still running. The falling thread count shows
        // it neither hung nor lingered.
        self.reset();
        done = true;
    });
    started.Set();
    EXPECT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_TRUE(Eventually([&] { return ProcessThreadCount() == threadsBefore; }));
}

}  // namespace
}  // namespace vantor
