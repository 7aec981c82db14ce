// The main window and the port-selection dialog: the port list from the ports present (ptys
// mapped as COM numbers), the choosers and the settings store, Telnet and serial sessions end
// to end, failed connects, the dialog as the port's prompt, Clear and closing.
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <termios.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/display_choice.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/port_select.h"
#include "app/program.h"
#include "app/settings_store.h"
#include "dispatcher/base_dispatcher.h"
#include "errors/exceptions.h"
#include "fixtures/loopback.h"
#include "fixtures/pty_pair.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/serial.h"
#include "port/port_hooks.h"
#include "port/winsock_port.h"

namespace vantor::guitest {
namespace {

// Registers the shared GUI environment with gtest for this test program, so the application
// object, the offscreen platform and the temporary configuration folder exist before the first
// test runs. Only the registration matters; the pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

// Extends the shared fixture with window helpers. Every probed COM number already points at a
// missing path and the settings file lives in the fixture's own temporary folder, so only the ptys
// a test creates appear in a chooser.
class MainWindowTest : public TMainWindowFixture {
protected:
    // Builds the bare form (not the frame) on a new store over the fixture's settings file, then
    // shows and settles it, so the port probe, layout and stored selections are done before the
    // test looks. Each call reads the file afresh, which is how tests play the program's next
    // start.
    std::unique_ptr<TForm1> NewWindow() {
        auto form = std::make_unique<TForm1>(std::make_unique<TSettingsStore>(settingsFile_));
        form->show();
        Settle();
        return form;
    }
    // Replaces the settings file byte for byte before NewWindow reads it. The stream is a
    // temporary, so it is flushed and closed at the end of this statement.
    void WriteSettings(const std::string& text) {
        std::ofstream(settingsFile_.toStdString(), std::ios::binary) << text;
    }
    // Chooses the Telnet entry with 127.0.0.1 and the given port (a number or a service name).
    static void ChooseTelnet(TForm1& form, const QString& port) {
        // Telnet is always the chooser's last entry, after the COM ports found. Pick emits
        // activated, so the form's handler runs as it would for a user's choice.
        Pick(form.thePortsComboBox(), form.thePortsComboBox()->count() - 1);
        form.ipEdit()->setText("127.0.0.1");
        form.PortEdit()->setText(port);
    }
    // A window connected over Telnet to the server; peer is the accepted end.
    std::unique_ptr<TForm1> ConnectTelnet(test::TLoopbackServer& server,
                                          test::TLoopbackPeer& peer) {
        // Connects a fresh window to the loopback server through the same path a user takes:
        // choose Telnet, type the server's port, click Connect.
        auto form = NewWindow();
        ChooseTelnet(*form, QString::number(server.Port()));
        form->ConnectButton()->click();
        // Accept takes the client's connection on the server side. Assigning into the caller's
        // peer keeps that end alive after this helper returns.
        peer = server.Accept();
        // The caption leaves the bare program name once the connection is made. The check is an
        // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
        // callers test HasFailure instead.
        EXPECT_TRUE(WaitUntil([&] { return form->windowTitle() != "Vantor 1.00"; }));
        return form;
    }
    static void Type(TForm1& form, int key, const QString& text) {
        // Sends the key straight to the terminal widget, bypassing focus, and synchronously. The
        // text argument is what the event carries; the bytes sent come from the terminal's own key
        // handling.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(form.theTerminal(), &press);
    }
};

// With ptys at COM1 and COM3 and no settings file, the chooser lists exactly the ports present, in
// COM-number order, followed by Telnet.
TEST_F(MainWindowTest, FirstStartListsThePortsFoundAndSelectsTheDefaults) {
    fixtures::TPtyPair com1(1);
    fixtures::TPtyPair com3(3);
    auto form = NewWindow();
    EXPECT_EQ(form->windowTitle().toStdString(), "Vantor 1.00");
    EXPECT_EQ(Entries(form->thePortsComboBox()),
              (std::vector<std::string>{"COM1", "COM3", "Telnet"}));
    // PortNumbers maps chooser positions to COM numbers, so position 1 holds COM3 here, not COM2.
    EXPECT_EQ(form->PortNumbers()[0], 1);
    EXPECT_EQ(form->PortNumbers()[1], 3);
    EXPECT_EQ(form->thePortsComboBox()->currentText().toStdString(), "COM1");
    // With no stored rate, the first of the eleven rates is selected.
    EXPECT_EQ(form->theBaudRateCombobox()->currentText().toStdString(), "150");
    EXPECT_EQ(form->theBaudRateCombobox()->count(), 11);
    // Telnet is not chosen, so the address and port edits and both labels start disabled. The port
    // edit already holds 23 and the address is empty.
    EXPECT_FALSE(form->ipEdit()->isEnabled());
    EXPECT_FALSE(form->PortEdit()->isEnabled());
    EXPECT_FALSE(form->IPLabel()->isEnabled());
    EXPECT_FALSE(form->PortLabel()->isEnabled());
    EXPECT_EQ(form->PortEdit()->text().toStdString(), "23");
    EXPECT_EQ(form->ipEdit()->text().toStdString(), "");
    EXPECT_TRUE(Idle(*form));

    // Laid out from the terminal's cells: 80 x 25 cells of client area, the controls on the
    // right follow the right edge, Clear the bottom edge.
    TAdTerminal* term = form->theTerminal();
    EXPECT_EQ(term->ClientWidth(), term->CellWidth() * 80);
    EXPECT_EQ(term->ClientHeight(), term->CellHeight() * 25);
    // The form is 110 pixels wider and 100 taller than the terminal widget. Connect is anchored 93
    // pixels from the right edge and Clear 33 from the bottom; a 750-pixel-wide form, for example,
    // puts Connect at x 657.
    EXPECT_EQ(form->width(), term->width() + 110);
    EXPECT_EQ(form->height(), term->height() + 100);
    EXPECT_EQ(form->ConnectButton()->geometry(), QRect(form->width() - 93, 62, 75, 25));
    EXPECT_EQ(form->ClearButton()->geometry(), QRect(8, form->height() - 33, 75, 25));
    // The terminal sits two pixels left of the form's edge, at the top.
    EXPECT_EQ(term->geometry().topLeft(), QPoint(-2, 0));
    EXPECT_EQ(term->ScrollbackRows(), 5000);
    EXPECT_TRUE(term->MouseSelect());
    EXPECT_FALSE(term->PasteToScreen());
    EXPECT_TRUE(term->PasteToPort());
    // Before a connect applies the chosen rate, the port object keeps its own baud of 115200, and
    // it does not open on its own.
    EXPECT_EQ(form->thePort().Baud(), 115200);
    EXPECT_FALSE(form->thePort().AutoOpen());
}

// Each case is a chooser index and whether that index is Telnet. With COM1 and COM3 present, index
// 2 is Telnet.
TEST_F(MainWindowTest, PicksEnableTheRightControlsAndAreStoredAtOnce) {
    fixtures::TPtyPair com1(1);
    fixtures::TPtyPair com3(3);
    auto form = NewWindow();
    struct TCase {
        int Index;
        bool Telnet;
    };
    const TCase picks[] = {{2, true}, {1, false}, {2, true}, {0, false}};
    // A second store on the same file reads back what the form saved. Each pick must be visible at
    // once, so the form writes on every pick, not only when it closes.
    TSettingsStore store(settingsFile_);
    for (const auto& p : picks) {
        Pick(form->thePortsComboBox(), p.Index);
        EXPECT_EQ(form->ipEdit()->isEnabled(), p.Telnet) << p.Index;
        EXPECT_EQ(form->PortEdit()->isEnabled(), p.Telnet) << p.Index;
        EXPECT_EQ(form->IPLabel()->isEnabled(), p.Telnet) << p.Index;
        EXPECT_EQ(form->PortLabel()->isEnabled(), p.Telnet) << p.Index;
        EXPECT_EQ(form->theBaudRateCombobox()->isEnabled(), !p.Telnet) << p.Index;
        // -7 is a default that no valid index equals, so a value that was never written shows up
        // as a mismatch.
        EXPECT_EQ(store.ReadInteger("ComSettings", "lastCom", -7), p.Index);
        EXPECT_EQ(form->PortIndex(), p.Index);
    }
    // Index 6 is 9600 in the rate list; the serial test below checks that text.
    Pick(form->theBaudRateCombobox(), 6);
    EXPECT_EQ(store.ReadInteger("ComSettings", "lastBaud", -7), 6);

    // The next start selects what was stored; an index past the end of a shorter list leaves
    // the chooser empty with the serial controls enabled.
    Pick(form->thePortsComboBox(), 2);
    // Destroying the form and then remapping COM3 to a missing path means the next window finds
    // only COM1 and Telnet, while index 2 is still stored.
    form.reset();
    SetComPortPath(3, "/nonexistent/gone");
    form = NewWindow();
    EXPECT_EQ(Entries(form->thePortsComboBox()), (std::vector<std::string>{"COM1", "Telnet"}));
    // Stored index 2 is past the end of the two-entry list, so nothing is selected and the serial
    // controls stay enabled. The stored rate index 6 still comes back as 9600.
    EXPECT_EQ(form->thePortsComboBox()->currentIndex(), -1);
    EXPECT_EQ(form->thePortsComboBox()->currentText().toStdString(), "");
    EXPECT_TRUE(form->theBaudRateCombobox()->isEnabled());
    EXPECT_FALSE(form->ipEdit()->isEnabled());
    EXPECT_EQ(form->theBaudRateCombobox()->currentText().toStdString(), "9600");
}

// Only COM3 exists and lastCom=0 is stored. Position 0 is selected, which is now COM3, because the
// setting holds a chooser index, not a COM number.
TEST_F(MainWindowTest, AStoredIndexKeepsItsPositionNotItsPort) {
    fixtures::TPtyPair com3(3);
    WriteSettings("[ComSettings]\nlastCom=0\n");
    auto form = NewWindow();
    EXPECT_EQ(form->thePortsComboBox()->currentText().toStdString(), "COM3");
}

// Each case gives a file and the expected port index, rate index, address and TCP port. The
// defaults are 0, 0, empty and 23. A quoted " 1" still reads as 1, section and key names match in
// any case, and values that are not numbers or plain text fall back.
TEST_F(MainWindowTest, GarbageSettingsFallBackToTheDefaults) {
    struct TCase {
        const char* Name;
        std::string File;
        int PortIndex;
        int BaudIndex;
        std::string Ip;
        std::string TcpPort;
    };
    const TCase cases[] = {
        {"missing file", "", 0, 0, "", "23"},
        {"not numbers", "[ComSettings]\nlastCom=abc\nlastBaud=1.5\n", 0, 0, "", "23"},
        {"out of range", "[ComSettings]\nlastCom=99999999999999\nlastBaud=-99999999999\n", 0, 0, "",
         "23"},
        {"text forms", "[ComSettings]\nlastCom=\" 1\"\nlastBaud=10\n", 1, 10, "", "23"},
        {"names in any case", "[telnetsettings]\nLASTIP=host.example\nlastport=2323\n", 0, 0,
         "host.example", "2323"},
        {"not texts", "[TelnetSettings]\nlastIP=@ByteArray(\\0\\x1)\nlastPort=a, b, c\n", 0, 0, "",
         "23"},
        {"binary noise", std::string("\x01\x02[[[=\n\xff\xfe=\x80\n[ComSettings\nlastCom=1\n", 32),
         0, 0, "", "23"},
    };
    // Each case gets a new window on a freshly written file, so one case's saved picks cannot leak
    // into the next.
    for (const auto& c : cases) {
        // Each case starts from no file; the missing-file case then writes nothing.
        QFile::remove(settingsFile_);
        if (!c.File.empty()) WriteSettings(c.File);
        auto form = NewWindow();
        EXPECT_EQ(form->PortIndex(), c.PortIndex) << c.Name;
        EXPECT_EQ(form->BaudIndex(), c.BaudIndex) << c.Name;
        EXPECT_EQ(form->ipEdit()->text().toStdString(), c.Ip) << c.Name;
        EXPECT_EQ(form->PortEdit()->text().toStdString(), c.TcpPort) << c.Name;
    }
}

// Each case gives the Display value under [Terminal] and the mode, paint pacing and lazy display
// the frame's terminal must end up with. A missing or unknown value gives FramePaced, which is
// both paced and lazy. Surrounding blanks and letter case in the value do not matter.
TEST_F(MainWindowTest, ViewDisplayChoosesHowTheTerminalPaintsAndIsRemembered) {
    struct TCase {
        const char* Name;
        std::string File;
        TDisplayMode Mode;
        bool Pacing;
        bool Lazy;
    };
    const TCase cases[] = {
        {"missing file: frame-paced", "", TDisplayMode::FramePaced, true, true},
        {"lazy", "[Terminal]\nDisplay=Lazy\n", TDisplayMode::Lazy, false, true},
        {"immediate in any case", "[Terminal]\nDisplay= iMMEDIATE\n", TDisplayMode::Immediate,
         false, false},
        {"unknown value", "[Terminal]\nDisplay=sometimes\n", TDisplayMode::FramePaced, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(settingsFile_);
        if (!c.File.empty()) WriteSettings(c.File);
        auto frame = NewFrame();
        // The frame's TDisplayChoice is found among its children, so the test does not depend on
        // how the menus are built. The action for the current mode must be the checked one.
        auto* choice = frame->findChild<TDisplayChoice*>();
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->Current(), c.Mode);
        EXPECT_TRUE(choice->Action(c.Mode)->isChecked());
        EXPECT_EQ(frame->Form().theTerminal()->PaintPacing(), c.Pacing);
        EXPECT_EQ(frame->Form().theTerminal()->UseLazyDisplay(), c.Lazy);
    }
    // A pick in the menu applies at once and survives a restart through the settings file.
    QFile::remove(settingsFile_);
    {
        // This frame is destroyed at the end of the block. The value below is read from the file
        // by a new store, and the next frame starts from that file alone.
        auto frame = NewFrame();
        frame->findChild<TDisplayChoice*>()->Action(TDisplayMode::Lazy)->trigger();
        EXPECT_FALSE(frame->Form().theTerminal()->PaintPacing());
        EXPECT_TRUE(frame->Form().theTerminal()->UseLazyDisplay());
    }
    // The menu pick is stored as the text Lazy, which the next frame reads back into the same
    // mode.
    EXPECT_EQ(TSettingsStore(settingsFile_).ReadString("Terminal", "Display", "").toStdString(),
              "Lazy");
    auto frame = NewFrame();
    EXPECT_EQ(frame->findChild<TDisplayChoice*>()->Current(), TDisplayMode::Lazy);
    EXPECT_FALSE(frame->Form().theTerminal()->PaintPacing());
    EXPECT_TRUE(frame->Form().theTerminal()->UseLazyDisplay());
}

// A Telnet session from start to end: capture is on before connecting, server text reaches both
// screen and capture file, a capture file that cannot be opened raises one error box without
// ending the session, keys go back to the server, a far-side close returns to idle, and a second
// window remembers the target.
TEST_F(MainWindowTest, TelnetSessionEndToEnd) {
    TErrorBoxRecorder errors;
    const QString capture = dir_.filePath("session.cap");
    test::TLoopbackServer server;
    auto form = NewWindow();
    // Capture is set up before Connect, so the server's first bytes are captured as well.
    form->theTerminal()->SetCaptureFile(capture.toStdString());
    form->theTerminal()->SetCapture(cmOn);
    ChooseTelnet(*form, QString::number(server.Port()));
    form->ConnectButton()->click();
    // front() on the empty list is never reached, because gtest evaluates the streamed message
    // only when the assertion fails.
    ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
    EXPECT_FALSE(form->ConnectButton()->isEnabled());
    EXPECT_TRUE(form->DisconnectButton()->isEnabled());
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    // After connecting, the caption names the address that was typed.
    ASSERT_TRUE(
        WaitUntil([&] { return form->windowTitle() == "Vantor 1.00 - Connected to 127.0.0.1"; }));

    // Server to screen.
    const std::string text = "Welcome\r\nlogin: ";
    ASSERT_TRUE(peer.Send(text));
    TAdTerminalBuffer& buffer = *form->theTerminal()->Buffer();
    // AllText trims trailing blanks and blank rows, so "login: " shows as "login:". The capture
    // file holds the raw bytes, CR LF and the trailing blank included.
    ASSERT_TRUE(WaitUntil([&] { return AllText(buffer) == "Welcome\nlogin:"; })) << AllText(buffer);
    EXPECT_EQ(ReadFile(capture), text);

    // A capture file that cannot be opened: an error box, and the session goes on.
    RunGuarded([&] { form->theTerminal()->SetCaptureFile(dir_.path().toStdString()); });
    // Pointing the capture file at a folder throws inside RunGuarded, which reports through the
    // application error handler. That is why the recorder holds exactly one message.
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find("Cannot open capture file"), std::string::npos);
    // More text after the failed capture change still reaches the screen, so the connection
    // survived the error.
    ASSERT_TRUE(peer.Send("\r\nstill here"));
    ASSERT_TRUE(WaitUntil([&] { return AllText(buffer) == "Welcome\nlogin:\nstill here"; }))
        << AllText(buffer);

