// TPortTransfer: runs a transfer engine (TFileTransfer) on an open port.
//
// The adapter is thin: it registers a method handler with the port's dispatcher, hands the
// engine every byte announced by the data-available event and calls its Tick from a dispatcher
// timer (every 55 ms tick); what the engine sends goes out through the dispatcher's PutBlock,
// held back while the output buffer has no room. A serial port calls the handler on its
// dispatch thread, a network port on the main thread; a lock keeps the engine to one caller at
// a time, so Cancel and the progress may be asked from the main thread meanwhile. When the
// port closes, the transfer ends (LineLost). Bytes that came in the same read as the far end's
// last answer (its prompt, a bootloader's message) are given back to the port (ReturnBlock), so
// the terminal shows them once it reads the port again.
//
// On a network port with Telnet on, Start asks the peer for binary in both directions (so that
// neither 0xFF nor CR is touched on the way) and the end of the transfer, or Stop, takes back
// what that turned on. A raw TCP port and a serial port are left as they are.
//
// Start, Cancel, Stop and the destructor run on the main thread. The ended notice runs on the
// thread that ended the transfer (for a serial port, its dispatch thread): a window posts
// itself a message from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "port/com_port.h"
#include "port/winsock_port.h"
#include "transfer/file_transfer.h"

namespace vantor {

class TPortTransfer : private TTransferSink {
public:
    // The port must outlive the adapter; an engine started here must live until Stop (or the
    // adapter's end).
    explicit TPortTransfer(TDizCustomComPort& port);
    ~TPortTransfer() override;
    TPortTransfer(const TPortTransfer&) = delete;
    TPortTransfer& operator=(const TPortTransfer&) = delete;

    // Where the engine sends: the port.
    TTransferSink& Sink() { return *this; }

    // Starts transfer on the port. Raises EProtocol when the port is not open or a transfer is
    // already running here.
    void Start(TFileTransfer& transfer);
    // Cancels the transfer (the far end gets the cancel sequence). Safe at any time.
    void Cancel();
    // Leaves the port: the handler and the timer are removed (a running transfer is cancelled
    // first), and the engine is let go (it may be destroyed then; the snapshots below read as
    // Idle). Done by the destructor too.
    void Stop();

    // Ends the transfer (LineLost) when the port's service has stopped by itself: a device that
    // failed or went away (a serial line that hung up) stops the dispatcher without closing the
    // port, and then no byte and no tick reaches the engine again. Owners call it with their
    // progress polls; nothing happens while the line works. Main thread.
    void CheckLine();
    // True once the transfer has ended and the ended notice has run.
    bool Ended() const { return ended_.load(); }
    // Called once when the transfer ends, on the thread that ended it. Set before Start.
    void SetOnEnded(std::function<void()> onEnded) { onEnded_ = std::move(onEnded); }

    // Snapshots, safe from any thread.
    TTransferState State() const;
    TTransferProgress Progress() const;
    std::string ErrorText() const;

private:
    void Send(std::span<const std::uint8_t> bytes) override;
    // The room in the output buffer; none while bytes are held. Under lock_.
    std::size_t Room() const override;
    void OnDispatcherEvent(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam);
    static void PortNotice(void* owner, TDizCustomComPort& port, TPortCallbackEvent event);
    // Moves held bytes into the output buffer as far as it has room. Under lock_.
    void Flush();
    void ArmTimer();
    // Tells the ended notice once the engine has ended. Under lock_ (released for the call).
    void CheckEnded(std::unique_lock<std::mutex>& guard);
    void Detach();
    // Takes back the Telnet binary request of Start, if one was made (main thread).
    void RestoreTelnet();

    TDizCustomComPort& port_;
    TFileTransfer* transfer_ = nullptr;
    TDizBaseDispatcher* dispatcher_ = nullptr;
    std::int32_t timer_ = 0;
    mutable std::mutex lock_;
    std::vector<std::uint8_t> held_;      // sent by the engine, not yet in the output buffer
    std::vector<std::uint8_t> incoming_;  // the read buffer of the data event
    std::atomic<bool> ended_{false};
    bool notified_ = false;
    std::function<void()> onEnded_;
    // Start asked the port's Telnet peer for binary; only a network port does (main thread).
    std::atomic<TDizCustomWinsockPort*> telnetBinary_{nullptr};
};

}  // namespace vantor
