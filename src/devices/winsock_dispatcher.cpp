// TDizWinsockDispatcher: the network device layer's dispatcher and its service pass.
#include "devices/winsock_dispatcher.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "devices/net_device_socket.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"

namespace vantor {

namespace {

// Log kind recorded by NetworkServicePass when a round skips the triggers, that is in a read-only
// pass or while a notification is being handled.
constexpr std::uint8_t LogKindDispatch = 3;
// Rounds of one service pass at most (each moves up to a dispatch buffer's worth).
constexpr int MaxPassRounds = 64;
// Shared by every dispatcher in the process: fetch_add in StartService gives each dispatcher
// window its own timer id, and WindowProc compares WM_TIMER's wParam against TriggerTimerId so
// only that timer starts a pass.
std::atomic<std::uint32_t> nextTimerId{0x4E00};

}  // namespace

// Checking first means each StartService can call this and the class is registered only the first
// time.
void RegisterDispatchWindowClass() {
    if (!IsWindowClassRegistered(DispatchWindowClass))
        RegisterWindowClass(DispatchWindowClass, &TDizWinsockDispatcher::WindowProc);
}

// Answers 0 to every message it is given; only this dispatcher's own timer tick and the socket
// notice start a pass.
TLResult TDizWinsockDispatcher::WindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam) {
    // The window's data is the address of the dispatcher that made it (StartService): the
    // one integer-to-pointer conversion of this layer, checked against the window below.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* dispatcher = reinterpret_cast<TDizWinsockDispatcher*>(GetWindowData(wnd));
    // StopService sets the window data to 0 before destroying the window, so any message still
    // delivered afterwards finds no dispatcher and is ignored.
    if (dispatcher == nullptr || dispatcher->DispatcherWindow() != wnd) return 0;
    try {
        if (msg == WM_TIMER) {
            if (static_cast<std::uint32_t>(wParam) == dispatcher->TriggerTimerId())
                dispatcher->NetworkServicePass(false);
        } else if (msg == MsgSocketNotify) {
            // Cleared before the pass runs, so that a pass which again finds unread bytes is
            // allowed to post the next notice.
            dispatcher->passPosted_ = false;
            // Not read-only: this pass checks the triggers, unlike the one started by ServiceNow.
            dispatcher->NetworkServicePass(false);
        }
    } catch (...) {
        // A handler raised: shown by the program's exception display; the loop goes on.
        DisplayThreadException(std::current_exception());
    }
    return 0;
}

TDizWinsockDispatcher::TDizWinsockDispatcher(TDizBaseComponent* owner) : TDizBaseDispatcher(owner) {
    // Both addresses carry the IPv4 family from construction, so RemoteAddress and LocalAddress
    // are well formed before SetAddresses is called.
    remoteAddress_.Family = NetAfInet;
    localAddress_.Family = NetAfInet;
}

TDizWinsockDispatcher::~TDizWinsockDispatcher() {
    Shutdown();
}

void TDizWinsockDispatcher::SetAddresses(std::int32_t, std::uint32_t address, bool telnet,
                                         bool isClient, std::uint16_t port) {
    isClient_ = isClient;
    telnetOn_ = telnet;
    remoteAddress_ = TSockAddrIn{};
    remoteAddress_.Family = NetAfInet;
    remoteAddress_.Port = port;
    remoteAddress_.Address = address;
    localAddress_ = TSockAddrIn{};
    localAddress_.Family = NetAfInet;
    // A client binds to port 0 so the system chooses its local port; a server binds the port it
    // serves.
    localAddress_.Port = isClient ? 0 : port;
    localAddress_.Address = NetInAddrAny;
    port_ = port;
    listenAll_ = false;
    addressIndex_ = 0;
    addresses_.assign(
        1, isClient ? NetSockAddrFromIn(remoteAddress_) : NetSockAddrFromIn(localAddress_));
    // A server has no peer until a client is served.
    peerAddress_ = isClient ? addresses_.front() : TSockAddr{};
}

