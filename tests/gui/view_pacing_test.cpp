// The terminal view's frame-paced display and its 100 ms timer: a byte from a real pty after a
// quiet spell is painted at once without the timer, a flood costs at most one paint per frame
// and leaves nothing unpainted, and the timer runs only while it has work (a lazy paint, the
// selection scrolling with the button held outside, blinking text, storage to give back).
#include <QMouseEvent>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pty_pair.h"
#include "gui_test_support.h"
#include "port/winsock_port.h"
#include "terminal/vt_emulator.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

// Processes what WriteString queued, now.
void Flush(TAdTerminal& view) {
    SendMessage(view.Handle(), TerminalDataMessage, csWriteChar, 0);
}

// Nothing waits: no frame to paint, no timer running.
bool Quiet(const TAdTerminal& view) {
    return !view.FramePaintPending() && !view.ViewTimerRunning();
}

// The back buffer's pixels of one screen cell (1-based column and row).
QImage CellImage(const TAdTerminal& view, int col, int row) {
    const QRect text = view.TextArea();
    return view.Image().copy(text.left() + (col - 1) * view.CellWidth(),
                             text.top() + (row - 1) * view.CellHeight(), view.CellWidth(),
                             view.CellHeight());
}

// A serial port on a pty's slave and a frame-paced view bound to it; the test is the far end.
struct TPacedRig {
    fixtures::TPtyPair pty;
    TDizWinsockPort port;
    std::unique_ptr<TAdTerminal> view;

    explicit TPacedRig(int comNumber) : pty(comNumber) {
        port.SetComNumber(static_cast<std::uint16_t>(comNumber));
        port.SetAutoOpen(false);
        port.SetOpen(true);
        view = MainWindowView();
        view->SetPaintPacing(true);
        view->SetComPort(&port);
        EXPECT_TRUE(WaitUntil([this] { return view->Connected() && Quiet(*view); }));
    }
    ~TPacedRig() {
        view.reset();
        port.SetOpen(false);
    }
    bool Send(const std::string& text) {
        return pty.WriteAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
};

TEST(ViewPacing, AByteAfterAQuietSpellIsPaintedAtOnceWithoutTheTimer) {
    TPacedRig rig(233);
    TAdTerminal& view = *rig.view;
    // Each character lands in column 1 of the first row (CR before it), over the last.
    for (const char ch : std::string("#.#")) {
        SCOPED_TRACE(std::string(1, ch));
        ASSERT_TRUE(WaitUntil([&] { return Quiet(view); }));
        const QImage before = CellImage(view, 1, 1);
        const std::uint64_t paints = view.PaintCount();
        ASSERT_TRUE(rig.Send(std::string("\r") + ch));
        ASSERT_TRUE(WaitUntil([&] { return CellImage(view, 1, 1) != before; }));
        EXPECT_EQ(RowText(*view.Buffer(), 1), std::string(1, ch));
        // Painted by the data path itself, in one paint: no frame waited, no timer ran.
        EXPECT_EQ(view.PaintCount(), paints + 1);
        EXPECT_FALSE(view.FramePaintPending());
        EXPECT_FALSE(view.ViewTimerRunning());
    }
}

TEST(ViewPacing, AFloodPaintsAtMostOncePerFrameAndLeavesNothingUnpainted) {
    TPacedRig rig(234);
    TAdTerminal& view = *rig.view;
    // Numbered lines, the last one different, in many blocks of the pty.
    std::string flood;
    for (int line = 0; line < 40000; ++line) {
        flood += "line " + std::to_string(line) + " of the flood, written as fast as it goes\r\n";
    }
    flood += "the end";
    const std::uint64_t processed = view.ProcessedBytes();
    const std::uint64_t paints = view.PaintCount();
    QElapsedTimer elapsed;
    elapsed.start();
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = rig.Send(flood); });
    const bool done = WaitUntil([&] {
        return view.ProcessedBytes() - processed == flood.size() && !view.FramePaintPending();
    });
    const qint64 ms = elapsed.elapsed();
    sender.join();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(done) << view.ProcessedBytes() - processed << " of " << flood.size();
    // At most one paint per frame (counted from the end of the last one), and the first.
    const std::uint64_t flooded = view.PaintCount() - paints;
    EXPECT_GE(flooded, 1u);
    EXPECT_LE(flooded, static_cast<std::uint64_t>(ms / FrameIntervalMs + 2))
        << flooded << " paints in " << ms << " ms";
    // Nothing is left unpainted: the back buffer shows what a view painting every block at
    // once shows for the same bytes.
    EXPECT_FALSE(view.Buffer()->HasInvalidRect());
    EXPECT_EQ(RowText(*view.Buffer(), 24), "the end");
    auto reference = MainWindowView();
    reference->SetUseLazyDisplay(false);
    reference->WriteString(flood);
    Flush(*reference);
    EXPECT_TRUE(view.Image() == reference->Image());
}

TEST(ViewTimer, RunsOnlyWhileItHasWork) {
    struct TCase {
        const char* Name;
        bool Pacing;
        std::function<void(TAdTerminal&)> Start;  // gives the timer work
        std::function<void(TAdTerminal&)> End;    // takes it away (or leaves it to finish)
    };
    const auto press = [](TAdTerminal& view, QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    };
    const TCase cases[] = {
        {"a lazy paint pending", false,
         [](TAdTerminal& view) {
             view.WriteString("lazy");
             Flush(view);
         },
         [](TAdTerminal& view) {
             EXPECT_TRUE(WaitUntil([&] { return !view.Buffer()->HasInvalidRect(); }));
         }},
        {"blinking text on the screen", true,
         [](TAdTerminal& view) {
             view.WriteString("\x1b[5mblink\x1b[m");
             Flush(view);
         },
         [](TAdTerminal& view) {
             view.WriteString("\x1b[2J");
             Flush(view);
         }},
        {"the button held below the window", true,
         [&](TAdTerminal& view) {
             view.WriteString(std::string(30, '\n'));
             Flush(view);
             view.VertScroll(TScrollCode::PageUp);
             press(view, QEvent::MouseButtonPress, QPointF(5, 5));
             press(view, QEvent::MouseMove, QPointF(10, view.ClientHeight() + 40));
         },
         [&](TAdTerminal& view) {
             // The timer scrolls towards the pointer, as the button is held.
             const std::int32_t origin = view.OriginRow();
             EXPECT_TRUE(WaitUntil([&] { return view.OriginRow() > origin; }));
             press(view, QEvent::MouseButtonRelease, QPointF(10, view.ClientHeight() + 40));
         }},
        {"storage kept after a burst", true,
         [](TAdTerminal& view) {
             view.WriteString(std::string(1 << 20, 'x'));
             Flush(view);
         },
         [](TAdTerminal& view) {
             EXPECT_TRUE(WaitUntil([&] { return view.QueueStorage() <= 256 * 1024; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto vt = std::make_unique<TAdVTEmulator>();
        auto view = MainWindowView();
        view->SetEmulator(vt.get());
        view->SetPaintPacing(c.Pacing);
        ASSERT_TRUE(WaitUntil([&] { return Quiet(*view); })) << "idle at the start";
        c.Start(*view);
        EXPECT_TRUE(WaitUntil([&] { return view->ViewTimerRunning(); })) << "started";
        c.End(*view);
        EXPECT_TRUE(WaitUntil([&] { return !view->ViewTimerRunning(); })) << "stopped";
        view.reset();
    }
}

}  // namespace
}  // namespace vantor::guitest
