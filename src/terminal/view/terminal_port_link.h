// The terminal view's link to its port component: the port as the emulator sees it
// (TAdTerminalPort) plus what the view itself calls on the port. Follows the view's ComPort.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/terminal_host.h"

namespace vantor {

class TAdTerminal;
class TDizBaseDispatcher;

class TTerminalPortLink : public TAdTerminalPort {
public:
    explicit TTerminalPortLink(TAdTerminal* view) : view_(view) {}

    // TAdTerminalPort (errors of the port propagate as its exceptions).
    bool Open() const override;
    void PutByte(std::uint8_t b) override;
    void PutText(std::string_view text) override;
    TAdTerminalHost* ReplyTerminal() const override;

    void SetOpen(bool value);
    bool AutoOpen() const;
    bool Loading() const;
    // The port's dispatcher (opening the port first when AutoOpen says so), or none.
    TDizBaseDispatcher* Dispatcher() const;
    void AddUserWindow(TWnd window);
    void RemoveUserWindow(TWnd window);
    // Claims the port's ReplyTerminal for the view when nobody holds it; releases it when the
    // view holds it.
    void ClaimReplyTerminal();
    void ReleaseReplyTerminal();

private:
    TAdTerminal* view_;
};

}  // namespace vantor
