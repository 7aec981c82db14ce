// The data packets' manager: reads the port's bytes for its packets, offers them in list order,
// grants the lock to a collecting packet and removes what was delivered.
#include "port/packet_manager.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dispatcher/base_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "port/data_packet.h"
#include "port/packet_list.h"
#include "port/port_hooks.h"

namespace vantor {

namespace {

constexpr const char* PacketManagerWindowClass = "DizPacketManager";

TLResult ManagerClassProc(TWnd, std::uint32_t, TWParam, TLParam) {
    return 0;
}

}  // namespace

// The choice is made where the exception is reported, not where it was raised, because the same
// manager code runs on the main thread and on dispatcher threads.
void TDizDataPacketManager::ReportException(const std::exception_ptr& error) {
    if (IsMainThread()) {
        HandleComponentException(error);
    } else {
        DisplayThreadException(error);
    }
}

// ---------------------------------------------------------------------------------------------
// The manager's lock

void TDizDataPacketManager::TManagerLock::lock() {
    // Re-entrant: the calling thread waits only while another thread owns the lock. If thread A
    // locks twice, depth_ is 2, and a single unlock leaves A still the owner.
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

// Returns 0 when the caller does not own the lock, and Reacquire(0) does nothing. So a
// ReleaseAll/Reacquire pair is harmless on a thread that never locked.
int TDizDataPacketManager::TManagerLock::ReleaseAll() {
    std::lock_guard guard(mutex_);
    if (owner_ != std::this_thread::get_id()) return 0;
    const int levels = depth_;
    depth_ = 0;
    owner_ = std::thread::id();
    free_.notify_all();
    return levels;
}

// Waits exactly as lock() does, then restores every level at once. A depth of 3 given up by
// ReleaseAll comes back as 3.
void TDizDataPacketManager::TManagerLock::Reacquire(int levels) {
    if (levels <= 0) return;
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    free_.wait(guard, [&] { return depth_ == 0 || owner_ == me; });
    owner_ = me;
    depth_ += levels;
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
            // Only the destroy message matters, and only while the program's list exists. The
            // manager is found by comparing window handles, so a window whose manager is already
            // gone finds nothing.
            if (msg != MsgDestroyManager || !TDizDataPacketManagerList::Exists()) return 0;
            for (const auto& manager : TDizDataPacketManagerList::Instance().managers_) {
                if (manager->window_ == wnd) return manager->WindowProc(wnd, msg, wParam, lParam);
            }
            return 0;
        });
}

// The whole teardown runs under the manager's lock. beingDestroyed_ stops DetachPacket from
// posting another destroy message.
TDizDataPacketManager::~TDizDataPacketManager() {
    std::lock_guard lock(lock_);
    beingDestroyed_ = true;
    try {
        SetManagerActive(false);
    } catch (...) {
        // A destructor must not throw, so a failure to leave the dispatcher is reported instead.
        ReportException(std::current_exception());
    }
    if (port_ != nullptr) port_->RemoveUserCallback(&PortNotice, this);
    DropBuffer();
    // Packets keep no pointer to a destroyed manager.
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
    // The lock is released before the packet leaves, so its timer is disarmed while the packet is
    // still known.
    if (lockHolder_ == packet) ReleaseLock(packet);
    packets_.erase(it);
    // During a delivery the packet keeps its manager pointer and no destroy message is posted from
    // here.
    if (delivering_) return;
    packet->manager_ = nullptr;
    if (packets_.empty() && !beingDestroyed_) {
        // Nobody watches the port any more: stop listening to its dispatcher now, while the
        // port is still known, so the dispatcher never calls a manager that is gone.
        SetManagerActive(false);
        if (port_ != nullptr) port_->RemoveUserCallback(&PortNotice, this);
        port_ = nullptr;
        // Destruction is deferred to the window's message handling, so it does not happen inside
        // the call that is running now.
        PostMessage(window_, MsgDestroyManager, 0, 0);
    }
}

TLResult TDizDataPacketManager::WindowProc(TWnd wnd, std::uint32_t msg, TWParam /*wParam*/,
                                           TLParam /*lParam*/) {
    if (msg != MsgDestroyManager) return 0;
    {
        // The checks run inside their own scope. The lock_guard must end before DestroyManager
        // destroys this manager and its lock_.
        std::lock_guard lock(lock_);
        // Still in use (a delivery, or packets attached again meanwhile): not now.
        if (!packets_.empty()) return 0;
        if (delivering_) {
            // The destroy message is posted again, so it is tried after the delivery ends.
            PostMessage(wnd, MsgDestroyManager, 0, 0);
            return 0;
        }
    }
    if (TDizDataPacketManagerList::Exists())
        TDizDataPacketManagerList::Instance().DestroyManager(this);
    return 0;
}