    // Keys to the server; Backspace as 127.
    Type(*form, Qt::Key_A, "a");
    // The form's terminal receives Backspace with the text "\b". What reaches the server is
    // checked below.
    Type(*form, Qt::Key_Backspace, "\b");
    Type(*form, Qt::Key_B, "b");
    // Poll collects whatever has arrived on the peer's socket. Three keys must produce at least
    // three bytes.
    ASSERT_TRUE(WaitUntil([&] {
        peer.Poll();
        return peer.Received().size() >= 3;
    }));
    // Backspace arrives as byte 127, not the 8 in the event text. The literal is split so that b
    // is not read as part of the \x7f hex escape.
    EXPECT_EQ(peer.ReceivedText(),
              "a\x7f"
              "b");

    // The server closes: caption and buttons return.
    peer.Close();
    // When the server closes, the caption drops the address again.
    ASSERT_TRUE(WaitUntil([&] { return form->windowTitle() == "Vantor 1.00"; }));
    EXPECT_TRUE(Idle(*form));
    // The port closes on its own after a far-side close, possibly later than the caption changes,
    // hence this separate wait.
    EXPECT_TRUE(WaitUntil([&] { return !form->thePort().Open(); }));
    // Still one message: a close by the far side raises no error box.
    EXPECT_EQ(errors.Messages().size(), 1u);
    form->theTerminal()->SetCapture(cmOff);

