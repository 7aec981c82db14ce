// One file transfer of vantor-cli on the session's port (an --upload or --download step of a
// script, or Ctrl-A s / Ctrl-A r in interactive mode): the folder of its files, the engine for
// the protocol, the adapter that runs the engine on the port (transfer/port_transfer.h), the
// progress line and the line said per file.
//
// Everything here runs on the main thread, except the ended notice given to Start, which runs
// on the thread that ended the transfer (a serial port's dispatch thread): it only posts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/com_port.h"
#include "transfer/file_store.h"
#include "transfer/file_transfer.h"
#include "transfer/port_transfer.h"
#include "transfer/transfer_protocol.h"

namespace vantor::cli {

struct TTransferRequest {
    bool Upload = true;
    TTransferProtocol Protocol = TTransferProtocol::Xmodem;
    // Upload: the files to send. Download: the file to write (XMODEM) or the folder to store
    // in (YMODEM, ZMODEM; none or empty: the current folder).
    std::vector<std::string> Files;
    // Received files replace existing ones of their name.
    bool Overwrite = false;
};

class TCliTransfer {
public:
    using TClock = std::chrono::steady_clock;

    // Makes the engine. Raises an Exception (a message in plain words) when it cannot be made.
    TCliTransfer(TDizCustomComPort& port, const TTransferRequest& request);
    ~TCliTransfer();
    TCliTransfer(const TCliTransfer&) = delete;
    TCliTransfer& operator=(const TCliTransfer&) = delete;

    // Starts the transfer on the (open) port; onEnded is called once when it ends.
    void Start(std::function<void()> onEnded);
    // Ends it early; the far end gets the cancel sequence.
    void Cancel();
    // Whether the engine is still at work (the port's received bytes are its protocol).
    bool Running() const;
    // Leaves the port. After it the results below are final.
    void Stop();

    bool Succeeded() const;
    std::string ErrorText() const;
    // The progress line now, no line end.
    std::string ProgressLine(TClock::time_point now) const;
    // One line per file that went through: "sent NAME (N bytes)", "received NAME (N bytes) as
    // PATH".
    std::vector<std::string> FileLines() const;

private:
    TTransferRequest request_;
    std::string folder_;  // where received files go ("" the current folder)
    std::unique_ptr<TFolderFileStore> store_;
    std::unique_ptr<TFileTransfer> engine_;
    // Declared last: it leaves the port (and lets go of the engine) before the rest goes.
    TPortTransfer portTransfer_;
};

// "1023 B", "1.5 KiB", "20.0 MiB".
std::string FormatByteCount(std::int64_t bytes);

// The progress line: "NAME  BYTES/SIZE  PERCENT  RATE  ERRORS  TIME left" (the size, the share
// and the time left only when the size is known).
std::string FormatTransferProgress(const TTransferProgress& progress,
                                   TTransferProgress::TClock::time_point now);

}  // namespace vantor::cli
