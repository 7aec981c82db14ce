// The ZMODEM sender's state machine.
#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <utility>

namespace vantor {

namespace {

using namespace zmodem;

// Enough room for one subpacket escaped at its worst, with its end, CRC and a header.
constexpr std::size_t SubpacketRoom = 2 * TZmodemSender::SubpacketSize + 64;
// At most this much goes to the sink in one Send.
constexpr std::size_t BatchBytes = 32 * 1024;
// The file is read in pieces of this size.
constexpr std::size_t ReadSize = 64 * 1024;
// ZFIN is sent this often without an answer before the batch counts as done.
constexpr int FinTries = 3;

std::string Seconds(std::int32_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

std::string Octal(std::int64_t value) {
    if (value <= 0) return "0";
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    }
    return digits;
}

}  // namespace

TZmodemSender::TZmodemSender(TTransferSink& sink, TFileStore& store, std::vector<std::string> paths)
    : TFileTransfer(sink), store_(store), paths_(std::move(paths)) {}

void TZmodemSender::OnStart(TClock::time_point now) {
    if (paths_.empty()) {
        Fail(TTransferError::FileError, "No file was given to send.", true);
        return;
    }
    // The sizes of every file, for the files-left and bytes-left fields; a file that cannot be
    // read fails the transfer before the receiver is asked to start.
    for (const std::string& path : paths_) {
        if (!FileStep([&] { bytesLeft_ += store_.Open(path)->Size(); })) return;
    }
    startLimit_ = now + std::chrono::milliseconds(Limits().SenderStartMs);
    step_ = TStep::WaitInit;
    out_ = {'r', 'z', '\r'};
    escaper_.AppendHeader(out_, TZmodemHeader::At(ZRQINIT, 0));
    Send(out_);
    out_.clear();
    SetDeadlineIn(now, Limits().StartIntervalMs);
}

void TZmodemSender::OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) {
    while (!bytes.empty() && Running()) {
        TZmodemEvent event = TZmodemEvent::None;
        const std::size_t used = reader_.Feed(bytes, event);
        bytes = bytes.subspan(used);
        if (event == TZmodemEvent::Cancel) {
            Fail(TTransferError::CancelledByPeer, "The receiver cancelled the transfer.", false);
        } else if (event == TZmodemEvent::Header) {
            OnHeader(reader_.Header(), now);
        } else if (event == TZmodemEvent::Subpacket) {
            // A receiver sends no data the sender wants; the reader goes back to headers.
            reader_.ExpectHeader();
        }
    }
    if (State() == TTransferState::Finished) {
        // What follows the receiver's ZFIN is the terminal's, less the header's own line end
        // (CR, LF with or without its top bit, XON).
        std::size_t skip = 0;
        while (
            skip < bytes.size() && skip < 3 &&
            ((bytes[skip] & 0x7F) == '\r' || (bytes[skip] & 0x7F) == '\n' || bytes[skip] == 0x11))
            ++skip;
        LeaveUnused(bytes.size() - skip);
    }
}

