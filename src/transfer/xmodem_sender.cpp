// The XMODEM and YMODEM sender's state machine.
#include "transfer/xmodem_sender.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "errors/exceptions.h"
#include "transfer/ymodem_header.h"

namespace vantor {

namespace {

// A 1024-byte block is sent while more than this is left: at most 7/8 of it is padding.
constexpr std::size_t LongBlockThreshold = 896;

std::string Seconds(std::int32_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

TXmodemSender::TXmodemSender(TTransferSink& sink, TFileStore& store, std::string path, bool oneK)
    : TXmodemSender(sink, store, std::vector<std::string>{std::move(path)}, oneK, false) {}

TXmodemSender::TXmodemSender(TTransferSink& sink, TFileStore& store, std::vector<std::string> paths,
                             bool oneK, bool batch)
    : TFileTransfer(sink), store_(store), paths_(std::move(paths)), oneK_(oneK), batch_(batch) {}

TYmodemSender::TYmodemSender(TTransferSink& sink, TFileStore& store, std::vector<std::string> paths,
                             bool oneK)
    : TXmodemSender(sink, store, std::move(paths), oneK, true) {}

void TXmodemSender::OnStart(TClock::time_point now) {
    step_ = TStep::WaitStart;
    // XMODEM opens its one file at once, so a file that cannot be read fails before the
    // receiver is kept waiting; YMODEM opens each file when its turn comes.
    if (!batch_ && !OpenNext(now)) return;
    SetDeadlineIn(now, Limits().SenderStartMs);
}

bool TXmodemSender::OpenNext(TClock::time_point now) {
    if (nextPath_ >= paths_.size()) {
        Fail(TTransferError::FileError, "No file was given to send.", true);
        return false;
    }
    if (!FileStep([&] { file_ = store_.Open(paths_[nextPath_]); })) return false;
    ++nextPath_;
    ahead_.clear();
    fileEnded_ = false;
    blockNumber_ = 0;
    TTransferProgress& progress = MutableProgress();
    progress.FileName = file_->Name();
    progress.FileBytes = 0;
    progress.FileSize = file_->Size();
    progress.FileNumber += 1;
    progress.FileStarted = now;
    MutableFiles().push_back(TTransferredFile{file_->Name(), {}, file_->Size(), false});
    return true;
}

void TXmodemSender::OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) {
    answered_ = false;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (cancelWatch_.Feed(bytes[at])) {
            Fail(TTransferError::CancelledByPeer, "The receiver cancelled the transfer.", false);
            return;
        }
        OnReply(bytes[at], now);
        if (Ended()) {
            LeaveUnused(bytes.size() - at - 1);
            return;
        }
    }
}

void TXmodemSender::OnReply(std::uint8_t byte, TClock::time_point now) {
    using namespace transfer_bytes;
    const bool start = byte == CrcRequest || byte == NAK;
    switch (step_) {
        case TStep::WaitStart:
            if (!start || answered_) return;
            check_ = byte == CrcRequest ? TBlockCheck::Crc16 : TBlockCheck::Checksum;
            ResetErrorRun();
            if (batch_) {
                SendHeader(now);
            } else {
                SendNextBlock(now);
            }
            return;
        case TStep::WaitHeaderAck:
            // A 'C' here is a start request that crossed the header: not answered, or the
            // header would go twice and its second ACK be taken for block 1's.
            if (answered_) return;
            if (byte == ACK) {
                ResetErrorRun();
                step_ = TStep::WaitDataStart;
                SetDeadlineIn(now, Limits().BlockMs);
            } else if (byte == NAK) {
                Resend("the receiver asked for the file's header again", now);
            }
            return;
        case TStep::WaitDataStart:
            if (!start || answered_) return;
            check_ = byte == CrcRequest ? TBlockCheck::Crc16 : TBlockCheck::Checksum;
            SendNextBlock(now);
            return;
        case TStep::WaitBlockAck:
            // A 'C' here crossed block 1 (the receiver's start requests repeat): not answered,
            // for the same reason as above; a lost block 1 is sent again at the time-out.
            if (answered_) return;
            if (byte == ACK) {
                ResetErrorRun();
                TTransferProgress& progress = MutableProgress();
                progress.FileBytes += static_cast<std::int64_t>(blockData_);
                progress.TotalBytes += static_cast<std::int64_t>(blockData_);
                SendNextBlock(now);
            } else if (byte == NAK) {
                Resend("the receiver asked for block " + std::to_string(blockNumber_) + " again",
                       now);
            }
            return;
        case TStep::WaitEotAck:
            if (byte == ACK) {
                // Also right after a resend in the same piece: the receiver that answers the
                // first EOT with NAK acknowledges a second one that a noisy line made of it.
                EotTaken(now);
            } else if (byte == NAK && !answered_) {
                // Some receivers answer the first EOT with NAK as a matter of course.
                if (eotNaks_++ == 0) {
                    SendCurrent(now);
                } else {
                    Resend("the receiver did not take the end of the file", now);
                }
            } else if (byte == CrcRequest && batch_ &&
                       (eotNaks_ > 0 || MutableProgress().FileBytes > 0)) {
                // The receiver took the file (its ACK was lost) and asks for the next one. (Of an
                // empty file, whose EOT answered a 'C', a 'C' may be that one's repetition.)
                EotTaken(now);
                if (Running()) OnReply(byte, now);
            }
            return;
        case TStep::WaitEndAck:
            if (answered_) return;
            if (byte == ACK) {
                Finish();
            } else if (start) {
                Resend("the receiver asked for the end of the batch again", now);
            }
            return;
    }
}

void TXmodemSender::EotTaken(TClock::time_point now) {
    ResetErrorRun();
    FileDone();
    if (batch_) {
        step_ = TStep::WaitStart;
        answered_ = false;
        SetDeadlineIn(now, Limits().BlockMs);
    } else {
        Finish();
    }
}

void TXmodemSender::SendHeader(TClock::time_point now) {
    std::vector<std::uint8_t> data;
    if (nextPath_ < paths_.size()) {
        if (!OpenNext(now)) return;
        TYmodemHeader header;
        header.Name = file_->Name();
        header.Size = file_->Size();
        header.ModifiedTime = file_->ModifiedTime();
        data = YmodemHeaderData(header);
        if (data.empty()) {
            Fail(TTransferError::FileError,
                 "The name of \"" + paths_[nextPath_ - 1] + "\" is too long to send.", true);
            return;
        }
        step_ = TStep::WaitHeaderAck;
    } else {
        data.push_back(0);
        step_ = TStep::WaitEndAck;
    }
    const std::size_t size = data.size() <= ShortBlockSize ? ShortBlockSize : LongBlockSize;
    block_ = BuildBlock(0, data, size, check_, 0);
    blockData_ = 0;
    blockNumber_ = 0;
    SendCurrent(now);
}

void TXmodemSender::SendNextBlock(TClock::time_point now) {
    if (!FillAhead()) return;
    if (ahead_.empty()) {
        SendEot(now);
        return;
    }
    const bool longBlock =
        oneK_ && check_ == TBlockCheck::Crc16 && ahead_.size() > LongBlockThreshold;
    const std::size_t size = longBlock ? LongBlockSize : ShortBlockSize;
    const std::size_t n = std::min(size, ahead_.size());
    ++blockNumber_;
    block_ =
        BuildBlock(blockNumber_, std::span<const std::uint8_t>(ahead_.data(), n), size, check_);
    blockData_ = n;
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(n));
    step_ = TStep::WaitBlockAck;
    MutableProgress().BlockSize = static_cast<std::int32_t>(size);
    SendCurrent(now);
}

