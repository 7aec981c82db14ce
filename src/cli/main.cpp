// vantor-cli: a serial port or a Telnet/TCP host on the command line, for SSH sessions,
// scripts and test rigs, on Vantor's Qt-free library.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_session.h"
#include "cli/com_mapping.h"
#include "cli/port_listing.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    using namespace vantor;
    using namespace vantor::cli;
    PrepareConsoleProcess();

    std::vector<std::string> args(argv + 1, argv + argc);
    TCliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error)) {
        std::fprintf(stderr, "vantor-cli: %s; see vantor-cli --help\n", error.c_str());
        return ExitUsage;
    }
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? ExitOk : ExitOutputClosed;
    }
    if (options.Version) {
        std::printf("vantor-cli %s\n", VANTOR_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? ExitOk : ExitOutputClosed;
    }
    // COM numbers lead where the window's settings point them.
    ApplySettingsComPortMapping();
    if (options.List) {
        const auto ports = ListSerialPorts();
        if (ports.empty()) {
            std::fprintf(stderr, "vantor-cli: no serial ports found\n");
            return ExitOk;
        }
        std::fputs(FormatPortList(ports).c_str(), stdout);
        return std::fflush(stdout) == 0 ? ExitOk : ExitOutputClosed;
    }
    // An exception is caught here, so that the session is unwound (the terminal restored, the
    // port closed) before the program ends.
    try {
        TConsole console;
        TCliSession session(options, console);
        return session.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantor-cli: %s; this is a fault of the program\n", e.what());
    }
    return ExitRuntimeError;
}
