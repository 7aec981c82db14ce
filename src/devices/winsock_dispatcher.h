// TDizWinsockDispatcher: the dispatcher over one TCP connection, as client or single-client
// server.
//
// No worker threads: service passes run on the main thread, started by the connection's read
// notification (relayed to the hidden "awDispatch" window) and by a 50 ms timer on that
// window. A pass receives what is waiting into the connection's input ring, retries pending
// output, moves received bytes (after Telnet filtering) into the dispatch buffer and checks
// the triggers. Passes never nest.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/net_connection.h"
#include "dispatcher/base_dispatcher.h"
#include "platform/net.h"

namespace vantor {

// The window class of the dispatcher windows.
inline constexpr const char* DispatchWindowClass = "awDispatch";
// Period of the service timer.
inline constexpr std::uint32_t NetServicePeriodMs = 50;

class TDizWinsockDispatcher : public TDizBaseDispatcher {
public:
    explicit TDizWinsockDispatcher(TDizBaseComponent* owner);
    ~TDizWinsockDispatcher() override;

    // Called by the port before OpenConnected: the address and port in network order (the
    // address 0 for a server). The local address index selects nothing: the local end is
    // always bound to any local address (and to port 0 for a client).
    void SetAddresses(std::int32_t localAddressIndex, std::uint32_t address, bool telnet,
                      bool isClient, std::uint16_t port);
    // The same with addresses of either family (their ports are not used; port is in network
    // order). A client tries the addresses in order: when a connect fails, the next one, and
    // only the failure of the last reaches the port. A server listens on the first address,
    // or, given none, on every local address of both families: one IPv6 socket that takes
    // IPv4 too where the system allows it, else IPv4 as SetAddresses does.
    void SetAddressList(const std::vector<TSockAddr>& addresses, bool telnet, bool isClient,
                        std::uint16_t port);

    // The window that receives the connection notices (0x0B11, see net_device_socket.h):
    // the port's hidden window. None: notices are not delivered and clients are refused.
    void SetPortWindow(TWnd window) { portWindow_ = window; }
    TWnd PortWindow() const { return portWindow_; }

    TSockAddrIn& RemoteAddress() { return remoteAddress_; }
    // The peer in either family: the served client, or the address a client connects to
    // (family 0 when there is none). RemoteAddress holds its IPv4 form (0.0.0.0 for IPv6).
    const TSockAddr& PeerAddress() const { return peerAddress_; }
    void SetPeerAddress(const TSockAddr& address);
    void ClearPeerAddress();
    // The local address the own socket is bound to, in either family.
    const TSockAddr& BoundAddress() const { return boundAddress_; }
    // Client: a connect failed; gives the connection a fresh socket and starts a connect to
    // the next address. True while one is under way; false when none is left or none could
    // be started (error: the failure to report, the last one met).
    bool TryNextAddress(std::int32_t& error);
    const TSockAddrIn& LocalAddress() const { return localAddress_; }
    bool IsClient() const { return isClient_; }
    bool TelnetOn() const { return telnetOn_; }
    bool InService() const { return inService_; }
    TWsConnection* Connection() const { return connection_; }
    // The device socket freed the connection (program end): forget it.
    void ConnectionGone(TWsConnection* connection) {
        if (connection_ == connection) connection_ = nullptr;
    }

    // Ends the sending direction once everything queued has gone out: the peer reads the end
    // of the stream, receiving goes on. False while bytes are still waiting to be sent.
    bool EndSendingWhenSent();

    // One service pass; a read-only pass logs instead of checking the triggers.
    void NetworkServicePass(bool readOnly);

    // Device-layer operations.
    std::int32_t LineFunction(std::int32_t code) override;
    std::int32_t PurgeDevice(std::int32_t which) override;
    std::int32_t ReadDeviceErrors(TDeviceStatus& status) override;
    std::int32_t ClearDeviceEvents(std::uint32_t mask) override;
    std::int32_t ReadLineSettings(TLineSettings& settings) override;
    std::int32_t ReadCom(std::uint8_t* dest, std::int32_t max) override;
    std::int32_t WriteLineSettings(const TLineSettings& settings) override;
    std::int32_t WriteCom(const std::uint8_t* bytes, std::int32_t count) override;
    bool QueryDeviceFlag(std::int32_t& value) override;
    bool SetDeviceQueues(std::int32_t inSize, std::int32_t outSize) override;
    void StartService() override;
    void StopService() override;
    std::int32_t DeviceOutCount() override;
    std::int32_t DeviceInCount() override;
    std::int32_t OpenDevice(std::string_view name, std::int32_t inSize,
                            std::int32_t outSize) override;
    std::int32_t CloseDevice() override;
    std::int32_t ServiceNow() override;

private:
    static TLResult WindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
    friend void RegisterDispatchWindowClass();
    // The family of the first socket: the first address's; for a server on every address
    // IPv6 when the system has it.
    std::uint16_t FirstFamily() const;
    // Option, bind and notifications of the own socket; false with setupError_ set.
    bool PrepareOwnSocket(TSocket own);
    // Starts the connect to addresses_[addressIndex_] and, while that fails at once, to the
    // ones after it; false with setupError_ set when none could be started.
    bool StartConnect();

    bool inService_ = false;
    TSockAddrIn remoteAddress_;
    TSockAddrIn localAddress_;
    TSockAddr peerAddress_;
    TSockAddr boundAddress_;
    // The addresses to connect to in order (client) or to listen on (server: none for all).
    std::vector<TSockAddr> addresses_;
    std::size_t addressIndex_ = 0;
    std::uint16_t port_ = 0;  // network order
    // A server on every local address of both families.
    bool listenAll_ = false;
    bool isClient_ = true;
    bool telnetOn_ = false;
    TWnd portWindow_ = 0;
    TWsConnection* connection_ = nullptr;  // owned by the device socket
    // The socket error that made SetDeviceQueues fail, reported once by ReadDeviceErrors.
    std::int32_t setupError_ = 0;
    // A further pass is already posted to the window.
    bool passPosted_ = false;
};

// Registers the "awDispatch" window class (once).
void RegisterDispatchWindowClass();

}  // namespace vantor