void TZmodemSender::OnHeader(const TZmodemHeader& header, TClock::time_point now) {
    switch (header.Type) {
        case ZRINIT:
            if (step_ == TStep::WaitInit) {
                const std::uint8_t flags = header.Bytes[ZF0];
                crc32_ = (flags & CANFC32) != 0;
                escaper_.SetControls((flags & ESCCTL) != 0);
                receiverBuffer_ = header.Bytes[0] | (header.Bytes[1] << 8);
                ResetErrorRun();
                NextFile(now);
            } else if (step_ == TStep::WaitEofReply) {
                FileDone(true);
                ResetErrorRun();
                NextFile(now);
            }
            // Elsewhere a ZRINIT repeats one that was answered already.
            return;
        case ZRPOS:
            if (step_ == TStep::WaitFileReply || step_ == TStep::Streaming ||
                step_ == TStep::WaitAck || step_ == TStep::WaitEofReply) {
                OnPosition(header.PositionNear(position_), now);
            }
            return;
        case ZACK:
            if (step_ == TStep::WaitAck && header.PositionNear(position_) == position_) {
                ResetErrorRun();
                StartFrame(now);
            } else if (step_ == TStep::Streaming) {
                // The answer to a ZCRCQ: the receiver is keeping up.
                ResetErrorRun();
                subpacket_ = std::min(subpacket_ * 2, SubpacketSize);
            }
            return;
        case ZSKIP:
            if (step_ == TStep::WaitFileReply || step_ == TStep::Streaming ||
                step_ == TStep::WaitAck || step_ == TStep::WaitEofReply) {
                FileDone(false);
                ResetErrorRun();
                NextFile(now);
            }
            return;
        case ZNAK:
            // The receiver could not read the last header: it goes again.
            if (step_ == TStep::WaitFileReply) {
                if (CountError("the receiver could not read the file's offer")) {
                    SendFileOffer(now);
                }
            } else if (step_ == TStep::WaitEofReply) {
                if (CountError("the receiver could not read the end of the file")) SendEof(now);
            } else if (step_ == TStep::WaitFinReply) {
                SendFin(now);
            }
            return;
        case ZFIN:
            if (step_ == TStep::WaitFinReply) {
                const std::uint8_t over[] = {'O', 'O'};
                Send(over);
                Finish();
            }
            return;
        case ZFERR:
            Fail(TTransferError::FileError, "The receiver could not write the file.", true);
            return;
        case ZABORT:
        case ZCAN:
            Fail(TTransferError::CancelledByPeer, "The receiver cancelled the transfer.", true);
            return;
        default:
            return;
    }
}

void TZmodemSender::OnPosition(std::int64_t position, TClock::time_point now) {
    if (position < 0 || position > size_) {
        Fail(TTransferError::Protocol,
             "The receiver asked for byte " + std::to_string(position) + " of a file of " +
                 std::to_string(size_) + " bytes.",
             true);
        return;
    }
    if (step_ == TStep::WaitFileReply) {
        // Where the receiver starts: above 0 it has that much of the file already.
        ResetErrorRun();
        errorPosition_ = -1;
        TTransferProgress& progress = MutableProgress();
        progress.TotalBytes = doneBytes_;
    } else {
        // Data went wrong on the way: back to where the receiver is. A ZRPOS further on than the
        // last one shows progress; the same position again counts against the retry limit, and
        // halves the subpackets (down to 64 bytes), so that on a noisy line more of them get
        // through whole. Acknowledged progress doubles them again.
        if (position > errorPosition_) {
            ResetErrorRun();
        } else {
            subpacket_ = std::max<std::size_t>(subpacket_ / 2, MinSubpacketSize);
        }
        errorPosition_ = position;
        if (!CountError("the receiver asked again for the data from byte " +
                        std::to_string(position))) {
            return;
        }
    }
    if (!SeekTo(position)) return;
    StartFrame(now);
}

void TZmodemSender::NextFile(TClock::time_point now) {
    if (nextPath_ >= paths_.size()) {
        finTries_ = 0;
        SendFin(now);
        return;
    }
    const std::string& path = paths_[nextPath_];
    if (!FileStep([&] { file_ = store_.Open(path); })) return;
    ++nextPath_;
    size_ = file_->Size();
    position_ = 0;
    subpacket_ = SubpacketSize;
    ahead_.clear();
    aheadAt_ = 0;
    fileEnded_ = false;
    TTransferProgress& progress = MutableProgress();
    progress.FileName = file_->Name();
    progress.FileBytes = 0;
    progress.FileSize = size_;
    progress.FileNumber += 1;
    progress.FileStarted = now;
    MutableFiles().push_back(TTransferredFile{file_->Name(), {}, size_, false});

    std::string info = file_->Name();
    info.push_back('\0');
    info += std::to_string(size_) + " " + Octal(file_->ModifiedTime()) + " 0 0 " +
            std::to_string(paths_.size() - nextPath_ + 1) + " " + std::to_string(bytesLeft_);
    info.push_back('\0');
    bytesLeft_ -= size_;
    offer_.clear();
    escaper_.AppendHeader(offer_, Binary(TZmodemHeader::Flags(ZFILE, resume_ ? ZCRESUM : ZCBIN)));
    escaper_.AppendSubpacket(offer_,
                             std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                             ZCRCW, crc32_);
    SendFileOffer(now);
}

