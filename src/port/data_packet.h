// Data packets: watch the bytes that arrive on a port and hand the application one complete
// piece of them, from a start condition (a start string, or simply the next byte) to an end
// condition (an end string, a byte count, or both), with an optional limit on the collecting.
//
// TDizDataPacket       one watcher with its conditions and events;
// TDizDataPacketManager one per port that has packets: it registers a method handler with the
//                      port's dispatcher, reads the arriving bytes into its own buffer, offers
//                      them to its packets in list order, gives one collecting packet
//                      exclusive use of the bytes (the lock) and removes delivered bytes;
// TDizDataPacketManagerList the program's list of managers.
//
// Patterns: "?" matches any byte, a backslash makes the next character literal ("\?" is a
// question mark, "\\" a backslash); with IgnoreCase ASCII letters match in either case.
//
// Threads: the scanning runs where the dispatcher calls its method handlers (a serial port's
// dispatch thread, a network port's main thread). OnPacket, OnStringPacket and OnTimeout always
// run on the main thread (passed over through the dispatch thread's main-thread bridge).
// Settings and arming belong to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/components.h"
#include "platform/message_loop.h"
#include "port/com_port.h"
// The manager and the list, for the callers that reach them through this header.
#include "port/packet_list.h"
#include "port/packet_manager.h"

namespace vantor {

class TDizDataPacketManager;

enum TPacketStartCond : std::uint8_t { scString = 0, scAnyData = 1 };
enum TPacketEndCond : std::uint8_t { ecString = 1, ecPacketSize = 2 };
// A set of end conditions: the bits are the members.
using TPacketEndSet = std::uint8_t;

// Log entry kind and sub-types of the data packets.
inline constexpr std::uint8_t PacketLogKind = 18;
inline constexpr std::uint16_t PacketLogEnable = 242;
inline constexpr std::uint16_t PacketLogDisable = 243;
inline constexpr std::uint16_t PacketLogStringPacket = 244;
inline constexpr std::uint16_t PacketLogSizePacket = 245;
inline constexpr std::uint16_t PacketLogTimeout = 246;
inline constexpr std::uint16_t PacketLogStartStr = 247;
inline constexpr std::uint16_t PacketLogEndStr = 248;
inline constexpr std::uint16_t PacketLogIdle = 249;
inline constexpr std::uint16_t PacketLogWaiting = 250;
inline constexpr std::uint16_t PacketLogCollecting = 251;

// The manager's request to destroy itself, posted to its hidden window.
inline constexpr std::uint32_t MsgDestroyManager = 0xB021;
// The manager's buffer grows in steps of this size.
inline constexpr std::int32_t PacketBufferStep = 8192;
// The longest packet that is collected: 1 MiB, from the first start-string byte (or the first
// byte of an scAnyData packet) through the last byte. A packet whose next byte would make it
// longer (its end string never comes) ends as too long: EPacket -5506 ("Packet too long") goes
// to the application's standard error handling on the main thread, as an exception of a packet
// event does; the collected bytes and that byte are dropped (the port's other users, such as
// the terminal, still got them from the dispatcher); then the packet starts afresh when
// AutoEnable is on, as after a delivered packet, and stays disabled when it is off. Arming
// refuses, with EInvalidProperty -5506, a PacketSize above the limit (with ecPacketSize) and
// start and end strings that together are longer than it.
inline constexpr std::int32_t MaxPacketLength = 1 << 20;
// The manager's buffer never holds more than this many bytes: at most MaxPacketLength bytes of
// a match in progress (bytes before the earliest match in progress are dropped after each
// scan) and one read. Bytes that arrive while a packet event runs and would pass it are not
// taken by the packets (the error above is reported for them).
inline constexpr std::int32_t PacketBufferLimit = MaxPacketLength + PacketBufferStep;
// Default collecting limit in ticks (about 120 s).
inline constexpr std::int32_t DefaultPacketTimeOut = 2184;

// A compiled start or end pattern: the characters and, per character, '1' for "any byte"
// and '0' for a literal.
struct TPacketPattern {
    std::string Chars;
    std::string Mask;
    std::size_t Length() const { return Chars.size(); }
};
// Compiles a pattern (already upper-cased when the match ignores case).
TPacketPattern CompilePattern(const std::string& text);
// True when byte b matches the pattern at index.
bool PatternByteMatches(const TPacketPattern& pattern, std::size_t index, std::uint8_t b,
                        bool ignoreCase);

class TDizDataPacket : public TDizBaseComponent {
public:
    enum class TMatchState : std::uint8_t { Idle = 0, Waiting = 1, Collecting = 2 };

