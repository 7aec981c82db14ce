// Text in and out of the main window's terminal, end to end with a real pty (or a loopback
// socket) as the far end: pastes paced to the line with the Enter rule applied, a paste of
// megabytes cancelled with the window responsive, files sent byte for byte, copying with
// double and triple clicks, Ctrl+C, Enter and local echo with their settings, the font
// settings, capture with time stamps and appending, and the hex view attached to a view.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/program.h"
#include "app/settings_store.h"
#include "app/text_controls.h"
#include "dispatcher/base_dispatcher.h"
#include "fixtures/loopback.h"
#include "fixtures/pty_pair.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/serial.h"
#include "port/port_hooks.h"
#include "port/winsock_port.h"
#include "terminal/hex_emulator.h"
#include "terminal/vt_emulator.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

constexpr int TransferWaitMs = 120000;

// Everything the far end's master has to read now, appended to out.
void Drain(int fd, std::string& out) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

std::string Pattern(std::size_t n, std::uint32_t seed) {
    const std::vector<std::uint8_t> bytes = fixtures::RandomBytes(n, seed);
    return {bytes.begin(), bytes.end()};
}

// Lines of printable text ending in LF, n bytes in all.
std::string TextLines(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) {
        s.push_back(i % 61 == 60 ? '\n' : static_cast<char>('!' + (i * 7) % 94));
    }
    s.resize(n);
    return s;
}

// The main frame with its terminal on a pty mapped as COM 7; settings in a temporary folder.
class TextIoTest : public TMainWindowFixture {
protected:
    void TearDown() override {
        frame_.reset();
        pty_.reset();
        TMainWindowFixture::TearDown();
    }

