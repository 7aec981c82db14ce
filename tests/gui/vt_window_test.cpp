// The window side of the VT emulation: the emulation chooser (switching with the connection
// kept, remembered in the settings file, the command-line option), keys arriving at a
// loopback Telnet peer as their xterm sequences, Alt and Tab staying with the terminal, the
// terminal following the window's size with a window-size report to the peer, and the host's
// title in the caption.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/emulation_choice.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/program.h"
#include "app/settings_store.h"
#include "devices/telnet.h"
#include "fixtures/loopback.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/serial.h"
#include "port/port_hooks.h"
#include "port/winsock_port.h"
#include "terminal/tty_emulator.h"
#include "terminal/vt_emulator.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

// The view's text as its emulator gives it for copying (whatever cells its buffer holds):
// every row from the oldest scrollback row to the last screen row, trailing blanks and the
// blank rows before the first and after the last written one removed.
std::string ViewText(TAdTerminal& view) {
    // The rows run from Rows() - ScrollbackRows() + 1 up to Rows(), ScrollbackRows() rows in all.
    // With 24 rows and 5000 scrollback rows that is row -4975 to row 24, so the buffer's count
    // includes the screen rows.
    std::string text;
    TAdTerminalEmulator* emulator = view.ActiveEmulator();
    for (std::int32_t row = view.Rows() - view.ScrollbackRows() + 1; row <= view.Rows(); ++row) {
        std::string line = emulator->CellText(row, 1, view.Columns());
        // On an all-blank row, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased and only its newline stays.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    // The same wrap empties a text made only of newlines. The next erase then meets npos from
    // find_first_not_of and removes nothing further.
    text.erase(text.find_last_not_of('\n') + 1);
    text.erase(0, text.find_first_not_of('\n'));
    return text;
}

class VTWindowTest : public TMainWindowFixture {
protected:
    // findChild returns the first TEmulationChoice under the frame. The tests rely on there being
    // one chooser per frame.
    static TEmulationChoice& Chooser(TMainFrame& frame) {
        auto* choice = frame.findChild<TEmulationChoice*>();
        EXPECT_NE(choice, nullptr);
        return *choice;
    }
    // The settings file is read raw and whole, so the checks below can search for "Emulation=..."
    // lines as they were written.
    std::string SettingsText() const {
        std::ifstream in(settingsFile_.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Connects the frame's form by Telnet to the server and takes the peer.
    static test::TLoopbackPeer ConnectTelnet(TMainFrame& frame, test::TLoopbackServer& server) {
        TForm1& form = frame.Form();
        QComboBox* ports = form.thePortsComboBox();
        // The last entry of the ports combo box is taken as the Telnet choice. activated is
        // emitted by hand because setCurrentIndex alone emits only currentIndexChanged, and the
        // form reacts to activated.
        ports->setCurrentIndex(ports->count() - 1);
        Q_EMIT ports->activated(ports->count() - 1);
        form.ipEdit()->setText("127.0.0.1");
        form.PortEdit()->setText(QString::number(server.Port()));
        form.ConnectButton()->click();
        test::TLoopbackPeer peer = server.Accept();
        EXPECT_TRUE(peer.Valid());
        // The peer may be accepted before the form's own side sees the connection, so the test
        // waits on WsConnected as well.
        EXPECT_TRUE(WaitUntil([&] { return form.thePort().WsConnected(); }));
        return peer;
    }
    static bool WaitForBytes(test::TLoopbackPeer& peer, const std::string& bytes) {
        // Each round polls the peer for new bytes and then searches all it has received so far.
        // Bytes sent before the ones looked for do not make the wait fail.
        return WaitUntil([&] {
            peer.Poll();
            return peer.ReceivedText().find(bytes) != std::string::npos;
        });
    }
    // A key as the keyboard gives it: the shortcut check first, then the key itself.
    static bool Press(QWidget* target, int key, Qt::KeyboardModifiers mods,
                      const QString& text = QString()) {
        QKeyEvent override(QEvent::ShortcutOverride, key, mods, text);
        QApplication::sendEvent(target, &override);
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(target, &press);
        // The result tells whether the target claimed the key ahead of the window's shortcuts
        // during ShortcutOverride.
        return override.isAccepted();
    }
};

// Two frames are opened one after the other on the same settings file. The second sees what the
// first stored.
TEST_F(VTWindowTest, ChooserSwitchesKeepsTheConnectionAndIsRemembered) {
    test::TLoopbackServer server;
    {
        auto frame = NewFrame();
        TEmulationChoice& choice = Chooser(*frame);
        TAdTerminal* view = frame->Form().theTerminal();
        // A fresh settings file: the TTY, with the view's own emulator.
        EXPECT_EQ(choice.CurrentValue(), "tty");
        EXPECT_TRUE(choice.Action(0)->isChecked());
        EXPECT_EQ(view->ActiveEmulator(), view->BuiltInEmulator());
        EXPECT_EQ(frame->Form().thePort().TerminalType(), "vt100");
        ASSERT_EQ(choice.Menu()->actions().size(), 3);  // TTY, VT, Hex
        EXPECT_TRUE(frame->ViewMenu()->actions().contains(choice.Menu()->menuAction()));

        test::TLoopbackPeer peer = ConnectTelnet(*frame, server);
        ASSERT_TRUE(peer.Send("before\r\n"));
        // The peer's "\r\n" leaves only blank rows after "before", and ViewText drops them, so an
        // exact match is possible.
        ASSERT_TRUE(WaitUntil([&] { return ViewText(*view) == "before"; }));

        // The menu pick: the VT emulator takes over the same size; the port stays open.
        choice.Action(1)->trigger();
        EXPECT_EQ(choice.CurrentValue(), "vt");
        EXPECT_TRUE(choice.Action(1)->isChecked());
        EXPECT_FALSE(choice.Action(0)->isChecked());
        // Choosing the VT emulation swaps the view's active emulator for a TAdVTEmulator while the
        // view keeps 80 x 24 and the port stays open.
        ASSERT_NE(dynamic_cast<TAdVTEmulator*>(view->ActiveEmulator()), nullptr);
        EXPECT_EQ(view->Columns(), 80);
        EXPECT_EQ(view->Rows(), 24);
        EXPECT_TRUE(frame->Form().thePort().Open());
        // The terminal type offered to the host follows the emulation: xterm for VT, vt100 for the
        // TTY.
        EXPECT_EQ(frame->Form().thePort().TerminalType(), "xterm");
        EXPECT_NE(SettingsText().find("Emulation=vt"), std::string::npos) << SettingsText();
        ASSERT_TRUE(peer.Send("after"));
        // Only a substring is checked here, since "before" may or may not still be in the VT
        // emulator's buffer after the switch.
        ASSERT_TRUE(WaitUntil([&] { return ViewText(*view).find("after") != std::string::npos; }))
            << ViewText(*view);
        Press(view, Qt::Key_Up, Qt::NoModifier);
        // Up arrow reaches the peer as CSI A, which shows that keys are now encoded by the VT
        // emulator.
        EXPECT_TRUE(WaitForBytes(peer, "\x1b[A"));
    }
    {
        // Remembered.
        auto frame = NewFrame();
        EXPECT_EQ(Chooser(*frame).CurrentValue(), "vt");
        EXPECT_NE(dynamic_cast<TAdVTEmulator*>(frame->Form().theTerminal()->ActiveEmulator()),
                  nullptr);
        // And back: the TTY's own emulator again.
        Chooser(*frame).Action(0)->trigger();
        EXPECT_EQ(frame->Form().theTerminal()->ActiveEmulator(),
                  frame->Form().theTerminal()->BuiltInEmulator());
        EXPECT_EQ(frame->Form().thePort().TerminalType(), "vt100");
    }
    // The second frame is gone at this point, and the file holds the TTY choice made in it.
    EXPECT_NE(SettingsText().find("Emulation=tty"), std::string::npos) << SettingsText();
}

TEST_F(VTWindowTest, AnUnknownRememberedEmulationIsTheTTY) {
    // Each value is one the chooser does not know. "vt100" is a terminal type, not an emulation
    // name. Each of them falls back to the TTY and the view's built-in emulator.
    for (const char* value : {"hex-of-the-future", "", "vt100", "\x01\x02"}) {
        // The temporary stream is destroyed at the end of the statement, so the file is closed and
        // complete before NewFrame reads it.
        std::ofstream(settingsFile_.toStdString(), std::ios::binary)
            << "[Terminal]\nEmulation=" << value << "\n";
        auto frame = NewFrame();
        EXPECT_EQ(Chooser(*frame).CurrentValue(), "tty") << value;
        EXPECT_EQ(frame->Form().theTerminal()->ActiveEmulator(),
                  frame->Form().theTerminal()->BuiltInEmulator());
    }
    std::ofstream(settingsFile_.toStdString(), std::ios::binary) << "[Terminal]\nEmulation=VT\n";
    // An upper-case "VT" is still recognised, so stored names are matched without regard to case.
    EXPECT_EQ(Chooser(*NewFrame()).CurrentValue(), "vt");
}

TEST_F(VTWindowTest, EmulationOption) {
    struct TCase {
        std::vector<const char*> args;
        bool ok;
        const char* emulation;
        const char* error;
    };
    // An empty emulation with ok set means no option was given. Accepted names come back in lower
    // case whatever case was typed.
    const TCase cases[] = {
        {{"--emulation", "vt"}, true, "vt", ""},
        {{"--emulation", "TTY"}, true, "tty", ""},
        {{}, true, "", ""},
        {{"--emulation", "Hex"}, true, "hex", ""},
        {{"--emulation", "hex9"}, false, "", "--emulation needs one of tty, vt, hex, not \"hex9\""},
        {{"--emulation"}, false, "", "option --emulation needs an emulation"},
    };
    for (const auto& c : cases) {
        // argv[0] stands for the program name. The const_casts only fit string literals to the
        // char** the parser takes.
        std::vector<char*> argv{const_cast<char*>("vantor")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        TProgramOptions options;
        std::string error;
        EXPECT_EQ(ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), options, error),
                  c.ok)
            << error;
        EXPECT_EQ(options.Emulation.toStdString(), c.emulation);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(UsageText().find("--emulation tty|vt|hex"), std::string::npos);
}

TEST_F(VTWindowTest, KeysReachThePeerAsXtermSequences) {
    test::TLoopbackServer server;
    auto frame = NewFrame();
    Chooser(*frame).Choose(QString("vt"));
    TAdTerminal* view = frame->Form().theTerminal();
    view->setFocus();
    test::TLoopbackPeer peer = ConnectTelnet(*frame, server);

    struct TKey {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        std::string bytes;
    };
    // Ctrl+Left carries xterm's modifier parameter 5 (1 plus 4 for Ctrl). Delete sends CSI 3~ even
    // though its text is DEL, while Backspace sends DEL. Alt prefixes ESC to the letter, and é
    // goes out as its two UTF-8 bytes.
    const TKey keys[] = {
        {Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
        {Qt::Key_Left, Qt::ControlModifier, "", "\x1b[1;5D"},
        {Qt::Key_F1, Qt::NoModifier, "", "\x1bOP"},
        {Qt::Key_F12, Qt::NoModifier, "", "\x1b[24~"},
        {Qt::Key_PageDown, Qt::NoModifier, "", "\x1b[6~"},
        {Qt::Key_Home, Qt::NoModifier, "", "\x1b[H"},
        {Qt::Key_Delete, Qt::NoModifier, "\x7f", "\x1b[3~"},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
        {Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
        {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
        {Qt::Key_Eacute, Qt::NoModifier, "\u00e9", "\xc3\xa9"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
    };
    std::string expected;
    for (const auto& k : keys) {
        Press(view, k.key, k.mods, k.text);
        expected += k.bytes;
    }
    ASSERT_TRUE(WaitForBytes(peer, expected)) << testing::PrintToString(peer.ReceivedText());
    // The exact comparison shows that nothing was sent beyond the listed sequences: no bytes from
    // the ShortcutOverride events and no extra negotiation.
    EXPECT_EQ(peer.ReceivedText(), expected);
    // Tab and the arrows left the focus where it was.
    EXPECT_TRUE(view->hasFocus() || QApplication::focusWidget() == nullptr);

    // Echoed as well under half duplex.
    view->SetHalfDuplex(true);
    // Under half duplex the key is still sent to the peer and is also written locally, so the 'q'
    // appears in the view.
    Press(view, Qt::Key_Q, Qt::NoModifier, "q");
    EXPECT_TRUE(WaitForBytes(peer, expected + "q"));
    EXPECT_TRUE(WaitUntil([&] { return ViewText(*view).find('q') != std::string::npos; }))
        << ViewText(*view);
}

TEST_F(VTWindowTest, AltAndTabBelongToAVTTerminalEvenWithoutWantAllKeys) {
    auto frame = NewFrame();
    TAdTerminal* view = frame->Form().theTerminal();
    // With want-all-keys off, only the emulation decides whether Alt combinations are claimed.
    view->SetWantAllKeys(false);
    QKeyEvent altF(QEvent::ShortcutOverride, Qt::Key_F, Qt::AltModifier, "f");
    // The TTY leaves Alt+F to the menu bar.
    QApplication::sendEvent(view, &altF);
    EXPECT_FALSE(altF.isAccepted());
    Chooser(*frame).Choose(QString("vt"));
    // A new event object is used so the accepted flag from the TTY's answer cannot carry over.
    QKeyEvent altF2(QEvent::ShortcutOverride, Qt::Key_F, Qt::AltModifier, "f");
    QApplication::sendEvent(view, &altF2);
    EXPECT_TRUE(altF2.isAccepted());

    // Tab does not move the focus on to the port chooser.
    view->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return view->hasFocus(); }));
    // Sent as a plain KeyPress with no ShortcutOverride. A Tab the view did not consume would move
    // the focus to the next control.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(view, &tab);
    EXPECT_TRUE(view->hasFocus());
}

TEST_F(VTWindowTest, ResizingChangesRowsAndColumnsAndReportsTheSize) {
    test::TLoopbackServer server;
    auto frame = NewFrame();
    Chooser(*frame).Choose(QString("vt"));
    TAdTerminal* view = frame->Form().theTerminal();
    // The designed start: 80 x 24 in a client area of 80 x 25 cells.
    EXPECT_EQ(view->Columns(), 80);
    EXPECT_EQ(view->Rows(), 24);
    EXPECT_EQ(view->ClientWidth(), view->CellWidth() * 80);
    EXPECT_EQ(view->ClientHeight(), view->CellHeight() * 25);
    // These distances from the right and bottom edges are compared after the resize to show that
    // the controls are anchored there.
    const int rightGap = frame->Form().width() - frame->Form().ConnectButton()->geometry().right();
    const int bottomGap = frame->Form().height() - frame->Form().ClearButton()->geometry().top();

    test::TLoopbackPeer peer = ConnectTelnet(*frame, server);
    for (int i = 1; i <= 100; ++i) {
        view->WriteString("line " + std::to_string(i) + "\r\n");
    }
    // The 100 lines are queued in the view. Waiting until the queue is empty makes sure they are
    // all in the buffer before sizes change.
    ASSERT_TRUE(WaitUntil([&] { return view->QueuedBytes() == 0; }));
    // IAC DO NAWS asks the client to report its window size. After this the client reports 80 x 24
    // and every later change.
    const std::string doNaws{static_cast<char>(TelnetIac), static_cast<char>(TelnetDo),
                             static_cast<char>(TelnetOptNaws)};
    ASSERT_TRUE(peer.Send(doNaws));
    ASSERT_TRUE(WaitForBytes(peer, test::TelnetWindowSizeReport(80, 24)))
        << testing::PrintToString(peer.ReceivedText());

    // Ten cells wider and five rows higher.
    frame->resize(frame->width() + view->CellWidth() * 10,
                  frame->height() + view->CellHeight() * 5);
    // 80 + 10 columns and 24 + 5 rows give 90 x 29.
    ASSERT_TRUE(WaitUntil([&] { return view->Columns() == 90 && view->Rows() == 29; }))
        << view->Columns() << " x " << view->Rows();
    EXPECT_TRUE(WaitForBytes(peer, test::TelnetWindowSizeReport(90, 29)));
    // The controls keep their anchoring.
    EXPECT_EQ(frame->Form().width() - frame->Form().ConnectButton()->geometry().right(), rightGap);
    EXPECT_EQ(frame->Form().height() - frame->Form().ClearButton()->geometry().top(), bottomGap);
    // The scrollback keeps its rows and what they hold.
    EXPECT_EQ(view->ScrollbackRows(), 5000);
    EXPECT_NE(ViewText(*view).find("line 41\nline 42\nline 43\n"), std::string::npos);

    // Smaller than at the start.
    frame->resize(frame->width() - view->CellWidth() * 30,
                  frame->height() - view->CellHeight() * 10);
    // From 90 x 29, taking away 30 columns and 10 rows gives 60 x 19, smaller than the start.
    ASSERT_TRUE(WaitUntil([&] { return view->Columns() == 60 && view->Rows() == 19; }))
        << view->Columns() << " x " << view->Rows();
    EXPECT_TRUE(WaitForBytes(peer, test::TelnetWindowSizeReport(60, 19)));

    // Maximised: as many cells as fit.
    frame->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return view->Columns() > 60; }));
    // Maximised, the columns are the whole cells that fit across. The rows are the cells that fit
    // down, less one.
    EXPECT_EQ(view->Columns(), view->ClientWidth() / view->CellWidth());
    EXPECT_EQ(view->Rows(), view->ClientHeight() / view->CellHeight() - 1);
    EXPECT_TRUE(WaitForBytes(peer, test::TelnetWindowSizeReport(view->Columns(), view->Rows())));
}

TEST_F(VTWindowTest, TheScrollbarStaysWithItsRangeAfterMaximiseAndRestore) {
    auto frame = NewFrame();
    Chooser(*frame).Choose(QString("vt"));
    TAdTerminal* view = frame->Form().theTerminal();
    std::string lines;
    for (int i = 1; i <= 200; ++i) lines += "line " + std::to_string(i) + "\r\n";
    view->WriteString(lines);
    ASSERT_TRUE(WaitUntil([&] { return view->QueuedBytes() == 0; }));
    // One wheel step is 120 units of angle delta. Positive steps scroll back into the scrollback,
    // and negative steps scroll towards the bottom.
    const auto wheel = [&](int steps) {
        const QPointF at(10, 10);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    // Larger and back, several times, with the view scrolled back now and then.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Round 1 scrolls back before maximising and round 2 scrolls back while maximised, so the
        // restore is tried from both scrolled states.
        if (round == 1) wheel(2);
        frame->showMaximized();
        ASSERT_TRUE(WaitUntil([&] { return view->Columns() > 80 && view->Rows() > 24; }))
            << view->Columns() << " x " << view->Rows();
        // The whole screen is shown, not its lower part.
        EXPECT_EQ(view->FullRows(), view->Rows());
        if (round == 2) wheel(1);
        frame->showNormal();
        ASSERT_TRUE(WaitUntil([&] { return view->Columns() == 80 && view->Rows() == 24; }))
            << view->Columns() << " x " << view->Rows() << " bar " << view->VertScrollbarShown()
            << " origin " << view->OriginRow();
        Settle();
        // The bar is there with the whole scrollback in its range; the wheel scrolls.
        EXPECT_TRUE(view->VertScrollbarShown());
        EXPECT_TRUE(view->verticalScrollBar()->isVisible());
        // The bar's minimum is the oldest buffer row minus one. For 24 rows and 5000 scrollback
        // rows that is -4976.
        EXPECT_EQ(view->verticalScrollBar()->minimum(), view->Rows() - view->ScrollbackRows());
        EXPECT_EQ(view->VertScrollInfo().Max, view->Rows() - 1);
        view->VertScroll(TScrollCode::ThumbPosition, 0);
        // The bar value is OriginRow() - 1, so thumb position 0 puts row 1 at the top.
        ASSERT_EQ(view->OriginRow(), 1);
        wheel(1);
        EXPECT_LT(view->OriginRow(), 1);
        EXPECT_EQ(view->verticalScrollBar()->value(), view->OriginRow() - 1);
        wheel(-5);
        EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        EXPECT_EQ(view->OriginRow(), view->verticalScrollBar()->value() + 1);
        // ViewText reads the whole buffer whatever the scroll position, so the earliest lines must
        // still be held after three maximise rounds.
        EXPECT_NE(ViewText(*view).find("line 1\nline 2\n"), std::string::npos);
    }
}

TEST_F(VTWindowTest, TheTTYFollowsTheSizeAndTheTextGoesOnWhereItWas) {
    auto frame = NewFrame();
    TAdTerminal* view = frame->Form().theTerminal();
    ASSERT_EQ(view->ActiveEmulator(), view->BuiltInEmulator());
    // "thr" is left unfinished on the third row, with the cursor after it.
    view->WriteString("one\r\ntwo\r\nthr");
    ASSERT_TRUE(WaitUntil([&] { return view->QueuedBytes() == 0; }));
    frame->resize(frame->width() + view->CellWidth() * 20,
                  frame->height() + view->CellHeight() * 2);
    // 80 + 20 columns and 24 + 2 rows give 100 x 26. The next resize takes 40 columns off to reach
    // 60.
    ASSERT_TRUE(WaitUntil([&] { return view->Columns() == 100 && view->Rows() == 26; }))
        << view->Columns() << " x " << view->Rows();
    frame->resize(frame->width() - view->CellWidth() * 40, frame->height());
    ASSERT_TRUE(WaitUntil([&] { return view->Columns() == 60; })) << view->Columns();
    view->WriteString("ee\r\nfour");
    // "ee" completes "three" on the same row. The cursor kept its place through both resizes, and
    // the rows were not rewrapped.
    ASSERT_TRUE(WaitUntil([&] { return ViewText(*view) == "one\ntwo\nthree\nfour"; }))
        << ViewText(*view);
}

TEST_F(VTWindowTest, HostTitleFollowsTheCaptionAndGoesWithTheConnection) {
    test::TLoopbackServer server;
    auto frame = NewFrame();
    Chooser(*frame).Choose(QString("vt"));
    test::TLoopbackPeer peer = ConnectTelnet(*frame, server);
    ASSERT_TRUE(
        WaitUntil([&] { return frame->windowTitle() == "Vantor 1.00 - Connected to 127.0.0.1"; }));
    TAdTerminalEmulator* emulator = frame->Form().theTerminal()->ActiveEmulator();
    // OnTitleChange is the emulator's callback for a host title. The frame must have set it, and
    // the test calls it directly in place of a host sequence.
    ASSERT_TRUE(emulator->OnTitleChange);
    emulator->OnTitleChange("build \x1b[31m log\n");
    // The ESC and the trailing newline are dropped, while the other characters, the doubled space
    // among them, are kept.
    EXPECT_EQ(frame->windowTitle().toStdString(),
              "Vantor 1.00 - Connected to 127.0.0.1 - build  [31m log");
    emulator->OnTitleChange("");
    // An empty host title removes the " - title" suffix altogether.
    EXPECT_EQ(frame->windowTitle().toStdString(), "Vantor 1.00 - Connected to 127.0.0.1");
    emulator->OnTitleChange("shell");
    EXPECT_EQ(frame->windowTitle().toStdString(), "Vantor 1.00 - Connected to 127.0.0.1 - shell");
    frame->Form().DisconnectButton()->click();
    // Disconnecting restores the bare caption and clears the chooser's stored host title.
    EXPECT_EQ(frame->windowTitle().toStdString(), "Vantor 1.00");
    EXPECT_TRUE(Chooser(*frame).HostTitle().isEmpty());
}

}  // namespace
}  // namespace vantor::guitest
