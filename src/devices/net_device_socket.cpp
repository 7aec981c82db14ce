// TDizDeviceSocket: connections, routing of socket notifications, notices to the port.
#include "devices/net_device_socket.h"

#include <algorithm>
#include <mutex>

#include "devices/winsock_dispatcher.h"
#include "errors/error_codes.h"
#include "platform/scope_exit.h"

namespace vantor {

namespace {

std::unique_ptr<TDizDeviceSocket>& DeviceSocketHolder() {
    // The message loop is brought up before the holder exists, so that at program end the
    // holder (and the device socket's window) goes first and the loop after it.
    static std::unique_ptr<TDizDeviceSocket> holder = [] {
        IsWindowClassRegistered(DispatchWindowClass);
        return std::unique_ptr<TDizDeviceSocket>();
    }();
    return holder;
}

// Keeps a dispatcher's in-notification flag set while a notice runs and puts the previous
// value back afterwards (also when the notice raises).
auto EnterNotification(TDizBaseDispatcher& dispatcher) {
    const bool previous = dispatcher.InNotification();
    dispatcher.SetInNotification(true);
    return OnScopeExit([&dispatcher, previous] { dispatcher.SetInNotification(previous); });
}

}  // namespace

bool IsConnectionLostError(std::int32_t code) {
    switch (code) {
        case wsaENETDOWN:
        case wsaENETUNREACH:
        case wsaENETRESET:
        case wsaECONNABORTED:
        case wsaECONNRESET:
        case wsaENOTCONN:
        case wsaESHUTDOWN:
        case wsaETIMEDOUT:
        case wsaEHOSTDOWN:
        case wsaEHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

TDizDeviceSocket& DeviceSocket() {
    auto& holder = DeviceSocketHolder();
    if (!holder) {
        RegisterDispatchWindowClass();
        holder = std::make_unique<TDizDeviceSocket>();
    }
    return *holder;
}

void FreeDeviceSocket() {
    DeviceSocketHolder().reset();
}

TDizDeviceSocket::TDizDeviceSocket(TStartupFunction startup) : TDizSocket(nullptr, startup) {}

TDizDeviceSocket::~TDizDeviceSocket() {
    std::lock_guard lock(connectionLock_);
    for (auto& connection : connections_) {
        connection->CloseSockets();
        if (TDizWinsockDispatcher* dispatcher = connection->OwnerDispatcher())
            dispatcher->ConnectionGone(connection.get());
    }
    connections_.clear();
    ResetLookupCache();
}

TWsConnection* TDizDeviceSocket::CreateConnection(std::int32_t inSize, std::int32_t outSize,
                                                  std::uint16_t family) {
    std::lock_guard lock(connectionLock_);
    connections_.push_back(std::make_unique<TWsConnection>(*this, inSize, outSize, family));
    return connections_.back().get();
}

void TDizDeviceSocket::FreeConnection(TWsConnection* connection) {
    std::lock_guard lock(connectionLock_);
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const auto& c) { return c.get() == connection; });
    if (it == connections_.end()) return;
    (*it)->CloseSockets();
    if (TDizWinsockDispatcher* dispatcher = (*it)->OwnerDispatcher())
        dispatcher->ConnectionGone(it->get());
    connections_.erase(it);
    ResetLookupCache();
}

void TDizDeviceSocket::ResetLookupCache() {
    std::lock_guard lock(connectionLock_);
    cachedSocket_ = InvalidSocket;
    cachedConnection_ = nullptr;
}

TWsConnection* TDizDeviceSocket::FindConnection(TSocket socket) {
    if (socket == InvalidSocket) return nullptr;
    std::lock_guard lock(connectionLock_);
    // The cache is checked against the connection's sockets: socket numbers are reused.
    if (socket == cachedSocket_ && cachedConnection_ != nullptr &&
        (cachedConnection_->PeerSocket() == socket || cachedConnection_->OwnSocket() == socket))
        return cachedConnection_;
    for (const auto& connection : connections_) {
        if (connection->PeerSocket() == socket || connection->OwnSocket() == socket) {
            cachedSocket_ = socket;
            cachedConnection_ = connection.get();
            return cachedConnection_;
        }
    }
    return nullptr;
}

TWsConnection* TDizDeviceSocket::FindConnectionBySerial(std::uint64_t serial) {
    std::lock_guard lock(connectionLock_);
    for (const auto& connection : connections_)
        if (connection->Serial() == serial) return connection.get();
    return nullptr;
}

void TDizDeviceSocket::NotifyDispatcher(TSocket socket) {
    TWsConnection* connection = FindConnection(socket);
    if (connection == nullptr || connection->OwnerDispatcher() == nullptr) return;
    TDizWinsockDispatcher* dispatcher = connection->OwnerDispatcher();
    if (dispatcher->DispatcherWindow() != 0)
        SendMessage(dispatcher->DispatcherWindow(), MsgSocketNotify,
                    static_cast<TWParam>(connection->OwnSocket()), 0);
}

TLResult TDizDeviceSocket::NotifyPort(TSocket socket, std::uint32_t code, std::uint32_t extra) {
    TWsConnection* connection = FindConnection(socket);
    return connection != nullptr ? NotifyPort(*connection, code, extra) : 0;
}

TLResult TDizDeviceSocket::NotifyPort(TWsConnection& connection, std::uint32_t code,
                                      std::uint32_t extra) {
    TDizWinsockDispatcher* dispatcher = connection.OwnerDispatcher();
    if (dispatcher == nullptr) return 0;
    const TWnd window = dispatcher->PortWindow();
    if (window == 0 || !IsWindow(window)) return 0;
    const auto scope = EnterNotification(*dispatcher);
    return SendMessage(window, MsgSocketNotify, static_cast<TWParam>(code),
                       static_cast<TLParam>(extra));
}

void TDizDeviceSocket::DropPeer(TWsConnection& connection) {
    const TSocket peer = connection.PeerSocket();
    if (TDizWinsockDispatcher* dispatcher = connection.OwnerDispatcher())
        dispatcher->ClearPeerAddress();
    connection.SetPeerSocket(InvalidSocket);
    connection.SetConnected(0);
    connection.SetDropped(true);
    connection.DiscardReplies();
    if (!connection.IsClient()) {
        // Nothing meant for this client may reach the next one.
        connection.PurgeOutput();
        if (peer != InvalidSocket && peer != connection.OwnSocket()) CloseSocket(peer);
    }
}

void TDizDeviceSocket::HandleAccept(TSocket socket) {
    TWsConnection* connection = FindConnection(socket);
    if (connection == nullptr || connection->OwnerDispatcher() == nullptr ||
        socket != connection->OwnSocket()) {
        TDizSocket::HandleAccept(socket);
        return;
    }
    TDizWinsockDispatcher* dispatcher = connection->OwnerDispatcher();
    if (connection->PeerSocket() != InvalidSocket) {
        // One client at a time: the newcomer is accepted and closed at once; the served
        // client and its address stay as they are.
        TSockAddrIn newcomer;
        const TSocket extra = AcceptConnection(socket, newcomer);
        if (extra != InvalidSocket) CloseSocket(extra);
        return;
    }
    TSockAddr peer;
    const TSocket accepted = AcceptConnection(socket, peer);
    if (accepted == InvalidSocket) {
        dispatcher->ClearPeerAddress();
        return;
    }
    dispatcher->SetPeerAddress(peer);
    connection->StartPeer(accepted);
    const std::uint64_t serial = connection->Serial();
    const TLResult verdict =
        NotifyPort(*connection, NetNoticeAccept, dispatcher->RemoteAddress().Address);
    connection = FindConnectionBySerial(serial);
    if (connection == nullptr) {
        // The port closed during the notice; the client's socket went with the connection.
        TDizSocket::HandleAccept(socket);
        return;
    }
    if (verdict == 1 && connection->PeerSocket() == accepted) {
        connection->SetConnected(1);
    } else if (connection->PeerSocket() == accepted) {
        CloseSocket(accepted);
        dispatcher->ClearPeerAddress();
        connection->SetPeerSocket(InvalidSocket);
    }
    TDizSocket::HandleAccept(socket);
}

void TDizDeviceSocket::HandleConnect(TSocket socket) {
    TWsConnection* connection = FindConnection(socket);
    if (connection == nullptr) return;
    if (connection->IsClient()) connection->StartPeer(socket);
    connection->SetConnected(1);
    // Bytes written before the connection was made go out now.
    connection->OutputBacklog();
    NotifyPort(*connection, NetNoticeConnect, 0);
    TDizSocket::HandleConnect(socket);
}

void TDizDeviceSocket::HandleClose(TSocket socket) {
    TWsConnection* connection = FindConnection(socket);
    if (connection == nullptr) {
        TDizSocket::HandleClose(socket);
        return;
    }
    const bool own = socket == connection->OwnSocket();
    if (own && connection->Dropped()) {
        // Already ended through an error notice: reported once.
        TDizSocket::HandleClose(socket);
        return;
    }
    if (socket == connection->PeerSocket() && connection->PeerFailed()) {
        // The peer failed during an operation and its error is on its way: report that
        // error now, as the end of the connection, instead of an orderly close.
        const std::int32_t code = connection->PeerFailCode();
        DropPeer(*connection);
        NotifyPort(*connection, static_cast<std::uint32_t>(code), 0);
        TDizSocket::HandleClose(socket);
        return;
    }
    const std::uint64_t serial = connection->Serial();
    if (socket == connection->PeerSocket() && connection->Connected() == 1) {
        // What the peer sent before it closed reaches the handlers before the notice.
        NotifyDispatcher(socket);
        connection = FindConnectionBySerial(serial);
        if (connection == nullptr) {
            TDizSocket::HandleClose(socket);
            return;
        }
        connection->FillInput();
    }
    if (connection->PeerSocket() == socket || own) {
        const TSocket peer = connection->PeerSocket();
        if (TDizWinsockDispatcher* dispatcher = connection->OwnerDispatcher())
            dispatcher->ClearPeerAddress();
        connection->SetPeerSocket(InvalidSocket);
        connection->SetConnected(0);
        connection->SetDropped(true);
        connection->DiscardReplies();
        if (!own) connection->PurgeOutput();
        if (own) {
            NotifyPort(*connection, NetNoticeClosed, 0);
        } else {
            NotifyPort(*connection, NetNoticeClientLeft, 0);
            if (peer != InvalidSocket) CloseSocket(peer);
        }
    }
    TDizSocket::HandleClose(socket);
}

void TDizDeviceSocket::HandleError(TSocket socket, std::int32_t code) {
    TWsConnection* connection = FindConnection(socket);
    if (!TakeNotifiedFlag()) {
        // Found inside an operation: stop using a dead peer at once, and handle the error
        // from the top of the message loop.
        if (connection != nullptr && IsConnectionLostError(code) &&
            socket == connection->PeerSocket())
            connection->SetPeerFailed(code);
        if (MessageWindow() != 0) {
            // The error in the high word, as the socket notification carries it.
            const std::uint32_t errorWord = (static_cast<std::uint32_t>(code) & 0xFFFF) << 16;
            PostMessage(MessageWindow(), MsgSocketNotify, static_cast<TWParam>(socket),
                        static_cast<TLParam>(errorWord));
        }
        return;
    }
    if (connection != nullptr) {
        const bool lost = IsConnectionLostError(code);
        // An error on a client that is not connected ends its connect attempt: a close
        // notification that may follow is not a second end.
        if (connection->IsClient() && socket == connection->OwnSocket() &&
            connection->Connected() == 0 && connection->PeerSocket() == InvalidSocket &&
            !connection->Dropped()) {
            // A host with several addresses: the next one is tried, as every client does;
            // only when none is left does the port hear of the failure (the last one's).
            std::int32_t reported = code;
            TDizWinsockDispatcher* dispatcher = connection->OwnerDispatcher();
            if (dispatcher != nullptr && dispatcher->TryNextAddress(reported)) return;
            connection->SetDropped(true);
            NotifyPort(*connection, static_cast<std::uint32_t>(reported), 0);
            if (OnSocketError) OnSocketError(*this, socket, code);
            return;
        }
        if (lost && connection->Dropped() && connection->PeerSocket() == InvalidSocket) {
            // The end of this peer was reported already.
        } else {
            if (lost && socket == connection->PeerSocket()) DropPeer(*connection);
            NotifyPort(*connection, static_cast<std::uint32_t>(code), 0);
        }
    }
    if (OnSocketError) OnSocketError(*this, socket, code);
}

void TDizDeviceSocket::HandleRead(TSocket socket) {
    if (FindConnection(socket) != nullptr) NotifyDispatcher(socket);
    TDizSocket::HandleRead(socket);
}

void TDizDeviceSocket::HandleWrite(TSocket socket) {
    // The socket has room again: send what waits without waiting for the next pass.
    TWsConnection* connection = FindConnection(socket);
    if (connection != nullptr && connection->Connected() == 1 && connection->OutputPending())
        connection->OutputBacklog();
    TDizSocket::HandleWrite(socket);
}

}  // namespace vantor
