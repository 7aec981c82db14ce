// vantor: the serial and Telnet terminal program.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/main_form.h"
#include "app/program.h"
#include "terminal/view/qt_message_loop.h"

int main(int argc, char* argv[]) {
    vantor::TProgramOptions options;
    std::string error;
    // A bad command line prints the error and then the usage text to stderr, and exits with 2.
    if (!vantor::ParseProgramOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vantor: %s\n%s", error.c_str(), vantor::UsageText().c_str());
        return 2;
    }
    // Help and version are answered before the display check, so they work without a desktop
    // session.
    if (options.Help) {
        std::fputs(vantor::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("%s\n", vantor::ProgramVersionText);
        return 0;
    }
    // Checked before QApplication is built, so a missing display ends with this message and exit
    // code 1.
    if (!vantor::DisplayAvailable()) {
        std::fprintf(stderr,
                     "vantor: no display (DISPLAY and WAYLAND_DISPLAY are not set); start it "
                     "from a desktop session\n");
        return 1;
    }

    QApplication app(argc, argv);
    return vantor::RunProgram(app, options);
}
