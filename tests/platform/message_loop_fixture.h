// The fixture of the message loop suite: a test window class and windows that record what
// they receive.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/message_loop.h"

namespace vantor {

// A wait limit long enough that only a hang reaches it; tests pass it to WaitWhileProcessing,
// WaitForMessage and SendMessageTimeout.
constexpr std::uint32_t Generous = 10000;
constexpr std::uint32_t MsgA = WM_USER + 1;
constexpr std::uint32_t MsgB = WM_USER + 2;
constexpr std::uint32_t MsgDouble = WM_USER + 3;

// One delivered message as a recorder saw it; onMain holds IsMainThread() at delivery, so tests
// can check that posts and sends from workers still run on the main thread.
struct TSeen {
    std::uint32_t msg;
    TWParam wParam;
    TLParam lParam;
    bool onMain;
};

class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread();
        // A second registration of the same name returns false, and TearDown never unregisters, so
        // after the first test this call fails and the class registered then stays in use.
        RegisterWindowClass("vantorTestWindow",
                            [](TWnd, std::uint32_t, TWParam, TLParam) { return TLResult{0}; });
        ProcessMessages();
    }
    void TearDown() override {
        for (TWnd w : windows_) DestroyWindow(w);
        // Cleared so a pump lambda capturing a finished test's locals is never called again; the
        // closing ProcessMessages drains what the destructions queued.
        SetExternalEventPump({});
        ProcessMessages();
    }

    // A window that records what it receives; extra runs first and may return a result.
    TWnd Recorder(std::function<TLResult(TWnd, std::uint32_t, TWParam, TLParam)> extra = {}) {
        // Owned both by the procedure and by seen_, so Seen(index) stays valid even after the
        // window is destroyed.
        auto seen = std::make_shared<std::vector<TSeen>>();
        TWnd w = CreateWindowOfClass(
            "vantorTestWindow", [seen, extra](TWnd wnd, std::uint32_t msg, TWParam wp, TLParam lp) {
                seen->push_back({msg, wp, lp, IsMainThread()});
                return extra ? extra(wnd, msg, wp, lp) : TLResult{0};
            });
        EXPECT_NE(w, 0u);
        windows_.push_back(w);
        seen_.push_back(seen);
        return w;
    }
    // Index is the order of Recorder calls within the test; at() throws for a window never
    // recorded.
    std::vector<TSeen>& Seen(std::size_t index = 0) { return *seen_.at(index); }
    std::size_t Count(std::uint32_t msg, std::size_t index = 0) {
        std::size_t n = 0;
        for (const auto& s : Seen(index)) n += s.msg == msg;
        return n;
    }

    std::vector<TWnd> windows_;
    std::vector<std::shared_ptr<std::vector<TSeen>>> seen_;
};

}  // namespace vantor
