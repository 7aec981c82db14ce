// What every transfer engine shares: the life cycle, the time-out, the cancel sequence and the
// error count.
#include "transfer/file_transfer.h"

#include <array>
#include <exception>

#include "errors/exceptions.h"

namespace vantor {

namespace {

// Five CANs and then five backspaces. The array has static storage, so the span that
// CancelSequence returns stays valid for the whole run.
constexpr std::array<std::uint8_t, 10> CancelBytes{
    transfer_bytes::CAN, transfer_bytes::CAN, transfer_bytes::CAN, transfer_bytes::CAN,
    transfer_bytes::CAN, transfer_bytes::BS,  transfer_bytes::BS,  transfer_bytes::BS,
    transfer_bytes::BS,  transfer_bytes::BS};

}  // namespace

std::span<const std::uint8_t> TFileTransfer::CancelSequence() {
    return CancelBytes;
}

void TFileTransfer::Start(TClock::time_point now) {
    // Start acts only from Idle. A second call, or a call after the transfer has ended, does
    // nothing, so the start times are set only once.
    if (state_ != TTransferState::Idle) return;
    state_ = TTransferState::Running;
    progress_.Started = now;
    progress_.FileStarted = now;
    OnStart(now);
}

void TFileTransfer::Received(std::span<const std::uint8_t> bytes, TClock::time_point now) {
    // This clears the count first, so Unused reads 0 for every call, including the early returns
    // below.
    unused_ = 0;
    if (state_ != TTransferState::Running || bytes.empty()) return;
    OnReceived(bytes, now);
    // Only a call that finished the transfer keeps the count set by LeaveUnused. If OnReceived
    // failed it, or left it running, the count goes back to 0.
    if (state_ != TTransferState::Finished) unused_ = 0;
}

void TFileTransfer::Tick(TClock::time_point now) {
    // While no deadline is set, deadline_ holds time_point::max(), so OnDeadline never fires.
    // Calls made before the deadline return without effect.
    if (state_ != TTransferState::Running || now < deadline_) return;
    OnDeadline(now);
}

void TFileTransfer::SendRoom(TClock::time_point now) {
    if (state_ == TTransferState::Running) OnSendRoom(now);
}

void TFileTransfer::Cancel() {
    if (Ended()) return;
    Fail(TTransferError::Cancelled, "The transfer was cancelled.", true);
}

void TFileTransfer::Abort(TTransferError error, std::string text) {
    Fail(error, std::move(text), false);
}

void TFileTransfer::Fail(TTransferError error, std::string text, bool tellPeer) {
    // The Ended check means OnAbandon runs at most once, and a later Cancel or Abort sends
    // nothing. The deadline is cleared so that Tick no longer reaches OnDeadline.
    if (Ended()) return;
    if (tellPeer) Send(CancelSequence());
    state_ = TTransferState::Failed;
    error_ = error;
    errorText_ = std::move(text);
    ClearDeadline();
    OnAbandon();
}

bool TFileTransfer::FileStep(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const Exception& e) {
        Fail(TTransferError::FileError, e.Message(), true);
    } catch (const std::exception& e) {
        Fail(TTransferError::FileError, e.what(), true);
    }
    return false;
}

void TFileTransfer::Finish() {
    if (Ended()) return;
    state_ = TTransferState::Finished;
    ClearDeadline();
}

bool TFileTransfer::CountError(const std::string& what, bool timeout) {
    ++progress_.Errors;
    // Once a run holds one error that is not a time-out, it stays "not silent" until
    // ResetErrorRun. With Retries 10, the 11th error in a row fails the transfer. It is TimedOut
    // only if all 11 were time-outs.
    silentRun_ = silentRun_ && timeout;
    if (++errorRun_ > timeouts_.Retries) {
        const std::string tries = std::to_string(errorRun_) + " tries in a row";
        if (silentRun_) {
            Fail(TTransferError::TimedOut,
                 "The far end stopped answering (" + what + ", " + tries + ").", true);
        } else {
            Fail(TTransferError::TooManyErrors,
                 "The transfer gave up after " + tries + " failed (" + what + ").", true);
        }
        return false;
    }
    return true;
}

bool TCancelWatch::Feed(std::uint8_t byte) {
    if (byte == transfer_bytes::CAN) {
        // Only the second CAN returns true. A third one raises the count to 3 and returns false,
        // so each run reports one cancel.
        return ++cans_ == 2;
    }
    // A backspace keeps the count only after two CANs. For CAN BS CAN, the BS resets the count, so
    // the second CAN is counted as the first.
    if (byte != transfer_bytes::BS || cans_ < 2) cans_ = 0;
    return false;
}

}  // namespace vantor
