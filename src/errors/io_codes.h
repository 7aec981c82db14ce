// The positive I/O error codes EInOutError carries: the same numbers as the negative file
// error codes (errFileNotFound is -2, ...), as the classic run-time library reports them.
#pragma once

#include <cstdint>

namespace vantor {

inline constexpr std::int32_t ioFileNotFound = 2;
inline constexpr std::int32_t ioAccessDenied = 5;
inline constexpr std::int32_t ioReadBeyondEnd = 100;
inline constexpr std::int32_t ioDiskFull = 101;
inline constexpr std::int32_t ioFileNotOpen = 103;

}  // namespace vantor
