// Events under concurrent use: the descriptor is readable exactly while the event is
// signalled, a waiter never misses a signal that setters race to give, and the re-entrant lock
// keeps threads apart while letting its holder in again.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/sync.h"

namespace vantor {
namespace {

constexpr std::uint32_t Generous = 10000;

bool Readable(const TEvent& event) {
    pollfd p{event.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// After every operation the descriptor tells the same as a test of the event: readable while
// signalled, not readable once the signal was taken or reset. Repeated sets leave one signal.
TEST(EventSignal, DescriptorFollowsState) {
    enum class TOp { Set, Reset, Wait };
    struct TStep {
        TOp op;
        bool signalledAfter;
    };
    const struct {
        bool manual;
        bool initial;
        std::vector<TStep> steps;
    } cases[] = {
        {false,
         false,
         {{TOp::Set, true}, {TOp::Set, true}, {TOp::Wait, false}, {TOp::Wait, false}}},
        {false,
         true,
         {{TOp::Wait, false}, {TOp::Set, true}, {TOp::Reset, false}, {TOp::Set, true}}},
        {false,
         false,
         {{TOp::Reset, false}, {TOp::Set, true}, {TOp::Set, true}, {TOp::Reset, false}}},
        {true, false, {{TOp::Set, true}, {TOp::Wait, true}, {TOp::Set, true}, {TOp::Reset, false}}},
        {true,
         true,
         {{TOp::Wait, true}, {TOp::Reset, false}, {TOp::Reset, false}, {TOp::Set, true}}},
    };
    for (const auto& c : cases) {
        TEvent event(c.manual, c.initial);
        EXPECT_EQ(Readable(event), c.initial);
        int index = 0;
        for (const TStep& step : c.steps) {
            switch (step.op) {
                case TOp::Set:
                    event.Set();
                    break;
                case TOp::Reset:
                    event.Reset();
                    break;
                case TOp::Wait:
                    // A wait right after a set must find the signal, also with no time to wait.
                    event.Wait(0);
                    break;
            }
            EXPECT_EQ(Readable(event), step.signalledAfter)
                << "manual " << c.manual << " initial " << c.initial << " step " << index;
            ++index;
        }
        // The last step of each case leaves the state that a wait of 0 ms reports.
        const bool last = c.steps.back().signalledAfter;
        EXPECT_EQ(event.Wait(0), last ? TWaitResult::Signalled : TWaitResult::TimedOut);
    }
}

// Two setters race each other and the waiter. Each one publishes its work in a counter before
// it sets the event; the waiter takes all published work whenever it wakes. A signal lost to
// the race would leave published work behind while the waiter sleeps, and its wait would run
// out instead of being woken.
TEST(EventSignal, RacingSettersNeverLoseTheWake) {
    constexpr int setters = 2;
    constexpr int rounds = 50000;
    TEvent event(false, false);
    std::atomic<int> published{0};
    std::atomic<bool> lostWake{false};

    std::vector<TThread> threads;
    for (int s = 0; s < setters; ++s) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                published.fetch_add(1);
                event.Set();
                if (i % 64 == 0) YieldThread();
            }
        });
    }
    int taken = 0;
    while (taken < setters * rounds) {
        const int now = published.load();
        if (now > taken) {
            taken = now;
            continue;
        }
        if (event.Wait(Generous) != TWaitResult::Signalled && published.load() > taken) {
            lostWake = true;
            break;
        }
    }
    for (auto& t : threads) t.Join();
    EXPECT_FALSE(lostWake.load());
    EXPECT_EQ(taken, setters * rounds);
}

// The way a device layer waits: poll() on the descriptor next to others, then Wait(0) to take
// the signal. With one consumer, a readable descriptor always has a signal behind it, and every
// set after the last take is seen.
TEST(EventSignal, PollThenTakeWithOneConsumer) {
    constexpr int rounds = 50000;
    for (bool manual : {false, true}) {
        TEvent event(manual, false);
        TEvent done(true, false);
        std::atomic<int> published{0};
        TThread setter([&] {
            for (int i = 0; i < rounds; ++i) {
                published.fetch_add(1);
                event.Set();
                if (i % 64 == 0) YieldThread();
            }
            done.Set();
        });
        int emptyWakes = 0;
        int taken = 0;
        bool stalled = false;
        while (taken < rounds) {
            const int now = published.load();
            if (now > taken) {
                taken = now;
                continue;
            }
            pollfd p{event.Fd(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(Generous)) != 1) {
                stalled = published.load() > taken;
                if (stalled) break;
                continue;
            }
            if (event.Wait(0) != TWaitResult::Signalled) ++emptyWakes;
            if (manual) event.Reset();
        }
        setter.Join();
        EXPECT_FALSE(stalled) << "manual " << manual;
        EXPECT_EQ(emptyWakes, 0) << "manual " << manual;
        EXPECT_EQ(taken, rounds) << "manual " << manual;
        EXPECT_EQ(done.Wait(Generous), TWaitResult::Signalled);
    }
}

// The lock lets its holder in again (also through TryEnter), keeps other threads out until
// the last level is left, and guards a plain counter incremented from several threads.
TEST(RecursiveLock, ReentersAndExcludes) {
    TRecursiveLock lock;
    lock.Enter();
    ASSERT_TRUE(lock.TryEnter());
    lock.Enter();

    std::atomic<int> otherGot{-1};
    TThread probe([&] { otherGot = lock.TryEnter() ? 1 : 0; });
    probe.Join();
    EXPECT_EQ(otherGot.load(), 0) << "held at three levels";

    lock.Leave();
    lock.Leave();
    TThread probe2([&] { otherGot = lock.TryEnter() ? 1 : 0; });
    probe2.Join();
    EXPECT_EQ(otherGot.load(), 0) << "still held at one level";
    lock.Leave();

    TThread probe3([&] {
        otherGot = lock.TryEnter() ? 1 : 0;
        if (otherGot.load() == 1) lock.Leave();
    });
    probe3.Join();
    EXPECT_EQ(otherGot.load(), 1) << "free after the last level";

    constexpr int threads = 4;
    constexpr int increments = 20000;
    std::int64_t counter = 0;
    std::vector<TThread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < increments; ++i) {
                std::lock_guard outer(lock);
                std::lock_guard inner(lock);
                ++counter;
            }
        });
    }
    for (auto& w : workers) w.Join();
    EXPECT_EQ(counter, std::int64_t{threads} * increments);
}

}  // namespace
}  // namespace vantor
