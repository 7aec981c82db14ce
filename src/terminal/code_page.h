// The 8-bit character table of the byte-celled terminal (code page 1252: Latin-1 with printable
// characters in 0x80 .. 0x9F); UTF-8 encoding of code points comes from platform/utf8.h.
// Free of any toolkit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/utf8.h"

namespace vantor {

// The table's character for a code. Control codes map to themselves; the five codes the
// table leaves undefined map to themselves too.
char16_t TerminalCharToUnicode(std::uint8_t ch);
// The reverse; false for characters the table cannot represent.
bool UnicodeToTerminalChar(char16_t ch, std::uint8_t& out);
// True when the code shows a visible character (not blank, not a control code, not one of the
// codes the table leaves undefined).
bool TerminalCharDrawable(std::uint8_t ch);

}  // namespace vantor
