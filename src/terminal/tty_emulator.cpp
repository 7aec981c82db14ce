/*
 * Turns received bytes into teletype actions on its own terminal buffer and paints that buffer
 * onto the view. ProcessBlock either hands runs of printable bytes straight to the buffer or,
 * while an OnProcessChar handler is set, passes each byte through the handler and its commands
 * first. LazyPaint and Paint first take over the view's colours through SyncColors, which can
 * request a full repaint. PaintRow then draws one row as runs of cells that share attributes and
 * colours.
 */
#include "terminal/tty_emulator.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "platform/message_loop.h"
#include "terminal/canvas.h"

namespace vantor {

namespace {

// First byte at or after p that is below 32 (end when none). Looks at eight bytes at a time:
// the expression is non-zero exactly when one of the eight is below 32.
const std::uint8_t* FindControl(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        // memcpy reads the eight bytes whatever their alignment.
        std::memcpy(&word, p, sizeof word);
        // On a hit the word is not skipped: the byte loop below finds which of the eight bytes it
        // is, and it also covers the last fewer than eight bytes.
        if (((word - ones * 32) & ~word & highs) != 0) break;
        p += 8;
    }
    while (p < end && *p >= 32) ++p;
    return p;
}

// Bold brightens a colour: red, green and blue each gain 128, capped at 255.
TColor Brighten(TColor color) {
    // The top byte passes through unchanged, and only the three colour bytes are brightened. For
    // example, Rgb(205, 0, 0) becomes red 255 (333 capped), green 128 and blue 128.
    TColor result = color & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const TColor part = std::min<TColor>(((color >> shift) & 0xFFu) + 128u, 255u);
        result |= part << shift;
    }
    return result;
}

}  // namespace

TAdTTYEmulator::TAdTTYEmulator(TDizBaseComponent* owner) : TAdTerminalEmulator(owner) {
    buffer_ = std::make_unique<TAdTerminalBuffer>();
    // Forwards the buffer's cursor-moved notifications, with the external row and column, to
    // CursorMoved.
    buffer_->SetCursorMovedCallback([this](TAdTerminalBuffer* sender, std::int32_t row,
                                           std::int32_t col) { CursorMoved(sender, row, col); });
}

TAdEmuCommand TAdTTYEmulator::ControlCommand(std::uint8_t ch) {
    switch (ch) {
        case 7:
            return ecBell;
        case 8:
            return ecBackspace;
        case 9:
            return ecTabHorz;
        case 10:
            return ecLF;
        case 13:
            return ecCR;
        // Every other byte below 32 has no command, matching the handler-free path of
        // ProcessBlock.
        default:
            return ecNone;
    }
}

bool TAdTTYEmulator::NeedsUpdate() {
    return buffer_->HasInvalidRect() || fullRepaint_ || buffer_->GetCursorMoved();
}

void TAdTTYEmulator::ClearScreen() {
    buffer_->EraseScreen();
}

void TAdTTYEmulator::ClearAll() {
    buffer_->EraseAll();
}

void TAdTTYEmulator::KeyPress(std::uint8_t& ch) {
    // ch is passed by reference, so the caller also sees 127 in place of 8.
    if (ch == 8) ch = 127;
    SendChar(ch, true, csKeyboard);
}

void TAdTTYEmulator::ProcessBlock(const std::uint8_t* data, std::int32_t count,
                                  TAdCharSource source) {
    if (data == nullptr || count <= 0) return;
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + count;
    TAdTerminalBuffer& b = *buffer_;

    if (!onProcessChar_) {
        // Runs of characters go to the buffer a row segment at a time; control bytes act
        // one by one.
        while (p < end) {
            if (*p >= 32) {
                // The search starts after p because *p is already known to be printable; bytes 32
                // to 255, 127 included, are all written as characters.
                const std::uint8_t* q = FindControl(p + 1, end);
                b.WriteChars({p, static_cast<std::size_t>(q - p)});
                p = q;
                continue;
            }
            switch (*p) {
                case 7:
                    MessageBeep();
                    break;
                case 8:
                    b.Backspace();
                    break;
                case 9:
                    b.TabHorz();
                    break;
                case 10:
                    b.LineFeed();
                    break;
                case 13:
                    b.CarriageReturn();
                    break;
                default:
                    break;
            }
            ++p;
        }
        return;
    }

    for (; p < end; ++p) {
        std::string replaceWith(1, static_cast<char>(*p));
        // Cleared for each byte so that one byte's commands are not run again for the next. They
        // run before replaceWith's characters, and an empty replaceWith drops the byte.
        commands_.Clear();
        onProcessChar_(this, *p, replaceWith, commands_, source);
        ExecuteCommands(commands_);
        for (const char c : replaceWith) {
            const auto ch = static_cast<std::uint8_t>(c);
            if (ch < 32) {
                // On this path a bell goes through ExecuteCommand(ecBell) rather than MessageBeep.
                ExecuteCommand(ControlCommand(ch), nullptr);
            } else {
                b.WriteChar(ch);
            }
        }
    }
}

