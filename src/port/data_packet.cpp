// Data packets, their per-port manager and the list of managers.
#include "port/data_packet.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dispatcher/base_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "port/port_hooks.h"

namespace vantor {

namespace {

constexpr const char* PacketManagerWindowClass = "DizPacketManager";

std::uint8_t UpperAscii(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 'a' + 'A') : b;
}

std::string UpperAsciiText(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = static_cast<char>(UpperAscii(static_cast<std::uint8_t>(c)));
    return result;
}

// An exception of an arming that runs on its own (after a delivery): shown, not propagated.
void ReportException(std::exception_ptr error) {
    if (IsMainThread()) {
        HandleComponentException(error);
    } else {
        DisplayThreadException(error);
    }
}

TLResult ManagerClassProc(TWnd, std::uint32_t, TWParam, TLParam) {
    return 0;
}

// Ends the manager's delivering state when a delivery (or a time-out, or an overlong packet)
// leaves, also by an exception.
struct TDeliveryGuard {
    TDizDataPacketManager* manager;
    ~TDeliveryGuard() {
        try {
            manager->SetDelivering(false);
        } catch (...) {
            ReportException(std::current_exception());
        }
    }
};

// Set while the program's list exists: a manager's window left behind at the program's end
// then calls nothing.
bool g_listCreated = false;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Patterns

TPacketPattern CompilePattern(const std::string& text) {
    TPacketPattern pattern;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // The next character is literal; a backslash at the end is dropped.
            if (i + 1 < text.size()) {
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

bool PatternByteMatches(const TPacketPattern& pattern, std::size_t index, std::uint8_t b,
                        bool ignoreCase) {
    if (index >= pattern.Length()) return false;
    if (pattern.Mask[index] == '1') return true;
    const std::uint8_t c = ignoreCase ? UpperAscii(b) : b;
    return c == static_cast<std::uint8_t>(pattern.Chars[index]);
}

// ---------------------------------------------------------------------------------------------
// The manager's lock

void TDizDataPacketManager::TManagerLock::lock() {
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    free_.wait(guard, [&] { return depth_ == 0 || owner_ == me; });
    owner_ = me;
    ++depth_;
}

void TDizDataPacketManager::TManagerLock::unlock() {
    std::lock_guard guard(mutex_);
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        free_.notify_all();
    }
}

int TDizDataPacketManager::TManagerLock::ReleaseAll() {
    std::lock_guard guard(mutex_);
    if (owner_ != std::this_thread::get_id()) return 0;
    const int levels = depth_;
    depth_ = 0;
    owner_ = std::thread::id();
    free_.notify_all();
    return levels;
}

void TDizDataPacketManager::TManagerLock::Reacquire(int levels) {
    if (levels <= 0) return;
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    free_.wait(guard, [&] { return depth_ == 0 || owner_ == me; });
    owner_ = me;
    depth_ += levels;
}

// ---------------------------------------------------------------------------------------------
// The packet

TDizDataPacket::TDizDataPacket(TDizBaseComponent* owner) : TDizBaseComponent(owner) {
    if (Designing()) enabled_ = true;
}

TDizDataPacket::~TDizDataPacket() {
    try {
        if (manager_ != nullptr) {
            std::lock_guard lock(manager_->lock_);
            enabled_ = false;
            DisarmPacket();
        }
        SetComPort(nullptr);
    } catch (...) {
        ReportException(std::current_exception());
    }
}

void TDizDataPacket::SetEnabled(bool value) {
    if (manager_ == nullptr) {
        if (value)
            ArmPacket();
        else
            DisarmPacket();
        enabled_ = value;
        return;
    }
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
            if (manager_->LockHolder() != nullptr && manager_->LockHolder() != this) {
                startPending_ = true;
            } else {
                SetMatchState(TMatchState::Collecting);
            }
        } else {
            LogPacketEvent(PacketLogStartStr, startString_.data(),
                           static_cast<std::int32_t>(startString_.size()));
            if (startString_.empty()) throw EInvalidProperty(errStartStringEmpty);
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
        const std::size_t patterns = (startCond_ == scString ? start_.Length() : 0) +
                                     ((endCond_ & ecString) != 0 ? end_.Length() : 0);
        if (patterns > static_cast<std::size_t>(MaxPacketLength))
            throw EInvalidProperty(errPacketTooLong);
    }
    sizeLimit_ = packetSize_;
    startPos_ = 1;
    matchStart_ = -1;
    endPos_ = 1;
    endRescan_ = -1;
}

void TDizDataPacket::DisarmPacket() {
    if (!armPending_ && !startPending_ && state_ == TMatchState::Idle) return;
    armPending_ = false;
    startPending_ = false;
    if (manager_ != nullptr) {
        SetMatchState(TMatchState::Idle);
        LogPacketEvent(PacketLogDisable);
    }
}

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

bool TDizDataPacket::RematchPartial(const TPacketPattern& pattern, std::int32_t first,
                                    std::int32_t pos, std::int32_t& candidate,
                                    std::int32_t& position) const {
    const std::uint8_t* buffer = manager_->Buffer();
    for (std::int32_t c = std::max(first, 0); c <= pos; ++c) {
        const std::int32_t length = pos - c + 1;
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
    if (!enabled_ || manager_ == nullptr || pos < 0 || pos >= manager_->Fill()) return;
    const std::uint8_t b = manager_->Buffer()[pos];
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
            if (matchStart_ == -1) matchStart_ = pos;
            if (pos - matchStart_ + 1 > MaxPacketLength) {
                DropOverlongPacket(pos);
                return;
            }
            if ((endCond_ & ecPacketSize) != 0 && pos - matchStart_ + 1 >= sizeLimit_) {
                packetLength_ = pos - matchStart_ + 1;
                DeliverPacket(true);
                return;
            }
            if ((endCond_ & ecString) != 0) {
                if (PatternByteMatches(end_, static_cast<std::size_t>(endPos_ - 1), b,
                                       ignoreCase_)) {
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

void TDizDataPacket::DeliverPacket(bool endedBySize) {
    TDizDataPacketManager* manager = manager_;
    const std::int32_t start = matchStart_;
    const std::int32_t n = packetLength_;
    manager->SetDelivering(true);
    const TDeliveryGuard endDelivery{manager};

    SetEnabled(false);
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
    const std::string data(reinterpret_cast<const char*>(manager->Buffer()) + dataStart,
                           static_cast<std::size_t>(length));

    LogPacketEvent(PacketLogStringPacket);
    LogPacketEvent(endedBySize ? PacketLogSizePacket : PacketLogStringPacket, data.data(), length);
    delivered_ = true;
    RaiseEvent([&] {
        if (OnPacket) OnPacket(*this, data.data(), length);
        if (OnStringPacket) OnStringPacket(*this, data);
    });
    // The packet may have been let go (or destroyed) by its event.
    if (!manager->IsAttached(this)) return;
    manager->CutFront(start, n);
    if (autoEnable_) SetEnabled(true);
}

void TDizDataPacket::DropOverlongPacket(std::int32_t pos) {
    TDizDataPacketManager* manager = manager_;
    const std::int32_t start = matchStart_;
    const std::int32_t n = pos - start + 1;
    manager->SetDelivering(true);
    const TDeliveryGuard endDelivery{manager};

    SetEnabled(false);
    RaiseEvent([] { throw EPacket(errPacketTooLong); });
    if (!manager->IsAttached(this)) return;
    manager->CutFront(start, n);
    if (autoEnable_) SetEnabled(true);
}

void TDizDataPacket::HandlePacketTimeout() {
    TDizDataPacketManager* manager = manager_;
    const std::int32_t start = matchStart_;
    manager->SetDelivering(true);
    const TDeliveryGuard endDelivery{manager};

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

// ---------------------------------------------------------------------------------------------
// The manager

TDizDataPacketManager::TDizDataPacketManager(TDizCustomComPort* port) : port_(port) {
    RegisterWindowClass(PacketManagerWindowClass, ManagerClassProc);
    // The window finds its manager through the program's list rather than holding on to it,
    // so a window left behind when the list ends (see the list's destructor) calls nothing.
    window_ = CreateWindowOfClass(
        PacketManagerWindowClass,
        [](TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) -> TLResult {
            if (msg != MsgDestroyManager || !g_listCreated) return 0;
            for (const auto& manager : TDizDataPacketManagerList::Instance().managers_) {
                if (manager->window_ == wnd) return manager->WindowProc(wnd, msg, wParam, lParam);
            }
            return 0;
        });
}

TDizDataPacketManager::~TDizDataPacketManager() {
    std::lock_guard lock(lock_);
    beingDestroyed_ = true;
    try {
        SetManagerActive(false);
    } catch (...) {
        ReportException(std::current_exception());
    }
    if (port_ != nullptr) port_->RemoveUserCallback(&PortNotice, this);
    DropBuffer();
    for (TDizDataPacket* packet : packets_) packet->manager_ = nullptr;
    packets_.clear();
    if (window_ != 0) DestroyWindow(window_);
}

bool TDizDataPacketManager::IsAttached(const TDizDataPacket* packet) const {
    return std::find(packets_.begin(), packets_.end(), packet) != packets_.end();
}

void TDizDataPacketManager::AttachPacket(TDizDataPacket* packet) {
    packets_.push_back(packet);
    packet->manager_ = this;
}

void TDizDataPacketManager::DetachPacket(TDizDataPacket* packet) {
    auto it = std::find(packets_.begin(), packets_.end(), packet);
    if (it == packets_.end()) return;
    if (lockHolder_ == packet) ReleaseLock(packet);
    packets_.erase(it);
    if (delivering_) return;
    packet->manager_ = nullptr;
    if (packets_.empty() && !beingDestroyed_) {
        // Nobody watches the port any more: stop listening to its dispatcher now, while the
        // port is still known, so the dispatcher never calls a manager that is gone.
        SetManagerActive(false);
        if (port_ != nullptr) port_->RemoveUserCallback(&PortNotice, this);
        port_ = nullptr;
        PostMessage(window_, MsgDestroyManager, 0, 0);
    }
}

TLResult TDizDataPacketManager::WindowProc(TWnd wnd, std::uint32_t msg, TWParam /*wParam*/,
                                           TLParam /*lParam*/) {
    if (msg != MsgDestroyManager) return 0;
    {
        std::lock_guard lock(lock_);
        // Still in use (a delivery, or packets attached again meanwhile): not now.
        if (!packets_.empty()) return 0;
        if (delivering_) {
            PostMessage(wnd, MsgDestroyManager, 0, 0);
            return 0;
        }
    }
    if (g_listCreated) TDizDataPacketManagerList::Instance().DestroyManager(this);
    return 0;
}

void TDizDataPacketManager::SetManagerActive(bool on) {
    if (on == active_) return;
    if (on) {
        if (!installed_ && port_ != nullptr) {
            TDizBaseDispatcher* d = port_->CurrentDispatcher();
            if (d != nullptr) {
                d->AddMethodHandler(&DispatcherHandler, this);
                installed_ = true;
                installedOn_ = d;
                timerHandle_ = CheckErrorCode(port_, d->AddTimer());
            }
        }
    } else if (installed_) {
        if (port_ != nullptr && port_->CurrentDispatcher() == installedOn_ && installedOn_) {
            installedOn_->DropTrigger(timerHandle_);
            installedOn_->RemoveMethodHandler(&DispatcherHandler, this);
        }
        installed_ = false;
        installedOn_ = nullptr;
        timerHandle_ = 0;
        DropBuffer();
    }
    active_ = on;
}

void TDizDataPacketManager::PortNotice(void* owner, TDizCustomComPort& /*port*/,
                                       TPortCallbackEvent event) {
    static_cast<TDizDataPacketManager*>(owner)->HandlePortNotice(event);
}

void TDizDataPacketManager::HandlePortNotice(TPortCallbackEvent event) {
    std::lock_guard lock(lock_);
    if (event == pcOpened) {
        SetManagerActive(true);
        for (std::size_t i = 0; i < packets_.size(); ++i) {
            if (packets_[i]->enabled_) packets_[i]->ArmPacket();
        }
    } else {
        for (std::size_t i = 0; i < packets_.size(); ++i) packets_[i]->DisarmPacket();
        SetManagerActive(false);
    }
}

void TDizDataPacketManager::DispatcherHandler(void* object, std::uint32_t msg, std::uint32_t wParam,
                                              std::int32_t /*lParam*/) {
    static_cast<TDizDataPacketManager*>(object)->HandleDispatcherEvent(msg, wParam);
}

std::int32_t TDizDataPacketManager::NeededBytes() const {
    const TDizDataPacket* holder = lockHolder_;
    if (holder == nullptr || (holder->endCond_ & ecPacketSize) == 0) return 0;
    const std::int32_t collected = holder->matchStart_ < 0 ? 0 : fill_ - holder->matchStart_;
    return std::max(holder->sizeLimit_ - collected, 0);
}

void TDizDataPacketManager::ReadAvailable(std::int32_t count) {
    // Read in pieces that keep the buffer within its limit; each scan makes room again (an
    // overlong packet is ended, bytes before the matches in progress are dropped), except
    // while a packet event runs and the scan waits for its end.
    while (count > 0 && installedOn_ != nullptr) {
        const std::int32_t piece = std::min(count, PacketBufferLimit - fill_);
        if (piece <= 0) {
            ReportException(std::make_exception_ptr(EPacket(errPacketTooLong)));
            return;
        }
        while (fill_ + piece >= static_cast<std::int32_t>(buffer_.size())) {
            buffer_.resize(buffer_.size() + PacketBufferStep);
        }
        const std::int32_t oldFill = fill_;
        const std::int32_t n = installedOn_->GetBlock(buffer_.data() + fill_, piece);
        if (n > 0) fill_ += n;
        ScanFrom(oldFill);
        if (n <= 0) return;
        count -= piece;
    }
}

bool TDizDataPacketManager::WorksOnMatch(const TDizDataPacket* packet) {
    return packet->enabled_ && packet->state_ != TDizDataPacket::TMatchState::Idle &&
           packet->matchStart_ != -1;
}

void TDizDataPacketManager::DropUnclaimedFront(std::int32_t count) {
    count = std::min(count, fill_);
    if (count <= 0) return;
    fill_ -= count;
    scanPos_ -= count;
    if (fill_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(fill_));
    }
    for (TDizDataPacket* p : packets_) {
        if (!WorksOnMatch(p)) continue;
        p->matchStart_ -= count;
        if (p->endRescan_ != -1) p->endRescan_ = std::max(p->endRescan_ - count, 0);
    }
}

void TDizDataPacketManager::HandleDispatcherEvent(std::uint32_t msg, std::uint32_t value) {
    std::lock_guard lock(lock_);
    if (!installed_) return;
    if (msg == MsgTriggerAvail) {
        const auto count = static_cast<std::int32_t>(value);
        if (!takeOnlyNeeded_) {
            ReadAvailable(count);
            return;
        }
        std::int32_t taken = 0;
        while (taken < count && installed_) {
            const std::int32_t need = std::min(NeededBytes(), count - taken);
            if (need <= 0) break;
            ReadAvailable(need);
            taken += need;
        }
    } else if (msg == MsgTriggerTimer && static_cast<std::int32_t>(value) == timerHandle_ &&
               lockHolder_ != nullptr) {
        lockHolder_->HandlePacketTimeout();
    }
}

void TDizDataPacketManager::ScanFrom(std::int32_t start) {
    if (delivering_) {
        if (!deferredScan_) {
            deferredScan_ = true;
            deferredStart_ = start;
        }
        return;
    }
    if (fill_ > 0) scanPos_ = start;
    while (scanPos_ < fill_) {
        const std::uint32_t generation = dropGeneration_;
        if (lockHolder_ != nullptr) {
            lockHolder_->ExamineByte(scanPos_);
            if (generation != dropGeneration_) return;
        } else {
            for (std::size_t i = 0; i < packets_.size(); ++i) {
                packets_[i]->ExamineByte(scanPos_);
                if (generation != dropGeneration_) return;
                if (lockHolder_ != nullptr || scanPos_ < 0) break;
            }
        }
        ++scanPos_;
    }
    // Bytes that no packet is working on are not kept: all of them when no match is in
    // progress (and no packet holds the lock), else those before the earliest match, so a
    // partial start match at the end of each read does not keep every read before it.
    std::int32_t keepFrom = -1;
    for (const TDizDataPacket* p : packets_) {
        if (WorksOnMatch(p) && (keepFrom == -1 || p->matchStart_ < keepFrom)) {
            keepFrom = p->matchStart_;
        }
    }
    if (keepFrom == -1) {
        if (lockHolder_ == nullptr) DropBuffer();
    } else if (keepFrom > 0) {
        DropUnclaimedFront(keepFrom);
    }
}

void TDizDataPacketManager::CutFront(std::int32_t start, std::int32_t count) {
    const std::int32_t total = std::clamp(start + count, 0, fill_);
    if (total > 0) {
        fill_ -= total;
        scanPos_ -= total;
        if (scanPos_ < 0) scanPos_ = -1;
        deferredStart_ = std::max(deferredStart_ - total, 0);
        if (fill_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + total, static_cast<std::size_t>(fill_));
        } else {
            DropBuffer();
        }
    }
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        TDizDataPacket* p = packets_[i];
        if (p->enabled_ && p->matchStart_ != -1) {
            p->DisarmPacket();
            p->ArmPacket();
        }
    }
}

void TDizDataPacketManager::GrantLock(TDizDataPacket* packet, std::int32_t timeOut) {
    lockHolder_ = packet;
    if (timeOut != 0 && installed_ && installedOn_ != nullptr) {
        CheckErrorCode(port_, installedOn_->ArmTimer(timerHandle_, timeOut, true));
    }
    packet->holdsLock_ = true;
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        TDizDataPacket* p = packets_[i];
        if (p != packet && p->enabled_ && p->comPort_ != nullptr) {
            p->DisarmPacket();
            p->ArmPacket();
        }
    }
}

void TDizDataPacketManager::ReleaseLock(TDizDataPacket* packet) {
    TDizDataPacket* holder = lockHolder_;
    lockHolder_ = nullptr;
    packet->holdsLock_ = false;
    if (installed_ && installedOn_ != nullptr && timerHandle_ != 0) {
        CheckErrorCode(holder != nullptr ? holder : packet,
                       installedOn_->ArmTimer(timerHandle_, 0, false));
    }
}

void TDizDataPacketManager::SetDelivering(bool on) {
    if (on == delivering_) return;
    if (on) {
        delivering_ = true;
        for (std::size_t i = 0; i < packets_.size(); ++i) {
            if (packets_[i]->enabled_) packets_[i]->DisarmPacket();
        }
        return;
    }
    delivering_ = false;
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        TDizDataPacket* p = packets_[i];
        if (!p->enabled_) continue;
        try {
            p->ArmPacket();
        } catch (...) {
            ReportException(std::current_exception());
        }
    }
    if (deferredScan_) {
        deferredScan_ = false;
        if (fill_ > 0) ScanFrom(deferredStart_);
    }
}

void TDizDataPacketManager::DropBuffer() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    fill_ = 0;
    scanPos_ = 0;
    ++dropGeneration_;
}