void TDizWinsockDispatcher::SetAddressList(const std::vector<TSockAddr>& addresses, bool telnet,
                                           bool isClient, std::uint16_t port) {
    // Resets the flags, port and index through SetAddresses, with address 0, before the given list
    // replaces addresses_.
    SetAddresses(0, 0, telnet, isClient, port);
    addresses_.clear();
    for (TSockAddr address : addresses) {
        // Entries of any other family are dropped, and each kept entry takes the list's port
        // instead of its own.
        if (address.Family != NetAfInet && address.Family != NetAfInet6) continue;
        address.Port = port;
        addresses_.push_back(address);
    }
    // A server left with no usable address listens on every local address.
    listenAll_ = !isClient && addresses_.empty();
    // A client given no usable address falls back to remoteAddress_, which SetAddresses left as
    // address 0 with the given port.
    if (isClient && addresses_.empty()) addresses_.push_back(NetSockAddrFromIn(remoteAddress_));
    if (isClient) {
        SetPeerAddress(addresses_.front());
    } else {
        peerAddress_ = TSockAddr{};
        if (!listenAll_) {
            // A server listens on the first address only: the rest are dropped, and that address
            // is converted into localAddress_.
            addresses_.resize(1);
            NetSockAddrToIn(addresses_.front(), &localAddress_);
        }
    }
}

void TDizWinsockDispatcher::SetPeerAddress(const TSockAddr& address) {
    peerAddress_ = address;
    // Cleared first and given the port, so that the conversion below starts from a zeroed IPv4
    // address.
    remoteAddress_ = TSockAddrIn{};
    remoteAddress_.Family = NetAfInet;
    remoteAddress_.Port = address.Port;
    NetSockAddrToIn(address, &remoteAddress_);
}

void TDizWinsockDispatcher::ClearPeerAddress() {
    remoteAddress_ = TSockAddrIn{};
    peerAddress_ = TSockAddr{};
}

std::uint16_t TDizWinsockDispatcher::FirstFamily() const {
    // A server on every address starts with an IPv6 socket so one dual-stack socket can take both
    // families; SetDeviceQueues and OpenDevice fall back to IPv4 where that cannot be had.
    if (listenAll_) return NetAfInet6;
    return addresses_.empty() ? NetAfInet : addresses_.front().Family;
}

bool TDizWinsockDispatcher::PrepareOwnSocket(TSocket own) {
    TDizDeviceSocket& sockets = DeviceSocket();
    // A result of -1 counts as failure unless the error is would-block; the error is stored in
    // setupError_, with wsaEINVAL standing in when NetLastError gives 0, so a failure never reads
    // as success.
    auto failed = [&](std::int32_t result) {
        if (result != -1) return false;
        const std::int32_t code = NetLastError();
        if (code == wsaEWOULDBLOCK) return false;
        setupError_ = code != 0 ? code : wsaEINVAL;
        return true;
    };
    // Any nonzero value turns the option on.
    const std::int32_t reuse = -1;
    if (failed(sockets.SetSocketOption(own, NetSolSocket, NetSoReuseAddr, &reuse, sizeof reuse)))
        return false;
    TSockAddr local;
    if (isClient_) {
        // A client binds to the any-address of the family of the address it is about to connect
        // to, port 0.
        local = NetAnyAddress(addresses_.empty() ? NetAfInet : addresses_[addressIndex_].Family, 0);
    } else if (listenAll_) {
        // boundAddress_.Family was set by SetDeviceQueues: IPv6, or IPv4 after a fallback.
        local = NetAnyAddress(boundAddress_.Family, port_);
    } else {
        local = addresses_.front();
    }
    if (failed(sockets.BindSocket(own, local))) return false;
    // Recorded only after the bind succeeded, so BoundAddress never reports a binding that failed.
    boundAddress_ = local;
    return !failed(
        sockets.SelectEvents(own, FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE));
}

bool TDizWinsockDispatcher::StartConnect() {
    TDizDeviceSocket& sockets = DeviceSocket();
    // Ends when a connect is under way (true), or when the last address failed at once, a
    // replacement socket could not be made, or preparing it failed (false).
    for (;;) {
        SetPeerAddress(addresses_[addressIndex_]);
        const std::int32_t r = sockets.ConnectSocket(connection_->OwnSocket(), peerAddress_);
        const std::int32_t code = r == -1 ? NetLastError() : 0;
        // Would-block means the connect is in progress on the non-blocking socket; its outcome
        // arrives later as a notice, and a late failure moves on through TryNextAddress.
        if (r != -1 || code == wsaEWOULDBLOCK) return true;
        setupError_ = code != 0 ? code : wsaEINVAL;
        // Refused at once: the next address, on a fresh socket of its family.
        if (addressIndex_ + 1 >= addresses_.size()) return false;
        // The failed socket cannot be reused for another connect, so each next address gets a
        // fresh socket.
        ++addressIndex_;
        try {
            // The device id follows the new descriptor, so events of the replacement socket are
            // routed to this dispatcher.
            SetDeviceId(connection_->ReplaceOwnSocket(addresses_[addressIndex_].Family));
        } catch (const EDizSocketException& e) {
            setupError_ = e.ErrorCode();
            return false;
        }
        if (!PrepareOwnSocket(connection_->OwnSocket())) return false;
    }
}

