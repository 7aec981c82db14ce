// The message loop's POSIX-only parts: the descriptor the GUI's adapter watches, and
// descriptor watches.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "message_loop_fixture.h"
#include "platform/message_loop.h"
#include "platform/sync.h"

namespace vantor {
namespace {

// A zero-timeout poll: it reports whether the loop's descriptor is readable without blocking and
// without taking anything from the queue.
bool LoopFdReadable() {
    pollfd p{LoopFd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Two posts keep the descriptor readable after the first is processed and quiet only after the
// second. WaitForMessage(0) returns true yet leaves both messages queued.
TEST_F(MessageLoopTest, LoopFdIsReadableExactlyWhileWorkIsQueued) {
    TWnd w = Recorder();
    ProcessMessages();
    EXPECT_FALSE(LoopFdReadable());
    EXPECT_FALSE(ProcessOneMessage());
    PostMessage(w, MsgA, 1, 0);
    PostMessage(w, MsgA, 2, 0);
    EXPECT_TRUE(LoopFdReadable());
    EXPECT_TRUE(WaitForMessage(0));
    EXPECT_TRUE(ProcessOneMessage());
    EXPECT_TRUE(LoopFdReadable());
    EXPECT_TRUE(ProcessOneMessage());
    EXPECT_FALSE(LoopFdReadable());
    EXPECT_FALSE(WaitForMessage(10));
}

TEST_F(MessageLoopTest, DescriptorWatches) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<TReadiness> calls;
    // The callback reads the pipe empty, so the descriptor stops being ready until the next write;
    // calls records each readiness passed in.
    ASSERT_TRUE(WatchFd(fds[0], TReadiness::Read, [&](TReadiness revents) {
        calls.push_back(revents);
        char buffer[16];
        [[maybe_unused]] auto n = ::read(fds[0], buffer, sizeof buffer);
    }));
    // A negative descriptor is refused.
    EXPECT_FALSE(WatchFd(-1, TReadiness::Read, [](TReadiness) {}));
    // A watch with no data pending does not make the loop's descriptor readable.
    EXPECT_FALSE(LoopFdReadable());
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitWhileProcessing([&] { return !calls.empty(); }, Generous));
    EXPECT_TRUE(Has(calls[0], TReadiness::Read));

    // Paused: data waits, the loop stays quiet.
    ASSERT_TRUE(ModifyFdWatch(fds[0], TReadiness::None));
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    EXPECT_FALSE(LoopFdReadable());
    EXPECT_FALSE(ProcessOneMessage());
    // Re-enabling the watch delivers the "y" that waited while paused, as the second call.
    ASSERT_TRUE(ModifyFdWatch(fds[0], TReadiness::Read));
    ASSERT_TRUE(WaitWhileProcessing([&] { return calls.size() == 2; }, Generous));

    // After UnwatchFd, modifying fails and a write leaves the loop quiet; the unread "z" is
    // dropped with the pipe.
    UnwatchFd(fds[0]);
    EXPECT_FALSE(ModifyFdWatch(fds[0], TReadiness::Read));
    ASSERT_EQ(::write(fds[1], "z", 1), 1);
    EXPECT_FALSE(LoopFdReadable());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(MessageLoopTest, DescriptorWatchesAreServedUnderAFlood) {
    // Each message posts the next, so the queue is never empty: a ready descriptor (a key, a
    // signal's pipe) is still served, and the flood goes on around it.
    int flooded = 0;
    TWnd w = CreateWindowOfClass("vantorTestWindow",
                                 [&flooded](TWnd wnd, std::uint32_t msg, TWParam, TLParam) {
                                     if (msg == MsgA) {
                                         ++flooded;
                                         PostMessage(wnd, MsgA, 0, 0);
                                     }
                                     return TLResult{0};
                                 });
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int called = 0;
    ASSERT_TRUE(WatchFd(fds[0], TReadiness::Read, [&](TReadiness) {
        ++called;
        char buffer[16];
        [[maybe_unused]] auto n = ::read(fds[0], buffer, sizeof buffer);
    }));
    PostMessage(w, MsgA, 0, 0);
    // Waits until the flood is clearly running before the pipe is written to.
    ASSERT_TRUE(WaitWhileProcessing([&] { return flooded > 100; }, Generous));
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_TRUE(WaitWhileProcessing([&] { return called == 1; }, Generous));
    const int before = flooded;
    // A hundred more floods after the callback show that serving the descriptor did not stop the
    // message chain.
    EXPECT_TRUE(WaitWhileProcessing([&] { return flooded > before + 100; }, Generous));
    // Unwatched and destroyed before the pipe closes and before the locals the callbacks capture
    // by reference go out of scope.
    UnwatchFd(fds[0]);
    DestroyWindow(w);
    ProcessMessages();
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace vantor
