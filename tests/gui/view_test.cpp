// The terminal view: its byte queue, property limits, layout and scrollback ranges, lazy
// display, the data path from a port and keys back to it, capture, clearing, mouse
// selection and the clipboard, and bytes of any value.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "fixtures/fake_device_layer.h"
#include "gui_test_support.h"
#include "platform/sys_error.h"
#include "port/com_port.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/byte_queue.h"
#include "terminal/view/qt_canvas.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

using testing::TFakeDeviceLayer;

// Processes what WriteString / WriteChar queued, now.
void Flush(TAdTerminal& view) {
    // Sends the view the data message with csWriteChar directly, so the text queued by WriteString
    // or WriteChar is processed before this returns and a test needs no event loop to see it on
    // the buffer.
    SendMessage(view.Handle(), TerminalDataMessage, csWriteChar, 0);
}

// Delivers one WM_TIMER with timer id 1 to the view's handle, so the view's timer work runs
// exactly once per call, including lazy painting and the selection's auto scroll; the tests count
// these calls as ticks.
void Tick(TAdTerminal& view) {
    SendMessage(view.Handle(), WM_TIMER, 1, 0);
}

// A port on the scripted device layer (with a real dispatch thread), opened, and a view bound
// to it.
struct TPortedView {
    // The port is declared first, so it is destroyed last, after the view that points to it.
    TDizCustomComPort port;
    // The port owns the layer through the factory's unique_ptr; this copy only observes it and
    // stays null until the port is opened.
    TFakeDeviceLayer* layer = nullptr;
    std::unique_ptr<TAdTerminal> view = std::make_unique<TAdTerminal>();

    TPortedView() {
        // The factory must be installed before SetOpen(true), because opening is what calls it;
        // the lambda records the layer it builds so tests can push received bytes and read what
        // was written.
        port.SetDispatcherFactory([this](TDizCustomComPort& p) {
            auto made = std::make_unique<TFakeDeviceLayer>(TFakeDeviceLayer::TMode::Threaded, &p);
            made->SetAutoSend(true);
            layer = made.get();
            return made;
        });
        port.SetComNumber(1);
        // With auto open off, binding the view does not open the port; the explicit SetOpen(true)
        // below does it once the view is shown.
        port.SetAutoOpen(false);
        view->SetComPort(&port);
        view->show();
        port.SetOpen(true);
        // The view connects asynchronously once the port opens, so the constructor waits for
        // Connected rather than checking it at once.
        EXPECT_TRUE(WaitUntil([this] { return view->Connected(); }));
    }
    ~TPortedView() {
        // The view, which holds a pointer to the port, is destroyed before the port is closed, and
        // the port itself still exists because members are destroyed after this body.
        view.reset();
        port.SetOpen(false);
    }
};

// ---------------------------------------------------------------------------------------------

TEST(ByteQueue, StoresInOrderGrowsInStepsOf64AndRefusesShortReads) {
    TaaByteQueue q;
    // A fresh queue starts with 64 bytes of capacity.
    EXPECT_EQ(q.Capacity(), 64);
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    q.Append(bytes.data(), 100);
    // Appending 100 bytes rounds the capacity up to the next multiple of 64, which is 128 rather
    // than exactly 100.
    EXPECT_EQ(q.Capacity(), 128);
    // Reserve returns room for 200 more bytes to write into directly; they count as stored only
    // after Commit.
    std::uint8_t* dest = q.Reserve(200);
    std::copy(bytes.begin() + 100, bytes.end(), dest);
    q.Commit(200);
    EXPECT_EQ(q.Used(), 300);
    EXPECT_EQ(q.Capacity() % 64, 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), q.Peek(300)));
    // Remove drops bytes from the front, so the 50 left are bytes 250 to 299 of the original
    // sequence.
    q.Remove(250);
    ASSERT_EQ(q.Used(), 50);
    EXPECT_TRUE(std::equal(bytes.begin() + 250, bytes.end(), q.Peek(50)));
    // Removing more than is stored throws, and the message states both counts; here 50 are stored
    // and 51 are asked for.
    try {
        q.Remove(51);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Not enough data in queue (50 bytes) to satisfy read request (51 bytes)");
    }
    EXPECT_THROW(q.Peek(51), Exception);
    // Shrinking keeps the stored bytes and gives back only what is more than twice the need.
    std::vector<std::uint8_t> big(1u << 20, 0x5A);
    // About 1 MiB is appended after the 50 stored bytes and then the same amount is removed from
    // the front; the 50 left are therefore the last 50 bytes of the big block.
    q.Append(big.data(), static_cast<std::int32_t>(big.size()));
    q.Remove(static_cast<std::int32_t>(big.size()));
    ASSERT_EQ(q.Used(), 50);
    const std::int32_t grown = q.Capacity();
    // A need of grown / 2 + 1 doubled is larger than grown, so there is nothing more than twice
    // the need to give back and the capacity stays unchanged.
    q.Shrink(grown / 2 + 1);
    EXPECT_EQ(q.Capacity(), grown);
    // A need of 1000 gives a capacity of 1024, which is 1000 rounded up to a multiple of 64 (16 ×
    // 64).
    q.Shrink(1000);
    EXPECT_EQ(q.Capacity(), 1024);
    // The 50 stored are the last of the appended block.
    EXPECT_TRUE(std::all_of(q.Peek(50), q.Peek(50) + 50, [](std::uint8_t b) { return b == 0x5A; }));
    q.Reset();
    EXPECT_EQ(q.Used(), 0);
    // After Reset, even a need of 0 leaves the 64-byte minimum.
    q.Shrink(0);
    EXPECT_EQ(q.Capacity(), 64);
}

