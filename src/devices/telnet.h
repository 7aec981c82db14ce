// The Telnet protocol (RFC 854) of a network connection.
//
// The receive filter removes commands from the incoming stream and answers option requests
// by a fixed policy: the layer never starts a negotiation itself, it only answers, so two
// ends of this kind can never run into a negotiation loop. The send side doubles 0xFF and
// turns a lone CR into CR NUL. Replies go out at once through TTelnetPeer, ahead of any data
// still waiting to be sent; every step is logged there too.
//
// The binary option holds for each direction on its own, as the option itself defines it:
// received data is binary (a CR keeps a NUL after it) once the peer's WILL BINARY has been
// agreed to with our DO; sent data is binary (a lone CR goes without NUL) once the peer's
// DO BINARY has been agreed to with our WILL. A peer that asks only for one direction (a
// server sending DO BINARY alone, say) leaves the other one as it was.
//
// A file transfer needs an 8-bit clean line both ways, so it is the one case where this side
// asks first: RequestBinary sends WILL BINARY and DO BINARY for the directions not binary yet,
// and RestoreBinary takes back (WONT / DONT) just what that request turned on. The peer's
// answers to our own requests set the state and are not answered again, so that no request
// can start a loop. The send side switches with the stream: sending becomes binary when the
// peer's DO arrives, and stops being binary as our WONT goes out. A peer switches its receive
// side where our WILL stands in the stream, before its DO reaches us, so the connection sends
// no data while our WILL is unanswered (see BinaryAnswerPending).
//
// The window size (NAWS, RFC 1073) is offered only when the peer asks with DO NAWS: the
// answer is WILL NAWS and the size report IAC SB 31 <cols16> <rows16> IAC SE, sent again
// whenever the size changes while the option is on; DONT NAWS turns it off. The size and the
// terminal type belong to the terminal, so they outlive a reset of the negotiation.
//
// TTelnetProtocol is pure: it knows nothing of sockets or rings, so that it can be tested
// byte for byte. The connection (net_connection.h) feeds it the unread bytes of its input ring
// and gives it the free room of its output ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace vantor {

// Protocol bytes.
inline constexpr std::uint8_t TelnetIac = 255;
inline constexpr std::uint8_t TelnetDont = 254;
inline constexpr std::uint8_t TelnetDo = 253;
inline constexpr std::uint8_t TelnetWont = 252;
inline constexpr std::uint8_t TelnetWill = 251;
inline constexpr std::uint8_t TelnetSb = 250;
inline constexpr std::uint8_t TelnetGa = 249;
inline constexpr std::uint8_t TelnetSe = 240;
inline constexpr std::uint8_t TelnetCr = 13;
inline constexpr std::uint8_t TelnetLf = 10;
inline constexpr std::uint8_t TelnetNul = 0;

// Options the answering policy names.
inline constexpr std::uint8_t TelnetOptBinary = 0;
inline constexpr std::uint8_t TelnetOptEcho = 1;
inline constexpr std::uint8_t TelnetOptSuppressGoAhead = 3;
inline constexpr std::uint8_t TelnetOptTerminalType = 24;
inline constexpr std::uint8_t TelnetOptNaws = 31;
inline constexpr std::uint8_t TelnetOptTerminalSpeed = 32;

// Log entries of the negotiation: kind 10 ("Telnet") with these sub-kinds.
inline constexpr std::uint8_t TelnetLogKind = 10;
inline constexpr std::uint16_t TelnetLogSentWill = 20;
inline constexpr std::uint16_t TelnetLogSentWont = 21;
inline constexpr std::uint16_t TelnetLogSentDo = 22;
inline constexpr std::uint16_t TelnetLogSentDont = 23;
inline constexpr std::uint16_t TelnetLogRecvWill = 24;
inline constexpr std::uint16_t TelnetLogRecvWont = 25;
inline constexpr std::uint16_t TelnetLogRecvDo = 26;
inline constexpr std::uint16_t TelnetLogRecvDont = 27;
inline constexpr std::uint16_t TelnetLogCommand = 28;
inline constexpr std::uint16_t TelnetLogSentTerm = 29;
// A window-size report; the value is columns << 16 | rows.
inline constexpr std::uint16_t TelnetLogSentWindowSize = 30;

// The transmit-binary state values.
inline constexpr std::uint8_t TelnetBinaryOff = 0;
inline constexpr std::uint8_t TelnetBinaryOn = 2;

// The longest sub-negotiation (bytes between IAC SB and IAC SE) that is interpreted. A longer
// one is dropped as it arrives instead of being held until its end, so a peer cannot fill
// the input ring with a sub-negotiation that never ends.
inline constexpr std::size_t TelnetMaxSubnegotiation = 256;

// What the protocol needs from its connection.
class TTelnetPeer {
public:
    virtual ~TTelnetPeer() = default;
    // Sends a reply to the peer at once (not through the output ring).
    virtual void SendReply(std::span<const std::uint8_t> bytes) = 0;
    // Records one negotiation step in the log (kind 10); cheap when logging is off.
    virtual void LogTelnet(std::uint16_t subKind, std::uint32_t value,
                           std::span<const std::uint8_t> data) = 0;
};

// Unread bytes of a ring in ring order: the stretch up to the end of the ring, then the
// stretch from its start.
struct TRingBytes {
    std::span<const std::uint8_t> First;
    std::span<const std::uint8_t> Second;

