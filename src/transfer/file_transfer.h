// TFileTransfer: the interface every file-transfer protocol engine offers, and what the engines
// share.
//
// An engine is a state machine fed from outside, never a thread of its own and never a sleeper:
//   Start(now)            begins the transfer (a receiver asks the sender to start);
//   Received(bytes, now)  hands it what arrived from the far end, in pieces of any size;
//   Tick(now)             lets it act on its time-outs (call it at least every 100 ms or at
//                         Deadline(); early calls do nothing);
//   Cancel()              ends the transfer and tells the far end to stop;
//   SendRoom(now)         the sink has room again (an engine that streams fills it).
// The time is handed in (a steady clock's reading), so tests can run hours of time-outs in no
// time. What the engine sends goes to its TTransferSink; the files it reads and writes come
// from a TFileStore (transfer/file_store.h). An engine is not thread-safe: its owner calls it
// from one thread at a time (the port adapter, transfer/port_transfer.h, holds a lock).
//
// Errors never escape as exceptions: the engine ends in the Failed state with an error kind
// and a message in plain words (ErrorText), and tells the far end to stop where that helps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vantor {

// The control bytes of the XMODEM family.
namespace transfer_bytes {
inline constexpr std::uint8_t SOH = 0x01;  // a block of 128 bytes follows
inline constexpr std::uint8_t STX = 0x02;  // a block of 1024 bytes follows
inline constexpr std::uint8_t EOT = 0x04;  // end of the file
inline constexpr std::uint8_t ACK = 0x06;
inline constexpr std::uint8_t BS = 0x08;
inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t SUB = 0x1A;        // the padding of a last block (CP/M end of file)
inline constexpr std::uint8_t CrcRequest = 'C';  // the receiver asks for CRC-16 blocks
}  // namespace transfer_bytes

// Where an engine's bytes go (the port, or the other engine in a test).
class TTransferSink {
public:
    virtual ~TTransferSink() = default;
    virtual void Send(std::span<const std::uint8_t> bytes) = 0;
    // How many bytes Send takes now without holding them back; an engine that streams sends
    // no more than this and goes on when SendRoom is called. Unlimited unless a sink says so.
    virtual std::size_t Room() const { return SIZE_MAX; }
};

enum class TTransferState : std::uint8_t {
    Idle,      // not started
    Running,   // started, not ended
    Finished,  // every file went through
    Failed,    // ended early: see Error() and ErrorText()
};

enum class TTransferError : std::uint8_t {
    None,
    Cancelled,        // Cancel() was called here
    CancelledByPeer,  // the far end sent the cancel sequence
    TimedOut,         // the far end did not start, or went quiet
    TooManyErrors,    // a block or reply failed more often than the retry limit
    Protocol,         // the far end broke the protocol (a block out of sequence, ...)
    FileError,        // a file could not be read or written (disk full, ...)
    NameRefused,      // a received file name is not safe to use
    TooMuchData,      // more data arrived than the sender announced
    LineLost,         // the port closed or the connection ended
};

// How far the transfer is, for a progress display (rate and time left come from the times).
struct TTransferProgress {
    using TClock = std::chrono::steady_clock;

    std::string FileName;              // the file now being sent or received (its name, no folder)
    std::int64_t FileBytes = 0;        // bytes of it sent and acknowledged, or received and kept
    std::int64_t FileSize = -1;        // its size when known, else -1
    std::int32_t FileNumber = 0;       // 1 for the first file, 2 for the second, ...
    std::int64_t TotalBytes = 0;       // bytes of every file so far
    std::int32_t Errors = 0;           // blocks sent again, bad blocks, time-outs: all retries
    std::int32_t BlockSize = 0;        // the size of the last data block
    TClock::time_point Started{};      // when the transfer started
    TClock::time_point FileStarted{};  // when this file started
};

// A file the transfer dealt with: what it was called and, when received, where it was put.
struct TTransferredFile {
    std::string Name;      // the name sent (or the name given for an XMODEM receive)
    std::string StoredAs;  // received: the name it was stored under (may be "name.1")
    std::int64_t Size = 0;
    bool Complete = false;
};

// The time-outs and retry limits. The defaults are the protocols' usual ones.
struct TTransferTimeouts {
    std::int32_t BlockMs = 10000;         // a block, or a reply to one, must come within this
    std::int32_t StartIntervalMs = 3000;  // between a receiver's start requests ('C' or NAK)
    std::int32_t StartTries = 20;         // a receiver's start requests before it gives up
    std::int32_t CrcTries = 3;            // 'C' requests before an XMODEM receiver asks NAK
    std::int32_t SenderStartMs = 60000;   // a sender waits this long for the receiver to start
    std::int32_t ByteGapMs = 1000;        // silence inside a block: the block is broken
    std::int32_t PurgeQuietMs = 1000;     // after a bad block, the line must be quiet this long
    std::int32_t EotQuietMs = 1000;       // an EOT must be followed by this much quiet
    std::int32_t EndOfBatchMs = 2000;     // a YMODEM sender's wait for the last block's ACK
    std::int32_t Retries = 10;            // errors in a row on one block before giving up
};

class TFileTransfer {
public:
    using TClock = std::chrono::steady_clock;