TEST(ViewProperties, BadValuesAreClampedOrIgnored) {
    TAdTerminal view;
    struct TCase {
        const char* Name;
        std::function<void()> Set;
        std::function<std::int32_t()> Get;
        std::int32_t Expected;
    };
    // The cases run in order on one view, so a value that is ignored leaves whatever the case
    // before it set; for example, LazyTimeDelay 1001 reads back as the 100 left by the case for 0.
    const std::vector<TCase> cases = {
        {"BlinkTime 100", [&] { view.SetBlinkTime(100); }, [&] { return view.BlinkTime(); }, 250},
        {"BlinkTime -5", [&] { view.SetBlinkTime(-5); }, [&] { return view.BlinkTime(); }, 0},
        {"BlinkTime 700", [&] { view.SetBlinkTime(700); }, [&] { return view.BlinkTime(); }, 700},
        {"LazyByteDelay 2000", [&] { view.SetLazyByteDelay(2000); },
         [&] { return view.LazyByteDelay(); }, 200},
        {"LazyByteDelay 0", [&] { view.SetLazyByteDelay(0); }, [&] { return view.LazyByteDelay(); },
         200},
        {"LazyByteDelay 1024", [&] { view.SetLazyByteDelay(1024); },
         [&] { return view.LazyByteDelay(); }, 1024},
        {"LazyTimeDelay 0", [&] { view.SetLazyTimeDelay(0); }, [&] { return view.LazyTimeDelay(); },
         100},
        {"LazyTimeDelay 1001", [&] { view.SetLazyTimeDelay(1001); },
         [&] { return view.LazyTimeDelay(); }, 100},
        {"LazyTimeDelay 1000", [&] { view.SetLazyTimeDelay(1000); },
         [&] { return view.LazyTimeDelay(); }, 1000},
        {"Columns 0", [&] { view.SetColumns(0); }, [&] { return view.Columns(); }, 80},
        {"Rows -3", [&] { view.SetRows(-3); }, [&] { return view.Rows(); }, 24},
        {"ScrollbackRows 0", [&] { view.SetScrollbackRows(0); },
         [&] { return view.ScrollbackRows(); }, 200},
    };
    // Each case's name is streamed into its failure message, so a failing case can be told apart
    // from the others.
    for (const auto& c : cases) {
        c.Set();
        EXPECT_EQ(c.Get(), c.Expected) << c.Name;
    }
    // A single column is not clamped like 0; it throws, and the column count stays at 80.
    EXPECT_THROW(view.SetColumns(1), Exception);
    EXPECT_EQ(view.Columns(), 80);

    // A larger font gives larger cells.
    const int width = view.CellWidth();
    const int height = view.CellHeight();
    QFont big = view.Font();
    big.setPixelSize(24);
    view.SetFont(big);
    EXPECT_GT(view.CellWidth(), width);
    EXPECT_GT(view.CellHeight(), height);
}

TEST(ViewLayout, MainWindowSettingsGiveTheScrollbackRange) {
    // MainWindowView gives a view with the main window's settings: 80 columns and a client area 25
    // cells high.
    auto view = MainWindowView();
    EXPECT_EQ(view->ClientWidth(), view->CellWidth() * 80);
    EXPECT_EQ(view->ClientHeight(), view->CellHeight() * 25);
    EXPECT_FALSE(view->HorzScrollbarShown());
    EXPECT_TRUE(view->VertScrollbarShown());
    // Only 24 full rows fit, so the bar's value is OriginRow - 1. With 5000 rows, the oldest
    // origin is 24 - 5000 + 1 = -4975, which gives a value of -4976, and the screen's own origin
    // of 1 gives a value of 0.
    EXPECT_EQ(view->VertScrollInfo(), (TScrollInfo{-4976, 23, 24, 0}));
    EXPECT_EQ(view->FullRows(), 24);
    EXPECT_EQ(view->TextArea(), QRect(0, 0, view->CellWidth() * 80, view->CellHeight() * 24));

    // The 25th cell row is margin, painted in Color.
    view->SetColor(0x203040);
    // The viewport is grabbed so the test checks the painted pixels, not the view's state.
    const QImage shot = view->viewport()->grab().toImage();
    // The point lies in the middle of the 25th cell row, which is below the 24 full rows of text.
    const QPoint margin(view->CellWidth() * 40, view->CellHeight() * 24 + view->CellHeight() / 2);
    EXPECT_EQ(shot.pixelColor(margin), ToQColor(0x203040));

    // Thumb to the top shows the oldest row; further line-ups change nothing.
    view->VertScroll(TScrollCode::ThumbPosition, -4976);
    // ThumbPosition takes a bar value, and a value of -4976 maps back to origin -4975.
    EXPECT_EQ(view->OriginRow(), 24 - 5000 + 1);
    EXPECT_EQ(view->VertScrollInfo().Pos, -4976);
    view->VertScroll(TScrollCode::LineUp);
    EXPECT_EQ(view->OriginRow(), 24 - 5000 + 1);
    EXPECT_EQ(view->verticalScrollBar()->value(), -4976);
    // Paging down returns to the screen and stops there.
    for (int i = 0; i < 300; ++i) view->VertScroll(TScrollCode::PageDown);
    EXPECT_EQ(view->OriginRow(), 1);
    // The bar's own requests go the same way.
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(view->OriginRow(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), -1);
}

