// A shell behind GNU inetutils telnetd as the far end of a Telnet connection, for running
// lrzsz's programs there. telnetd only serves a connection handed to it on its standard
// input (as inetd does), so socat listens on a free port of 127.0.0.1 and starts a telnetd for
// each connection, with /bin/sh in place of the login program. Unlike busybox telnetd (the
// shared fixture), inetutils telnetd takes part in the binary option: it is the server that
// shows whether the transfer's binary request works.
#pragma once

#include <cstdint>
#include <string>

#include "fixtures/peer_process.h"

namespace vantor::transfertest {

class TTelnetdShell {
public:
    // Starts the listener; Running() tells whether it answers, Problem() why not.
    TTelnetdShell();
    TTelnetdShell(const TTelnetdShell&) = delete;
    TTelnetdShell& operator=(const TTelnetdShell&) = delete;

    bool Running() const { return port_ != 0; }
    const std::string& Problem() const { return problem_; }
    std::uint16_t Port() const { return port_; }

    // Where Debian's inetutils-telnetd puts the server.
    static constexpr const char* TelnetdPath = "/usr/sbin/telnetd";

private:
    test::TPeerProcess socat_;
    std::uint16_t port_ = 0;
    std::string problem_;
};

}  // namespace vantor::transfertest