// ---------------------------------------------------------------------------------------------
// The list

TDizDataPacketManagerList::TDizDataPacketManagerList() = default;

TDizDataPacketManagerList& TDizDataPacketManagerList::Instance() {
    static TDizDataPacketManagerList list;
    g_listCreated = true;
    return list;
}

TDizDataPacketManagerList::~TDizDataPacketManagerList() {
    // Last first; each forgets its port and its window first, so neither the port, nor its
    // dispatcher, nor the message loop (which may already be gone at the program's end) is
    // touched. The windows left behind call nothing once the list is marked gone.
    g_listCreated = false;
    while (!managers_.empty()) {
        std::unique_ptr<TDizDataPacketManager> manager = std::move(managers_.back());
        managers_.pop_back();
        manager->port_ = nullptr;
        manager->installed_ = false;
        manager->installedOn_ = nullptr;
        manager->window_ = 0;
        manager.reset();
    }
}

TDizDataPacketManager* TDizDataPacketManagerList::ManagerForPort(
    const TDizCustomComPort* port) const {
    for (const auto& manager : managers_) {
        if (manager->port_ == port && !manager->beingDestroyed_) return manager.get();
    }
    return nullptr;
}

TDizDataPacketManager* TDizDataPacketManagerList::CreateManager(TDizCustomComPort* port) {
    auto manager = std::make_unique<TDizDataPacketManager>(port);
    TDizDataPacketManager* m = manager.get();
    port->AddUserCallback(&TDizDataPacketManager::PortNotice, m);
    managers_.push_back(std::move(manager));
    const bool portOpen = port->Open() && port->PortState() == TDizCustomComPort::TPortState::Open;
    {
        std::lock_guard lock(m->lock_);
        if (portOpen && !port->Loading() && !port->Designing()) {
            m->SetManagerActive(true);
        } else if (portOpen && port->Loading()) {
            m->enableWhenLoaded_ = true;
        }
    }
    return m;
}

void TDizDataPacketManagerList::DestroyManager(TDizDataPacketManager* manager) {
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [&](const auto& m) { return m.get() == manager; });
    if (it == managers_.end()) return;
    std::unique_ptr<TDizDataPacketManager> owned = std::move(*it);
    managers_.erase(it);
    owned.reset();
}

void TDizDataPacketManagerList::PortRemoved(TDizCustomComPort* port) {
    if (!g_listCreated) return;
    TDizDataPacketManagerList& list = Instance();
    TDizDataPacketManager* manager = list.ManagerForPort(port);
    if (manager == nullptr) return;
    const std::vector<TDizDataPacket*> packets = manager->packets_;
    for (TDizDataPacket* packet : packets) {
        if (packet->comPort_ == port) packet->SetComPort(nullptr);
    }
    // A manager left without packets (for instance while delivering) forgets the port.
    if (TDizDataPacketManager* left = list.ManagerForPort(port)) {
        std::lock_guard lock(left->lock_);
        left->SetManagerActive(false);
        left->port_ = nullptr;
    }
}

}  // namespace vantor