    explicit TFileTransfer(TTransferSink& sink) : sink_(sink) {}
    virtual ~TFileTransfer() = default;
    TFileTransfer(const TFileTransfer&) = delete;
    TFileTransfer& operator=(const TFileTransfer&) = delete;

    // The protocol's name ("XMODEM", "XMODEM-1K", "YMODEM", ...).
    virtual std::string ProtocolName() const = 0;

    void Start(TClock::time_point now);
    void Received(std::span<const std::uint8_t> bytes, TClock::time_point now);
    // How many bytes at the end of the last Received came after the transfer finished (the far
    // end's prompt or a bootloader's message right after its last answer): they are not the
    // engine's and belong to the terminal. 0 unless that call finished the transfer.
    std::size_t Unused() const { return unused_; }
    void Tick(TClock::time_point now);
    // The sink has room (again): a streaming engine sends more. Early calls do nothing.
    void SendRoom(TClock::time_point now);
    // Sends the cancel sequence and ends the transfer (Failed, Cancelled). Nothing happens once
    // it has ended.
    void Cancel();
    // Ends the transfer at once without a word to the far end (Failed with error): the line is
    // gone (LineLost). Nothing happens once it has ended.
    void Abort(TTransferError error, std::string text);

    TTransferState State() const { return state_; }
    bool Running() const { return state_ == TTransferState::Running; }
    bool Ended() const {
        return state_ == TTransferState::Finished || state_ == TTransferState::Failed;
    }
    TTransferError Error() const { return error_; }
    const std::string& ErrorText() const { return errorText_; }
    const TTransferProgress& Progress() const { return progress_; }
    const std::vector<TTransferredFile>& Files() const { return files_; }
    // When the engine next has something to do on its own (a time-out); TClock::time_point::max()
    // when nothing waits.
    TClock::time_point Deadline() const { return deadline_; }

    TTransferTimeouts& Timeouts() { return timeouts_; }

    // The cancel sequence: five CANs (two already stop an XMODEM peer; more survive a lost one)
    // and as many backspaces, which wipe the CANs from a shell's input line if the peer program
    // has already ended.
    static std::span<const std::uint8_t> CancelSequence();

protected:
    virtual void OnStart(TClock::time_point now) = 0;
    virtual void OnReceived(std::span<const std::uint8_t> bytes, TClock::time_point now) = 0;
    // Deadline() has passed.
    virtual void OnDeadline(TClock::time_point now) = 0;
    // The transfer ended early (failed or cancelled): drop what is half done (a file being
    // written is removed). Called once.
    virtual void OnAbandon() {}
    // The sink may have room (SendRoom); only a streaming engine acts on it.
    virtual void OnSendRoom(TClock::time_point /*now*/) {}

    void Send(std::span<const std::uint8_t> bytes) { sink_.Send(bytes); }
    void SendByte(std::uint8_t byte) { Send(std::span<const std::uint8_t>(&byte, 1)); }
    std::size_t SinkRoom() const { return sink_.Room(); }
    void SetDeadline(TClock::time_point when) { deadline_ = when; }
    // The transfer finished inside OnReceived with count bytes of it left over (see Unused).
    void LeaveUnused(std::size_t count) { unused_ = count; }
    void SetDeadlineIn(TClock::time_point now, std::int32_t ms) {
        deadline_ = now + std::chrono::milliseconds(ms);
    }
    void ClearDeadline() { deadline_ = TClock::time_point::max(); }
    // Ends the transfer with an error; with tellPeer the cancel sequence goes out first.
    void Fail(TTransferError error, std::string text, bool tellPeer);
    // Runs a step on a file (open, read, write, finish); what it throws fails the transfer as
    // a file error, with the cancel sequence to the peer. False when it failed.
    bool FileStep(const std::function<void()>& step);
    void Finish();

    // One more error on the current block (timeout: nothing came at all); false (and the
    // transfer failed) when that exceeds the retry limit: TimedOut when nothing but time-outs
    // made up the run, else TooManyErrors.
    bool CountError(const std::string& what, bool timeout = false);
    void ResetErrorRun() {
        errorRun_ = 0;
        silentRun_ = true;
    }

    TTransferProgress& MutableProgress() { return progress_; }
    std::vector<TTransferredFile>& MutableFiles() { return files_; }
    const TTransferTimeouts& Limits() const { return timeouts_; }

private:
    TTransferSink& sink_;
    TTransferState state_ = TTransferState::Idle;
    TTransferError error_ = TTransferError::None;
    std::string errorText_;
    TTransferProgress progress_;
    std::vector<TTransferredFile> files_;
    TTransferTimeouts timeouts_;
    TClock::time_point deadline_ = TClock::time_point::max();
    std::size_t unused_ = 0;
    std::int32_t errorRun_ = 0;
    bool silentRun_ = true;  // every error of the run was a time-out
};

// Follows a run of CANs in the bytes of a far end: two in a row (with nothing else between)
// are its cancel; backspaces after them belong to the same sequence.
class TCancelWatch {
public:
    // Feeds one byte; true when it completes a cancel (two CANs in a row).
    bool Feed(std::uint8_t byte);
    // True when the bytes fed so far end with a cancel (CANs, then only backspaces).
    bool EndsWithCancel() const { return cans_ >= 2; }
    void Reset() { cans_ = 0; }

private:
    std::int32_t cans_ = 0;
};

}  // namespace vantor
