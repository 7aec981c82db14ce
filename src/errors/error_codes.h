// Numeric error codes of the communications stack.
//
// 0 is success; negative numbers are errors of the stack; positive numbers are counts,
// handles, status or text numbers, or the socket layer's own codes (9002 .. 9022) and the
// Winsock error numbers (10004 .. 11004), which travel in EDizSocketException.
//
// The constants (errNone, errFileNotFound, ..., wsaEINTR, ..., msgLogHeaderColumns, ...) are
// generated from errors/error_table.inc, which lists every code with its class and text.
#pragma once

#include <cstdint>

namespace vantor {

// One constant per row that names one: inline constexpr std::int32_t <constant> = <code>;
#define VANTOR_ERROR(code, constant, name, base, text) \
    inline constexpr std::int32_t constant = code;
#define VANTOR_CODE(code, constant, text) inline constexpr std::int32_t constant = code;
#include "errors/error_table.inc"

}  // namespace vantor
