// Triggers: trigger handles and records, and the timer, status, avail and data checks. The
// handlers and the delivery of notifications to them are in event_handlers.cpp.
#include <algorithm>
#include <cstring>

#include "dispatcher/base_dispatcher.h"
#include "errors/error_codes.h"
#include "platform/clock.h"

namespace vantor {

namespace {

// Folds only the ASCII letters a to z. Every other byte, including those above 127, passes
// unchanged. Stored text and incoming bytes are folded the same way, so they compare equal.
std::uint8_t UpperAscii(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

}  // namespace

bool TriggerTimerExpired(std::uint32_t startTicks, std::uint32_t expireTicks,
                         std::uint32_t nowTicks) {
    // Without a wrap, a timer fires only once now is strictly past expire: with start 100 and
    // expire 150, it fires at now 151 and not at 150.
    if (nowTicks >= startTicks) {
        return expireTicks < nowTicks;
    }
    // The millisecond clock has wrapped since the timer was armed: the tick count went on from
    // 0, so the ticks passed are now + (number of tick values) - start. The timer has expired
    // once that exceeds its interval (expire - start).
    constexpr std::uint64_t TickValues = 0xFFFFFFFFull / MsPerTick + 1;
    // Widening now to 64 bits before the addition keeps the sum from overflowing 32 bits.
    return expireTicks < static_cast<std::uint64_t>(nowTicks) + TickValues;
}

bool MatchDataByte(std::array<std::int32_t, MaxDataTriggerLength>& states, std::uint8_t c,
                   std::int32_t length, bool ignoreCase, const char* text) {
    // The states hold the progress of every candidate still alive (oldest first, 0 = unused):
    // each byte advances the candidates it continues, drops the others, and starts a new one
    // when it is the first character. A candidate that completes reports the match; the others
    // carry on, so overlapping occurrences are all found.
    if (length <= 0 || length > MaxDataTriggerLength || text == nullptr) {
        // Empty, too long or missing text leaves the states untouched and never reports a match.
        return false;
    }
    // Only the incoming byte is folded here, so the caller must store the text already folded, as
    // AddDataTrigger does.
    if (ignoreCase) {
        c = UpperAscii(c);
    }
    const auto at = [text](std::int32_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The states are rebuilt into a zero-filled array. Candidates that this byte does not continue
    // are therefore dropped, and the unused slots end as 0.
    std::array<std::int32_t, MaxDataTriggerLength> next{};
    std::size_t count = 0;
    bool found = false;
    for (const std::int32_t s : states) {
        // A state s counts the characters already matched, so text[s] is the character that
        // candidate expects next.
        if (s <= 0 || s >= length) {
            continue;
        }
        // Example with text "ABA": A gives {1}, B gives {2}, and A completes state 2 while also
        // starting a new {1}. A later "BA" therefore matches again, as in "ABABA".
        if (at(s) == c) {
            if (s + 1 == length) {
                found = true;
            } else if (count < next.size()) {
                // Live candidates started at different bytes, so their progress values are
                // distinct and lie between 1 and length-1. That many always fit in the array.
                next[count++] = s + 1;
            }
        }
    }
    // The new candidate is appended after the advanced ones, which keeps the slots oldest first.
    if (at(0) == c) {
        // A one-character text matches on every equal byte and never needs a state.
        if (length == 1) {
            found = true;
        } else if (count < next.size()) {
            next[count++] = 1;
        }
    }
    states = next;
    return found;
}

// ---------------------------------------------------------------------------------------------
// Trigger handles and records

std::uint32_t TDizBaseDispatcher::TicksNow() const {
    return CurrentTick();
}

std::int32_t TDizBaseDispatcher::NewTriggerHandle() {
    // Handles are multiples of 8 (8, 16, 24…), which leaves the low three bits free for the status
    // kind that AddStatusTrigger adds. Callers hold dispatcherLock_.
    if (nextHandle_ < 4096) {
        return nextHandle_++ * 8;
    }
    // Once the counter is used up, the first multiple of 8 from 8 to 4096 that no record uses is
    // reused. 0 means none is free, and callers turn that into errNoMoreTriggers.
    for (std::int32_t h = 8; h <= 4096; h += 8) {
        const bool timerUses = std::any_of(timerTriggers_.begin(), timerTriggers_.end(),
                                           [h](const auto& t) { return t->Handle == h; });
        const bool statusUses = std::any_of(statusTriggers_.begin(), statusTriggers_.end(),
                                            [h](const auto& t) { return (t->Handle & ~7) == h; });
        const bool dataUses = std::any_of(dataTriggers_.begin(), dataTriggers_.end(),
                                          [h](const auto& t) { return t->Handle == h; });
        if (!timerUses && !statusUses && !dataUses) {
            return h;
        }
    }
    return 0;
}

// Only the handle is set here; ArmTimer sets the interval, start and expiry.
std::int32_t TDizBaseDispatcher::AddTimer() {
    std::lock_guard guard(dispatcherLock_);
    const std::int32_t handle = NewTriggerHandle();
    if (handle == 0) {
        return errNoMoreTriggers;
    }
    auto timer = std::make_unique<TTimerTrigger>();
    timer->Handle = handle;
    timerTriggers_.push_back(std::move(timer));
    RecordLogEvent(5, 14, static_cast<std::uint32_t>(handle));
    return handle;
}

std::int32_t TDizBaseDispatcher::ArmTimer(std::int32_t handle, std::int32_t ticks, bool activate) {
    std::lock_guard guard(dispatcherLock_);
    auto it = std::find_if(timerTriggers_.begin(), timerTriggers_.end(),
                           [handle](const auto& t) { return t->Handle == handle; });
    // 0 and AvailTriggerHandle are rejected even if a record carried them.
    if (handle == 0 || handle == AvailTriggerHandle || it == timerTriggers_.end()) {
        return errBadTriggerHandle;
    }
    TTimerTrigger& timer = **it;
    if (activate) {
        // Passing 0 ticks re-arms with the interval kept from the previous arm.
        if (ticks != 0) {
            timer.Interval = ticks;
        }
        timer.StartTicks = TicksNow();
        // A negative interval counts as 0, so the timer expires once the tick count has moved past
        // the start. Longer intervals are capped at MaxTicks.
        const std::uint32_t interval =
            timer.Interval < 0 ? 0u : static_cast<std::uint32_t>(timer.Interval);
        timer.ExpireTicks = timer.StartTicks + std::min(interval, MaxTicks);
        std::uint8_t data[4];
        // The log carries the ticks exactly as passed, low byte first, even when 0 reused the
        // stored interval.
        const auto raw = static_cast<std::uint32_t>(ticks);
        for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(raw >> (8 * i));
        RecordLogEvent(9, 14, static_cast<std::uint32_t>(handle), data, 4);
        // Any nonzero value is active, since CheckTimers tests only against 0.
        timer.Active = -1;
        NudgeDispatch();  // the dispatch thread now passes at regular times
    } else {
        static constexpr char deactivated[] = "Deactivated";
        RecordLogEvent(9, 14, static_cast<std::uint32_t>(handle), deactivated,
                       static_cast<std::int32_t>(sizeof(deactivated) - 1));
        timer.Active = 0;
    }
    return 0;
}

std::int32_t TDizBaseDispatcher::AddDataTrigger(std::string_view text, bool ignoreCase) {
    // The text is checked before the lock is taken. A nonzero Length is also what makes
    // CheckAvailAndData scan at all.
    if (text.empty()) {
        return errBadArgument;
    }
    if (text.size() > static_cast<std::size_t>(MaxDataTriggerLength)) {
        return errTriggerTooLong;
    }
    std::lock_guard guard(dispatcherLock_);
    const std::int32_t handle = NewTriggerHandle();
    if (handle == 0) {
        return errNoMoreTriggers;
    }
    auto trigger = std::make_unique<TDataTrigger>();
    trigger->Handle = handle;
    trigger->Length = static_cast<std::int32_t>(text.size());
    trigger->IgnoreCase = ignoreCase ? 1 : 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        // Storing the folded text lets MatchDataByte fold only the incoming byte.
        trigger->Text[i] = static_cast<char>(ignoreCase ? UpperAscii(c) : c);
    }
    dataTriggers_.push_back(std::move(trigger));
    RecordLogEvent(5, 7, static_cast<std::uint32_t>(handle));
    NudgeDispatch();
    return handle;
}

std::int32_t TDizBaseDispatcher::AddStatusTrigger(std::int32_t kind) {
    // The handle is base + kind, and FindTrigger recovers the kind as handle & 7. The trigger
    // fires only after SetStatusTrigger arms it.
    if (kind < StatusModem || kind > StatusOutSent) {
        return errBadArgument;
    }
    std::lock_guard guard(dispatcherLock_);
    const std::int32_t base = NewTriggerHandle();
    if (base == 0) {
        return errNoMoreTriggers;
    }
    auto trigger = std::make_unique<TStatusTrigger>();
    trigger->Handle = base + kind;
    trigger->StatusKind = kind;
    const std::int32_t handle = trigger->Handle;
    statusTriggers_.push_back(std::move(trigger));
    const auto kindByte = static_cast<std::uint8_t>(kind);
    RecordLogEvent(5, 15, static_cast<std::uint32_t>(handle), &kindByte, 1);
    return handle;
}

// Value depends on the kind. For modem it is the reference in the low byte and the mask in the
// high byte; for line it is the error bits; for out-free and out-used it is a threshold; out-sent
// ignores it. Clearing Hit lets a fired trigger fire again.
std::int32_t TDizBaseDispatcher::SetStatusTrigger(std::int32_t handle, std::uint16_t value,
                                                  bool activate) {
    std::lock_guard guard(dispatcherLock_);
    auto it = std::find_if(statusTriggers_.begin(), statusTriggers_.end(),
                           [handle](const auto& t) { return t->Handle == handle; });
    // The match is exact, kind bits included, so a bare base handle is not found.
    if (handle == 0 || handle == AvailTriggerHandle || it == statusTriggers_.end()) {
        return errBadTriggerHandle;
    }
    (*it)->Value = value;
    (*it)->Armed = activate ? 1 : 0;
    (*it)->Hit = 0;
    RecordLogEvent(9, 15, static_cast<std::uint32_t>(handle));
    if (activate) {
        NudgeDispatch();  // the condition may hold already
    }
    return 0;
}

std::int32_t TDizBaseDispatcher::FindTrigger(std::int32_t handle, bool remove, std::int32_t* kind) {
    // Kind reports 2 for a timer, 3 for data and 4 for status, and stays 0 when nothing is found.
    // Callers hold dispatcherLock_.
    if (kind != nullptr) *kind = 0;
    if (handle == 0 || handle == AvailTriggerHandle) {
        return errBadTriggerHandle;
    }
    for (auto it = timerTriggers_.begin(); it != timerTriggers_.end(); ++it) {
        if ((*it)->Handle == handle) {
            if (kind != nullptr) *kind = 2;
            if (remove) {
                // Erasing invalidates the iterator, and returning straight after keeps the loop
                // from using it.
                timerTriggers_.erase(it);
                RecordLogEvent(6, 6, static_cast<std::uint32_t>(handle));
            }
            return 0;
        }
    }
    for (auto it = statusTriggers_.begin(); it != statusTriggers_.end(); ++it) {
        if ((*it)->Handle == handle) {
            if (kind != nullptr) *kind = 4;
            if (remove) {
                statusTriggers_.erase(it);
                // The status kind sits in the low three bits of the handle.
                const auto kindByte = static_cast<std::uint8_t>(handle & 7);
                RecordLogEvent(6, 15, static_cast<std::uint32_t>(handle), &kindByte, 1);
            }
            return 0;
        }
    }
    for (auto it = dataTriggers_.begin(); it != dataTriggers_.end(); ++it) {
        if (((*it)->Handle & ~7) == handle) {
            if (kind != nullptr) *kind = 3;
            if (remove) {
                dataTriggers_.erase(it);
                RecordLogEvent(6, 7, static_cast<std::uint32_t>(handle));
            }
            return 0;
        }
    }
    return errBadTriggerHandle;
}

std::int32_t TDizBaseDispatcher::DropTrigger(std::int32_t handle) {
    std::lock_guard guard(dispatcherLock_);
    // The avail handle has no record. Dropping it sets the avail length to 0, which turns avail
    // notices off.
    if (handle == AvailTriggerHandle) {
        availLength_.store(0);
        return 0;
    }
    return FindTrigger(handle, true, nullptr);
}

void TDizBaseDispatcher::SetAvailLength(std::int32_t length) {
    std::lock_guard guard(dispatcherLock_);
    // A length of 0 turns avail notices off, because CheckAvailAndData requires a nonzero length.
    availLength_.store(length);
    RecordLogEvent(9, 16, static_cast<std::uint32_t>(length));
    NudgeDispatch();  // bytes already there may now be enough for a notice
}

std::int32_t TDizBaseDispatcher::AvailLength() const {
    return availLength_.load();
}

void TDizBaseDispatcher::ClearAllTriggers() {
    std::lock_guard guard(dispatcherLock_);
    availLength_.store(0);
    timerTriggers_.clear();
    dataTriggers_.clear();
    statusTriggers_.clear();
    // The next handle issued is then 8, so 0 is never handed out.
    nextHandle_ = 1;
}

void TDizBaseDispatcher::ResetStatusHits() {
    std::lock_guard guard(dispatcherLock_);
    // Clearing Hit alone does not make a trigger fire again. CheckStatus also disarmed it, so it
    // needs SetStatusTrigger as well.
    for (auto it = statusTriggers_.rbegin(); it != statusTriggers_.rend(); ++it) {
        (*it)->Hit = 0;
    }
    statusHit_.store(false);
}

void TDizBaseDispatcher::ResetDataMatches() {
    std::lock_guard guard(dispatcherLock_);
    for (auto& trigger : dataTriggers_) {
        // Partial progress is dropped, so a match cannot span bytes on both sides of this call.
        // Matched flags are kept.
        trigger->MatchStates.fill(0);
    }
}

void TDizBaseDispatcher::SaveTriggers(TTriggerSaveArea& area) {
    std::lock_guard guard(dispatcherLock_);
    // Anything saved earlier is dropped first, and each list is copied by value.
    FreeSavedTriggers(area);
    area.AvailLength = availLength_.load();
    area.Timers.emplace();
    for (const auto& t : timerTriggers_) area.Timers->push_back(*t);
    area.Data.emplace();
    for (const auto& t : dataTriggers_) area.Data->push_back(*t);
    area.Status.emplace();
    for (const auto& t : statusTriggers_) area.Status->push_back(*t);
}

void TDizBaseDispatcher::RestoreTriggers(const TTriggerSaveArea& area) {
    std::lock_guard guard(dispatcherLock_);
    availLength_.store(area.AvailLength);
    timerTriggers_.clear();
    dataTriggers_.clear();
    statusTriggers_.clear();
    // A list the area does not hold stays empty after the restore.
    if (area.Timers) {
        for (const auto& t : *area.Timers)
            timerTriggers_.push_back(std::make_unique<TTimerTrigger>(t));
    }
    if (area.Data) {
        for (const auto& t : *area.Data) dataTriggers_.push_back(std::make_unique<TDataTrigger>(t));
    }
    if (area.Status) {
        for (const auto& t : *area.Status)
            statusTriggers_.push_back(std::make_unique<TStatusTrigger>(t));
    }
    NudgeDispatch();
}

void TDizBaseDispatcher::FreeSavedTriggers(TTriggerSaveArea& area) {
    area.Timers.reset();
    area.Data.reset();
    area.Status.reset();
}

// ---------------------------------------------------------------------------------------------
// Trigger checks

bool TDizBaseDispatcher::CheckTimers() {
    std::int32_t handle = 0;
    {
        std::lock_guard guard(dispatcherLock_);
        const std::uint32_t now = TicksNow();
        // At most one timer fires per call, the first expired one in list order. Clearing Active
        // makes it fire only once until it is re-armed.
        for (auto& timer : timerTriggers_) {
            if (timer->Active != 0 &&
                TriggerTimerExpired(timer->StartTicks, timer->ExpireTicks, now)) {
                timer->Active = 0;
                handle = timer->Handle;
                RecordLogEvent(2, 6, static_cast<std::uint32_t>(handle));
                break;
            }
        }
    }
    if (handle == 0) {
        return false;
    }
    // Handlers are notified after dispatcherLock_ is released. Handlers that call the locking
    // methods here therefore run without it held.
    return NotifyHandlers(MsgTriggerTimer, static_cast<std::uint32_t>(handle), 0);
}

bool TDizBaseDispatcher::CheckStatus() {
    std::int32_t handle = 0;
    std::int32_t extra = 0;
    {
        std::lock_guard guard(dispatcherLock_);
        for (auto& trigger : statusTriggers_) {
            // A trigger fires once and is skipped until it is armed again with its Hit cleared.
            if (trigger->Armed == 0 || trigger->Hit != 0) {
                continue;
            }
            bool holds = false;
            switch (trigger->StatusKind) {
                case StatusModem: {
                    const auto reference = static_cast<std::uint8_t>(trigger->Value & 0xFF);
                    const auto mask = static_cast<std::uint8_t>(trigger->Value >> 8);
                    // Fires when any masked bit differs from the reference. For example, Value
                    // 0x1001 with modem status 0x10 gives (0x01 ^ 0x10) & 0x10 = 0x10.
                    holds = ((reference ^ modemStatus_) & mask) != 0;
                    break;
                }
                case StatusLine: {
                    const std::uint32_t errors = lineErrors_.load();
                    holds = (trigger->Value & errors) != 0;
                    if (holds) {
                        // On a hit, Value is replaced by the error bits seen, low 16 bits.
                        trigger->Value = static_cast<std::uint16_t>(errors & 0xFFFF);
                    }
                    break;
                }
                case StatusOutFree: {
                    const std::int32_t free = OutFree();
                    holds = free >= trigger->Value;
                    extra = free;
                    break;
                }
                case StatusOutUsed: {
                    const std::int32_t used = OutUsed();
                    holds = used <= trigger->Value;
                    extra = used;
                    break;
                }
                case StatusOutSent:
                    // Exchanging the flag consumes the pending send, so one send fires at most one
                    // out-sent trigger.
                    holds = outSentPending_.exchange(false);
                    break;
                default:
                    break;
            }
            if (holds) {
                // A failed out-free or out-used check earlier in the loop may have left a count in
                // extra, so other kinds send 0.
                if (trigger->StatusKind != StatusOutFree && trigger->StatusKind != StatusOutUsed) {
                    extra = 0;
                }
                trigger->Armed = 0;
                trigger->Hit = 1;
                statusHit_.store(true);
                handle = trigger->Handle;
                RecordLogEvent(2, 8, static_cast<std::uint32_t>(handle));
                break;
            }
        }
    }
    if (handle == 0) {
        return false;
    }
    return NotifyHandlers(MsgTriggerStatus, static_cast<std::uint32_t>(handle), extra);
}

// p is the ring index of the last matched byte, so p - length + 1 is where the match starts. For
// example, read index 10, p 14 and length 3 give n = 2.
std::int32_t TDizBaseDispatcher::CountBeforeMatch(std::int32_t p, std::int32_t length) const {
    // Bytes from the read index up to and including the byte in front of the matched text.
    std::int32_t n = (p - length + 1 - dbRead_) % DispatchBufferSize;
    // The C++ % operator can yield a negative result, so adding the size handles the wrap. With
    // the read index at size-2, p 1 and length 2, the remainder is -(size-2), which becomes 2.
    if (n < 0) n += DispatchBufferSize;
    // During a data event, the bytes counted in handlerReadCount_ are taken off as well.
    if (inDataEvent_) n -= handlerReadCount_;
    return n;
}

bool TDizBaseDispatcher::CheckAvailAndData() {
    bool result = true;
    std::uint64_t p = 0;
    {
        // Scan the new bytes for the data triggers under both locks (no call-outs here); with
        // no data trigger the scan position simply moves to the write position.
        std::int32_t longest = 0;
        bool anyMatched = false;
        {
            std::lock_guard guard(dispatcherLock_);
            std::lock_guard bufferGuard(bufferLock_);
            // Without a buffer, nothing is scanned and no notice is sent.
            if (!dispatchBuffer_) {
                return false;
            }
            p = dataScanPos_;
            const bool scanning = std::any_of(dataTriggers_.begin(), dataTriggers_.end(),
                                              [](const auto& t) { return t->Length != 0; });
            // With no data trigger, bytes already written are skipped for good, so a trigger added
            // later sees only newer bytes.
            if (!scanning) {
                p = writeTotal_;
            }
            for (; p < writeTotal_; ++p) {
                const std::uint8_t c = dispatchBuffer_[p % DispatchBufferSize];
                for (auto& trigger : dataTriggers_) {
                    if (trigger->Length == 0) continue;
                    // A trigger that has matched is fed no more bytes until its notice clears
                    // Matched.
                    if (trigger->Matched == 0) {
                        trigger->Matched =
                            MatchDataByte(trigger->MatchStates, c, trigger->Length,
                                          trigger->IgnoreCase != 0, trigger->Text.data())
                                ? 1
                                : 0;
                    }
                    if (trigger->Matched != 0) {
                        anyMatched = true;
                        longest = std::max(longest, trigger->Length);
                    }
                }
                // The scan stops on the first byte where any trigger is matched, leaving p on that
                // byte. Longest also counts triggers still matched from an earlier pass.
                if (anyMatched) {
                    break;
                }
            }
        }
        const auto ring = static_cast<std::int32_t>(p % DispatchBufferSize);
        if (anyMatched) {
            const std::int32_t avail = availLength_.load();
            bool notify = false;
            std::int32_t n = 0;
            {
                std::lock_guard guard(dispatcherLock_);
                // An avail notice goes out ahead of the data notices only when an avail length is
                // set and this position has not been noticed already. It counts the bytes in front
                // of the longest match.
                if (avail != 0 && notifyMark_ != p) {
                    std::lock_guard bufferGuard(bufferLock_);
                    n = CountBeforeMatch(ring, longest);
                    notify = n >= avail;
                }
                if (notify) {
                    RecordLogEvent(2, 5, static_cast<std::uint32_t>(n));
                }
            }
            if (notify) {
                result = NotifyHandlers(MsgTriggerAvail, static_cast<std::uint32_t>(n), 0);
                std::lock_guard guard(dispatcherLock_);
                dataScanPos_ = p;
                notifyMark_ = p;
            }
            // Data triggers are notified from last to first. The list is re-read under the lock
            // each time because handlers may change it.
            std::size_t index = 0;
            {
                std::lock_guard guard(dispatcherLock_);
                index = dataTriggers_.size();
            }
            while (index-- > 0) {
                std::int32_t handle = 0;
                std::int32_t length = 0;
                {
                    std::lock_guard guard(dispatcherLock_);
                    if (index >= dataTriggers_.size()) {
                        break;  // handlers removed triggers meanwhile
                    }
                    TDataTrigger& trigger = *dataTriggers_[index];
                    if (trigger.Matched == 0) continue;
                    handle = trigger.Handle;
                    length = trigger.Length;
                    // Matched is cleared before notifying, so the trigger takes part in the next
                    // scan.
                    trigger.Matched = 0;
                    RecordLogEvent(2, 7, static_cast<std::uint32_t>(handle));
                }
                // Result keeps only the return value of the last notice.
                result = NotifyHandlers(MsgTriggerData, static_cast<std::uint32_t>(handle), length);
            }
            std::lock_guard guard(dispatcherLock_);
            // Scanning resumes after the matched byte.
            dataScanPos_ = p + 1;
            return result;
        }
    }
    // With no match, p is where the scan stopped, and the avail check uses the whole input count.
    const std::int32_t n = InCount();
    const std::int32_t avail = availLength_.load();
    bool notify = false;
    {
        std::lock_guard guard(dispatcherLock_);
        dataScanPos_ = p;
        // Bytes already noticed once are noticed again only when a handler asked for it.
        const bool fresh = notifyMark_ != p || availNoticeWanted_.load();
        // For example, with avail 10 and 12 bytes in, a notice goes out with 12 and the mark moves
        // to p. The same bytes are not noticed again until p moves or RequestAvailNotice is
        // called.
        notify = avail != 0 && fresh && n >= avail;
        if (notify) {
            RecordLogEvent(2, 5, static_cast<std::uint32_t>(n));
            notifyMark_ = p;
            availNoticeWanted_.store(false);
        }
    }
    if (!notify) {
        return false;
    }
    return NotifyHandlers(MsgTriggerAvail, static_cast<std::uint32_t>(n), 0);
}

void TDizBaseDispatcher::RequestAvailNotice() {
    // The flag is cleared when the next avail notice is sent.
    availNoticeWanted_.store(true);
    NudgeDispatch();
}

bool TDizBaseDispatcher::CheckAllTriggers() {
    // Checks run in order: timers, then status, then avail and data. A true result skips the later
    // checks on this call.
    return CheckTimers() || CheckStatus() || CheckAvailAndData();
}

}  // namespace vantor
