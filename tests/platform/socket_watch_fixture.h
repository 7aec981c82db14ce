// The fixture both socket-watch suites share: a window that records each socket notice, and
// waits on the main thread's loop. socket_watch_test.cpp watches POSIX descriptors directly,
// socket_watch_net_test.cpp the sockets of the platform's own layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_loop.h"
#include "platform/net.h"

#ifndef _WIN32
#include <poll.h>
#endif

namespace vantor::socket_watch {

// Generous limit for a wait on a notice.
inline constexpr std::uint32_t Generous = 10000;
inline constexpr std::uint32_t AllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// One socket notice: the socket, the event and the error that came with it.
struct TNote {
    int socket;
    std::uint32_t event;
    int error;
};

// A window of a class of its own that records every notice of message number note.
class TSocketWatchFixture : public ::testing::Test {
protected:
    TSocketWatchFixture(std::string windowClass, std::uint32_t note)
        : windowClass_(std::move(windowClass)), note_(note) {}

    void SetUp() override {
        InitMainThread();
        RegisterWindowClass(windowClass_.c_str(),
                            [](TWnd, std::uint32_t, TWParam, TLParam) { return TLResult{0}; });
        auto notes = notes_;
        const std::uint32_t note = note_;
        wnd_ = CreateWindowOfClass(
            windowClass_.c_str(), [notes, note](TWnd, std::uint32_t msg, TWParam wp, TLParam lp) {
                if (msg == note) {
                    const auto v = static_cast<std::uint32_t>(lp);
                    notes->push_back({static_cast<int>(wp), v & 0xFFFF, static_cast<int>(v >> 16)});
                }
                return TLResult{0};
            });
        ASSERT_NE(wnd_, 0u);
    }
    void TearDown() override {
        for (int s : watched_) UnwatchSocket(s);
        DestroyWindow(wnd_);
        ProcessMessages();
    }

    std::uint32_t Note() const { return note_; }
    void Watch(int s, std::uint32_t mask) {
        ASSERT_TRUE(WatchSocket(s, wnd_, note_, mask)) << NetLastError();
        watched_.push_back(s);
    }
    // Waits for the next notice and takes it.
    TNote Next() {
        EXPECT_TRUE(WaitWhileProcessing([&] { return !notes_->empty(); }, Generous));
        if (notes_->empty()) return {-1, 0, 0};
        TNote n = notes_->front();
        notes_->erase(notes_->begin());
        return n;
    }
    // Nothing more is reported, and the loop has nothing to do (it would not spin).
    void ExpectQuiet() {
        ProcessMessages();
        EXPECT_TRUE(notes_->empty());
#ifndef _WIN32
        pollfd p{LoopFd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
#endif
        EXPECT_FALSE(ProcessOneMessage());
        EXPECT_FALSE(WaitForMessage(0));
    }

    TWnd wnd_ = 0;
    std::shared_ptr<std::vector<TNote>> notes_ = std::make_shared<std::vector<TNote>>();
    std::vector<int> watched_;

private:
    std::string windowClass_;
    std::uint32_t note_;
};

}  // namespace vantor::socket_watch