// Returns false without touching error when this is not a client, there is no connection, or no
// address is left after the current one.
bool TDizWinsockDispatcher::TryNextAddress(std::int32_t& error) {
    if (!isClient_ || connection_ == nullptr || addressIndex_ + 1 >= addresses_.size())
        return false;
    ++addressIndex_;
    try {
        SetDeviceId(connection_->ReplaceOwnSocket(addresses_[addressIndex_].Family));
    } catch (const EDizSocketException& e) {
        error = e.ErrorCode();
        return false;
    }
    // Cleared so that the error read below comes only from this attempt.
    setupError_ = 0;
    if (PrepareOwnSocket(connection_->OwnSocket()) && StartConnect()) {
        // Cleared on success so ReadDeviceErrors does not report the failure of an address that
        // StartConnect already skipped past.
        setupError_ = 0;
        return true;
    }
    // error keeps the caller's value when this attempt recorded nothing.
    if (setupError_ != 0) error = setupError_;
    setupError_ = 0;
    return false;
}

void TDizWinsockDispatcher::NetworkServicePass(bool readOnly) {
    // A pass asked for from inside a running pass, for instance by a handler, returns at once.
    if (inService_) return;  // passes never nest
    inService_ = true;
    bool more = false;
    try {
        // While the handlers take what is delivered and more is waiting, the pass goes round
        // again (a budget keeps other messages flowing; the rest follows by a posted pass).
        for (int round = 0; !DeferredClose(); ++round) {
            // ConsumedTotal before and after the round tells whether the handlers took anything in
            // it.
            const std::uint64_t before = connection_ != nullptr ? connection_->ConsumedTotal() : 0;
            RefreshLineErrors();
            // BytesIn comes from the status that RefreshLineErrors just read through
            // ReadDeviceErrors; with nothing waiting the buffer is not filled.
            if (DeviceStatusRecord().BytesIn != 0) FillDispatchBuffer();
            const bool checkTriggers = !readOnly && !InNotification();
            if (checkTriggers) {
                SetStatusHit(false);
                // Trigger checks repeat until none fires or a handler has asked for a close.
                while (CheckAllTriggers() && !DeferredClose()) {
                }
                if (StatusHit()) ResetStatusHits();
            } else if (Logging()) {
                RecordLogEvent(LogKindDispatch, 0, 0);
            }
            const bool progressed =
                connection_ != nullptr && connection_->ConsumedTotal() != before;
            // The loop stops as soon as a round consumed nothing or skipped the triggers, and more
            // is set only if something was taken and bytes remain unread. Example: handlers took
            // 10 bytes and 30 are unread: more is true, and a pass is posted.
            if (!progressed || !checkTriggers) {
                more = progressed && connection_->UnreadCount() > 0;
                break;
            }
            if (round + 1 >= MaxPassRounds) {
                // After 64 rounds the pass stops even with work left and posts a follow-up, so
                // other window messages get a turn.
                more = true;
                break;
            }
        }
    } catch (...) {
        // Without this reset every later pass would return at once, because passes refuse to nest.
        inService_ = false;
        throw;
    }
    inService_ = false;
    // A ClosePort made while a notification was running only marks the close as deferred; it is
    // completed here, after inService_ has been cleared.
    if (DeferredClose()) {
        ReleaseBuffers();
        return;
    }
    // At most one posted notice at a time: passPosted_ takes the result of PostMessage, so a
    // failed post leaves the way open for another try.
    if (more && connection_ != nullptr && !passPosted_ && DispatcherWindow() != 0)
        passPosted_ = PostMessage(DispatcherWindow(), MsgSocketNotify,
                                  static_cast<TWParam>(connection_->OwnSocket()), 0);
}

bool TDizWinsockDispatcher::EndSendingWhenSent() {
    if (connection_ == nullptr) return true;
    // Not done while the base dispatcher's status or the connection still reports bytes waiting to
    // go out.
    if (OutUsed() != 0 || connection_->OutputPending()) return false;
    NetShutdownSend(connection_->PeerSocket());
    return true;
}

// A socket has no line functions; every code reports success.
std::int32_t TDizWinsockDispatcher::LineFunction(std::int32_t) {
    return 0;
}

