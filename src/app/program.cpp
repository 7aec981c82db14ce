/*
 * Turns the command line into TProgramOptions, checks for a display and starts the program.
 * RunProgram sets the application identity, creates the message-loop adapter, installs the port
 * hooks and maps COM numbers from the settings store. It then builds and shows the main frame and
 * applies the capture, emulation and connection options before entering the event loop. Errors
 * from component handlers go to the error box, with driver names reworded. Errors from worker
 * threads are queued to the main thread and offered first to the taker set by SetThreadErrorTaker.
 * Start-up connections and the screenshot poll are timers, so they run only once app.exec() is
 * running.
 */
#include "app/program.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/emulation_choice.h"
#include "app/line_settings.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/port_select.h"
#include "app/settings_store.h"
#include "dispatcher/base_dispatcher.h"
#include "errors/exceptions.h"
#include "platform/net.h"
#include "platform/serial.h"
#include "port/port_hooks.h"
#include "port/winsock_port.h"
#include "terminal/view/application_error.h"
#include "terminal/view/qt_message_loop.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// The highest COM number the command line accepts (the settings file maps the same range).
constexpr int MaxComNumber = 255;

// An empty value counts as unset, so a variable set to nothing does not claim a display.
bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// An error whose text is a driver's internal name ("ie_..."), said in words instead.
std::exception_ptr PlainError(const std::exception_ptr& error) {
    // The error is rethrown only so its text can be read; the original pointer is returned
    // whenever no rewording applies.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Only texts that start with "ie_" are replaced; the new sentence takes its reason from
        // RefusalReason, so the internal name itself never reaches the box.
        if (std::strncmp(e.what(), "ie_", 3) != 0) return error;
        const QString text = QString(
                                 "The port refused the operation: %1. Check the port and "
                                 "its settings, then connect again.")
                                 .arg(RefusalReason(e));
        return std::make_exception_ptr(Exception(text.toStdString()));
    } catch (...) {
        // Exceptions not derived from std::exception pass through unchanged.
        return error;
    }
}

// Used on the main thread only.
std::function<bool(const std::string&)>& ThreadErrorTaker() {
    // A function-local static, so it exists before any hook calls it and is shared by
    // SetThreadErrorTaker and the queued handler in InstallProgramHooks.
    static std::function<bool(const std::string&)> taker;
    return taker;
}

}  // namespace

std::string UsageText() {
    return "Usage: vantor [OPTION]...\n"
           "Serial-port and Telnet terminal.\n"
           "\n"
           "  --serial COMn[:RATE]  choose serial port COMn at RATE baud (one of 150, 300, 600,\n"
           "                        1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200; the\n"
           "                        rate last chosen when none is given) and connect at start\n"
           "  --telnet HOST[:PORT]  choose \"Telnet\" with that address and TCP port (default 23)\n"
           "                        and connect at start\n"
           "  --emulation tty|vt|hex  the terminal emulation: tty (plain teletype, the\n"
           "                        default), vt (VT100/xterm: colours, cursor keys, window\n"
           "                        title) or hex (each received byte in hex and ASCII)\n"
           "  --capture FILE        capture everything shown in the terminal to FILE (a new,\n"
           "                        empty file)\n"
           "  --screenshot FILE     write a picture of the main window to FILE (PNG) and quit\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n"
           "\n"
           "Settings are kept in $XDG_CONFIG_HOME/Vantor.ini (usually ~/.config/Vantor.ini);\n"
           "its [ComPorts] section maps COM numbers to devices, for example\n"
           "  COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A123-if00-port0\n";
}

