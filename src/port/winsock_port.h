// TDizCustomWinsockPort / TDizWinsockPort: the port component on a serial device or over one
// TCP connection.
//
// With DeviceLayer dlWin32 the port is the serial port of TDizCustomComPort. With dlWinsock it
// opens a TDizWinsockDispatcher: as a client it connects to WsAddress:WsPort (optionally
// through a SOCKS 4, 4a or 5 proxy named by WsSocksServerInfo), as a server it listens on
// WsPort and serves one client at a time.
//
// Hosts (WsAddress, the proxy's address, WsListenAddress) are names or numeric addresses of
// either family: a dotted IPv4 address or an IPv6 address, bare or in brackets ("::1",
// "[::1]"). A name is looked up for both families and the client tries its addresses in the
// resolver's order, the next one when a connect fails. A server listens on every local
// address of both families unless WsListenAddress names one. The connection completes after the
// open: OnWsConnect tells when; a refused or broken connection arrives as OnWsError and (client)
// closes the port by itself; a client whose far end closes gets OnWsDisconnect and closes.
//
// The SOCKS negotiation runs inside the open (the open waits for it, processing window
// messages, at most SocksReplyTimeout milliseconds). A failure is reported through OnWsError
// when it is set, and the port then closes by itself; without OnWsError the open raises
// EDizSocketException with the code. The SOCKS 5 password is never traced, logged or shown.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"
#include "port/com_port.h"

namespace vantor {

class TDizDataPacket;
class TDizWinsockDispatcher;

enum TWsMode : std::uint8_t { wsClient = 0, wsServer = 1 };
enum TDizSocksVersion : std::uint8_t { svNone = 0, svSocks4 = 1, svSocks4a = 2, svSocks5 = 3 };

// An IPv4 address in network byte order.
struct TInAddr {
    std::uint32_t S_addr = 0;
};

// Messages of the network hook of the port's hidden window.
inline constexpr std::uint32_t MsgWsNotify = 0x0B11;
inline constexpr std::uint32_t MsgWsSelfClose = 0x0B12;
// Longest wait for a SOCKS proxy's reply.
inline constexpr std::uint32_t DefaultSocksReplyTimeoutMs = 30000;

// The proxy settings.
class TDizSocksServerInfo {
public:
    TDizSocksServerInfo() = default;
    ~TDizSocksServerInfo();
    TDizSocksServerInfo(const TDizSocksServerInfo&) = delete;
    TDizSocksServerInfo& operator=(const TDizSocksServerInfo&) = delete;

    const std::string& Address() const { return address_; }
    void SetAddress(const std::string& value) { address_ = value; }
    // The SOCKS 5 password. Kept in memory only; wiped when replaced or destroyed.
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value);
    std::uint16_t Port() const { return port_; }
    void SetPort(std::uint16_t value) { port_ = value; }
    TDizSocksVersion SocksVersion() const { return socksVersion_; }
    void SetSocksVersion(TDizSocksVersion value) { socksVersion_ = value; }
    const std::string& UserCode() const { return userCode_; }
    void SetUserCode(const std::string& value) { userCode_ = value; }

private:
    std::string address_;
    std::string password_;
    std::uint16_t port_ = 0;
    TDizSocksVersion socksVersion_ = svNone;
    std::string userCode_;
};

class TDizCustomWinsockPort;

using TWsAcceptEvent =
    std::function<void(TDizCustomWinsockPort& Sender, TInAddr Addr, bool& Accept)>;
using TWsNotifyEvent = std::function<void(TDizCustomWinsockPort& Sender)>;
using TWsErrorEvent = std::function<void(TDizCustomWinsockPort& Sender, std::int32_t ErrCode)>;

// The step of a SOCKS negotiation a failure came in, so that a program can say which: the
// proxy could not be reached, it accepts none of the offered ways to log in, it refused the
// user and password, or it refused (or failed) the request for the destination.
enum class TSocksStage { None, Proxy, Method, Credentials, Request };

class TDizCustomWinsockPort : public TDizCustomComPort {
public:
    explicit TDizCustomWinsockPort(TDizBaseComponent* owner = nullptr);
    ~TDizCustomWinsockPort() override;

    // ----- network properties (raise EDizSocketException 9006 when changed while open) -----
    const std::string& WsAddress() const { return wsAddress_; }
    void SetWsAddress(const std::string& value);
    // Refreshed from the machine's IPv4 addresses at every read.
    const std::vector<std::string>& WsLocalAddresses();
    void SetWsLocalAddresses(const std::vector<std::string>& value) { localAddresses_ = value; }
    std::int32_t WsLocalAddressIndex() const { return wsLocalAddressIndex_; }
    void SetWsLocalAddressIndex(std::int32_t value) { wsLocalAddressIndex_ = value; }
    TWsMode WsMode() const { return wsMode_; }
    void SetWsMode(TWsMode value);
    const std::string& WsPort() const { return wsPort_; }
    void SetWsPort(const std::string& value);
    // Server: the local address to listen on (a numeric address or a name; its first
    // address is taken); empty, the default, listens on every address of both families.
    // Changed like WsAddress (trimmed; 9006 while open).
    const std::string& WsListenAddress() const { return wsListenAddress_; }
    void SetWsListenAddress(const std::string& value);
    // The peer's numeric address ("192.0.2.7", "::1"): the served client, or the host a
    // client connects to or reached; empty when there is none. OnWsAccept's TInAddr holds an
    // IPv4 client's address and 0 for an IPv6 client; this tells both.
    std::string WsPeerAddressText() const;
    TDizSocksServerInfo& WsSocksServerInfo() { return socksInfo_; }
    const TDizSocksServerInfo& WsSocksServerInfo() const { return socksInfo_; }
    bool WsTelnet() const { return wsTelnet_; }
    void SetWsTelnet(bool value) { wsTelnet_ = value; }
    // Longest wait for each SOCKS reply, in milliseconds; 10060 is reported when it passes.
    std::uint32_t SocksReplyTimeout() const { return socksReplyTimeoutMs_; }
    void SetSocksReplyTimeout(std::uint32_t ms) { socksReplyTimeoutMs_ = ms; }

