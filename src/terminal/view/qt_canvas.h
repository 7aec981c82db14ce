// The terminal canvas on a Qt paint device: the view's back buffer, painted with QPainter.
//
// Characters are the 8-bit codes of the buffer; they are shown through the view's 8-bit
// character table (TerminalCharToUnicode) and drawn as one glyph run per call, each glyph
// placed exactly one cell advance after the previous, so text stays on the cell grid whatever
// the font's own widths.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRawFont>
#include <QRect>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "terminal/canvas.h"
#include "terminal/code_page.h"

namespace vantor {

inline QColor ToQColor(TColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// The glyphs of the 256 character codes in one font.
class TTerminalGlyphs {
public:
    void SetFont(const QFont& font);
    const QFont& Font() const { return font_; }
    const QRawFont& Raw() const { return raw_; }
    // Glyph index of a code (0 when the font has none: drawn with the font's fallback).
    std::uint32_t Glyph(std::uint8_t ch) const { return glyphs_[ch]; }
    qreal Ascent() const { return ascent_; }

private:
    QFont font_;
    QRawFont raw_;
    std::array<std::uint32_t, 256> glyphs_{};
    qreal ascent_ = 0;
};

class TQtCanvas : public TTerminalCanvas {
public:
    // Paints on device until End(); the clip starts as the device's whole area.
    void Begin(QPaintDevice* device, const TTerminalGlyphs* glyphs);
    void End();
    bool Active() const { return painter_.isActive(); }

    void FillRect(const TTerminalRect& rect, TColor color) override;
    void TextRun(const TTerminalRect& rect, std::span<const std::uint8_t> chars,
                 std::int32_t advance, TColor textColor, TColor brushColor,
                 TAdCharAttrs attrs) override;
    void TextRunCodePoints(const TTerminalRect& rect, std::u32string_view text,
                           std::int32_t advance, TColor textColor, TColor brushColor,
                           TAdCharAttrs attrs) override;
    // Italic runs are drawn with a synthetic slant (a shear about the baseline, whatever
    // faces the font has); double-size rows scale the glyphs by two.
    void SetTextStyle(TAdCharAttrsEx attrsEx, TAdLineSize lineSize) override {
        attrsEx_ = attrsEx;
        lineSize_ = lineSize;
    }
    void Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
              TColor color) override;
    void SetClipRect(const TTerminalRect& rect) override;
    TTerminalRect ClipRect() const override { return clip_; }

    // The pixels painted since Begin (within the clip).
    QRect Painted() const { return painted_; }

private:
    void Touch(const QRect& rect);
    // A text run's start: its background filled, then, when there is text and a font, the
    // pen set and the glyph lists emptied; false when there is no text to draw.
    bool StartRun(const TTerminalRect& rect, TColor textColor, TColor brushColor, bool hasText);
    // Draws the glyphs a run gathered (glyphIndexes_ at positions_) as one glyph run.
    void DrawGatheredGlyphs();
    // Draws code-point text from (left, top) at advance pixels a cell, in the painter's
    // current coordinates.
    void DrawCodePoints(qreal left, qreal top, qreal right, qreal height, std::u32string_view text,
                        qreal advance);

    QPainter painter_;
    const TTerminalGlyphs* glyphs_ = nullptr;
    TTerminalRect clip_;
    QRect painted_;
    QList<quint32> glyphIndexes_;
    QList<QPointF> positions_;
    TAdCharAttrsEx attrsEx_ = 0;
    TAdLineSize lineSize_ = lsSingle;
};

}  // namespace vantor
