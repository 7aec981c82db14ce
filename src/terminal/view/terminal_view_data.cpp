// The terminal view's port connection and data path: attaching to a port, registering the
// data handler, the handler that queues received bytes (on the dispatch thread), and the
// window thread's processing of the byte queue into the capture file and the emulator.
#include <algorithm>
#include <mutex>
#include <vector>

#include "dispatcher/base_dispatcher.h"
#include "platform/scope_exit.h"
#include "port/com_port.h"
#include "port/winsock_port.h"
#include "terminal/hex_emulator.h"
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/terminal_port_link.h"
#include "terminal/view/terminal_view.h"
#include "terminal/view/terminal_view_internal.h"

namespace vantor {

namespace {

constexpr std::uint32_t DataAvailableMessage = 32257;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Port connection and data path

void TAdTerminal::SetComPort(TDizCustomComPort* port) {
    if (port == comPort_) {
        return;
    }
    if (transfer_ != nullptr) {
        EndTransfer("The port changed before everything was sent");
    }
    if (comPort_ != nullptr) {
        Disconnect();
        portLink_->RemoveUserWindow(wnd_);
        portLink_->ReleaseReplyTerminal();
    }
    comPort_ = port;
    if (comPort_ != nullptr) {
        if (auto* net = dynamic_cast<TDizCustomWinsockPort*>(comPort_)) {
            net->SetTerminalSize(Columns(), Rows());
        }
        portLink_->AddUserWindow(wnd_);
        portLink_->ClaimReplyTerminal();
        if (active_) {
            RequestConnection();
        }
    }
}

void TAdTerminal::RequestConnection() {
    activationPending_ = true;
    PostMessage(wnd_, TerminalConnectMessage, 0, 0);
}

void TAdTerminal::Connect() {
    if (connectInProgress_) {
        return;
    }
    connectInProgress_ = true;
    const auto release = OnScopeExit([this] { connectInProgress_ = false; });
    if (comPort_ == nullptr) {
        return;
    }
    if (portLink_->Loading()) {
        PostMessage(wnd_, TerminalConnectMessage, 0, 0);
        return;
    }
    if (handlerRegistered_ || (!portLink_->Open() && !portLink_->AutoOpen())) {
        activationPending_ = active_;
        return;
    }
    activationPending_ = false;
    if (!portLink_->Open()) {
        portLink_->SetOpen(true);
    }
    if (active_ && !portHeld_) {
        if (portLink_->AddDataHandler(&MethodTrampoline<&TAdTerminal::DataHandler>, this)) {
            handlerRegistered_ = true;
        }
    }
    Loaded();
}

void TAdTerminal::HoldPort(bool held) {
    if (held == portHeld_) {
        return;
    }
    portHeld_ = held;
    if (held) {
        if (handlerRegistered_) {
            // As Disconnect, but the session goes on: the handler is back on release.
            portLink_->RemoveDataHandler(&MethodTrampoline<&TAdTerminal::DataHandler>, this);
            std::lock_guard<std::mutex> lock(queueLock_);
            portLink_->DropDataSource();
            dataHeld_ = false;
            handlerRegistered_ = false;
        }
        return;
    }
    // Bytes already in the byte queue were taken before the hold and are shown as ever; the
    // handler's registration asks the port for a notice of the bytes waiting in it.
    if (comPort_ != nullptr && active_ && !handlerRegistered_ && portLink_->Open() &&
        portLink_->AddDataHandler(&MethodTrampoline<&TAdTerminal::DataHandler>, this)) {
        handlerRegistered_ = true;
    }
}

void TAdTerminal::Disconnect() {
    if (handlerRegistered_) {
        // A call of the handler already running on the dispatch thread has returned when this
        // does: the view may be destroyed right after.
        portLink_->RemoveDataHandler(&MethodTrampoline<&TAdTerminal::DataHandler>, this);
        std::lock_guard<std::mutex> lock(queueLock_);
        portLink_->DropDataSource();
        dataHeld_ = false;
        handlerRegistered_ = false;
    }
    if (active_) {
        activationPending_ = true;
    }
}

void TAdTerminal::Loaded() {
    MeasureFont();
    if (Buffer() != nullptr) {
        Buffer()->SetCursorRow(1);
    }
}

void TAdTerminal::DataHandler(std::uint32_t msg, std::uint32_t wParam, std::int32_t /*lParam*/) {
    if (msg != DataAvailableMessage) {
        return;
    }
    const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(wParam, 1u << 30));
    if (count <= 0) {
        return;
    }
    TWnd wnd = 0;
    {
        // The data source is read under the queue lock: once Disconnect has cleared it, a call
        // of this handler that was already on its way touches nothing of the view.
        std::lock_guard<std::mutex> lock(queueLock_);
        if (!portLink_->HasDataSource()) {
            return;
        }
        if (queue_.Used() >= ViewQueueHighWater) {
            // The screen is behind: the bytes stay in the dispatcher (which holds the device)
            // until ProcessQueuedBytes has taken the queue down and asks for them again.
            dataHeld_ = true;
            return;
        }
        std::uint8_t* dest = queue_.Reserve(count);
        if (portLink_->TakeData(dest, count) != count) {
            return;  // nothing committed
        }
        queue_.Commit(count);
        wnd = wnd_;
    }
    PostMessage(wnd, TerminalDataMessage, csPort, 0);
}

void TAdTerminal::WriteChar(std::uint8_t ch) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.Append(&ch, 1);
    }
    PostMessage(wnd_, TerminalDataMessage, csWriteChar, 0);
}