TEST(ViewLayout, ScrollbackOffAndWideScreen) {
    auto view = MainWindowView();
    // Settle lets the layout change take effect before the bar's visibility is checked.
    view->SetScrollback(false);
    Settle();
    // No bar: the scrollback cannot be reached.
    EXPECT_FALSE(view->VertScrollbarShown());
    EXPECT_FALSE(view->verticalScrollBar()->isVisible());

    // Widening past the 80 columns that fit resets both origins to 1 and makes a horizontal bar
    // appear once the layout is redone, which is why the test waits for it.
    view->SetColumns(132);
    EXPECT_EQ(view->OriginCol(), 1);
    EXPECT_EQ(view->OriginRow(), 1);
    EXPECT_TRUE(WaitUntil([&] { return view->HorzScrollbarShown(); }));
    EXPECT_EQ(view->HorzScrollInfo().Max, 131);
    // A thumb position beyond the range is limited so that the last of the 132 columns is at the
    // right edge: the origin is 132 - FullCols + 1.
    view->HorzScroll(TScrollCode::ThumbPosition, 1000);
    EXPECT_EQ(view->OriginCol(), 132 - view->FullCols() + 1);
}

TEST(ViewLazy, PaintsWhenTheTimeOrByteThresholdIsPassed) {
    struct TCase {
        std::int32_t TimeDelay;
        std::int32_t ByteDelay;
        int BytesPerTick;
        std::vector<int> PaintedTicks;  // of ticks 1 .. 8
    };
    // Worked cases: at 50 bytes a tick, the 200-byte limit is first passed at tick 5 (250 bytes),
    // so in case 1 the time limit paints every second tick. At 300 bytes a tick, each tick passes
    // 200 at once. In the last case, 4 × 300 = 1200 passes 1024 at tick 4, then again at tick 8
    // after the counters restart.
    const TCase cases[] = {
        {100, 200, 50, {2, 4, 6, 8}},               // a steady trickle: every 200 ms
        {100, 200, 300, {1, 2, 3, 4, 5, 6, 7, 8}},  // bursts: at the next tick
        {1000, 200, 50, {5}},                       // the byte threshold alone
        {1000, 1024, 300, {4, 8}},
    };
    // One view serves all cases, so each case first paints everything pending to reset both the
    // time and byte counters.
    auto view = MainWindowView();
    for (const auto& c : cases) {
        view->SetLazyTimeDelay(c.TimeDelay);
        view->SetLazyByteDelay(c.ByteDelay);
        // Start from a paint: both counters at 0.
        view->WriteString("x");
        Flush(*view);
        // Up to 30 ticks are allowed for the leftover invalid area to be painted; the assertion
        // after the loop stops the case if it never is.
        for (int i = 0; i < 30 && view->Buffer()->HasInvalidRect(); ++i) Tick(*view);
        ASSERT_FALSE(view->Buffer()->HasInvalidRect());
        std::vector<int> painted;
        for (int tick = 1; tick <= 8; ++tick) {
            // Each tick writes a different letter, so every block really changes cells and leaves
            // an invalid area.
            view->WriteString(std::string(static_cast<std::size_t>(c.BytesPerTick),
                                          'a' + static_cast<char>(tick)));
            Flush(*view);
            ASSERT_TRUE(view->Buffer()->HasInvalidRect());
            Tick(*view);
            // A tick counts as painted when it leaves no invalid area behind.
            if (!view->Buffer()->HasInvalidRect()) painted.push_back(tick);
        }
        EXPECT_EQ(painted, c.PaintedTicks)
            << c.TimeDelay << " ms, " << c.ByteDelay << " bytes, " << c.BytesPerTick << " per tick";
    }
    // Without lazy display a block is painted at once.
    view->SetUseLazyDisplay(false);
    // With lazy display off, the flush alone paints and no tick is needed.
    view->WriteString("now");
    Flush(*view);
    EXPECT_FALSE(view->Buffer()->HasInvalidRect());
}

