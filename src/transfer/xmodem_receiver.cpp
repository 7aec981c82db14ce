// The XMODEM and YMODEM receiver's state machine.
#include "transfer/xmodem_receiver.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "errors/exceptions.h"
#include "transfer/received_name.h"
#include "transfer/ymodem_header.h"

namespace vantor {

namespace {

std::string Seconds(std::int64_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

// True when bytes end with a far end's cancel: two or more CANs, then only backspaces.
bool EndsWithCancel(const std::vector<std::uint8_t>& bytes) {
    auto it = bytes.rbegin();
    while (it != bytes.rend() && *it == transfer_bytes::BS) ++it;
    int cans = 0;
    while (it != bytes.rend() && *it == transfer_bytes::CAN) {
        ++cans;
        ++it;
    }
    return cans >= 2;
}

}  // namespace

TXmodemReceiver::TXmodemReceiver(TTransferSink& sink, TFileStore& store, std::string name, bool crc)
    : TFileTransfer(sink), store_(store), name_(std::move(name)), batch_(false), crc_(crc) {}

TXmodemReceiver::TXmodemReceiver(TTransferSink& sink, TFileStore& store)
    : TFileTransfer(sink), store_(store), batch_(true), crc_(true) {}

TYmodemReceiver::TYmodemReceiver(TTransferSink& sink, TFileStore& store)
    : TXmodemReceiver(sink, store) {}

void TXmodemReceiver::OnStart(TClock::time_point now) {
    check_ = crc_ ? TBlockCheck::Crc16 : TBlockCheck::Checksum;
    if (batch_) {
        awaitingHeader_ = true;
    } else if (!OpenFile(name_, now)) {
        return;
    }
    RequestStart(now);
}

bool TXmodemReceiver::RequestStart(TClock::time_point now) {
    ++startRequests_;
    if (awaitingHeader_ && !Files().empty() && startRequests_ > Limits().Retries) {
        // Every file so far is stored and the sender has fallen silent: the block that ends
        // the batch was lost (the sender does not wait long for its ACK, since some receivers
        // never send one).
        Finish();
        return false;
    }
    if (!phaseBlockSeen_ && startRequests_ > Limits().StartTries) {
        const std::int64_t waited =
            static_cast<std::int64_t>(Limits().StartTries) * Limits().StartIntervalMs;
        Fail(TTransferError::TimedOut, "The sender did not start within " + Seconds(waited) + ".",
             true);
        return false;
    }
    // XMODEM asks for CRC a few times, then settles for checksums, unless a block has begun to
    // come meanwhile (the sender took the 'C': only that block was lost); YMODEM needs CRC.
    if (!batch_ && crc_ && startRequests_ > Limits().CrcTries && !phaseBlockSeen_) {
        check_ = TBlockCheck::Checksum;
    }
    requesting_ = true;
    step_ = TStep::WaitBlock;
    noise_ = false;
    cancelWatch_.Reset();
    SendByte(check_ == TBlockCheck::Crc16 ? transfer_bytes::CrcRequest : transfer_bytes::NAK);
    // A sender that has begun to send waits for an answer to its block and sends it again at
    // its own time-out; until then more requests would only be errors.
    SetDeadlineIn(now, phaseBlockSeen_ ? Limits().BlockMs : Limits().StartIntervalMs);
    return true;
}

// Begins waiting for the first block of a header or a file.
void TXmodemReceiver::NewPhase() {
    startRequests_ = 0;
    phaseBlockSeen_ = false;
}

bool TXmodemReceiver::OpenFile(const std::string& sentName, TClock::time_point now) {
    const TReceivedName name = TReceivedName::From(sentName);
    if (!name.Accepted()) {
        Fail(TTransferError::NameRefused, name.Refusal(), true);
        return false;
    }
    if (!FileStep([&] { file_ = store_.Create(name.Name()); })) return false;
    written_ = 0;
    held_.clear();
    expected_ = 1;
    TTransferProgress& progress = MutableProgress();
    progress.FileName = name.Name();
    progress.FileBytes = 0;
    progress.FileSize = size_;
    progress.FileNumber += 1;
    progress.FileStarted = now;
    MutableFiles().push_back(TTransferredFile{sentName, {}, 0, false});
    return true;
}

void TXmodemReceiver::OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) {
    std::size_t at = 0;
    while (at < bytes.size() && Running()) {
        switch (step_) {
            case TStep::WaitBlock:
                OnLineByte(bytes[at++], now);
                break;
            case TStep::InBlock: {
                const std::size_t n = std::min(blockNeed_ - block_.size(), bytes.size() - at);
                block_.insert(block_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
                if (block_.size() == blockNeed_) {
                    OnBlock(now);
                } else {
                    SetDeadlineIn(now, Limits().ByteGapMs);
                }
                break;
            }
            case TStep::Purge:
                for (; at < bytes.size(); ++at) purgeWatch_.Feed(bytes[at]);
                // Quiet for a while, or at most a block's time in all: a far end that never
                // stops sending still gets its NAKs and runs into the retry limit.
                SetDeadline(
                    std::min(now + std::chrono::milliseconds(Limits().PurgeQuietMs), purgeUntil_));
                break;
            case TStep::EotQuiet:
                // The EOT was not alone: noise. The bytes are purged.
                BadBlock("an EOT amid other bytes", now);
                break;
        }
    }
    if (State() == TTransferState::Finished) LeaveUnused(bytes.size() - at);
}

void TXmodemReceiver::OnLineByte(std::uint8_t byte, TClock::time_point now) {
    using namespace transfer_bytes;
    if (cancelWatch_.Feed(byte)) {
        Fail(TTransferError::CancelledByPeer, "The sender cancelled the transfer.", false);
        return;
    }
    if (byte == SOH || byte == STX) {
        const std::size_t size = byte == STX ? LongBlockSize : ShortBlockSize;
        block_.assign(1, byte);
        blockNeed_ = 3 + size + CheckSize(check_);
        phaseBlockSeen_ = true;
        step_ = TStep::InBlock;
        SetDeadlineIn(now, Limits().ByteGapMs);
    } else if (byte == EOT && !noise_) {
        OnEot(now);
    } else {
        // Noise between blocks (or the echo of the command that started the sender), or the
        // rest of a block whose start byte was lost: ignored, and an EOT after it is taken
        // for noise too.
        noise_ = true;
    }
}

void TXmodemReceiver::OnBlock(TClock::time_point now) {
    const std::uint8_t number = block_[1];
    if (static_cast<std::uint8_t>(number + block_[2]) != 0xFF) {
        BadBlock("a damaged block number", now);
        return;
    }
    const std::size_t size = blockNeed_ - 3 - CheckSize(check_);
    const std::span<const std::uint8_t> data(block_.data() + 3, size);
    const std::span<const std::uint8_t> check(block_.data() + 3 + size, CheckSize(check_));
    if (!BlockCheckMatches(data, check, check_)) {
        BadBlock("a damaged " + BlockName(number), now);
        return;
    }
    requesting_ = false;
    eotAckedLast_ = false;
    if (awaitingHeader_) {
        if (number != 0) {
            Fail(TTransferError::Protocol,
                 "The sender sent " + BlockName(number) + " where a file's header was expected.",
                 true);
            return;
        }
        OnHeader(data, now);
        return;
    }
    if (number == expected_) {
        Accept(data, now);
    } else if (number == static_cast<std::uint8_t>(expected_ - 1)) {
        // Sent again because the ACK was lost: acknowledged, dropped. A YMODEM header sent
        // again is also asked for the data once more.
        MutableProgress().Errors += 1;
        Reply(transfer_bytes::ACK, now);
        if (batch_ && number == 0 && expected_ == 1) RequestStart(now);
    } else {
        Fail(TTransferError::Protocol,
             "The sender sent " + BlockName(number) + " where " + BlockName(expected_) +
                 " was expected.",
             true);
    }
}

void TXmodemReceiver::OnHeader(std::span<const std::uint8_t> data, TClock::time_point now) {
    std::string problem;
    const std::optional<TYmodemHeader> header = ParseYmodemHeader(data, &problem);
    if (!header) {
        Fail(TTransferError::Protocol, "The sender's file header is damaged: " + problem + ".",
             true);
        return;
    }
    if (header->EndOfBatch()) {
        Reply(transfer_bytes::ACK, now);
        Finish();
        return;
    }
    size_ = header->Size;
    modifiedTime_ = header->ModifiedTime;
    if (!OpenFile(header->Name, now)) return;
    MutableFiles().back().Size = std::max<std::int64_t>(size_, 0);
    awaitingHeader_ = false;
    NewPhase();
    Reply(transfer_bytes::ACK, now);
    RequestStart(now);
}

void TXmodemReceiver::Accept(std::span<const std::uint8_t> data, TClock::time_point now) {
    TTransferProgress& progress = MutableProgress();
    std::size_t keep = data.size();
    if (size_ >= 0) {
        const std::int64_t left = size_ - written_;
        if (left <= 0) {
            Fail(TTransferError::TooMuchData,
                 "The sender sent more than the " + std::to_string(size_) +
                     " bytes it announced for \"" + progress.FileName + "\".",
                 true);
            return;
        }
        keep =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(keep)));
        if (!Write(data.first(keep))) return;
    } else {
        // The length is not known: the last block's padding is trimmed at the end, so each
        // block is held until the next one (or EOT) shows it was not the last.
        if (!Write(held_)) return;
        held_.assign(data.begin(), data.end());
    }
    written_ += static_cast<std::int64_t>(keep);
    progress.FileBytes = written_;
    progress.TotalBytes += static_cast<std::int64_t>(keep);
    progress.BlockSize = static_cast<std::int32_t>(data.size());
    ResetErrorRun();
    ++expected_;
    Reply(transfer_bytes::ACK, now);
}

