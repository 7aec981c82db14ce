// Character widths on a terminal grid and the DEC special graphics set, for the VT emulator
// and the canvases that paint code-point cells.
#pragma once

#include <cstdint>

namespace vantor {

// Cells a character takes: 2 for East Asian wide and full-width characters (and the emoji
// shown wide), 0 for combining marks and zero-width characters (IsCombiningMark tells the
// two apart), 1 for everything else. Control codes count as 1; callers handle them first.
std::int32_t VTCharWidth(char32_t cp);
// True for marks that attach to the character before them (width 0 and not a format
// character such as ZERO WIDTH SPACE, which a terminal ignores).
bool IsCombiningMark(char32_t cp);
// True for format characters (bidi embeddings, overrides and isolates, zero-width spaces and
// joiners, the byte order mark, tags and the rest of Unicode's category Cf) and the line and
// paragraph separators: nothing a single line of text such as a window title can show.
bool IsFormatCharacter(char32_t cp);
// The character DEC special graphics shows for an ASCII code (0x5F .. 0x7E map to line
// drawing and symbols; others are returned unchanged).
char32_t DecSpecialGraphic(std::uint8_t ch);

}  // namespace vantor