TEST(ViewData, PortBytesReachTheScreenAndTheCaptureFileUnchanged) {
    QTemporaryDir dir;
    const QString capture = dir.filePath("capture.bin");
    TPortedView pv;
    pv.view->SetCaptureFile(capture.toStdString());
    // Capture is turned on before any data arrives, so the file must end up holding every byte in
    // the order it was received.
    pv.view->SetCapture(cmOn);
    // The cursor starts at the first screen row on connect.
    const std::string text = "hello\r\nworld";
    // The stream mixes text, all 256 byte values and 4096 seeded random bytes; the fixed seed
    // makes a failure repeatable.
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
    const auto random = [] {
        std::vector<std::uint8_t> r(4096);
        std::mt19937 gen(7);
        for (auto& b : r) b = static_cast<std::uint8_t>(gen());
        return r;
    }();
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.insert(bytes.end(), random.begin(), random.end());
    pv.layer->PushReceived(bytes, 97);
    // The capture file is written as bytes are processed, so the test waits for its size to reach
    // the total before comparing the contents.
    ASSERT_TRUE(
        WaitUntil([&] { return QFile(capture).size() == static_cast<qint64>(bytes.size()); }));
    EXPECT_EQ(ReadFile(capture), std::string(bytes.begin(), bytes.end()));
    const std::string all = AllText(*pv.view->Buffer());
    // Whatever the random bytes did to the screen afterwards, the first two rows still hold the
    // text, and the CR LF shows as a row break.
    EXPECT_NE(all.find("hello\nworld"), std::string::npos);
    pv.view->SetCapture(cmOff);
}