    // A second window remembers the address and the port.
    auto second = NewWindow();
    // The second window reads back the address, the port and the Telnet choice that the first
    // window stored when it connected.
    EXPECT_EQ(second->ipEdit()->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(second->PortEdit()->text(), QString::number(server.Port()));
    EXPECT_EQ(second->thePortsComboBox()->currentText().toStdString(), "Telnet");
}

// The address edit takes an IPv6 address, bare or in brackets, and a host with its port (which
// goes before the port edit's).
TEST_F(MainWindowTest, TheAddressEditTakesIpv6AddressesAndPorts) {
    // The cases need a server listening on the IPv6 loopback address, so the test is skipped where
    // there is none.
    if (!test::HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    struct TCase {
        const char* address;  // %1: the server's port
        std::uint16_t family;
        bool portInAddress;
    };
    // A bare address may be written with or without brackets. A port may follow the closing
    // bracket or an IPv4 address after a colon.
    const TCase cases[] = {
        {"::1", NetAfInet6, false},
        {"[::1]", NetAfInet6, false},
        {"[::1]:%1", NetAfInet6, true},
        {"127.0.0.1:%1", NetAfInet, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address);
        TErrorBoxRecorder errors;
        // Each case listens on its own address family. The system picks the port, and 0 means the
        // server could not listen.
        test::TLoopbackServer server(c.family);
        ASSERT_NE(server.Port(), 0);
        auto form = NewWindow();
        Pick(form->thePortsComboBox(), form->thePortsComboBox()->count() - 1);
        // %1 is replaced by the server's port, giving for example [::1]:40000 when the system
        // picked 40000.
        const QString address =
            c.portInAddress ? QString(c.address).arg(server.Port()) : QString(c.address);
        form->ipEdit()->setText(address);
        // Where the address holds the port, the port edit's (nothing listens there) is not used.
        form->PortEdit()->setText(c.portInAddress ? QString::number(test::UnusedLoopbackPort())
                                                  : QString::number(server.Port()));
        // When the address carries the port, the port edit holds one nothing listens on. A
        // connection therefore succeeds only if the address's own port is used.
        form->ConnectButton()->click();
        ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        // The caption repeats the address exactly as typed, port included.
        EXPECT_TRUE(WaitUntil(
            [&] { return form->windowTitle() == "Vantor 1.00 - Connected to " + address; }));
        ASSERT_TRUE(peer.Send("over ipv6"));
        TAdTerminalBuffer& buffer = *form->theTerminal()->Buffer();
        EXPECT_TRUE(WaitUntil([&] { return AllText(buffer) == "over ipv6"; })) << AllText(buffer);
        // A clean Disconnect after the data arrived must leave no error box.
        form->DisconnectButton()->click();
        EXPECT_TRUE(WaitUntil([&] { return !form->thePort().Open(); }));
        EXPECT_TRUE(errors.Messages().empty());
    }
}

// Nothing listens on the chosen port, so the connect is refused and reported through the error
// handler.
TEST_F(MainWindowTest, ARefusedTelnetConnectionIsReportedAndDisconnectReturnsToIdle) {
    TErrorBoxRecorder errors;
    auto form = NewWindow();
    ChooseTelnet(*form, QString::number(test::UnusedLoopbackPort()));
    form->ConnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    // The expected text is whatever EDizSocketException builds for that code, so the test does not
    // repeat the wording itself.
    EXPECT_EQ(errors.Messages()[0], EDizSocketException(10061).what());
    EXPECT_TRUE(WaitUntil([&] { return !form->thePort().Open(); }));
    // The connection was never made: the caption stays, and the buttons are those of no
    // session as soon as the port has closed, without a click on Disconnect.
    EXPECT_EQ(form->windowTitle().toStdString(), "Vantor 1.00");
    EXPECT_TRUE(Idle(*form));
    // Disconnect on a form that is already idle changes nothing and raises no error.
    form->DisconnectButton()->click();
    EXPECT_TRUE(Idle(*form));
    EXPECT_EQ(errors.Messages().size(), 1u);
    // Connect works again at once and fails the same way.
    form->ConnectButton()->click();
    // A second Connect takes the same path and adds exactly one more message.
    ASSERT_TRUE(WaitUntil([&] { return errors.Messages().size() == 2u; }));
    EXPECT_TRUE(WaitUntil([&] { return !form->thePort().Open() && Idle(*form); }));
}

TEST_F(MainWindowTest, ATelnetSessionClosedByTheFarSideReturnsToIdle) {
    test::TLoopbackServer server;
    test::TLoopbackPeer peer;
    auto form = ConnectTelnet(server, peer);
    // ConnectTelnet reports failures with EXPECT, so this stops the test before the returned form
    // is used when connecting failed.
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(Idle(*form));
    peer.Close();  // the far side hangs up
    // The form returns to idle on its own when the far side closes, without a click on Disconnect.
    EXPECT_TRUE(WaitUntil([&] { return Idle(*form); }));
    EXPECT_EQ(form->windowTitle().toStdString(), "Vantor 1.00");
}

TEST_F(MainWindowTest, TelnetDisconnectButtonRestoresTheCaption) {
    test::TLoopbackServer server;
    test::TLoopbackPeer peer;
    auto form = ConnectTelnet(server, peer);
    ASSERT_FALSE(HasFailure());
    form->DisconnectButton()->click();
    // Disconnect closes the port synchronously: Open is false right after the click, with no wait.
    EXPECT_FALSE(form->thePort().Open());
    EXPECT_EQ(form->windowTitle().toStdString(), "Vantor 1.00");
    EXPECT_TRUE(Idle(*form));
    // The server end sees the connection close.
    EXPECT_TRUE(peer.WaitClosed());
}

// A serial session over a pty mapped as COM1, at 9600 baud chosen in the rate chooser.
TEST_F(MainWindowTest, SerialSessionOverAPtyAt9600) {
    TErrorBoxRecorder errors;
    fixtures::TPtyPair com1(1);
    auto form = NewWindow();
    Pick(form->thePortsComboBox(), 0);
    Pick(form->theBaudRateCombobox(), 6);
    ASSERT_EQ(form->theBaudRateCombobox()->currentText().toStdString(), "9600");
    // Unlike a Telnet connect, a serial connect leaves the caption as it was.
    const QString caption = form->windowTitle();
    form->ConnectButton()->click();
    ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
    ASSERT_TRUE(form->thePort().Open());
    EXPECT_EQ(form->thePort().ComNumber(), 1);
    EXPECT_EQ(form->thePort().Baud(), 9600);
    EXPECT_EQ(form->windowTitle(), caption);
    // Waits until the terminal reports connected before the device side writes.
    ASSERT_TRUE(WaitUntil([&] { return form->theTerminal()->Connected(); }));

    const std::string fromDevice = "device says hi\r\n";
    // The pty's master end plays the device, so writing there is the device sending.
    ASSERT_TRUE(com1.WriteAll(
        {reinterpret_cast<const std::uint8_t*>(fromDevice.data()), fromDevice.size()}));
    TAdTerminalBuffer& buffer = *form->theTerminal()->Buffer();
    // On failure, the message also shows the terminal's connection state and its queued byte
    // count.
    ASSERT_TRUE(WaitUntil([&] { return AllText(buffer) == "device says hi"; }))
        << AllText(buffer) << " connected " << form->theTerminal()->Connected() << " queued "
        << form->theTerminal()->QueuedBytes();

    Type(*form, Qt::Key_X, "x");
    Type(*form, Qt::Key_Return, "\r");
    std::vector<std::uint8_t> got;
    // Return goes out as CR, so two bytes arrive for the two keys.
    ASSERT_TRUE(com1.ReadExactly(got, 2));
    EXPECT_EQ(std::string(got.begin(), got.end()), "x\r");

    form->DisconnectButton()->click();
    EXPECT_FALSE(form->thePort().Open());
    EXPECT_TRUE(Idle(*form));
    // The device is free again.
    TDizWinsockPort other;
    // A second port object can open COM1 only if the window's Disconnect released the device.
    other.SetAutoOpen(false);
    other.SetComNumber(1);
    other.SetOpen(true);
    EXPECT_TRUE(other.Open());
    other.SetOpen(false);
}

TEST_F(MainWindowTest, ASerialDeviceThatVanishesIsReportedAndTheWindowCarriesOn) {
    TErrorBoxRecorder errors;
    fixtures::TPtyPair com1(1);
    auto form = NewWindow();
    Pick(form->thePortsComboBox(), 0);
    form->ConnectButton()->click();
    ASSERT_TRUE(form->thePort().Open());
    ASSERT_TRUE(WaitUntil([&] { return form->theTerminal()->Connected(); }));
    // Closing the master end makes the device disappear beneath the open port.
    com1.CloseMaster();
    // The end of the device reaches the user as an error box.
    ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    // The exact text is not fixed here; the error box must simply carry a message.
    EXPECT_FALSE(errors.Messages()[0].empty());
    // A key typed after the device is gone must be handled without ending the window. Settle lets
    // the keystroke's work run before Disconnect.
    Type(*form, Qt::Key_A, "a");
    Settle();
    form->DisconnectButton()->click();
    EXPECT_TRUE(Idle(*form));
    EXPECT_FALSE(form->thePort().Open());
}

// A command typed right after Connect reaches the connection: Connect leaves the keyboard
// focus in the terminal (the button clicked had it).
TEST_F(MainWindowTest, ConnectPutsTheKeyboardFocusInTheTerminal) {
    TErrorBoxRecorder errors;
    fixtures::TPtyPair com1(1);
    test::TLoopbackServer server;
    test::TLoopbackPeer peer;
    // Each case gives how to choose the connection and how to read what has reached the far end so
    // far.
    const struct {
        const char* Name;
        std::function<void(TForm1&)> Choose;
        std::function<std::string()> Arrived;  // what reached the far end so far
    } cases[] = {
        {"serial", [](TForm1& f) { Pick(f.thePortsComboBox(), 0); },
         [&com1] {
             std::vector<std::uint8_t> bytes;
             com1.ReadExactly(bytes, 1, 100);
             return std::string(bytes.begin(), bytes.end());
         }},
        {"Telnet", [&server](TForm1& f) { ChooseTelnet(f, QString::number(server.Port())); },
         [&server, &peer] {
             // The peer is accepted on the first call, which comes after Connect has started the
             // connection.
             if (!peer.Valid()) peer = server.Accept();
             peer.Poll();
             return peer.ReceivedText();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto form = NewWindow();
        // Makes the window active so that moving focus between its widgets takes effect.
        form->activateWindow();
        c.Choose(*form);
        // Focus starts on Connect, as a click on the button would leave it. The test then checks
        // that connecting moves focus into the terminal.
        form->ConnectButton()->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return form->ConnectButton()->hasFocus(); }));
        form->ConnectButton()->click();
        ASSERT_TRUE(form->thePort().Open());
        EXPECT_TRUE(WaitUntil([&] { return form->theTerminal()->hasFocus(); }));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
        // The key goes to whichever widget has focus, not to the terminal directly, so the x
        // reaches the far end only if focus really moved.
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        std::string arrived;
        EXPECT_TRUE(WaitUntil([&] {
            // Appends each round's result so that a byte read in an earlier round is not lost
            // before the x is found.
            arrived += c.Arrived();
            return arrived.find('x') != std::string::npos;
        }));
        form->DisconnectButton()->click();
    }
    EXPECT_TRUE(errors.Messages().empty()) << errors.Messages().front();
}

TEST_F(MainWindowTest, FailedConnectsShowTheMessageAndLeaveTheButtonsIdle) {
    fixtures::TPtyPair com1(1);
    fixtures::TPtyPair com3(3);
    // Opening COM3 here first makes the window's own open of COM3 fail as if another program held
    // the device.
    TDizWinsockPort holder;  // another program holding COM3
    holder.SetAutoOpen(false);
    holder.SetComNumber(3);
    holder.SetOpen(true);
    ASSERT_TRUE(holder.Open());

    struct TCase {
        const char* Name;
        std::function<void(TForm1&)> Prepare;
        std::string Message;
    };
    // Four ways a Connect fails. Each case expects exactly one error box with this exact text.
    const TCase cases[] = {
        {"Telnet without an address",
         [](TForm1& f) {
             Pick(f.thePortsComboBox(), f.thePortsComboBox()->count() - 1);
             f.ipEdit()->setText("");
         },
         "The destination address is required for this operation"},
        {"Telnet to a host that cannot be found",
         [](TForm1& f) {
             Pick(f.thePortsComboBox(), f.thePortsComboBox()->count() - 1);
             f.ipEdit()->setText("256.256.256.256");
         },
         "Cannot resolve destination address"},
        {"COM port held elsewhere", [](TForm1& f) { Pick(f.thePortsComboBox(), 1); },
         "COM3 could not be opened: another program is using the device. Close the program "
         "that uses it, or choose another port."},
        {"no baud rate chosen",
         [](TForm1& f) {
             Pick(f.thePortsComboBox(), 0);
             // setCurrentIndex emits no activated, so no rate is chosen. Connecting then fails to
             // convert the empty rate text to an integer.
             f.theBaudRateCombobox()->setCurrentIndex(-1);
         },
         "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        // Each case starts without a settings file, so the lastIP check below sees only what this
        // case might have saved.
        QFile::remove(settingsFile_);
        auto form = NewWindow();
        c.Prepare(*form);
        // The recorder is created after the window is built and prepared, so only messages from
        // the clicks are counted.
        TErrorBoxRecorder errors;
        form->ConnectButton()->click();
        ASSERT_EQ(errors.Messages().size(), 1u) << c.Name;
        EXPECT_EQ(errors.Messages()[0], c.Message) << c.Name;
        EXPECT_TRUE(Idle(*form)) << c.Name;
        EXPECT_FALSE(form->thePort().Open()) << c.Name;
        EXPECT_EQ(TSettingsStore(settingsFile_).ReadString("TelnetSettings", "lastIP", "<none>"),
                  "<none>")
            << c.Name;
        // The window carries on: a second try fails the same way.
        form->ConnectButton()->click();
        // The second click adds exactly one more message.
        EXPECT_EQ(errors.Messages().size(), 2u) << c.Name;
    }
    holder.SetOpen(false);
}

// Acts on the port-selection dialog once it is shown modally.
void OnDialog(const std::function<void(TComSelectForm&)>& act) {
    // Arms a 10 ms timer that runs inside the dialog's own modal loop, since exec() keeps serving
    // events. Once the dialog is the active modal widget, the timer stops and deletes itself, then
    // acts. The action is copied into the lambda, so a temporary passed here outlives this call.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // activeModalWidget stays null, or is not the dialog, until exec has shown it; until then
        // the timer just fires again.
        if (auto* dialog = qobject_cast<TComSelectForm*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(10);
}

TEST_F(MainWindowTest, TheDialogListsThePortsPresentAndAnswersTheChoice) {
    fixtures::TPtyPair com1(1);
    fixtures::TPtyPair com3(3);
    fixtures::TPtyPair com12(12);
    // COM3 is held open elsewhere but is still listed, so the dialog lists ports present, not only
    // ports that are free.
    TDizWinsockPort holder;
    holder.SetAutoOpen(false);
    holder.SetComNumber(3);
    holder.SetOpen(true);
    {
        TComSelectForm dialog;
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Select Port");
        // The designed size, taller only when the font needs more lines for the text.
        EXPECT_EQ(dialog.width(), 220);
        // The height may grow when the font needs more lines, so only its lower bound is fixed.
        EXPECT_GE(dialog.height(), 131);
        EXPECT_EQ(Entries(dialog.PortsComboBox()),
                  (std::vector<std::string>{"COM1", "COM3", "COM12"}));
        EXPECT_EQ(dialog.PortsComboBox()->currentIndex(), 0);
        // SelectedComNumber gives the COM number of the chosen entry: 1 for the first, 12 for the
        // third.
        EXPECT_EQ(dialog.SelectedComNumber(), 1);
        dialog.PortsComboBox()->setCurrentIndex(2);
        EXPECT_EQ(dialog.SelectedComNumber(), 12);
    }
    struct TCase {
        const char* Name;
        std::function<void(TComSelectForm&)> Act;
        int Result;
    };
    // OK gives mrOk, the Cancel button gives mrAbort, and closing the window gives mrCancel.
    // Escape does not close the dialog.
    const TCase cases[] = {
        {"OK", [](TComSelectForm& d) { d.OkBtn()->click(); }, mrOk},
        {"Cancel", [](TComSelectForm& d) { d.AbortBtn()->click(); }, mrAbort},
        {"close button", [](TComSelectForm& d) { d.close(); }, mrCancel},
        {"Escape does nothing, then OK",
         [](TComSelectForm& d) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &esc);
             // If Escape had closed the dialog, OK would not be clicked and exec would return
             // another result.
             if (d.isVisible()) d.OkBtn()->click();
         },
         mrOk},
    };
    for (const auto& c : cases) {
        TComSelectForm dialog;
        // OnDialog is armed before exec, because exec blocks until the dialog closes.
        OnDialog(c.Act);
        EXPECT_EQ(dialog.exec(), c.Result) << c.Name;
    }
    holder.SetOpen(false);

    // With no port present, OK has nothing to read.
    ClearComPortOverrides();
    // After the overrides are cleared, every probed number is pointed at a missing path again, so
    // the ptys still alive in this test are no longer found.
    for (int n = 1; n <= ProbedPorts; ++n) SetComPortPath(n, "/nonexistent/x" + std::to_string(n));
    TComSelectForm empty;
    EXPECT_EQ(empty.PortsComboBox()->count(), 0);
    // With an empty list, SelectedComNumber has no entry to convert and throws EConvertError.
    EXPECT_THROW(empty.SelectedComNumber(), EConvertError);
}

TEST_F(MainWindowTest, ConnectWithoutAChoiceAsksForThePort) {
    fixtures::TPtyPair com1(1);
    fixtures::TPtyPair com3(3);
    // lastCom=7 is past the end of the three-entry list, so nothing is selected and Connect must
    // ask for the port.
    WriteSettings("[ComSettings]\nlastCom=7\nlastBaud=6\n");
    auto form = NewWindow();
    ASSERT_EQ(form->thePortsComboBox()->currentIndex(), -1);

    // The user picks COM3 in the dialog: that port opens.
    TErrorBoxRecorder errors;
    OnDialog([](TComSelectForm& d) {
        d.PortsComboBox()->setCurrentIndex(1);
        d.OkBtn()->click();
    });
    // The dialog runs modally inside the click, and OnDialog answers it there.
    form->ConnectButton()->click();
    ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
    // Entry 1 of the dialog is COM3, so that is the port the form opens.
    EXPECT_TRUE(form->thePort().Open());
    EXPECT_EQ(form->thePort().ComNumber(), 3);
    form->DisconnectButton()->click();

    // The user refuses: the port stays closed and the message says why.
    form.reset();
    form = NewWindow();
    // Refusing the dialog leaves no COM number set. The connect fails with the port's message for
    // that case, and the form stays idle.
    OnDialog([](TComSelectForm& d) { d.AbortBtn()->click(); });
    form->ConnectButton()->click();
    // The recorder counts from the refusal only, because the first part raised no message.
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0], "The ComNumber property of the ZEzaDarAzev has not been set");
    EXPECT_FALSE(form->thePort().Open());
    EXPECT_TRUE(Idle(*form));
}

