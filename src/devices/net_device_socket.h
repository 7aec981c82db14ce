// TDizDeviceSocket: the one socket component of the network device layer.
//
// It owns every TWsConnection and receives all socket notifications: a read notification
// runs a service pass of the connection's dispatcher; accept, connect, close and errors are
// turned into the connection's state and passed to the port's window as 0x0B11 notices
// (wParam: 8 accept, 16 connect, 32 the far end closed a client connection, 48 the served
// client went away, anything else a socket error number; lParam: the client's IPv4 address
// for 8 (0 for an IPv6 client: the dispatcher's PeerAddress has it), else 0). For 8 the
// window's result decides: 1 accepts the client.
//
// Errors found inside an operation (a receive or send that fails in the middle of a service
// pass) are not passed on there and then: they come back as a posted error notification and
// are handled at the top of the message loop, so no port handler ever runs inside a pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/net_connection.h"
#include "devices/socket.h"
#include "platform/sync.h"

namespace vantor {

class TDizWinsockDispatcher;

// Notice codes of the device socket to the port's window (wParam of 0x0B11).
inline constexpr std::uint32_t NetNoticeAccept = 8;
inline constexpr std::uint32_t NetNoticeConnect = 16;
inline constexpr std::uint32_t NetNoticeClosed = 32;
inline constexpr std::uint32_t NetNoticeClientLeft = 48;

class TDizDeviceSocket : public TDizSocket {
public:
    explicit TDizDeviceSocket(TStartupFunction startup = NetStartup);
    ~TDizDeviceSocket() override;

    // Sent in the Telnet terminal-type answer.
    const std::string& TerminalType() const { return terminalType_; }
    TRecursiveLock& ConnectionLock() { return connectionLock_; }

    // Creates a connection with its own socket of the family (raises EDizSocketException on
    // failure).
    TWsConnection* CreateConnection(std::int32_t inSize, std::int32_t outSize,
                                    std::uint16_t family = NetAfInet);
    // Closes the connection's sockets and frees it; resets the look-up cache.
    void FreeConnection(TWsConnection* connection);
    // The connection whose peer or own socket is the socket, through a one-entry cache.
    TWsConnection* FindConnection(TSocket socket);
    // The connection with this serial number, if it still exists.
    TWsConnection* FindConnectionBySerial(std::uint64_t serial);
    void ResetLookupCache();
    std::size_t ConnectionCount() const { return connections_.size(); }

    // Runs a service pass of the connection's dispatcher (through its window).
    void NotifyDispatcher(TSocket socket);
    // Sends 0x0B11 (code, extra) to the window of the port that owns the connection's
    // dispatcher, with the dispatcher's in-notification flag set meanwhile. 0 when there is
    // no dispatcher or no port window.
    TLResult NotifyPort(TSocket socket, std::uint32_t code, std::uint32_t extra);

    void HandleAccept(TSocket socket) override;
    void HandleConnect(TSocket socket) override;
    void HandleClose(TSocket socket) override;
    void HandleError(TSocket socket, std::int32_t code) override;
    void HandleRead(TSocket socket) override;
    void HandleWrite(TSocket socket) override;

private:
    TLResult NotifyPort(TWsConnection& connection, std::uint32_t code, std::uint32_t extra);
    // Ends the data side of a connection whose peer went away: no more receiving or sending
    // on it, carrier off; a served client's socket is closed.
    void DropPeer(TWsConnection& connection);

    std::string terminalType_ = "vt100";
    TRecursiveLock connectionLock_;
    std::vector<std::unique_ptr<TWsConnection>> connections_;
    TSocket cachedSocket_ = InvalidSocket;
    TWsConnection* cachedConnection_ = nullptr;
};

// The device socket of the process, created (with the "awDispatch" window class) on first use
// on the main thread.
TDizDeviceSocket& DeviceSocket();
// Frees the device socket (program end); the next DeviceSocket() creates a new one.
void FreeDeviceSocket();
// Connection-ending socket errors: the peer is gone.
bool IsConnectionLostError(std::int32_t code);

}  // namespace vantor