    // A frame (the settings as the file has them), connected at the given rate when asked.
    void Open(const char* baud = nullptr) {
        frame_.reset();
        frame_ = std::make_unique<TMainFrame>(std::make_unique<TSettingsStore>(settingsFile_));
        frame_->show();
        Settle();
        if (baud != nullptr) {
            if (!pty_) pty_ = std::make_unique<fixtures::TPtyPair>(7);
            TForm1& form = frame_->Form();
            form.theBaudRateCombobox()->setCurrentText(baud);
            form.ConnectSerialPort(7);
            ASSERT_TRUE(WaitUntil([&] { return Term().Connected(); }));
        }
    }
    TAdTerminal& Term() const { return *frame_->Form().theTerminal(); }
    TTextControls& Controls() const { return *frame_->findChild<TTextControls*>("TextControls"); }
    void Key(int key, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(&Term(), &press);
    }
    // Waits until the far end has read at least n bytes (the window's loop runs meanwhile).
    bool FarEndGets(std::size_t n, int timeoutMs = TransferWaitMs) {
        return WaitUntil(
            [&] {
                Drain(pty_->MasterFd(), farEnd_);
                return farEnd_.size() >= n;
            },
            timeoutMs);
    }
    void WriteSettings(const std::string& text) {
        std::ofstream(settingsFile_.toStdString(), std::ios::binary) << text;
    }
    void Flush() {
        ASSERT_TRUE(WaitUntil([&] { return Term().QueuedBytes() == 0; }));
        Settle();
    }
    // Mouse events on a cell (1-based column, absolute row).
    void Mouse(QEvent::Type type, int col, int row) {
        TAdTerminal& view = Term();
        const QPointF p((col - view.OriginCol()) * view.CellWidth() + 1,
                        (row - view.OriginRow()) * view.CellHeight() + 1);
        const bool up = type == QEvent::MouseButtonRelease;
        QMouseEvent event(type, p, view.viewport()->mapToGlobal(p), Qt::LeftButton,
                          up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void Click(int col, int row) {
        Mouse(QEvent::MouseButtonPress, col, row);
        Mouse(QEvent::MouseButtonRelease, col, row);
    }
    void Receive(const std::string& text) {
        ASSERT_TRUE(pty_->WriteAll(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
    static std::string Clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
    // After a font change: the terminal has cols x rows cells and shows them all, or, where the
    // window would not fit on the screen, the window fills the screen's width or height and the
    // terminal has the cells that fit (more of them where the window is at its smallest).
    void ExpectCellsKept(int cols, int rows) {
        TAdTerminal& view = Term();
        ASSERT_TRUE(WaitUntil([&] {
            return view.ClientWidth() / view.CellWidth() == view.Columns() &&
                   view.ClientHeight() / view.CellHeight() == view.Rows() + 1;
        })) << view.Columns()
            << " x " << view.Rows() << " in " << view.ClientWidth() << " x " << view.ClientHeight();
        const QSize room = frame_->screen()->availableGeometry().size();
        const QSize outer = frame_->frameGeometry().size();
        const QSize smallest = frame_->minimumSizeHint();
        EXPECT_LE(outer.width(), room.width());
        EXPECT_LE(outer.height(), room.height());
        const auto expect = [](int have, int want, int size, int least, int most) {
            if (size >= most) {
                EXPECT_LE(have, want) << size << " of at most " << most;
            } else if (size <= least) {
                EXPECT_GE(have, want) << size << " of at least " << least;
            } else {
                EXPECT_EQ(have, want) << size << " within " << least << " .. " << most;
            }
        };
        expect(view.Columns(), cols, frame_->width(), smallest.width(),
               room.width() - (outer.width() - frame_->width()));
        expect(view.Rows(), rows, frame_->height(), smallest.height(),
               room.height() - (outer.height() - frame_->height()));
    }

    std::unique_ptr<fixtures::TPtyPair> pty_;
    std::unique_ptr<TMainFrame> frame_;
    std::string farEnd_;
};

TEST_F(TextIoTest, PasteAt9600GoesToThePortPacedWithTheEnterRule) {
    // Without a connection a paste sends nothing and says so.
    Open();
    QGuiApplication::clipboard()->setText("nowhere");
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "\x16");
    EXPECT_FALSE(Term().TransferActive());
    EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(),
              "Not connected: nothing was pasted");
    EXPECT_EQ(AllText(*Term().Buffer()), "");

    Open("9600");
    Controls().SetEnterSends(esCRLF);
    const std::string text = TextLines(16 * 1024);
    std::string expected;
    for (const char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    std::vector<qint64> rates;
    QObject::connect(&Term(), &TAdTerminal::TransferProgress, &Term(),
                     [&](qint64, qint64, qint64 rate) { rates.push_back(rate); });
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "\x16");
    EXPECT_TRUE(Term().TransferIsPaste());
    ASSERT_TRUE(FarEndGets(expected.size()));
    EXPECT_EQ(farEnd_.size(), expected.size());
    EXPECT_TRUE(farEnd_ == expected);
    ASSERT_TRUE(WaitUntil([&] { return !Term().TransferActive(); }));
    EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(), "Transfer complete");
    ASSERT_FALSE(rates.empty());
    // The screen shows nothing of it (no local echo): pastes go to the port.
    EXPECT_EQ(AllText(*Term().Buffer()), "");

    // Line ends of every kind become what Enter sends; characters outside the 8-bit table
    // are '?' under the teletype emulator.
    struct TCase {
        TEnterSends Enter;
        QString Clipboard;
        std::string Sent;
    };
    const TCase cases[] = {
        {esCR, "a\nb\r\nc\rd", "a\rb\rc\rd"},
        {esLF, "a\nb\r\nc\rd\r\n", "a\nb\nc\nd\n"},
        {esCRLF, QString::fromUtf8("caf\u00e9 \u4e2d\r"), "caf\xe9 ?\r\n"},
    };
    for (const auto& c : cases) {
        farEnd_.clear();
        Controls().SetEnterSends(c.Enter);
        QGuiApplication::clipboard()->setText(c.Clipboard);
        frame_->findChild<QAction*>("PasteAction")->trigger();
        ASSERT_TRUE(FarEndGets(c.Sent.size()));
        EXPECT_EQ(farEnd_, c.Sent);
        ASSERT_TRUE(WaitUntil([&] { return !Term().TransferActive(); }));
    }
}

TEST_F(TextIoTest, AMegabytePasteCanBeCancelledAndTheSessionGoesOn) {
    Open("115200");
    const std::string text = TextLines(4 << 20);
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    Key(Qt::Key_Insert, Qt::ShiftModifier, QString());
    ASSERT_TRUE(Term().TransferActive());
    // The window keeps serving its loop, and the port's output buffer stays within its size.
    TDizBaseDispatcher* dispatcher = frame_->Form().thePort().CurrentDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    std::int32_t mostUsed = 0;
    int rounds = 0;
    ASSERT_TRUE(WaitUntil([&] {
        ++rounds;
        mostUsed = std::max(mostUsed, dispatcher->OutUsed());
        Drain(pty_->MasterFd(), farEnd_);
        return farEnd_.size() >= 32 * 1024;
    }));
    EXPECT_GT(rounds, 10);
    EXPECT_LE(mostUsed, dispatcher->OutSize());
    // A second paste while one runs is refused, not mixed in.
    Term().PasteFromClipboard();
    EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(), "A paste is still being sent");

    frame_->findChild<QAction*>("CancelPasteAction")->trigger();
    EXPECT_FALSE(Term().TransferActive());
    EXPECT_NE(frame_->statusBar()->currentMessage().toStdString().find("Cancelled after"),
              std::string::npos);
    // A key typed now arrives after the part of the paste that went out, and nothing follows.
    Key(Qt::Key_Z, Qt::NoModifier, "z");
    ASSERT_TRUE(WaitUntil([&] {
        Drain(pty_->MasterFd(), farEnd_);
        return !farEnd_.empty() && farEnd_.back() == 'z';
    }));
    ASSERT_LT(farEnd_.size(), text.size());
    std::string sentPart = farEnd_.substr(0, farEnd_.size() - 1);
    std::string pasted;
    for (const char c : text.substr(0, sentPart.size())) pasted += c == '\n' ? '\r' : c;
    EXPECT_TRUE(sentPart == pasted);
}

TEST_F(TextIoTest, SendFileAt9600ArrivesByteForByteAndABadFileIsReported) {
    TErrorBoxRecorder errors;
    const QString path = dir_.filePath("upload.bin");
    const std::string data = Pattern(6000, 17);  // every byte value
    std::ofstream(path.toStdString(), std::ios::binary) << data;

    // Without a connection nothing is sent and the status says so.
    Open();
    EXPECT_FALSE(Controls().SendFile(path));
    EXPECT_EQ(frame_->statusBar()->currentMessage().toStdString(),
              "Not connected: the file was not sent");

    Open("9600");
    qint64 lastTotal = 0;
    QObject::connect(&Term(), &TAdTerminal::TransferProgress, &Term(),
                     [&](qint64, qint64 total, qint64) { lastTotal = total; });
    ASSERT_TRUE(Controls().SendFile(path));
    ASSERT_NE(Controls().SendProgress(), nullptr);
    EXPECT_TRUE(Controls().SendProgress()->isVisible());
    ASSERT_TRUE(FarEndGets(data.size()));
    EXPECT_TRUE(farEnd_ == data);
    ASSERT_TRUE(WaitUntil([&] { return !Term().TransferActive(); }));
    EXPECT_EQ(lastTotal, 6000);
    EXPECT_TRUE(WaitUntil([&] { return Controls().SendProgress() == nullptr; }));
    EXPECT_TRUE(errors.Messages().empty());

    // Files that cannot be read: a clear message each, nothing sent, the session goes on.
    const std::string bad[] = {dir_.filePath("missing.bin").toStdString(),
                               dir_.path().toStdString()};
    for (const auto& name : bad) {
        EXPECT_FALSE(Controls().SendFile(QString::fromStdString(name)));
    }
    ASSERT_EQ(errors.Messages().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(errors.Messages()[i].find("Cannot read file \"" + bad[i] + "\""),
                  std::string::npos)
            << errors.Messages()[i];
    }
    EXPECT_FALSE(Term().TransferActive());
    farEnd_.clear();
    Key(Qt::Key_K, Qt::NoModifier, "k");
    ASSERT_TRUE(FarEndGets(1));
    EXPECT_EQ(farEnd_, "k");

    // Cancel from the progress dialog.
    const std::string big = Pattern(200000, 3);
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << big;
    farEnd_.clear();
    ASSERT_TRUE(Controls().SendFile(path));
    ASSERT_TRUE(FarEndGets(500));
    QPushButton* cancel = Controls().SendProgress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(Term().TransferActive());
    EXPECT_NE(frame_->statusBar()->currentMessage().toStdString().find("Cancelled"),
              std::string::npos);

    // The connection closing ends a transfer with a message, not an error box.
    ASSERT_TRUE(Controls().SendFile(path));
    ASSERT_TRUE(FarEndGets(farEnd_.size() + 500));
    frame_->Form().DisconnectButtonClick();
    ASSERT_TRUE(WaitUntil([&] { return !Term().TransferActive(); }));
    EXPECT_NE(frame_->statusBar()->currentMessage().toStdString().find("connection closed"),
              std::string::npos)
        << frame_->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Controls().SendProgress() == nullptr; }));
    EXPECT_EQ(errors.Messages().size(), 2u);
}

