// The payload the network benchmarks send: about 1 MiB of terminal-like text, and a loopback
// server that sends it to its first client, all at once or paced like a slow line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "platform/sync.h"

namespace vantor::bench {

// Lines of printable characters ending in CR LF, just under 1 MiB in all. A line is
// minLength + (0 .. lengthSpread - 1) characters long; the same seed gives the same bytes.
struct TTextShape {
    std::uint32_t seed;
    std::size_t minLength;
    std::size_t lengthSpread;
};
std::vector<std::uint8_t> TextLines(const TTextShape& shape);

// How the sender sends: total bytes, taken round from the payload; perTick > 0 sends that many
// bytes every 100 ms instead of as fast as the client takes them. holdOpen keeps the
// connection after the last byte until the sender is destroyed (a client that must not see
// the close); otherwise the connection is closed at once.
struct TSendPlan {
    std::uint64_t total;
    std::uint64_t perTick = 0;
    bool holdOpen = false;
};

// Listens on 127.0.0.1 and, in its thread, sends to the first client as the plan says.
class TPayloadSender {
public:
    TPayloadSender(std::vector<std::uint8_t> payload, TSendPlan plan);
    ~TPayloadSender();
    TPayloadSender(const TPayloadSender&) = delete;
    TPayloadSender& operator=(const TPayloadSender&) = delete;

    // The listening port in host and in network byte order.
    std::uint16_t Port() const { return NetToHostShort(netPort_); }
    std::uint16_t NetPort() const { return netPort_; }
    // Everything was sent (or sending failed).
    bool Done() const { return done_.load(); }

private:
    void Run();

    std::vector<std::uint8_t> payload_;
    TSendPlan plan_;
    TSocket listener_ = InvalidSocket;
    std::uint16_t netPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    TThread thread_;
};

}  // namespace vantor::bench
