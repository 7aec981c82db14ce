// The ZMODEM receiver's state machine.
#include "transfer/zmodem_receiver.h"

#include <algorithm>

#include "transfer/received_name.h"
#include "transfer/ymodem_header.h"

namespace vantor {

namespace {

using namespace zmodem;

// Rounds up to whole seconds, so any part of a second counts as a full one: 1500 ms gives (1500 +
// 999) / 1000 = 2, "2 s"; 0 ms gives "0 s".
std::string Seconds(std::int64_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

TZmodemReceiver::TZmodemReceiver(TTransferSink& sink, TFileStore& store)
    : TFileTransfer(sink), store_(store) {}

// The receiver speaks first with a ZRINIT instead of waiting for the sender's ZRQINIT.
void TZmodemReceiver::OnStart(TClock::time_point now) {
    step_ = TStep::WaitFile;
    SendInit(now);
}

// initsSent_ counts every ZRINIT, and OnDeadline compares it with StartTries before the first
// file. Before any file the ZRINITs are spaced by StartIntervalMs; after a file, one waits BlockMs
// for the next offer.
void TZmodemReceiver::SendInit(TClock::time_point now) {
    ++initsSent_;
    std::uint8_t flags = CANFDX | CANOVIO | CANFC32;
    if (escapeControls_) flags |= ESCCTL;
    step_ = TStep::WaitFile;
    // Drops whatever the reader holds half read, so a broken subpacket cannot run into the next
    // offer.
    reader_.ExpectHeader();
    SendHeader(TZmodemHeader::Flags(ZRINIT, flags));
    SetDeadlineIn(now, Files().empty() ? Limits().StartIntervalMs : Limits().BlockMs);
}

void TZmodemReceiver::SendHeader(const TZmodemHeader& header) {
    // out_ is reused for every header. The escaper keeps its controls setting (turned on by
    // ZSINIT) and the last byte sent for the '@' CR rule.
    out_.clear();
    escaper_.AppendHeader(out_, header);
    Send(out_);
}

void TZmodemReceiver::OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) {
    // Feed stops at the first event, so each pass handles at most one event. Fail and Finish end
    // Running, which stops the loop with bytes left over.
    while (!bytes.empty() && Running()) {
        // After the ZFIN exchange the sender ends with "OO". overs_ counts 'O's across calls, and
        // they need not be adjacent. The bytes after the second 'O' are handed back. If no second
        // 'O' comes, the bytes still go to the reader, so a repeated ZFIN is answered.
        if (step_ == TStep::WaitOver) {
            for (std::size_t at = 0; at < bytes.size(); ++at) {
                if (bytes[at] == 'O' && ++overs_ >= 2) {
                    Finish();
                    LeaveUnused(bytes.size() - at - 1);
                    return;
                }
            }
        }
        TZmodemEvent event = TZmodemEvent::None;
        const std::size_t used = reader_.Feed(bytes, event);
        bytes = bytes.subspan(used);
        switch (event) {
            case TZmodemEvent::None:
                break;
            case TZmodemEvent::Cancel:
                Fail(TTransferError::CancelledByPeer, "The sender cancelled the transfer.", false);
                return;
            case TZmodemEvent::Header:
                OnHeader(reader_.Header(), now);
                break;
            case TZmodemEvent::BadHeader:
                // Only while waiting for a file is a ZNAK sent. In Options, FileInfo, WaitData and
                // WaitOver nothing is sent, and the deadline handles a lost header.
                if (step_ == TStep::WaitFile) {
                    if (!Files().empty() || initsSent_ > 0) SendHeader(TZmodemHeader::At(ZNAK, 0));
                } else if (step_ == TStep::Data) {
                    // Between frames: the ZDATA or ZEOF that should come was damaged. (While
                    // waiting for the answer to a ZRPOS it is not asked for again: the sender
                    // would start over twice, and break the frame it had just begun.)
                    AskPosition("a damaged header", false, now);
                }
                break;
            case TZmodemEvent::Subpacket:
                OnSubpacket(now);
                break;
            case TZmodemEvent::BadSubpacket:
                OnBadSubpacket(now);
                break;
        }
    }
}

void TZmodemReceiver::OnHeader(const TZmodemHeader& header, TClock::time_point now) {
    switch (header.Type) {
        case ZRQINIT:
            // In any other step a ZRQINIT is ignored, so a stray one cannot restart a file.
            if (step_ == TStep::WaitFile) SendInit(now);
            return;
        case ZSINIT:
            if (step_ != TStep::WaitFile) return;
            // From here on, every header and subpacket this receiver sends escapes all control
            // bytes. The options subpacket follows.
            if ((header.Bytes[ZF0] & TESCCTL) != 0) escaper_.SetControls(true);
            step_ = TStep::Options;
            reader_.ExpectSubpackets();
            SetDeadlineIn(now, Limits().BlockMs);
            return;
        case ZFILE:
            // Also the offer of the file already open, sent again because the ZRPOS was lost.
            if (step_ != TStep::WaitFile && step_ != TStep::WaitData) return;
            // offerAgain_ tells OnFileInfo that the file is already open, so only the ZRPOS is
            // repeated.
            offerAgain_ = step_ == TStep::WaitData;
            step_ = TStep::FileInfo;
            reader_.ExpectSubpackets();
            SetDeadlineIn(now, Limits().BlockMs);
            return;
        case ZDATA:
            if (step_ != TStep::WaitData && step_ != TStep::Data) return;
            // The 32-bit position is widened near offset_. For example, with offset_ 2^32 + 16 and
            // header bytes giving 16, the result is 2^32 + 16, a match.
            if (header.PositionNear(offset_) != offset_) {
                AskPosition("data from byte " + std::to_string(header.PositionNear(offset_)) +
                                " where byte " + std::to_string(offset_) + " was due",
                            false, now);
                return;
            }
            // The first matching ZDATA after a ZRPOS moves WaitData to Data.
            step_ = TStep::Data;
            reader_.ExpectSubpackets();
            SetDeadlineIn(now, Limits().BlockMs);
            return;
        case ZEOF:
            if (step_ != TStep::WaitData && step_ != TStep::Data) return;
            if (header.PositionNear(offset_) == offset_) {
                CompleteFile(now);
                return;
            }
            // The first ZEOF after a ZRPOS may have been sent before the sender saw it: it is
            // let be (asking twice would make the sender start over twice). A second one says
            // the ZRPOS was lost: the sender is asked again at once rather than after a
            // time-out.
            if (step_ == TStep::WaitData && !staleEofSeen_) {
                // staleEofSeen_ is cleared each time a ZRPOS is sent (OnFileInfo, AskPosition), so
                // one stale ZEOF is let be per request.
                staleEofSeen_ = true;
                return;
            }
            AskPosition("the end of the file at byte " +
                            std::to_string(header.PositionNear(offset_)) + " with " +
                            std::to_string(offset_) + " received",
                        false, now);
            return;
        case ZFIN:
            // A repeated ZFIN in WaitOver is answered again and restarts the count of 'O's. The
            // purge time bounds how long one waits for "OO".
            if (step_ == TStep::WaitFile || step_ == TStep::WaitOver) {
                SendHeader(TZmodemHeader::At(ZFIN, 0));
                step_ = TStep::WaitOver;
                overs_ = 0;
                SetDeadlineIn(now, Limits().PurgeQuietMs);
            } else if (file_) {
                Fail(TTransferError::Protocol,
                     "The sender ended the batch in the middle of \"" + Progress().FileName + "\".",
                     true);
            }
            return;
        case ZABORT:
        case ZCAN:
            Fail(TTransferError::CancelledByPeer, "The sender cancelled the transfer.", true);
            return;
        // Other header types, such as ZRPOS or ZACK, are ignored in every step.
        default:
            return;
    }
}

void TZmodemReceiver::OnSubpacket(TClock::time_point now) {
    switch (step_) {
        case TStep::Options:
            // The attention string is not needed: this receiver never interrupts the sender.
            reader_.ExpectHeader();
            step_ = TStep::WaitFile;
            // The options are acknowledged with a ZACK whose position field holds 1, and the
            // receiver again waits for a file.
            SendHeader(TZmodemHeader::At(ZACK, 1));
            SetDeadlineIn(now, Limits().BlockMs);
            return;
        case TStep::FileInfo:
            OnFileInfo(now);
            // The offer is one subpacket; whatever its end, a header follows.
            reader_.ExpectHeader();
            return;
        case TStep::Data:
            OnData(now);
            return;
        // A subpacket in a step that expects none only sends the reader back to headers.
        default:
            reader_.ExpectHeader();
            return;
    }
}

void TZmodemReceiver::OnBadSubpacket(TClock::time_point now) {
    switch (step_) {
        case TStep::Options:
        case TStep::FileInfo:
            // When CountError returns false, nothing more is sent from here.
            if (!CountError(step_ == TStep::Options ? "damaged options" : "a damaged file offer")) {
                return;
            }
            // A damaged repeat offer goes back to waiting for data, because the file stays open.
            // Otherwise the ZNAK asks for the offer or options again.
            step_ = offerAgain_ && step_ == TStep::FileInfo ? TStep::WaitData : TStep::WaitFile;
            SendHeader(TZmodemHeader::At(ZNAK, 0));
            SetDeadlineIn(now, Limits().BlockMs);
            return;
        case TStep::Data:
            AskPosition("a damaged subpacket", false, now);
            return;
        default:
            return;
    }
}

void TZmodemReceiver::OnFileInfo(TClock::time_point now) {
    if (offerAgain_) {
        step_ = TStep::WaitData;
        // The offer is not parsed again and the file is not reopened: the ZRPOS is repeated at the
        // current offset_.
        SendHeader(TZmodemHeader::At(ZRPOS, offset_));
        SetDeadlineIn(now, Limits().BlockMs);
        return;
    }
    std::string problem;
    const std::optional<TYmodemHeader> info = ParseYmodemHeader(reader_.Data(), &problem);
    if (!info) {
        Fail(TTransferError::Protocol, "The sender's file offer is damaged: " + problem + ".",
             true);
        return;
    }
    const TReceivedName name = TReceivedName::From(info->Name);
    if (!name.Accepted()) {
        Fail(TTransferError::NameRefused, name.Refusal(), true);
        return;
    }
    // A negative size_ means the size is unknown, and it then skips both size checks. CompleteFile
    // resets it to -1.
    size_ = info->Size;
    modifiedTime_ = info->ModifiedTime;
    // On false, FileStep's outcome stands and nothing more is done here.
    if (!FileStep(
            [&] { file_ = resume_ ? store_.Resume(name.Name()) : store_.Create(name.Name()); })) {
        return;
    }
    // Kept() is the number of bytes already in the file. The ZRPOS asks the sender to start there,
    // which is how a resumed file skips what it has.
    offset_ = file_->Kept();
    TTransferProgress& progress = MutableProgress();
    progress.FileName = name.Name();
    progress.FileBytes = offset_;
    progress.FileSize = size_;
    progress.FileNumber += 1;
    progress.FileStarted = now;
    // An unknown size is recorded as 0. CompleteFile later writes the real size into this last
    // entry.
    MutableFiles().push_back(
        TTransferredFile{info->Name, {}, std::max<std::int64_t>(size_, 0), false});
    // This runs after the entry and progress are set, so a failed file still shows in Files(). For
    // example, 120 bytes kept against 100 announced fails.
    if (size_ >= 0 && offset_ > size_) {
        Fail(TTransferError::TooMuchData,
             "The part of \"" + name.Name() + "\" kept from before holds " +
                 std::to_string(offset_) + " bytes, more than the " + std::to_string(size_) +
                 " bytes now announced.",
             true);
        return;
    }
    ResetErrorRun();
    step_ = TStep::WaitData;
    staleEofSeen_ = false;
    SendHeader(TZmodemHeader::At(ZRPOS, offset_));
    SetDeadlineIn(now, Limits().BlockMs);
}

void TZmodemReceiver::OnData(TClock::time_point now) {
    const std::span<const std::uint8_t> data = reader_.Data();
    TTransferProgress& progress = MutableProgress();
    const auto n = static_cast<std::int64_t>(data.size());
    // The size is checked before writing, so nothing beyond the announced size reaches the file.
    // For example, size 100, offset 90 and 20 bytes gives 110 > 100, which fails with nothing
    // written.
    if (size_ >= 0 && offset_ + n > size_) {
        Fail(TTransferError::TooMuchData,
             "The sender sent more than the " + std::to_string(size_) +
                 " bytes it announced for \"" + progress.FileName + "\".",
             true);
        return;
    }
    // An empty subpacket writes nothing but is still acknowledged.
    if (!data.empty() && !FileStep([&] { file_->Write(data); })) return;
    offset_ += n;
    dataReceived_ += n;
    progress.FileBytes = offset_;
    progress.TotalBytes += n;
    progress.BlockSize = static_cast<std::int32_t>(n);
    ResetErrorRun();
    const std::uint8_t end = reader_.FrameEnd();
    // ZCRCG and ZCRCE get no ZACK. After ZCRCE or ZCRCW the reader goes back to headers on its
    // own, ready for the next ZDATA or the ZEOF.
    if (end == ZCRCQ || end == ZCRCW) SendHeader(TZmodemHeader::At(ZACK, offset_));
    SetDeadlineIn(now, Limits().BlockMs);
}

void TZmodemReceiver::CompleteFile(TClock::time_point now) {
    std::string stored;
    // If Finish fails, file_ and the per-file state stay as they were.
    if (!FileStep([&] { stored = file_->Finish(modifiedTime_); })) return;
    file_.reset();
    TTransferredFile& done = MutableFiles().back();
    done.StoredAs = stored;
    done.Size = offset_;
    done.Complete = true;
    size_ = -1;
    modifiedTime_ = 0;
    offset_ = 0;
    ResetErrorRun();
    // Asks for the next file. Since Files() is no longer empty, the deadline is BlockMs and a
    // time-out counts as an error.
    SendInit(now);
}

// The error count comes first, so repeated requests are bounded. Sending the reader to headers
// discards the data still in flight until the matching ZDATA.
void TZmodemReceiver::AskPosition(const std::string& what, bool timeout, TClock::time_point now) {
    if (!CountError(what, timeout)) return;
    step_ = TStep::WaitData;
    staleEofSeen_ = false;
    reader_.ExpectHeader();
    SendHeader(TZmodemHeader::At(ZRPOS, offset_));
    SetDeadlineIn(now, Limits().BlockMs);
}

void TZmodemReceiver::OnDeadline(TClock::time_point now) {
    switch (step_) {
        case TStep::WaitFile:
            if (Files().empty()) {
                // With StartTries 3 and StartIntervalMs 10000, the message reads "30 s".
                if (initsSent_ >= Limits().StartTries) {
                    const std::int64_t waited =
                        static_cast<std::int64_t>(Limits().StartTries) * Limits().StartIntervalMs;
                    Fail(TTransferError::TimedOut,
                         "The sender did not start within " + Seconds(waited) + ".", true);
                    return;
                }
            } else if (!CountError("no next file or end of the batch", true)) {
                return;
            }
            SendInit(now);
            return;
        case TStep::Options:
        case TStep::FileInfo:
            if (!CountError("a file offer cut short", true)) return;
            // Same recovery as a damaged offer: a ZNAK, and back to WaitData for a repeated offer
            // of an open file.
            step_ = offerAgain_ && step_ == TStep::FileInfo ? TStep::WaitData : TStep::WaitFile;
            reader_.ExpectHeader();
            SendHeader(TZmodemHeader::At(ZNAK, 0));
            SetDeadlineIn(now, Limits().BlockMs);
            return;
        case TStep::WaitData:
        case TStep::Data:
            AskPosition("no data within " + Seconds(Limits().BlockMs), true, now);
            return;
        case TStep::WaitOver:
            // If no "OO" arrives, the batch is still done, because the ZFIN has already been
            // exchanged.
            Finish();
            return;
    }
}

void TZmodemReceiver::OnAbandon() {
    // The part written so far is handed to Discard before the file is released.
    if (file_) file_->Discard();
    file_.reset();
}

}  // namespace vantor
