// TDizSocket: start-up, message window, socket operations and event dispatch.
#include "devices/socket.h"

#include <exception>

#include "dispatcher/base_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"

namespace vantor {

namespace {

// Compared with the version the startup function writes into startupVersion_; a mismatch is stored
// in startupCode_ but does not stop the window from being created.
constexpr std::uint16_t RequiredVersion = 0x0101;  // 1.1
// WindowProc answers this message with 1 and every other unhandled message with 0.
constexpr std::uint32_t WmQueryEndSession = 0x0011;

}  // namespace

// A null startup function counts as a failed load, and any nonzero startup result is kept in
// startupCode_ with an early return, so no window is created; from then on CheckUsable throws in
// every socket operation.
TDizSocket::TDizSocket(TDizBaseComponent* owner, TStartupFunction startup)
    : TDizBaseComponent(owner) {
    // The socket interface is part of the system: nothing to load.
    libraryLoaded_ = true;
    const int rc = startup != nullptr ? startup(&startupVersion_) : errWinsockLoadFailed;
    if (rc != 0) {
        startupCode_ = rc;
        return;
    }
    if (startupVersion_ != RequiredVersion) startupCode_ = errWinsockWrongVersion;
    // The class is registered with a procedure that returns 0; the window made from it gets its
    // own procedure bound to this object, so notifications reach WindowProc and
    // DispatchNotification.
    RegisterWindowClass(SocketWindowClass,
                        [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
    window_ = CreateWindowOfClass(
        SocketWindowClass, [this](TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
            return WindowProc(wnd, msg, wParam, lParam);
        });
}

// Stops notifications for every socket still recorded in selected_, then destroys the window if
// there is one (the startup-failure path leaves it uncreated).
TDizSocket::~TDizSocket() {
    for (const auto& [socket, events] : selected_) UnwatchSocket(socket);
    selected_.clear();
    if (window_ != 0) DestroyWindow(window_);
}

// Any exception from a handler ends here, including the EDizSocketException that HandleError
// throws when no OnSocketError is set.
TLResult TDizSocket::WindowProc(TWnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
    try {
        if (msg == MsgSocketNotify) {
            DispatchNotification(static_cast<TSocket>(wParam), static_cast<std::uint32_t>(lParam));
            return 0;
        }
        if (msg == WmQueryEndSession) return 1;
    } catch (...) {
        // The program's standard exception display; nothing leaves the window procedure.
        DisplayThreadException(std::current_exception());
    }
    return 0;
}

void TDizSocket::DispatchNotification(TSocket socket, std::uint32_t lParam) {
    // The high 16 bits of lParam carry the error and the low 16 bits the event; any nonzero error
    // goes to HandleError whatever the event bits are.
    const std::int32_t error = static_cast<std::int32_t>((lParam >> 16) & 0xFFFF);
    if (error != 0) {
        // The flag is true only while HandleError runs for a notification, and it is cleared on
        // both normal and exceptional exit so it never stays set.
        notifiedError_ = true;
        try {
            HandleError(socket, error);
        } catch (...) {
            notifiedError_ = false;
            throw;
        }
        notifiedError_ = false;
        return;
    }
    // Only a single event value is matched; combined or unknown bits fall to default and are
    // ignored.
    switch (lParam & 0xFFFF) {
        case FD_READ:
            HandleRead(socket);
            break;
        case FD_WRITE:
            HandleWrite(socket);
            break;
        case FD_ACCEPT:
            HandleAccept(socket);
            break;
        case FD_CONNECT:
            HandleConnect(socket);
            break;
        case FD_CLOSE:
            HandleClose(socket);
            break;
        default:
            break;
    }
}

void TDizSocket::CheckUsable() const {
    // Called first by every operation that touches the socket interface; a startup or version
    // failure turns each of them into an exception.
    if (startupCode_ != 0) throw EDizSocketException::NotInitialized(startupCode_);
}

// Reads the error at once so no later call can overwrite it; with wouldBlockSilent a would-block
// result returns quietly, and every other error goes to HandleError.
void TDizSocket::ReportLastError(TSocket socket, bool wouldBlockSilent) {
    const int code = NetLastError();
    if (wouldBlockSilent && code == wsaEWOULDBLOCK) return;
    HandleError(socket, code);
}

std::int32_t TDizSocket::LastSocketError() const {
    CheckUsable();
    return NetLastError();
}

std::uint16_t TDizSocket::HostToNetShort(std::uint16_t value) const {
    CheckUsable();
    return NetHostToNetShort(value);
}

std::uint16_t TDizSocket::NetToHostShort(std::uint16_t value) const {
    CheckUsable();
    return vantor::NetToHostShort(value);
}

std::uint32_t TDizSocket::ParseDottedAddress(std::string_view text) const {
    CheckUsable();
    return NetParseDottedAddress(text);
}

std::uint32_t TDizSocket::LookupHost(std::string_view name) const {
    CheckUsable();
    // Names are cut to 255 characters before the lookup, here and in the other lookup functions.
    return NetLookupHost(name.substr(0, 255));
}

std::uint32_t TDizSocket::LookupHostProcessing(std::string_view name,
                                               const std::function<bool()>& cancel,
                                               bool& cancelled) const {
    CheckUsable();
    return NetLookupHostProcessing(name.substr(0, 255), cancel, &cancelled);
}

std::vector<TSockAddr> TDizSocket::LookupHostAllProcessing(std::string_view name,
                                                           std::size_t maxCount,
                                                           const std::function<bool()>& cancel,
                                                           bool& cancelled) const {
    CheckUsable();
    return NetLookupHostAllProcessing(name.substr(0, 255), maxCount, cancel, &cancelled);
}

std::uint16_t TDizSocket::LookupTcpService(std::string_view name) const {
    CheckUsable();
    return NetLookupTcpService(name.substr(0, 255));
}

// Unlike the other operations, a creation failure throws rather than going through HandleError.
TSocket TDizSocket::CreateStreamSocket() {
    CheckUsable();
    const TSocket socket = NetCreateStreamSocket();
    if (socket == InvalidSocket) throw EDizSocketException(NetLastError());
    return socket;
}

TSocket TDizSocket::CreateStreamSocket(std::uint16_t family) {
    CheckUsable();
    const TSocket socket = NetCreateStreamSocket(family);
    if (socket == InvalidSocket) throw EDizSocketException(NetLastError());
    return socket;
}

// The address is zeroed and given the IPv4 family even when the accept fails; when the accepted
// address cannot be converted, only its port is copied across.
TSocket TDizSocket::AcceptConnection(TSocket socket, TSockAddrIn& address) {
    TSockAddr any;
    const TSocket accepted = AcceptConnection(socket, any);
    // An IPv6 client of a dual-stack listener has no IPv4 address: it shows as 0.0.0.0.
    address = TSockAddrIn{};
    address.Family = NetAfInet;
    if (accepted != InvalidSocket && !NetSockAddrToIn(any, &address)) address.Port = any.Port;
    return accepted;
}

TSocket TDizSocket::AcceptConnection(TSocket socket, TSockAddr& address) {
    CheckUsable();
    const TSocket accepted = NetAcceptAny(socket, &address);
    // Re-armed before the result is checked, so a failed accept still brings further accept
    // notifications.
    ReenableSocketEvents(socket, FD_ACCEPT);
    if (accepted == InvalidSocket) {
        ReportLastError(socket, false);
        return InvalidSocket;
    }
    // Like the socket library, the new socket inherits its listener's notifications.
    const auto it = selected_.find(socket);
    // Only a listener recorded in selected_ passes its mask on, and only while a window exists;
    // otherwise the new socket gets no notifications.
    if (it != selected_.end() && window_ != 0) {
        selected_[accepted] = it->second;
        WatchSocket(accepted, window_, MsgSocketNotify, it->second);
    }
    return accepted;
}

std::int32_t TDizSocket::BindSocket(TSocket socket, const TSockAddrIn& address) {
    CheckUsable();
    const TSockAddrIn copy = address;
    if (NetBind(socket, copy) != 0) {
        ReportLastError(socket, false);
        return -1;
    }
    return 0;
}

std::int32_t TDizSocket::BindSocket(TSocket socket, const TSockAddr& address) {
    CheckUsable();
    if (NetBind(socket, address) != 0) {
        ReportLastError(socket, false);
        return -1;
    }
    return 0;
}

std::int32_t TDizSocket::ConnectSocket(TSocket socket, const TSockAddr& address) {
    CheckUsable();
    if (NetConnect(socket, address) != 0) {
        ReportLastError(socket, true);
        return -1;
    }
    return 0;
}

std::int32_t TDizSocket::CloseSocket(TSocket socket) {
    CheckUsable();
    // The socket is unwatched only if it was recorded, and the entry goes before the close so a
    // failed close does not leave it in the map.
    if (selected_.erase(socket) != 0) UnwatchSocket(socket);
    if (NetClose(socket) != 0) {
        ReportLastError(socket, false);
        return -1;
    }
    return 0;
}

std::int32_t TDizSocket::ConnectSocket(TSocket socket, const TSockAddrIn& address) {
    CheckUsable();
    const TSockAddrIn copy = address;
    if (NetConnect(socket, copy) != 0) {
        ReportLastError(socket, true);
        return -1;
    }
    return 0;
}

std::int32_t TDizSocket::ListenSocket(TSocket socket, std::int32_t backlog) {
    CheckUsable();
    if (NetListen(socket, backlog) != 0) {
        ReportLastError(socket, true);
        return -1;
    }
    return 0;
}

std::int32_t TDizSocket::ReceiveData(TSocket socket, void* buffer, std::int32_t length,
                                     std::int32_t flags) {
    CheckUsable();
    const int n = NetRecv(socket, buffer, length, flags);
    // A receive re-arms the read notification, as with the socket library.
    ReenableSocketEvents(socket, FD_READ);
    if (n < 0) {
        ReportLastError(socket, true);
        return -1;
    }
    return n;
}

std::int32_t TDizSocket::SendData(TSocket socket, const void* buffer, std::int32_t length,
                                  std::int32_t flags) {
    CheckUsable();
    const int n = NetSend(socket, buffer, length, flags);
    if (n < 0) {
        // A full send buffer: the write notification tells when there is room again.
        if (NetLastError() == wsaEWOULDBLOCK) ReenableSocketEvents(socket, FD_WRITE);
        ReportLastError(socket, true);
        return -1;
    }
    return n;
}

std::int32_t TDizSocket::SelectEvents(TSocket socket, std::uint32_t events) {
    CheckUsable();
    // With no window, or when watching fails, the call reports a not-a-socket error. A mask of 0
    // removes the entry, so AcceptConnection stops copying notifications from this socket.
    if (window_ == 0 || !WatchSocket(socket, window_, MsgSocketNotify, events)) {
        NetSetLastError(wsaENOTSOCK);
        ReportLastError(socket, false);
        return -1;
    }
    if (events != 0)
        selected_[socket] = events;
    else
        selected_.erase(socket);
    return 0;
}

std::int32_t TDizSocket::SetSocketOption(TSocket socket, std::int32_t level, std::int32_t option,
                                         const void* value, std::int32_t length) {
    CheckUsable();
    if (NetSetSockOpt(socket, level, option, value, length) != 0) {
        ReportLastError(socket, false);
        return -1;
    }
    return 0;
}

void TDizSocket::HandleAccept(TSocket socket) {
    if (OnSocketAccept) OnSocketAccept(*this, socket);
}

void TDizSocket::HandleConnect(TSocket socket) {
    if (OnSocketConnect) OnSocketConnect(*this, socket);
}

void TDizSocket::HandleClose(TSocket socket) {
    if (OnSocketClose) OnSocketClose(*this, socket);
}

// With no OnSocketError set, the code becomes an exception; for a notification WindowProc catches
// it and shows it.
void TDizSocket::HandleError(TSocket socket, std::int32_t code) {
    if (OnSocketError) {
        OnSocketError(*this, socket, code);
        return;
    }
    throw EDizSocketException(code);
}

// Each event handler is optional; with none set the notification is dropped.
void TDizSocket::HandleRead(TSocket socket) {
    if (OnSocketRead) OnSocketRead(*this, socket);
}

void TDizSocket::HandleWrite(TSocket socket) {
    if (OnSocketWrite) OnSocketWrite(*this, socket);
}

}  // namespace vantor
