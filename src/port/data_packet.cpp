// Data packets: the patterns, the matching of one packet against the manager's bytes and the
// delivery of a complete packet to the application. The manager is in packet_manager.cpp, the
// list of managers in packet_list.cpp.
#include "port/data_packet.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dispatcher/base_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "platform/scope_exit.h"
#include "port/port_hooks.h"

namespace vantor {

namespace {

// Only the ASCII letters a to z are shifted: 'q' (113) becomes 'Q' (81), while digits, punctuation
// and bytes of 128 and above come back unchanged.
std::uint8_t UpperAscii(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 'a' + 'A') : b;
}

// Returns an uppercased copy of a pattern text. PatternByteMatches uppercases only the incoming
// byte, so under ignoreCase the pattern itself must already be uppercased for the two to compare
// alike.
std::string UpperAsciiText(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(UpperAscii(static_cast<std::uint8_t>(c)));
    return result;
}

// Ends the manager's delivering state when a delivery (or a time-out, or an overlong packet)
// leaves, also by an exception.
auto EndDeliveryOnExit(TDizDataPacketManager* manager) {
    // The returned guard clears the manager's delivering state whenever the delivery scope ends,
    // also by an exception. An exception thrown by SetDelivering itself is reported here, so it
    // never leaves the exit handler.
    return OnScopeExit([manager] {
        try {
            manager->SetDelivering(false);
        } catch (...) {
            TDizDataPacketManager::ReportException(std::current_exception());
        }
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Patterns

TPacketPattern CompilePattern(const std::string& text) {
    // Builds two parallel strings: Chars holds the bytes to match and Mask holds '1' for a
    // wildcard or '0' for a literal. For example, the text A\?B? gives Chars "A?B?" and Mask
    // "0001", so only the last '?' matches any byte.
    TPacketPattern pattern;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // The next character is literal; a backslash at the end is dropped.
            if (i + 1 < text.size()) {
                // The pre-increment consumes the escaped character, so the loop never sees it
                // again; two backslashes in a row give one literal backslash.
                pattern.Chars.push_back(text[++i]);
                pattern.Mask.push_back('0');
            }
        } else if (c == '?') {
            pattern.Chars.push_back(c);
            pattern.Mask.push_back('1');
        } else {
            pattern.Chars.push_back(c);
            pattern.Mask.push_back('0');
        }
    }
    return pattern;
}

// The index is 0-based. An index past the pattern's end gives false rather than reading out of
// range, and a wildcard position accepts any byte.
bool PatternByteMatches(const TPacketPattern& pattern, std::size_t index, std::uint8_t b,
                        bool ignoreCase) {
    if (index >= pattern.Length()) return false;
    if (pattern.Mask[index] == '1') return true;
    const std::uint8_t c = ignoreCase ? UpperAscii(b) : b;
    return c == static_cast<std::uint8_t>(pattern.Chars[index]);
}

// ---------------------------------------------------------------------------------------------
// The packet

TDizDataPacket::TDizDataPacket(TDizBaseComponent* owner) : TDizBaseComponent(owner) {
    if (Designing()) enabled_ = true;
}

TDizDataPacket::~TDizDataPacket() {
    // Under the manager's lock the packet is disabled and disarmed, which gives up any lock it
    // holds on the manager; it is then detached from its port. Exceptions are reported instead of
    // thrown, because they must not leave the destructor.
    try {
        if (manager_ != nullptr) {
            std::lock_guard lock(manager_->lock_);
            enabled_ = false;
            DisarmPacket();
        }
        SetComPort(nullptr);
    } catch (...) {
        TDizDataPacketManager::ReportException(std::current_exception());
    }
}

void TDizDataPacket::SetEnabled(bool value) {
    // Without a manager there is no lock to take. ArmPacket still runs and resets the match
    // positions, but it checks the packet's settings only when an active manager exists.
    if (manager_ == nullptr) {
        if (value)
            ArmPacket();
        else
            DisarmPacket();
        enabled_ = value;
        return;
    }
    // The lock_guard is bound to this manager object, and the lock is held across arming or
    // disarming and the store of enabled_. If ArmPacket throws EInvalidProperty, enabled_ keeps
    // its old value.
    TDizDataPacketManager* manager = manager_;
    std::lock_guard lock(manager->lock_);
    if (value) {
        ArmPacket();
    } else {
        DisarmPacket();
    }
    enabled_ = value;
}

void TDizDataPacket::SetEndCond(TPacketEndSet value) {
    // The packet is disabled and then re-enabled so that the patterns are recompiled and the match
    // state is reset under the new value. If re-arming throws, the new value is kept but the
    // packet stays disabled.
    const bool wasEnabled = enabled_;
    SetEnabled(false);
    endCond_ = value;
    SetEnabled(wasEnabled);
}

void TDizDataPacket::SetEndString(const std::string& value) {
    const bool wasEnabled = enabled_;
    SetEnabled(false);
    endString_ = value;
    SetEnabled(wasEnabled);
}

void TDizDataPacket::SetComPort(TDizCustomComPort* port) {
    // Setting the same port again does nothing. Otherwise the packet is detached from its current
    // manager, and the manager of the new port is found or created and the packet attached to it.
    // A null port leaves the packet unattached.
    if (port == comPort_) return;
    if (manager_ != nullptr) {
        TDizDataPacketManager* manager = manager_;
        std::lock_guard lock(manager->lock_);
        manager->DetachPacket(this);
    }
    comPort_ = port;
    if (port != nullptr) {
        TDizDataPacketManagerList& list = TDizDataPacketManagerList::Instance();
        TDizDataPacketManager* manager = list.ManagerForPort(port);
        if (manager == nullptr) manager = list.CreateManager(port);
        std::lock_guard lock(manager->lock_);
        manager->AttachPacket(this);
    }
}

// Once loading ends, a manager flagged enableWhenLoaded_ is switched active. An arm that ArmPacket
// deferred while loading is then carried out, but only if the packet is still enabled.
void TDizDataPacket::Loaded() {
    TDizBaseComponent::Loaded();
    if (manager_ == nullptr) return;
    std::lock_guard lock(manager_->lock_);
    if (manager_->enableWhenLoaded_) {
        manager_->enableWhenLoaded_ = false;
        manager_->SetManagerActive(true);
    }
    if (armPending_) {
        armPending_ = false;
        if (enabled_) ArmPacket();
    }
}

// Writes to the log only when the manager has an installed dispatcher with logging on. With data
// the bytes are recorded; without data the text "Packet:" followed by the packet's name is
// recorded.
void TDizDataPacket::LogPacketEvent(std::uint16_t subKind, const void* data, std::int32_t length) {
    TDizBaseDispatcher* d = manager_ != nullptr ? manager_->InstalledDispatcher() : nullptr;
    if (d == nullptr || !d->Logging()) return;
    if (data != nullptr) {
        d->RecordLogEvent(PacketLogKind, subKind, 0, data, length);
    } else {
        const std::string text = "Packet:" + name_;
        d->RecordLogEvent(PacketLogKind, subKind, 0, text.data(),
                          static_cast<std::int32_t>(text.size()));
    }
}

// Does nothing at design time. While loading, or while the manager is delivering, arming is
// deferred through armPending_. The settings are checked only when the manager is active, and the
// counters at the end are reset in every other case that reaches them.
void TDizDataPacket::ArmPacket() {
    if (Designing()) return;
    if (Loading()) {
        armPending_ = true;
        return;
    }
    if (manager_ != nullptr && manager_->Active()) {
        if (manager_->Delivering()) {
            armPending_ = true;
            return;
        }
        LogPacketEvent(PacketLogEnable);
        if (startCond_ == scAnyData) {
            if (endCond_ == 0) throw EInvalidProperty(errNoEndCondition);
            // Another packet holds the manager's lock, so collecting is deferred; ExamineByte
            // starts it with the next byte it examines.
            if (manager_->LockHolder() != nullptr && manager_->LockHolder() != this) {
                startPending_ = true;
            } else {
                SetMatchState(TMatchState::Collecting);
            }
        } else {
            LogPacketEvent(PacketLogStartStr, startString_.data(),
                           static_cast<std::int32_t>(startString_.size()));
            if (startString_.empty()) throw EInvalidProperty(errStartStringEmpty);
            // A fixed-size packet must at least hold its start string: a 3-byte start string with
            // a packet size of 2 is refused.
            if ((endCond_ & ecPacketSize) != 0 &&
                packetSize_ < static_cast<std::int32_t>(startString_.size())) {
                throw EInvalidProperty(errPacketSizeTooSmall);
            }
            SetMatchState(TMatchState::Waiting);
            start_ = CompilePattern(ignoreCase_ ? UpperAsciiText(startString_) : startString_);
        }
        if ((endCond_ & ecString) != 0) {
            if (endString_.empty()) throw EInvalidProperty(errEndStringEmpty);
            LogPacketEvent(PacketLogEndStr, endString_.data(),
                           static_cast<std::int32_t>(endString_.size()));
            end_ = CompilePattern(ignoreCase_ ? UpperAsciiText(endString_) : endString_);
        }
        if ((endCond_ & ecPacketSize) != 0 && packetSize_ == 0)
            throw EInvalidProperty(errPacketSizeZero);
        // A packet that can never be complete within the limit is refused now rather than
        // collected until it overflows.
        if ((endCond_ & ecPacketSize) != 0 && packetSize_ > MaxPacketLength)
            throw EInvalidProperty(errPacketTooLong);
        // A packet contains both its start and its end pattern, so their combined length must also
        // fit within MaxPacketLength.
        const std::size_t patterns = (startCond_ == scString ? start_.Length() : 0) +
                                     ((endCond_ & ecString) != 0 ? end_.Length() : 0);
        if (patterns > static_cast<std::size_t>(MaxPacketLength))
            throw EInvalidProperty(errPacketTooLong);
    }
    // The size limit is taken as it stands at arming time. The start and end positions are 1-based
    // pattern indexes, and -1 means there is no candidate position in the buffer.
    sizeLimit_ = packetSize_;
    startPos_ = 1;
    matchStart_ = -1;
    endPos_ = 1;
    endRescan_ = -1;
}

void TDizDataPacket::DisarmPacket() {
    // A packet that is idle with nothing pending returns here, so it writes no disable entry to
    // the log.
    if (!armPending_ && !startPending_ && state_ == TMatchState::Idle) return;
    armPending_ = false;
    startPending_ = false;
    if (manager_ != nullptr) {
        SetMatchState(TMatchState::Idle);
        LogPacketEvent(PacketLogDisable);
    }
}

// Entering Collecting asks the manager to grant this packet its lock with timeOut_. Any other
// change releases the lock, but only if holdsLock_ is set. Each actual change of state writes one
// log entry.
void TDizDataPacket::SetMatchState(TMatchState state) {
    if (state == state_) return;
    if (state == TMatchState::Collecting) {
        manager_->GrantLock(this, timeOut_);
    } else if (holdsLock_ && manager_ != nullptr) {
        manager_->ReleaseLock(this);
    }
    state_ = state;
    switch (state) {
        case TMatchState::Idle:
            LogPacketEvent(PacketLogIdle);
            break;
        case TMatchState::Waiting:
            LogPacketEvent(PacketLogWaiting);
            break;
        case TMatchState::Collecting:
            LogPacketEvent(PacketLogCollecting);
            break;
    }
}

// After a mismatch, looks for the earliest start c from first onward whose bytes up to pos form a
// proper prefix of the pattern. Example: pattern ABAC and buffer ABAB from 0 mismatch at pos 3;
// c=2 gives "AB", so candidate is 2 and position is 3, expecting 'A' next.
bool TDizDataPacket::RematchPartial(const TPacketPattern& pattern, std::int32_t first,
                                    std::int32_t pos, std::int32_t& candidate,
                                    std::int32_t& position) const {
    const std::uint8_t* buffer = manager_->Buffer();
    for (std::int32_t c = std::max(first, 0); c <= pos; ++c) {
        const std::int32_t length = pos - c + 1;
        // Only proper prefixes are accepted, so the position returned always stays within the
        // pattern.
        if (length >= static_cast<std::int32_t>(pattern.Length())) continue;
        bool all = true;
        for (std::int32_t j = 0; j < length && all; ++j) {
            all = PatternByteMatches(pattern, static_cast<std::size_t>(j), buffer[c + j],
                                     ignoreCase_);
        }
        if (all) {
            candidate = c;
            position = length + 1;
            return true;
        }
    }
    return false;
}

void TDizDataPacket::ExamineByte(std::int32_t pos) {
    // Bytes outside the manager's filled range, and bytes seen while the packet is disabled or
    // unattached, are ignored.
    if (!enabled_ || manager_ == nullptr || pos < 0 || pos >= manager_->Fill()) return;
    const std::uint8_t b = manager_->Buffer()[pos];
    // A start for any data that ArmPacket deferred begins here, with this byte.
    if (state_ == TMatchState::Idle && startPending_) {
        SetMatchState(TMatchState::Collecting);
        startPending_ = false;
    }
    switch (state_) {
        case TMatchState::Idle:
            break;
        case TMatchState::Waiting:
            if (PatternByteMatches(start_, static_cast<std::size_t>(startPos_ - 1), b,
                                   ignoreCase_)) {
                if (matchStart_ == -1) matchStart_ = pos;
                if (startPos_ < static_cast<std::int32_t>(start_.Length())) {
                    ++startPos_;
                    return;
                }
                // The start string already completes the packet when there is no end condition, or
                // when the size limit equals its length. For example, a start of "OK" with a
                // packet size of 2 is delivered at once, as ended by size.
                if (endCond_ == 0 || ((endCond_ & ecPacketSize) != 0 &&
                                      static_cast<std::int32_t>(start_.Length()) == sizeLimit_)) {
                    packetLength_ = pos - matchStart_ + 1;
                    DeliverPacket(true);
                } else {
                    SetMatchState(TMatchState::Collecting);
                }
            } else if (matchStart_ != -1) {
                std::int32_t candidate = -1;
                std::int32_t position = 1;
                // The rescan begins one byte after the old candidate and includes the byte that
                // mismatched, so an overlapping start is not lost.
                if (RematchPartial(start_, matchStart_ + 1, pos, candidate, position)) {
                    matchStart_ = candidate;
                    startPos_ = position;
                } else {
                    matchStart_ = -1;
                    startPos_ = 1;
                }
            }
            break;
        case TMatchState::Collecting:
            // A start for any data has no start string, so the packet begins at the first
            // collected byte.
            if (matchStart_ == -1) matchStart_ = pos;
            if (pos - matchStart_ + 1 > MaxPacketLength) {
                DropOverlongPacket(pos);
                return;
            }
            // The length counts from matchStart_ inclusive. With matchStart_ 10 and a size limit
            // of 5, the packet is delivered at pos 14 (14-10+1=5).
            if ((endCond_ & ecPacketSize) != 0 && pos - matchStart_ + 1 >= sizeLimit_) {
                packetLength_ = pos - matchStart_ + 1;
                DeliverPacket(true);
                return;
            }
            if ((endCond_ & ecString) != 0) {
                if (PatternByteMatches(end_, static_cast<std::size_t>(endPos_ - 1), b,
                                       ignoreCase_)) {
                    // endRescan_ remembers where the current end-string candidate began, so a
                    // later mismatch rescans from the byte after it.
                    if (endPos_ == 1) endRescan_ = pos;
                    if (endPos_ == static_cast<std::int32_t>(end_.Length())) {
                        packetLength_ = pos - matchStart_ + 1;
                        DeliverPacket(false);
                    } else {
                        ++endPos_;
                    }
                } else if (endPos_ > 1) {
                    std::int32_t candidate = -1;
                    std::int32_t position = 1;
                    if (RematchPartial(end_, endRescan_ + 1, pos, candidate, position)) {
                        endRescan_ = candidate;
                        endPos_ = position;
                    } else {
                        endPos_ = 1;
                    }
                }
            }
            break;
    }
}

// Runs the call on the main thread: directly when already there, through the dispatch thread's own
// RunOnMainThread when on that thread, and otherwise through the global RunOnMainThread.
// HandleComponentException receives any exception thrown by the handler.
void TDizDataPacket::RaiseEvent(const std::function<void()>& call) {
    auto guarded = [&] {
        try {
            call();
        } catch (...) {
            HandleComponentException(std::current_exception());
        }
    };
    TDizDataPacketManager* manager = manager_;
    TDizBaseDispatcher* d = manager->InstalledDispatcher();
    TDizDispatcherThread* thread = d != nullptr ? d->ThreadRef(TThreadRole::Dispatch) : nullptr;
    // The manager's lock is let go while the event runs, so the main thread can change
    // settings meanwhile (they wait for the end of the delivery).
    const int levels = manager->lock_.ReleaseAll();
    try {
        if (IsMainThread()) {
            guarded();
        } else if (thread != nullptr && thread->ThreadId() == std::this_thread::get_id()) {
            thread->RunOnMainThread(guarded);
        } else {
            RunOnMainThread(guarded);
        }
    } catch (...) {
        manager->lock_.Reacquire(levels);
        throw;
    }
    manager->lock_.Reacquire(levels);
}

void TDizDataPacket::RunDelivery(std::int32_t start, std::int32_t count,
                                 const std::function<void()>& event) {
    TDizDataPacketManager* manager = manager_;
    // While delivering is set, the re-enable below reaches ArmPacket, which then only sets
    // armPending_, so the actual re-arming is deferred.
    manager->SetDelivering(true);
    const auto endDelivery = EndDeliveryOnExit(manager);

    // The packet is disabled before its event runs. Leaving Collecting releases the manager's
    // lock, so no matching continues during the handlers.
    SetEnabled(false);
    event();
    // The packet may have been let go (or destroyed) by its event.
    if (!manager->IsAttached(this)) return;
    // Only the delivered range is cut from the manager's buffer, and this happens only while the
    // packet is still attached after its event.
    manager->CutFront(start, count);
    if (autoEnable_) SetEnabled(true);
}

// The start string is trimmed unless includeStrings_ is set; the end string is trimmed only when
// the packet ended by it. Example: start "<", end ">" and buffer "<abc>" give dataStart 1 and
// length 3, that is "abc". The range is clamped to the buffer's fill.
void TDizDataPacket::DeliverPacket(bool endedBySize) {
    const std::int32_t start = matchStart_;
    const std::int32_t n = packetLength_;
    RunDelivery(start, n, [&] {
        TDizDataPacketManager* manager = manager_;
        std::int32_t dataStart = start;
        std::int32_t length = n;
        if (startCond_ == scString && !includeStrings_) {
            dataStart += static_cast<std::int32_t>(start_.Length());
            length -= static_cast<std::int32_t>(start_.Length());
        }
        if (!includeStrings_ && !endedBySize) length -= static_cast<std::int32_t>(end_.Length());
        length = std::max(length, 0);
        dataStart = std::clamp(dataStart, 0, manager->Fill());
        length = std::min(length, manager->Fill() - dataStart);
        // The bytes are copied before the handlers run, because CutFront runs only after the
        // event.
        const std::string data(reinterpret_cast<const char*>(manager->Buffer()) + dataStart,
                               static_cast<std::size_t>(length));

        LogPacketEvent(PacketLogStringPacket);
        LogPacketEvent(endedBySize ? PacketLogSizePacket : PacketLogStringPacket, data.data(),
                       length);
        delivered_ = true;
        RaiseEvent([&] {
            if (OnPacket) OnPacket(*this, data.data(), length);
            if (OnStringPacket) OnStringPacket(*this, data);
        });
    });
}

// Follows the normal delivery path, so the bytes from matchStart_ to pos are cut and the packet
// may be re-enabled by autoEnable_. The EPacket raised inside RaiseEvent reaches
// HandleComponentException instead of the caller.
void TDizDataPacket::DropOverlongPacket(std::int32_t pos) {
    const std::int32_t start = matchStart_;
    RunDelivery(start, pos - start + 1,
                [this] { RaiseEvent([] { throw EPacket(errPacketTooLong); }); });
}

// Unlike RunDelivery, every buffered byte is dropped, not just the packet's own bytes. The packet
// is not re-enabled whatever autoEnable_ says, and CutFront runs without checking that the packet
// is still attached.
void TDizDataPacket::HandlePacketTimeout() {
    TDizDataPacketManager* manager = manager_;
    const std::int32_t start = matchStart_;
    manager->SetDelivering(true);
    const auto endDelivery = EndDeliveryOnExit(manager);

    LogPacketEvent(PacketLogTimeout);
    SetEnabled(false);
    timedOut_ = true;
    RaiseEvent([&] {
        if (OnTimeout) OnTimeout(*this);
    });
    // Every buffered byte is dropped.
    manager->CutFront(0, manager->Fill());
    (void)start;
}

}  // namespace vantor
