// Fuzz target: the Telnet send escaping on arbitrary user bytes into bounded room. The first
// byte picks the binary state of the send direction and the sizes of the two stretches of room
// (a wrapped ring); the rest is sent call after call until all of it is taken. Checked:
// nothing is written beyond the room, every call with room for an escaped pair makes
// progress, and the bytes on the wire decode back to exactly what was sent.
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

class TSilentPeer : public TTelnetPeer {
public:
    void SendReply(std::span<const std::uint8_t>) override {}
    void LogTelnet(std::uint16_t, std::uint32_t, std::span<const std::uint8_t>) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool binary = (data[0] & 0x80) != 0;
    const std::size_t first = data[0] & 0x0F;
    const std::size_t second = 2 + (data[1] & 0x1F);  // room for at least one escaped pair
    data += 2;
    size -= 2;
    TSilentPeer peer;
    TTelnetProtocol telnet(peer);
    if (binary) telnet.HandleCommand(TelnetDo, TelnetOptBinary);
    Check(telnet.SendBinary() == binary);

    constexpr std::size_t GuardSize = 8;
    constexpr std::uint8_t Guard = 0x5A;
    std::vector<std::uint8_t> wire;
    std::size_t taken = 0;
    while (taken < size) {
        std::vector<std::uint8_t> ring(first + GuardSize + second + GuardSize, Guard);
        std::uint8_t* secondAt = ring.data() + first + GuardSize;
        const auto r =
            telnet.Escape({data + taken, size - taken}, {{ring.data(), first}, {secondAt, second}});
        Check(r.Written <= first + second && r.Accepted <= size - taken);
        Check(r.Accepted > 0);
        for (std::size_t i = 0; i < GuardSize; ++i)
            Check(ring[first + i] == Guard && secondAt[second + i] == Guard);
        wire.insert(wire.end(), ring.begin(),
                    ring.begin() + static_cast<long>(std::min(r.Written, first)));
        if (r.Written > first) wire.insert(wire.end(), secondAt, secondAt + (r.Written - first));
        taken += r.Accepted;
    }

    // Decode as a receiver does: IAC IAC is one 0xFF, CR NUL is CR (while not binary).
    std::vector<std::uint8_t> decoded;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        const std::uint8_t b = wire[i];
        if (b == TelnetIac) {
            Check(i + 1 < wire.size() && wire[i + 1] == TelnetIac);  // never a lone IAC
            decoded.push_back(b);
            ++i;
        } else if (b == TelnetCr && !binary) {
            // A CR is always followed by LF or by its NUL pad.
            Check(i + 1 < wire.size() && (wire[i + 1] == TelnetLf || wire[i + 1] == TelnetNul));
            decoded.push_back(b);
            if (wire[i + 1] == TelnetNul) ++i;
        } else {
            decoded.push_back(b);
        }
    }
    Check(decoded.size() == size && std::equal(decoded.begin(), decoded.end(), data));
    return 0;
}