TEST_F(MainWindowTest, ClearEmptiesScreenAndScrollbackAndClosingClosesThePort) {
    fixtures::TPtyPair com1(1);
    auto form = NewWindow();
    std::string lines;
    // A hundred lines fill more than the 25 screen rows, so part of the text lands in scrollback.
    // WriteString puts text on the screen locally; nothing goes through the port.
    for (int i = 0; i < 100; ++i) lines += "row " + std::to_string(i) + "\r\n";
    form->theTerminal()->WriteString(lines);
    TAdTerminalBuffer& buffer = *form->theTerminal()->Buffer();
    ASSERT_TRUE(WaitUntil([&] { return AllText(buffer).find("row 99") != std::string::npos; }));
    // Clear empties the screen and the scrollback, and puts the cursor home at row 1, column 1,
    // since buffer coordinates count from 1.
    form->ClearButton()->click();
    EXPECT_EQ(AllText(buffer), "");
    EXPECT_EQ(buffer.CursorRow(), 1);
    EXPECT_EQ(buffer.CursorCol(), 1);

    Pick(form->thePortsComboBox(), 0);
    Pick(form->theBaudRateCombobox(), 6);
    form->ConnectButton()->click();
    ASSERT_TRUE(form->thePort().Open());
    // Closing the form is allowed while connected, and it closes the port.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->thePort().Open());
}

