// TWsConnection: rings, receive and send paths of one TCP connection.
#include "devices/net_connection.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "devices/net_device_socket.h"
#include "devices/winsock_dispatcher.h"
#include "dispatcher/base_dispatcher.h"

namespace vantor {

namespace {

// An atomic counter starting at 1, so connections made on any thread get distinct serials.
std::atomic<std::uint64_t> nextSerial{1};

}  // namespace

TWsConnection::TWsConnection(TDizDeviceSocket& deviceSocket, std::int32_t inSize,
                             std::int32_t outSize, std::uint16_t family)
    : TDizBaseComponent(&deviceSocket),
      deviceSocket_(deviceSocket),
      serial_(nextSerial.fetch_add(1)),
      telnet_(*this, deviceSocket.TerminalType()) {
    // Each ring gets a minimum size. With outSize 1000 the output ring is 1000 + 4096 = 5096
    // bytes; with outSize 10000 it is 20000 bytes.
    const std::int32_t outBase = std::max(outSize, 1);
    in_.assign(static_cast<std::size_t>(std::max(inSize, MinInputRing)), 0);
    // Escaping at most doubles what PutBlock lets in (OutSize), so the ring holds twice that.
    out_.assign(static_cast<std::size_t>(outBase) +
                    static_cast<std::size_t>(std::max(outBase, MinOutputExtra)),
                0);
    // The socket is made last, so a throw here leaves no other resource half set up.
    ownSocket_ = deviceSocket_.CreateStreamSocket(family);
}

namespace {

// Overwrites memory that held a secret; the writes are not optimised away.
void WipeBytes(std::uint8_t* p, std::size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be freed.
    volatile std::uint8_t* v = p;
    for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

TWsConnection::~TWsConnection() {
    // Only a ring that may still hold secret bytes is wiped on destruction.
    if (wipeSent_) WipeBytes(out_.data(), out_.size());
}

void TWsConnection::SetConnected(std::uint8_t value) {
    // An unchanged value returns early, so the carrier-detect bit is set or cleared only on a real
    // change.
    if (value == connected_) return;
    connected_ = value;
    if (dispatcher_ == nullptr) return;
    if (value == 1)
        dispatcher_->SetModemStatusBits(MsDCD);
    else
        dispatcher_->ClearModemStatusBits(MsDCD);
}

// A new peer clears the earlier failure, the dropped mark, the Telnet state and any binary switch
// not yet sent.
void TWsConnection::StartPeer(TSocket socket) {
    peerSocket_ = socket;
    failCode_ = 0;
    dropped_ = false;
    telnet_.Reset();
    requestWanted_ = false;
    restoreWanted_ = false;
}

void TWsConnection::RequestBinary() {
    if (!telnetOn_) return;
    restoreWanted_ = false;
    requestWanted_ = true;
    SendPending();
}

void TWsConnection::RestoreBinary() {
    if (!telnetOn_) return;
    if (requestWanted_) {
        // Never sent: nothing to take back.
        requestWanted_ = false;
        return;
    }
    restoreWanted_ = true;
    SendPending();
}

// Data is held while the request is still unsent, or while its answer is pending and less than
// BinaryAnswerWait has passed. After that it gives up waiting so data flows again.
bool TWsConnection::HoldingForBinary() {
    if (requestWanted_) return true;
    if (!telnet_.BinaryAnswerPending()) return false;
    if (std::chrono::steady_clock::now() - binaryAskedAt_ < BinaryAnswerWait) return true;
    telnet_.GiveUpBinaryAnswer();
    return false;
}

void TWsConnection::SendBinarySwitch() {
    // The switch goes out only when the ring and the replies are empty, so it follows every byte
    // accepted before it. When both flags are set, the request is sent before the restore.
    if (!CanTransfer() || outFull_ || outRead_ != outWrite_ || !replies_.empty()) return;
    if (requestWanted_) {
        requestWanted_ = false;
        binaryAskedAt_ = std::chrono::steady_clock::now();
        telnet_.RequestBinary();
    }
    if (restoreWanted_) {
        restoreWanted_ = false;
        telnet_.RestoreBinary();
    }
}

bool TWsConnection::CanTransfer() const {
    return peerSocket_ != InvalidSocket && failCode_ == 0;
}

std::int32_t TWsConnection::Receive(std::uint8_t* at, std::size_t length) {
    if (length == 0) return 0;
    const std::int32_t n =
        deviceSocket_.ReceiveData(peerSocket_, at, static_cast<std::int32_t>(length), 0);
    // A socket error and a zero-byte receive both count as nothing received.
    return n > 0 ? n : 0;
}

void TWsConnection::FillInput() {
    if (connected_ != 1 || !CanTransfer() || inFull_) return;
    const std::size_t size = in_.size();
    const auto unread = static_cast<std::size_t>(UnreadCount());
    // With a 65536-byte ring and 40000 unread bytes, only 25536 are free, which is less than
    // 32768, so no receive is made.
    if (unread != 0 && size - unread < size / 2) return;
    if (inRead_ <= inWrite_) {
        // Free room: [InWrite, limit) and then [start, InRead).
        const std::size_t stretch = size - inWrite_;
        const std::int32_t n = Receive(in_.data() + inWrite_, stretch);
        inWrite_ += static_cast<std::size_t>(n);
        if (inWrite_ == size) inWrite_ = 0;
        // Read and write meeting after a receive means full, not empty; inFull_ is what tells the
        // two apart.
        if (n > 0 && inWrite_ == inRead_) inFull_ = true;
        // A second receive, into [0, inRead_), happens only when the first filled its stretch
        // completely, since more may be waiting. With size 8, read 3 and write 6, up to 2 bytes go
        // into [6,8), then up to 3 into [0,3).
        if (static_cast<std::size_t>(n) == stretch && !inFull_ && inRead_ > 0 && CanTransfer()) {
            const std::int32_t m = Receive(in_.data(), inRead_);
            if (m > 0) {
                inWrite_ = static_cast<std::size_t>(m);
                inFull_ = inWrite_ == inRead_;
            }
        }
    } else {
        // In the wrapped case the free room is the single gap between write and read.
        const std::int32_t n = Receive(in_.data() + inWrite_, inRead_ - inWrite_);
        inWrite_ += static_cast<std::size_t>(n);
        if (n > 0 && inWrite_ == inRead_) inFull_ = true;
    }
}

std::int32_t TWsConnection::UnreadCount() const {
    if (inFull_) return static_cast<std::int32_t>(in_.size());
    if (inRead_ <= inWrite_) return static_cast<std::int32_t>(inWrite_ - inRead_);
    // Wrapped unread bytes: with size 8, read 6 and write 2, the count is 8 - 4 = 4.
    return static_cast<std::int32_t>(in_.size() - (inRead_ - inWrite_));
}

std::int32_t TWsConnection::InputCount() {
    if (!inFull_) FillInput();
    return UnreadCount();
}

void TWsConnection::Consume(std::size_t count) {
    if (count == 0) return;
    // Any consume clears the full flag, because at least one byte was freed.
    inRead_ = (inRead_ + count) % in_.size();
    inFull_ = false;
    consumedTotal_ += count;
    if (inRead_ == inWrite_) {
        // Empty: start over at the beginning so that the next bytes lie in one stretch.
        inRead_ = 0;
        inWrite_ = 0;
    }
}

std::int32_t TWsConnection::ReadData(std::uint8_t* dest, std::int32_t max) {
    FillInput();
    if (max <= 0 || dest == nullptr) return 0;
    const std::size_t unread = static_cast<std::size_t>(UnreadCount());
    if (unread == 0) return 0;
    // The unread bytes are seen as two spans: from read to the ring's end, then from the start.
    const std::size_t firstLen = std::min(unread, in_.size() - inRead_);
    TRingBytes bytes{{in_.data() + inRead_, firstLen}, {in_.data(), unread - firstLen}};
    const auto room = static_cast<std::size_t>(max);
    if (!telnetOn_) {
        const std::size_t a = std::min(room, bytes.First.size());
        std::memcpy(dest, bytes.First.data(), a);
        const std::size_t b = std::min(room - a, bytes.Second.size());
        std::memcpy(dest + a, bytes.Second.data(), b);
        Consume(a + b);
        return static_cast<std::int32_t>(a + b);
    }
    // The filter may consume more than it writes, since Telnet commands are removed, so the two
    // counts move the ring and the caller separately.
    const auto result = telnet_.Filter(bytes, dest, room);
    Consume(result.Consumed);
    return static_cast<std::int32_t>(result.Written);
}

std::int32_t TWsConnection::WriteData(const std::uint8_t* src, std::int32_t count) {
    // While data is held for the binary request, nothing is accepted and 0 is returned, but the
    // pending output is still pushed toward the socket.
    if (count > 0 && HoldingForBinary()) {
        SendPending();
        return 0;
    }
    std::size_t accepted = 0;
    // backlog_ grows by every count handed in, whether or not it is accepted, until OutputBacklog
    // finds the ring empty.
    if (count > 0) backlog_ += static_cast<std::uint32_t>(count);
    if (count > 0 && src != nullptr && !outFull_) {
        const std::size_t size = out_.size();
        TRingRoom room;
        // The ring is not full here, so read <= write means the free room wraps. With size 10,
        // read 4 and write 7, the room is [7,10) plus [0,4).
        if (outWrite_ >= outRead_) {
            room.First = {out_.data() + outWrite_, size - outWrite_};
            room.Second = {out_.data(), outRead_};
        } else {
            room.First = {out_.data() + outWrite_, outRead_ - outWrite_};
        }
        std::size_t written;
        if (telnetOn_) {
            // Escape reports source bytes accepted and ring bytes written separately, because
            // escaping can make the written count larger.
            const auto r = telnet_.Escape({src, static_cast<std::size_t>(count)}, room);
            accepted = r.Accepted;
            written = r.Written;
        } else {
            accepted = std::min(static_cast<std::size_t>(count), room.Size());
            const std::size_t a = std::min(accepted, room.First.size());
            std::memcpy(room.First.data(), src, a);
            std::memcpy(room.Second.data(), src + a, accepted - a);
            written = accepted;
        }
        outWrite_ = (outWrite_ + written) % size;
        if (written > 0 && outWrite_ == outRead_) outFull_ = true;
    }
    SendPending();
    return static_cast<std::int32_t>(accepted);
}

bool TWsConnection::SendOutStretch(std::size_t length) {
    if (length == 0) return true;
    const std::int32_t n = deviceSocket_.SendData(peerSocket_, out_.data() + outRead_,
                                                  static_cast<std::int32_t>(length), 0);
    // A send of 0 bytes or a failed send moves nothing, and the same bytes are tried again on the
    // next call.
    if (n <= 0) return false;
    // Only the part the socket took is wiped; the rest is still needed.
    if (wipeSent_) WipeBytes(out_.data() + outRead_, static_cast<std::size_t>(n));
    outFull_ = false;
    outRead_ = (outRead_ + static_cast<std::size_t>(n)) % out_.size();
    return static_cast<std::size_t>(n) == length;
}

void TWsConnection::SendPending() {
    // Bytes wait while there is no connection; they go out once it is made.
    if (!CanTransfer()) return;
    // Waiting replies must all go out before any ring data, so that a reply is never split by
    // data.
    if (!FlushReplies() || !CanTransfer()) return;
    if (outRead_ < outWrite_) {
        SendOutStretch(outWrite_ - outRead_);
    } else if (outFull_ || outRead_ > outWrite_) {
        if (SendOutStretch(out_.size() - outRead_) && CanTransfer())
            SendOutStretch(outWrite_ - outRead_);
    }
    // An empty ring restarts at 0 and no longer holds secrets. Only then may a pending binary
    // switch be sent.
    if (!outFull_ && outRead_ == outWrite_) {
        outRead_ = 0;
        outWrite_ = 0;
        wipeSent_ = false;  // every secret byte went out and was wiped
        SendBinarySwitch();
    }
}

std::uint32_t TWsConnection::OutputBacklog() {
    // Without a connection nothing is sent, and the backlog is reported unchanged.
    if (connected_ != 1) return backlog_;
    if (OutputPending()) SendPending();
    if (!outFull_ && outRead_ == outWrite_) backlog_ = 0;
    // Held for the binary request: the output reads as full, so that writers wait.
    if (HoldingForBinary()) return std::max(backlog_, static_cast<std::uint32_t>(out_.size()));
    return backlog_;
}

// Pending input is dropped without Consume, so ConsumedTotal does not count it.
void TWsConnection::PurgeInput() {
    inRead_ = 0;
    inWrite_ = 0;
    inFull_ = false;
}

void TWsConnection::PurgeOutput() {
    if (wipeSent_) WipeBytes(out_.data(), out_.size());
    wipeSent_ = false;
    outRead_ = 0;
    outWrite_ = 0;
    outFull_ = false;
}

std::int32_t TWsConnection::CloseSockets() {
    // A client's peer socket is not closed here, only the own socket.
    if (!isClient_ && peerSocket_ != InvalidSocket) deviceSocket_.CloseSocket(peerSocket_);
    peerSocket_ = InvalidSocket;
    if (ownSocket_ != InvalidSocket) deviceSocket_.CloseSocket(ownSocket_);
    ownSocket_ = InvalidSocket;
    return 0;
}

// The new socket is made first, so if it throws, the old socket and the peer stay as they were.
TSocket TWsConnection::ReplaceOwnSocket(std::uint16_t family) {
    const TSocket fresh = deviceSocket_.CreateStreamSocket(family);
    const TSocket old = ownSocket_;
    ownSocket_ = fresh;
    // A peer that was the old own socket would be closed below, so it is forgotten.
    if (peerSocket_ == old) peerSocket_ = InvalidSocket;
    deviceSocket_.ResetLookupCache();
    if (old != InvalidSocket) deviceSocket_.CloseSocket(old);
    return fresh;
}

void TWsConnection::SendReply(std::span<const std::uint8_t> bytes) {
    if (!CanTransfer() || bytes.empty()) return;
    if (!replies_.empty()) {
        // Earlier replies still wait: keep the order. Beyond the bound a reply is dropped
        // whole, never in part.
        if (replies_.size() + bytes.size() > MaxPendingReplies) return;
        replies_.insert(replies_.end(), bytes.begin(), bytes.end());
        FlushReplies();
        return;
    }
    // This is the first reply while no other waits, so it is tried straight on the socket.
    const std::int32_t n = deviceSocket_.SendData(peerSocket_, bytes.data(),
                                                  static_cast<std::int32_t>(bytes.size()), 0);
    if (n < 0 && NetLastError() != WsaEWouldBlock) return;  // reported; not retried
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (sent == bytes.size()) return;
    // What the socket could not take waits ahead of the output ring, so that a reply never
    // goes out in part with data after it.
    replies_.insert(replies_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
}

// What the socket took is erased from the front. The result is true only when no reply bytes
// remain.
bool TWsConnection::FlushReplies() {
    if (replies_.empty()) return true;
    if (!CanTransfer()) return false;
    const std::int32_t n = deviceSocket_.SendData(peerSocket_, replies_.data(),
                                                  static_cast<std::int32_t>(replies_.size()), 0);
    if (n > 0) replies_.erase(replies_.begin(), replies_.begin() + n);
    return replies_.empty();
}

void TWsConnection::LogTelnet(std::uint16_t subKind, std::uint32_t value,
                              std::span<const std::uint8_t> data) {
    // Without a dispatcher or with logging off, the Telnet event is dropped.
    if (dispatcher_ == nullptr || !dispatcher_->Logging()) return;
    dispatcher_->RecordLogEvent(TelnetLogKind, subKind, value, data.empty() ? nullptr : data.data(),
                                static_cast<std::int32_t>(data.size()));
}

}  // namespace vantor
