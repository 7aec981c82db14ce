// Fuzz target: the Telnet receive filter on arbitrary peer bytes (option storms,
// sub-negotiations, IAC at the end of a read ...). The input is fed the way a connection
// feeds it: cut into reads (the cut points come from the first bytes), into a small input
// ring whose unread bytes wrap, with little room per call. Checked: nothing is written beyond
// the room, the filter never stalls on a full ring, and the data and the replies are the same
// as when the whole input arrives at once. Some inputs start with our own request for binary
// (a file transfer's), so that the peer's answers to it are fuzzed too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/telnet.h"
#include "fuzz_input.h"

namespace {

using vantor::fuzz::Check;

using namespace vantor;

class TRecordingPeer : public TTelnetPeer {
public:
    void SendReply(std::span<const std::uint8_t> bytes) override {
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    void LogTelnet(std::uint16_t, std::uint32_t, std::span<const std::uint8_t>) override {}
    std::vector<std::uint8_t> sent;
};

struct TRun {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> replies;
};

// Feeds the input in reads of readSize bytes into a ring of ringSize bytes starting at start,
// with room bytes of output per filter call.
TRun Feed(const std::uint8_t* input, std::size_t size, std::size_t ringSize, std::size_t start,
          std::size_t readSize, std::size_t room, bool request) {
    TRecordingPeer peer;
    TTelnetProtocol telnet(peer);
    if (request) telnet.RequestBinary();
    // A window size whose report needs escaping, for the peer's DO NAWS.
    telnet.SetWindowSize(0xFF, 0x1FF);
    std::vector<std::uint8_t> ring(ringSize);
    std::vector<std::uint8_t> dest(room + 16, 0xA5);
    std::size_t read = start % ringSize, count = 0, fed = 0;
    TRun run;
    for (;;) {
        const std::size_t take = std::min({readSize, ringSize - count, size - fed});
        for (std::size_t i = 0; i < take; ++i) ring[(read + count + i) % ringSize] = input[fed + i];
        count += take;
        fed += take;
        const std::size_t firstLen = std::min(count, ringSize - read);
        const auto r = telnet.Filter(
            {{ring.data() + read, firstLen}, {ring.data(), count - firstLen}}, dest.data(), room);
        Check(r.Written <= room && r.Consumed <= count);
        for (std::size_t i = room; i < dest.size(); ++i) Check(dest[i] == 0xA5);
        run.data.insert(run.data.end(), dest.begin(), dest.begin() + static_cast<long>(r.Written));
        read = (read + r.Consumed) % ringSize;
        count -= r.Consumed;
        if (r.Consumed == 0 && r.Written == 0 && take == 0) break;
        // A full ring that the filter takes nothing from would stall the connection.
        Check(!(count == ringSize && r.Consumed == 0));
    }
    // What is left is an unfinished sequence at the end, never more than one sub-negotiation.
    Check(count <= TelnetMaxSubnegotiation + 4);
    run.replies = peer.sent;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t readSize = 1 + data[0] % 64;
    const std::size_t room = 1 + data[1] % 32;
    const std::size_t start = data[2];
    const bool request = (data[0] & 0x40) != 0;
    data += 3;
    size -= 3;
    constexpr std::size_t Ring = TelnetMaxSubnegotiation + 64;
    const TRun whole = Feed(data, size, size + 1, 0, size + 1, size + 1, request);
    const TRun pieces = Feed(data, size, Ring, start, readSize, room, request);
    Check(whole.data == pieces.data);
    Check(whole.replies == pieces.replies);
    return 0;
}
