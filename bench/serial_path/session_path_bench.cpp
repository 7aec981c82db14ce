// The serial path through the running main window (Qt's offscreen platform, the program's own
// message loop adapter), with a pty as the device and the bench as its far end:
//   key:   a key press sent to the terminal view until the byte can be read at the far end;
//   paint: a byte written at the far end until the view's back buffer shows the new
//          character in its cell, in the window's default display mode (frame-paced, nothing
//          set by the bench), with View > Display > Lazy display (the view's lazy display:
//          the 100 ms timer with its time and byte thresholds) and with Immediate display.
//          Each mode is measured twice: back to back (each byte written as soon as the last
//          one shows: a stream, which frame pacing paints once per frame) and after 50 ms of
//          quiet (as a typed key echoed by the far end: the first change after a quiet
//          spell);
//   idle:  the process's CPU time over 4 s of wall time with the port open, nothing flowing
//          and the device watcher running, as a share of one core; for comparison the same
//          with the bare form (no menus, status bar or watcher: how the window was before).
// Each measurement runs in a fresh process (this program with a mode argument), three times;
// the medians are printed as "<what>: <median> <unit>".
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/display_choice.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/settings_store.h"
#include "common/bench_util.h"
#include "platform/serial.h"
#include "port/winsock_port.h"
#include "terminal/view/qt_message_loop.h"
#include "terminal/view/terminal_view.h"

namespace {

using namespace vantor;
using TClock = std::chrono::steady_clock;

constexpr int Samples = 200;
constexpr int QuietMs = 50;
constexpr int Runs = 3;

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The window connected to a pty at 115200; the bench holds the master.
struct TSession {
    int master = -1;
    int keeper = -1;
    QTemporaryDir dir;
    std::unique_ptr<TMainFrame> frame;
    std::unique_ptr<TForm1> bareForm;

    explicit TSession(bool bare = false) {
        char name[256] = {};
        if (::openpty(&master, &keeper, name, nullptr, nullptr) != 0) std::exit(2);
        termios t{};
        ::tcgetattr(keeper, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(keeper, TCSANOW, &t);
        for (int n = 1; n <= 50; ++n) SetComPortPath(n, "/nonexistent/bench" + std::to_string(n));
        SetComPortPath(1, name);
        auto settings = std::make_unique<TSettingsStore>(dir.filePath("Vantor.ini"));
        if (bare) {
            bareForm = std::make_unique<TForm1>(std::move(settings));
            bareForm->show();
        } else {
            frame = std::make_unique<TMainFrame>(std::move(settings));
            frame->show();
        }
        TForm1& form = Form();
        form.thePortsComboBox()->setCurrentIndex(form.thePortsComboBox()->findText("COM1"));
        form.theBaudRateCombobox()->setCurrentIndex(10);
        form.ConnectButton()->click();
        if (!form.thePort().Open()) std::exit(3);
        Pump([&] { return form.theTerminal()->Connected(); }, 10000);
    }
    TForm1& Form() const { return bareForm ? *bareForm : frame->Form(); }
    ~TSession() {
        frame.reset();
        bareForm.reset();
        ::close(master);
        ::close(keeper);
    }
    template <class Pred>
    static bool Pump(Pred pred, int limitMs) {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > limitMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return true;
    }
};

void MeasureKey() {
    TSession s;
    TAdTerminal* view = s.frame->Form().theTerminal();
    std::vector<double> us;
    for (int i = 0; i < Samples; ++i) {
        const QString text(QChar('a' + i % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, text);
        const auto start = TClock::now();
        QApplication::sendEvent(view, &press);
        pollfd p{s.master, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) std::exit(4);
        char c = 0;
        if (::read(s.master, &c, 1) != 1) std::exit(5);
        us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
        QCoreApplication::processEvents();
    }
    std::printf("%f %f\n", Percentile(us, 0.5), Percentile(us, 0.99));
}

// mode: the View > Display entry chosen as the user does; none: the window as it starts.
// quietMs: how long the window's loop idles before each byte.
void MeasurePaint(const TDisplayMode* mode, int quietMs) {
    TSession s;
    TAdTerminal* view = s.frame->Form().theTerminal();
    if (mode != nullptr) s.frame->findChild<TDisplayChoice*>()->Choose(*mode);
    const QRect text = view->TextArea();
    const QRect cell(text.left(), text.top(), view->CellWidth(), view->CellHeight());
    auto cellImage = [&] { return view->Image().copy(cell); };
    std::vector<double> us;
    for (int i = 0; i < Samples; ++i) {
        if (quietMs > 0) {
            QEventLoop quiet;
            QTimer::singleShot(quietMs, &quiet, &QEventLoop::quit);
            quiet.exec();
        }
        const QImage before = cellImage();
        const char bytes[2] = {'\r', static_cast<char>(i % 2 == 0 ? '#' : '.')};
        const auto start = TClock::now();
        if (::write(s.master, bytes, 2) != 2) std::exit(6);
        if (!TSession::Pump([&] { return cellImage() != before; }, 5000)) std::exit(7);
        us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - start).count());
    }
    std::printf("%f %f\n", Percentile(us, 0.5), Percentile(us, 0.99));
}

void MeasureIdle(bool bare) {
    TSession s(bare);
    TSession::Pump([] { return false; }, 500);  // settle
    const double cpu0 = CpuSeconds();
    const auto wall0 = TClock::now();
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(TClock::now() - wall0).count();
    std::printf("%f\n", 100.0 * (CpuSeconds() - cpu0) / wall);
}

}  // namespace