void TZmodemSender::SendFileOffer(TClock::time_point now) {
    step_ = TStep::WaitFileReply;
    Send(offer_);
    SetDeadlineIn(now, Limits().BlockMs);
}

TZmodemHeader TZmodemSender::Binary(TZmodemHeader header) const {
    header.Form = crc32_ ? TZmodemHeaderForm::Bin32 : TZmodemHeaderForm::Bin16;
    return header;
}

void TZmodemSender::SendHeader(const TZmodemHeader& header) {
    out_.clear();
    escaper_.AppendHeader(out_, header);
    Send(out_);
    out_.clear();
}

void TZmodemSender::StartFrame(TClock::time_point now) {
    step_ = TStep::Streaming;
    frameBytes_ = 0;
    sinceAck_ = 0;
    out_.clear();
    escaper_.AppendHeader(out_, Binary(TZmodemHeader::At(ZDATA, position_)));
    Stream(now);
}

void TZmodemSender::OnSendRoom(TClock::time_point now) {
    if (step_ == TStep::Streaming) Stream(now);
}

void TZmodemSender::Stream(TClock::time_point now) {
    // A line that takes nothing for a block's time counts as a time-out.
    SetDeadlineIn(now, Limits().BlockMs);
    while (step_ == TStep::Streaming && Running()) {
        const std::size_t room = SinkRoom();
        if (room < out_.size() + SubpacketRoom) break;
        // When the line's room ends the round (not the batch size), the round's last subpacket
        // asks for a ZACK: its arrival tells that the line has taken the round, so the sender
        // goes on at once instead of at the next time its owner offers room.
        const bool roomLimited = room < out_.size() + BatchBytes;
        const std::size_t limit = std::min(room, out_.size() + BatchBytes);
        while (step_ == TStep::Streaming && out_.size() + SubpacketRoom <= limit) {
            std::size_t n = subpacket_;
            if (receiverBuffer_ > 0) {
                n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n),
                                                                    receiverBuffer_ - frameBytes_));
            }
            n = static_cast<std::size_t>(std::min<std::int64_t>(
                static_cast<std::int64_t>(n), std::max<std::int64_t>(size_ - position_, 0)));
            // One byte more than the subpacket shows whether the file goes on after it.
            if (!Fill(n + 1)) return;
            const bool more = ahead_.size() - aheadAt_ > n;
            n = std::min(n, ahead_.size() - aheadAt_);
            const std::span<const std::uint8_t> data(ahead_.data() + aheadAt_, n);
            aheadAt_ += n;
            position_ += static_cast<std::int64_t>(n);
            frameBytes_ += static_cast<std::int64_t>(n);
            sinceAck_ += static_cast<std::int64_t>(n);
            dataSent_ += static_cast<std::int64_t>(n);
            // The file ends at the size announced (a file that grew meanwhile is cut there).
            const bool last = position_ >= size_ || !more;
            std::uint8_t end = ZCRCG;
            if (last) {
                end = ZCRCE;
            } else if (receiverBuffer_ > 0 && frameBytes_ >= receiverBuffer_) {
                end = ZCRCW;
            } else if (sinceAck_ >= AckInterval ||
                       (roomLimited && out_.size() + 2 * SubpacketRoom > limit)) {
                end = ZCRCQ;
                sinceAck_ = 0;
            }
            escaper_.AppendSubpacket(out_, data, end, crc32_);
            TTransferProgress& progress = MutableProgress();
            progress.BlockSize = static_cast<std::int32_t>(n);
            progress.FileBytes = position_;
            progress.TotalBytes = doneBytes_ + position_;
            if (last) {
                escaper_.AppendHeader(out_, Binary(TZmodemHeader::At(ZEOF, position_)));
                step_ = TStep::WaitEofReply;
                SetDeadlineIn(now, Limits().BlockMs);
            } else if (end == ZCRCW) {
                step_ = TStep::WaitAck;
                SetDeadlineIn(now, Limits().BlockMs);
            }
        }
        Send(out_);
        out_.clear();
    }
}

