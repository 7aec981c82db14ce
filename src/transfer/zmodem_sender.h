// The sending side of ZMODEM: a batch of files, streamed.
//
// The sender types "rz\r" (a shell at the far end starts the receiver) and sends ZRQINIT until
// the receiver's ZRINIT comes (SenderStartMs in all). ZRINIT says whether the receiver takes
// 32-bit CRCs (then every binary header and subpacket has one), wants every control character
// escaped, and how much it can buffer (0: any amount). Each file is offered with ZFILE and its
// info subpacket (name NUL "size mtime mode 0 files-left bytes-left", the numbers but the size
// in octal); the receiver answers ZRPOS with where to start (above 0: it has that much already)
// or ZSKIP. The data goes as one ZDATA frame of 1024-byte subpackets: ZCRCG while the line
// takes more (no more than the sink's Room: the sender goes on at SendRoom, so what waits for
// the line stays bounded), a ZCRCQ every 32 KiB and at the end of each round the room allowed
// (the receiver's ZACK then wakes the sender as soon as the line has taken the round), and a
// ZCRCW, after which the sender waits for ZACK, whenever the receiver's buffer is full. The last
// subpacket ends the frame (ZCRCE) and ZEOF follows; the receiver's ZRINIT takes the next file.
// After the last file: ZFIN, the receiver's ZFIN, and "OO".
//
// A ZRPOS in the middle (the receiver got a damaged subpacket) makes the sender go back to
// that position and start a new frame there; a run of them at one position counts against the
// retry limit, and so does every time-out. Five CANs from the receiver end the transfer
// (CancelledByPeer); a cancel here sends the cancel sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/file_store.h"
#include "transfer/file_transfer.h"
#include "transfer/zmodem_frame.h"

namespace vantor {

class TZmodemSender : public TFileTransfer {
public:
    // Sends the files at paths (opened from store) as one batch.
    TZmodemSender(TTransferSink& sink, TFileStore& store, std::vector<std::string> paths);
    std::string ProtocolName() const override { return "ZMODEM"; }

    // Asks the receiver to continue files it holds in part (ZCRESUM); off by default.
    void SetResume(bool resume) { resume_ = resume; }

    // Data bytes put into subpackets, resent ones included (for tests and statistics).
    std::int64_t DataBytesSent() const { return dataSent_; }

    // Data bytes in one subpacket, and the fewest after errors.
    static constexpr std::size_t SubpacketSize = 1024;
    static constexpr std::size_t MinSubpacketSize = 64;
    // A ZCRCQ (acknowledged) at least after this many bytes of a frame.
    static constexpr std::int64_t AckInterval = 32768;

protected:
    void OnStart(TClock::time_point now) override;
    void OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) override;
    void OnDeadline(TClock::time_point now) override;
    void OnAbandon() override;
    void OnSendRoom(TClock::time_point now) override;

private:
    enum class TStep : std::uint8_t {
        WaitInit,       // ZRQINIT sent: waiting for ZRINIT
        WaitFileReply,  // ZFILE sent: waiting for ZRPOS or ZSKIP
        Streaming,      // sending data subpackets as the line takes them
        WaitAck,        // a ZCRCW sent: waiting for ZACK
        WaitEofReply,   // ZEOF sent: waiting for ZRINIT
        WaitFinReply,   // ZFIN sent: waiting for ZFIN
    };

    void OnHeader(const TZmodemHeader& header, TClock::time_point now);
    void OnPosition(std::int64_t position, TClock::time_point now);
    // Offers the next file, or ends the batch with ZFIN.
    void NextFile(TClock::time_point now);
    void SendFileOffer(TClock::time_point now);
    void SendHeader(const TZmodemHeader& header);
    TZmodemHeader Binary(TZmodemHeader header) const;
    // Starts a data frame at the current position and streams.
    void StartFrame(TClock::time_point now);
    // Sends subpackets while the sink has room.
    void Stream(TClock::time_point now);
    void SendEof(TClock::time_point now);
    void SendFin(TClock::time_point now);
    // Reads ahead so at least n bytes wait, unless the file ends first.
    bool Fill(std::size_t n);
    bool SeekTo(std::int64_t position);
    void FileDone(bool complete);

    TFileStore& store_;
    std::vector<std::string> paths_;
    bool resume_ = false;
    TStep step_ = TStep::WaitInit;
    TZmodemReader reader_;
    TZmodemEscaper escaper_;
    bool crc32_ = false;
    std::int64_t receiverBuffer_ = 0;  // 0: the receiver buffers any amount
    std::size_t nextPath_ = 0;
    std::int64_t bytesLeft_ = 0;  // of the files not yet done
    std::unique_ptr<TOutgoingFile> file_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;  // of the next byte to send
    std::size_t subpacket_ = SubpacketSize;
    std::int64_t frameBytes_ = 0;
    std::int64_t sinceAck_ = 0;
    std::int64_t errorPosition_ = -1;  // of the last ZRPOS that asked for data again
    std::int64_t doneBytes_ = 0;       // bytes of the files done before this one
    std::int64_t dataSent_ = 0;
    std::vector<std::uint8_t> ahead_;  // read from the file, from aheadAt_ on not yet sent
    std::size_t aheadAt_ = 0;
    bool fileEnded_ = false;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> offer_;  // the ZFILE frame, for a resend
    TClock::time_point startLimit_{};
    int finTries_ = 0;
};

}  // namespace vantor