void TXmodemSender::SendEot(TClock::time_point now) {
    block_.assign(1, transfer_bytes::EOT);
    blockData_ = 0;
    eotNaks_ = 0;
    step_ = TStep::WaitEotAck;
    SendCurrent(now);
}

void TXmodemSender::SendCurrent(TClock::time_point now) {
    Send(block_);
    answered_ = true;
    SetDeadlineIn(now, step_ == TStep::WaitEndAck ? Limits().EndOfBatchMs : Limits().BlockMs);
}

void TXmodemSender::Resend(const std::string& why, TClock::time_point now, bool timeout) {
    if (!CountError(why, timeout)) return;
    SendCurrent(now);
}

bool TXmodemSender::FillAhead() {
    while (!fileEnded_ && ahead_.size() < LongBlockSize) {
        const std::size_t had = ahead_.size();
        ahead_.resize(LongBlockSize);
        std::size_t got = 0;
        if (!FileStep([&] {
                got =
                    file_->Read(std::span<std::uint8_t>(ahead_.data() + had, LongBlockSize - had));
            })) {
            ahead_.resize(had);
            return false;
        }
        ahead_.resize(had + got);
        if (got == 0) fileEnded_ = true;
    }
    return true;
}

void TXmodemSender::FileDone() {
    if (!MutableFiles().empty()) {
        TTransferredFile& done = MutableFiles().back();
        done.Size = MutableProgress().FileBytes;
        done.Complete = true;
    }
    file_.reset();
}

void TXmodemSender::OnDeadline(TClock::time_point now) {
    switch (step_) {
        case TStep::WaitStart:
            if (nextPath_ == 0 || !batch_) {
                Fail(TTransferError::TimedOut,
                     "The receiver did not start within " + Seconds(Limits().SenderStartMs) + ".",
                     true);
            } else if (CountError("no request for the next file", true)) {
                SetDeadlineIn(now, Limits().BlockMs);
            }
            return;
        case TStep::WaitDataStart:
            if (CountError("no request for the file's data", true)) {
                SetDeadlineIn(now, Limits().BlockMs);
            }
            return;
        case TStep::WaitHeaderAck:
            Resend("no answer to the file's header", now, true);
            return;
        case TStep::WaitBlockAck:
            Resend("no answer to block " + std::to_string(blockNumber_), now, true);
            return;
        case TStep::WaitEotAck:
            Resend("no answer to the end of the file", now, true);
            return;
        case TStep::WaitEndAck:
            // Every file was acknowledged; a receiver that ends without acknowledging the empty
            // header is no failure.
            Finish();
            return;
    }
}

void TXmodemSender::OnAbandon() {
    file_.reset();
}

}  // namespace vantor
