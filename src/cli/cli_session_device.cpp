// The session of vantor-cli: a port error or a peer that went away, a serial device that
// vanished and its reopening, a stop request and the window size told to the peer.
#include "cli/cli_session.h"
#include "cli/cli_session_internal.h"
#include "devices/serial_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/messages.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace vantor::cli {

namespace {

// A device lost during a transfer: how long the transfer may go on taking what came before.
constexpr std::uint32_t LineLostGraceMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Losing the connection and getting it back

void TCliSession::OnThreadError() {
    std::string message;
    {
        std::lock_guard guard(threadErrorMutex_);
        message.swap(threadError_);
    }
    if (message.empty()) return;
    if (options_.Kind == TTargetKind::Serial) {
        DeviceLost(message);
    } else if (!finishing_) {
        Finish(connected_ ? ExitConnectionLost : ExitConnectFailed, TargetText() + ": " + message);
    }
}

void TCliSession::OnPortError(std::int32_t code) {
    const std::string text = MessageForCode(code);
    if (!connected_) {
        if (options_.Socks != svNone) {
            Finish(ExitConnectFailed, DescribeProxyFailure(text, code));
            return;
        }
        Finish(ExitConnectFailed, "cannot connect to " + TargetText() + ": " + text + " (" +
                                      std::to_string(code) +
                                      "); check the host, the port and any proxy");
    } else {
        Finish(ExitConnectionLost, "connection to " + TargetText() + " lost: " + text + " (" +
                                       std::to_string(code) + ")");
    }
}

std::string TCliSession::DescribeProxyFailure(const std::string& text, std::int32_t code) const {
    const std::string proxy =
        "the proxy " + options_.SocksHost + ":" + std::to_string(options_.SocksPort);
    const std::string detail = " (" + text + ", " + std::to_string(code) + ")";
    // The greeting goes out as soon as the connect is under way: a connect that fails then
    // failed to reach the proxy.
    const bool unreachable = code == wsaECONNREFUSED || code == wsaETIMEDOUT ||
                             code == wsaEHOSTUNREACH || code == wsaENETUNREACH ||
                             code == errCannotResolveAddress;
    const TSocksStage stage = port_->SocksStage();
    if (unreachable && (stage == TSocksStage::Proxy || stage == TSocksStage::Method)) {
        return "cannot reach " + proxy + detail + "; check the proxy's address and port";
    }
    switch (stage) {
        case TSocksStage::Method:
            if (code == errSocksFailure) {
                return proxy +
                       " accepts none of the offered ways to log in (none, user and password); "
                       "check whether it needs --socks-user";
            }
            break;
        case TSocksStage::Credentials:
            if (code == errSocksFailure) {
                return proxy + " did not accept the user name and password of " +
                       options_.SocksUser + "; check --socks-user and VANTOR_SOCKS_PASSWORD";
            }
            break;
        case TSocksStage::Request:
            return proxy + " refused the connection to " + TargetText() + detail +
                   "; check the destination and the proxy's rules";
        case TSocksStage::Proxy:
            return "cannot reach " + proxy + detail + "; check the proxy's address and port";
        case TSocksStage::None:
            break;
    }
    return "cannot connect to " + TargetText() + " through " + proxy + detail +
           "; check the proxy and its answers";
}

void TCliSession::OnPeerClosed() {
    if (finishing_) return;
    if (transfer_) {
        Finish(ExitTransferFailed, TargetText() + " closed the connection");
        return;
    }
    if (expecting_ || (!stepsDone_ && !options_.Steps.empty())) {
        Finish(ExitConnectionLost, TargetText() + " closed the connection before the script ended");
        return;
    }
    if (interactive_) Notice("connection closed by " + TargetText());
    Finish(ExitOk);
}

void TCliSession::CheckLineLost() {
    if (lineLostAtMs_ == 0) {
        KillTimer(window_, TimerLineLost);
        return;
    }
    // A transfer that has ended is reported first (its files, the next steps).
    if (transfer_ && !transfer_->Running()) OnTransferEnded();
    if (transfer_ && TimeGetTime() - lineLostAtMs_ < LineLostGraceMs) return;
    const std::string why = lineLostWhy_;
    lineLostAtMs_ = 0;
    KillTimer(window_, TimerLineLost);
    if (!finishing_) DeviceLost(why);
}

void TCliSession::CheckDevice() {
    if (finishing_) return;
    if (waitingForDevice_) {
        TryReopen();
        return;
    }
    TDizBaseDispatcher* d = port_->CurrentDispatcher();
    if (InspectSerialNode(devicePath_) == TSerialNode::Missing) {
        DeviceLost(devicePath_ + " is gone");
    } else if (d != nullptr && d->KillFlag()) {
        DeviceLost(devicePath_ + " stopped working");
    }
}

void TCliSession::DeviceLost(const std::string& why) {
    if (finishing_ || waitingForDevice_) return;
    if (transfer_ && transfer_->Running()) {
        // What the device gave before it went (the far end's last answers) may still be on
        // its way to the transfer: it gets a moment to take it, and may end well meanwhile.
        if (lineLostAtMs_ == 0) {
            lineLostAtMs_ = TimeGetTime() | 1;
            lineLostWhy_ = why;
            SetTimer(window_, TimerLineLost, 20);
        }
        if (TimeGetTime() - lineLostAtMs_ < LineLostGraceMs) return;
    }
    KillTimer(window_, TimerLineLost);
    lineLostAtMs_ = 0;
    connected_ = false;
    try {
        ClosePort();
    } catch (const Exception& e) {
        Notice("closing " + TargetText() + ": " + e.Message());
    }
    if (!options_.Reconnect) {
        Finish(ExitConnectionLost,
               "lost " + TargetText() + ": " + why + "; use --reconnect to wait for it to return");
        return;
    }
    Notice("lost " + TargetText() + ": " + why + "; waiting for it to return");
    waitingForDevice_ = true;
}

void TCliSession::ClosePort() {
    if (!port_ || !port_->Open()) return;
    // Closing writes the trace and the log afresh; after a reopen they are added to what the
    // earlier connections wrote.
    if (filesWritten_) {
        if (port_->Tracing() == tlOn) port_->SetTracing(tlAppend);
        if (port_->Logging() == tlOn) port_->SetLogging(tlAppend);
    }
    filesWritten_ = true;
    port_->SetOpen(false);
}

void TCliSession::TryReopen() {
    if (!options_.TracePath.empty()) port_->SetTracing(tlOn);
    if (!options_.LogPath.empty()) port_->SetLogging(tlOn);
    if (InspectSerialNode(devicePath_) != TSerialNode::Present) return;
    try {
        port_->SetOpen(true);
    } catch (const Exception&) {
        return;  // not ready yet (permissions being set up, ...): try again later
    }
    if (!port_->Open()) return;
    waitingForDevice_ = false;
    if (awaitingFirstOpen_) {
        // The device appeared for the first time: the session starts now.
        awaitingFirstOpen_ = false;
        OnSerialOpened();
        return;
    }
    connected_ = true;
    Notice("reopened " + TargetText());
    FlushPending();
}

void TCliSession::OnStopRequest(int exitCode) {
    Finish(exitCode);
}

void TCliSession::ReportWindowSize() {
    // A Telnet peer that asks for the window size (NAWS) is told that of the local terminal.
    TConsoleSize size;
    if (port_ && interactive_ && console_.WindowSize(size))
        port_->SetTerminalSize(size.Cols, size.Rows);
}

}  // namespace vantor::cli
