// TDizSocket: the socket layer component.
//
// It starts the platform's socket interface, owns a hidden message window on which socket
// notifications (0x0B11: socket in wParam, the event bit in the low 16 bits of lParam and an
// error code in the high 16 bits) arrive one at a time on the main thread, turns each into
// one of six virtual event operations, and offers thin socket operations that report
// failures the same way: the operation returns -1 and the error goes to HandleError (the
// would-block outcome of a non-blocking call stays silent where it is normal).
//
// The socket interface is built into the system, so there is no library to load: the layer is
// usable as soon as NetStartup says so (StartupCode 0). A layer that cannot start keeps its
// start-up code and every operation raises EDizSocketException "Winsock not initialized - ...".
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/components.h"
#include "platform/message_loop.h"
#include "platform/net.h"

namespace vantor {

// The socket notification message.
inline constexpr std::uint32_t MsgSocketNotify = 0x0B11;
// The window class of the socket layer's message window.
inline constexpr const char* SocketWindowClass = "DizSocketWindow";

class TDizSocket : public TDizBaseComponent {
public:
    using TSocketEvent = std::function<void(TDizSocket& sender, TSocket socket)>;
    using TSocketErrorEvent =
        std::function<void(TDizSocket& sender, TSocket socket, std::int32_t code)>;
    // Starts the platform's socket interface: 0 when usable; the version it offers goes to
    // *version (major in the low byte).
    using TStartupFunction = int (*)(std::uint16_t* version);

    explicit TDizSocket(TDizBaseComponent* owner = nullptr, TStartupFunction startup = NetStartup);
    ~TDizSocket() override;

    // Event handlers (none are set by the components of this system).
    TSocketEvent OnSocketAccept;
    TSocketEvent OnSocketConnect;
    TSocketEvent OnSocketClose;
    TSocketErrorEvent OnSocketError;
    TSocketEvent OnSocketRead;
    TSocketEvent OnSocketWrite;

    bool LibraryLoaded() const { return libraryLoaded_; }
    // 0 when usable; 9002, 9003 or the failure of the start-up otherwise.
    std::int32_t StartupCode() const { return startupCode_; }
    std::uint16_t StartupVersion() const { return startupVersion_; }
    TWnd MessageWindow() const { return window_; }

    // Raises EDizSocketException (not-initialized form) unless the layer is usable.
    void CheckUsable() const;

    std::int32_t LastSocketError() const;
    std::uint16_t HostToNetShort(std::uint16_t value) const;
    std::uint16_t NetToHostShort(std::uint16_t value) const;
    // A dotted address (at most 15 characters, nothing after it) in network order, or
    // NetInAddrNone when the text is not one.
    std::uint32_t ParseDottedAddress(std::string_view text) const;
    // The first address of a host (at most 255 characters) in network order; 0 on failure.
    std::uint32_t LookupHost(std::string_view name) const;
    // The same look-up on a worker thread while the calling (main) thread keeps processing
    // its messages; given up as soon as cancel() is true (0, with cancelled set).
    std::uint32_t LookupHostProcessing(std::string_view name, const std::function<bool()>& cancel,
                                       bool& cancelled) const;
    // Every address of a host in both families, in the order to try them (a numeric address
    // is itself), looked up on a worker thread while the calling (main) thread keeps
    // processing its messages; given up as LookupHostProcessing gives up (empty).
    std::vector<TSockAddr> LookupHostAllProcessing(std::string_view name, std::size_t maxCount,
                                                   const std::function<bool()>& cancel,
                                                   bool& cancelled) const;
    // The port of a TCP service in host order; 0 when the services table lacks it.
    std::uint16_t LookupTcpService(std::string_view name) const;

    // Raises EDizSocketException with the socket error on failure.
    TSocket CreateStreamSocket();
    // The same for a family (NetAfInet or NetAfInet6).
    TSocket CreateStreamSocket(std::uint16_t family);
    // The same operations with addresses of either family.
    TSocket AcceptConnection(TSocket socket, TSockAddr& address);
    std::int32_t BindSocket(TSocket socket, const TSockAddr& address);
    std::int32_t ConnectSocket(TSocket socket, const TSockAddr& address);
    // The accepted socket gets the notifications selected for the listening socket.
    TSocket AcceptConnection(TSocket socket, TSockAddrIn& address);
    std::int32_t BindSocket(TSocket socket, const TSockAddrIn& address);
    std::int32_t CloseSocket(TSocket socket);
    // Would-block is silent (a non-blocking connect always starts that way).
    std::int32_t ConnectSocket(TSocket socket, const TSockAddrIn& address);
    std::int32_t ListenSocket(TSocket socket, std::int32_t backlog);
    std::int32_t ReceiveData(TSocket socket, void* buffer, std::int32_t length, std::int32_t flags);
    std::int32_t SendData(TSocket socket, const void* buffer, std::int32_t length,
                          std::int32_t flags);
    // Selects the notifications (FD_* bits) that the message window receives for the socket.
    std::int32_t SelectEvents(TSocket socket, std::uint32_t events);
    std::int32_t SetSocketOption(TSocket socket, std::int32_t level, std::int32_t option,
                                 const void* value, std::int32_t length);

    // The six event operations, called for the notifications of the message window.
    virtual void HandleAccept(TSocket socket);
    virtual void HandleConnect(TSocket socket);
    virtual void HandleClose(TSocket socket);
    // Base: OnSocketError when set; otherwise raises EDizSocketException with the code.
    virtual void HandleError(TSocket socket, std::int32_t code);
    virtual void HandleRead(TSocket socket);
    virtual void HandleWrite(TSocket socket);

    // Dispatches one notification as the message window does (for the window procedure).
    void DispatchNotification(TSocket socket, std::uint32_t lParam);

protected:
    // True (once) inside HandleError when the error came with a notification of the message
    // window rather than from a failing operation.
    bool TakeNotifiedFlag() { return std::exchange(notifiedError_, false); }

private:
    TLResult WindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
    // Reports the last socket error through HandleError unless it is would-block and that is
    // silent for the operation.
    void ReportLastError(TSocket socket, bool wouldBlockSilent);

    bool libraryLoaded_ = false;
    std::int32_t startupCode_ = 0;
    std::uint16_t startupVersion_ = 0;
    TWnd window_ = 0;
    bool notifiedError_ = false;
    // Notifications selected per socket (accepted sockets inherit those of their listener).
    std::unordered_map<TSocket, std::uint32_t> selected_;
};

}  // namespace vantor
