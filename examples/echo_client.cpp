// echo_client: connects to HOST:PORT with the library's network port, sends one line and waits
// for the peer to send it back, using a data packet that ends at the line feed. Prints the
// line that came back and exits 0; exits 1 when the connection fails or nothing comes back in
// time, 2 on a bad command line.
//
//   echo_client [--telnet] [--timeout MS] HOST PORT [LINE]
//
// A headless program drives the library with its own message loop: InitMainThread makes this
// thread the main thread, and WaitWhileProcessing runs the loop (connection events, arriving
// data, the packet's events) until a condition holds or the time is up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "errors/messages.h"
#include "platform/message_loop.h"
#include "port/data_packet.h"
#include "port/winsock_port.h"

namespace {

constexpr std::uint32_t DefaultTimeoutMs = 5000;
// Data packet limits are counted in ticks of 55 ms.
constexpr std::uint32_t TickMs = 55;

int Usage() {
    std::fputs(
        "Usage: echo_client [--telnet] [--timeout MS] HOST PORT [LINE]\n"
        "Sends LINE (default \"hello from vantor\") to HOST:PORT and prints the line\n"
        "that comes back. --telnet speaks Telnet instead of plain TCP.\n",
        stderr);
    return 2;
}

struct TOptions {
    bool telnet = false;
    std::uint32_t timeoutMs = DefaultTimeoutMs;
    std::string host;
    std::string port;
    std::string line = "hello from vantor";
};

bool ParseOptions(int argc, char* argv[], TOptions& options) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--telnet") {
            options.telnet = true;
        } else if (arg == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || value == 0 || value > 3600000) return false;
            options.timeoutMs = static_cast<std::uint32_t>(value);
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (positional == 0) {
            options.host = arg;
            ++positional;
        } else if (positional == 1) {
            options.port = arg;
            ++positional;
        } else if (positional == 2) {
            options.line = arg;
            ++positional;
        } else {
            return false;
        }
    }
    return positional >= 2 && options.line.find_first_of("\r\n") == std::string::npos;
}

int Run(const TOptions& options) {
    using namespace vantor;

    TDizWinsockPort port;
    port.SetDeviceLayer(dlWinsock);
    port.SetWsMode(wsClient);
    port.SetWsAddress(options.host);
    port.SetWsPort(options.port);
    port.SetWsTelnet(options.telnet);

    bool connected = false;
    bool failed = false;
    port.OnWsConnect = [&](TDizCustomWinsockPort&) { connected = true; };
    port.OnWsError = [&](TDizCustomWinsockPort&, std::int32_t code) {
        std::fprintf(stderr, "echo_client: %s (%d)\n", MessageForCode(code).c_str(),
                     static_cast<int>(code));
        failed = true;
    };
    port.OnWsDisconnect = [&](TDizCustomWinsockPort&) { failed = true; };

    // The connection completes after the open: wait for OnWsConnect (or an error, after which
    // the port closes by itself).
    try {
        port.SetOpen(true);
    } catch (const std::exception& error) {
        // With OnWsError set, a failed open raises a generic error after the event told the
        // real one.
        if (!failed) std::fprintf(stderr, "echo_client: %s\n", error.what());
        return 1;
    }
    if (!WaitWhileProcessing([&] { return connected || failed || !port.Open(); },
                             options.timeoutMs) ||
        !connected) {
        std::fprintf(stderr, "echo_client: cannot connect to %s port %s%s\n", options.host.c_str(),
                     options.port.c_str(), failed || !port.Open() ? "" : " (timed out)");
        return 1;
    }

    // The packet: any bytes up to and including the line feed; the end string is left out of
    // what it delivers.
    std::string echoed;
    bool delivered = false;
    bool timedOut = false;
    TDizDataPacket packet;
    packet.SetStartCond(scAnyData);
    packet.SetEndCond(ecString);
    packet.SetEndString("\n");
    packet.SetIncludeStrings(false);
    packet.SetAutoEnable(false);
    packet.SetTimeOut(static_cast<std::int32_t>((options.timeoutMs + TickMs - 1) / TickMs));
    packet.OnStringPacket = [&](TDizDataPacket&, const std::string& data) {
        echoed = data;
        delivered = true;
    };
    packet.OnTimeout = [&](TDizDataPacket&) { timedOut = true; };
    packet.SetComPort(&port);
    packet.SetEnabled(true);

    port.PutText(options.line + "\r\n");
    WaitWhileProcessing([&] { return delivered || timedOut || failed || !port.Open(); },
                        options.timeoutMs);
    const bool ended = !delivered && (failed || !port.Open());
    packet.SetEnabled(false);
    packet.SetComPort(nullptr);
    if (port.Open()) port.SetOpen(false);

    if (!delivered) {
        std::fprintf(stderr, "echo_client: no line came back from %s port %s%s\n",
                     options.host.c_str(), options.port.c_str(),
                     ended ? " (the connection ended)" : " (timed out)");
        return 1;
    }
    if (!echoed.empty() && echoed.back() == '\r') echoed.pop_back();
    std::printf("%s\n", echoed.c_str());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) return Usage();
    vantor::InitMainThread();
    try {
        return Run(options);
    } catch (const std::exception& error) {
        // The library raises its exceptions (EDizException, EDizSocketException) for settings
        // it cannot use, such as a host that cannot be resolved or an unknown service.
        std::fprintf(stderr, "echo_client: %s\n", error.what());
        return 1;
    }
}