void TXmodemReceiver::OnEot(TClock::time_point now) {
    if (awaitingHeader_) {
        // The EOT of the file just stored, sent again because its ACK was lost.
        if (eotAckedLast_) Reply(transfer_bytes::ACK, now);
        return;
    }
    // A real EOT comes alone: a damaged block can hold an EOT byte, but more bytes follow it.
    step_ = TStep::EotQuiet;
    SetDeadlineIn(now, Limits().EotQuietMs);
}

void TXmodemReceiver::OnEndOfFile(TClock::time_point now) {
    if (!CompleteFile()) return;
    Reply(transfer_bytes::ACK, now);
    if (!batch_) {
        Finish();
        return;
    }
    awaitingHeader_ = true;
    eotAckedLast_ = true;
    size_ = -1;
    modifiedTime_ = 0;
    NewPhase();
    RequestStart(now);
}

bool TXmodemReceiver::CompleteFile() {
    TTransferProgress& progress = MutableProgress();
    if (size_ >= 0 && written_ < size_) {
        Fail(TTransferError::Protocol,
             "The sender ended \"" + progress.FileName + "\" after " + std::to_string(written_) +
                 " of the " + std::to_string(size_) + " bytes it announced.",
             true);
        return false;
    }
    if (!held_.empty()) {
        std::size_t keep = held_.size();
        if (trimPadding_) {
            while (keep > 0 && held_[keep - 1] == transfer_bytes::SUB) --keep;
        }
        const auto dropped = static_cast<std::int64_t>(held_.size() - keep);
        held_.resize(keep);
        if (!Write(held_)) return false;
        held_.clear();
        written_ -= dropped;
        progress.TotalBytes -= dropped;
        progress.FileBytes = written_;
    }
    std::string stored;
    if (!FileStep([&] { stored = file_->Finish(modifiedTime_); })) return false;
    file_.reset();
    TTransferredFile& done = MutableFiles().back();
    done.StoredAs = stored;
    done.Size = written_;
    done.Complete = true;
    return true;
}

