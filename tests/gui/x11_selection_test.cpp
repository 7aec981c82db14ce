// The X11 primary selection on a real X server (Xvfb, started by this program on a display
// number the server picks; Qt's offscreen platform has no such selection): selecting text in
// the main window's terminal makes it the primary selection, and the middle button pastes the
// primary selection to the connection, a pty's far end here.
#include <QAction>
#include <QClipboard>
#include <QMouseEvent>
#include <QPushButton>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/settings_store.h"
#include "fixtures/pty_pair.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"

namespace vantor::guitest {
namespace {

// Xvfb for the whole program, or why there is none.
struct TXServer {
    pid_t Pid = -1;
    std::string Problem;

    // Starts Xvfb with -displayfd (it writes its display number once it accepts clients)
    // and points DISPLAY and Qt at it.
    void Start() {
        int fds[2];
        if (::pipe(fds) != 0) {
            Problem = "no pipe";
            return;
        }
        Pid = ::fork();
        if (Pid == 0) {
            // The server goes when this program goes, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char ch = 0;
        for (;;) {
            const ssize_t n = ::read(fds[0], &ch, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || ch == '\n') break;
            number.push_back(ch);
        }
        ::close(fds[0]);
        if (Pid < 0 || number.empty()) {
            Problem = "Xvfb could not be started (is it installed?)";
            Stop();
            return;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void Stop() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            int status = 0;
            ::waitpid(Pid, &status, 0);
        }
        Pid = -1;
    }
};

TXServer& XServer() {
    static TXServer server;
    return server;
}

class X11SelectionTest : public TMainWindowFixture {
protected:
    void SetUp() override {
        if (!XServer().Problem.empty()) {
            GTEST_SKIP() << XServer().Problem;
        }
        TMainWindowFixture::SetUp();
        ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
        pty_ = std::make_unique<fixtures::TPtyPair>(7);
        frame_ = NewFrame();
        frame_->Form().theBaudRateCombobox()->setCurrentText("115200");
        frame_->Form().ConnectSerialPort(7);
        ASSERT_TRUE(WaitUntil([&] { return Term().Connected(); }));
    }
    void TearDown() override {
        frame_.reset();
        pty_.reset();
        if (XServer().Problem.empty()) {
            TMainWindowFixture::TearDown();
        }
    }
    TAdTerminal& Term() const { return *frame_->Form().theTerminal(); }
    // A mouse event on a cell (1-based column and row of the screen); a move is made with the
    // left button held.
    void Mouse(QEvent::Type type, Qt::MouseButton button, int col, int row) {
        TAdTerminal& view = Term();
        const QPointF p((col - 1) * view.CellWidth() + 1, (row - 1) * view.CellHeight() + 1);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseMove        ? Qt::LeftButton
                                                                         : Qt::MouseButtons(button);
        QMouseEvent event(type, p, view.viewport()->mapToGlobal(p), button, held, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    std::string FarEnd(std::size_t n) {
        std::string got;
        WaitUntil([&] {
            char chunk[256];
            const ssize_t r = ::read(pty_->MasterFd(), chunk, sizeof chunk);
            if (r > 0) got.append(chunk, static_cast<std::size_t>(r));
            return got.size() >= n;
        });
        return got;
    }
    static std::string Primary() {
        return QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString();
    }

    std::unique_ptr<fixtures::TPtyPair> pty_;
    std::unique_ptr<TMainFrame> frame_;
};

TEST_F(X11SelectionTest, SelectingSetsThePrimarySelectionAndTheMiddleButtonPastesIt) {
    const std::string shown = "count 00183 done\r\nnext row";
    ASSERT_TRUE(
        pty_->WriteAll({reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size()}));
    ASSERT_TRUE(WaitUntil([&] { return RowText(*Term().Buffer(), 2) == "next row"; }));

    struct TCase {
        const char* What;
        int FromCol, FromRow, ToCol, ToRow;  // a drag; FromCol 0: a double click on ToCol
        std::string Selected;
    };
    const TCase cases[] = {
        {"a double-clicked word", 0, 1, 8, 1, "00183"},
        {"a drag inside a row", 1, 1, 5, 1, "count"},
        {"a drag over two rows", 7, 1, 4, 2, "00183 done\r\nnext\r\n"},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText("before", QClipboard::Selection);
        ASSERT_TRUE(WaitUntil([] { return Primary() == "before"; }));
        if (c.FromCol == 0) {
            Mouse(QEvent::MouseButtonPress, Qt::LeftButton, c.ToCol, c.ToRow);
            Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, c.ToCol, c.ToRow);
            Mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, c.ToCol, c.ToRow);
            Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, c.ToCol, c.ToRow);
        } else {
            Mouse(QEvent::MouseButtonPress, Qt::LeftButton, c.FromCol, c.FromRow);
            Mouse(QEvent::MouseMove, Qt::NoButton, c.ToCol, c.ToRow);
            Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, c.ToCol, c.ToRow);
        }
        EXPECT_TRUE(WaitUntil([&] { return Primary() == c.Selected; }))
            << c.What << ": " << Primary();

        // The middle button sends it to the connection (what Enter sends for a line end) and
        // leaves the screen and the selection alone.
        Mouse(QEvent::MouseButtonPress, Qt::MiddleButton, 40, 10);
        Mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, 40, 10);
        std::string sent = c.Selected;
        for (std::size_t at = sent.find("\r\n"); at != std::string::npos; at = sent.find("\r\n"))
            sent.replace(at, 2, "\r");
        EXPECT_EQ(FarEnd(sent.size()), sent) << c.What;
        EXPECT_TRUE(Term().SelectionExists()) << c.What;
    }

    // Text another program put in the primary selection is pasted the same way.
    QGuiApplication::clipboard()->setText("ls -l", QClipboard::Selection);
    ASSERT_TRUE(WaitUntil([] { return Primary() == "ls -l"; }));
    Mouse(QEvent::MouseButtonPress, Qt::MiddleButton, 1, 5);
    EXPECT_EQ(FarEnd(5), "ls -l");
}

}  // namespace
}  // namespace vantor::guitest

// The X server must be there before the application object is made (by the environment that
// gui_test_support.h registers below), so this program has its own main.
int main(int argc, char** argv) {
    vantor::guitest::XServer().Start();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new vantor::guitest::TGuiEnvironment);
    const int status = RUN_ALL_TESTS();
    vantor::guitest::XServer().Stop();
    return status;
}