TEST_F(TextIoTest, SendFileOverALoopbackSocketArrivesByteForByte) {
    const QString path = dir_.filePath("upload.bin");
    const std::string data = Pattern(256 * 1024, 99);
    std::ofstream(path.toStdString(), std::ios::binary) << data;
    test::TLoopbackServer server;
    TDizWinsockPort port;
    port.SetAutoOpen(false);
    port.SetDeviceLayer(dlWinsock);
    port.SetWsTelnet(false);  // raw bytes: no IAC doubling
    port.SetWsAddress("127.0.0.1");
    port.SetWsPort(std::to_string(server.Port()));
    TAdTerminal view;
    view.SetComPort(&port);
    view.show();
    port.SetOpen(true);
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(WaitUntil([&] { return view.Connected() && port.Open(); }));
    ASSERT_TRUE(view.SendFile(path.toStdString()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            peer.Poll();
            return peer.Received().size() >= data.size();
        },
        TransferWaitMs));
    EXPECT_TRUE(peer.ReceivedText() == data);
    EXPECT_TRUE(WaitUntil([&] { return !view.TransferActive(); }));
    view.SetComPort(nullptr);
    port.SetOpen(false);
}

TEST_F(TextIoTest, CopyTakesTheSelectionWordsAndRowsAndCtrlCGoesToTheHost) {
    Open("115200");
    TAdTerminal& term = Term();
    ASSERT_TRUE(term.MouseSelect());
    Receive("ls /usr/lib  \"wide-world\"  end    \r\nnext");
    ASSERT_TRUE(WaitUntil([&] {
        return AllText(*term.Buffer()) == "ls /usr/lib  \"wide-world\"  end\nnext";
    })) << AllText(*term.Buffer());

    struct TCase {
        const char* What;
        int Col;
        int Clicks;
        std::string Copied;
    };
    const TCase cases[] = {
        // A part of one row comes without a line end (pasted into a shell, it runs nothing);
        // the whole row keeps its end.
        {"a word with a path", 6, 2, "/usr/lib"},
        {"quotes end a word", 17, 2, "wide-world"},
        {"a blank alone", 12, 2, ""},
        {"the row, trailing blanks trimmed", 3, 3, "ls /usr/lib  \"wide-world\"  end\r\n"},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText("before");
        Click(c.Col, 1);
        Mouse(QEvent::MouseButtonDblClick, c.Col, 1);
        Mouse(QEvent::MouseButtonRelease, c.Col, 1);
        if (c.Clicks == 3) Click(c.Col, 1);
        EXPECT_EQ(Clipboard(), c.Copied) << c.What;
    }

    // Ctrl+Shift+C copies the selection (the row, from the triple click) and sends nothing;
    // so does Ctrl+C while there is a selection.
    QGuiApplication::clipboard()->setText("other");
    Key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03");
    EXPECT_EQ(Clipboard(), "ls /usr/lib  \"wide-world\"  end\r\n");
    QGuiApplication::clipboard()->setText("other");
    Key(Qt::Key_C, Qt::ControlModifier, "\x03");
    EXPECT_EQ(Clipboard(), "ls /usr/lib  \"wide-world\"  end\r\n");
    // A plain click clears the selection and copies nothing; Ctrl+C then is ^C for the host.
    QGuiApplication::clipboard()->setText("kept");
    Click(60, 5);
    EXPECT_EQ(Clipboard(), "kept");
    EXPECT_FALSE(term.SelectionExists());
    Drain(pty_->MasterFd(), farEnd_);
    farEnd_.clear();
    Key(Qt::Key_C, Qt::ControlModifier, "\x03");
    ASSERT_TRUE(FarEndGets(1));
    EXPECT_EQ(farEnd_, "\x03");
    EXPECT_EQ(Clipboard(), "kept");
}