TEST(ViewData, TypedKeysBecomeBytesForThePort) {
    struct TCase {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Mods;
        QString Text;
        std::string Expected;
    };
    // Keys are mapped to the 8-bit table, not to UTF-8: backspace sends 0x7F, the euro sign sends
    // 0x80, é sends 0xE9, and a character outside the table sends nothing. Arrows, Delete and
    // function keys send nothing, and Ctrl+Z is mapped from the key even though its text is empty.
    const TCase cases[] = {
        {"letter", Qt::Key_A, Qt::NoModifier, "a", "a"},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
        {"enter", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
        {"tab", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
        {"ctrl+c, no selection", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {"ctrl+z", Qt::Key_Z, Qt::ControlModifier, "", "\x1a"},
        {"8-bit letter", Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\u00e9"), "\xe9"},
        {"euro sign", 0, Qt::NoModifier, QString::fromUtf8("\u20ac"), "\x80"},
        {"outside the table", 0, Qt::NoModifier, QString::fromUtf8("\u4e2d"), ""},
        {"arrow", Qt::Key_Left, Qt::NoModifier, "", ""},
        {"delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", ""},
        {"function key", Qt::Key_F5, Qt::NoModifier, "", ""},
        {"shift alone", Qt::Key_Shift, Qt::ShiftModifier, "", ""},
    };
    TPortedView pv;
    for (const auto& c : cases) {
        // Only the bytes written after this point belong to the current case.
        const std::size_t before = pv.layer->Written().size();
        QKeyEvent press(QEvent::KeyPress, c.Key, c.Mods, c.Text);
        QApplication::sendEvent(pv.view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, c.Key, c.Mods, c.Text);
        QApplication::sendEvent(pv.view.get(), &release);
        // Expected bytes are waited for, since the port writes them on its own thread; when
        // nothing is expected, Settle gives any stray bytes time to appear.
        if (!c.Expected.empty()) {
            ASSERT_TRUE(WaitUntil([&] {
                return pv.layer->Written().size() >= before + c.Expected.size();
            })) << c.Name;
        } else {
            Settle();
        }
        const std::vector<std::uint8_t> written = pv.layer->Written();
        EXPECT_EQ(std::string(written.begin() + static_cast<std::ptrdiff_t>(before), written.end()),
                  c.Expected)
            << c.Name;
    }
    // Keys typed into the terminal are not interpreted on the screen (full duplex).
    EXPECT_EQ(RowText(*pv.view->Buffer(), 1), "");
}

TEST(ViewData, HalfDuplexEchoIsShownButNotCapturedAndAClosedPortSendsNothing) {
    QTemporaryDir dir;
    const QString capture = dir.filePath("echo.cap");
    TPortedView pv;
    pv.view->SetHalfDuplex(true);
    pv.view->SetCaptureFile(capture.toStdString());
    pv.view->SetCapture(cmOn);
    // In half duplex, a typed key is both sent and echoed on the screen.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
    QApplication::sendEvent(pv.view.get(), &key);
    ASSERT_TRUE(WaitUntil([&] { return pv.layer->WrittenText() == "q"; }));
    EXPECT_EQ(RowText(*pv.view->Buffer(), 1), "q");
    pv.layer->PushReceived("R");
    // The capture file holds only the received "R", not the echoed "q".
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(capture) == "R"; }));

    pv.port.SetOpen(false);
    Settle();
    EXPECT_FALSE(pv.view->Connected());
    QKeyEvent again(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, "w");
    QApplication::sendEvent(pv.view.get(), &again);
    Settle();
    // With the port closed, "w" is still echoed on the screen after "qR", but nothing is sent.
    EXPECT_EQ(RowText(*pv.view->Buffer(), 1), "qRw");

    // Opening the port again reconnects the view by itself.
    pv.port.SetOpen(true);
    ASSERT_TRUE(WaitUntil([&] { return pv.view->Connected(); }));
    pv.layer->PushReceived("again");
    EXPECT_TRUE(WaitUntil(
        [&] { return RowText(*pv.view->Buffer(), 1).find("again") != std::string::npos; }));
    pv.view->SetCapture(cmOff);
}

TEST(ViewData, InactiveViewTakesNoBytes) {
    TPortedView pv;
    // Deactivating the view disconnects it, and bytes that arrive meanwhile are not queued for it
    // later.
    pv.view->SetActive(false);
    EXPECT_FALSE(pv.view->Connected());
    pv.layer->PushReceived("lost");
    Settle();
    EXPECT_EQ(AllText(*pv.view->Buffer()), "");
    pv.view->SetActive(true);
    // Reactivating reconnects the view asynchronously, so the test waits for Connected before
    // pushing new data.
    ASSERT_TRUE(WaitUntil([&] { return pv.view->Connected(); }));
    pv.layer->PushReceived("seen");
    EXPECT_TRUE(
        WaitUntil([&] { return AllText(*pv.view->Buffer()).find("seen") != std::string::npos; }));
}

TEST(ViewData, AFullQueueLeavesBytesInThePortUntilTheScreenTakesThem) {
    QTemporaryDir dir;
    const QString capture = dir.filePath("held.cap");
    TPortedView pv;
    pv.view->SetCaptureFile(capture.toStdString());
    pv.view->SetCapture(cmOn);
    // 3 MiB of seeded random bytes is far more than the queue's high-water mark, so the port has
    // to hold the rest back.
    std::vector<std::uint8_t> bytes(3u << 20);
    std::mt19937 gen(11);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    pv.layer->PushReceived(bytes, 4096);
    // The main thread serves nothing meanwhile: the queue fills to its mark, no further.
    ASSERT_TRUE(BlockUntil([&] { return pv.view->DataHeld(); }));
    // The queue may overshoot its mark by at most one dispatch buffer, which was already taken
    // when the mark was reached.
    EXPECT_LE(pv.view->QueuedBytes(), ViewQueueHighWater + DispatchBufferSize);
    EXPECT_LT(pv.view->QueuedBytes(), static_cast<std::int32_t>(bytes.size()));
    // Back in the loop, the view takes up what waits in the port although nothing new comes.
    ASSERT_TRUE(WaitUntil([&] { return pv.view->ProcessedBytes() == bytes.size(); }))
        << pv.view->ProcessedBytes();
    EXPECT_FALSE(pv.view->DataHeld());
    pv.view->SetCapture(cmOff);
    // Capture is stopped before reading, and the file must still equal the whole stream, so no
    // byte was lost while the queue was full.
    EXPECT_TRUE(ReadFile(capture) == std::string(bytes.begin(), bytes.end()));
    // Idle again: the queue's storage is given back.
    EXPECT_TRUE(WaitUntil([&] { return pv.view->QueueStorage() <= 256 * 1024; }));
}

// On a full disk, capture reports one error using the system's own text for ENOSPC, and the screen
// keeps receiving data.
TEST(ViewCapture, ADiskFullStopsCaptureWithTheSystemsTextAndTheScreenGoesOn) {
    // /dev/full refuses every write with "no space left on the device".
    if (!QFile::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TErrorBoxRecorder errors;
    TAdTerminal view;
    view.SetCaptureFile("/dev/full");
    view.SetCapture(cmOn);
    view.WriteString("on screen");
    // The error box is raised asynchronously, so the test waits for its first message.
    ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0],
              "Cannot write capture file \"/dev/full\": " + SystemErrorText(ENOSPC));
    EXPECT_EQ(errors.Messages()[0].find("Unknown error"), std::string::npos);
    EXPECT_EQ(RowText(*view.Buffer(), 1), "on screen");
    // All 9 bytes of "on screen" were processed even though capturing them failed.
    EXPECT_EQ(view.ProcessedBytes(), 9u);
    // Capture has stopped: later bytes reach the screen without another error.
    view.WriteString("!");
    // After the failure, "!" is processed as byte 10 with no second error, which shows capture is
    // off.
    ASSERT_TRUE(WaitUntil([&] { return view.ProcessedBytes() == 10; }));
    EXPECT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(RowText(*view.Buffer(), 1), "on screen!");
}

