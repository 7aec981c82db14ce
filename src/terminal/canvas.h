// The surface emulators paint on. The Qt view implements it with QPainter; TTextCanvas
// implements it as a grid of character cells for tests and headless programs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/terminal_types.h"

namespace vantor {

// All coordinates are pixels; rectangles exclude their right and bottom edges.
class TTerminalCanvas {
public:
    virtual ~TTerminalCanvas() = default;

    // Fills the rectangle (within the clip area) with the colour.
    virtual void FillRect(const TTerminalRect& rect, TColor color) = 0;
    // Draws one run opaquely: the rectangle is filled with brushColor, then chars are drawn
    // in textColor, the first at rect.Left and each following one exactly advance pixels to
    // the right of the previous, top-aligned at rect.Top. attrs tells the surface which
    // attributes the run carries (underline and strike-through are drawn separately with
    // Line).
    virtual void TextRun(const TTerminalRect& rect, std::span<const std::uint8_t> chars,
                         std::int32_t advance, TColor textColor, TColor brushColor,
                         TAdCharAttrs attrs) = 0;
    // The same for text of code points: each character takes the cells VTCharWidth gives
    // it (a wide one two cells, 2 x advance pixels), a combining mark is drawn over the
    // character before it and U+0000 leaves one cell blank. The base draws each cell's
    // character through the 8-bit table ('?' where the table lacks it) with TextRun.
    virtual void TextRunCodePoints(const TTerminalRect& rect, std::u32string_view text,
                                   std::int32_t advance, TColor textColor, TColor brushColor,
                                   TAdCharAttrs attrs);
    // The style of the text runs that follow: tcaxItalic draws them slanted, and a line size
    // other than lsSingle draws each character at the run's advance (twice the cell width)
    // and, for lsDoubleTop and lsDoubleBottom, at twice the height, of which the run's
    // rectangle shows the top or bottom half. The base ignores it.
    virtual void SetTextStyle(TAdCharAttrsEx /*attrsEx*/, TAdLineSize /*lineSize*/) {}
    // A one-pixel line from (x1, y1) towards (x2, y2), excluding the end point.
    virtual void Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                      TColor color) = 0;
    // Restricts painting to the rectangle; ClipRect reports it.
    virtual void SetClipRect(const TTerminalRect& rect) = 0;
    virtual TTerminalRect ClipRect() const = 0;
};

// A canvas whose pixels are character cells of a fixed size. Each cell remembers the
// character, the text and brush colours, the attributes given with the run and the lines
// drawn through it. Rows render to strings. Counts the calls, so a test can see how many
// runs a paint took.
class TTextCanvas : public TTerminalCanvas {
public:
    // A drawn line through a cell: at the underline height (two pixels above the cell's
    // bottom) or anywhere else (strike-through).
    static constexpr std::uint8_t UnderlineMark = 1;
    static constexpr std::uint8_t StrikeMark = 2;

    struct TCell {
        std::uint8_t Char = ' ';
        // What the cell shows as code points (a character and its combining marks); empty
        // for the right half of a wide character. TextRun sets it from Char.
        std::u32string Text = U" ";
        TColor TextColor = clSilver;
        TColor BrushColor = clBlack;
        TAdCharAttrs Attrs = 0;
        // The text style in force when the run was drawn (SetTextStyle).
        TAdCharAttrsEx AttrsEx = 0;
        TAdLineSize LineSize = lsSingle;
        std::uint8_t Lines = 0;
        bool Painted = false;
    };

    TTextCanvas(std::int32_t cols, std::int32_t rows, std::int32_t cellWidth = 8,
                std::int32_t cellHeight = 12);

    void FillRect(const TTerminalRect& rect, TColor color) override;
    void TextRun(const TTerminalRect& rect, std::span<const std::uint8_t> chars,
                 std::int32_t advance, TColor textColor, TColor brushColor,
                 TAdCharAttrs attrs) override;
    void TextRunCodePoints(const TTerminalRect& rect, std::u32string_view text,
                           std::int32_t advance, TColor textColor, TColor brushColor,
                           TAdCharAttrs attrs) override;
    void SetTextStyle(TAdCharAttrsEx attrsEx, TAdLineSize lineSize) override {
        attrsEx_ = attrsEx;
        lineSize_ = lineSize;
    }
    void Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
              TColor color) override;
    void SetClipRect(const TTerminalRect& rect) override;
    TTerminalRect ClipRect() const override { return clip_; }

    std::int32_t Cols() const { return cols_; }
    std::int32_t Rows() const { return rows_; }
    std::int32_t CellWidth() const { return cellWidth_; }
    std::int32_t CellHeight() const { return cellHeight_; }
    // Cell (col, row), both 0-based; throws std::out_of_range outside the grid.
    const TCell& Cell(std::int32_t col, std::int32_t row) const;
    // The characters of one row (0-based), all columns.
    std::string Row(std::int32_t row) const;
    // The same as UTF-8 from each cell's Text (the right half of a wide character adds
    // nothing).
    std::string RowUtf8(std::int32_t row) const;
    // Every row, each followed by a line feed.
    std::string Text() const;
    // Forgets what was painted (cells back to blank and unpainted) and the call counts.
    void Reset();

    std::int32_t TextRunCalls() const { return textRunCalls_; }
    std::int32_t FillCalls() const { return fillCalls_; }
    std::int32_t LineCalls() const { return lineCalls_; }
    // Rows (0-based) that any call touched since the last Reset.
    std::vector<std::int32_t> PaintedRows() const;

private:
    TCell* CellAtPixel(std::int32_t x, std::int32_t y);
    bool InClip(std::int32_t x, std::int32_t y) const;

    std::int32_t cols_;
    std::int32_t rows_;
    std::int32_t cellWidth_;
    std::int32_t cellHeight_;
    TTerminalRect clip_;
    std::vector<TCell> cells_;
    std::int32_t textRunCalls_ = 0;
    std::int32_t fillCalls_ = 0;
    std::int32_t lineCalls_ = 0;
    TAdCharAttrsEx attrsEx_ = 0;
    TAdLineSize lineSize_ = lsSingle;
};

}  // namespace vantor