TEST_F(TextIoTest, EnterLocalEchoAndFontAreRememberedAndGarbageGivesDefaults) {
    Open("115200");
    struct TCase {
        const char* Action;
        std::string Sent;
        const char* Stored;
    };
    const TCase cases[] = {
        {"EnterSendsLF", "\n", "LF"},
        {"EnterSendsCRLF", "\r\n", "CRLF"},
        {"EnterSendsCR", "\r", "CR"},
    };
    for (const auto& c : cases) {
        frame_->findChild<QAction*>(c.Action)->trigger();
        farEnd_.clear();
        Key(Qt::Key_Return, Qt::NoModifier, "\r");
        Key(Qt::Key_Enter, Qt::KeypadModifier, "\r");
        ASSERT_TRUE(FarEndGets(2 * c.Sent.size()));
        EXPECT_EQ(farEnd_, c.Sent + c.Sent) << c.Action;
        EXPECT_EQ(
            TSettingsStore(settingsFile_).ReadString("Terminal", "EnterSends", "").toStdString(),
            c.Stored);
    }

    // Local echo: typed text shows on the screen and goes to the host.
    EXPECT_FALSE(Term().HalfDuplex());
    frame_->findChild<QAction*>("LocalEchoAction")->trigger();
    EXPECT_TRUE(Term().HalfDuplex());
    farEnd_.clear();
    Key(Qt::Key_H, Qt::NoModifier, "h");
    Key(Qt::Key_I, Qt::NoModifier, "i");
    ASSERT_TRUE(FarEndGets(2));
    EXPECT_EQ(farEnd_, "hi");
    ASSERT_TRUE(WaitUntil([&] { return AllText(*Term().Buffer()) == "hi"; }));

    // The font: larger, smaller, normal; the cell grid stays 80 columns (as far as the
    // screen allows: the window grows with the cells up to the screen's size).
    Controls().ZoomFont(3);
    EXPECT_EQ(Term().Font().pixelSize(), 15);
    ExpectCellsKept(80, 24);
    Controls().ZoomFont(-1);
    EXPECT_EQ(Term().Font().pixelSize(), 14);
    Controls().ZoomFont(-100);
    EXPECT_EQ(Term().Font().pixelSize(), MinFontPixelSize);
    Controls().ZoomFont(2);
    EXPECT_EQ(Term().Font().pixelSize(), 8);
    // Ctrl with plus, minus and 0 are the window's shortcuts, not keys for the host.
    QKeyEvent zoom(QEvent::ShortcutOverride, Qt::Key_Plus, Qt::ControlModifier, "+");
    zoom.ignore();
    QApplication::sendEvent(&Term(), &zoom);
    EXPECT_FALSE(zoom.isAccepted());
    QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, "\x11");
    other.ignore();
    QApplication::sendEvent(&Term(), &other);
    EXPECT_TRUE(other.isAccepted());

    // A new window starts with what was chosen.
    Open();
    EXPECT_EQ(Term().EnterSends(), esCR);
    EXPECT_TRUE(Term().HalfDuplex());
    EXPECT_TRUE(frame_->findChild<QAction*>("LocalEchoAction")->isChecked());
    EXPECT_EQ(Term().Font().pixelSize(), 8);
    Controls().SetEnterSends(esLF);
    Open();
    EXPECT_EQ(Term().EnterSends(), esLF);
    EXPECT_TRUE(frame_->findChild<QAction*>("EnterSendsLF")->isChecked());

    // Values that cannot be used give the defaults.
    const char* garbage[] = {
        "[Terminal]\nEnterSends=xyz\nLocalEcho=7\nFontPixelSize=999\n",
        "[Terminal]\nEnterSends=@ByteArray(CR)\nLocalEcho=yes\nFontPixelSize=-3\n",
        "[Terminal]\nEnterSends=\nLocalEcho=\nFontPixelSize=12abc\nFontFamily=\n",
    };
    for (const char* text : garbage) {
        WriteSettings(text);
        Open();
        EXPECT_EQ(Term().EnterSends(), esCR) << text;
        EXPECT_FALSE(Term().HalfDuplex()) << text;
        EXPECT_EQ(Term().Font().pixelSize(), DefaultFontPixelSize) << text;
    }
}