void TAdTerminal::WriteString(std::string_view text) {
    if (text.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.Append(text.data(), static_cast<std::int32_t>(text.size()));
    }
    PostMessage(wnd_, TerminalDataMessage, csWriteChar, 0);
}

std::int32_t TAdTerminal::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queue_.Used();
}

std::int64_t TAdTerminal::QueueStorage() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    // The queue's block holds twice its capacity.
    return static_cast<std::int64_t>(queue_.Capacity()) * 2 +
           static_cast<std::int64_t>(taken_.capacity()) +
           static_cast<std::int64_t>(mapped_.capacity());
}

bool TAdTerminal::DataHeld() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return dataHeld_;
}

void TAdTerminal::ApplyReceivedLineEnds(std::span<const std::uint8_t> bytes, TReceivedLineEnd lf,
                                        TReceivedLineEnd cr, std::vector<std::uint8_t>& out) {
    // Each byte on its own: no state is kept between blocks, so a CR LF split between two
    // reads comes out as it would in one.
    out.reserve(out.size() + bytes.size() + bytes.size() / 8);
    for (const std::uint8_t b : bytes) {
        if ((b == '\n' && lf == rlCRLF) || (b == '\r' && cr == rlCRLF)) {
            out.push_back('\r');
            out.push_back('\n');
        } else {
            out.push_back(b);
        }
    }
}

namespace {

// Storage kept between bursts; more than this is given back once the queue is empty.
constexpr std::int32_t KeptQueueStorage = 64 * 1024;

}  // namespace

bool TAdTerminal::StorageKept() const {
    // What ReleaseIdleQueueStorage would give back (the queue's block halves while it is twice
    // what is kept or more).
    return queue_.Capacity() / 2 >= KeptQueueStorage ||
           taken_.capacity() > static_cast<std::size_t>(KeptQueueStorage) ||
           mapped_.capacity() > static_cast<std::size_t>(KeptQueueStorage);
}

bool TAdTerminal::ReleaseIdleQueueStorage() {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.Used() == 0) {
        queue_.Shrink(KeptQueueStorage);
        if (taken_.capacity() > static_cast<std::size_t>(KeptQueueStorage)) {
            std::vector<std::uint8_t>().swap(taken_);
        }
        if (mapped_.capacity() > static_cast<std::size_t>(KeptQueueStorage)) {
            std::vector<std::uint8_t>().swap(mapped_);
        }
    }
    return StorageKept();
}

void TAdTerminal::ProcessQueuedBytes(TAdCharSource source) {
    std::int32_t n = 0;
    {
        // Copy the bytes out and empty the queue before interpreting them, so the data
        // handler never moves memory the emulator reads.
        std::lock_guard<std::mutex> lock(queueLock_);
        n = queue_.Used();
        if (n == 0) {
            return;
        }
        taken_.assign(queue_.Peek(n), queue_.Peek(n) + n);
        queue_.Reset();
        if (dataHeld_ && queue_.Used() < ViewQueueLowWater) {
            // The queue is empty now, below the low-water mark: the bytes left in the
            // dispatcher come while these are interpreted. Without the request nothing would
            // bring them, as no new byte may arrive to cause a notice. The dispatcher lives
            // while it is the link's data source (Disconnect clears that under this lock).
            dataHeld_ = false;
            portLink_->RequestData();
        }
    }
    // The emulator gets the port's bytes with the received line-end rules applied; the
    // capture file keeps them as they came, and the hex view shows them as they came.
    if (source == csPort && portBytesWatcher_) {
        portBytesWatcher_({taken_.data(), static_cast<std::size_t>(n)});
    }
    const std::uint8_t* shown = taken_.data();
    std::int32_t shownCount = n;
    if (source == csPort && (receivedLF_ != rlAsIs || receivedCR_ != rlAsIs) &&
        dynamic_cast<TAdHexEmulator*>(activeEmulator_) == nullptr) {
        mapped_.clear();
        ApplyReceivedLineEnds({taken_.data(), static_cast<std::size_t>(n)}, receivedLF_,
                              receivedCR_, mapped_);
        shown = mapped_.data();
        shownCount = static_cast<std::int32_t>(mapped_.size());
    }
    if (capture_ == cmOn && captureWriter_.IsOpen()) {
        try {
            captureWriter_.Write(taken_.data(), n);
        } catch (...) {
            // The bytes still reach the screen; capture stops until it is set again.
            if (activeEmulator_ != nullptr) {
                activeEmulator_->ProcessBlock(shown, shownCount, source);
            }
            lazyByteCounter_ = SaturatingAdd(lazyByteCounter_, n);
            processedBytes_ += static_cast<std::uint64_t>(n);
            throw;
        }
    }
    if (activeEmulator_ != nullptr) {
        activeEmulator_->ProcessBlock(shown, shownCount, source);
    }
    lazyByteCounter_ = SaturatingAdd(lazyByteCounter_, n);
    processedBytes_ += static_cast<std::uint64_t>(n);
    {
        // A burst leaves storage behind: the timer gives it back once the queue is empty.
        std::lock_guard<std::mutex> lock(queueLock_);
        storageKept_ = StorageKept();
    }
    UpdateViewTimer();
    ScreenChanged();
}

}  // namespace vantor
