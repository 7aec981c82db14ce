// The received-name rules.
#include "transfer/received_name.h"

#include <cstdint>

#include "platform/transfer_files.h"

namespace vantor {

namespace {

// The length of the UTF-8 character at text[at] and its code point, or 0 when no valid
// character starts there (overlong forms, surrogates and values beyond U+10FFFF are not).
std::size_t Utf8Length(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    // Bytes are read as unsigned so lead bytes 0x80..0xFF compare as such; the caller keeps at
    // below text.size().
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // The lead byte's high bits give the length. For "é" (C3 A9), C3 & 0x1F = 3, then (3 << 6) |
    // 0x29 = 0xE9, which is at least 0x80, so the length is 2.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1Fu;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0Fu;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of text gives 0 before any byte past the end is read.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3Fu);
    }
    // Comparing with min refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsControl(std::uint32_t codePoint) {
    // The test is on code points, so a C1 character such as U+0085 (bytes C2 85) is caught as well
    // as single-byte controls.
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

TReceivedName TReceivedName::From(std::string_view sent) {
    TReceivedName result;
    // Both '/' and '\' count as folder separators on every system, so "a/b\c" keeps only "c" and a
    // name built on another system loses its folders too.
    const std::size_t cut = sent.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? sent : sent.substr(cut + 1);
    // Each refusal quotes the whole name as sent (not the stripped one) through PrintableName, and
    // returns the result with name_ left empty.
    const auto refuse = [&](const std::string& why) {
        result.refusal_ = "The file name \"" + PrintableName(sent) + "\" is refused: " + why + ".";
        return result;
    };
    if (name.empty()) return refuse("it is empty once its folders are taken away");
    if (name == "." || name == "..") return refuse("it names a folder");
    // The limit is in bytes and is checked before decoding, so a name of exactly 240 bytes passes.
    if (name.size() > MaxBytes) {
        return refuse("it is longer than " + std::to_string(MaxBytes) + " bytes");
    }
    // The loop steps one whole character at a time and refuses at the first byte that does not
    // start a valid character.
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8Length(name, at, codePoint);
        if (length == 0) return refuse("it is not UTF-8 text");
        if (IsControl(codePoint)) return refuse("it holds a control character");
        at += length;
    }
    // The system's own rules are asked last, only about a name already known to be UTF-8 with no
    // control characters.
    const std::string problem = SystemNameProblem(std::string(name));
    if (!problem.empty()) return refuse(problem);
    result.name_ = name;
    return result;
}

std::string PrintableName(std::string_view sent) {
    static constexpr char Hex[] = "0123456789abcdef";
    static constexpr std::size_t MaxShown = 60;
    std::string shown;
    std::size_t characters = 0;
    std::size_t at = 0;
    // Each escaped byte counts as one character toward MaxShown, so the output is at most 60 units
    // of up to four bytes each.
    for (; at < sent.size() && characters < MaxShown; ++characters) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8Length(sent, at, codePoint);
        if (length == 0 || IsControl(codePoint)) {
            // Only the byte at `at` is escaped before moving on by one. For U+0085, C2 is escaped,
            // then 85 alone is no valid start, so the output is "\xc2\x85".
            const auto byte = static_cast<std::uint8_t>(sent[at]);
            shown += "\\x";
            shown += Hex[byte >> 4];
            shown += Hex[byte & 0xF];
            ++at;
        } else {
            shown.append(sent.substr(at, length));
            at += length;
        }
    }
    // The "..." is added only when some input was left unshown.
    if (at < sent.size()) shown += "...";
    return shown;
}

}  // namespace vantor
