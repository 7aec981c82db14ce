// TWsConnection: one TCP connection of the network device layer.
//
// It holds the connection's sockets (its own socket: the connecting socket of a client or the
// listening socket of a server; the peer socket data flows on), an input ring that bytes are
// received into straight from the socket, an output ring that accepted bytes wait in until
// the socket takes them, and the Telnet state. Everything runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "devices/telnet.h"
#include "errors/components.h"
#include "platform/net.h"

namespace vantor {

class TDizDeviceSocket;
class TDizWinsockDispatcher;

class TWsConnection : public TDizBaseComponent, private TTelnetPeer {
public:
    // The smallest input ring. One receive takes up to this much, as a plain receive loop
    // would, so that a fast stream costs few system calls; it also always has room for a
    // whole sub-negotiation of the longest length that is interpreted.
    static constexpr std::int32_t MinInputRing = 65536;
    // Extra room of the output ring beyond OutSize for what Telnet escaping adds.
    static constexpr std::int32_t MinOutputExtra = 4096;
    // Replies that the socket could not take at once wait here, ahead of the output ring;
    // beyond this a further reply is dropped whole.
    static constexpr std::size_t MaxPendingReplies = 4096;
    // How long data waits for the answer to our WILL BINARY before the request counts as
    // refused (some servers ignore the option and never answer).
    static constexpr std::chrono::milliseconds BinaryAnswerWait{2000};

    // Creates the connection's own stream socket of the family (raises EDizSocketException
    // on failure).
    TWsConnection(TDizDeviceSocket& deviceSocket, std::int32_t inSize, std::int32_t outSize,
                  std::uint16_t family = NetAfInet);
    ~TWsConnection() override;

    // A number that identifies this connection for its whole life (never reused).
    std::uint64_t Serial() const { return serial_; }

    std::uint32_t BacklogCount() const { return backlog_; }
    TSocket PeerSocket() const { return peerSocket_; }
    void SetPeerSocket(TSocket socket) { peerSocket_ = socket; }
    TSocket OwnSocket() const { return ownSocket_; }
    TDizWinsockDispatcher* OwnerDispatcher() const { return dispatcher_; }
    void SetOwnerDispatcher(TDizWinsockDispatcher* dispatcher) { dispatcher_ = dispatcher; }
    std::uint8_t Connected() const { return connected_; }
    // Entering 1 sets carrier detect in the dispatcher's modem status, leaving 1 clears it.
    void SetConnected(std::uint8_t value);
    bool IsClient() const { return isClient_; }
    void SetIsClient(bool value) { isClient_ = value; }
    bool TelnetOn() const { return telnetOn_; }
    void SetTelnetOn(bool value) { telnetOn_ = value; }
    std::uint8_t BinaryState() const { return telnet_.BinaryState(); }
    TTelnetProtocol& Telnet() { return telnet_; }
    // Asks the peer for binary in both directions for a file transfer, in stream order: the
    // data already waiting goes out first (escaped as it was accepted), then the request;
    // no new data is accepted until the peer has answered our WILL BINARY or
    // BinaryAnswerWait has passed, so that no byte can be taken by the peer with an escaping
    // other than the one it was sent with. Nothing happens while Telnet is off.
    void RequestBinary();
    // Takes back what RequestBinary turned on, after the data waiting has gone out.
    void RestoreBinary();
    // Data is held back for the binary request (see RequestBinary).
    bool HoldingForBinary();

    // The peer socket failed (reset, aborted ...): nothing more is received or sent on it.
    // The error number is kept until the failure has been reported.
    bool PeerFailed() const { return failCode_ != 0; }
    std::int32_t PeerFailCode() const { return failCode_; }
    void SetPeerFailed(std::int32_t code) { failCode_ = code; }
    // The end of the peer has been handled and reported; later news of it is a repeat.
    bool Dropped() const { return dropped_; }
    void SetDropped(bool value) { dropped_ = value; }
    // A new peer (accepted client or completed connect): fresh Telnet state, no failure.
    void StartPeer(TSocket socket);
    // Discards the replies still waiting to be sent.
    void DiscardReplies() { replies_.clear(); }