// Lowers the process's file size limit while it lives (a write past it fails with EFBIG after
// writing what fits, the way a disk that fills up during a write does), with the signal that
// would end the process ignored.
class TFileSizeLimit {
public:
    // SIGXFSZ is ignored before the limit is lowered, so a write that crosses the limit fails with
    // EFBIG instead of ending the process.
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit is restored before the signal's old handler, the reverse of the constructor's
    // order.
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    // The limits as they were before construction; the destructor puts them back.
    rlimit saved_{};
    // The handler in place before construction; the destructor reinstalls it.
    void (*previous_)(int) = SIG_DFL;
};

TEST(ViewCapture, AWriteThatStopsHalfWayReportsTheSystemsText) {
    QTemporaryDir dir;
    const QString capture = dir.filePath("limited.cap");
    TErrorBoxRecorder errors;
    TAdTerminal view;
    view.SetCaptureFile(capture.toStdString());
    view.SetCapture(cmOn);
    {
        // The limit is lifted when this block ends, before the assertions below touch the file.
        TFileSizeLimit limit(4096);
        view.WriteString(std::string(10000, 'x'));
        ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    }
    EXPECT_EQ(errors.Messages()[0], "Cannot write capture file \"" + capture.toStdString() +
                                        "\": " + SystemErrorText(EFBIG));
    // The file keeps exactly the 4096 bytes that fit under the limit, and all 10000 bytes still
    // reach the screen.
    EXPECT_EQ(QFile(capture).size(), 4096);
    EXPECT_EQ(view.ProcessedBytes(), 10000u);
}

TEST(ViewCapture, ModesFilesAndFailures) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.cap");
    const QString b = dir.filePath("b.cap");
    TAdTerminal view;

    // cmAppend on a missing file: the file error, the mode stays, nothing is captured.
    view.SetCaptureFile(a.toStdString());
    // Appending needs an existing file; the open error is thrown, yet Capture still reports
    // cmAppend.
    EXPECT_THROW(view.SetCapture(cmAppend), EInOutError);
    EXPECT_EQ(view.Capture(), cmAppend);

    // Turning capture off and on again, with the mode left at cmAppend from the failure, creates
    // the file.
    view.SetCapture(cmOff);
    view.SetCapture(cmOn);
    view.WriteString("one");
    Flush(view);
    EXPECT_EQ(ReadFile(a), "one");
    // Asking for cmAppend while capture is on does nothing; the mode stays cmOn and the file is
    // not reopened.
    view.SetCapture(cmAppend);  // while on: nothing changes
    EXPECT_EQ(view.Capture(), cmOn);
    view.SetCapture(cmOff);
    // From off, cmAppend reopens the existing file and then reports cmOn, so "two" is added after
    // "one".
    view.SetCapture(cmAppend);
    EXPECT_EQ(view.Capture(), cmOn);
    view.WriteString("two");
    Flush(view);
    EXPECT_EQ(ReadFile(a), "onetwo");

    // A new name while capturing starts a new, empty file.
    view.SetCaptureFile(b.toStdString());
    view.WriteString("three");
    Flush(view);
    EXPECT_EQ(ReadFile(a), "onetwo");
    EXPECT_EQ(ReadFile(b), "three");
    view.SetCapture(cmOff);

    // A file that cannot be opened gives the file error and the view carries on.
    view.SetCaptureFile(dir.path().toStdString());
    EXPECT_THROW(view.SetCapture(cmOn), EInOutError);
    view.WriteString("still");
    Flush(view);
    EXPECT_EQ(RowText(*view.Buffer(), 1), "onetwothreestill");
}

TEST(ViewClear, ClearLeavesAnEmptyScreenAndScrollback) {
    auto view = MainWindowView();
    std::string lines;
    // 300 lines overflow the 24-row screen into the scrollback, so there is scrollback for
    // ClearAll to empty.
    for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\r\n";
    view->WriteString(lines);
    Flush(*view);
    ASSERT_NE(AllText(*view->Buffer()), "");
    // The view is scrolled one line up so the test can check that clearing keeps the current
    // origin.
    view->VertScroll(TScrollCode::LineUp);
    const std::int32_t origin = view->OriginRow();
    view->ClearScreen();
    view->ClearAll();
    EXPECT_EQ(AllText(*view->Buffer()), "");
    EXPECT_EQ(view->Buffer()->CursorRow(), 1);
    EXPECT_EQ(view->Buffer()->CursorCol(), 1);
    EXPECT_EQ(view->OriginRow(), origin);
}

// Mouse events in cell coordinates.
void Mouse(TAdTerminal& view, QEvent::Type type, int col, int row, Qt::MouseButtons held) {
    // A cell's 1-based column and row, taken relative to the origins, become pixel coordinates;
    // the +1 puts the point inside the cell, not on its edge.
    const QPointF p((col - view.OriginCol()) * view.CellWidth() + 1,
                    (row - view.OriginRow()) * view.CellHeight() + 1);
    // Moves carry no button of their own; the held buttons say whether a drag is in progress.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, p, view.viewport()->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
}

