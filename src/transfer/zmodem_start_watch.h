// TZmodemStartWatch: spots the start of a ZMODEM transfer in what a far end sends to the
// terminal, so the program can open its receive or send dialog by itself.
//
// A host that runs `sz` first sends a ZRQINIT header ("**", ZDLE, 'B', "00" and the rest in hex:
// it wants us to receive); a host that runs `rz` sends ZRINIT ("**", ZDLE, 'B', "01"...: it is
// ready to receive what we send). The watch looks only for those hex headers, across pieces of
// any size, and checks the header's CRC so that text that happens to start alike does not count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantor {

enum class TZmodemStart : std::uint8_t {
    None,
    PeerSends,     // ZRQINIT: the far end runs sz; we should receive
    PeerReceives,  // ZRINIT: the far end runs rz; we should send
};

class TZmodemStartWatch {
public:
    // Feeds bytes as they arrive; returns what the last complete header among them asks, or None.
    TZmodemStart Feed(std::span<const std::uint8_t> bytes);
    void Reset() { length_ = 0; }

private:
    // "**" ZDLE 'B' and 14 hex digits: type, four flag bytes, CRC-16.
    static constexpr std::size_t HeaderLength = 4 + 14;
    // A complete header sits in header_: what it asks (None when its check fails).
    TZmodemStart Check() const;

    std::uint8_t header_[HeaderLength] = {};
    std::size_t length_ = 0;
};

}  // namespace vantor
