#include "terminal/hex_emulator.h"

#include <string>

namespace vantor {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(HexDigits[(value >> shift) & 0xF]);
    }
}

}  // namespace

TAdHexEmulator::TAdHexEmulator(TDizBaseComponent* owner) : TAdTTYEmulator(owner) {
    // A row is written by placing the cursor; wrapping would only move text to the next row.
    buffer_->SetUseAutoWrap(false);
}

void TAdHexEmulator::ClearScreen() {
    TAdTTYEmulator::ClearScreen();
    buffer_->SetCursorPosition(1, 1);
    offset_ = 0;
}

void TAdHexEmulator::ClearAll() {
    TAdTTYEmulator::ClearAll();
    buffer_->SetCursorPosition(1, 1);
    offset_ = 0;
}

void TAdHexEmulator::WriteAt(std::int32_t col, std::string_view text) {
    TAdTerminalBuffer& b = *buffer_;
    if (col > b.ColCount()) {
        return;  // a view narrower than the row shows what fits
    }
    b.SetCursorCol(col);
    const std::int32_t cellsLeft = b.ColCount() - col + 1;
    const auto room = static_cast<std::size_t>(cellsLeft);
    b.WriteString(text.substr(0, room));
}

void TAdHexEmulator::ProcessBlock(const std::uint8_t* data, std::int32_t count,
                                  TAdCharSource /*source*/) {
    if (data == nullptr || count <= 0) return;
    TAdTerminalBuffer& b = *buffer_;
    std::string text;
    for (std::int32_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::int32_t>(offset_ % BytesPerRow);
        if (i == 0) {
            // A new row: on the next line (scrolling at the bottom) unless this is the first.
            if (offset_ != 0 || b.CursorCol() != 1) {
                b.CarriageReturn();
                b.LineFeed();
            }
            text.clear();
            AppendHex(text, offset_ & 0xFFFFFFFFu, 8);
            WriteAt(1, text);
            WriteAt(CharColumn(0) - 1, "|");
        }
        text.clear();
        AppendHex(text, data[k], 2);
        WriteAt(HexColumn(i), text);
        text.assign(1, Printable(data[k]));
        text.push_back('|');
        WriteAt(CharColumn(i), text);
        ++offset_;
    }
}

}  // namespace vantor
