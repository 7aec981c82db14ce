// The program around the main window: command line, display check, start-up.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QApplication;

namespace vantor {
class TForm1;
class TSettingsStore;
}  // namespace vantor

namespace vantor {

inline constexpr char ProgramVersionText[] = "Vantor 1.00";

struct TProgramOptions {
    bool Help = false;
    bool Version = false;
    // --telnet HOST[:PORT]: choose "Telnet" with that address and TCP port and connect.
    QString TelnetHost;
    QString TelnetPort;
    // --serial COMn[:RATE]: choose serial port COMn (at RATE, one of the baud chooser's
    // rates; the rate chosen in the window when none is given) and connect.
    int SerialComNumber = 0;
    QString SerialRate;
    // --emulation tty|vt: the terminal emulation (remembered as a pick in the menu is).
    QString Emulation;
    // --capture FILE: capture what the terminal shows to FILE.
    QString CaptureFile;
    // --screenshot FILE: write a picture of the main window to FILE and quit.
    QString ScreenshotFile;
};

// Reads the program's own options; options of the toolkit (a single dash, such as
// "-platform offscreen") are left alone. False with a message for a bad option.
bool ParseProgramOptions(int argc, char* argv[], TProgramOptions& options, std::string& error);
std::string UsageText();

// Whether a display is there to show the window on: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform (such as offscreen).
bool DisplayAvailable();

// Installs the port-selection dialog as the port's prompt and the error box as the handler of
// errors that leave a component's event handler or end a port's worker threads.
void InstallProgramHooks();
// Errors that end a port's worker threads reach the main thread as their message; a taker set
// here sees each first and returns true for one it has dealt with itself (a serial device gone
// while a session waits for it is said in the status bar, not in a box). Others are shown in
// the error box. An empty function removes the taker.
void SetThreadErrorTaker(std::function<bool(const std::string& message)> taker);
// Points the COM numbers named in the settings file's [ComPorts] section at their devices.
void ApplyComPortMapping(const TSettingsStore& settings);

// Names the application for the toolkit. The captions of the program's windows are exactly
// their own (no application name appended by the toolkit).
void SetProgramIdentity();

// Carries out what the command line asks of a new window: the port and rate or the Telnet
// address chosen, and Connect pressed once the event loop runs. A COM number that is not
// present is tried all the same, so its error is shown as Connect shows it.
void ApplyStartOptions(TForm1& form, const TProgramOptions& options);

// Builds the main window (after the message loop adapter, the port-selection prompt and the
// COM port mapping of the settings file are in place), shows it and runs until it closes.
int RunProgram(QApplication& app, const TProgramOptions& options);

}  // namespace vantor
