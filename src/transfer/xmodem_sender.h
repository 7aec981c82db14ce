// The sending side of XMODEM (one file) and YMODEM (a batch of files).
//
// XMODEM: the receiver starts with 'C' (CRC-16 blocks) or NAK (checksum blocks); the sender
// sends blocks 1, 2, ... (numbers wrap at 255), each again after a NAK or when no answer comes
// within the block time-out, at most Retries times in a row; then EOT until it is acknowledged.
// XMODEM-1K sends 1024-byte blocks (STX) while more than 896 bytes are left and the receiver
// asked for CRC; short ends go in 128-byte blocks, so at most 127 bytes of padding (SUB) follow
// the file.
//
// YMODEM: for each file, block 0 (name, length, time: transfer/ymodem_header.h) after the
// receiver's 'C', then after the next 'C' the file as in XMODEM-1K; after the last file an
// empty block 0. The batch counts as done when that block is acknowledged, or when no answer
// comes within EndOfBatchMs (some receivers end without acknowledging it; every file has
// been acknowledged by then).
//
// Replies that arrive together with the reply the sender acted on were sent before the far end
// saw what the sender sent in return, so they are not taken as answers to it (a NAK repeated by
// a receiver's time-out does not make the sender send a block twice more). A 'C' is only ever
// a start request: one that crosses the header or block 1 is not answered, since answering it
// would send that block twice and the second ACK would be taken for the next block's; a lost
// block goes again at the time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/file_store.h"
#include "transfer/file_transfer.h"
#include "transfer/xmodem_block.h"

namespace vantor {

class TXmodemSender : public TFileTransfer {
public:
    // Sends the file at path (opened from store when the transfer starts); oneK: XMODEM-1K.
    TXmodemSender(TTransferSink& sink, TFileStore& store, std::string path, bool oneK);
    std::string ProtocolName() const override { return oneK_ ? "XMODEM-1K" : "XMODEM"; }

protected:
    TXmodemSender(TTransferSink& sink, TFileStore& store, std::vector<std::string> paths, bool oneK,
                  bool batch);

    void OnStart(TClock::time_point now) override;
    void OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) override;
    void OnDeadline(TClock::time_point now) override;
    void OnAbandon() override;

private:
    enum class TStep : std::uint8_t {
        WaitStart,      // for the receiver's 'C' or NAK (XMODEM: the file; YMODEM: a header)
        WaitHeaderAck,  // YMODEM: block 0 sent
        WaitDataStart,  // YMODEM: block 0 acknowledged, waiting for 'C' or NAK for the data
        WaitBlockAck,   // a data block sent
        WaitEotAck,     // EOT sent
        WaitEndAck,     // YMODEM: the empty block 0 sent
    };

    void OnReply(std::uint8_t byte, TClock::time_point now);
    // Opens the next file of the batch; false (failed) when it cannot be read.
    bool OpenNext(TClock::time_point now);
    void SendHeader(TClock::time_point now);
    // Sends the next data block, or EOT at the end of the file.
    void SendNextBlock(TClock::time_point now);
    void SendCurrent(TClock::time_point now);
    void SendEot(TClock::time_point now);
    // Reads the file until 1024 bytes wait or it ends; false (failed) on a read error.
    bool FillAhead();
    void FileDone();
    // The receiver acknowledged the end of the file.
    void EotTaken(TClock::time_point now);
    // A reply that asks for what was sent last once more.
    void Resend(const std::string& why, TClock::time_point now, bool timeout = false);

    TFileStore& store_;
    std::vector<std::string> paths_;
    bool oneK_;
    bool batch_;
    TStep step_ = TStep::WaitStart;
    TBlockCheck check_ = TBlockCheck::Crc16;
    std::size_t nextPath_ = 0;
    std::unique_ptr<TOutgoingFile> file_;
    std::vector<std::uint8_t> ahead_;
    bool fileEnded_ = false;
    std::vector<std::uint8_t> block_;  // what was sent last (a block, or EOT), for a resend
    std::size_t blockData_ = 0;        // file bytes in that block
    std::uint8_t blockNumber_ = 0;
    int eotNaks_ = 0;        // NAKs to the EOT in flight
    bool answered_ = false;  // something was sent in answer to a byte of the current piece
    TCancelWatch cancelWatch_;
};

class TYmodemSender : public TXmodemSender {
public:
    // Sends the files at paths (opened from store one after the other) as one batch; oneK off
    // sends 128-byte blocks only.
    TYmodemSender(TTransferSink& sink, TFileStore& store, std::vector<std::string> paths,
                  bool oneK = true);
    std::string ProtocolName() const override { return "YMODEM"; }
};

}  // namespace vantor
