// The receiving side of ZMODEM: a batch of files named by the sender.
//
// The receiver sends ZRINIT (full duplex, overlapped I/O, 32-bit CRCs; ESCCTL when told to ask
// for every control character escaped) every StartIntervalMs until the sender answers, at most
// StartTries times. A ZSINIT is taken (its escape request with it) and acknowledged. A ZFILE's
// name goes through TReceivedName (a refused one ends the transfer: NameRefused); the file is
// written through the store under a temporary name and answered with ZRPOS 0, or, with resume
// on, with the length of a part kept from an earlier transfer that failed (the sender's
// ZCRESUM is not needed: the receiver's option decides). Good subpackets are written at once;
// a ZCRCQ or ZCRCW is acknowledged with ZACK. A damaged subpacket or header, data from another
// position, or a silence of BlockMs is answered with ZRPOS at the last good byte (each counts
// against the retry limit, reset by every good subpacket). ZEOF at the received length
// completes the file (stored under its name, with the time of last change sent) and asks for
// the next with ZRINIT; ZFIN is answered with ZFIN and the sender's "OO" is awaited for a
// moment. More data than ZFILE announced ends the transfer (TooMuchData), and so does a write
// that fails (FileError); the file being received is then removed, or, with resume on, kept
// under a partial name of its own for a later transfer to continue. Five CANs from the sender
// end the transfer (CancelledByPeer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/file_store.h"
#include "transfer/file_transfer.h"
#include "transfer/zmodem_frame.h"

namespace vantor {

class TZmodemReceiver : public TFileTransfer {
public:
    // Receives files into store under the names the sender gives.
    TZmodemReceiver(TTransferSink& sink, TFileStore& store);
    std::string ProtocolName() const override { return "ZMODEM"; }

    // Asks the sender to escape every control character (for lines that eat some); off by
    // default. Set before Start.
    void SetEscapeControls(bool escape) { escapeControls_ = escape; }
    // Continues files received in part by an earlier transfer and keeps the part of a file
    // whose transfer fails (TFileStore::Resume); off by default. Set before Start.
    void SetResume(bool resume) { resume_ = resume; }

    // Data bytes written to files (for tests and statistics).
    std::int64_t DataBytesReceived() const { return dataReceived_; }

protected:
    void OnStart(TClock::time_point now) override;
    void OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) override;
    void OnDeadline(TClock::time_point now) override;
    void OnAbandon() override;

private:
    enum class TStep : std::uint8_t {
        WaitFile,  // ZRINIT sent: waiting for ZFILE, ZSINIT or ZFIN
        Options,   // ZSINIT came: its subpacket next
        FileInfo,  // ZFILE came: its subpacket next
        WaitData,  // ZRPOS sent: waiting for ZDATA at the position asked for
        Data,      // in a data frame, or between frames of one file
        WaitOver,  // ZFIN answered: waiting for "OO"
    };

    void OnHeader(const TZmodemHeader& header, TClock::time_point now);
    void OnSubpacket(TClock::time_point now);
    void OnBadSubpacket(TClock::time_point now);
    void OnFileInfo(TClock::time_point now);
    void OnData(TClock::time_point now);
    void CompleteFile(TClock::time_point now);
    void SendInit(TClock::time_point now);
    void SendHeader(const TZmodemHeader& header);
    // Asks for the data from the last good byte on (after an error when what is given).
    void AskPosition(const std::string& what, bool timeout, TClock::time_point now);

    TFileStore& store_;
    bool escapeControls_ = false;
    bool resume_ = false;
    TStep step_ = TStep::WaitFile;
    TZmodemReader reader_;
    TZmodemEscaper escaper_;
    std::int32_t initsSent_ = 0;
    bool offerAgain_ = false;    // the ZFILE came again for the file already open
    bool staleEofSeen_ = false;  // a ZEOF at another position came since the last ZRPOS
    std::unique_ptr<TIncomingFile> file_;
    std::int64_t size_ = -1;
    std::int64_t modifiedTime_ = 0;
    std::int64_t offset_ = 0;  // bytes of the file there (kept ones included)
    std::int64_t dataReceived_ = 0;
    std::int32_t overs_ = 0;  // 'O's seen after ZFIN
    std::vector<std::uint8_t> out_;
};

}  // namespace vantor
