// The receiving side of XMODEM (one file, named by the user) and YMODEM (a batch of files named
// by the sender).
//
// The receiver starts the transfer: it asks with 'C' for CRC-16 blocks (XMODEM: CrcTries times,
// then with NAK for checksum blocks; YMODEM always with 'C'), every StartIntervalMs, at most
// StartTries times. It takes 128- and 1024-byte blocks alike. A good block with the expected
// number is kept and acknowledged; the block before it again (its ACK was lost) is
// acknowledged and dropped; any other number ends the transfer (the two ends no longer agree).
// A bad block (broken number, wrong check, or a gap of ByteGapMs inside it) is followed by a
// wait until the line is quiet for PurgeQuietMs, then a NAK; so is a silence of BlockMs. An EOT
// ends the file only when it comes alone: first after the receiver's last answer and followed
// by EotQuietMs of quiet, so that an EOT byte in the rest of a damaged block cannot end a file
// early. (Some receivers answer a first EOT with NAK instead; the sender side copes with both.)
//
// Where the file goes: through the store (transfer/file_store.h), under a temporary name until
// the file is complete. XMODEM cannot tell the padding of the last block from the file: the
// SUB bytes at the end of the last block are dropped unless SetTrimPadding(false). YMODEM cuts
// the file to the length the sender announced and gives it the time of last change sent; a
// block beyond that length ends the transfer (TooMuchData), and so does a file that ends
// short of it. A sent name goes through TReceivedName; a refused one ends the transfer
// (NameRefused), since YMODEM has no way to skip a file. Whenever the transfer ends early, the
// file being received is removed. A YMODEM sender that falls silent after a complete file
// (Retries start requests unanswered) is taken to have ended the batch: its last block was
// lost, and every file it announced is stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/file_store.h"
#include "transfer/file_transfer.h"
#include "transfer/xmodem_block.h"

namespace vantor {

class TXmodemReceiver : public TFileTransfer {
public:
    // Receives one file into store as name; crc: ask for CRC-16 blocks first, else checksum
    // blocks only.
    TXmodemReceiver(TTransferSink& sink, TFileStore& store, std::string name, bool crc = true);
    std::string ProtocolName() const override { return crc_ ? "XMODEM-CRC" : "XMODEM"; }

    // Drop SUB bytes at the end of a file whose length was not announced (default on).
    void SetTrimPadding(bool trim) { trimPadding_ = trim; }

protected:
    // The YMODEM receiver.
    TXmodemReceiver(TTransferSink& sink, TFileStore& store);

    void OnStart(TClock::time_point now) override;
    void OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) override;
    void OnDeadline(TClock::time_point now) override;
    void OnAbandon() override;

private:
    enum class TStep : std::uint8_t {
        WaitBlock,  // between blocks: a start byte (SOH, STX), EOT or CAN
        InBlock,    // collecting a block
        Purge,      // after a bad block, until the line is quiet
        EotQuiet,   // after an EOT: the line must stay quiet for it to count
    };

    void OnLineByte(std::uint8_t byte, TClock::time_point now);
    void OnBlock(TClock::time_point now);
    void OnEot(TClock::time_point now);
    // The EOT stood alone: the file is complete.
    void OnEndOfFile(TClock::time_point now);
    void OnHeader(std::span<const std::uint8_t> data, TClock::time_point now);
    void Accept(std::span<const std::uint8_t> data, TClock::time_point now);
    // A bad block or a silence: wait for quiet, then NAK.
    void BadBlock(const std::string& why, TClock::time_point now);
    // Sends ACK or NAK and waits for the next block.
    void Reply(std::uint8_t byte, TClock::time_point now);
    // Asks the sender to start (again); false (failed) once StartTries are used up.
    bool RequestStart(TClock::time_point now);
    void NewPhase();
    // Opens the file to receive into; false (failed) when it cannot be made.
    bool OpenFile(const std::string& sentName, TClock::time_point now);
    bool Write(std::span<const std::uint8_t> bytes);
    // The file is complete: stores it; false (failed) when that fails.
    bool CompleteFile();
    std::string BlockName(std::uint8_t number) const;

    TFileStore& store_;
    std::string name_;  // XMODEM: the name given
    bool batch_;
    bool crc_;
    bool trimPadding_ = true;
    TStep step_ = TStep::WaitBlock;
    TBlockCheck check_ = TBlockCheck::Crc16;
    bool requesting_ = true;       // no block has come since the last start request
    bool phaseBlockSeen_ = false;  // a block of this header or file has begun to come
    std::int32_t startRequests_ = 0;
    bool awaitingHeader_ = false;  // YMODEM: the next block is a block 0
    bool eotAckedLast_ = false;    // YMODEM: the last thing done was acknowledging an EOT
    bool noise_ = false;           // bytes that start no block came since the last answer
    std::uint8_t expected_ = 1;
    std::vector<std::uint8_t> block_;
    std::size_t blockNeed_ = 0;
    std::unique_ptr<TIncomingFile> file_;
    std::int64_t size_ = -1;          // announced length, -1 when not known
    std::int64_t modifiedTime_ = 0;   // announced time of last change
    std::int64_t written_ = 0;        // file bytes kept so far (held ones included)
    std::vector<std::uint8_t> held_;  // the last block of a file of unknown length, not yet written
    TCancelWatch cancelWatch_;
    TCancelWatch purgeWatch_;
    TClock::time_point purgeUntil_{};  // the longest a purge lasts
};

class TYmodemReceiver : public TXmodemReceiver {
public:
    // Receives a batch of files into store under the names the sender gives.
    TYmodemReceiver(TTransferSink& sink, TFileStore& store);
    std::string ProtocolName() const override { return "YMODEM"; }
};

}  // namespace vantor