void TDizDataPacketManager::SetManagerActive(bool on) {
    // Asking for the state the manager already has does nothing.
    if (on == active_) return;
    if (on) {
        // The handler is installed only once and only when the port has a dispatcher. Without a
        // dispatcher, active_ still becomes true but nothing is installed.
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
        // The manager is removed from the dispatcher only when that dispatcher is still the port's
        // current one. Otherwise its installation is just forgotten.
        if (port_ != nullptr && port_->CurrentDispatcher() == installedOn_ && installedOn_) {
            installedOn_->DropTrigger(timerHandle_);
            installedOn_->RemoveMethodHandler(&DispatcherHandler, this);
        }
        installed_ = false;
        installedOn_ = nullptr;
        timerHandle_ = 0;
        // Bytes read from the old dispatcher are discarded.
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
    // On opening, the manager starts listening before its enabled packets are armed. On any other
    // event, the packets are disarmed before deactivation drops the buffer.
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
    // A packet that does not end on size gives 0, which ends the take-only-needed loop.
    if (holder == nullptr || (holder->endCond_ & ecPacketSize) == 0) return 0;
    // Example: sizeLimit_ 10, matchStart_ 2, fill_ 7 gives collected 5, so 5 bytes are still
    // needed. With no match started, the whole sizeLimit_ is needed.
    const std::int32_t collected = holder->matchStart_ < 0 ? 0 : fill_ - holder->matchStart_;
    return std::max(holder->sizeLimit_ - collected, 0);
}

void TDizDataPacketManager::ReadAvailable(std::int32_t count) {
    // Read in pieces that keep the buffer within its limit; each scan makes room again (an
    // overlong packet is ended, bytes before the matches in progress are dropped), except
    // while a packet event runs and the scan waits for its end.
    while (count > 0 && installedOn_ != nullptr) {
        // piece of 0 or less means the buffer is already at its limit.
        const std::int32_t piece = std::min(count, PacketBufferLimit - fill_);
        if (piece <= 0) {
            ReportException(std::make_exception_ptr(EPacket(errPacketTooLong)));
            return;
        }
        // The buffer grows by whole steps until it is strictly larger than fill_ + piece.
        while (fill_ + piece >= static_cast<std::int32_t>(buffer_.size())) {
            buffer_.resize(buffer_.size() + PacketBufferStep);
        }
        const std::int32_t oldFill = fill_;
        const std::int32_t n = installedOn_->GetBlock(buffer_.data() + fill_, piece);
        if (n > 0) fill_ += n;
        // The new bytes are scanned even when the read failed. The loop returns only after that
        // scan.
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
    // count is clamped to fill_. Example: fill_ 10, count 4 moves 6 bytes to the front, and
    // scanPos_ 8 becomes 4.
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
        // Rescan positions inside the dropped bytes become 0.
        if (p->endRescan_ != -1) p->endRescan_ = std::max(p->endRescan_ - count, 0);
    }
}

void TDizDataPacketManager::HandleDispatcherEvent(std::uint32_t msg, std::uint32_t value) {
    std::lock_guard lock(lock_);
    // Events that arrive after uninstalling are ignored.
    if (!installed_) return;
    if (msg == MsgTriggerAvail) {
        const auto count = static_cast<std::int32_t>(value);
        if (!takeOnlyNeeded_) {
            ReadAvailable(count);
            return;
        }
        // Example: count 20 with 8 bytes needed reads 8. If the packet then ends, NeededBytes
        // gives 0 and 12 bytes stay in the dispatcher.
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
    // During a delivery only the first requested start is recorded. SetDelivering(false) runs that
    // scan.
    if (delivering_) {
        if (!deferredScan_) {
            deferredScan_ = true;
            deferredStart_ = start;
        }
        return;
    }
    if (fill_ > 0) scanPos_ = start;
    while (scanPos_ < fill_) {
        // A DropBuffer during ExamineByte changes the generation. Buffer positions are then stale,
        // so the scan stops.
        const std::uint32_t generation = dropGeneration_;
        if (lockHolder_ != nullptr) {
            // A packet holding the lock sees the bytes alone.
            lockHolder_->ExamineByte(scanPos_);
            if (generation != dropGeneration_) return;
        } else {
            for (std::size_t i = 0; i < packets_.size(); ++i) {
                packets_[i]->ExamineByte(scanPos_);
                if (generation != dropGeneration_) return;
                // Offering stops once a packet takes the lock, or once CutFront set scanPos_ to
                // -1. The increment below then resumes the scan at 0.
                if (lockHolder_ != nullptr || scanPos_ < 0) break;
            }
        }
        ++scanPos_;
    }
    // Bytes that no packet is working on are not kept: all of them when no match is in
    // progress (and no packet holds the lock), else those before the earliest match, so a
    // partial start match at the end of each read does not keep every read before it.
    std::int32_t keepFrom = -1;
    // Example: matches start at 7 and 3, so 3 bytes are dropped. A match starting at 0 keeps
    // everything.
    for (const TDizDataPacket* p : packets_) {
        if (WorksOnMatch(p) && (keepFrom == -1 || p->matchStart_ < keepFrom)) {
            keepFrom = p->matchStart_;
        }
    }
    if (keepFrom == -1) {
        // With no match in progress but a lock holder, the bytes are kept for the holder.
        if (lockHolder_ == nullptr) DropBuffer();
    } else if (keepFrom > 0) {
        DropUnclaimedFront(keepFrom);
    }
}

void TDizDataPacketManager::CutFront(std::int32_t start, std::int32_t count) {
    // Removes the bytes up to the end of the delivered packet. Example: fill_ 12, start 2, count 5
    // removes 7 bytes and leaves 5.
    const std::int32_t total = std::clamp(start + count, 0, fill_);
    if (total > 0) {
        fill_ -= total;
        scanPos_ -= total;
        // -1 lets the running scan's increment resume at the new front.
        if (scanPos_ < 0) scanPos_ = -1;
        deferredStart_ = std::max(deferredStart_ - total, 0);
        if (fill_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + total, static_cast<std::size_t>(fill_));
        } else {
            // An empty buffer is released, and the generation bump stops any scan in progress.
            DropBuffer();
        }
    }
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        TDizDataPacket* p = packets_[i];
        // Matches in progress pointed into the removed bytes, so they are restarted.
        if (p->enabled_ && p->matchStart_ != -1) {
            p->DisarmPacket();
            p->ArmPacket();
        }
    }
}