std::string SelectedColumns(TAdTerminal& view, std::int32_t row) {
    std::string marks;
    const TAdCharAttrs* attrs = view.Buffer()->GetAttrRow(row);
    // Columns are 1-based, but the attribute row is indexed from 0.
    for (std::int32_t c = 1; c <= view.Columns(); ++c)
        marks += (attrs[c - 1] & tcaSelected) ? 'x' : '.';
    return marks;
}

TEST(ViewSelection, DragMarksAndCopiesTheRangeInReadingOrder) {
    auto view = MainWindowView();
    std::string screen;
    for (int r = 1; r <= 5; ++r) {
        std::string row;
        // Each row is 80 letters, shifted by its row number, so neighbouring rows differ and the
        // copied text shows which columns were taken.
        for (int c = 0; c < 80; ++c) row += static_cast<char>('A' + (r + c) % 26);
        screen += row;  // 80 characters wrap to the next row by themselves
    }
    view->WriteString(screen);
    Flush(*view);
    const std::string row3 = RowText(*view->Buffer(), 3);
    const std::string row4 = RowText(*view->Buffer(), 4);
    const std::string row5 = RowText(*view->Buffer(), 5);

    Mouse(*view, QEvent::MouseButtonPress, 70, 3, Qt::LeftButton);
    Mouse(*view, QEvent::MouseMove, 10, 5, Qt::LeftButton);
    Mouse(*view, QEvent::MouseButtonRelease, 10, 5, Qt::NoButton);
    // Columns 70 to 80 of row 3 are 11 characters, starting at index 69, followed by all of row 4
    // and columns 1 to 10 of row 5; each row copied ends with CR LF, including the last.
    const std::string expected =
        row3.substr(69) + "\r\n" + row4 + "\r\n" + row5.substr(0, 10) + "\r\n";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
    EXPECT_EQ(SelectedColumns(*view, 3), std::string(69, '.') + std::string(11, 'x'));
    EXPECT_EQ(SelectedColumns(*view, 4), std::string(80, 'x'));
    EXPECT_EQ(SelectedColumns(*view, 5), std::string(10, 'x') + std::string(70, '.'));

    // Dragging back leaves exactly the new range marked; Ctrl+C copies it and sends nothing.
    Mouse(*view, QEvent::MouseButtonPress, 70, 3, Qt::LeftButton);
    Mouse(*view, QEvent::MouseMove, 10, 5, Qt::LeftButton);
    // Moving back above the start shrinks the range to columns 70 to 75 of row 3, and the marks on
    // rows 4 and 5 are cleared.
    Mouse(*view, QEvent::MouseMove, 75, 3, Qt::LeftButton);
    EXPECT_EQ(SelectedColumns(*view, 3),
              std::string(69, '.') + std::string(6, 'x') + std::string(5, '.'));
    EXPECT_EQ(SelectedColumns(*view, 4), std::string(80, '.'));
    EXPECT_EQ(SelectedColumns(*view, 5), std::string(80, '.'));
    Mouse(*view, QEvent::MouseButtonRelease, 75, 3, Qt::NoButton);
    // The clipboard is set to other text first, so the test can show that Ctrl+C really copied.
    QGuiApplication::clipboard()->setText("other");
    // While there is a selection, Ctrl+C copies it instead of sending 0x03 to the port.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03");
    QApplication::sendEvent(view.get(), &copy);
    // A part of one row has no line end.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), row3.substr(69, 6));

    // Turning MouseSelect off clears the marks; a drag then selects nothing.
    view->SetMouseSelect(false);
    EXPECT_EQ(SelectedColumns(*view, 3), std::string(80, '.'));
    QGuiApplication::clipboard()->setText("kept");
    Mouse(*view, QEvent::MouseButtonPress, 1, 1, Qt::LeftButton);
    Mouse(*view, QEvent::MouseMove, 20, 2, Qt::LeftButton);
    Mouse(*view, QEvent::MouseButtonRelease, 20, 2, Qt::NoButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "kept");
    EXPECT_EQ(SelectedColumns(*view, 1), std::string(80, '.'));
}

