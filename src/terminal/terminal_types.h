// Small value types shared by the terminal buffer, the emulators, the canvas and the view.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace vantor {

// A colour value: red in the low byte, then green, then blue.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clBlue = 0xFF0000;

// The attribute set of a cell: one bit per attribute, bit 7 never set.
using TAdCharAttrs = std::uint8_t;

inline constexpr TAdCharAttrs tcaBold = 1u << 0;
inline constexpr TAdCharAttrs tcaUnderline = 1u << 1;
inline constexpr TAdCharAttrs tcaStrikethrough = 1u << 2;
inline constexpr TAdCharAttrs tcaBlink = 1u << 3;
inline constexpr TAdCharAttrs tcaReverse = 1u << 4;
inline constexpr TAdCharAttrs tcaInvisible = 1u << 5;
inline constexpr TAdCharAttrs tcaSelected = 1u << 6;
inline constexpr TAdCharAttrs tcaAll = 0x7F;

// Further attributes of a cell, kept beside its TAdCharAttrs (see TAdTerminalBuffer's style
// words): italic, faint (drawn dimmer, the colour itself unchanged) and the kind of underline
// drawn when tcaUnderline is set (single when neither underline bit is set).
using TAdCharAttrsEx = std::uint8_t;

inline constexpr TAdCharAttrsEx tcaxItalic = 1u << 0;
inline constexpr TAdCharAttrsEx tcaxFaint = 1u << 1;
inline constexpr TAdCharAttrsEx tcaxDoubleUnderline = 1u << 2;
inline constexpr TAdCharAttrsEx tcaxCurlyUnderline = 1u << 3;
inline constexpr TAdCharAttrsEx tcaxUnderlineKinds = tcaxDoubleUnderline | tcaxCurlyUnderline;

// How a cell's colour was chosen: the default colour (it follows the view's colours), an
// entry of the 256-colour palette (TerminalPalette), or a direct red-green-blue value.
enum class TColorKind : std::uint8_t { Default = 0, Palette = 1, Direct = 2 };

// The size a row's characters are shown at (DEC double-width and double-height lines): single,
// double width, or double width and height, of which the row shows the top or bottom half.
enum TAdLineSize : std::uint8_t {
    lsSingle = 0,
    lsDoubleWidth = 1,
    lsDoubleTop = 2,
    lsDoubleBottom = 3
};

// The 256-colour palette of the VT emulator and of cells whose colour kind is Palette: 0 .. 7
// the basic colours, 8 .. 15 their bright forms, then the 6 x 6 x 6 colour cube and 24 greys.
// Looked up inline: a change of rendition may need one.
extern const std::array<TColor, 256> TerminalPaletteColors;
inline TColor TerminalPalette(std::uint8_t index) {
    return TerminalPaletteColors[index];
}

// Where a byte given to an emulator came from.
enum TAdCharSource : std::uint8_t { csUnknown = 0, csKeyboard = 1, csPort = 2, csWriteChar = 3 };

// The caret shape of the terminal view.
enum TAdCursorType : std::uint8_t { ctNone, ctUnderline, ctBlock };

// Keyboard shift state passed with a key: one bit per key or button held.
using TShiftState = std::uint16_t;

inline constexpr TShiftState ssShift = 1u << 0;
inline constexpr TShiftState ssAlt = 1u << 1;
inline constexpr TShiftState ssCtrl = 1u << 2;
inline constexpr TShiftState ssLeft = 1u << 3;
inline constexpr TShiftState ssRight = 1u << 4;
inline constexpr TShiftState ssMiddle = 1u << 5;
inline constexpr TShiftState ssDouble = 1u << 6;

// A rectangle. For changed cells (the buffer's invalid rectangles) the four values are
// inclusive 1-based columns and rows; for pixels (the canvas) Right and Bottom are exclusive.
struct TTerminalRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    friend bool operator==(const TTerminalRect&, const TTerminalRect&) = default;
};

// The view message that tells the terminal view its buffer changed (hex 7E8A).
inline constexpr std::uint32_t TerminalRepaintMessage = 32394;

class TAdTerminalBuffer;

// Called after cursor operations while the buffer's cursor-moved flag is set, with the
// buffer and the cursor's external row and column.
using TAdTerminalCursorMovedEvent =
    std::function<void(TAdTerminalBuffer* sender, std::int32_t row, std::int32_t col)>;

}  // namespace vantor
