// The program's list of data packet managers.
#include "port/packet_list.h"

#include <algorithm>

#include "port/data_packet.h"
#include "port/packet_manager.h"

namespace vantor {

TDizDataPacketManagerList::TDizDataPacketManagerList() = default;

TDizDataPacketManagerList& TDizDataPacketManagerList::Instance() {
    static TDizDataPacketManagerList list;
    exists_ = true;
    return list;
}

TDizDataPacketManagerList::~TDizDataPacketManagerList() {
    // Last first; each forgets its port and its window first, so neither the port, nor its
    // dispatcher, nor the message loop (which may already be gone at the program's end) is
    // touched. The windows left behind call nothing once the list is marked gone.
    exists_ = false;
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
    if (!Exists()) return;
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
