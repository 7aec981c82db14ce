// Sessions as they begin: a Telnet connection that is never accepted (the status bar says it
// is connecting, typed keys are dropped, the program's own time-out gives up and the buttons
// return), and where a new session starts on the screen (below the text shown, or on a
// cleared screen) under the TTY and the VT emulation.
#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/emulation_choice.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/session_controls.h"
#include "app/session_screen.h"
#include "app/session_status.h"
#include "app/settings_store.h"
#include "fixtures/loopback.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "port/winsock_port.h"
#include "terminal/terminal_emulator.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

// A listener on 127.0.0.1 that never accepts: its backlog of one is taken by a connection of
// its own, so the system drops every further connection request and a client's connect stays
// under way.
class TFullListener {
public:
    TFullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_ < 0 ||
            ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~TFullListener() {
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
    }
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

class SessionConnectTest : public TMainWindowFixture {
protected:
    static TSessionControls& Session(TMainFrame& frame) {
        auto* session = frame.findChild<TSessionControls*>();
        EXPECT_NE(session, nullptr);
        return *session;
    }
    static std::string ConnectionText(TMainFrame& frame) {
        auto* label = frame.statusBar()->findChild<QLabel*>("ConnectionStatus");
        return label != nullptr ? label->text().toStdString() : "<none>";
    }
    static void StartTelnet(TForm1& form, std::uint16_t port) {
        Pick(form.thePortsComboBox(), form.thePortsComboBox()->count() - 1);
        form.ipEdit()->setText("127.0.0.1");
        form.PortEdit()->setText(QString::number(port));
        form.ConnectButton()->click();
    }
    static void Type(TForm1& form, const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(form.theTerminal(), &press);
        }
    }
};

TEST_F(SessionConnectTest, AConnectionNeverAcceptedShowsConnectingDropsKeysAndGivesUp) {
    TFullListener listener;
    ASSERT_NE(listener.Port(), 0);
    TErrorBoxRecorder errors;
    {
        auto frame = NewFrame();
        EXPECT_EQ(Session(*frame).ConnectTimeout(), 20);
        Session(*frame).SetConnectTimeout(1);
    }
    EXPECT_EQ(TSettingsStore(settingsFile_).ReadInteger("Session", "connectTimeout", 0), 1);
    auto frame = NewFrame();
    TForm1& form = frame->Form();
    TSessionControls& session = Session(*frame);
    ASSERT_EQ(session.ConnectTimeout(), 1);

    StartTelnet(form, listener.Port());
    ASSERT_TRUE(form.thePort().Open());
    const std::string target = "127.0.0.1:" + std::to_string(listener.Port());
    EXPECT_TRUE(session.Connecting());
    EXPECT_EQ(ConnectionText(*frame), "Connecting to " + target + "...");
    EXPECT_TRUE(form.DisconnectButton()->isEnabled());
    EXPECT_FALSE(form.ConnectButton()->isEnabled());
    // Keys typed now are dropped: nothing is counted as sent, and the status bar says why.
    Type(form, "ls\r");
    Settle();
    EXPECT_EQ(session.Status().Counts().Sent, 0u);
    EXPECT_NE(frame->statusBar()->currentMessage().indexOf("not sent"), -1);
    EXPECT_EQ(ConnectionText(*frame), "Connecting to " + target + "...");

    // The time-out gives up: the port closes, the buttons return, the box says what happened.
    ASSERT_TRUE(WaitUntil([&] { return !form.thePort().Open(); }));
    ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    EXPECT_FALSE(session.Connecting());
    EXPECT_TRUE(Idle(form));
    EXPECT_EQ(ConnectionText(*frame), "Not connected");
    EXPECT_EQ(errors.Messages().size(), 1u);
    EXPECT_NE(errors.Messages()[0].find(target + " did not answer within 1 s"), std::string::npos)
        << errors.Messages()[0];
    EXPECT_EQ(session.Status().Counts().Sent, 0u);

    // A failed attempt leaves the buttons idle as well (nothing listens on that port).
    StartTelnet(form, test::UnusedLoopbackPort());
    ASSERT_TRUE(WaitUntil([&] { return !form.thePort().Open(); }));
    Settle();
    EXPECT_TRUE(Idle(form));
    EXPECT_FALSE(session.Connecting());
    EXPECT_EQ(ConnectionText(*frame), "Not connected");
}