TEST_F(TextIoTest, ReceivedLineEndsBecomeCrLfWhenChosenAndAreRemembered) {
    Open("115200");
    const QString capture = dir_.filePath("raw.log");
    ASSERT_TRUE(Controls().StartCapture(capture, false, false));
    struct TCase {
        const char* LF;  // the Edit menu entries picked
        const char* CR;
        std::string Received;
        std::string Screen;  // the rows, joined by line feeds
        int CursorCol;
    };
    const TCase cases[] = {
        // As is (the default): a bare LF only moves down, a bare CR only goes back.
        {"ReceivedLFAsIs", "ReceivedCRAsIs", "one\ntwo\n", "one\n   two", 7},
        {"ReceivedLFAsIs", "ReceivedCRAsIs", "abc\rX", "Xbc", 2},
        // CR LF: every line starts in column 1.
        {"ReceivedLFCRLF", "ReceivedCRAsIs", "one\ntwo\n", "one\ntwo", 1},
        {"ReceivedLFCRLF", "ReceivedCRAsIs", "a\r\nb", "a\nb", 2},
        {"ReceivedLFAsIs", "ReceivedCRCRLF", "abc\rX", "abc\nX", 2},
        {"ReceivedLFCRLF", "ReceivedCRCRLF", "a\r\nb", "a\n\nb", 2},
    };
    std::string raw;
    for (const auto& c : cases) {
        frame_->findChild<QAction*>(c.LF)->trigger();
        frame_->findChild<QAction*>(c.CR)->trigger();
        Term().ClearAll();
        Receive(c.Received);
        raw += c.Received;
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(capture) == raw; })) << ReadFile(capture);
        Flush();
        EXPECT_EQ(AllText(*Term().Buffer()), c.Screen) << c.LF << " " << c.CR;
        EXPECT_EQ(Term().Buffer()->CursorCol(), c.CursorCol) << c.LF << " " << c.CR;
    }
    // The capture file has the bytes as they came (checked above); the hex view shows them as
    // they came too.
    Controls().StopCapture();
    TAdHexEmulator hex;
    TAdEmulatorLinks::Link(&Term(), &hex);
    Receive("\n");
    ASSERT_TRUE(WaitUntil([&] { return hex.Offset() == 1; }));
    Flush();
    EXPECT_EQ(RowText(*Term().Buffer(), 1).substr(0, 12), "00000000  0A");
    TAdEmulatorLinks::Unlink(&Term(), true);

    // A new window starts with the choice; values that cannot be used give "as is".
    Open();
    EXPECT_EQ(Term().ReceivedLF(), rlCRLF);
    EXPECT_EQ(Term().ReceivedCR(), rlCRLF);
    EXPECT_TRUE(frame_->findChild<QAction*>("ReceivedLFCRLF")->isChecked());
    EXPECT_TRUE(frame_->findChild<QAction*>("ReceivedCRCRLF")->isChecked());
    TSettingsStore store(settingsFile_);
    EXPECT_EQ(store.ReadString("Terminal", "ReceivedLF", "").toStdString(), "CRLF");
    WriteSettings("[Terminal]\nReceivedLF=lf\nReceivedCR=@ByteArray(x)\n");
    Open();
    EXPECT_EQ(Term().ReceivedLF(), rlAsIs);
    EXPECT_EQ(Term().ReceivedCR(), rlAsIs);
    EXPECT_TRUE(frame_->findChild<QAction*>("ReceivedLFAsIs")->isChecked());
}

