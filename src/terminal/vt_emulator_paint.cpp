// The VT emulator's painting: what the view asks of it (updates, clearing, blinking, the
// colours) and each row's runs of equal rendition drawn on the canvas, wide characters kept
// whole and combining marks drawn with their base.
#include <algorithm>
#include <utility>

#include "terminal/canvas.h"
#include "terminal/vt_emulator.h"
#include "terminal/vt_unicode.h"

namespace vantor {

namespace {

// Bold brightens a colour: red, green and blue each gain 128, capped at 255 (as the TTY
// emulator shows bold).
TColor Brighten(TColor color) {
    TColor result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const TColor part = std::min<TColor>(((color >> shift) & 0xFFu) + 128u, 255u);
        result |= part << shift;
    }
    return result;
}

// Faint text: halfway between the text colour and the colour behind it.
TColor Faint(TColor text, TColor brush) {
    return ((text >> 1) & 0x7F7F7Fu) + ((brush >> 1) & 0x7F7F7Fu);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The view's side

bool TAdVTEmulator::NeedsUpdate() {
    return buffer_->HasInvalidRect() || fullRepaint_ || buffer_->GetCursorMoved();
}

void TAdVTEmulator::SetTerminal(TAdTerminalHost* view) {
    TAdTerminalEmulator::SetTerminal(view);
    // Cursor moves matter only to a view: without one the buffer calls nothing.
    if (Terminal() != nullptr) {
        buffer_->SetCursorMovedCallback(
            [this](TAdTerminalBuffer* sender, std::int32_t row, std::int32_t col) {
                CursorMoved(sender, row, col);
            });
    } else {
        buffer_->SetCursorMovedCallback(nullptr);
    }
    fullRepaint_ = true;
}

void TAdVTEmulator::ClearScreen() {
    buffer_->ClearScreenRows(1, buffer_->RowCount());
}

void TAdVTEmulator::ClearAll() {
    buffer_->EraseAll();
}

void TAdVTEmulator::BlinkPaint(bool phaseOn) {
    if (blinkOn_ == phaseOn) return;
    blinkOn_ = phaseOn;
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    // Only rows with blinking cells change.
    TAdTerminalBuffer& b = *buffer_;
    for (std::int32_t row = 1; row <= b.RowCount(); ++row) {
        const TAdCharAttrs* attrs = b.GetAttrRow(row);
        if (attrs == nullptr) continue;
        for (std::int32_t c = 0; c < b.ColCount(); ++c) {
            if ((attrs[c] & tcaBlink) != 0) {
                PaintRows(*view, row + (view->FreezeScrollBack() ? 0 : view->VertScrollPosition()),
                          row + (view->FreezeScrollBack() ? 0 : view->VertScrollPosition()), 1,
                          b.ColCount());
                break;
            }
        }
    }
}

bool TAdVTEmulator::HasBlinkingText() {
    TAdTerminalBuffer& b = *buffer_;
    for (std::int32_t row = 1; row <= b.RowCount(); ++row) {
        const TAdCharAttrs* attrs = b.GetAttrRow(row);
        if (attrs == nullptr) continue;
        for (std::int32_t c = 0; c < b.ColCount(); ++c) {
            if ((attrs[c] & tcaBlink) != 0) return true;
        }
    }
    return false;
}

void TAdVTEmulator::SyncColors(TAdTerminalHost& view) {
    TAdTerminalBuffer& b = *buffer_;
    if (view.Color() == b.DefBackColor() && view.FontColor() == b.DefForeColor()) return;
    b.SetDefBackColor(view.Color());
    b.SetDefForeColor(view.FontColor());
    ApplyPen();
    fullRepaint_ = true;
}

void TAdVTEmulator::LazyPaint() {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    SyncColors(*view);
    CheckGeometry();
    const bool full = std::exchange(fullRepaint_, false);
    PaintChanges(*view, full, view->FreezeScrollBack() ? 0 : view->VertScrollPosition());
}

void TAdVTEmulator::Paint() {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    SyncColors(*view);
    PaintClip(*view);
}

void TAdVTEmulator::DrawUnderline(TTerminalCanvas& canvas, std::int32_t left, std::int32_t right,
                                  std::int32_t bottom, TAdCharAttrsEx ex, TColor color) {
    const std::int32_t y = bottom - 2;
    if ((ex & tcaxCurlyUnderline) != 0) {
        // A wave of two pixels' height, one rise or fall every two pixels.
        for (std::int32_t x = left; x < right; x += 2) {
            const std::int32_t from = ((x - left) / 2) % 2 == 0 ? y + 1 : y - 1;
            const std::int32_t to = from == y + 1 ? y - 1 : y + 1;
            canvas.Line(x, from, std::min(x + 2, right), to, color);
        }
        return;
    }
    canvas.Line(left, y, right, y, color);
    if ((ex & tcaxDoubleUnderline) != 0) canvas.Line(left, y - 2, right, y - 2, color);
}

void TAdVTEmulator::PaintRow(TAdTerminalHost& view, TTerminalCanvas& canvas, std::int32_t row,
                             std::int32_t fromCol, std::int32_t toCol) {
    TRowPaint p;
    if (!BeginPaintRow(view, row, fromCol, toCol, p)) return;
    TAdTerminalBuffer& b = *buffer_;
    const std::uint32_t* codes = b.GetCodeRow(row);
    const TAdTerminalBuffer::TCellStyle* styles = b.GetStyleRow(row);
    if (codes == nullptr || styles == nullptr) return;
    const TAdLineSize lineSize = b.LineSize(row);
    // On a row of double size each of its ColCount / 2 columns takes two cells of the
    // view: the row is painted whole (a change to any column moves what the view shows of
    // the others), and what lies right of its last column is blank.
    std::int32_t rowCols = b.ColCount();
    std::int32_t scale = 1;
    if (lineSize != lsSingle) {
        scale = 2;
        rowCols = b.ColCount() / 2;
        p.FromCol = 1;
        p.ToCol = rowCols;
        const std::int32_t blankLeft = (2 * rowCols + 1 - p.OriginCol) * p.CellWidth;
        const std::int32_t blankRight = (b.ColCount() + 1 - p.OriginCol) * p.CellWidth;
        if (blankRight > blankLeft) {
            canvas.FillRect({blankLeft, p.Top, blankRight, p.Bottom},
                            reverseScreen_ ? b.DefForeColor() : b.DefBackColor());
        }
        if (rowCols < 1) return;
    }
    const std::int32_t advance = p.CellWidth * scale;
    // A wide character's right half is painted with its left half.
    if (p.FromCol > 1 && codes[p.FromCol - 1] == TAdTerminalBuffer::WideTailCell) --p.FromCol;

    std::int32_t first = p.FromCol - 1;
    const std::int32_t last = p.ToCol - 1;
    while (first <= last) {
        const TAdCharAttrs a = p.Attrs[first];
        const TColor fore = p.Fores[first];
        const TColor back = p.Backs[first];
        const TAdCharAttrsEx ex = TAdTerminalBuffer::AttrsExOf(styles[first]);
        std::int32_t end = first + 1;
        while (end <= last && p.Attrs[end] == a && p.Fores[end] == fore && p.Backs[end] == back &&
               TAdTerminalBuffer::AttrsExOf(styles[end]) == ex) {
            ++end;
        }
        // Keep a wide character whole.
        if (end <= rowCols - 1 && end > first && codes[end] == TAdTerminalBuffer::WideTailCell) {
            ++end;
        }
        const std::int32_t length = end - first;

        runText_.clear();
        const bool hidden = (a & tcaInvisible) != 0 || ((a & tcaBlink) != 0 && !blinkOn_);
        for (std::int32_t c = first; c < end; ++c) {
            const std::uint32_t v = codes[c];
            if (v == TAdTerminalBuffer::WideTailCell) {
                // Covered by the wide character on its left; alone it shows a blank.
                const bool covered = c > first && codes[c - 1] != TAdTerminalBuffer::WideTailCell &&
                                     VTCharWidth(static_cast<char32_t>(
                                         (codes[c - 1] & TAdTerminalBuffer::ClusterFlag) != 0
                                             ? b.Cluster(codes[c - 1])[0]
                                             : codes[c - 1])) == 2;
                if (!covered) runText_.push_back(0);
                continue;
            }
            char32_t base = static_cast<char32_t>(v);
            const bool cluster = (v & TAdTerminalBuffer::ClusterFlag) != 0;
            if (cluster) base = b.Cluster(v)[0];
            const bool wide = VTCharWidth(base) == 2;
            if (hidden || base < 32 ||
                (wide && (c + 1 >= end || codes[c + 1] != TAdTerminalBuffer::WideTailCell))) {
                runText_.push_back(0);
                continue;
            }
            if (cluster) {
                for (const char32_t m : b.Cluster(v)) {
                    if (m != 0) runText_.push_back(m);
                }
            } else {
                runText_.push_back(base);
            }
        }

        const bool reversed =
            (((a & tcaReverse) != 0) != ((a & tcaSelected) != 0)) != reverseScreen_;
        TColor brush = reversed ? fore : back;
        TColor text = reversed ? back : fore;
        if ((a & tcaBold) != 0 && fore == b.DefForeColor()) {
            (reversed ? brush : text) = Brighten(fore);
        }
        if ((ex & tcaxFaint) != 0) text = Faint(text, brush);
        const std::int32_t left = (scale * first + 1 - p.OriginCol) * p.CellWidth;
        const std::int32_t right = left + advance * length;
        canvas.SetTextStyle(ex, lineSize);
        canvas.TextRunCodePoints({left, p.Top, right, p.Bottom}, runText_, advance, text, brush, a);
        if (!hidden) {
            // A character of double height has its underline in the bottom half and its
            // strike-through where the halves meet.
            if ((a & tcaUnderline) != 0 && lineSize != lsDoubleTop) {
                DrawUnderline(canvas, left, right, p.Bottom, ex, text);
            }
            if ((a & tcaStrikethrough) != 0) {
                const std::int32_t y = lineSize == lsDoubleTop ? p.Bottom - 1
                                       : lineSize == lsDoubleBottom
                                           ? p.Top
                                           : p.Top + (p.Bottom - p.Top) / 2;
                canvas.Line(left, y, right, y, text);
            }
        }
        first = end;
    }
}

}  // namespace vantor
