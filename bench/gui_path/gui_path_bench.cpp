// End-to-end path into the running main window.
//
// A server thread of the same process listens on 127.0.0.1; the main window (Qt's offscreen
// platform, the program's own message loop adapter, lazy display painting into the view's
// back buffer) connects to it over Telnet as a user would, with the Connect button.
//   stream: the server sends 50 MB of text lines as fast as the window takes them; the
//           figure is MB/s from the click on Connect until the terminal has processed the
//           last byte.
//   vt:     as stream, with the VT emulation chosen in the main frame's menu, and the text
//           coloured (a colour change every few characters, a reset at each line end):
//           MB/s as for stream.
//   rate:   the server sends at 115200 baud's rate (1150 bytes every 100 ms) for a few
//           seconds; the figure is the process's CPU time over the wall time while streaming,
//           as a share of one core.
// Each measurement runs in a fresh process (this program with a mode argument), three times;
// the medians are printed as "<what>: <median> <unit>".
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/emulation_choice.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/program.h"
#include "app/settings_store.h"
#include "platform/serial.h"
#include "terminal/view/qt_message_loop.h"
#include "terminal/view/terminal_view.h"

#include "common/bench_util.h"
#include "common/payload.h"

namespace vantor {
namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint64_t StreamBytes = 50ull * 1000 * 1000;
constexpr std::uint64_t RateBytesPerTick = 1150;  // 11.5 KB/s in 100 ms steps
constexpr int RateTicks = 50;                     // five seconds
constexpr int Runs = 3;

// Sends to the first client everything at once, or paced at a fixed number of bytes every
// 100 ms, and keeps the connection until the window has taken everything.
class TSender : public bench::TPayloadSender {
public:
    TSender(std::uint64_t total, std::uint64_t perTick)
        : TPayloadSender(bench::TextLines({4711, 10, 70}), {total, perTick, true}) {}
};

// The text lines with SGR colour changes: a foreground colour (bold every other time) every
// eight characters and a reset before each line end.
class TColouredSender : public bench::TPayloadSender {
public:
    explicit TColouredSender(std::uint64_t total)
        : TPayloadSender(Coloured(bench::TextLines({4711, 10, 70})), {total, 0, true}) {}

private:
    static std::vector<std::uint8_t> Coloured(const std::vector<std::uint8_t>& text) {
        std::string out;
        out.reserve(text.size() * 2);
        int run = 0;
        int colour = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = static_cast<char>(text[i]);
            if (c == '\r') {
                out += "\x1b[0m";
                run = 0;
            } else if (c != '\n' && run++ % 8 == 0) {
                colour = (colour + 1) % 16;
                out += colour < 8 ? "\x1b[3" + std::to_string(colour) + "m"
                                  : "\x1b[1;3" + std::to_string(colour - 8) + "m";
            }
            out += c;
        }
        return {out.begin(), out.end()};
    }
};

// Runs Qt's loop until pred() holds; pred is checked every checkMs (the check's own wake-ups
// are part of what the rate mode measures, so it checks rarely).
bool RunUntil(const std::function<bool()>& pred, int timeoutMs, int checkMs = 2) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    bool result = pred();
    if (result) return true;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        result = pred();
        if (result || elapsed.elapsed() > timeoutMs) loop.quit();
    });
    check.start(checkMs);
    loop.exec();
    return result;
}

// Builds the window, connects it to the sender and returns after everything arrived;
// returns the figure of the mode (0 on failure).
enum class TMode { Stream, Vt, Rate };

double Measure(TMode mode) {
    const bool stream = mode != TMode::Rate;
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "gui_path";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    TQtMessageLoop loop;
    InstallProgramHooks();
    // No serial port is probed: the benchmark is about the Telnet path.
    for (int n = 1; n <= 50; ++n) SetComPortPath(n, "/nonexistent/bench");

    const std::uint64_t total = stream ? StreamBytes : RateBytesPerTick * RateTicks;
    std::unique_ptr<bench::TPayloadSender> sender;
    if (mode == TMode::Vt) {
        sender = std::make_unique<TColouredSender>(total);
    } else {
        sender = std::make_unique<TSender>(total, stream ? 0 : RateBytesPerTick);
    }
    // The TTY figures are taken with the form alone (as they always were); the VT one with
    // the main frame, whose menu chooses the emulation.
    std::unique_ptr<TMainFrame> frame;
    std::unique_ptr<TForm1> ownForm;
    if (mode == TMode::Vt) {
        frame = std::make_unique<TMainFrame>(
            std::make_unique<TSettingsStore>(config.filePath("Vantor.ini")));
        frame->findChild<TEmulationChoice*>()->Choose(QString("vt"));
        frame->show();
    } else {
        ownForm = std::make_unique<TForm1>(
            std::make_unique<TSettingsStore>(config.filePath("Vantor.ini")));
        ownForm->show();
    }
    TForm1& form = frame ? frame->Form() : *ownForm;
    RunUntil([] { return false; }, 200);

    QComboBox* ports = form.thePortsComboBox();
    ports->setCurrentIndex(ports->count() - 1);
    form.thePortsComboBoxChange();
    form.ipEdit()->setText("127.0.0.1");
    form.PortEdit()->setText(QString::number(sender->Port()));

    TAdTerminal* term = form.theTerminal();
    const auto start = TClock::now();
    const std::clock_t cpuStart = std::clock();
    form.ConnectButton()->click();
    const bool ok =
        RunUntil([&] { return term->ProcessedBytes() >= total; }, 120000, stream ? 2 : 250);
    const auto end = TClock::now();
    const std::clock_t cpuEnd = std::clock();
    form.DisconnectButton()->click();
    if (!ok) return 0;
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (stream) return static_cast<double>(total) / 1e6 / seconds;
    const double cpuSeconds = static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC;
    return 100.0 * cpuSeconds / seconds;
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
    using vantor::bench::Median;
    using vantor::bench::RunChild;
    using namespace vantor;
    if (argc > 1) {
        const std::string mode = argv[1];
        const double v = Measure(mode == "stream" ? TMode::Stream
                                 : mode == "vt"   ? TMode::Vt
                                                  : TMode::Rate);
        std::printf("%f\n", v);
        return 0;
    }
    std::vector<double> stream, vt, rate;
    for (int i = 0; i < Runs; ++i) {
        for (double v : RunChild(argv[0], "stream", true)) stream.push_back(v);
        for (double v : RunChild(argv[0], "vt", true)) vt.push_back(v);
        for (double v : RunChild(argv[0], "rate", true)) rate.push_back(v);
    }
    std::printf("gui path telnet 50 MB into the main window: %.1f MB/s\n", Median(stream));
    std::printf("gui path telnet 50 MB of coloured text, VT emulation: %.1f MB/s\n", Median(vt));
    std::printf("gui path cpu at 11.5 KB/s: %.2f %% of a core\n", Median(rate));
    return 0;
}