TEST_F(TextIoTest, APasteNamesTheCharactersTheEmulationCannotSend) {
    Open("115200");
    struct TCase {
        const char* Emulation;  // "" for the TTY
        QString Clipboard;
        std::string Sent;
        std::string Named;  // in the status bar; empty: no note
    };
    const TCase cases[] = {
        {"", QString::fromUtf8("caf\u00e9 \u4e2d"), "caf\xe9 ?", "\u4e2d"},
        {"", QString::fromUtf8("\u4e2d\u4e2d \U0001F600 \u20ac ?"), "?? ? \x80 ?",
         "\u4e2d \U0001F600"},
        {"", "plain ascii", "plain ascii", ""},
        {"vt", QString::fromUtf8("caf\u00e9 \u4e2d"), "caf\xc3\xa9 \xe4\xb8\xad", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TAdVTEmulator> vt;
        if (*c.Emulation != 0) {
            vt = std::make_unique<TAdVTEmulator>();
            TAdEmulatorLinks::Link(&Term(), vt.get());
        }
        farEnd_.clear();
        QGuiApplication::clipboard()->setText(c.Clipboard);
        frame_->findChild<QAction*>("PasteAction")->trigger();
        ASSERT_TRUE(FarEndGets(c.Sent.size()));
        EXPECT_EQ(farEnd_, c.Sent);
        ASSERT_TRUE(WaitUntil([&] { return !Term().TransferActive(); }));
        const std::string status = frame_->statusBar()->currentMessage().toStdString();
        if (c.Named.empty()) {
            EXPECT_EQ(status, "Transfer complete") << c.Sent;
        } else {
            EXPECT_EQ(
                status,
                "Transfer complete - Not in the terminal's character set, sent as ?: " + c.Named);
        }
        if (vt) TAdEmulatorLinks::Unlink(&Term(), true);
    }
}

TEST_F(TextIoTest, AFontChangeKeepsTheCellsInTheRegularStyleAndMovesTheCaret) {
    Open("115200");
    const QSize start = frame_->size();
    struct TCase {
        int Steps;  // for ZoomFont; 0: ResetFontSize
        int PixelSize;
    };
    // Larger and smaller within the screen, one too large for it, and back to normal, where
    // the window has the size it started with.
    const TCase cases[] = {{1, 13}, {-5, 8}, {-2, 6}, {34, 40}, {0, 12}};
    for (const auto& c : cases) {
        if (c.Steps == 0) {
            Controls().ResetFontSize();
        } else {
            Controls().ZoomFont(c.Steps);
        }
        ASSERT_EQ(Term().Font().pixelSize(), c.PixelSize);
        SCOPED_TRACE(c.PixelSize);
        ExpectCellsKept(80, 24);
        if (c.PixelSize == 40) {
            EXPECT_LT(Term().Columns(), 80);  // such cells do not fit on the screen
        }
    }
    EXPECT_EQ(Term().Columns(), 80);
    EXPECT_EQ(Term().Rows(), 24);
    EXPECT_EQ(frame_->size(), start);

    // A font remembered at a larger size: the window opens with 80 x 24 of its cells.
    WriteSettings("[Terminal]\nFontPixelSize=13\n");
    Open();
    EXPECT_EQ(Term().Font().pixelSize(), 13);
    ExpectCellsKept(80, 24);
    EXPECT_EQ(Term().Columns(), 80);
    EXPECT_EQ(Term().Rows(), 24);

    // A style picked in the chooser (DejaVu Sans Mono offers "Oblique") gives the regular one.
    QFont chosen("DejaVu Sans Mono");
    chosen.setStyleName("Oblique");
    chosen.setItalic(true);
    chosen.setWeight(QFont::Bold);
    chosen.setPixelSize(12);
    Controls().ApplyFont(chosen);
    const QFontInfo info(Term().Font());
    EXPECT_FALSE(info.italic());
    EXPECT_EQ(info.style(), QFont::StyleNormal);
    EXPECT_EQ(info.weight(), QFont::Normal);
    EXPECT_TRUE(Term().Font().styleName().isEmpty());
    if (info.family() == "DejaVu Sans Mono") {
        EXPECT_EQ(info.styleName().toStdString(), "Book");
    }

    // The caret takes the new cell size at once (not at the next byte).
    frame_->activateWindow();
    Term().setFocus();
    ASSERT_TRUE(WaitUntil([&] { return Term().CaretShown(); }));
    Term().WriteString("abc");
    Flush();
    Controls().ZoomFont(1);
    Controls().ResetFontSize();
    Settle();
    ASSERT_TRUE(Term().CaretShown());
    EXPECT_EQ(Term().CaretRect(),
              QRect(Term().CellWidth() * 3, 0, Term().CellWidth(), Term().CellHeight()));
}

TEST_F(TextIoTest, CaptureWithStampsThenAppendedAndABadFileLeavesTheSessionGoing) {
    TErrorBoxRecorder errors;
    Open("115200");
    const QString capture = dir_.filePath("session.log");
    ASSERT_TRUE(Controls().StartCapture(capture, false, true));
    EXPECT_TRUE(Controls().StopCaptureAction()->isEnabled());
    Receive("one\r\ntwo\r\n");
    ASSERT_TRUE(WaitUntil([&] { return AllText(*Term().Buffer()) == "one\ntwo"; }));
    Controls().StopCapture();
    EXPECT_FALSE(Controls().StopCaptureAction()->isEnabled());
    EXPECT_EQ(Term().Capture(), cmOff);
    Receive("not captured\r\n");
    ASSERT_TRUE(WaitUntil([&] { return AllText(*Term().Buffer()) == "one\ntwo\nnot captured"; }));

    ASSERT_TRUE(Controls().StartCapture(capture, true, false));
    Receive("three\r\n");
    ASSERT_TRUE(WaitUntil([&] { return AllText(*Term().Buffer()).ends_with("three"); }));
    Controls().StopCapture();
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )";
    const std::string text = ReadFile(capture);
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "one\r\n" + stamp + "two\r\nthree\r\n")))
        << text;
    // The choices are remembered for the dialog.
    TSettingsStore store(settingsFile_);
    EXPECT_EQ(store.ReadString("Terminal", "CaptureFile", ""), capture);
    EXPECT_EQ(store.ReadInteger("Terminal", "CaptureAppend", 0), 1);

    // File > Capture... offers the remembered choices; what is picked there starts it.
    const QString picked = dir_.filePath("picked.log");
    bool offered = false;
    QTimer::singleShot(0, frame_.get(), [&] {
        auto* dialog = qobject_cast<TCaptureDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        offered = dialog->FileName() == capture && dialog->Append() && !dialog->Timestamps();
        dialog->SetFileName(picked);
        dialog->SetAppend(false);
        dialog->SetTimestamps(true);
        dialog->accept();
    });
    frame_->findChild<QAction*>("CaptureAction")->trigger();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(Controls().StopCaptureAction()->isEnabled());
    Receive("picked\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(picked).ends_with("] picked\r\n"); }))
        << ReadFile(picked);
    Controls().StopCapture();

    // Appending to a file not there yet starts it; a folder cannot be captured to.
    const QString fresh = dir_.filePath("fresh.log");
    ASSERT_TRUE(Controls().StartCapture(fresh, true, false));
    Receive("new\r\n");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(fresh) == "new\r\n"; }));
    EXPECT_FALSE(Controls().StartCapture(dir_.path(), false, false));
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find("Cannot open capture file"), std::string::npos);
    EXPECT_FALSE(Controls().StopCaptureAction()->isEnabled());
    Receive("still here\r\n");
    ASSERT_TRUE(WaitUntil([&] { return AllText(*Term().Buffer()).ends_with("still here"); }));
}

