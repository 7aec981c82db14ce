// The port adapter of the transfer engines.
#include "transfer/port_transfer.h"

#include <algorithm>

#include "dispatcher/base_dispatcher.h"
#include "errors/exceptions.h"

namespace vantor {

namespace {

using TClock = std::chrono::steady_clock;

// The engine's clock is looked at every dispatcher tick (55 ms).
constexpr std::int32_t TickTicks = 1;

}  // namespace

TPortTransfer::TPortTransfer(TDizCustomComPort& port) : port_(port) {}

TPortTransfer::~TPortTransfer() {
    Stop();
}

void TPortTransfer::Start(TFileTransfer& transfer) {
    {
        std::lock_guard guard(lock_);
        if (transfer_ != nullptr && !transfer_->Ended()) {
            throw EProtocol("A file transfer is already running on this port.");
        }
    }
    Detach();
    TDizBaseDispatcher* d = port_.CurrentDispatcher();
    if (!port_.Open() || d == nullptr) throw EProtocol("The port is not open.");
    const std::int32_t timer = CheckErrorCode(&port_, d->AddTimer());
    // Before the engine's first byte, so that all of it goes in binary where the peer agrees.
    auto* net = dynamic_cast<TDizCustomWinsockPort*>(&port_);
    telnetBinary_.store(net != nullptr && net->RequestTelnetBinary() ? net : nullptr);
    {
        std::unique_lock guard(lock_);
        transfer_ = &transfer;
        dispatcher_ = d;
        timer_ = timer;
        held_.clear();
        notified_ = false;
        ended_.store(false);
        transfer.Start(TClock::now());
        Flush();
        ArmTimer();
    }
    port_.AddUserCallback(&PortNotice, this);
    d->AddMethodHandler(&MethodTrampoline<&TPortTransfer::OnDispatcherEvent>, this);
    // Bytes that came before the handler was there (a peer that started first) are offered too.
    d->RequestAvailNotice();
    std::unique_lock guard(lock_);
    CheckEnded(guard);
}

void TPortTransfer::Cancel() {
    std::unique_lock guard(lock_);
    if (transfer_ == nullptr || transfer_->Ended()) return;
    transfer_->Cancel();
    if (dispatcher_ != nullptr) Flush();
    CheckEnded(guard);
}

void TPortTransfer::CheckLine() {
    std::unique_lock guard(lock_);
    if (transfer_ == nullptr || transfer_->Ended() || dispatcher_ == nullptr) return;
    if (!dispatcher_->KillFlag()) return;
    transfer_->Abort(TTransferError::LineLost,
                     "The line failed during the transfer: the device stopped or went away.");
    CheckEnded(guard);
}

void TPortTransfer::Stop() {
    Cancel();
    Detach();
    RestoreTelnet();
    std::lock_guard guard(lock_);
    transfer_ = nullptr;
}

void TPortTransfer::Detach() {
    TDizBaseDispatcher* d = nullptr;
    std::int32_t timer = 0;
    {
        std::lock_guard guard(lock_);
        d = dispatcher_;
        timer = timer_;
    }
    if (d == nullptr) return;
    port_.RemoveUserCallback(&PortNotice, this);
    // The dispatcher is still the port's (a closing port tells us first and we detach then).
    if (port_.CurrentDispatcher() == d) {
        d->RemoveMethodHandler(&MethodTrampoline<&TPortTransfer::OnDispatcherEvent>, this, true);
        d->DropTrigger(timer);
    }
    std::lock_guard guard(lock_);
    dispatcher_ = nullptr;
    timer_ = 0;
    held_.clear();
}

void TPortTransfer::RestoreTelnet() {
    TDizCustomWinsockPort* net = telnetBinary_.exchange(nullptr);
    if (net != nullptr) net->RestoreTelnetBinary();
}

void TPortTransfer::PortNotice(void* owner, TDizCustomComPort& /*port*/, TPortCallbackEvent event) {
    auto* self = static_cast<TPortTransfer*>(owner);
    if (event != pcClosing && event != pcClosed) return;
    {
        std::unique_lock guard(self->lock_);
        if (self->transfer_ != nullptr && !self->transfer_->Ended()) {
            self->transfer_->Abort(TTransferError::LineLost,
                                   "The port closed during the transfer.");
        }
        self->CheckEnded(guard);
    }
    self->Detach();
}

void TPortTransfer::OnDispatcherEvent(std::uint32_t msg, std::uint32_t wParam,
                                      std::int32_t /*lParam*/) {
    std::unique_lock guard(lock_);
    if (transfer_ == nullptr || dispatcher_ == nullptr) return;
    const TClock::time_point now = TClock::now();
    if (msg == MsgTriggerAvail) {
        // Once the transfer has ended the bytes are left to the port's other users.
        if (transfer_->Ended() || wParam == 0) return;
        incoming_.resize(wParam);
        const auto count = static_cast<std::int32_t>(wParam);
        if (dispatcher_->GetBlock(incoming_.data(), count) != count) return;
        transfer_->Received(incoming_, now);
        // What came after the end is left in the port for the terminal.
        if (transfer_->Unused() > 0) {
            dispatcher_->ReturnBlock(static_cast<std::int32_t>(transfer_->Unused()));
        }
    } else if (msg == MsgTriggerTimer && static_cast<std::int32_t>(wParam) == timer_) {
        transfer_->Tick(now);
        if (!transfer_->Ended() || !held_.empty()) ArmTimer();
    } else {
        return;
    }
    Flush();
    // A streaming engine fills what room the output buffer has now.
    if (held_.empty()) {
        transfer_->SendRoom(now);
        Flush();
    }
    CheckEnded(guard);
}

void TPortTransfer::Send(std::span<const std::uint8_t> bytes) {
    // Called by the engine, under lock_.
    if (dispatcher_ == nullptr || bytes.empty()) return;
    if (held_.empty() && dispatcher_->OutFree() >= static_cast<std::int32_t>(bytes.size()) &&
        dispatcher_->PutBlock(bytes) >= 0) {
        return;
    }
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    Flush();
}

std::size_t TPortTransfer::Room() const {
    if (dispatcher_ == nullptr || !held_.empty()) return 0;
    return static_cast<std::size_t>(std::max<std::int32_t>(dispatcher_->OutFree(), 0));
}

void TPortTransfer::Flush() {
    while (!held_.empty() && dispatcher_ != nullptr) {
        const std::int32_t room = dispatcher_->OutFree();
        if (room <= 0) return;
        const auto n = static_cast<std::int32_t>(
            std::min<std::size_t>(static_cast<std::size_t>(room), held_.size()));
        if (dispatcher_->PutBlock(held_.data(), n) < 0) return;
        held_.erase(held_.begin(), held_.begin() + n);
    }
}

void TPortTransfer::ArmTimer() {
    if (dispatcher_ != nullptr && timer_ != 0) dispatcher_->ArmTimer(timer_, TickTicks, true);
}

void TPortTransfer::CheckEnded(std::unique_lock<std::mutex>& guard) {
    if (transfer_ == nullptr || !transfer_->Ended() || notified_) return;
    notified_ = true;
    // A network port ends its transfers on the main thread.
    RestoreTelnet();
    const std::function<void()> onEnded = onEnded_;
    if (onEnded) {
        guard.unlock();
        onEnded();
        guard.lock();
    }
    // Ended() turns true after the notice has run.
    ended_.store(true);
}

TTransferState TPortTransfer::State() const {
    std::lock_guard guard(lock_);
    return transfer_ != nullptr ? transfer_->State() : TTransferState::Idle;
}

TTransferProgress TPortTransfer::Progress() const {
    std::lock_guard guard(lock_);
    return transfer_ != nullptr ? transfer_->Progress() : TTransferProgress{};
}

std::string TPortTransfer::ErrorText() const {
    std::lock_guard guard(lock_);
    return transfer_ != nullptr ? transfer_->ErrorText() : std::string();
}

}  // namespace vantor