TEST_F(MainWindowTest, TheFrameHoldsTheFormAsDesignedAndClosesItWithItself) {
    fixtures::TPtyPair com1(1);
    TMainFrame frame(std::make_unique<TSettingsStore>(settingsFile_));
    frame.show();
    Settle();
    // The form lives inside the frame's bars and keeps the layout checked for the bare window.
    TForm1& form = frame.Form();
    // The form keeps its designed size and layout inside the bars.
    EXPECT_EQ(form.width(), form.theTerminal()->width() + 110);
    EXPECT_EQ(form.height(), form.theTerminal()->height() + 100);
    EXPECT_EQ(form.ConnectButton()->geometry(), QRect(form.width() - 93, 62, 75, 25));
    EXPECT_EQ(frame.windowTitle().toStdString(), "Vantor 1.00");
    // Each of the four menus exists.
    for (QMenu* menu :
         {frame.FileMenu(), frame.EditMenu(), frame.ViewMenu(), frame.SessionMenu()}) {
        ASSERT_NE(menu, nullptr);
    }

    Pick(form.thePortsComboBox(), 0);
    Pick(form.theBaudRateCombobox(), 6);
    form.ConnectButton()->click();
    ASSERT_TRUE(form.thePort().Open());
    // A caption set on the form is mirrored by the frame.
    form.setWindowTitle("Vantor 1.00 - test");  // as a Telnet connection sets it
    EXPECT_EQ(frame.windowTitle().toStdString(), "Vantor 1.00 - test");
    // Closing the frame closes the form it holds and, through it, the open port.
    EXPECT_TRUE(frame.close());
    EXPECT_FALSE(form.thePort().Open());
}