TEST_F(SessionConnectTest, AnAcceptedConnectionEndsConnectingAndKeysAreSent) {
    test::TLoopbackServer server;
    TErrorBoxRecorder errors;
    auto frame = NewFrame();
    TForm1& form = frame->Form();
    TSessionControls& session = Session(*frame);
    StartTelnet(form, server.Port());
    test::TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(WaitUntil([&] { return !session.Connecting(); }));
    EXPECT_EQ(ConnectionText(*frame), "Telnet 127.0.0.1:" + std::to_string(server.Port()));
    Type(form, "x");
    ASSERT_TRUE(WaitUntil([&] {
        peer.Poll();
        return peer.ReceivedText().find('x') != std::string::npos;
    }));
    EXPECT_TRUE(errors.Messages().empty());
    form.DisconnectButton()->click();
    EXPECT_TRUE(Idle(form));
}

// The screen text of a row as the emulator gives it, trailing blanks removed.
std::string ScreenRow(TAdTerminal& view, std::int32_t row) {
    std::string line = view.ActiveEmulator()->CellText(row, 1, view.Columns());
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

TEST_F(SessionConnectTest, ANewSessionStartsBelowTheTextShownOrOnAClearedScreen) {
    struct TCase {
        const char* Emulation;
        TNewSessionScreen Choice;
        int Lines;  // lines the first session writes; 24 fills the screen
    };
    const TCase cases[] = {
        {"tty", TNewSessionScreen::Below, 2}, {"tty", TNewSessionScreen::Below, 24},
        {"tty", TNewSessionScreen::Clear, 2}, {"vt", TNewSessionScreen::Below, 2},
        {"vt", TNewSessionScreen::Below, 24}, {"vt", TNewSessionScreen::Clear, 2},
    };
    test::TLoopbackServer server;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Emulation) + " " + NewSessionScreenName(c.Choice).toStdString() +
                     " " + std::to_string(c.Lines));
        TErrorBoxRecorder errors;
        {
            // The choice is made in the View menu and remembered.
            auto frame = NewFrame();
            frame->findChild<TEmulationChoice*>()->Choose(QString(c.Emulation));
            Session(*frame).NewSessionAction(c.Choice)->trigger();
        }
        EXPECT_EQ(TSettingsStore(settingsFile_).ReadString("Session", "newSessionScreen", ""),
                  NewSessionScreenName(c.Choice));
        auto frame = NewFrame();
        TForm1& form = frame->Form();
        TSessionControls& session = Session(*frame);
        ASSERT_EQ(session.NewSessionScreen(), c.Choice);
        ASSERT_TRUE(session.NewSessionAction(c.Choice)->isChecked());
        TAdTerminal& view = *form.theTerminal();
        ASSERT_EQ(view.Rows(), 24);

        std::string first;
        for (int i = 1; i <= c.Lines; ++i) {
            first += (i > 1 ? "\r\n" : "") + ("line" + std::to_string(i));
        }
        const std::string last = "line" + std::to_string(c.Lines);
        {
            StartTelnet(form, server.Port());
            test::TLoopbackPeer peer = server.Accept();
            ASSERT_TRUE(peer.Valid());
            ASSERT_TRUE(WaitUntil([&] { return form.thePort().WsConnected(); }));
            ASSERT_TRUE(peer.Send(first));
            ASSERT_TRUE(WaitUntil([&] { return ScreenRow(view, c.Lines) == last; }));
            form.DisconnectButton()->click();
        }
        StartTelnet(form, server.Port());
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(WaitUntil([&] { return form.thePort().WsConnected(); }));
        ASSERT_TRUE(peer.Send("new"));
        if (c.Choice == TNewSessionScreen::Clear) {
            ASSERT_TRUE(WaitUntil([&] { return ScreenRow(view, 1) == "new"; }))
                << ScreenRow(view, 1);
            for (int row = 2; row <= 24; ++row) EXPECT_EQ(ScreenRow(view, row), "") << row;
            // What was shown went into the scrollback.
            EXPECT_EQ(ScreenRow(view, 0 - (24 - c.Lines)), last);
        } else if (c.Lines < 24) {
            ASSERT_TRUE(WaitUntil([&] { return ScreenRow(view, c.Lines + 1) == "new"; }))
                << ScreenRow(view, 1);
            for (int row = 1; row <= c.Lines; ++row) {
                EXPECT_EQ(ScreenRow(view, row), "line" + std::to_string(row));
            }
        } else {
            // The screen was full: it scrolled up by one line.
            ASSERT_TRUE(WaitUntil([&] { return ScreenRow(view, 24) == "new"; }))
                << ScreenRow(view, 24);
            EXPECT_EQ(ScreenRow(view, 23), last);
            EXPECT_EQ(ScreenRow(view, 1), "line2");
            EXPECT_EQ(ScreenRow(view, 0), "line1");
        }
        EXPECT_TRUE(errors.Messages().empty());
        form.DisconnectButton()->click();
    }
}

}  // namespace
}  // namespace vantor::guitest