bool TXmodemReceiver::Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (!FileStep([&] { file_->Write(bytes); })) return false;
    return true;
}

void TXmodemReceiver::BadBlock(const std::string& why, TClock::time_point now) {
    if (!CountError(why)) return;
    // A cancel sequence may have completed the block: what follows is looked at with it.
    purgeWatch_.Reset();
    if (step_ == TStep::InBlock) {
        for (const std::uint8_t byte : block_) purgeWatch_.Feed(byte);
    }
    step_ = TStep::Purge;
    purgeUntil_ = now + std::chrono::milliseconds(Limits().BlockMs);
    SetDeadlineIn(now, Limits().PurgeQuietMs);
}

void TXmodemReceiver::Reply(std::uint8_t byte, TClock::time_point now) {
    SendByte(byte);
    step_ = TStep::WaitBlock;
    noise_ = false;
    cancelWatch_.Reset();
    SetDeadlineIn(now, Limits().BlockMs);
}

void TXmodemReceiver::OnDeadline(TClock::time_point now) {
    switch (step_) {
        case TStep::WaitBlock:
            if (requesting_) {
                // Once a sender has begun, its silence counts as errors, except when it may
                // just have ended the batch.
                const bool afterFile = awaitingHeader_ && !Files().empty();
                if (phaseBlockSeen_ && !afterFile &&
                    !CountError("no block within " + Seconds(Limits().BlockMs), true)) {
                    return;
                }
                RequestStart(now);
            } else if (CountError("no block within " + Seconds(Limits().BlockMs), true)) {
                Reply(transfer_bytes::NAK, now);
            }
            return;
        case TStep::InBlock:
            if (EndsWithCancel(block_)) {
                Fail(TTransferError::CancelledByPeer, "The sender cancelled the transfer.", false);
                return;
            }
            BadBlock("a block cut short", now);
            return;
        case TStep::EotQuiet:
            OnEndOfFile(now);
            return;
        case TStep::Purge:
            if (purgeWatch_.EndsWithCancel()) {
                Fail(TTransferError::CancelledByPeer, "The sender cancelled the transfer.", false);
                return;
            }
            // The line is quiet (or the purge has lasted its longest): ask for the block again
            // (or for the start, when the broken block was the first).
            if (requesting_) {
                RequestStart(now);
            } else {
                Reply(transfer_bytes::NAK, now);
            }
            return;
    }
}

void TXmodemReceiver::OnAbandon() {
    if (file_) file_->Discard();
    file_.reset();
    held_.clear();
}

std::string TXmodemReceiver::BlockName(std::uint8_t number) const {
    return "block " + std::to_string(number);
}

}  // namespace vantor