TEST_F(MainWindowTest, EverySelectPortLabelShowsItsWholeText) {
    TComSelectForm dialog;
    dialog.show();
    Settle();
    // The bevel is found by its object name and bounds the area the labels must stay in.
    const auto* bevel = dialog.findChild<QWidget*>("Bevel1");
    ASSERT_NE(bevel, nullptr);
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    // The dialog has exactly two labels.
    ASSERT_EQ(labels.size(), 2);
    for (const QLabel* label : labels) {
        const std::string name = label->text().toStdString();
        const QRect shown = label->geometry();
        // A wrapped label must be tall enough for its text at its width. No single word may be
        // wider than the label, since a word is never broken.
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(shown.width()), shown.height()) << name;
            // No single word is wider than the label.
            for (const QString& word : label->text().split(' ')) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(word), shown.width()) << name;
            }
        } else {
            EXPECT_LE(label->sizeHint().width(), shown.width()) << name;
            EXPECT_LE(label->sizeHint().height(), shown.height()) << name;
        }
        // Inside the bevel, clear of the port list and the buttons.
        EXPECT_TRUE(bevel->geometry().contains(shown)) << name;
        // Neither the port list nor the OK button may overlap a label.
        for (const QWidget* below : {static_cast<QWidget*>(dialog.PortsComboBox()),
                                     static_cast<QWidget*>(dialog.OkBtn())}) {
            EXPECT_FALSE(below->geometry().intersects(shown)) << name;
        }
        EXPECT_TRUE(dialog.rect().contains(shown)) << name;
    }
    EXPECT_TRUE(dialog.rect().contains(dialog.OkBtn()->geometry()));
    EXPECT_TRUE(dialog.rect().contains(dialog.AbortBtn()->geometry()));
}