TEST(ViewSelection, HoldingTheButtonBelowTheWindowScrollsOnTheTimer) {
    auto view = MainWindowView();
    view->SetMouseSelect(false);
    view->VertScroll(TScrollCode::PageUp);
    const std::int32_t start = view->OriginRow();
    ASSERT_LT(start, 1);
    // The button is pressed while the view is scrolled up, so there is room to scroll down toward
    // the screen.
    Mouse(*view, QEvent::MouseButtonPress, 5, start + 5, Qt::LeftButton);
    // The move goes 40 pixels below the client area with the button held; after this, the
    // scrolling is driven by the timer.
    const QPointF below(10, view->ClientHeight() + 40);
    QMouseEvent move(QEvent::MouseMove, below, view->viewport()->mapToGlobal(below), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    Tick(*view);
    Tick(*view);
    // Each tick scrolls one row, so two ticks move the origin by 2.
    EXPECT_EQ(view->OriginRow(), start + 2);
    Mouse(*view, QEvent::MouseButtonRelease, 5, 5, Qt::NoButton);
    // After release, a further tick scrolls nothing.
    Tick(*view);
    EXPECT_EQ(view->OriginRow(), start + 2);
}

TEST(ViewClipboard, PasteConvertsTextToTheEightBitTable) {
    struct TCase {
        QString Clipboard;
        std::string Screen;
    };
    const TCase cases[] = {
        {"AT\r", "AT"},
        {QString::fromUtf8("caf\u00e9 \u20ac5"),
         "caf\xe9 \x80"
         "5"},
        {QString::fromUtf8("\u4e2d\U0001F600!"),
         "?"
         "?!"},
    };
    TPortedView pv;
    pv.view->SetPasteToScreen(true);
    for (const auto& c : cases) {
        pv.view->ClearAll();
        QGuiApplication::clipboard()->setText(c.Clipboard);
        pv.view->PasteFromClipboard();
        // The paste goes through the view's queue, so the test waits for it to empty and settles
        // before reading the row.
        ASSERT_TRUE(WaitUntil([&] { return pv.view->QueuedBytes() == 0; }));
        Settle();
        EXPECT_EQ(RowText(*pv.view->Buffer(), 1), c.Screen);
    }
    // "AT" then CR: the cursor is back in column 1; nothing went to the port.
    pv.view->ClearAll();
    QGuiApplication::clipboard()->setText("AT\r");
    pv.view->PasteFromClipboard();
    ASSERT_TRUE(WaitUntil([&] { return RowText(*pv.view->Buffer(), 1) == "AT"; }));
    EXPECT_EQ(pv.view->Buffer()->CursorCol(), 1);
    // With only PasteToScreen on, nothing is written to the port.
    EXPECT_EQ(pv.layer->WrittenText(), "");

    // To both: every character is queued for the screen and sent, in order.
    pv.view->SetPasteToPort(true);
    QGuiApplication::clipboard()->setText("xyz");
    pv.view->PasteFromClipboard();
    EXPECT_TRUE(WaitUntil([&] { return pv.layer->WrittenText() == "xyz"; }));

    // Copying converts the other way.
    std::uint8_t b = 0;
    // UnicodeToTerminalChar reports through its return value whether the code point is in the
    // table, and writes the byte through b.
    EXPECT_TRUE(UnicodeToTerminalChar(0x20AC, b));
    EXPECT_EQ(b, 0x80);
    EXPECT_EQ(TerminalCharToUnicode(0xE9), 0xE9);
    EXPECT_EQ(TerminalCharToUnicode(0x80), 0x20AC);
}

TEST(ViewBadInput, BytesOfAnyValueKeepTheCursorOnTheScreen) {
    auto view = MainWindowView();
    std::mt19937 gen(1234);
    for (int round = 0; round < 20; ++round) {
        std::string block(8192, '\0');
        for (auto& ch : block) ch = static_cast<char>(gen());
        // Every fourth round replaces the random block with one control byte repeated 8192 times.
        if (round % 4 == 0) block.assign(8192, static_cast<char>(round % 2 ? 8 : 10));
        view->WriteString(block);
        Flush(*view);
        Tick(*view);
        const TAdTerminalBuffer& buf = *view->Buffer();
        // After any input, the cursor must stay within the buffer's 1-based rows and columns.
        ASSERT_GE(buf.CursorRow(), 1);
        ASSERT_LE(buf.CursorRow(), buf.RowCount());
        ASSERT_GE(buf.CursorCol(), 1);
        ASSERT_LE(buf.CursorCol(), buf.ColCount());
    }
    // Typed keys of any kind, on a view without a port.
    for (int i = 0; i < 2000; ++i) {
        // Key codes cover 0 up to a little past 0x01000000, so both printable keys and Qt's
        // special keys are tried.
        const int key = static_cast<int>(gen() % 0x01000100);
        QString text;
        for (unsigned n = gen() % 3; n > 0; --n) text.append(QChar(static_cast<char16_t>(gen())));
        // Modifier bits are shifted to 25 and up, where Qt's Shift, Control, Alt and Meta flags
        // lie, so any mix of the four is tried.
        const auto mods = Qt::KeyboardModifiers(static_cast<int>(gen() % 16) << 25);
        QKeyEvent press(QEvent::KeyPress, key, mods, text, (gen() % 2) != 0);
        QApplication::sendEvent(view.get(), &press);
    }
    // Every paint path over the result.
    view->VertScroll(TScrollCode::ThumbPosition, -2000);
    (void)view->viewport()->grab();
    std::string all;
    // All 256 byte values are written with lazy display off, so they are painted at the flush.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    view->SetUseLazyDisplay(false);
    view->WriteString(all);
    Flush(*view);
    (void)view->viewport()->grab();
    SUCCEED();
}

}  // namespace
}  // namespace vantor::guitest
