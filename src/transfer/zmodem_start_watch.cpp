// The ZMODEM start watch: a small matcher for the two hex headers that begin a transfer.
#include "transfer/zmodem_start_watch.h"

#include "transfer/xmodem_block.h"

namespace vantor {

namespace {

constexpr std::uint8_t Pad = '*';
constexpr std::uint8_t Zdle = 0x18;
constexpr std::uint8_t HexKind = 'B';
constexpr std::uint8_t TypeZrqinit = 0;
constexpr std::uint8_t TypeZrinit = 1;

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

TZmodemStart TZmodemStartWatch::Feed(std::span<const std::uint8_t> bytes) {
    TZmodemStart found = TZmodemStart::None;
    for (std::uint8_t byte : bytes) {
        bool fits = false;
        if (length_ < 2)
            fits = byte == Pad;
        else if (length_ == 2)
            fits = byte == Zdle;
        else if (length_ == 3)
            fits = byte == HexKind;
        else
            fits = HexValue(byte) >= 0;
        if (!fits) {
            // A '*' may begin the next header; "***" still ends in the two pads it needs.
            if (byte == Pad)
                length_ = length_ >= 1 && header_[length_ - 1] == Pad ? 2 : 1;
            else
                length_ = 0;
            if (length_ > 0) header_[length_ - 1] = Pad;
            continue;
        }
        header_[length_++] = byte;
        if (length_ == HeaderLength) {
            TZmodemStart start = Check();
            if (start != TZmodemStart::None) found = start;
            length_ = 0;
        }
    }
    return found;
}

TZmodemStart TZmodemStartWatch::Check() const {
    // Type, four flag bytes and the CRC-16 of those five, two hex digits each.
    std::uint8_t values[7];
    for (std::size_t i = 0; i < 7; ++i)
        values[i] = static_cast<std::uint8_t>(HexValue(header_[4 + 2 * i]) * 16 +
                                              HexValue(header_[5 + 2 * i]));
    std::uint16_t crc = Crc16(std::span<const std::uint8_t>(values, 5));
    if (crc != static_cast<std::uint16_t>(values[5] << 8 | values[6])) return TZmodemStart::None;
    if (values[0] == TypeZrqinit) return TZmodemStart::PeerSends;
    if (values[0] == TypeZrinit) return TZmodemStart::PeerReceives;
    return TZmodemStart::None;
}

}  // namespace vantor