bool TZmodemSender::Fill(std::size_t n) {
    if (ahead_.size() - aheadAt_ >= n || fileEnded_) return true;
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(aheadAt_));
    aheadAt_ = 0;
    while (!fileEnded_ && ahead_.size() < n) {
        const std::size_t had = ahead_.size();
        ahead_.resize(had + ReadSize);
        std::size_t got = 0;
        if (!FileStep([&] {
                got = file_->Read(std::span<std::uint8_t>(ahead_.data() + had, ReadSize));
            })) {
            return false;
        }
        ahead_.resize(had + got);
        if (got == 0) fileEnded_ = true;
    }
    return true;
}

bool TZmodemSender::SeekTo(std::int64_t position) {
    if (!FileStep([&] { file_->Seek(position); })) return false;
    position_ = position;
    ahead_.clear();
    aheadAt_ = 0;
    fileEnded_ = false;
    TTransferProgress& progress = MutableProgress();
    progress.FileBytes = position;
    progress.TotalBytes = doneBytes_ + position;
    return true;
}

void TZmodemSender::SendEof(TClock::time_point now) {
    step_ = TStep::WaitEofReply;
    SendHeader(Binary(TZmodemHeader::At(ZEOF, position_)));
    SetDeadlineIn(now, Limits().BlockMs);
}

void TZmodemSender::SendFin(TClock::time_point now) {
    step_ = TStep::WaitFinReply;
    SendHeader(TZmodemHeader::At(ZFIN, 0));
    SetDeadlineIn(now, Limits().BlockMs);
}

void TZmodemSender::FileDone(bool complete) {
    if (!MutableFiles().empty()) {
        TTransferredFile& done = MutableFiles().back();
        done.Complete = complete;
        if (complete) done.Size = position_;
    }
    doneBytes_ += complete ? position_ : 0;
    MutableProgress().TotalBytes = doneBytes_;
    file_.reset();
}

void TZmodemSender::OnDeadline(TClock::time_point now) {
    switch (step_) {
        case TStep::WaitInit:
            if (now >= startLimit_) {
                Fail(TTransferError::TimedOut,
                     "The receiver did not start within " + Seconds(Limits().SenderStartMs) + ".",
                     true);
                return;
            }
            SendHeader(TZmodemHeader::At(ZRQINIT, 0));
            SetDeadlineIn(now, Limits().StartIntervalMs);
            return;
        case TStep::WaitFileReply:
            if (CountError("no answer to the file's offer", true)) SendFileOffer(now);
            return;
        case TStep::Streaming:
            if (CountError("the line took nothing", true)) Stream(now);
            return;
        case TStep::WaitAck:
            // The ZACK was lost, or the subpacket: a new frame at the position sent up to; a
            // receiver that is elsewhere answers it with ZRPOS.
            if (CountError("no answer to a full buffer", true)) StartFrame(now);
            return;
        case TStep::WaitEofReply:
            if (CountError("no answer to the end of the file", true)) SendEof(now);
            return;
        case TStep::WaitFinReply:
            // Every file went through; a receiver that ends without its ZFIN is no failure.
            if (++finTries_ >= FinTries) {
                Finish();
            } else {
                SendFin(now);
            }
            return;
    }
}

void TZmodemSender::OnAbandon() {
    file_.reset();
    out_.clear();
}

}  // namespace vantor
