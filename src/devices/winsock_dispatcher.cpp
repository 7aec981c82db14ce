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

constexpr std::uint8_t LogKindDispatch = 3;
// Rounds of one service pass at most (each moves up to a dispatch buffer's worth).
constexpr int MaxPassRounds = 64;
std::atomic<std::uint32_t> nextTimerId{0x4E00};

}  // namespace

void RegisterDispatchWindowClass() {
    if (!IsWindowClassRegistered(DispatchWindowClass))
        RegisterWindowClass(DispatchWindowClass, &TDizWinsockDispatcher::WindowProc);
}

TLResult TDizWinsockDispatcher::WindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam) {
    // The window's data is the address of the dispatcher that made it (StartService): the
    // one integer-to-pointer conversion of this layer, checked against the window below.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* dispatcher = reinterpret_cast<TDizWinsockDispatcher*>(GetWindowData(wnd));
    if (dispatcher == nullptr || dispatcher->DispatcherWindow() != wnd) return 0;
    try {
        if (msg == WM_TIMER) {
            if (static_cast<std::uint32_t>(wParam) == dispatcher->TriggerTimerId())
                dispatcher->NetworkServicePass(false);
        } else if (msg == MsgSocketNotify) {
            dispatcher->passPosted_ = false;
            dispatcher->NetworkServicePass(false);
        }
    } catch (...) {
        // A handler raised: shown by the program's exception display; the loop goes on.
        DisplayThreadException(std::current_exception());
    }
    return 0;
}

TDizWinsockDispatcher::TDizWinsockDispatcher(TDizBaseComponent* owner) : TDizBaseDispatcher(owner) {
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
    localAddress_.Port = isClient ? 0 : port;
    localAddress_.Address = NetInAddrAny;
}

void TDizWinsockDispatcher::NetworkServicePass(bool readOnly) {
    if (inService_) return;  // passes never nest
    inService_ = true;
    bool more = false;
    try {
        // While the handlers take what is delivered and more is waiting, the pass goes round
        // again (a budget keeps other messages flowing; the rest follows by a posted pass).
        for (int round = 0; !DeferredClose(); ++round) {
            const std::uint64_t before = connection_ != nullptr ? connection_->ConsumedTotal() : 0;
            RefreshLineErrors();
            if (DeviceStatusRecord().BytesIn != 0) FillDispatchBuffer();
            const bool checkTriggers = !readOnly && !InNotification();
            if (checkTriggers) {
                SetStatusHit(false);
                while (CheckAllTriggers() && !DeferredClose()) {
                }
                if (StatusHit()) ResetStatusHits();
            } else if (Logging()) {
                RecordLogEvent(LogKindDispatch, 0, 0);
            }
            const bool progressed =
                connection_ != nullptr && connection_->ConsumedTotal() != before;
            if (!progressed || !checkTriggers) {
                more = progressed && connection_->UnreadCount() > 0;
                break;
            }
            if (round + 1 >= MaxPassRounds) {
                more = true;
                break;
            }
        }
    } catch (...) {
        inService_ = false;
        throw;
    }
    inService_ = false;
    if (DeferredClose()) {
        ReleaseBuffers();
        return;
    }
    if (more && connection_ != nullptr && !passPosted_ && DispatcherWindow() != 0)
        passPosted_ = PostMessage(DispatcherWindow(), MsgSocketNotify,
                                  static_cast<TWParam>(connection_->OwnSocket()), 0);
}

bool TDizWinsockDispatcher::EndSendingWhenSent() {
    if (connection_ == nullptr) return true;
    if (OutUsed() != 0 || connection_->OutputPending()) return false;
    NetShutdownSend(connection_->PeerSocket());
    return true;
}

std::int32_t TDizWinsockDispatcher::LineFunction(std::int32_t) {
    return 0;
}

std::int32_t TDizWinsockDispatcher::PurgeDevice(std::int32_t which) {
    if (connection_ == nullptr) return 0;
    if (which == PurgeOutputSide)
        connection_->PurgeOutput();
    else if (which == PurgeInputSide)
        connection_->PurgeInput();
    return 0;
}