TEST_F(MainWindowTest, SettingsThatCannotBeSavedAreReportedOnceWithFileAndReason) {
    struct TCase {
        const char* Name;
        std::function<QString(const QTemporaryDir&)> File;  // the settings file to use
        const char* Reason;
    };
    // Two settings paths that cannot be written: one whose folder would be under a plain file, and
    // one that is itself a folder. Each case gives the reason text the message must contain.
    const TCase cases[] = {
        {"folder that cannot be made",
         [](const QTemporaryDir& d) {
             std::ofstream(d.filePath("plain-file").toStdString()) << "x";
             return d.filePath("plain-file/Vantor.ini");
         },
         "cannot be made (Not a directory)"},
        {"settings file is a folder",
         [](const QTemporaryDir& d) {
             QDir(d.path()).mkdir("Vantor.ini");
             return d.filePath("Vantor.ini");
         },
         "it is a folder"},
    };
    fixtures::TPtyPair com1(1);
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString file = c.File(dir);
        TErrorBoxRecorder errors;
        auto form = std::make_unique<TForm1>(std::make_unique<TSettingsStore>(file));
        form->show();
        // Three picks each try to save, yet only one message may result.
        Pick(form->thePortsComboBox(), 1);
        Pick(form->theBaudRateCombobox(), 6);
        Pick(form->thePortsComboBox(), 0);
        // After the first message, Settle lets any queued saves run, so a second message would
        // show up before the count is checked.
        ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); })) << c.Name;
        Settle();
        ASSERT_EQ(errors.Messages().size(), 1u) << c.Name;
        const std::string& message = errors.Messages()[0];
        // rfind with start 0 returning 0 means the message begins with the file name and a colon.
        EXPECT_EQ(message.rfind("Cannot save the settings to " + file.toStdString() + ": ", 0), 0u)
            << message;
        EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
        // The window carries on with what was picked.
        EXPECT_EQ(form->BaudIndex(), 6) << c.Name;
        EXPECT_EQ(form->thePortsComboBox()->currentIndex(), 0) << c.Name;
    }
    // A file that can be written reports nothing.
    TSettingsStore good(settingsFile_);
    // The same kind of write to a writable file leaves LastWriteError empty.
    good.WriteInteger("ComSettings", "lastCom", 1);
    EXPECT_TRUE(good.LastWriteError().isEmpty()) << good.LastWriteError().toStdString();
}