void TDizDataPacketManager::GrantLock(TDizDataPacket* packet, std::int32_t timeOut) {
    lockHolder_ = packet;
    // The timer is armed only for a non-zero time-out on an installed manager.
    if (timeOut != 0 && installed_ && installedOn_ != nullptr) {
        CheckErrorCode(port_, installedOn_->ArmTimer(timerHandle_, timeOut, true));
    }
    packet->holdsLock_ = true;
    // Re-arming resets the partial matches of every other enabled packet that has a port.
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
        // A time-out of 0 disarms the timer. An error is charged to the holder, or to the packet
        // when there is no holder.
        CheckErrorCode(holder != nullptr ? holder : packet,
                       installedOn_->ArmTimer(timerHandle_, 0, false));
    }
}

void TDizDataPacketManager::SetDelivering(bool on) {
    if (on == delivering_) return;
    if (on) {
        delivering_ = true;
        // Packets are disarmed while an event runs, and scans are deferred meanwhile.
        for (std::size_t i = 0; i < packets_.size(); ++i) {
            if (packets_[i]->enabled_) packets_[i]->DisarmPacket();
        }
        return;
    }
    delivering_ = false;
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        TDizDataPacket* p = packets_[i];
        if (!p->enabled_) continue;
        // One packet that fails to arm does not keep the others from arming.
        try {
            p->ArmPacket();
        } catch (...) {
            ReportException(std::current_exception());
        }
    }
    // The deferred scan runs only after every packet has been re-armed.
    if (deferredScan_) {
        deferredScan_ = false;
        if (fill_ > 0) ScanFrom(deferredStart_);
    }
}

void TDizDataPacketManager::DropBuffer() {
    buffer_.clear();
    // The memory is released, not just emptied.
    buffer_.shrink_to_fit();
    fill_ = 0;
    scanPos_ = 0;
    // The bump tells a running ScanFrom that its positions are no longer valid.
    ++dropGeneration_;
}

}  // namespace vantor
