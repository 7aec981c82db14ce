// libFuzzer target: the paced sender with a rate, block contents, sink room and timer steps all
// taken from the input. Whatever the steps, everything arrives once and in order when the
// transfer ends, the sink is never given more than its room, and the line rate is never beaten
// by more than the burst.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "port/paced_sender.h"

namespace {

using vantor::fuzz::Check;
using vantor::fuzz::TReader;

using namespace vantor;

class TCheckedSink : public TByteSink {
public:
    std::int32_t RoomLeft = 0;
    std::string Written;
    std::int32_t Room() override { return RoomLeft; }
    void Write(std::span<const std::uint8_t> bytes) override {
        Check(static_cast<std::int64_t>(bytes.size()) <= RoomLeft);
        Check(!bytes.empty());
        Written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        RoomLeft -= static_cast<std::int32_t>(bytes.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReader in{data, size};
    const std::int32_t rate = (in.Next() % 4 == 0) ? 0 : 1 + in.Next() * 50;
    const std::size_t length = static_cast<std::size_t>(in.Next()) * 97;
    std::string payload(length, '\0');
    for (std::size_t k = 0; k < length; ++k) payload[k] = static_cast<char>(k * 31 + (k >> 8));

    TCheckedSink sink;
    using TClock = TPacedSender::TClock;
    const TClock::time_point t0{};
    TClock::time_point t = t0;
    TPacedSender sender(std::make_unique<TMemorySendSource>(payload), sink, rate, t0);
    int idle = 0;
    for (;;) {
        const std::uint8_t step = in.Next();
        t += std::chrono::milliseconds(step % 64);
        sink.RoomLeft = std::max<std::int32_t>(sink.RoomLeft, (step >> 2) * 64);
        if (in.at >= in.size) {
            // Input used up: time goes on and the sink takes everything, so it must finish.
            sink.RoomLeft = 1 << 20;
            t += std::chrono::milliseconds(100);
        }
        const std::int64_t before = sender.Sent();
        const bool more = sender.Pump(t);
        Check(sender.Sent() == static_cast<std::int64_t>(sink.Written.size()));
        if (rate > 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count();
            Check(sender.Sent() <= ms * rate / 1000 + 1);
        }
        if (!more) break;
        idle = sender.Sent() == before ? idle + 1 : 0;
        Check(idle < 1000000);
    }
    Check(sender.Error().empty());
    Check(sink.Written == payload);
    return 0;
}
