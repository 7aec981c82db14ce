/*
 * Implements TTextCanvas, which records painting in a grid of character cells instead of pixels,
 * and gives the base canvas a default for code-point runs. Each drawing call maps a pixel to a
 * cell through CellAtPixel, which applies the clip rectangle and the grid bounds, then writes into
 * that cell and bumps a call counter (the two text runs share one). SetTextStyle stores a style
 * that later code-point runs copy into each cell. Cell, Row, RowUtf8, Text and PaintedRows only
 * read cells_, and Reset blanks it.
 */
#include "terminal/canvas.h"

#include <algorithm>
#include <stdexcept>

#include "terminal/code_page.h"
#include "terminal/vt_unicode.h"

namespace vantor {

// Turns each code point into one byte cell and passes the bytes to TextRun: U+0000 becomes a
// blank, anything outside 16 bits or the 8-bit table becomes '?', and a wide character gets a
// blank second cell so that later characters keep their columns.
void TTerminalCanvas::TextRunCodePoints(const TTerminalRect& rect, std::u32string_view text,
                                        std::int32_t advance, TColor textColor, TColor brushColor,
                                        TAdCharAttrs attrs) {
    std::string cells;
    for (const char32_t c : text) {
        const std::int32_t width = c == 0 ? 1 : VTCharWidth(c);
        // A byte cell cannot carry a zero-width character, so one following another character is
        // dropped; at the very start of a run it still takes a cell.
        if (width == 0 && !cells.empty()) continue;
        std::uint8_t b = ' ';
        if (c != 0 && (c > 0xFFFF || !UnicodeToTerminalChar(static_cast<char16_t>(c), b))) {
            b = '?';
        }
        cells.push_back(static_cast<char>(b));
        if (width == 2) cells.push_back(' ');
    }
    TextRun(rect,
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(cells.data()),
                                          cells.size()),
            advance, textColor, brushColor, attrs);
}

// Counts are clamped to 0 and cell sizes to at least 1, so CellAtPixel never divides by zero; the
// clip starts as the whole grid, e.g. 80 x 24 cells of 8 x 12 give 640 x 288 pixels.
TTextCanvas::TTextCanvas(std::int32_t cols, std::int32_t rows, std::int32_t cellWidth,
                         std::int32_t cellHeight)
    : cols_(std::max(cols, 0)),
      rows_(std::max(rows, 0)),
      cellWidth_(std::max(cellWidth, 1)),
      cellHeight_(std::max(cellHeight, 1)),
      clip_{0, 0, cols_ * cellWidth_, rows_ * cellHeight_},
      cells_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_)) {}

bool TTextCanvas::InClip(std::int32_t x, std::int32_t y) const {
    return x >= clip_.Left && x < clip_.Right && y >= clip_.Top && y < clip_.Bottom;
}

TTextCanvas::TCell* TTextCanvas::CellAtPixel(std::int32_t x, std::int32_t y) {
    // The negative test comes first because division truncates toward zero: x = -3 with 8-pixel
    // cells would otherwise land in column 0.
    if (x < 0 || y < 0 || !InClip(x, y)) return nullptr;
    const std::int32_t col = x / cellWidth_;
    const std::int32_t row = y / cellHeight_;
    if (col >= cols_ || row >= rows_) return nullptr;
    return &cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
                   static_cast<std::size_t>(col)];
}

void TTextCanvas::FillRect(const TTerminalRect& rect, TColor color) {
    ++fillCalls_;
    // A cell belongs to the rectangle when its top-left pixel does.
    const std::int32_t firstCol = std::max(0, (rect.Left + cellWidth_ - 1) / cellWidth_);
    // Rounding up picks the first cell whose top-left pixel lies inside: Left = 10 with 8-pixel
    // cells gives (10 + 7) / 8 = 2, starting at pixel 16, because cell 1 starts at 8.
    const std::int32_t firstRow = std::max(0, (rect.Top + cellHeight_ - 1) / cellHeight_);
    for (std::int32_t row = firstRow; row < rows_ && row * cellHeight_ < rect.Bottom; ++row) {
        for (std::int32_t col = firstCol; col < cols_ && col * cellWidth_ < rect.Right; ++col) {
            if (TCell* cell = CellAtPixel(col * cellWidth_, row * cellHeight_)) {
                *cell = TCell{};
                cell->BrushColor = color;
                cell->TextColor = color;
                cell->Painted = true;
            }
        }
    }
}

void TTextCanvas::TextRun(const TTerminalRect& rect, std::span<const std::uint8_t> chars,
                          std::int32_t advance, TColor textColor, TColor brushColor,
                          TAdCharAttrs attrs) {
    ++textRunCalls_;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Each byte lands in the cell under its own pixel, so with an advance wider than a cell
        // the cells in between keep what they had.
        const std::int32_t x = rect.Left + static_cast<std::int32_t>(i) * advance;
        if (x >= rect.Right) break;
        if (TCell* cell = CellAtPixel(x, rect.Top)) {
            cell->Char = chars[i];
            cell->Text.assign(1, TerminalCharToUnicode(chars[i]));
            cell->TextColor = textColor;
            cell->BrushColor = brushColor;
            cell->Attrs = attrs;
            cell->Lines = 0;
            cell->Painted = true;
        }
    }
}

