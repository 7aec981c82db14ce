// The session of vantor-cli: setting up and opening the port, the run and its hidden window,
// the connection, the end. Standard input, the bytes both ways and the script steps are in
// cli_session_io.cpp; losing the device or the peer and getting it back in
// cli_session_device.cpp.
#include "cli/cli_session.h"
#include "cli/cli_session_internal.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "devices/serial_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/clock.h"
#include "platform/output_file.h"
#include "platform/scope_exit.h"
#include "platform/serial.h"
#include "port/port_hooks.h"

namespace vantor::cli {

namespace {

constexpr const char* SessionWindowClass = "vantorCliSession";

// How often a serial device's node is looked at (presence; nothing is opened).
constexpr std::uint32_t DeviceCheckMs = 250;
// The longest wait for the port's output to drain before the program ends.
constexpr std::uint32_t DrainLimitMs = 5000;
// The port's buffer sizes (the largest the properties take).
constexpr std::uint16_t PortBufferSize = 65535;

std::string ExceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// Data-packet patterns take "?" as any byte and "\" as an escape: an expected text is literal.
std::string LiteralPattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '?' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

TCliSession::TCliSession(const TCliOptions& options, TConsole& console)
    : options_(options), console_(console), received_(std::make_unique<char[]>(ReceiveCapacity)) {}

TCliSession::~TCliSession() {
    StopInput();
    // The transfer leaves the port before the port goes.
    transfer_.reset();
    packets_.clear();
    port_.reset();
    if (window_ != 0) DestroyWindow(window_);
    SetThreadExceptionDisplay(nullptr);
    SetComponentExceptionHandler(nullptr);
    capture_.Close();
    console_.Restore();
}

std::string TCliSession::TargetText() const {
    switch (options_.Kind) {
        case TTargetKind::Serial:
            return options_.ComNumber != 0
                       ? "COM" + std::to_string(options_.ComNumber) + " (" + devicePath_ + ")"
                       : devicePath_;
        case TTargetKind::Telnet:
        case TTargetKind::Tcp:
            // An IPv6 address goes in brackets, as it is written in a target.
            if (options_.Host.find(':') != std::string::npos)
                return "[" + options_.Host + "]:" + std::to_string(options_.NetPort);
            return options_.Host + ":" + std::to_string(options_.NetPort);
        case TTargetKind::Listen:
            if (!options_.ListenHost.empty())
                return options_.ListenHost + " port " + std::to_string(options_.NetPort);
            return "port " + std::to_string(options_.NetPort);
        case TTargetKind::None:
            break;
    }
    return options_.Target;
}

void TCliSession::Notice(const std::string& text) {
    // What came before the notice is shown before it.
    FlushReceived();
    std::string line = "vantor-cli: " + text;
    // In raw mode the terminal does not turn LF into CR LF.
    const bool raw = console_.Raw();
    std::string out;
    for (char c : line) {
        if (c == '\n' && raw) out += '\r';
        out += c;
    }
    out += raw ? "\r\n" : "\n";
    console_.WriteError(out);
}

bool TCliSession::PrepareFiles() {
    // The trace and the log are written when the port closes: a name that cannot be written
    // is said now, not after the session.
    for (const auto& [what, path] :
         {std::pair{"trace", &options_.TracePath}, std::pair{"log", &options_.LogPath}}) {
        if (path->empty()) continue;
        TOutputFile file = OpenOutputFile(*path, TOutputFileMode::Append);
        if (!file.File.IsOpen()) {
            Notice(std::string("cannot write the ") + what + " file " + *path + ": " + file.Reason +
                   "; name a file you may write");
            return false;
        }
    }
    if (!options_.CapturePath.empty()) {
        TOutputFile file = OpenOutputFile(options_.CapturePath, TOutputFileMode::Replace);
        if (!file.File.IsOpen()) {
            Notice("cannot write the capture file " + options_.CapturePath + ": " + file.Reason +
                   "; name a file you may write");
            return false;
        }
        capture_ = std::move(file.File);
    }
    return true;
}

bool TCliSession::ObtainSocksPassword(std::string& password) {
    if (const char* env = std::getenv("VANTOR_SOCKS_PASSWORD"); env != nullptr) {
        password = env;
        // Not passed on to anything this program might start.
        DropEnvironmentVariable("VANTOR_SOCKS_PASSWORD");
        return true;
    }
    const std::string prompt =
        "SOCKS password for " + options_.SocksUser + "@" + options_.SocksHost + ": ";
    switch (PromptHidden(prompt, password)) {
        case TPromptResult::Answered:
            return true;
        case TPromptResult::Interrupted:
            // The stop signal's byte waits for the loop: it ends the program with its code.
            ProcessMessages();
            if (!finishing_) Finish(ExitConnectFailed);
            return false;
        case TPromptResult::NoTerminal:
        case TPromptResult::Ended:
            break;
    }
    // What the command line lacks is a usage problem, not a failed connection.
    Finish(ExitUsage, "--socks-user " + options_.SocksUser +
                          " needs a password: set VANTOR_SOCKS_PASSWORD or run from a terminal "
                          "to be asked");
    return false;
}

bool TCliSession::ConfigurePort() {
    port_ = std::make_unique<TDizWinsockPort>();
    TDizWinsockPort& port = *port_;
    port.SetPromptForPort(false);
    port.SetInSize(PortBufferSize);
    port.SetOutSize(PortBufferSize);
    if (!options_.TracePath.empty()) {
        port.SetTraceName(options_.TracePath);
        port.SetTraceSize(MaxTraceSize);
        port.SetTracing(tlOn);
    }
    if (!options_.LogPath.empty()) {
        port.SetLogName(options_.LogPath);
        port.SetLogSize(MaxLogSize);
        port.SetLogging(tlOn);
    }
    if (options_.Kind == TTargetKind::Serial) {
        if (options_.ComNumber != 0) {
            comNumber_ = options_.ComNumber;
            devicePath_ = ComPortPath(comNumber_);
            if (devicePath_.empty()) {
                Notice("COM" + std::to_string(comNumber_) +
                       " has no device path; give the device path instead");
                return false;
            }
        } else {
            devicePath_ = options_.DevicePath;
            comNumber_ = DevicePathComNumber;
            if (!SetComPortPath(comNumber_, devicePath_)) {
                Notice("cannot open " + devicePath_ +
                       ": it is not a serial device (a terminal device); name a serial device "
                       "(vantor-cli --list shows them)");
                return false;
            }
        }
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(static_cast<std::uint16_t>(comNumber_));
        port.SetBaud(options_.Baud);
        port.SetDataBits(static_cast<std::uint16_t>(options_.DataBits));
        port.SetParity(options_.Parity);
        port.SetStopBits(options_.StopBits == 2 || options_.StopBits == 15 ? 2 : 1);
        switch (options_.Flow) {
            case TFlowControl::None:
                break;
            case TFlowControl::RtsCts:
                port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
                break;
            case TFlowControl::XonXoff:
                port.SetSWFlowOptions(swfBoth);
                break;
        }
        if (options_.Dtr) port.SetDTR(*options_.Dtr);
        if (options_.Rts) port.SetRTS(*options_.Rts);
        return true;
    }
    port.SetDeviceLayer(dlWinsock);
    port.SetWsTelnet(options_.Kind == TTargetKind::Telnet);
    port.SetWsPort(std::to_string(options_.NetPort));
    if (options_.Kind == TTargetKind::Listen) {
        port.SetWsMode(wsServer);
        // Empty: every local address of both families.
        port.SetWsListenAddress(options_.ListenHost);
        // The server hears of its client by the accept; the session starts once it is taken.
        port.OnWsAccept = [this](TDizCustomWinsockPort&, TInAddr, bool& accept) {
            accept = !connected_ && !finishing_;
            if (accept) PostMessage(window_, MsgClientAccepted, 0, 0);
        };
    } else {
        port.SetWsMode(wsClient);
        port.SetWsAddress(options_.Host);
    }
    if (options_.Socks != svNone) {
        TDizSocksServerInfo& socks = port.WsSocksServerInfo();
        socks.SetSocksVersion(options_.Socks);
        socks.SetAddress(options_.SocksHost);
        socks.SetPort(options_.SocksPort);
        if (!options_.SocksUser.empty()) {
            socks.SetUserCode(options_.SocksUser);
            if (options_.Socks == svSocks5) {
                std::string password;
                if (!ObtainSocksPassword(password)) return false;
                socks.SetPassword(password);
                std::fill(password.begin(), password.end(), '\0');
            }
        }
        port.SetSocksReplyTimeout(options_.ConnectTimeoutMs);
    }
    port.OnWsConnect = [this](TDizCustomWinsockPort&) { OnConnected(); };
    port.OnWsDisconnect = [this](TDizCustomWinsockPort&) { OnPeerClosed(); };
    port.OnWsError = [this](TDizCustomWinsockPort&, std::int32_t code) { OnPortError(code); };
    return true;
}

std::string TCliSession::DescribeOpenFailure(const std::string& libraryText,
                                             std::int32_t code) const {
    // The driver's refusals ("ie_BadId - ...") in words.
    std::string said = libraryText;
    switch (code) {
        case errBadPortId:
            said = "there is no such device";
            break;
        case errBadBaudRate:
            said = "the device does not take the rate";
            break;
        case errBadByteSize:
        case errBadDefaults:
            said = "the device does not take the framing";
            break;
        case errPortInUse:
        case errPortAlreadyOpen:
            said = "the device is in use";
            break;
        case errNoQueueMemory:
            said = "there is not enough memory for its buffers";
            break;
        default:
            break;
    }
    const std::string text = "cannot open " + TargetText() + ": " + said;
    if (options_.Kind != TTargetKind::Serial) return text + "; check the host name and port";
    if (auto* serial = dynamic_cast<TDizWin32Dispatcher*>(port_->CurrentDispatcher())) {
        const std::string hint = serial->LastOpenErrorHint();
        if (!hint.empty()) return text + "; " + hint;
    }
    switch (code) {
        case errPortAlreadyOpen:
        case errPortInUse:
            return text + "; another program has it open: close that one first";
        case errBadBaudRate:
            return text + "; the device does not take that rate: choose another with -b";
        case errBadByteSize:
        case errBadDefaults:
            return text + "; the device does not take that framing: choose another with --framing";
        default:
            break;
    }
    if (InspectSerialNode(devicePath_) == TSerialNode::Missing) {
        return text + "; check that the device is plugged in (vantor-cli --list)";
    }
    return text + "; check the device (vantor-cli --list shows the ports present)";
}

bool TCliSession::OpenPort() {
    std::string failure;
    std::int32_t code = 0;
    try {
        // Through a proxy, the connection is usable once the open has run the negotiation;
        // the connect notice during it is about the proxy.
        opening_ = true;
        const auto opened = OnScopeExit([this] { opening_ = false; });
        port_->SetOpen(true);
    } catch (const EDizException& e) {
        failure = e.Message();
        code = e.ErrorCode();
    } catch (const Exception& e) {
        failure = e.Message();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (port_->Open() && failure.empty()) {
        if (proxyConnected_ && !finishing_) OnConnected();
        return true;
    }
    if (failure.empty()) {
        // The error went to OnWsError (which finished the session) or the open was given up.
        return false;
    }
    Finish(ExitConnectFailed, DescribeOpenFailure(failure, code));
    return false;
}

int TCliSession::Run() {
    InitMainThread();
    // --send and --expect make a script, also when standard input is a terminal.
    interactive_ = options_.Steps.empty() && console_.InputIsTerminal();
    readInput_ = !options_.HasSend;
    showProgress_ = !options_.Quiet && console_.ErrorIsTerminal();

    RegisterWindowClass(SessionWindowClass,
                        [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
    window_ = CreateWindowOfClass(SessionWindowClass,
                                  [this](TWnd w, std::uint32_t m, TWParam wp, TLParam lp) {
                                      return WindowProc(w, m, wp, lp);
                                  });
    SetComponentExceptionHandler([this](const std::exception_ptr& error) {
        std::lock_guard guard(threadErrorMutex_);
        threadError_ = ExceptionText(error);
        PostMessage(window_, MsgThreadError, 0, 0);
    });
    SetThreadExceptionDisplay([this](const std::string& message) {
        std::lock_guard guard(threadErrorMutex_);
        threadError_ = message;
        PostMessage(window_, MsgThreadError, 0, 0);
    });
    console_.WatchSignals([this](int exitCode) { OnStopRequest(exitCode); },
                          [this] { ReportWindowSize(); });

    if (!PrepareFiles()) return ExitRuntimeError;
    if (!ConfigurePort()) return finishing_ ? exitCode_ : ExitConnectFailed;
    ReportWindowSize();

    ListenToPort();
    // Expectations: one data packet each, armed one after the other.
    for (std::size_t i = 0; i < options_.Steps.size(); ++i) {
        if (options_.Steps[i].Kind != TScriptStep::TKind::Expect) continue;
        auto packet = std::make_unique<TDizDataPacket>();
        packet->SetStartCond(scString);
        packet->SetStartString(LiteralPattern(options_.Steps[i].Text));
        packet->SetEndCond(0);
        packet->SetIgnoreCase(false);
        packet->SetAutoEnable(false);
        packet->SetIncludeStrings(true);
        packet->SetTimeOut(0);
        packet->SetComPort(port_.get());
        packet->OnStringPacket = [this, i](TDizDataPacket&, const std::string&) { OnExpectMet(i); };
        packets_.push_back(std::move(packet));
    }

    if (interactive_) {
        console_.MakeRaw();
        // Keys typed while connecting are read: Ctrl-C or Ctrl-A x gives the connection up;
        // the others are held and sent once connected.
        StartInput();
    }
    // The connect time-out covers the whole connect: the name look-up, a proxy's negotiation
    // and the connection itself.
    const bool networkClient =
        options_.Kind == TTargetKind::Telnet || options_.Kind == TTargetKind::Tcp;
    if (networkClient) {
        SetTimer(window_, TimerConnect, std::max<std::uint32_t>(options_.ConnectTimeoutMs, 1));
    }
    // With --reconnect a serial device that is not there yet is waited for, as one that went.
    const bool waitForDevice = options_.Kind == TTargetKind::Serial && options_.Reconnect &&
                               InspectSerialNode(devicePath_) == TSerialNode::Missing;
    if (waitForDevice) {
        Notice(TargetText() + " is not there; waiting for it to appear");
        waitingForDevice_ = true;
        awaitingFirstOpen_ = true;
        SetTimer(window_, TimerDevice, DeviceCheckMs);
    }
    const bool opened = !waitForDevice && OpenPort();
    if (!opened && !finishing_ && !waitForDevice) {
        // Neither an exception nor an error event said why (the open was given up).
        Finish(ExitConnectFailed, "cannot open " + TargetText() + "; check the target");
    }
    if (opened && !finishing_) {
        if (options_.Kind == TTargetKind::Serial) {
            OnSerialOpened();
            SetTimer(window_, TimerDevice, DeviceCheckMs);
        } else if (options_.Kind == TTargetKind::Listen) {
            Notice("waiting for a client on " + TargetText());
        }
    }
    int code = exitCode_;
    if (!finishing_) code = RunMessageLoop();
    FlushReceived();
    // Output that failed after the end was decided (the last bytes of a script) still fails
    // the run.
    if (code == ExitOk) code = exitCode_;
    // Closing dumps the trace and the log.
    StopInput();
    KillTimer(window_, TimerDevice);
    try {
        ClosePort();
    } catch (const Exception& e) {
        Notice("closing " + TargetText() + ": " + e.Message());
        if (code == ExitOk) code = ExitRuntimeError;
    }
    ProcessMessages();
    console_.Restore();
    return code;
}

TLResult TCliSession::WindowProc(TWnd, std::uint32_t msg, TWParam wParam, TLParam) {
    if (msg == MsgThreadError) {
        OnThreadError();
        return 0;
    }
    if (msg == MsgClientAccepted) {
        OnConnected();
        return 0;
    }
    if (msg == MsgTransferEnded) {
        OnTransferEnded();
        return 0;
    }
    if (msg == MsgFlushReceived) {
        flushPosted_ = false;
        FlushReceived();
        return 0;
    }
    if (msg != WM_TIMER) return 0;
    switch (wParam) {
        case TimerExpect: {
            KillTimer(window_, TimerExpect);
            if (!expecting_) break;
            std::string text;
            for (char c : options_.Steps[expectStep_].Text) {
                if (static_cast<unsigned char>(c) < 32 || c == 127) {
                    static const char* hex = "0123456789abcdef";
                    text += "\\x";
                    text += hex[(static_cast<unsigned char>(c) >> 4) & 15];
                    text += hex[c & 15];
                } else {
                    text += c;
                }
            }
            Finish(ExitExpectTimedOut, "'" + text + "' did not come from " + TargetText() +
                                           " within " + std::to_string(options_.TimeoutMs) +
                                           " ms; check the peer or raise --timeout");
            break;
        }
        case TimerIdle:
            CheckIdle();
            break;
        case TimerFlush:
            FlushPending();
            break;
        case TimerDrain: {
            TDizBaseDispatcher* d = port_ ? port_->CurrentDispatcher() : nullptr;
            if (d == nullptr || d->OutUsed() == 0 || !port_->Open() ||
                TimeGetTime() - drainStartMs_ >= DrainLimitMs) {
                KillTimer(window_, TimerDrain);
                PostQuitMessage(exitCode_);
            }
            break;
        }
        case TimerDevice:
            CheckDevice();
            break;
        case TimerConnect:
            KillTimer(window_, TimerConnect);
            if (!connected_) {
                Finish(ExitConnectFailed, "no connection to " + TargetText() + " within " +
                                              std::to_string(options_.ConnectTimeoutMs) +
                                              " ms; check the host and any proxy, or raise "
                                              "--connect-timeout");
            }
            break;
        case TimerBreak:
            KillTimer(window_, TimerBreak);
            if (auto* serial = port_
                                   ? dynamic_cast<TDizWin32Dispatcher*>(port_->CurrentDispatcher())
                                   : nullptr) {
                if (TSerialDevice* device = serial->Device()) device->SetBreak(false);
            }
            break;
        case TimerInputFile:
            ReadInputFile();
            break;
        case TimerHalfClose:
            HalfCloseWhenSent();
            break;
        case TimerTransferProgress:
            ShowTransferProgress();
            break;
        case TimerLineLost:
            CheckLineLost();
            break;
        default:
            break;
    }
    return 0;
}

void TCliSession::OnSerialOpened() {
    if ((options_.Dtr || options_.Rts) && !HasModemLines()) {
        Notice(std::string(options_.Dtr ? "--dtr" : "--rts") + ": " + devicePath_ +
               " has no modem lines; the setting was not applied");
    }
    OnConnected();
}

void TCliSession::OnConnected() {
    if (finishing_ || connected_) return;
    if (opening_ && options_.Socks != svNone) {
        proxyConnected_ = true;
        return;
    }
    KillTimer(window_, TimerConnect);
    connected_ = true;
    lastActivityMs_ = TimeGetTime();
    if (interactive_) {
        Notice("connected to " + TargetText() + "; Ctrl-A h for help, Ctrl-A x to quit");
    }
    if (options_.IdleMs > 0) {
        SetTimer(window_, TimerIdle, std::clamp<std::uint32_t>(options_.IdleMs / 4, 1, 50));
    }
    if (readInput_) StartInput();
    // Keys typed while connecting go now.
    if (!pending_.empty()) FlushPending();
    RunSteps();
}

// ---------------------------------------------------------------------------------------------
// The end

void TCliSession::Finish(int code, const std::string& message) {
    if (finishing_) return;
    std::string text = message;
    const bool transferring = transfer_ != nullptr;
    // The line lost in the middle of a transfer fails the transfer; the message says why.
    if (AbandonTransfer(message.empty()) && !message.empty()) {
        if (code == ExitConnectionLost) code = ExitTransferFailed;
        if (!text.starts_with("the transfer")) text = "the transfer failed: " + text;
    }
    finishing_ = true;
    exitCode_ = code;
    KillTimer(window_, TimerExpect);
    KillTimer(window_, TimerIdle);
    KillTimer(window_, TimerConnect);
    StopInput();
    // An open still under way (a name look-up, a proxy's answer) is given up at once.
    if (opening_ && port_) port_->SetOpen(false);
    if (!text.empty()) Notice(text);
    if (transferring && connected_ && port_ && port_->Open()) {
        // The cancel sequence of the transfer just ended goes out before the port closes.
        drainStartMs_ = TimeGetTime();
        SetTimer(window_, TimerDrain, 2);
        return;
    }
    PostQuitMessage(code);
}

void TCliSession::FinishAfterDrain(int code) {
    if (finishing_) return;
    AbandonTransfer();
    finishing_ = true;
    exitCode_ = code;
    KillTimer(window_, TimerExpect);
    KillTimer(window_, TimerIdle);
    StopInput();
    drainStartMs_ = TimeGetTime();
    SetTimer(window_, TimerDrain, 2);
}

}  // namespace vantor::cli
