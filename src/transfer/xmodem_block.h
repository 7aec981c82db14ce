// The blocks of XMODEM and YMODEM: a start byte (SOH for 128 data bytes, STX for 1024), the
// block number and its complement, the data, and a check: one byte of sum, or a CRC-16 (the
// CCITT polynomial 0x1021 from 0, high byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transfer/file_transfer.h"

namespace vantor {

enum class TBlockCheck : std::uint8_t { Checksum, Crc16 };

inline constexpr std::size_t ShortBlockSize = 128;
inline constexpr std::size_t LongBlockSize = 1024;

// The check bytes after the data: 1 or 2.
constexpr std::size_t CheckSize(TBlockCheck check) {
    return check == TBlockCheck::Crc16 ? 2 : 1;
}

std::uint16_t Crc16(std::span<const std::uint8_t> data, std::uint16_t crc = 0);
std::uint8_t Checksum(std::span<const std::uint8_t> data);

// The whole block: data (at most blockSize bytes, 128 or 1024) filled up to blockSize with pad.
std::vector<std::uint8_t> BuildBlock(std::uint8_t number, std::span<const std::uint8_t> data,
                                     std::size_t blockSize, TBlockCheck check,
                                     std::uint8_t pad = transfer_bytes::SUB);

// True when the block's check bytes (right after the data) are those of the data.
bool BlockCheckMatches(std::span<const std::uint8_t> data, std::span<const std::uint8_t> check,
                       TBlockCheck kind);

}  // namespace vantor