void TTextCanvas::TextRunCodePoints(const TTerminalRect& rect, std::u32string_view text,
                                    std::int32_t advance, TColor textColor, TColor brushColor,
                                    TAdCharAttrs attrs) {
    ++textRunCalls_;
    std::int32_t x = rect.Left;
    TCell* last = nullptr;
    for (const char32_t c : text) {
        const std::int32_t width = c == 0 ? 1 : VTCharWidth(c);
        // A combining mark joins the Text of the character last drawn in this run; other
        // zero-width characters, and marks whose base cell was clipped away, are dropped.
        if (width == 0) {
            if (last != nullptr && IsCombiningMark(c)) last->Text.push_back(c);
            continue;
        }
        if (x >= rect.Right) break;
        last = nullptr;
        // A character covers width advances; with a wider advance than the cells (a row of
        // double size) the further cells it covers are shown like a wide character's right
        // half.
        const std::int32_t end = x + width * advance;
        // Walks the character's span one cell width at a time: part 0 gets the character, further
        // parts a blank with empty Text. With advance 16 and 8-pixel cells a narrow character
        // fills two cells.
        for (std::int32_t part = 0; x < end; ++part, x += cellWidth_) {
            TCell* cell = x < rect.Right ? CellAtPixel(x, rect.Top) : nullptr;
            if (cell == nullptr) continue;
            std::uint8_t b = '?';
            if (c <= 0xFFFF && UnicodeToTerminalChar(static_cast<char16_t>(c), b) && b < 32) {
                b = '?';
            }
            cell->Char = part == 0 ? (c == 0 ? ' ' : b) : ' ';
            cell->Text = part == 0 ? std::u32string(1, c == 0 ? U' ' : c) : std::u32string();
            cell->TextColor = textColor;
            cell->BrushColor = brushColor;
            cell->Attrs = attrs;
            cell->AttrsEx = attrsEx_;
            cell->LineSize = lineSize_;
            cell->Lines = 0;
            cell->Painted = true;
            if (part == 0) last = cell;
        }
        // Snaps to the span's end even when the cell steps overshoot it: advance 12 with 8-pixel
        // cells leaves x at 16 after the loop, reset here to 12.
        x = end;
    }
}

void TTextCanvas::Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                       TColor /*color*/) {
    ++lineCalls_;
    if (y1 != y2) return;  // the emulators draw horizontal lines only
    // Only the height within the cell decides the mark: with 12-pixel cells y1 = 22 gives 22 % 12
    // = 10, the underline row, while y1 = 18 gives 6, strike-through.
    const std::uint8_t mark = (y1 % cellHeight_ == cellHeight_ - 2) ? UnderlineMark : StrikeMark;
    const std::int32_t from = std::min(x1, x2);
    const std::int32_t to = std::max(x1, x2);
    // Starts at the left edge of the cell holding from and tests each cell at from or its left
    // edge: from = 10, to = 30 with 8-pixel cells marks columns 1, 2 and 3.
    for (std::int32_t x = from - from % cellWidth_; x < to; x += cellWidth_) {
        if (TCell* cell = CellAtPixel(std::max(x, from), y1)) cell->Lines |= mark;
    }
}

void TTextCanvas::SetClipRect(const TTerminalRect& rect) {
    // Stored as given; CellAtPixel still rejects pixels beyond the grid, so a clip larger than the
    // grid reaches no further cells.
    clip_ = rect;
}

const TTextCanvas::TCell& TTextCanvas::Cell(std::int32_t col, std::int32_t row) const {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_) {
        throw std::out_of_range("TTextCanvas::Cell: outside the grid");
    }
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
                  static_cast<std::size_t>(col)];
}

std::string TTextCanvas::Row(std::int32_t row) const {
    std::string text;
    if (row < 0 || row >= rows_) return text;
    text.reserve(static_cast<std::size_t>(cols_));
    for (std::int32_t col = 0; col < cols_; ++col) {
        text.push_back(static_cast<char>(Cell(col, row).Char));
    }
    return text;
}

std::string TTextCanvas::RowUtf8(std::int32_t row) const {
    std::string text;
    if (row < 0 || row >= rows_) return text;
    for (std::int32_t col = 0; col < cols_; ++col) {
        for (const char32_t c : Cell(col, row).Text) AppendUtf8(text, c);
    }
    return text;
}

std::string TTextCanvas::Text() const {
    std::string text;
    for (std::int32_t row = 0; row < rows_; ++row) {
        text += Row(row);
        text.push_back('\n');
    }
    return text;
}

void TTextCanvas::Reset() {
    // The clip rectangle and the text style are kept.
    std::fill(cells_.begin(), cells_.end(), TCell{});
    textRunCalls_ = fillCalls_ = lineCalls_ = 0;
}

std::vector<std::int32_t> TTextCanvas::PaintedRows() const {
    std::vector<std::int32_t> rows;
    for (std::int32_t row = 0; row < rows_; ++row) {
        for (std::int32_t col = 0; col < cols_; ++col) {
            // Painted is set by FillRect and the text runs but not by Line, so a row crossed only
            // by lines is not listed; rows come out ascending, each once.
            if (Cell(col, row).Painted) {
                rows.push_back(row);
                break;
            }
        }
    }
    return rows;
}

}  // namespace vantor