std::int32_t TDizWinsockDispatcher::ReadDeviceErrors(TDeviceStatus& status) {
    if (connection_ != nullptr) {
        status.BytesIn = static_cast<std::uint32_t>(connection_->InputCount());
        status.BytesOut = connection_->OutputBacklog();
    }
    // A socket has no line errors. The one thing reported here is the socket error that
    // made the set-up fail, which the open turns into its result.
    const std::int32_t error = setupError_;
    setupError_ = 0;
    return error;
}

std::int32_t TDizWinsockDispatcher::ClearDeviceEvents(std::uint32_t) {
    return 0;
}

std::int32_t TDizWinsockDispatcher::ReadLineSettings(TLineSettings& settings) {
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
    return 0;
}

std::int32_t TDizWinsockDispatcher::WriteCom(const std::uint8_t* bytes, std::int32_t count) {
    return connection_ != nullptr ? connection_->WriteData(bytes, count) : 0;
}

bool TDizWinsockDispatcher::QueryDeviceFlag(std::int32_t&) {
    return true;
}

bool TDizWinsockDispatcher::SetDeviceQueues(std::int32_t, std::int32_t) {
    if (connection_ == nullptr) {
        setupError_ = wsaENOTSOCK;
        return false;
    }
    TDizDeviceSocket& sockets = DeviceSocket();
    const TSocket own = connection_->OwnSocket();
    auto failed = [&](std::int32_t result) {
        if (result != -1) return false;
        const std::int32_t code = NetLastError();
        if (code == wsaEWOULDBLOCK) return false;
        setupError_ = code != 0 ? code : wsaEINVAL;
        return true;
    };
    const std::int32_t reuse = -1;
    if (failed(sockets.SetSocketOption(own, NetSolSocket, NetSoReuseAddr, &reuse, sizeof reuse)))
        return false;
    if (failed(sockets.BindSocket(own, localAddress_))) return false;
    if (failed(sockets.SelectEvents(own, FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE)))
        return false;
    if (isClient_) {
        if (failed(sockets.ConnectSocket(own, remoteAddress_))) return false;
    } else {
        if (failed(sockets.ListenSocket(own, 5))) return false;
    }
    connection_->SetIsClient(isClient_);
    connection_->SetTelnetOn(telnetOn_);
    connection_->SetOwnerDispatcher(this);
    return true;
}

void TDizWinsockDispatcher::StartService() {
    if (DispatcherActive()) throw EGeneral(std::string("Dispatcher already started"));
    SetDispatcherActive(true);
    RegisterDispatchWindowClass();
    CreateDispatcherWindow();
    const TWnd window = DispatcherWindow();
    if (window == 0) {
        SetDispatcherActive(false);
        throw EGeneral(std::string("Resource not available"));
    }
    SetWindowData(window, reinterpret_cast<std::uintptr_t>(this));
    const std::uint32_t id = nextTimerId.fetch_add(1);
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
    if (!DispatcherActive()) return;
    const TWnd window = DispatcherWindow();
    if (window != 0) {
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
    return connection_ != nullptr ? static_cast<std::int32_t>(connection_->OutputBacklog()) : 0;
}

std::int32_t TDizWinsockDispatcher::DeviceInCount() {
    return connection_ != nullptr ? connection_->InputCount() : 0;
}

std::int32_t TDizWinsockDispatcher::OpenDevice(std::string_view, std::int32_t inSize,
                                               std::int32_t outSize) {
    try {
        TDizDeviceSocket& sockets = DeviceSocket();
        sockets.CheckUsable();
        std::lock_guard lock(sockets.ConnectionLock());
        connection_ = sockets.CreateConnection(inSize, outSize);
        connection_->SetOwnerDispatcher(this);
        return connection_->OwnSocket();
    } catch (const EDizSocketException& e) {
        SetLastSystemError(e.ErrorCode());
        return e.ErrorCode() > 0 ? -e.ErrorCode() : -1;
    }
}

std::int32_t TDizWinsockDispatcher::CloseDevice() {
    if (connection_ == nullptr) return -1;
    TDizDeviceSocket& sockets = DeviceSocket();
    std::lock_guard lock(sockets.ConnectionLock());
    sockets.FreeConnection(connection_);
    connection_ = nullptr;
    return 0;
}

std::int32_t TDizWinsockDispatcher::ServiceNow() {
    NetworkServicePass(true);
    return 0;
}

}  // namespace vantor