namespace {

// A missing port becomes "23": "--telnet myhost" gives host "myhost" and port "23".
bool ParseTelnetTarget(const QString& hostPort, TProgramOptions& options, std::string& error) {
    // HOST, HOST:PORT, [IPV6]:PORT, [IPV6] or a bare IPv6 address.
    std::string host;
    std::string port;
    bool hasPort = false;
    if (NetSplitHostPort(hostPort.trimmed().toStdString(), &host, &port, &hasPort)) {
        options.TelnetHost = QString::fromStdString(host).trimmed();
        options.TelnetPort = hasPort ? QString::fromStdString(port).trimmed() : QString("23");
    } else {
        // On a failed split the host is cleared so the check below reports it; a port left by an
        // earlier --telnet does not matter, because the empty host alone fails the check.
        options.TelnetHost.clear();
    }
    // A split that leaves a blank host or a blank port after trimming is refused as well.
    if (options.TelnetHost.isEmpty() || options.TelnetPort.isEmpty()) {
        error = "--telnet needs HOST or HOST:PORT";
        return false;
    }
    return true;
}

bool ParseSerialTarget(const QString& target, TProgramOptions& options, std::string& error) {
    // Static, so the pattern is built once; it is case-insensitive, so "com3:9600" is taken like
    // "COM3:9600".
    static const QRegularExpression form("^COM([0-9]{1,5})(?::(.*))?$",
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(target);
    // No match gives 0, which falls into the range error, so "COM0", "COM256" and "ttyS0" all get
    // the same message.
    const int number = match.hasMatch() ? match.captured(1).toInt() : 0;
    if (number < 1 || number > MaxComNumber) {
        error = "--serial needs COMn or COMn:RATE with n from 1 to " +
                std::to_string(MaxComNumber) + ", not \"" + target.toStdString() + "\"";
        return false;
    }
    options.SerialComNumber = number;
    // Cleared so a second --serial without a rate does not inherit the rate of the first.
    options.SerialRate.clear();
    if (match.hasCaptured(2)) {
        const QString rate = match.captured(2);
        std::string rates;
        // The rate must equal one entry's text exactly; the list of all entries is built as the
        // loop goes and is reported only when none matched, as for "COM3:9601".
        for (const char* entry : BaudRateEntries) {
            if (rate == QLatin1String(entry)) {
                options.SerialRate = rate;
                return true;
            }
            rates += rates.empty() ? entry : std::string(", ") + entry;
        }
        error = "--serial: rate \"" + rate.toStdString() + "\" is not one of " + rates;
        return false;
    }
    return true;
}

}  // namespace

// Arguments are read left to right, and a later repeat of an option overrides an earlier one; the
// --serial/--telnet conflict is judged only after all of them are read.
bool ParseProgramOptions(int argc, char* argv[], TProgramOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument by advancing i, so an option's value is never read as an option
        // itself; at the end of argv it sets the error and yields null.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs " + what;
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
        } else if (arg == "-V" || arg == "--version") {
            options.Version = true;
        } else if (arg == "--telnet") {
            const char* v = value("a host");
            if (v == nullptr || !ParseTelnetTarget(QString::fromLocal8Bit(v), options, error)) {
                return false;
            }
        } else if (arg == "--serial") {
            const char* v = value("a port");
            if (v == nullptr || !ParseSerialTarget(QString::fromLocal8Bit(v), options, error)) {
                return false;
            }
        } else if (arg == "--emulation") {
            const char* v = value("an emulation");
            if (v == nullptr) {
                return false;
            }
            const QString emulation = QString::fromLocal8Bit(v);
            // The check uses the text as given; the stored value is then trimmed and lower-cased.
            if (FindEmulation(emulation) < 0) {
                error = "--emulation needs one of " + EmulationValueList() + ", not \"" +
                        emulation.toStdString() + "\"";
                return false;
            }
            options.Emulation = emulation.trimmed().toLower();
        } else if (arg == "--capture") {
            const char* v = value("a file name");
            if (v == nullptr) {
                return false;
            }
            options.CaptureFile = QString::fromLocal8Bit(v);
        } else if (arg == "--screenshot") {
            const char* v = value("a file name");
            if (v == nullptr) {
                return false;
            }
            options.ScreenshotFile = QString::fromLocal8Bit(v);
        } else if (arg.rfind("--", 0) == 0) {
            // Only words starting with "--" are refused here.
            error = "unknown option " + arg;
            return false;
        }
        // Anything else (single-dash options such as -platform) is the toolkit's.
    }
    // SerialComNumber stays 0 unless --serial was accepted, because the parser never stores 0.
    if (options.SerialComNumber != 0 && !options.TelnetHost.isEmpty()) {
        error = "--serial and --telnet cannot be used together";
        return false;
    }
    return true;
}

bool DisplayAvailable() {
    return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("QT_QPA_PLATFORM");
}

void InstallProgramHooks() {
    // The port component calls this when it must open a serial port with no number set.
    SetPortSelectPrompt(&TComSelectForm::PromptForPort);
    SetComponentExceptionHandler(
        [](const std::exception_ptr& error) { ShowApplicationError(PlainError(error)); });
    // Errors that end a port's worker threads: shown on the main thread.
    SetThreadExceptionDisplay([](const std::string& message) {
        // Called on worker threads; when no application object exists, the message goes to stderr
        // instead.
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            std::fprintf(stderr, "vantor: %s\n", message.c_str());
            return;
        }
        // Queued to the application object so the lambda runs on the main thread, where the taker
        // and the error box are used; the message is captured by value so it lives until the
        // queued call runs.
        QMetaObject::invokeMethod(
            app,
            [message] {
                // A taker that returns true has dealt with the message itself, and no box appears.
                if (const auto& taker = ThreadErrorTaker(); taker && taker(message)) return;
                ShowApplicationError(std::make_exception_ptr(Exception(message)));
            },
            Qt::QueuedConnection);
    });
}

void SetThreadErrorTaker(std::function<bool(const std::string& message)> taker) {
    ThreadErrorTaker() = std::move(taker);
}

void ApplyComPortMapping(const TSettingsStore& settings) {
    // Each mapping is tried on its own; a bad entry is reported and skipped without stopping the
    // rest.
    for (const auto& [number, path] : settings.ComPortPaths()) {
        // A mapping to something that is no tty is not taken; the port keeps its default.
        if (!SetComPortPath(number, path)) {
            std::fprintf(stderr, "vantor: COM%d not mapped: %s\n", number,
                         ComPortPathProblem(path).c_str());
        }
    }
}