int main(int argc, char** argv) {
    using vantor::bench::Median;
    using vantor::bench::RunChild;
    if (argc > 1) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QTemporaryDir config;
        setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
        QApplication app(argc, argv);
        vantor::TQtMessageLoop loop;
        const std::string mode = argv[1];
        if (mode == "key") MeasureKey();
        // paint[-lazy|-eager], echo[-lazy|-eager]: see PaintRuns.
        const bool paint = mode.rfind("paint", 0) == 0;
        if (paint || mode.rfind("echo", 0) == 0) {
            const TDisplayMode lazy = TDisplayMode::Lazy;
            const TDisplayMode immediate = TDisplayMode::Immediate;
            const std::string display =
                mode.substr(mode.find('-') == std::string::npos ? mode.size() : mode.find('-'));
            const TDisplayMode* chosen = display == "-lazy"    ? &lazy
                                         : display == "-eager" ? &immediate
                                                               : nullptr;
            MeasurePaint(chosen, paint ? 0 : QuietMs);
        }
        if (mode == "idle") MeasureIdle(false);
        if (mode == "idle-form") MeasureIdle(true);
        return 0;
    }
    struct TPaintRun {
        const char* Mode;
        const char* What;
        std::vector<double> P50;
        std::vector<double> P99;
    };
    TPaintRun paintRuns[] = {
        {"paint", "far-end byte to painted cell, default (frame-paced display)", {}, {}},
        {"paint-lazy", "far-end byte to painted cell, lazy display", {}, {}},
        {"paint-eager",
         "far-end byte to painted cell, immediate display (lazy display off)",
         {},
         {}},
        {"echo",
         "far-end byte after 50 ms quiet to painted cell, default (frame-paced display)",
         {},
         {}},
        {"echo-lazy", "far-end byte after 50 ms quiet to painted cell, lazy display", {}, {}},
        {"echo-eager",
         "far-end byte after 50 ms quiet to painted cell, immediate display (lazy display off)",
         {},
         {}},
    };
    std::vector<double> keyP50, keyP99, idle, idleForm;
    for (int i = 0; i < Runs; ++i) {
        const auto key = RunChild(argv[0], "key", true);
        if (key.size() == 2) {
            keyP50.push_back(key[0]);
            keyP99.push_back(key[1]);
        }
        for (TPaintRun& run : paintRuns) {
            const auto figures = RunChild(argv[0], run.Mode, true);
            if (figures.size() == 2) {
                run.P50.push_back(figures[0]);
                run.P99.push_back(figures[1]);
            }
        }
        for (double v : RunChild(argv[0], "idle", true)) idle.push_back(v);
        for (double v : RunChild(argv[0], "idle-form", true)) idleForm.push_back(v);
    }
    std::printf("key press to far-end byte p50: %.0f us\n", Median(keyP50));
    std::printf("key press to far-end byte p99: %.0f us\n", Median(keyP99));
    for (const TPaintRun& run : paintRuns) {
        std::printf("%s, p50: %.0f us\n", run.What, Median(run.P50));
        std::printf("%s, p99: %.0f us\n", run.What, Median(run.P99));
    }
    std::printf("open port idle with the device watcher: %.2f %% of a core\n", Median(idle));
    std::printf("open port idle, bare form: %.2f %% of a core\n", Median(idleForm));
    return 0;
}
