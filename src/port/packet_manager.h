// The data packets' manager: one per port that has packets. It registers a method handler with
// the port's dispatcher, reads the arriving bytes into its own buffer, offers them to its
// packets in list order, gives one collecting packet exclusive use of the bytes (the lock) and
// removes delivered bytes. The packets themselves are in data_packet.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "port/com_port.h"

namespace vantor {

class TDizBaseDispatcher;
class TDizDataPacket;

class TDizDataPacketManager {
public:
    explicit TDizDataPacketManager(TDizCustomComPort* port);
    ~TDizDataPacketManager();
    TDizDataPacketManager(const TDizDataPacketManager&) = delete;
    TDizDataPacketManager& operator=(const TDizDataPacketManager&) = delete;

    void AttachPacket(TDizDataPacket* packet);
    void DetachPacket(TDizDataPacket* packet);
    void SetManagerActive(bool on);
    // The dispatcher's method handler: data available (count) and timer (handle) events.
    void HandleDispatcherEvent(std::uint32_t msg, std::uint32_t value);
    void ScanFrom(std::int32_t start);
    void CutFront(std::int32_t start, std::int32_t count);
    void GrantLock(TDizDataPacket* packet, std::int32_t timeOut);
    void ReleaseLock(TDizDataPacket* packet);
    void SetDelivering(bool on);
    void HandlePortNotice(TPortCallbackEvent event);
    void DropBuffer();

    // Take from each data event only the bytes that the collecting packet still needs and
    // leave the rest in the dispatcher for the port's other users. Used while a packet reads
    // a reply at the start of a connection (the SOCKS negotiation), so that the first bytes of
    // the connection behind it are not swallowed.
    void SetTakeOnlyNeeded(bool on) { takeOnlyNeeded_ = on; }

    TDizCustomComPort* Port() const { return port_; }
    bool Active() const { return active_; }
    bool Installed() const { return installed_; }
    bool Delivering() const { return delivering_; }
    std::int32_t Fill() const { return fill_; }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(buffer_.size()); }
    const std::uint8_t* Buffer() const { return buffer_.data(); }
    TDizDataPacket* LockHolder() const { return lockHolder_; }
    std::int32_t TimerHandle() const { return timerHandle_; }
    const std::vector<TDizDataPacket*>& Packets() const { return packets_; }
    TWnd Window() const { return window_; }

    // Shows an exception raised where no caller takes it (an arming after a delivery, a
    // packet's clean-up): on the main thread through the application's handling, elsewhere
    // through the thread exception display.
    static void ReportException(const std::exception_ptr& error);

private:
    friend class TDizDataPacket;
    friend class TDizDataPacketManagerList;

    // A re-entrant lock that can be let go completely while an event runs on the main thread.
    class TManagerLock {
    public:
        void lock();
        void unlock();
        // Releases every level held by the calling thread; returns how many.
        int ReleaseAll();
        void Reacquire(int levels);

    private:
        std::mutex mutex_;
        std::condition_variable_any free_;
        std::thread::id owner_;
        int depth_ = 0;
    };

    static void DispatcherHandler(void* object, std::uint32_t msg, std::uint32_t wParam,
                                  std::int32_t lParam);
    static void PortNotice(void* owner, TDizCustomComPort& port, TPortCallbackEvent event);
    TLResult WindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
    TDizBaseDispatcher* InstalledDispatcher() const { return installedOn_; }
    bool IsAttached(const TDizDataPacket* packet) const;
    std::int32_t NeededBytes() const;
    void ReadAvailable(std::int32_t count);
    // Removes the first count bytes, which no match in progress covers, and moves the matches
    // in progress along with the bytes (unlike CutFront, nothing is re-armed).
    void DropUnclaimedFront(std::int32_t count);
    // True when the packet is armed and in the middle of a match.
    static bool WorksOnMatch(const TDizDataPacket* packet);
    void ReportArmError();

    std::vector<TDizDataPacket*> packets_;
    TDizCustomComPort* port_;
    bool installed_ = false;
    bool active_ = false;
    std::int32_t fill_ = 0;
    std::int32_t scanPos_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t dropGeneration_ = 0;
    TDizDataPacket* lockHolder_ = nullptr;
    std::int32_t timerHandle_ = 0;
    bool delivering_ = false;
    bool deferredScan_ = false;
    std::int32_t deferredStart_ = 0;
    bool enableWhenLoaded_ = false;
    bool beingDestroyed_ = false;
    bool takeOnlyNeeded_ = false;
    TWnd window_ = 0;
    TDizBaseDispatcher* installedOn_ = nullptr;
    TManagerLock lock_;
};

}  // namespace vantor