    // Receives what is waiting into the input ring, then delivers at most max bytes (after
    // the Telnet filter when Telnet is on). Bytes already received are delivered also after
    // the connection ended. FillInput is the receive step alone; it receives when the ring
    // is empty or at least half of it is free (smaller receives would only cost calls: the
    // bytes wait in the socket meanwhile).
    std::int32_t ReadData(std::uint8_t* dest, std::int32_t max);
    void FillInput();
    // Accepts bytes into the output ring (with Telnet escaping when Telnet is on) and tries
    // to send everything pending. Returns the source bytes accepted.
    std::int32_t WriteData(const std::uint8_t* src, std::int32_t count);
    // Bytes in the input ring, after receiving what is waiting (while connected).
    std::int32_t InputCount();
    // Bytes in the input ring without receiving.
    std::int32_t UnreadCount() const;
    // Total bytes taken out of the input ring so far (delivered or filtered away).
    std::uint64_t ConsumedTotal() const { return consumedTotal_; }
    // After a send attempt (while connected): the bytes handed to WriteData since the output
    // ring was last found empty; 0 once everything went out.
    std::uint32_t OutputBacklog();
    bool OutputPending() const {
        return outFull_ || outRead_ != outWrite_ || !replies_.empty() || requestWanted_ ||
               restoreWanted_;
    }
    // Sends what waits (replies first, then the output ring) as far as the socket takes it.
    void SendPending();
    void PurgeInput();
    void PurgeOutput();
    // The bytes written from now on until the output ring is next empty are secret (a
    // password): each stretch is overwritten with zeros as soon as the socket has taken it,
    // and whatever of them is left is overwritten when the ring is purged or released.
    void WipeOutputOnceSent() { wipeSent_ = true; }
    // The whole output ring as it lies in memory, sent bytes included (for checks that a
    // secret is gone).
    std::span<const std::uint8_t> OutputRingMemory() const { return out_; }
    // Closes the served client's socket (server) and the own socket.
    std::int32_t CloseSockets();
    // Gives the connection a fresh own socket of the family in place of the old one (a
    // client trying its next address; a listener that falls back to IPv4). The new socket is
    // made before the old one is closed, so notices still on their way for the old number
    // cannot be taken for the new one. Raises EDizSocketException when none can be made (the
    // old one is kept then).
    TSocket ReplaceOwnSocket(std::uint16_t family);

    std::int32_t InputRingSize() const { return static_cast<std::int32_t>(in_.size()); }
    std::int32_t OutputRingSize() const { return static_cast<std::int32_t>(out_.size()); }

private:
    // TTelnetPeer
    void SendReply(std::span<const std::uint8_t> bytes) override;
    void LogTelnet(std::uint16_t subKind, std::uint32_t value,
                   std::span<const std::uint8_t> data) override;

    bool CanTransfer() const;
    // Sends the replies that wait; true when none is left.
    bool FlushReplies();
    std::int32_t Receive(std::uint8_t* at, std::size_t length);
    void Consume(std::size_t count);
    // Sends [from, from + length) of the output ring; false when the socket took less.
    bool SendOutStretch(std::size_t length);
    // Sends the binary request or its restore once the output ring is empty.
    void SendBinarySwitch();

    TDizDeviceSocket& deviceSocket_;
    std::uint64_t serial_;
    std::uint32_t backlog_ = 0;
    TSocket peerSocket_ = InvalidSocket;
    TDizWinsockDispatcher* dispatcher_ = nullptr;
    std::uint8_t connected_ = 0;
    bool isClient_ = true;
    bool telnetOn_ = false;
    std::int32_t failCode_ = 0;
    bool dropped_ = false;
    TSocket ownSocket_ = InvalidSocket;

    std::vector<std::uint8_t> in_;
    std::size_t inRead_ = 0;
    std::size_t inWrite_ = 0;
    bool inFull_ = false;
    std::uint64_t consumedTotal_ = 0;

    std::vector<std::uint8_t> out_;
    std::size_t outRead_ = 0;
    std::size_t outWrite_ = 0;
    bool outFull_ = false;
    bool wipeSent_ = false;
    std::vector<std::uint8_t> replies_;

    TTelnetProtocol telnet_;
    // The binary request waits for the output ring to empty; so does its restore.
    bool requestWanted_ = false;
    bool restoreWanted_ = false;
    std::chrono::steady_clock::time_point binaryAskedAt_{};
};

}  // namespace vantor
