// The program's list of data packet managers: one manager per port that has packets, made on
// the first packet that watches the port and destroyed when its last packet lets go.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "port/packet_manager.h"

namespace vantor {

class TDizCustomComPort;

class TDizDataPacketManagerList {
public:
    // The program's list (created on first use).
    static TDizDataPacketManagerList& Instance();
    ~TDizDataPacketManagerList();
    TDizDataPacketManagerList(const TDizDataPacketManagerList&) = delete;
    TDizDataPacketManagerList& operator=(const TDizDataPacketManagerList&) = delete;

    TDizDataPacketManager* ManagerForPort(const TDizCustomComPort* port) const;
    std::size_t Count() const { return managers_.size(); }

    // A port is going away: every packet that watches it lets go of it (ComPort none).
    static void PortRemoved(TDizCustomComPort* port);

private:
    friend class TDizDataPacket;
    friend class TDizDataPacketManager;
    TDizDataPacketManagerList();
    TDizDataPacketManager* CreateManager(TDizCustomComPort* port);
    // Destroys the manager (removing it from the list).
    void DestroyManager(TDizDataPacketManager* manager);

    // True while the program's list exists: a manager's window left behind at the program's
    // end then calls nothing. Constant-initialised, so it is valid before any constructor.
    static bool Exists() { return exists_; }

    std::vector<std::unique_ptr<TDizDataPacketManager>> managers_;
    static inline bool exists_ = false;
};

}  // namespace vantor
