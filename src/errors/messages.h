// The message table: fixed texts looked up by number (error texts and the fixed texts of the
// log dump), with the system's own text as fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor {

// Longest text MessageForCode returns.
inline constexpr std::size_t MaxMessageLength = 255;

// One entry of the message table.
struct TMessageNumberLookupRecord {
    std::int32_t Number;
    std::string_view Text;
};

// The compiled-in table, sorted by the absolute value of Number, strictly ascending.
std::span<const TMessageNumberLookupRecord> MessageTable();

// The text for a number: the number is taken as a signed 16-bit value and the table is searched
// by its absolute value (so -2011 and 2011 give the same text). An entry with an empty text
// counts as none; then the system's text for the number is used, cleaned by CleanMessageText.
// The result has at most MaxMessageLength characters and may be empty. Never fails.
std::string MessageForCode(std::int32_t code);

// Every control character (below 32) becomes a blank, then every run of blanks becomes one.
std::string CleanMessageText(std::string_view text);

}  // namespace vantor