std::int32_t TDizWinsockDispatcher::PurgeDevice(std::int32_t which) {
    if (connection_ == nullptr) return 0;
    // Any other value of which is ignored; the result is 0 in every case.
    if (which == PurgeOutputSide)
        connection_->PurgeOutput();
    else if (which == PurgeInputSide)
        connection_->PurgeInput();
    return 0;
}

std::int32_t TDizWinsockDispatcher::ReadDeviceErrors(TDeviceStatus& status) {
    if (connection_ != nullptr) {
        // These counts drive NetworkServicePass: a nonzero BytesIn makes it fill the dispatch
        // buffer.
        status.BytesIn = static_cast<std::uint32_t>(connection_->InputCount());
        status.BytesOut = connection_->OutputBacklog();
    }
    // A socket has no line errors. The one thing reported here is the socket error that
    // made the set-up fail, which the open turns into its result.
    const std::int32_t error = setupError_;
    // Cleared once read, so each set-up error is reported a single time.
    setupError_ = 0;
    return error;
}

std::int32_t TDizWinsockDispatcher::ClearDeviceEvents(std::uint32_t) {
    return 0;
}

std::int32_t TDizWinsockDispatcher::ReadLineSettings(TLineSettings& settings) {
    // A socket has no line, so these values are fixed and are only reported.
    settings.BaudRate = 19200;
    settings.ByteSize = 8;
    settings.Parity = 0;
    settings.StopBits = 1;
    return 0;
}

std::int32_t TDizWinsockDispatcher::ReadCom(std::uint8_t* dest, std::int32_t max) {
    // Bytes received before the connection ended are still delivered.
    return connection_ != nullptr ? connection_->ReadData(dest, max) : 0;
}

std::int32_t TDizWinsockDispatcher::WriteLineSettings(const TLineSettings&) {
    // Nothing is applied; line settings have no meaning for a socket.
    return 0;
}

std::int32_t TDizWinsockDispatcher::WriteCom(const std::uint8_t* bytes, std::int32_t count) {
    return connection_ != nullptr ? connection_->WriteData(bytes, count) : 0;
}

bool TDizWinsockDispatcher::QueryDeviceFlag(std::int32_t&) {
    // Reports success and leaves value unchanged.
    return true;
}

// The queue sizes are ignored. This is where the socket is prepared and then connected or set to
// listen; OpenConnected calls it after OpenDevice. Without a connection it fails with wsaENOTSOCK.
bool TDizWinsockDispatcher::SetDeviceQueues(std::int32_t, std::int32_t) {
    if (connection_ == nullptr) {
        setupError_ = wsaENOTSOCK;
        return false;
    }
    TDizDeviceSocket& sockets = DeviceSocket();
    addressIndex_ = 0;
    // Set before PrepareOwnSocket, because for a server on every address the bind reads this
    // family.
    boundAddress_ = NetAnyAddress(FirstFamily(), 0);
    // Every address means IPv4's where the dual-stack socket cannot be had.
    const auto fallBackToIPv4 = [this] {
        try {
            SetDeviceId(connection_->ReplaceOwnSocket(NetAfInet));
        } catch (const EDizSocketException& e) {
            setupError_ = e.ErrorCode();
            return false;
        }
        boundAddress_ = NetAnyAddress(NetAfInet, 0);
        return true;
    };
    // A nonzero result means the socket cannot also take IPv4.
    if (listenAll_ && NetSetDualStack(connection_->OwnSocket(), true) != 0) {
        // IPv6 only, or not at all.
        if (!fallBackToIPv4()) return false;
    }
    if (!PrepareOwnSocket(connection_->OwnSocket())) {
        const bool v6Missing = setupError_ == wsaEADDRNOTAVAIL || setupError_ == wsaEAFNOSUPPORT;
        // Only a server on every address that tried IPv6 and found no IPv6 to bind retries; every
        // other failure returns false with setupError_ already set.
        if (!(listenAll_ && boundAddress_.Family == NetAfInet6 && v6Missing)) return false;
        // The system has IPv6 sockets but no IPv6 to bind: IPv4 as before.
        setupError_ = 0;
        if (!fallBackToIPv4() || !PrepareOwnSocket(connection_->OwnSocket())) return false;
    }
    if (isClient_) {
        if (!StartConnect()) return false;
    } else {
        // The backlog is 5; a would-block result counts as success.
        const std::int32_t r = sockets.ListenSocket(connection_->OwnSocket(), 5);
        if (r == -1 && NetLastError() != wsaEWOULDBLOCK) {
            setupError_ = NetLastError() != 0 ? NetLastError() : wsaEINVAL;
            return false;
        }
    }
    // The connection receives these settings only once set-up has succeeded.
    connection_->SetIsClient(isClient_);
    connection_->SetTelnetOn(telnetOn_);
    connection_->SetOwnerDispatcher(this);
    return true;
}

