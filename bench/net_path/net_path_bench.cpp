// Network receive path throughput.
//
// A server thread of the same process sends 256 MiB of terminal-like text (lines of printable
// characters ending in CR LF) over a loopback connection. It is received three ways: a plain
// receive loop into a 64 KiB buffer; a network dispatcher with Telnet off; and one with Telnet
// on, each delivering to a data-available handler that reads everything. Each measurement runs
// in a fresh process (this program with a mode argument), five times; the medians and the
// ratios to the plain loop are printed as "<what>: <median> <unit>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/winsock_dispatcher.h"
#include "platform/message_loop.h"
#include "platform/net.h"

#include "common/bench_util.h"
#include "common/payload.h"

namespace vantor {
namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint64_t TotalBytes = 256ull << 20;
constexpr int Runs = 5;
// The port's default buffer sizes.
constexpr std::int32_t InSize = 4096;
constexpr std::int32_t OutSize = 4096;

// Sends TotalBytes of text lines to the first client and closes the connection.
class TSender : public bench::TPayloadSender {
public:
    TSender() : TPayloadSender(bench::TextLines({12345, 20, 100}), {TotalBytes}) {}
};

double MBps(std::uint64_t bytes, TClock::time_point start, TClock::time_point end) {
    const double seconds = std::chrono::duration<double>(end - start).count();
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

double MeasurePlain() {
    TSender sender;
    const auto start = TClock::now();
    const TSocket s = NetCreateStreamSocket();
    NetSetBlocking(s, true);
    TSockAddrIn to;
    to.Family = NetAfInet;
    to.Port = sender.NetPort();
    to.Address = NetHostToNetLong(0x7F000001);
    if (NetConnect(s, to) != 0) return 0;
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t total = 0;
    for (;;) {
        const int n = NetRecv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
    }
    const auto end = TClock::now();
    NetClose(s);
    return total == TotalBytes ? MBps(total, start, end) : 0.0;
}

class TReader {
public:
    explicit TReader(TDizWinsockDispatcher& dispatcher) : dispatcher_(dispatcher) {}
    void OnEvent(std::uint32_t msg, std::uint32_t wParam, std::int32_t) {
        if (msg != MsgTriggerAvail) return;
        if (dispatcher_.GetBlock(buffer_, static_cast<std::int32_t>(wParam)) > 0) total += wParam;
    }
    std::uint64_t total = 0;

private:
    TDizWinsockDispatcher& dispatcher_;
    std::uint8_t buffer_[DispatchBufferSize];
};

double MeasureLayer(bool telnet) {
    InitMainThread();
    TSender sender;
    const auto start = TClock::now();
    auto dispatcher = std::make_unique<TDizWinsockDispatcher>(nullptr);
    TReader reader(*dispatcher);
    dispatcher->SetAddresses(0, NetHostToNetLong(0x7F000001), telnet, true, sender.NetPort());
    if (dispatcher->OpenConnected(InSize, OutSize) != 0) return 0;
    dispatcher->SetAvailLength(1);
    dispatcher->AddMethodHandler(&MethodTrampoline<&TReader::OnEvent>, &reader);
    WaitWhileProcessing([&] { return reader.total >= TotalBytes; }, 120000);
    const auto end = TClock::now();
    dispatcher->ClosePort();
    dispatcher.reset();
    return reader.total == TotalBytes ? MBps(reader.total, start, end) : 0.0;
}

}  // namespace
}  // namespace vantor

int main(int argc, char** argv) {
    using vantor::bench::Median;
    using vantor::bench::RunChild;
    using namespace vantor;
    if (argc > 1) {
        const std::string mode = argv[1];
        double v = 0;
        if (mode == "plain") v = MeasurePlain();
        if (mode == "off") v = MeasureLayer(false);
        if (mode == "on") v = MeasureLayer(true);
        std::printf("%f\n", v);
        return 0;
    }
    std::vector<double> plain, off, on;
    for (int i = 0; i < Runs; ++i) {
        for (double v : RunChild(argv[0], "plain")) plain.push_back(v);
        for (double v : RunChild(argv[0], "off")) off.push_back(v);
        for (double v : RunChild(argv[0], "on")) on.push_back(v);
    }
    const double p = Median(plain), f = Median(off), n = Median(on);
    std::printf("net path plain recv loop 256 MiB: %.1f MB/s\n", p);
    std::printf("net path network layer telnet off 256 MiB: %.1f MB/s\n", f);
    std::printf("net path network layer telnet on 256 MiB: %.1f MB/s\n", n);
    std::printf("net path telnet off / plain loop: %.1f %%\n", p > 0 ? 100.0 * f / p : 0.0);
    std::printf("net path telnet on / plain loop: %.1f %%\n", p > 0 ? 100.0 * n / p : 0.0);
    return 0;
}
