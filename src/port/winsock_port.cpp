// TDizCustomWinsockPort: network properties, the network hook of the hidden window, client and
// server opening, and the SOCKS 4, 4a and 5 negotiation through a data packet.
#include "port/winsock_port.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include "devices/net_device_socket.h"
#include "devices/winsock_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/scope_exit.h"
#include "port/data_packet.h"
#include "port/port_hooks.h"
#include "port/socks_reply.h"

namespace vantor {

namespace {

// Blanks and control characters are trimmed from both ends.
std::string Trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

// Overwrites memory that held a secret before it is released.
void Wipe(std::string& text) {
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

void Wipe(std::vector<std::uint8_t>& bytes) {
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

void PutWordNetOrder(std::vector<std::uint8_t>& out, std::uint16_t hostValue) {
    out.push_back(static_cast<std::uint8_t>(hostValue >> 8));
    out.push_back(static_cast<std::uint8_t>(hostValue & 0xFF));
}

// The address is in network order: its bytes in memory are the bytes on the wire.
void PutAddress(std::vector<std::uint8_t>& out, std::uint32_t netAddress) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&netAddress);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

// The most addresses of one host that a client tries.
constexpr std::size_t MaxHostAddresses = 16;

// Raised inside the open when a close asked for during the host look-up gave the open up;
// OpenNow takes it.
struct TDizCustomWinsockPort::TOpenGivenUp {};

// ---------------------------------------------------------------------------------------------
// SOCKS settings

TDizSocksServerInfo::~TDizSocksServerInfo() {
    Wipe(password_);
}

void TDizSocksServerInfo::SetPassword(const std::string& value) {
    if (value == password_) return;
    Wipe(password_);
    password_ = value;
}

// ---------------------------------------------------------------------------------------------
// Construction and properties

TDizCustomWinsockPort::TDizCustomWinsockPort(TDizBaseComponent* owner) : TDizCustomComPort(owner) {
    AllowDeviceLayer(dlWinsock);
    RefreshLocalAddresses();
}

TDizCustomWinsockPort::~TDizCustomWinsockPort() {
    // Close while the network operations of this class still exist.
    if (PortState() == TPortState::Open) {
        try {
            CloseNow();
        } catch (...) {
            HandleComponentException(std::current_exception());
        }
    }
}

void TDizCustomWinsockPort::SetWsAddress(const std::string& value) {
    if (value == wsAddress_) return;
    if (IsOpenState()) throw EDizSocketException(errSocketConnected);
    wsAddress_ = Trimmed(value);
}

void TDizCustomWinsockPort::SetWsPort(const std::string& value) {
    if (value == wsPort_) return;
    if (IsOpenState()) throw EDizSocketException(errSocketConnected);
    wsPort_ = Trimmed(value);
}

void TDizCustomWinsockPort::SetWsListenAddress(const std::string& value) {
    if (value == wsListenAddress_) return;
    if (IsOpenState()) throw EDizSocketException(errSocketConnected);
    wsListenAddress_ = Trimmed(value);
}

std::string TDizCustomWinsockPort::WsPeerAddressText() const {
    const TDizWinsockDispatcher* d = DeviceLayer() == dlWinsock ? NetDispatcher() : nullptr;
    return d != nullptr ? NetSockAddrText(d->PeerAddress()) : std::string();
}

void TDizCustomWinsockPort::SetWsMode(TWsMode value) {
    if (value == wsMode_) return;
    if (IsOpenState()) throw EDizSocketException(errSocketConnected);
    wsMode_ = value;
}

const std::vector<std::string>& TDizCustomWinsockPort::WsLocalAddresses() {
    RefreshLocalAddresses();
    return localAddresses_;
}

void TDizCustomWinsockPort::RefreshLocalAddresses() {
    localAddresses_.clear();
    const std::string host = NetHostName();
    if (host.empty()) return;
    for (std::uint32_t address : NetLookupHostAddresses(host, 256)) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        localAddresses_.emplace_back(text);
    }
}

void TDizCustomWinsockPort::SetUseMSRShadow(bool value) {
    TDizCustomComPort::SetUseMSRShadow(value);
    if (DeviceLayer() == dlWinsock) StoreUseMSRShadow(false);
}

// ---------------------------------------------------------------------------------------------
// Overridden operations

std::unique_ptr<TDizBaseDispatcher> TDizCustomWinsockPort::CreateDispatcher() {
    if (DeviceLayer() == dlWinsock) return std::make_unique<TDizWinsockDispatcher>(this);
    return TDizCustomComPort::CreateDispatcher();
}

void TDizCustomWinsockPort::DeviceLayerChanged() {
    if (DeviceLayer() == dlWinsock) {
        SetTapiMode(tmOff);
        SetUseMSRShadow(false);
    } else {
        SetTapiMode(tmAuto);
    }
}

void TDizCustomWinsockPort::CheckComNumber() {
    if (DeviceLayer() != dlWinsock) TDizCustomComPort::CheckComNumber();
}

TDizWinsockDispatcher* TDizCustomWinsockPort::NetDispatcher() const {
    return dynamic_cast<TDizWinsockDispatcher*>(CurrentDispatcher());
}

void TDizCustomWinsockPort::ManageComWindow(bool create) {
    if (create) {
        TDizCustomComPort::ManageComWindow(true);
        if (TDizWinsockDispatcher* d = NetDispatcher()) d->SetPortWindow(ComWindow());
    } else {
        if (TDizWinsockDispatcher* d = NetDispatcher()) d->SetPortWindow(0);
        TDizCustomComPort::ManageComWindow(false);
    }
}

std::vector<TSockAddr> TDizCustomWinsockPort::ResolveHostAll(const std::string& host,
                                                             bool& cancelled) const {
    cancelled = false;
    TDizDeviceSocket& sockets = DeviceSocket();
    const std::uint32_t dotted = sockets.ParseDottedAddress(host);
    if (dotted != NetInAddrNone) {
        TSockAddrIn v4;
        v4.Family = NetAfInet;
        v4.Address = dotted;
        return {NetSockAddrFromIn(v4)};
    }
    // An IPv6 address (bare or in brackets) is itself; a name is looked up for both families.
    auto addresses = sockets.LookupHostAllProcessing(
        host, MaxHostAddresses, [this] { return ResolveCancelled(); }, cancelled);
    // The look-ups of the IPv4 interface give 0 for "cannot resolve"; so does this one.
    std::erase_if(addresses, [](const TSockAddr& a) {
        return a.Family == NetAfInet && (a.Address4 == 0 || a.Address4 == NetInAddrNone);
    });
    return addresses;
}

bool TDizCustomWinsockPort::ResolveCancelled() const {
    return CloseAfterOpen() || socksCloseRequested_ || (negotiating_ && socksDone_);
}

void TDizCustomWinsockPort::OpenNow() {
    try {
        TDizCustomComPort::OpenNow();
    } catch (const TOpenGivenUp&) {
        // A close was asked for while the host was being looked up: the open ends quietly
        // with the port closed, as the close asked.
    }
}

std::uint16_t TDizCustomWinsockPort::ResolveWsPort() const {
    std::int32_t number = 0;
    bool numeric = true;
    try {
        number = StrToInt(wsPort_);
    } catch (const EConvertError&) {
        numeric = false;
    }
    if (numeric) {
        // A number outside the TCP port range names no port (it is not wrapped to one).
        if (number < 1 || number > 0xFFFF) throw EDizSocketException(errInvalidNetPort);
        return static_cast<std::uint16_t>(number);
    }
    const std::uint16_t port = DeviceSocket().LookupTcpService(wsPort_);
    if (port == 0) throw EDizSocketException(errInvalidNetPort);
    return port;
}

void TDizCustomWinsockPort::SetTerminalType(const std::string& value) {
    terminalType_ = value;
    ApplyTerminalInfo();
}

void TDizCustomWinsockPort::SetTerminalSize(std::int32_t cols, std::int32_t rows) {
    // A size report holds 16 bits for each; anything else is not a size.
    terminalCols_ = std::clamp(cols, 0, 0xFFFF);
    terminalRows_ = std::clamp(rows, 0, 0xFFFF);
    ApplyTerminalInfo();
}

void TDizCustomWinsockPort::ApplyTerminalInfo() {
    if (DeviceLayer() != dlWinsock) return;
    TDizWinsockDispatcher* d = NetDispatcher();
    TWsConnection* connection = d != nullptr ? d->Connection() : nullptr;
    if (connection == nullptr) return;
    connection->Telnet().SetTerminalType(terminalType_);
    connection->Telnet().SetWindowSize(static_cast<std::uint16_t>(terminalCols_),
                                       static_cast<std::uint16_t>(terminalRows_));
}

bool TDizCustomWinsockPort::RequestTelnetBinary() {
    if (DeviceLayer() != dlWinsock || !wsTelnet_ || !Open()) return false;
    TDizWinsockDispatcher* d = NetDispatcher();
    TWsConnection* connection = d != nullptr ? d->Connection() : nullptr;
    if (connection == nullptr || !connection->TelnetOn()) return false;
    connection->RequestBinary();
    return true;
}

void TDizCustomWinsockPort::RestoreTelnetBinary() {
    if (DeviceLayer() != dlWinsock) return;
    TDizWinsockDispatcher* d = NetDispatcher();
    TWsConnection* connection = d != nullptr ? d->Connection() : nullptr;
    if (connection != nullptr) connection->RestoreBinary();
}

std::int32_t TDizCustomWinsockPort::OpenDispatcher() {
    if (DeviceLayer() != dlWinsock) return TDizCustomComPort::OpenDispatcher();
    TDizWinsockDispatcher* d = NetDispatcher();
    if (d == nullptr) return errNoDeviceLayer;
    std::vector<TSockAddr> addresses;
    const bool client = wsMode_ == wsClient;
    socksCloseRequested_ = false;
    const auto unresolved = [this]() -> std::int32_t {
        if (OnWsError) {
            OnWsError(*this, errCannotResolveAddress);
            return -errCannotResolveAddress;
        }
        throw EDizSocketException(errCannotResolveAddress);
    };
    if (client) {
        d->SetPortDescription("Winsock client, connect to " + wsAddress_ + " on port " + wsPort_);
        if (wsAddress_.empty()) throw EDizSocketException(wsaEDESTADDRREQ);
        if (socksInfo_.SocksVersion() != svNone) return OpenSocksDispatcher();
        bool cancelled = false;
        addresses = ResolveHostAll(wsAddress_, cancelled);
        if (cancelled) throw TOpenGivenUp{};
        if (addresses.empty()) return unresolved();
    } else {
        d->SetPortDescription("Winsock server on port " + wsPort_);
        if (!wsListenAddress_.empty()) {
            bool cancelled = false;
            addresses = ResolveHostAll(wsListenAddress_, cancelled);
            if (cancelled) throw TOpenGivenUp{};
            if (addresses.empty()) return unresolved();
            addresses.resize(1);
        }
    }
    const std::uint16_t port = ResolveWsPort();
    d->SetAddressList(addresses, wsTelnet_, client, NetHostToNetShort(port));
    const std::int32_t r = d->OpenConnected(InSize(), OutSize());
    if (r < 0) throw EDizSocketException(-r);
    ApplyTerminalInfo();
    SetPortState(TPortState::Open);
    return 0;
}

std::int32_t TDizCustomWinsockPort::OpenSocksDispatcher() {
    TDizWinsockDispatcher* d = NetDispatcher();
    socksDone_ = false;
    socksError_ = 0;
    socksStage_ = TSocksStage::Proxy;
    bool cancelled = false;
    const std::vector<TSockAddr> proxy = ResolveHostAll(socksInfo_.Address(), cancelled);
    if (cancelled) throw TOpenGivenUp{};
    if (proxy.empty()) {
        socksDone_ = true;
        if (OnWsError) {
            OnWsError(*this, errCannotResolveAddress);
            return -errCannotResolveAddress;
        }
        throw EDizSocketException(errCannotResolveAddress);
    }
    d->SetAddressList(proxy, wsTelnet_, true, NetHostToNetShort(socksInfo_.Port()));
    const std::int32_t r = d->OpenConnected(InSize(), OutSize());
    if (r < 0) {
        socksDone_ = true;
        if (OnWsError) {
            OnWsError(*this, errCannotResolveAddress);
            return -errCannotResolveAddress;
        }
        throw EDizSocketException(-r);
    }
    ApplyTerminalInfo();
    SetPortState(TPortState::Open);
    return 0;
}

void TDizCustomWinsockPort::NotifyOpened() {
    SetComWindowHook([this](TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
        return NetworkHook(wnd, msg, wParam, lParam);
    });
    const bool socks =
        DeviceLayer() == dlWinsock && wsMode_ == wsClient && socksInfo_.SocksVersion() != svNone;
    if (socks) RunSocksNegotiation();
    TDizCustomComPort::NotifyOpened();
    if (!socks) return;
    TDizBaseDispatcher* d = CurrentDispatcher();
    if (socksCloseRequested_ || socksError_ != 0) {
        // The connection ended (or the proxy refused): the port closes by itself.
        socksCloseRequested_ = false;
        PostMessage(ComWindow(), MsgWsSelfClose, 0, 0);
    } else if (d != nullptr && !d->InNotification() && d->InCount() > 0) {
        // Bytes of the connection that came behind the proxy's reply.
        d->NotifyHandlers(MsgTriggerAvail, static_cast<std::uint32_t>(d->InCount()), 0);
    }
}

void TDizCustomWinsockPort::NotifyClosed() {
    TDizCustomComPort::NotifyClosed();
    HandleWsDisconnect();
}

// ---------------------------------------------------------------------------------------------
// Events

bool TDizCustomWinsockPort::HandleWsAccept(TInAddr address) {
    bool accept = true;
    if (OnWsAccept) OnWsAccept(*this, address, accept);
    return accept;
}

void TDizCustomWinsockPort::HandleWsConnect() {
    connected_ = true;
    if (OnWsConnect) OnWsConnect(*this);
}

void TDizCustomWinsockPort::HandleWsDisconnect() {
    const bool tell = connected_ || wsMode_ == wsServer;
    connected_ = false;
    if (tell && OnWsDisconnect) OnWsDisconnect(*this);
}

void TDizCustomWinsockPort::HandleWsError(std::int32_t code) {
    if (code == wsaENETRESET || code == wsaECONNABORTED || code == wsaECONNRESET ||
        code == wsaECONNREFUSED) {
        if (wsMode_ == wsClient) {
            PostMessage(ComWindow(), MsgWsSelfClose, 0, 0);
        } else {
            HandleWsDisconnect();
        }
    }
    if (negotiating_ && !socksDone_) {
        // The connection to the proxy failed: the negotiation ends with that error.
        socksDone_ = true;
        socksError_ = code;
        socksReported_ = static_cast<bool>(OnWsError);
    }
    if (OnWsError) OnWsError(*this, code);
}

TLResult TDizCustomWinsockPort::NetworkHook(TWnd wnd, std::uint32_t msg, TWParam wParam,
                                            TLParam lParam) {
    if (msg == MsgWsNotify) {
        try {
            switch (wParam) {
                case NetNoticeAccept:
                    return HandleWsAccept(TInAddr{static_cast<std::uint32_t>(lParam)}) ? 1 : 0;
                case NetNoticeConnect:
                    HandleWsConnect();
                    break;
                case NetNoticeClosed:
                    PostMessage(wnd, MsgWsSelfClose, 0, 0);
                    break;
                case NetNoticeClientLeft:
                    HandleWsDisconnect();
                    break;
                default:
                    HandleWsError(static_cast<std::int32_t>(wParam));
                    break;
            }
        } catch (...) {
            if (IsMainThread()) HandleComponentException(std::current_exception());
        }
        return 0;
    }
    if (msg == MsgWsSelfClose) {
        if (negotiating_) {
            // The open is still waiting for the proxy: end the wait; the port closes after.
            socksCloseRequested_ = true;
            if (!socksDone_) EndSocks(errSocksFailure);
            return 0;
        }
        try {
            SetOpen(false);
        } catch (...) {
            if (IsMainThread()) HandleComponentException(std::current_exception());
        }
        return 0;
    }
    return ComWindowProc(wnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// SOCKS negotiation

void TDizCustomWinsockPort::RunSocksNegotiation() {
    socksIPv6Request_ = false;
    socksDone_ = false;
    socksError_ = 0;
    socksReported_ = false;
    socksCloseRequested_ = false;
    socksException_ = nullptr;
    socksStep_ = nullptr;
    negotiating_ = true;
    TWsConnection* connection =
        NetDispatcher() != nullptr ? NetDispatcher()->Connection() : nullptr;
    const std::uint64_t serial = connection != nullptr ? connection->Serial() : 0;

    const auto end = OnScopeExit([this, serial] {
        negotiating_ = false;
        HoldEvents(false);
        socksStep_ = nullptr;
        if (socksPacket_ && socksPacket_->Manager()) {
            socksPacket_->Manager()->SetTakeOnlyNeeded(false);
        }
        socksPacket_.reset();
        // The proxy's replies and the requests were binary; Telnet applies from here on.
        if (serial != 0) {
            if (TWsConnection* c = DeviceSocket().FindConnectionBySerial(serial)) {
                c->SetTelnetOn(wsTelnet_);
            }
        }
    });

    // The proxy's replies are for the negotiation only.
    HoldEvents(true);
    // The SOCKS requests and replies are binary: they pass without Telnet escaping and
    // filtering, so a byte 255 or 13 in a port, address, user or password stays intact.
    if (connection != nullptr) connection->SetTelnetOn(false);

    socksPacket_ = std::make_unique<TDizDataPacket>(this);
    socksPacket_->SetName("SocksPacket");
    socksPacket_->SetEnabled(false);
    socksPacket_->SetAutoEnable(false);
    socksPacket_->SetStartCond(scAnyData);
    socksPacket_->SetTimeOut(0);
    socksPacket_->OnPacket = [this](TDizDataPacket&, const void* data, std::int32_t size) {
        auto step = socksStep_;
        if (step == nullptr || socksDone_ || size <= 0) return;
        try {
            (this->*step)(static_cast<const std::uint8_t*>(data));
        } catch (...) {
            // A step that cannot go on (no such port, the request does not fit ...) ends the
            // negotiation; the open raises the error once the wait is over.
            socksException_ = std::current_exception();
            EndSocks(errSocksFailure);
        }
    };
    socksPacket_->SetComPort(this);
    if (TDizDataPacketManager* manager = socksPacket_->Manager()) {
        // A manager that was there before (packets of the application on this port) hears of
        // the open only after the negotiation: it starts listening now.
        manager->SetManagerActive(true);
        manager->SetTakeOnlyNeeded(true);
    }

    switch (socksInfo_.SocksVersion()) {
        case svSocks4:
            StartSocks4(false);
            break;
        case svSocks4a:
            StartSocks4(true);
            break;
        case svSocks5:
            StartSocks5();
            break;
        case svNone:
            socksDone_ = true;
            break;
    }

    // Wait for the end of the negotiation in slices of one tick, serving window messages
    // (the connection's notifications and timer keep running meanwhile). A proxy that stops
    // answering ends it after SocksReplyTimeout.
    std::uint32_t stepStart = TimeGetTime();
    auto lastStep = socksStep_;
    while (!socksDone_) {
        if (CloseAfterOpen()) {
            // A close asked for meanwhile (the user gave up, a time-out of the caller's own)
            // ends the negotiation now, not when the proxy's time is up.
            GiveUpSocks();
            break;
        }
        if (socksStep_ != lastStep) {
            lastStep = socksStep_;
            stepStart = TimeGetTime();
        }
        const std::uint32_t waited = TimeGetTime() - stepStart;
        if (waited >= socksReplyTimeoutMs_) {
            EndSocks(wsaETIMEDOUT);
            break;
        }
        WaitWhileProcessing([this] { return socksDone_ || CloseAfterOpen(); },
                            std::min<std::uint32_t>(MsPerTick, socksReplyTimeoutMs_ - waited));
    }
    if (TDizDataPacketManager* manager = socksPacket_->Manager()) {
        manager->SetTakeOnlyNeeded(false);
    }
    socksPacket_.reset();

    if (socksException_) {
        std::exception_ptr error = std::exchange(socksException_, nullptr);
        socksReported_ = true;
        std::rethrow_exception(error);
    }
    if (socksError_ != 0 && !socksReported_) {
        socksReported_ = true;
        if (OnWsError) {
            OnWsError(*this, socksError_);
        } else {
            throw EDizSocketException(socksError_);
        }
    }
}

void TDizCustomWinsockPort::EndSocks(std::int32_t error) {
    socksDone_ = true;
    if (socksError_ == 0) socksError_ = error;
    socksStep_ = nullptr;
    if (socksPacket_) socksPacket_->SetEnabled(false);
}

void TDizCustomWinsockPort::GiveUpSocks() {
    // The negotiation ended already (the proxy's connection closed: its error stands), or a
    // close was asked for: the negotiation ends without an error of its own and the port
    // closes after the open.
    if (socksDone_) return;
    socksCloseRequested_ = true;
    EndSocks(0);
}

void TDizCustomWinsockPort::ArmSocksPacket(
    std::int32_t size, void (TDizCustomWinsockPort::*step)(const std::uint8_t*)) {
    TDizDataPacket& packet = *socksPacket_;
    packet.SetEnabled(false);
    packet.SetStartCond(scAnyData);
    packet.SetEndCond(ecPacketSize);
    packet.SetPacketSize(size);
    socksStep_ = step;
    if (step == &TDizCustomWinsockPort::Socks5MethodReply) {
        socksStage_ = TSocksStage::Method;
    } else if (step == &TDizCustomWinsockPort::Socks5AuthReply) {
        socksStage_ = TSocksStage::Credentials;
    } else {
        socksStage_ = TSocksStage::Request;
    }
    packet.SetEnabled(true);
}

void TDizCustomWinsockPort::SendSocks(const std::vector<std::uint8_t>& bytes, bool secret) {
    TDizBaseDispatcher* d = CurrentDispatcher();
    if (d == nullptr) RaiseForCode(errPortNotOpen);
    // The credentials are not recorded by the trace or the log.
    const bool tracing = secret && d->Tracing();
    const bool logging = secret && d->Logging();
    if (tracing) d->PauseTrace();
    if (logging) d->PauseLog();
    // Nor do they stay in the output ring once the socket has taken them.
    if (secret) {
        if (TWsConnection* connection =
                NetDispatcher() != nullptr ? NetDispatcher()->Connection() : nullptr)
            connection->WipeOutputOnceSent();
    }
    const std::int32_t r = d->PutBlock(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (tracing) d->ResumeTrace();
    if (logging) d->ResumeLog();
    Check(r);
}

void TDizCustomWinsockPort::StartSocks4(bool withHostName) {
    ArmSocksPacket(Socks4ReplySize, &TDizCustomWinsockPort::Socks4Reply);
    const std::uint16_t port = ResolveWsPort();
    std::vector<std::uint8_t> request{0x04, 0x01};
    PutWordNetOrder(request, port);
    if (withHostName) {
        // 0.0.0.1: the proxy resolves the host name that follows the user id.
        request.insert(request.end(), {0x00, 0x00, 0x00, 0x01});
    } else {
        if (wsAddress_.empty()) throw EDizSocketException(wsaEDESTADDRREQ);
        bool cancelled = false;
        const std::vector<TSockAddr> addresses = ResolveHostAll(wsAddress_, cancelled);
        if (cancelled) {
            GiveUpSocks();
            return;
        }
        if (addresses.empty()) {
            EndSocks(errCannotResolveAddress);
            return;
        }
        // SOCKS 4 carries an IPv4 address only: the host's first one.
        const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                                     [](const TSockAddr& a) { return a.Family == NetAfInet; });
        if (v4 == addresses.end()) {
            EndSocks(errSocks4NoIPv4Address);
            return;
        }
        PutAddress(request, v4->Address4);
    }
    const std::string& user = socksInfo_.UserCode();
    request.insert(request.end(), user.begin(), user.end());
    request.push_back(0x00);
    if (withHostName) {
        request.insert(request.end(), wsAddress_.begin(), wsAddress_.end());
        request.push_back(0x00);
    }
    SendSocks(request, false);
}

void TDizCustomWinsockPort::Socks4Reply(const std::uint8_t* reply) {
    socksPacket_->SetEnabled(false);
    socksDone_ = true;
    socksStep_ = nullptr;
    const TSocksReplyOutcome outcome = ReadSocks4Reply({reply, Socks4ReplySize});
    if (outcome.Next != TSocksNext::Granted) EndSocks(outcome.Error);
}

void TDizCustomWinsockPort::StartSocks5() {
    ArmSocksPacket(Socks5MethodReplySize, &TDizCustomWinsockPort::Socks5MethodReply);
    SendSocks({0x05, 0x02, 0x00, 0x02}, false);
}

void TDizCustomWinsockPort::Socks5MethodReply(const std::uint8_t* reply) {
    socksPacket_->SetEnabled(false);
    const TSocksReplyOutcome outcome = ReadSocks5MethodReply({reply, Socks5MethodReplySize});
    switch (outcome.Next) {
        case TSocksNext::SendConnect:
            SendSocks5Connect();
            break;
        case TSocksNext::SendCredentials:
            SendSocks5Credentials();
            break;
        default:
            EndSocks(outcome.Next == TSocksNext::Fail ? outcome.Error : errSocksFailure);
            break;
    }
}

void TDizCustomWinsockPort::SendSocks5Credentials() {
    const std::string& user = socksInfo_.UserCode();
    std::string password = socksInfo_.Password();
    // Each field carries a one-byte length: longer ones cannot be sent.
    if (user.size() > 255 || password.size() > 255) {
        Wipe(password);
        EndSocks(errSocksFailure);
        return;
    }
    ArmSocksPacket(Socks5AuthReplySize, &TDizCustomWinsockPort::Socks5AuthReply);
    std::vector<std::uint8_t> request;
    request.reserve(3 + user.size() + password.size());
    request.push_back(0x01);
    request.push_back(static_cast<std::uint8_t>(user.size()));
    request.insert(request.end(), user.begin(), user.end());
    request.push_back(static_cast<std::uint8_t>(password.size()));
    request.insert(request.end(), password.begin(), password.end());
    Wipe(password);
    try {
        SendSocks(request, true);
    } catch (...) {
        Wipe(request);
        throw;
    }
    Wipe(request);
}

void TDizCustomWinsockPort::Socks5AuthReply(const std::uint8_t* reply) {
    socksPacket_->SetEnabled(false);
    const TSocksReplyOutcome outcome = ReadSocks5AuthReply({reply, Socks5AuthReplySize});
    if (outcome.Next != TSocksNext::SendConnect) {
        EndSocks(outcome.Next == TSocksNext::Fail ? outcome.Error : errSocksFailure);
        return;
    }
    SendSocks5Connect();
}

void TDizCustomWinsockPort::SendSocks5Connect() {
    ArmSocksPacket(Socks5ConnectReplyHeadSize, &TDizCustomWinsockPort::Socks5ConnectReply);
    const std::uint16_t port = ResolveWsPort();
    if (wsAddress_.empty()) throw EDizSocketException(wsaEDESTADDRREQ);
    bool cancelled = false;
    const std::vector<TSockAddr> addresses = ResolveHostAll(wsAddress_, cancelled);
    if (cancelled) {
        GiveUpSocks();
        return;
    }
    if (addresses.empty()) {
        EndSocks(errCannotResolveAddress);
        return;
    }
    // The host's first IPv4 address goes as type 1, as always; a host without one goes by
    // its first IPv6 address as type 4.
    const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                                 [](const TSockAddr& a) { return a.Family == NetAfInet; });
    std::vector<std::uint8_t> request{0x05, 0x01, 0x00};
    socksIPv6Request_ = v4 == addresses.end();
    if (socksIPv6Request_) {
        request.push_back(0x04);
        const std::array<std::uint8_t, 16>& bytes = addresses.front().Address6;
        request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
        request.push_back(0x01);
        PutAddress(request, v4->Address4);
    }
    PutWordNetOrder(request, port);
    SendSocks(request, false);
}

void TDizCustomWinsockPort::Socks5ConnectReply(const std::uint8_t* reply) {
    socksPacket_->SetEnabled(false);
    const TSocksReplyOutcome outcome =
        ReadSocks5ConnectReplyHead({reply, Socks5ConnectReplyHeadSize}, socksIPv6Request_);
    if (outcome.Next != TSocksNext::ReadRest) {
        EndSocks(outcome.Next == TSocksNext::Fail ? outcome.Error : errSocksFailure);
        return;
    }
    ArmSocksPacket(outcome.RestLength, &TDizCustomWinsockPort::Socks5FinalReply);
}

void TDizCustomWinsockPort::Socks5FinalReply(const std::uint8_t* /*reply*/) {
    socksPacket_->SetEnabled(false);
    socksStep_ = nullptr;
    socksDone_ = true;
}

}  // namespace vantor