    using TPacketNotifyEvent =
        std::function<void(TDizDataPacket& Sender, const void* Data, std::int32_t Size)>;
    using TStringPacketNotifyEvent =
        std::function<void(TDizDataPacket& Sender, const std::string& Data)>;
    using TPacketTimeoutEvent = std::function<void(TDizDataPacket& Sender)>;

    explicit TDizDataPacket(TDizBaseComponent* owner = nullptr);
    ~TDizDataPacket() override;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // Arms (true) or disarms (false) the packet; the value is stored only when arming did not
    // raise (EInvalidProperty -5501 .. -5505 for an invalid combination).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool AutoEnable() const { return autoEnable_; }
    void SetAutoEnable(bool value) { autoEnable_ = value; }
    TPacketStartCond StartCond() const { return startCond_; }
    void SetStartCond(TPacketStartCond value) { startCond_ = value; }
    TPacketEndSet EndCond() const { return endCond_; }
    void SetEndCond(TPacketEndSet value);
    const std::string& StartString() const { return startString_; }
    void SetStartString(const std::string& value) { startString_ = value; }
    const std::string& EndString() const { return endString_; }
    void SetEndString(const std::string& value);
    bool IgnoreCase() const { return ignoreCase_; }
    void SetIgnoreCase(bool value) { ignoreCase_ = value; }
    TDizCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TDizCustomComPort* port);
    std::int32_t PacketSize() const { return packetSize_; }
    void SetPacketSize(std::int32_t value) { packetSize_ = value; }
    bool IncludeStrings() const { return includeStrings_; }
    void SetIncludeStrings(bool value) { includeStrings_ = value; }
    std::int32_t TimeOut() const { return timeOut_; }
    void SetTimeOut(std::int32_t value) { timeOut_ = value; }

    TPacketNotifyEvent OnPacket;
    TStringPacketNotifyEvent OnStringPacket;
    TPacketTimeoutEvent OnTimeout;

    // State, for the manager and for inspection.
    TDizDataPacketManager* Manager() const { return manager_; }
    TMatchState MatchState() const { return state_; }
    std::int32_t MatchStart() const { return matchStart_; }
    bool HoldsLock() const { return holdsLock_; }
    bool Delivered() const { return delivered_; }
    bool TimedOut() const { return timedOut_; }

protected:
    void Loaded() override;

private:
    friend class TDizDataPacketManager;
    friend class TDizDataPacketManagerList;

    void ArmPacket();
    void DisarmPacket();
    void SetMatchState(TMatchState state);
    void ExamineByte(std::int32_t pos);
    void DeliverPacket(bool endedBySize);
    // The common frame of a delivery and of an overlong packet's end: the manager delivers
    // while it runs, the packet is disarmed and the event raised; then, unless the event let
    // the packet go, the count bytes from start are removed and the packet re-armed when
    // AutoEnable is on.
    void RunDelivery(std::int32_t start, std::int32_t count, const std::function<void()>& event);
    // Ends a packet that passed MaxPacketLength at pos (see MaxPacketLength).
    void DropOverlongPacket(std::int32_t pos);
    void HandlePacketTimeout();
    void LogPacketEvent(std::uint16_t subKind, const void* data = nullptr, std::int32_t length = 0);
    // Runs the application's event on the main thread; an exception it raises is shown and
    // swallowed.
    void RaiseEvent(const std::function<void()>& call);
    // Looks for a shorter partial match ending at pos, trying candidates from first on.
    bool RematchPartial(const TPacketPattern& pattern, std::int32_t first, std::int32_t pos,
                        std::int32_t& candidate, std::int32_t& position) const;

    std::string name_;
    bool enabled_ = false;
    bool autoEnable_ = true;
    TPacketStartCond startCond_ = scString;
    TPacketEndSet endCond_ = 0;
    std::string startString_;
    std::string endString_;
    bool ignoreCase_ = true;
    TDizCustomComPort* comPort_ = nullptr;
    std::int32_t packetSize_ = 0;
    bool includeStrings_ = true;
    std::int32_t timeOut_ = DefaultPacketTimeOut;

    TDizDataPacketManager* manager_ = nullptr;
    TMatchState state_ = TMatchState::Idle;
    std::int32_t packetLength_ = 0;
    std::int32_t matchStart_ = -1;
    std::int32_t startPos_ = 1;
    std::int32_t endPos_ = 1;
    std::int32_t endRescan_ = -1;
    std::int32_t sizeLimit_ = 0;
    TPacketPattern start_;
    TPacketPattern end_;
    bool startPending_ = false;
    bool armPending_ = false;
    bool holdsLock_ = false;
    bool delivered_ = false;
    bool timedOut_ = false;
};

}  // namespace vantor
