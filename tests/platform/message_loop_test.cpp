/*
 * Tests the message loop through the fixture's recording windows. It covers the class and window
 * registry, posts from any thread arriving in order on the main thread, and timers. It also covers
 * blocking and timed sends from workers, including withdrawn, still-running and destroyed-target
 * cases, plus nested processing, RunOnMainThread, the quit code, the external pump and procedure
 * exceptions. Only the test thread drives the loop, through ProcessMessages, ProcessOneMessage and
 * WaitWhileProcessing. Workers only post, send or run, and each is joined before the results it
 * wrote are checked.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "message_loop_fixture.h"
#include "platform/sync.h"

namespace vantor {
namespace {

TEST_F(MessageLoopTest, WindowClassesAndWindows) {
    EXPECT_TRUE(IsWindowClassRegistered("vantorTestWindow"));
    // Registering a name already registered returns false.
    EXPECT_FALSE(RegisterWindowClass("vantorTestWindow", {}));
    EXPECT_FALSE(IsWindowClassRegistered("vantorNoSuchClass"));
    EXPECT_EQ(CreateWindowOfClass("vantorNoSuchClass"), 0u);

    TWnd a = Recorder();
    TWnd b = Recorder();
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsWindow(a));
    // Handle 0 is never a window: posting to it fails and sending returns 0; window data reads 0
    // until set.
    EXPECT_FALSE(IsWindow(0));
    SetWindowData(a, 1234);
    EXPECT_EQ(GetWindowData(a), 1234u);
    EXPECT_EQ(GetWindowData(b), 0u);
    EXPECT_FALSE(PostMessage(0, MsgA, 0, 0));
    EXPECT_EQ(SendMessage(0, MsgA, 0, 0), 0);
}

TEST_F(MessageLoopTest, PostedMessagesArriveInOrderOnTheMainThread) {
    TWnd w = Recorder();
    // Each wParam is its arrival index: 0 from here, 1..200 from the worker, 201 last.
    // Seen()[i].wParam == i therefore proves first-in-first-out order across threads.
    ASSERT_TRUE(PostMessage(w, MsgA, 0, -1));
    std::thread worker([w] {
        for (TWParam i = 1; i <= 200; ++i) PostMessage(w, MsgA, i, -1);
    });
    // Joined before MsgB is posted, so MsgB is the last of the 202 and waiting for it is enough.
    worker.join();
    ASSERT_TRUE(PostMessage(w, MsgB, 201, -1));
    EXPECT_TRUE(WaitWhileProcessing([&] { return Count(MsgB) == 1; }, Generous));
    ASSERT_EQ(Seen().size(), 202u);
    for (std::size_t i = 0; i < Seen().size(); ++i) {
        EXPECT_EQ(Seen()[i].wParam, i);
        EXPECT_TRUE(Seen()[i].onMain);
    }
}

TEST_F(MessageLoopTest, TimersFireInDueOrderWithOnePendingEach) {
    TWnd w = Recorder();
    // A timer that came due before a message was posted is delivered first.
    ASSERT_EQ(SetTimer(w, 7, 1), 7u);
    while (NextTimerDelayMs() != 0) std::this_thread::yield();
    TEvent pause(false, false);
    pause.Wait(20);  // let the timer fall behind; it still fires only once
    // ProcessMessages must deliver the due timer ahead of the later post. Two records in all show
    // that 20 ms of a 1 ms period still gave one tick.
    PostMessage(w, MsgA, 0, 0);
    ProcessMessages();
    ASSERT_EQ(Seen().size(), 2u);
    EXPECT_EQ(Seen()[0].msg, WM_TIMER);
    EXPECT_EQ(Seen()[0].wParam, 7u);
    EXPECT_EQ(Seen()[1].msg, MsgA);

    // Two timers fire in due order; re-setting an id re-arms it.
    ASSERT_EQ(SetTimer(w, 7, 60000), 7u);
    ASSERT_EQ(SetTimer(w, 8, 5), 8u);
    ASSERT_EQ(SetTimer(w, 9, 15), 9u);
    ASSERT_TRUE(WaitWhileProcessing([&] { return Count(WM_TIMER) >= 3; }, Generous));
    EXPECT_EQ(Seen()[2].wParam, 8u);
    EXPECT_TRUE(KillTimer(w, 8));
    EXPECT_TRUE(KillTimer(w, 9));
    EXPECT_TRUE(KillTimer(w, 7));
    // Killing an id already killed returns false.
    EXPECT_FALSE(KillTimer(w, 7));
    // -1 means no timer is pending.
    EXPECT_EQ(NextTimerDelayMs(), -1);
    const auto fired = Count(WM_TIMER);
    ProcessMessages();
    EXPECT_EQ(Count(WM_TIMER), fired);

    // Window 0 or id 0 is rejected with 0; success returns the id.
    EXPECT_EQ(SetTimer(0, 1, 10), 0u);
    EXPECT_EQ(SetTimer(w, 0, 10), 0u);
}

TEST_F(MessageLoopTest, SendFromWorkerBlocksUntilTheMainThreadRanIt) {
    std::atomic<bool> senderReturned{false};
    std::atomic<bool> returnedEarly{false};
    TWnd w = Recorder([&](TWnd, std::uint32_t msg, TWParam wp, TLParam) -> TLResult {
        if (msg != MsgDouble) return 0;
        // Set if the procedure ran after the worker had finished both sends, which would mean a
        // send returned early.
        if (senderReturned) returnedEarly = true;
        return static_cast<TLResult>(wp * 2);
    });
    TLResult viaSend = 0;
    TLResult viaTimeout = 0;
    bool timeoutOk = false;
    std::thread worker([&] {
        viaSend = SendMessage(w, MsgDouble, 21, 0);
        // Returns success and passes the procedure's result through the pointer: 50 * 2 = 100.
        timeoutOk = SendMessageTimeout(w, MsgDouble, 50, 0, Generous, &viaTimeout);
        senderReturned = true;
    });
    EXPECT_TRUE(WaitWhileProcessing([&] { return senderReturned.load(); }, Generous));
    worker.join();
    EXPECT_FALSE(returnedEarly);
    EXPECT_EQ(viaSend, 42);
    EXPECT_TRUE(timeoutOk);
    EXPECT_EQ(viaTimeout, 100);
    ASSERT_EQ(Count(MsgDouble), 2u);
    for (const auto& s : Seen()) EXPECT_TRUE(s.onMain);

    // On the main thread a send is a direct call.
    EXPECT_EQ(SendMessage(w, MsgDouble, 5, 0), 10);
    TLResult r = 0;
    EXPECT_TRUE(SendMessageTimeout(w, MsgDouble, 6, 0, 0, &r));
    EXPECT_EQ(r, 12);
}

TEST_F(MessageLoopTest, TimedOutSendIsWithdrawnWhenNotStarted) {
    TWnd w = Recorder();
    TEvent senderDone(true, false);
    bool ok = true;
    TLResult result = -5;
    std::thread worker([&] {
        ok = SendMessageTimeout(w, MsgA, 1, 0, 50, &result);
        senderDone.Set();
    });
    // The main thread is busy (not processing) until the sender gave up.
    ASSERT_EQ(senderDone.Wait(Generous), TWaitResult::Signalled);
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, 0);
    ProcessMessages();
    EXPECT_EQ(Count(MsgA), 0u);
    EXPECT_FALSE(WaitForMessage(0));  // the withdrawn send left no wake-up behind
}

TEST_F(MessageLoopTest, TimedOutSendThatIsRunningFinishesWhileTheSenderGoesOn) {
    TEvent started(true, false);
    TEvent release(true, false);
    std::atomic<int> finished{0};
    // The procedure signals started and then blocks until the worker releases it. A send can
    // therefore time out while its procedure is still running.
    TWnd w = Recorder([&](TWnd, std::uint32_t msg, TWParam, TLParam) -> TLResult {
        if (msg != MsgA) return 0;
        started.Set();
        release.Wait(Generous);
        ++finished;
        return 1;
    });
    std::atomic<bool> senderDone{false};
    std::atomic<int> falseReturns{0};
    std::thread worker([&] {
        // Retried with longer limits in case the main thread was too slow to start it.
        for (std::uint32_t limit = 100; limit <= 6400; limit *= 2) {
            // The limit doubles 100, 200 … 6400 until started is seen. Attempts that timed out
            // before starting are withdrawn, so MsgA is counted only once.
            if (!SendMessageTimeout(w, MsgA, 0, 0, limit, nullptr)) ++falseReturns;
            if (started.Wait(0) == TWaitResult::Signalled) break;
        }
        release.Set();
        senderDone = true;
    });
    // 30000 covers every retry, 12700 ms in total, plus the release.
    EXPECT_TRUE(WaitWhileProcessing([&] { return senderDone && finished == 1; }, 30000));
    worker.join();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_GE(falseReturns.load(), 1);
    EXPECT_EQ(Count(MsgA), 1u);
}

TEST_F(MessageLoopTest, SendToAWindowDestroyedBeforeItRanFails) {
    TWnd w = Recorder();
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread worker([&] {
        ok = SendMessageTimeout(w, MsgA, 0, 0, Generous, nullptr);
        done = true;
    });
    // True shows the send is queued; destroying the window before it is processed makes the sender
    // fail, with WM_DESTROY delivered once and MsgA never.
    ASSERT_TRUE(WaitForMessage(Generous));  // the send is queued
    EXPECT_TRUE(DestroyWindow(w));
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(Count(MsgA), 0u);
    EXPECT_EQ(Count(WM_DESTROY), 1u);
}

TEST_F(MessageLoopTest, ProcessOneMessageFromInsideAWindowProcedure) {
    std::vector<std::string> order;
    TWnd w = Recorder([&](TWnd self, std::uint32_t msg, TWParam, TLParam) -> TLResult {
        if (msg == MsgA) {
            order.push_back("A begin");
            PostMessage(self, MsgB, 0, 0);
            // The nested call delivers B inside A's procedure, giving "A begin", "B", "A end".
            EXPECT_TRUE(ProcessOneMessage());
            order.push_back("A end");
        } else if (msg == MsgB) {
            order.push_back("B");
        }
        return 0;
    });
    PostMessage(w, MsgA, 0, 0);
    ProcessMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"A begin", "B", "A end"}));
}

TEST_F(MessageLoopTest, DestroyWindowFromItsOwnProcedure) {
    auto state = std::make_shared<int>(0);
    TWnd w = Recorder([state](TWnd self, std::uint32_t msg, TWParam, TLParam) -> TLResult {
        if (msg == MsgA) {
            EXPECT_TRUE(DestroyWindow(self));
            EXPECT_FALSE(IsWindow(self));
            *state += 1;  // the procedure is still alive here
        }
        return 0;
    });
    SetTimer(w, 3, 1);
    PostMessage(w, MsgA, 0, 0);
    PostMessage(w, MsgB, 0, 0);
    // MsgB and the timer are dropped with the window.
    ProcessMessages();
    // The procedure ran on after destroying its own window, once.
    EXPECT_EQ(*state, 1);
    EXPECT_EQ(Count(WM_DESTROY), 1u);
    EXPECT_EQ(Count(MsgB), 0u);
    EXPECT_FALSE(IsWindow(w));
    // Posting to or destroying a handle already destroyed fails.
    EXPECT_FALSE(PostMessage(w, MsgB, 0, 0));
    EXPECT_FALSE(DestroyWindow(w));
}

TEST_F(MessageLoopTest, RunOnMainThreadRunsThereAndWaits) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> value{0};
    int seenByWorker = -1;
    std::string caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        RunOnMainThread([&] {
            ranOnMain = IsMainThread();
            value = 7;
        });
        seenByWorker = value;
        try {
            // The exception thrown on the main thread is rethrown in the worker.
            RunOnMainThread([] { throw std::runtime_error("from the main thread"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    EXPECT_TRUE(WaitWhileProcessing([&] { return done.load(); }, Generous));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(seenByWorker, 7);
    EXPECT_EQ(caught, "from the main thread");

    bool direct = false;
    // On the main thread the call runs directly, before returning.
    RunOnMainThread([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST_F(MessageLoopTest, RunMessageLoopEndsOnQuitAfterEarlierMessages) {
    TWnd w = Recorder();
    std::thread worker([w] {
        for (TWParam i = 0; i < 10; ++i) PostMessage(w, MsgA, i, 0);
        // Posted after the ten messages, so all ten are delivered before RunMessageLoop returns
        // the quit code 7.
        PostQuitMessage(7);
    });
    EXPECT_EQ(RunMessageLoop(), 7);
    worker.join();
    EXPECT_EQ(Count(MsgA), 10u);
}

TEST_F(MessageLoopTest, WaitsCallTheExternalPump) {
    int pumped = 0;
    SetExternalEventPump([&] { ++pumped; });
    EXPECT_TRUE(WaitWhileProcessing([&] { return pumped >= 3; }, Generous));
    // Returns false when the condition never holds within the limit.
    EXPECT_FALSE(WaitWhileProcessing([] { return false; }, 20));
    const int before = pumped;
    // A wait for a message also calls the pump.
    EXPECT_FALSE(WaitForMessage(20));
    EXPECT_GT(pumped, before);
    SetExternalEventPump({});
}

TEST_F(MessageLoopTest, ExceptionOfAWindowProcedureReachesTheCaller) {
    TWnd w = Recorder([](TWnd, std::uint32_t msg, TWParam, TLParam) -> TLResult {
        if (msg == MsgA) throw std::runtime_error("handler failed");
        return 0;
    });
    PostMessage(w, MsgA, 0, 0);
    PostMessage(w, MsgB, 0, 0);
    // The recorder logs MsgA before the throwing procedure, so it counts. MsgB stays queued and is
    // delivered afterwards.
    EXPECT_THROW(ProcessOneMessage(), std::runtime_error);
    ProcessMessages();  // the loop carries on
    EXPECT_EQ(Count(MsgB), 1u);

    std::string caught;
    std::thread worker([&] {
        try {
            SendMessage(w, MsgA, 0, 0);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    // Count 2 means the worker's send reached the procedure; its exception is rethrown to the
    // worker.
    EXPECT_TRUE(WaitWhileProcessing([&] { return Count(MsgA) == 2; }, Generous));
    worker.join();
    EXPECT_EQ(caught, "handler failed");
}

}  // namespace
}  // namespace vantor