TEST_F(MainWindowTest, StartOptionsChooseTheSerialPortAndRateAndConnect) {
    TErrorBoxRecorder errors;
    fixtures::TPtyPair com1(1);
    fixtures::TPtyPair com7(7);
    auto form = NewWindow();
    TProgramOptions options;
    options.SerialComNumber = 7;
    options.SerialRate = "38400";
    // Start options choose COM7 at 38400 and connect without any click.
    ApplyStartOptions(*form, options);
    ASSERT_TRUE(WaitUntil([&] { return form->thePort().Open(); }));
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_EQ(form->thePort().ComNumber(), 7);
    EXPECT_EQ(form->thePort().Baud(), 38400);
    EXPECT_EQ(form->thePortsComboBox()->currentText().toStdString(), "COM7");
    EXPECT_EQ(form->theBaudRateCombobox()->currentText().toStdString(), "38400");
    EXPECT_FALSE(form->ConnectButton()->isEnabled());
    termios line{};
    // The line speed read from the pty's master end is the speed the port actually set.
    ASSERT_EQ(::tcgetattr(com7.MasterFd(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B38400));
    // What the command line chose is what the next start selects.
    TSettingsStore store(settingsFile_);
    // The chooser holds COM1 and COM7, so COM7 is stored as index 1, and 38400 as rate index 8.
    EXPECT_EQ(store.ReadInteger("ComSettings", "lastCom", -1), 1);
    EXPECT_EQ(store.ReadInteger("ComSettings", "lastBaud", -1), 8);
    form->DisconnectButton()->click();
}

// First records the message a real Connect gives for a listed port whose device has gone. Start
// options naming that port must then fail with the same message.
TEST_F(MainWindowTest, AStartPortThatIsNotPresentFailsAsConnectDoes) {
    std::string connectMessage;
    {
        // A port listed at start whose device is gone by the time Connect is pressed.
        auto pty = std::make_unique<fixtures::TPtyPair>(5);
        auto form = NewWindow();
        // The pty is destroyed after the window listed COM5, and COM5 is remapped to a missing
        // path so it does not reappear.
        pty.reset();
        SetComPortPath(5, "/nonexistent/vantor-test-tty5");
        // COM5 is the only port listed, so index 0 is COM5.
        Pick(form->thePortsComboBox(), 0);
        TErrorBoxRecorder errors;
        form->ConnectButton()->click();
        ASSERT_EQ(errors.Messages().size(), 1u);
        connectMessage = errors.Messages()[0];
    }
    TErrorBoxRecorder errors;
    auto form = NewWindow();
    TProgramOptions options;
    options.SerialComNumber = 5;
    // Only the COM number is given; no rate is named.
    ApplyStartOptions(*form, options);
    ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    EXPECT_EQ(errors.Messages()[0], connectMessage);
    EXPECT_FALSE(form->thePort().Open());
    // The failure leaves the form idle. No port dialog is shown, because a named port is not the
    // same as no choice.
    EXPECT_TRUE(Idle(*form));
    // The dialog is not asked: a named port is not "no port chosen".
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The real error box (not the recorder): it is drawn, not left black, when a Connect fails.
TEST_F(MainWindowTest, TheErrorBoxOfAFailedConnectIsDrawn) {
    auto form = NewWindow();
    // A service name that cannot be resolved makes the connect fail with the real error box
    // instead of the recorder.
    ChooseTelnet(*form, "no-such-service");
    bool looked = false;
    int nonBlack = 0;
    std::string text;
    // The click blocks in the message box's modal loop, so a timer polls for the box from inside
    // that loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll->stop();
        // Settle inside the timer lets the box lay out and paint before the screen is grabbed.
        Settle();
        text = box->text().toStdString();
        const QRect area(box->mapToGlobal(QPoint(0, 0)), box->size());
        // grabWindow(0) captures the whole screen, which is then cropped to the box's area.
        const QImage picture = box->screen()->grabWindow(0).copy(area).toImage();
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) != 0) ++nonBlack;
        looked = true;
        // Accepting the box ends its loop, and the click returns.
        box->accept();
    });
    poll->start(10);
    form->ConnectButton()->click();
    // The timer's lambda captures locals by reference, so the timer is deleted before those locals
    // go out of scope.
    delete poll;
    ASSERT_TRUE(looked);
    EXPECT_EQ(text, EDizSocketException(9005).what());
    EXPECT_GT(nonBlack, 0);
    EXPECT_TRUE(Idle(*form));
}

TEST(ProgramOptions, TelnetAndSerialTargets) {
    struct TCase {
        std::vector<std::string> Args;
        bool Ok;
        const char* Host;  // or the error's start when not Ok
        const char* Port;
        int Com;
        const char* Rate;
    };
    // When a case is not Ok, Host holds the start of the expected error text instead of a host
    // name.
    const TCase cases[] = {
        {{"--telnet", "host.example"}, true, "host.example", "23", 0, ""},
        {{"--telnet", "10.0.0.1:2323"}, true, "10.0.0.1", "2323", 0, ""},
        {{"--telnet", "router:telnet"}, true, "router", "telnet", 0, ""},
        {{"--telnet", "[::1]:2323"}, true, "::1", "2323", 0, ""},
        {{"--telnet", "[::1]"}, true, "::1", "23", 0, ""},
        {{"--telnet", "::1"}, true, "::1", "23", 0, ""},
        {{"--telnet", "[::1"}, false, "--telnet needs HOST or HOST:PORT", "", 0, ""},
        {{"--telnet", ":23"}, false, "--telnet needs HOST or HOST:PORT", "", 0, ""},
        {{"--telnet", " :23"}, false, "--telnet needs HOST or HOST:PORT", "", 0, ""},
        {{"--telnet", ""}, false, "--telnet needs HOST or HOST:PORT", "", 0, ""},
        {{"--telnet", "host:"}, false, "--telnet needs HOST or HOST:PORT", "", 0, ""},
        {{"--telnet", ":"}, false, "--telnet needs HOST or HOST:PORT", "", 0, ""},
        {{"--telnet"}, false, "option --telnet needs a host", "", 0, ""},
        {{"--serial", "COM3"}, true, "", "", 3, ""},
        {{"--serial", "com12:9600"}, true, "", "", 12, "9600"},
        {{"--serial", "COM255:115200"}, true, "", "", 255, "115200"},
        {{"--serial", "COM3:12345"},
         false,
         "--serial: rate \"12345\" is not one of 150, 300",
         "",
         0,
         ""},
        {{"--serial", "COM3:"}, false, "--serial: rate \"\" is not one of", "", 0, ""},
        {{"--serial", "COM3:9600x"}, false, "--serial: rate \"9600x\"", "", 0, ""},
        {{"--serial", "COM0"}, false, "--serial needs COMn or COMn:RATE", "", 0, ""},
        {{"--serial", "COM256"}, false, "--serial needs COMn or COMn:RATE", "", 0, ""},
        {{"--serial", "/dev/ttyS0"}, false, "--serial needs COMn or COMn:RATE", "", 0, ""},
        {{"--serial", "3"}, false, "--serial needs COMn or COMn:RATE", "", 0, ""},
        {{"--serial"}, false, "option --serial needs a port", "", 0, ""},
        {{"--serial", "COM1", "--telnet", "h"}, false, "--serial and --telnet cannot", "", 0, ""},
    };
    for (const auto& c : cases) {
        // Builds argv as main receives it: the program name first and a null entry last. The
        // pointers point into args, which stays alive for the whole parse.
        std::vector<std::string> args = {"vantor"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        TProgramOptions options;
        std::string error;
        // Names the case in failure messages by the option's argument, or by the option itself
        // when it has none.
        const std::string what = c.Args.size() > 1 ? c.Args[1] : c.Args[0];
        const bool ok =
            ParseProgramOptions(static_cast<int>(args.size()), argv.data(), options, error);
        ASSERT_EQ(ok, c.Ok) << what << ": " << error;
        if (!ok) {
            // Only the start of the error text is compared, so the case lists just a prefix.
            EXPECT_EQ(error.rfind(c.Host, 0), 0u) << what << ": " << error;
            continue;
        }
        EXPECT_EQ(options.TelnetHost.toStdString(), c.Host) << what;
        EXPECT_EQ(options.TelnetPort.toStdString(), c.Port) << what;
        EXPECT_EQ(options.SerialComNumber, c.Com) << what;
        EXPECT_EQ(options.SerialRate.toStdString(), c.Rate) << what;
    }
}

}  // namespace
}  // namespace vantor::guitest