    std::size_t Size() const { return First.size() + Second.size(); }
    std::uint8_t At(std::size_t index) const {
        return index < First.size() ? First[index] : Second[index - First.size()];
    }
    // The contiguous bytes from index to the end of its stretch.
    std::span<const std::uint8_t> StretchFrom(std::size_t index) const {
        return index < First.size() ? First.subspan(index) : Second.subspan(index - First.size());
    }
};

// Free room of a ring in ring order, written as one logical block.
struct TRingRoom {
    std::span<std::uint8_t> First;
    std::span<std::uint8_t> Second;

    std::size_t Size() const { return First.size() + Second.size(); }
};

class TTelnetProtocol {
public:
    struct TFilterResult {
        std::size_t Consumed = 0;  // input bytes taken
        std::size_t Written = 0;   // data bytes written to dest
    };
    struct TEscapeResult {
        std::size_t Accepted = 0;  // source bytes taken
        std::size_t Written = 0;   // bytes written into the room
    };

    explicit TTelnetProtocol(TTelnetPeer& peer, std::string terminalType = "vt100");

    // TelnetBinaryOn while either direction is binary.
    std::uint8_t BinaryState() const {
        return sendBinary_ || receiveBinary_ ? TelnetBinaryOn : TelnetBinaryOff;
    }
    // We send binary: our WILL BINARY was agreed (the peer sent DO).
    bool SendBinary() const { return sendBinary_; }
    // The peer sends binary: its WILL BINARY was agreed (we sent DO).
    bool ReceiveBinary() const { return receiveBinary_; }
    const std::string& TerminalType() const { return terminalType_; }
    // The terminal type the next terminal-type answer names.
    void SetTerminalType(std::string value) { terminalType_ = std::move(value); }
    // The terminal's size in cells (0 x 0: not known, nothing is reported). A change is
    // reported at once while NAWS is on.
    void SetWindowSize(std::uint16_t cols, std::uint16_t rows);
    std::uint16_t WindowCols() const { return windowCols_; }
    std::uint16_t WindowRows() const { return windowRows_; }
    // The peer asked for the window size (DO NAWS) and has not withdrawn it.
    bool NawsOn() const { return nawsOn_; }
    // Back to the state of a new connection.
    void Reset();

    // Asks the peer for binary in both directions: WILL BINARY unless we send binary already,
    // DO BINARY unless the peer does. What is asked is remembered for RestoreBinary.
    void RequestBinary();
    // Takes back what RequestBinary turned on: WONT BINARY (sending is not binary from here
    // on) and DONT BINARY (receiving follows the peer's WONT). A direction that was binary
    // before the request stays binary.
    void RestoreBinary();
    // Our WILL BINARY has had no answer yet: data sent now might be taken either way.
    bool BinaryAnswerPending() const { return willPending_; }
    // Stops waiting for the answer to our WILL BINARY (a peer that ignores the option): it
    // counts as refused.
    void GiveUpBinaryAnswer() { willPending_ = false; }

    // Sends IAC verb option and logs it.
    void SendCommand(std::uint8_t verb, std::uint8_t option);
    // Sends IAC SB 24 0 <terminal type> IAC SE and logs it.
    void SendTerminalType();
    // Sends IAC SB 31 <cols16> <rows16> IAC SE (0xFF bytes doubled) and logs it; nothing
    // while the size is not known.
    void SendWindowSize();
    // Applies the answering policy to IAC verb option (true) or logs a two-byte command IAC
    // verb (false).
    bool HandleCommand(std::uint8_t verb, std::uint8_t option);

    // The first byte in [begin, end) of data to send that the escaping must look at (0xFF
    // always, CR while sending is not binary); end when there is none.
    const std::uint8_t* FindTelnetByte(const std::uint8_t* begin, const std::uint8_t* end) const;

    // The receive filter: interprets the unread bytes `in`, writing at most `room` data bytes
    // to dest. Stops before a sequence whose end has not arrived yet (it stays unconsumed
    // for the next call) and when dest is full.
    TFilterResult Filter(const TRingBytes& in, std::uint8_t* dest, std::size_t room);

    // The send escaping: copies src into room, doubling 0xFF and sending a CR that is not
    // followed by LF in src as CR NUL (while sending is not binary). A byte and its escape
    // are taken only together; nothing is written beyond the room.
    TEscapeResult Escape(std::span<const std::uint8_t> src, TRingRoom room) const;

private:
    std::size_t FilterIac(const TRingBytes& in, std::size_t pos, std::uint8_t* dest,
                          std::size_t& out, bool& stop);
    std::size_t DiscardSubnegotiation(const TRingBytes& in, std::size_t pos, bool& stop);

    TTelnetPeer& peer_;
    std::string terminalType_;
    bool sendBinary_ = false;
    bool receiveBinary_ = false;
    bool nawsOn_ = false;
    // Our own binary requests: sent and not answered yet, and what RestoreBinary takes back.
    bool willPending_ = false;
    bool doPending_ = false;
    bool wontPending_ = false;
    bool dontPending_ = false;
    bool turnedOnSend_ = false;
    bool turnedOnReceive_ = false;
    std::uint16_t windowCols_ = 0;
    std::uint16_t windowRows_ = 0;
    // The last data byte delivered was a CR (receiving not binary): a NUL that follows is its
    // pad.
    bool crPending_ = false;
    // Inside a sub-negotiation that exceeded the bound: bytes are dropped up to IAC SE.
    bool discardingSub_ = false;
};

}  // namespace vantor