void SetProgramIdentity() {
    QApplication::setApplicationName("Vantor");
    QApplication::setApplicationVersion("1.00");
    // No display name: the toolkit would append it to every window's caption, and the
    // captions are the windows' own ("Vantor 1.00", "Select Port"). Error boxes are titled
    // with the application name.
}

// After parsing, Telnet and serial cannot both be set, so at most one branch schedules a connect.
void ApplyStartOptions(TForm1& form, const TProgramOptions& options) {
    QComboBox* ports = form.thePortsComboBox();
    if (!options.TelnetHost.isEmpty()) {
        // Telnet is taken to be the port list's last entry; the form's change handler is called
        // directly so the form reacts to the new choice before the host and port are filled in.
        ports->setCurrentIndex(ports->count() - 1);
        form.thePortsComboBoxChange();
        form.ipEdit()->setText(options.TelnetHost);
        form.PortEdit()->setText(options.TelnetPort);
        // Deferred by a zero timer so Connect runs once app.exec() has started the event loop with
        // the window shown.
        QTimer::singleShot(0, &form, [&form] { form.ConnectButtonClick(); });
        return;
    }
    if (options.SerialComNumber == 0) {
        return;
    }
    // With no rate given, the chooser keeps the rate last chosen in the window.
    if (!options.SerialRate.isEmpty()) {
        QComboBox* rates = form.theBaudRateCombobox();
        // findText gives -1 for a text that is not in the chooser, which clears its selection.
        rates->setCurrentIndex(rates->findText(options.SerialRate));
        form.theBaudRateComboboxChange();
    }
    const int entry = ports->findText(QString("COM%1").arg(options.SerialComNumber));
    if (entry >= 0) {
        ports->setCurrentIndex(entry);
        form.thePortsComboBoxChange();
        QTimer::singleShot(0, &form, [&form] { form.ConnectButtonClick(); });
    } else {
        // Not present: Connect's own open of that port reports why.
        const int number = options.SerialComNumber;
        // The number is copied into the lambda, so the deferred call does not depend on options.
        QTimer::singleShot(0, &form, [&form, number] { form.ConnectSerialPort(number); });
    }
}

int RunProgram(QApplication& app, const TProgramOptions& options) {
    SetProgramIdentity();
    // Created before the hooks and the frame, and destroyed after the frame because it is declared
    // first, so it lasts as long as the window.
    TQtMessageLoop loop;
    InstallProgramHooks();
    auto settings = std::make_unique<TSettingsStore>();
    ApplyComPortMapping(*settings);

    TMainFrame frame(std::move(settings));
    TForm1& form = frame.Form();
    frame.show();

    if (!options.CaptureFile.isEmpty()) {
        RunGuarded([&] {
            form.theTerminal()->SetCaptureFile(options.CaptureFile.toLocal8Bit().toStdString());
            form.theTerminal()->SetCapture(cmOn);
        });
    }
    if (!options.Emulation.isEmpty()) {
        if (auto* emulation = frame.findChild<TEmulationChoice*>()) {
            emulation->Choose(options.Emulation);
        }
    }
    // Applied after capture and emulation so both are in place before a connection delivers bytes;
    // the Connect itself still waits for the event loop.
    ApplyStartOptions(form, options);
    if (!options.ScreenshotFile.isEmpty()) {
        // Give a connection time to deliver its first screen, then picture the window. The
        // clock belongs to the poll, so it goes with the window if that closes first.
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        auto* poll = new QTimer(&form);
        const QString file = options.ScreenshotFile;
        // Only a connection target makes the poll wait for data.
        const bool waitForData = !options.TelnetHost.isEmpty() || options.SerialComNumber != 0;
        QObject::connect(poll, &QTimer::timeout, &form, [&form, poll, elapsed, file, waitForData] {
            // A caption changed away from MainWindowCaption, or an open port, counts as connected.
            const bool connected = form.windowTitle() != MainWindowCaption || form.thePort().Open();
            // With a target, the picture waits for a connection or 1500 ms, and never comes before
            // 1000 ms. Polling every 100 ms, a target that never answers is pictured at about 1500
            // ms; a quick connection, or no target, at about 1000 ms.
            if (elapsed->elapsed() < 1500 && waitForData && !connected) {
                return;
            }
            if (elapsed->elapsed() < 1000) {
                return;
            }
            poll->stop();
            // The top-level window is grabbed, so the menu bar and status bar are in the picture.
            const QPixmap picture = form.window()->grab();
            const bool saved = picture.save(file, "PNG");
            if (!saved) {
                std::fprintf(stderr, "vantor: cannot write %s\n", file.toLocal8Bit().constData());
            }
            // The exit code is 0 when the PNG was written and 1 otherwise; app.exec() below
            // returns it.
            QApplication::exit(saved ? 0 : 1);
        });
        poll->start(100);
    }
    return app.exec();
}

}  // namespace vantor
