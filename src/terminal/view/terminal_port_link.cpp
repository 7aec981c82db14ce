/*
 * Forwards the view's port calls to the view's current ComPortComponent, treating a missing
 * component as closed, holding no reply terminal, or a call that does nothing. Writes are dropped
 * while the view's PortHeld is true. The data path works differently: AddDataHandler stores the
 * dispatcher it registered with in dataSource_, and TakeData and RequestData use that stored
 * dispatcher rather than asking the port again.
 */
#include "terminal/view/terminal_port_link.h"

#include "port/com_port.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// The view's key as reply terminal is its TAdTerminalHost base pointer, the same value
// ReplyTerminal casts back, so claim and release compare like with like.
void* HostKey(TAdTerminal* view) {
    return static_cast<TAdTerminalHost*>(view);
}

}  // namespace

bool TTerminalPortLink::Open() const {
    const TDizCustomComPort* port = view_->ComPortComponent();
    return port != nullptr && port->Open();
}

void TTerminalPortLink::PutByte(std::uint8_t b) {
    // The emulator's replies are dropped like typed keys while another user holds the port.
    if (TDizCustomComPort* port = view_->ComPortComponent();
        port != nullptr && !view_->PortHeld()) {
        port->PutByte(b);
    }
}

void TTerminalPortLink::PutText(std::string_view text) {
    // Empty text never reaches the port.
    if (TDizCustomComPort* port = view_->ComPortComponent();
        port != nullptr && !text.empty() && !view_->PortHeld()) {
        port->PutText(text);
    }
}

TAdTerminalHost* TTerminalPortLink::ReplyTerminal() const {
    const TDizCustomComPort* port = view_->ComPortComponent();
    return port != nullptr ? static_cast<TAdTerminalHost*>(port->ReplyTerminal()) : nullptr;
}

void TTerminalPortLink::SetOpen(bool value) {
    if (TDizCustomComPort* port = view_->ComPortComponent()) {
        port->SetOpen(value);
    }
}

bool TTerminalPortLink::AutoOpen() const {
    const TDizCustomComPort* port = view_->ComPortComponent();
    return port != nullptr && port->AutoOpen();
}

bool TTerminalPortLink::Loading() const {
    const TDizCustomComPort* port = view_->ComPortComponent();
    return port != nullptr && port->Loading();
}

TDizBaseDispatcher* TTerminalPortLink::Dispatcher() const {
    TDizCustomComPort* port = view_->ComPortComponent();
    if (port == nullptr) {
        return nullptr;
    }
    // The dispatcher as it is: asking for it must never open a port that is closing.
    return port->CurrentDispatcher();
}

void TTerminalPortLink::AddUserWindow(TWnd window) {
    if (TDizCustomComPort* port = view_->ComPortComponent()) {
        port->AddUserWindow(window);
    }
}

void TTerminalPortLink::RemoveUserWindow(TWnd window) {
    if (TDizCustomComPort* port = view_->ComPortComponent()) {
        port->RemoveUserWindow(window);
    }
}

void TTerminalPortLink::ClaimReplyTerminal() {
    TDizCustomComPort* port = view_->ComPortComponent();
    // Only an unheld ReplyTerminal is claimed, so a second view on the same port never takes
    // replies away from the view that holds them.
    if (port != nullptr && port->ReplyTerminal() == nullptr) {
        port->SetReplyTerminal(HostKey(view_));
    }
}

void TTerminalPortLink::ReleaseReplyTerminal() {
    TDizCustomComPort* port = view_->ComPortComponent();
    // Only this view's own claim is released; another view's claim is left in place.
    if (port != nullptr && port->ReplyTerminal() == HostKey(view_)) {
        port->SetReplyTerminal(nullptr);
    }
}

bool TTerminalPortLink::AddDataHandler(TMethodProc proc, void* object) {
    TDizBaseDispatcher* dispatcher = Dispatcher();
    if (dispatcher == nullptr) {
        return false;
    }
    // The source is stored before the handler is added, so a handler call, including one the
    // notice below may bring, finds the dispatcher that TakeData reads.
    dataSource_.store(dispatcher);
    dispatcher->AddMethodHandler(proc, object);
    // Bytes already waiting in the dispatcher (noticed before this view was there, or left by a
    // view that went away) would otherwise wait for a new byte to arrive.
    dispatcher->RequestAvailNotice();
    return true;
}

void TTerminalPortLink::RemoveDataHandler(TMethodProc proc, void* object) {
    TDizBaseDispatcher* dispatcher = dataSource_.load();
    // When the port now has another dispatcher or none, the stored one is left alone.
    if (dispatcher != nullptr && Dispatcher() == dispatcher) {
        dispatcher->RemoveMethodHandler(proc, object, true);
    }
}

std::int32_t TTerminalPortLink::TakeData(std::uint8_t* dest, std::int32_t count) {
    TDizBaseDispatcher* dispatcher = dataSource_.load();
    // Returns the count GetBlock took, which may be below count.
    return dispatcher != nullptr ? dispatcher->GetBlock(dest, count) : 0;
}

void TTerminalPortLink::RequestData() {
    if (TDizBaseDispatcher* dispatcher = dataSource_.load()) {
        dispatcher->RequestAvailNotice();
    }
}

}  // namespace vantor
