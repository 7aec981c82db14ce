// Building and checking XMODEM blocks.
#include "transfer/xmodem_block.h"

#include <array>

namespace vantor {

namespace {

// The CRC of every byte value, for the byte-at-a-time form.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    // Each entry is the CRC of one byte placed in the high half and shifted through 8 bits of
    // polynomial 0x1021, most significant bit first.
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
        }
        table[byte] = static_cast<std::uint16_t>(crc & 0xFFFFu);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> CrcTable = MakeCrcTable();

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> data, std::uint16_t crc) {
    for (const std::uint8_t byte : data) {
        // The index is the CRC's high byte XOR the next byte. Passing the previous result as crc
        // lets pieces be checked in turn; "123456789" from 0 gives 0x31C3.
        crc = static_cast<std::uint16_t>((crc << 8) ^ CrcTable[((crc >> 8) ^ byte) & 0xFFu]);
    }
    return crc;
}

std::uint8_t Checksum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    // The sum is kept in 32 bits and only its low byte kept: 128 bytes of 0xFF sum to 0x7F80,
    // giving 0x80.
    for (const std::uint8_t byte : data) sum += byte;
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::vector<std::uint8_t> BuildBlock(std::uint8_t number, std::span<const std::uint8_t> data,
                                     std::size_t blockSize, TBlockCheck check, std::uint8_t pad) {
    // Data longer than blockSize is cut without notice.
    if (data.size() > blockSize) data = data.first(blockSize);
    std::vector<std::uint8_t> block;
    block.reserve(3 + blockSize + CheckSize(check));
    // Only a blockSize of exactly 1024 gets STX; any other size gets SOH.
    block.push_back(blockSize == LongBlockSize ? transfer_bytes::STX : transfer_bytes::SOH);
    block.push_back(number);
    // The number and its complement always sum to 0xFF; block 1 gives 0xFE.
    block.push_back(static_cast<std::uint8_t>(0xFFu - number));
    block.insert(block.end(), data.begin(), data.end());
    // Short data is filled with pad: 100 bytes in a 128-byte block get 28 pad bytes.
    block.resize(3 + blockSize, pad);
    // The check covers the padded data only, not the start byte or the block numbers.
    const std::span<const std::uint8_t> payload(block.data() + 3, blockSize);
    if (check == TBlockCheck::Crc16) {
        const std::uint16_t crc = Crc16(payload);
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    } else {
        block.push_back(Checksum(payload));
    }
    return block;
}

bool BlockCheckMatches(std::span<const std::uint8_t> data, std::span<const std::uint8_t> check,
                       TBlockCheck kind) {
    // A check of the wrong length is refused before check[0] or check[1] is read.
    if (check.size() != CheckSize(kind)) return false;
    if (kind == TBlockCheck::Crc16) {
        const std::uint16_t crc = Crc16(data);
        return check[0] == (crc >> 8) && check[1] == (crc & 0xFFu);
    }
    return check[0] == Checksum(data);
}

}  // namespace vantor
