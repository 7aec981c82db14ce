// The positive I/O error codes EInOutError carries: the same numbers as the negative file
// error codes (errFileNotFound is -2, ...), as the classic run-time library reports them.
#pragma once

#include <cstdint>

#include "errors/error_codes.h"

namespace vantor {

// Derived from the error table, so the two forms cannot drift apart.
inline constexpr std::int32_t ioFileNotFound = -errFileNotFound;
inline constexpr std::int32_t ioAccessDenied = -errFileAccessDenied;
inline constexpr std::int32_t ioReadBeyondEnd = -errReadBeyondEnd;
inline constexpr std::int32_t ioDiskFull = -errDiskFull;
inline constexpr std::int32_t ioFileNotOpen = -errFileNotOpen;
static_assert(ioFileNotFound == 2 && ioAccessDenied == 5 && ioReadBeyondEnd == 100 &&
              ioDiskFull == 101 && ioFileNotOpen == 103);

}  // namespace vantor
