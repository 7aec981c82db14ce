/*
 * Maps bytes of the terminal's 8-bit character set to and from UTF-16 code units: codes below 0x80
 * and from 0xA0 up map to themselves, while 0x80 .. 0x9F go through HighTable in both directions.
 */
#include "terminal/code_page.h"

#include <array>
#include <cstddef>

namespace vantor {

namespace {

// Code page 1252 in 0x80 .. 0x9F; the five codes it leaves undefined map to themselves.
constexpr std::array<char16_t, 32> HighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t TerminalCharToUnicode(std::uint8_t ch) {
    if (ch >= 0x80 && ch < 0xA0) {
        return HighTable[ch - 0x80];
    }
    return ch;
}

bool UnicodeToTerminalChar(char16_t ch, std::uint8_t& out) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        out = static_cast<std::uint8_t>(ch);
        return true;
    }
    // Searches the 32 table entries; a hit gives 0x80 plus its index.
    for (std::size_t i = 0; i < HighTable.size(); ++i) {
        if (HighTable[i] == ch) {
            out = static_cast<std::uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

bool TerminalCharDrawable(std::uint8_t ch) {
    if (ch <= 32 || ch == 127) {
        return false;
    }
    if (ch >= 0x80 && ch < 0xA0) {
        // Defined entries lie above 0xFF and undefined ones map to themselves, so only defined
        // codes count as drawable.
        return HighTable[ch - 0x80] > 0xFF;
    }
    return true;
}

}  // namespace vantor