TEST_F(TextIoTest, TheHexViewShowsReceivedBytesAndCopiesItsRows) {
    Open("115200");
    TAdHexEmulator hex;
    TAdEmulatorLinks::Link(&Term(), &hex);
    ASSERT_EQ(Term().ActiveEmulator(), &hex);
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    ASSERT_TRUE(pty_->WriteAll(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(all.data()), 256)));
    ASSERT_TRUE(WaitUntil([&] { return hex.Offset() == 256; }));
    Settle();
    const TAdTerminalBuffer& b = *Term().Buffer();
    EXPECT_EQ(RowText(b, 1),
              "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |................|");
    EXPECT_EQ(RowText(b, 7),
              "00000060  60 61 62 63 64 65 66 67  68 69 6A 6B 6C 6D 6E 6F  |`abcdefghijklmno|");
    (void)Term().viewport()->grab();  // every cell paints
    // A triple click copies the row's text.
    Click(5, 7);
    Mouse(QEvent::MouseButtonDblClick, 5, 7);
    Mouse(QEvent::MouseButtonRelease, 5, 7);
    Click(5, 7);
    EXPECT_EQ(Clipboard(),
              "00000060  60 61 62 63 64 65 66 67  68 69 6A 6B 6C 6D 6E 6F  |`abcdefghijklmno|\r\n");
    TAdEmulatorLinks::Unlink(&Term(), true);
}

}  // namespace
}  // namespace vantor::guitest
