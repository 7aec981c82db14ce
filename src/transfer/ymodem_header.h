// YMODEM's block 0: the file's name, a NUL, then optional fields separated by single blanks:
// the length in decimal, the time of last change in octal seconds since 1970 (0: unknown) and
// the Unix file mode in octal; NULs fill the rest of the block. A block 0 whose name is empty
// ends the batch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantor {

struct TYmodemHeader {
    std::string Name;               // as sent: the bytes before the first NUL
    std::int64_t Size = -1;         // -1 when not sent (or not a number)
    std::int64_t ModifiedTime = 0;  // seconds since 1970-01-01 UTC; 0 when not known
    std::uint32_t Mode = 0;         // 0 when not sent

    bool EndOfBatch() const { return Name.empty(); }
};

// Reads block 0's data (128 or 1024 bytes). Nothing (and problem set, when given) when the
// block holds no NUL at all: the name would have no end. Fields that are not numbers of the
// right kind, or too large, are taken as not sent.
std::optional<TYmodemHeader> ParseYmodemHeader(std::span<const std::uint8_t> data,
                                               std::string* problem = nullptr);

// The data of block 0 for header (name, NUL, length and time, not yet filled with NULs): empty
// when it does not fit into 1024 bytes, or the name holds a NUL.
std::vector<std::uint8_t> YmodemHeaderData(const TYmodemHeader& header);

}  // namespace vantor
