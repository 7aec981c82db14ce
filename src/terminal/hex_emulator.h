// TAdHexEmulator: a hex view of the byte stream. Every received byte is shown as two hex
// digits and as a character, sixteen bytes to a row, with the offset of the row's first byte:
//
//   00000000  48 65 6C 6C 6F 0D 0A 00  FF 41 42 43 44 45 46 47  |Hello....ABCDEFG|
//
// Columns: the offset (8 hex digits) in 1-8, the hex pairs from column 11 (a gap after the
// eighth), the characters between bars in columns 61-78 ('.' for bytes outside 32-126).
// Nothing is interpreted: control bytes and escape sequences are shown, not acted on, which is
// what the view is for (looking at a protocol). A row in progress is completed in place as its
// bytes arrive. Clearing the screen or the whole buffer starts again at offset 0.
//
// The buffer holds byte cells, so painting, scrollback, selection and copying are those of the
// teletype emulator this one extends; typed keys are sent as there.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/tty_emulator.h"

namespace vantor {

class TAdHexEmulator : public TAdTTYEmulator {
public:
    explicit TAdHexEmulator(TDizBaseComponent* owner = nullptr);

    void ClearScreen() override;
    void ClearAll() override;
    void ProcessBlock(const std::uint8_t* data, std::int32_t count, TAdCharSource source) override;
    using TAdTerminalEmulator::ProcessBlock;

    // Bytes shown since the start or the last clear.
    std::uint64_t Offset() const { return offset_; }

    static constexpr std::int32_t BytesPerRow = 16;
    // The 1-based buffer columns of byte i (0-15) of a row: its hex pair and its character.
    static constexpr std::int32_t HexColumn(std::int32_t i) {
        return 11 + 3 * i + (i >= 8 ? 1 : 0);
    }
    static constexpr std::int32_t CharColumn(std::int32_t i) { return 62 + i; }
    // The character column's text for a byte.
    static char Printable(std::uint8_t b) {
        return b >= 32 && b < 127 ? static_cast<char>(b) : '.';
    }

private:
    void WriteAt(std::int32_t col, std::string_view text);

    std::uint64_t offset_ = 0;
};

}  // namespace vantor
