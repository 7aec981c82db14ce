#include "common/payload.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace vantor::bench {

std::vector<std::uint8_t> TextLines(const TTextShape& shape) {
    std::vector<std::uint8_t> text;
    text.reserve(1 << 20);
    std::uint32_t seed = shape.seed;
    while (text.size() < (1u << 20) - 200) {
        // The length uses the seed left by the previous line; for seed 4711, 4711 >> 16 is 0, so
        // the first line has exactly minLength characters.
        const std::size_t length = shape.minLength + (seed >> 16) % shape.lengthSpread;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Adding 0..94 to a space gives printable ASCII 32..126.
            text.push_back(static_cast<std::uint8_t>(' ' + (seed >> 16) % 95));
        }
        text.push_back('\r');
        text.push_back('\n');
    }
    return text;
}

TPayloadSender::TPayloadSender(std::vector<std::uint8_t> payload, TSendPlan plan)
    : payload_(std::move(payload)), plan_(plan) {
    listener_ = NetCreateStreamSocket();
    TSockAddrIn address;
    address.Family = NetAfInet;
    address.Address = NetHostToNetLong(0x7F000001);
    NetBind(listener_, address);
    NetListen(listener_, 1);
    TSockAddrIn bound;
    NetGetSockName(listener_, &bound);
    netPort_ = bound.Port;
    thread_.Start([this] { Run(); });
}

TPayloadSender::~TPayloadSender() {
    stop_ = true;
    thread_.Join();
    NetClose(listener_);
}

void TPayloadSender::Run() {
    // With no client within 30 s, done_ stays false, so Done reports failure.
    if (NetWaitReadable(listener_, 30000) != 1) return;
    const TSocket client = NetAccept(listener_, nullptr);
    if (client == InvalidSocket) return;
    NetSetBlocking(client, true);
    std::uint64_t sent = 0;
    std::size_t at = 0;
    while (sent < plan_.total && !stop_) {
        std::uint64_t step = plan_.perTick > 0 ? plan_.perTick : payload_.size();
        // The step is capped at the end of the payload so a send never reads past it.
        step = std::min<std::uint64_t>({step, plan_.total - sent, payload_.size() - at});
        const int n = NetSend(client, payload_.data() + at, static_cast<int>(step), 0);
        // A failed send still reaches done_ below, so Done also holds after an error.
        if (n <= 0) break;
        sent += static_cast<std::uint64_t>(n);
        at = (at + static_cast<std::size_t>(n)) % payload_.size();
        if (plan_.perTick > 0) SleepMs(100);
    }
    done_ = true;
    // A held connection stays until the client has taken everything.
    while (plan_.holdOpen && !stop_) SleepMs(20);
    NetClose(client);
}

}  // namespace vantor::bench