void TAdTTYEmulator::SyncColors(TAdTerminalHost& view) {
    TAdTerminalBuffer& b = *buffer_;
    // Only a difference from the buffer's current colours triggers the update. The defaults and
    // the current colours then all take the view's values, and the whole screen is marked for
    // repainting.
    if (view.Color() == b.BackColor() && view.FontColor() == b.ForeColor()) return;
    b.SetDefBackColor(view.Color());
    b.SetDefForeColor(view.FontColor());
    b.SetBackColor(view.Color());
    b.SetForeColor(view.FontColor());
    fullRepaint_ = true;
}

void TAdTTYEmulator::LazyPaint() {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    SyncColors(*view);
    // exchange reads and clears the flag in one step, so later lazy paints draw only changes until
    // the colours change again.
    PaintChanges(*view, std::exchange(fullRepaint_, false), 0);
}

void TAdTTYEmulator::Paint() {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    SyncColors(*view);
    PaintClip(*view);
}

void TAdTTYEmulator::PaintRow(TAdTerminalHost& view, TTerminalCanvas& canvas, std::int32_t row,
                              std::int32_t fromCol, std::int32_t toCol) {
    TRowPaint p;
    if (!BeginPaintRow(view, row, fromCol, toCol, p)) return;
    const std::uint8_t* chars = buffer_->GetCharRow(row);
    if (chars == nullptr) return;

    // BeginPaintRow supplies 1-based columns; the per-cell arrays are 0-based. For cells whose
    // attributes are A A B B B, the loop paints two runs, of lengths 2 and 3.
    std::int32_t first = p.FromCol - 1;  // 0-based index of the run's first cell
    const std::int32_t last = p.ToCol - 1;
    while (first <= last) {
        const TAdCharAttrs a = p.Attrs[first];
        const TColor fore = p.Fores[first];
        const TColor back = p.Backs[first];
        std::int32_t end = first + 1;
        while (end <= last && p.Attrs[end] == a && p.Fores[end] == fore && p.Backs[end] == back) {
            ++end;
        }
        const std::int32_t length = end - first;

        // Reverse and Selected cancel each other, so a selected reversed cell is drawn in its
        // normal colours.
        const bool reversed = ((a & tcaReverse) != 0) != ((a & tcaSelected) != 0);
        TColor brush = reversed ? fore : back;
        TColor text = reversed ? back : fore;
        if ((a & tcaInvisible) != 0) {
            // Text in the brush colour makes the characters vanish into their background.
            text = brush;
        } else if ((a & tcaBold) != 0) {
            (reversed ? brush : text) = Brighten(fore);
        }
        // The external column is first + 1. With first 9, OriginCol 3 and CellWidth 8, the run
        // starts at pixel (10 - 3) * 8 = 56; right is exclusive.
        const std::int32_t left = (first + 1 - p.OriginCol) * p.CellWidth;
        const std::int32_t right = left + p.CellWidth * length;
        canvas.TextRun(
            {left, p.Top, right, p.Bottom},
            std::span<const std::uint8_t>(chars + first, static_cast<std::size_t>(length)),
            p.CellWidth, text, brush, a);
        if ((a & tcaUnderline) != 0) canvas.Line(left, p.Bottom - 2, right, p.Bottom - 2, text);
        if ((a & tcaStrikethrough) != 0) {
            // The row's vertical middle: Top 32 and Bottom 48 give 40.
            const std::int32_t y = p.Top + (p.Bottom - p.Top) / 2;
            canvas.Line(left, y, right, y, text);
        }
        first = end;
    }
}

}  // namespace vantor