void TDizWinsockDispatcher::StartService() {
    // A second start without a stop throws.
    if (DispatcherActive()) throw EGeneral(std::string("Dispatcher already started"));
    SetDispatcherActive(true);
    RegisterDispatchWindowClass();
    // DispatcherWindow stays 0 when creation failed, which is checked next.
    CreateDispatcherWindow();
    const TWnd window = DispatcherWindow();
    if (window == 0) {
        SetDispatcherActive(false);
        throw EGeneral(std::string("Resource not available"));
    }
    // Must be stored before the timer is set, since WindowProc reads the dispatcher back from this
    // value and ignores the window while it is 0.
    SetWindowData(window, reinterpret_cast<std::uintptr_t>(this));
    const std::uint32_t id = nextTimerId.fetch_add(1);
    // On failure the window is destroyed and the active flag cleared, so a later StartService can
    // try again from scratch.
    if (SetTimer(window, id, NetServicePeriodMs) == 0) {
        DestroyWindow(window);
        SetDispatcherWindow(0);
        SetDispatcherActive(false);
        throw EGeneral(std::string("Resource not available"));
    }
    SetTriggerTimerId(id);
    passPosted_ = false;
}

void TDizWinsockDispatcher::StopService() {
    // Does nothing when the service was not started, so repeated calls do no harm.
    if (!DispatcherActive()) return;
    const TWnd window = DispatcherWindow();
    if (window != 0) {
        // The timer is stopped and the window data cleared before the window is destroyed, so no
        // further pass can start from a tick or a posted notice.
        KillTimer(window, TriggerTimerId());
        SetWindowData(window, 0);
        DestroyWindow(window);
    }
    SetDispatcherWindow(0);
    SetTriggerTimerId(0);
    passPosted_ = false;
    SetDispatcherActive(false);
}

std::int32_t TDizWinsockDispatcher::DeviceOutCount() {
    // The connection's backlog, narrowed to 32 bits; 0 without a connection.
    return connection_ != nullptr ? static_cast<std::int32_t>(connection_->OutputBacklog()) : 0;
}

std::int32_t TDizWinsockDispatcher::DeviceInCount() {
    return connection_ != nullptr ? connection_->InputCount() : 0;
}

// The name is ignored. On success the device id is the connection's own socket. A socket exception
// is turned into a negative result: the error code negated, or -1 when the code is not positive
// (for example 10047 gives -10047).
std::int32_t TDizWinsockDispatcher::OpenDevice(std::string_view, std::int32_t inSize,
                                               std::int32_t outSize) {
    try {
        TDizDeviceSocket& sockets = DeviceSocket();
        sockets.CheckUsable();
        // Creation runs under the device socket's connection lock, which CloseDevice also takes
        // around FreeConnection.
        std::lock_guard lock(sockets.ConnectionLock());
        try {
            connection_ = sockets.CreateConnection(inSize, outSize, FirstFamily());
        } catch (const EDizSocketException&) {
            // No IPv6 sockets on this system: a server on every address listens on IPv4.
            if (!listenAll_) throw;
            // Only a server on every address retries, with IPv4; any other failure is rethrown to
            // the outer handler.
            connection_ = sockets.CreateConnection(inSize, outSize, NetAfInet);
        }
        // Set here so notices of the new socket reach this dispatcher before set-up completes.
        connection_->SetOwnerDispatcher(this);
        return connection_->OwnSocket();
    } catch (const EDizSocketException& e) {
        SetLastSystemError(e.ErrorCode());
        return e.ErrorCode() > 0 ? -e.ErrorCode() : -1;
    }
}

std::int32_t TDizWinsockDispatcher::CloseDevice() {
    // -1 when there is no connection, so a second close is harmless.
    if (connection_ == nullptr) return -1;
    TDizDeviceSocket& sockets = DeviceSocket();
    std::lock_guard lock(sockets.ConnectionLock());
    sockets.FreeConnection(connection_);
    connection_ = nullptr;
    return 0;
}

std::int32_t TDizWinsockDispatcher::ServiceNow() {
    // Read-only: receives and fills the dispatch buffer but checks no triggers.
    NetworkServicePass(true);
    return 0;
}

}  // namespace vantor
