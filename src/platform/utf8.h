// UTF-8 encoding of code points, for every layer: the terminal's cells, the settings file's
// texts and the Windows console's keys.
#pragma once

#include <string>

namespace vantor {

// Appends the UTF-8 form of a code point; surrogates and values beyond U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace vantor
