// The terminal view's link to its port component: the port as the emulator sees it
// (TAdTerminalPort) plus what the view itself calls on the port. Follows the view's ComPort.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "dispatcher/base_dispatcher.h"
#include "terminal/terminal_host.h"

namespace vantor {

class TAdTerminal;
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

    // The view's data path: its method handler on the port's dispatcher, which is kept as the
    // source of the data until DropDataSource. Registering asks the dispatcher for a notice of
    // bytes already waiting; false when the port has no dispatcher.
    bool AddDataHandler(TMethodProc proc, void* object);
    // Removes the handler from the source when that is still the port's dispatcher; returns
    // once a call of the handler in progress on another thread has ended.
    void RemoveDataHandler(TMethodProc proc, void* object);
    // The caller serialises these with each other (the view's queue lock): the handler reads
    // the source while DropDataSource may clear it.
    void DropDataSource() { dataSource_.store(nullptr); }
    bool HasDataSource() const { return dataSource_.load() != nullptr; }
    // Takes count waiting bytes from the source; the count taken (0 without a source).
    std::int32_t TakeData(std::uint8_t* dest, std::int32_t count);
    // Asks the source for a fresh notice of the bytes waiting in it.
    void RequestData();

private:
    TAdTerminal* view_;
    std::atomic<TDizBaseDispatcher*> dataSource_{nullptr};
};

}  // namespace vantor