    // The terminal behind the port, for the Telnet options that describe it: the type named
    // in the terminal-type answer ("vt100" unless set) and the size in cells reported to a
    // peer that asks for it (NAWS; 0 x 0 until set). Both may change at any time; a size
    // change reaches the peer at once while it has the option on.
    const std::string& TerminalType() const { return terminalType_; }
    void SetTerminalType(const std::string& value);
    std::int32_t TerminalCols() const { return terminalCols_; }
    std::int32_t TerminalRows() const { return terminalRows_; }
    void SetTerminalSize(std::int32_t cols, std::int32_t rows);

    // For a file transfer: asks a Telnet peer for binary in both directions (see
    // TWsConnection::RequestBinary). True when the request was made: the port is open on a
    // connection with Telnet on. RestoreTelnetBinary takes back what the request turned on.
    bool RequestTelnetBinary();
    void RestoreTelnetBinary();

    // The connection is established (set by HandleWsConnect, cleared by HandleWsDisconnect).
    bool WsConnected() const { return connected_; }

    // ----- events -----
    TWsAcceptEvent OnWsAccept;
    TWsNotifyEvent OnWsConnect;
    TWsNotifyEvent OnWsDisconnect;
    TWsErrorEvent OnWsError;

    // ----- overridden operations -----
    std::unique_ptr<TDizBaseDispatcher> CreateDispatcher() override;
    void DeviceLayerChanged() override;
    std::int32_t OpenDispatcher() override;
    void CheckComNumber() override;
    void ManageComWindow(bool create) override;
    void SetUseMSRShadow(bool value) override;
    void NotifyOpened() override;
    void NotifyClosed() override;
    void OpenNow() override;

    // ----- event operations -----
    virtual bool HandleWsAccept(TInAddr address);
    virtual void HandleWsConnect();
    virtual void HandleWsDisconnect();
    virtual void HandleWsError(std::int32_t code);

protected:
    TLResult NetworkHook(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);

private:
    TDizWinsockDispatcher* NetDispatcher() const;
    void RefreshLocalAddresses();
    // WsPort as a TCP port in host order; raises 9005 when it names none.
    std::uint16_t ResolveWsPort() const;
    // Gives the connection (when there is one) the terminal's type and size.
    void ApplyTerminalInfo();
    // The addresses of a host (numeric or a name) of both families in the order to try them,
    // empty when it cannot be resolved. A name is looked up on a worker thread while the main
    // thread keeps processing messages; a close asked for meanwhile (or the end of the proxy's
    // connection) gives the look-up up: empty with cancelled set.
    std::vector<TSockAddr> ResolveHostAll(const std::string& host, bool& cancelled) const;
    // The look-up is to be given up: the port is to close.
    bool ResolveCancelled() const;
    std::int32_t OpenSocksDispatcher();

public:
    // The step the last SOCKS negotiation was in when it ended (None when no proxy is used).
    TSocksStage SocksStage() const { return socksStage_; }

private:
    // The negotiation.
    void RunSocksNegotiation();
    void ArmSocksPacket(std::int32_t size,
                        void (TDizCustomWinsockPort::*step)(const std::uint8_t*));
    void SendSocks(const std::vector<std::uint8_t>& bytes, bool secret);
    void EndSocks(std::int32_t error);
    // A look-up of the negotiation was given up (see ResolveCancelled).
    void GiveUpSocks();
    void StartSocks4(bool withHostName);
    void StartSocks5();
    void SendSocks5Credentials();
    void SendSocks5Connect();
    void Socks4Reply(const std::uint8_t* reply);
    void Socks5MethodReply(const std::uint8_t* reply);
    void Socks5AuthReply(const std::uint8_t* reply);
    void Socks5ConnectReply(const std::uint8_t* reply);
    void Socks5FinalReply(const std::uint8_t* reply);

    std::string wsAddress_;
    std::vector<std::string> localAddresses_;
    std::int32_t wsLocalAddressIndex_ = 0;
    TWsMode wsMode_ = wsClient;
    std::string wsPort_ = "telnet";
    std::string wsListenAddress_;
    TDizSocksServerInfo socksInfo_;
    bool wsTelnet_ = true;
    bool connected_ = false;
    std::uint32_t socksReplyTimeoutMs_ = DefaultSocksReplyTimeoutMs;
    std::string terminalType_ = "vt100";
    std::int32_t terminalCols_ = 0;
    std::int32_t terminalRows_ = 0;

    // SOCKS negotiation state.
    std::unique_ptr<TDizDataPacket> socksPacket_;
    void (TDizCustomWinsockPort::*socksStep_)(const std::uint8_t*) = nullptr;
    bool negotiating_ = false;
    bool socksDone_ = false;
    std::int32_t socksError_ = 0;
    bool socksReported_ = false;
    bool socksCloseRequested_ = false;
    TSocksStage socksStage_ = TSocksStage::None;
    // The SOCKS 5 request named an IPv6 destination: the reply may bind one too.
    bool socksIPv6Request_ = false;
    std::exception_ptr socksException_;

    struct TOpenGivenUp;
};

// The port with the network properties and events published.
class TDizWinsockPort : public TDizCustomWinsockPort {
public:
    using TDizCustomWinsockPort::TDizCustomWinsockPort;
};

}  // namespace vantor
