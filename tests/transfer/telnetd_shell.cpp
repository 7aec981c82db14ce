// inetutils telnetd behind socat as a test peer.
#include "telnetd_shell.h"

#include <chrono>
#include <thread>
#include <vector>

#include "fixtures/loopback.h"
#include "platform/net.h"

namespace vantor::transfertest {

namespace {

bool CanConnect(std::uint16_t port) {
    const TSocket s = NetCreateStreamSocket(NetAfInet);
    if (s == InvalidSocket) return false;
    NetSetBlocking(s, true);
    const bool ok = NetConnect(s, test::LoopbackOf(NetAfInet, port)) == 0;
    NetClose(s);
    return ok;
}

}  // namespace

TTelnetdShell::TTelnetdShell() {
    if (!test::TPeerProcess::Executable(TelnetdPath)) {
        problem_ =
            std::string(TelnetdPath) + " is missing (scripts/setup installs inetutils-telnetd)";
        return;
    }
    if (!test::TPeerProcess::Executable("/usr/bin/socat")) {
        problem_ = "socat is missing (scripts/setup installs it)";
        return;
    }
    // A few attempts: the free port may be taken between choosing and binding it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint16_t port = test::UnusedLoopbackPort();
        // With nofork the forked socat becomes telnetd, the connection on its standard input
        // and output; -h leaves out the host banner.
        std::vector<std::string> args{
            "socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
            std::string("EXEC:") + TelnetdPath + " -h -E /bin/sh,nofork"};
        if (!socat_.Start("/usr/bin/socat", std::move(args))) {
            problem_ = "socat could not be started";
            return;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(test::LoopbackWaitMs);
        while (std::chrono::steady_clock::now() < deadline && !socat_.Ended()) {
            if (CanConnect(port)) {
                port_ = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        socat_.Stop();
    }
    problem_ = "socat with telnetd did not come up";
}

}  // namespace vantor::transfertest
