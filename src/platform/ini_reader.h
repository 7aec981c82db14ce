// The reader of the program's settings file ("Vantor.ini"), without Qt: the window's settings
// store and vantor-cli read the file through it, so both see the same names and values.
//
// The file is the INI form Qt writes: "[section]" lines, "key=value" lines, ';' comments (and
// '#' ones written by hand), values with C-like escapes, optionally in double quotes (which may
// span lines), commas outside quotes making lists, keys with %XX / %UXXXX escapes and '\' for
// '/'; UTF-8, with a byte order mark at the start skipped. Names and texts come back in UTF-16,
// as Qt holds them (an escape can give any 16-bit unit, a lone surrogate too). Typed values
// (@Variant(...), @ByteArray(...) and the like) are only recognised, never decoded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// A settings file holds a few short lines; a bigger one is not ours and is left alone.
inline constexpr std::size_t MaxIniFileSize = 1024 * 1024;

// One "key=value" line.
struct TIniEntry {
    // "<section>/<key>", or "<key>" for one in [General] or before any section.
    std::u16string key;
    // The value's texts: quotes removed, escapes resolved, split at commas outside quotes.
    // More than one text means the value is a list.
    std::vector<std::u16string> texts;

    bool operator==(const TIniEntry&) const = default;
};

// The entries of an INI text in the order of the text (a later one with the same key replaces
// an earlier one).
std::vector<TIniEntry> ParseIni(std::string_view text);

// The text a value stands for: its only text, where "@@..." is "@..." and "@String(...)" what
// is inside the parentheses; nothing for a list or one of Qt's typed forms (@ByteArray,
// @Variant, @DateTime, @Rect, @Size, @Point, @Invalid). Any other text starting with '@' is
// itself.
std::optional<std::u16string> IniValueText(const std::vector<std::u16string>& texts);

// The bytes of an INI file; nothing when it is no regular file, cannot be read or is larger
// than MaxIniFileSize.
std::optional<std::string> ReadIniText(const std::filesystem::path& path);

}  // namespace vantor
