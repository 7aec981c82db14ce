#include "terminal/view/qt_canvas.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QTransform>

#include "terminal/vt_unicode.h"

namespace vantor {

namespace {

QRect ToQRect(const TTerminalRect& r) {
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

}  // namespace

void TTerminalGlyphs::SetFont(const QFont& font) {
    font_ = font;
    raw_ = QRawFont::fromFont(font);
    ascent_ = QFontMetricsF(font).ascent();
    glyphs_.fill(0);
    if (!raw_.isValid()) {
        return;
    }
    QString all;
    for (int ch = 0; ch < 256; ++ch) {
        all.append(QChar(TerminalCharToUnicode(static_cast<std::uint8_t>(ch))));
    }
    const QList<quint32> indexes = raw_.glyphIndexesForString(all);
    for (int ch = 0; ch < 256 && ch < indexes.size(); ++ch) {
        glyphs_[static_cast<std::size_t>(ch)] =
            TerminalCharDrawable(static_cast<std::uint8_t>(ch)) ? indexes[ch] : 0;
    }
}

void TQtCanvas::Begin(QPaintDevice* device, const TTerminalGlyphs* glyphs) {
    glyphs_ = glyphs;
    painter_.begin(device);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    clip_ = TTerminalRect{0, 0, device->width(), device->height()};
    painted_ = QRect();
    attrsEx_ = 0;
    lineSize_ = lsSingle;
}

void TQtCanvas::End() {
    if (painter_.isActive()) {
        painter_.end();
    }
}

void TQtCanvas::Touch(const QRect& rect) {
    painted_ |= rect.intersected(ToQRect(clip_));
}

void TQtCanvas::FillRect(const TTerminalRect& rect, TColor color) {
    const QRect r = ToQRect(rect);
    if (r.isEmpty()) {
        return;
    }
    painter_.fillRect(r, ToQColor(color));
    Touch(r);
}

bool TQtCanvas::StartRun(const TTerminalRect& rect, TColor textColor, TColor brushColor,
                         bool hasText) {
    const QRect r = ToQRect(rect);
    if (!r.isEmpty()) {
        painter_.fillRect(r, ToQColor(brushColor));
        Touch(r);
    }
    if (glyphs_ == nullptr || !hasText) {
        return false;
    }
    glyphIndexes_.clear();
    positions_.clear();
    painter_.setPen(ToQColor(textColor));
    return true;
}

void TQtCanvas::DrawGatheredGlyphs() {
    if (!glyphIndexes_.isEmpty() && glyphs_->Raw().isValid()) {
        QGlyphRun run;
        run.setRawFont(glyphs_->Raw());
        run.setGlyphIndexes(glyphIndexes_);
        run.setPositions(positions_);
        painter_.drawGlyphRun(QPointF(0, 0), run);
    }
}

void TQtCanvas::TextRun(const TTerminalRect& rect, std::span<const std::uint8_t> chars,
                        std::int32_t advance, TColor textColor, TColor brushColor,
                        TAdCharAttrs /*attrs*/) {
    if (!StartRun(rect, textColor, brushColor, !chars.empty())) {
        return;
    }
    const qreal baseline = rect.Top + glyphs_->Ascent();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::uint8_t ch = chars[i];
        const qreal x = rect.Left + static_cast<qreal>(i) * advance;
        const std::uint32_t glyph = glyphs_->Glyph(ch);
        if (glyph != 0) {
            glyphIndexes_.append(glyph);
            positions_.append(QPointF(x, baseline));
        } else if (TerminalCharDrawable(ch)) {
            // A character the font lacks: let Qt find it in a fallback font.
            painter_.setFont(glyphs_->Font());
            painter_.drawText(QPointF(x, baseline), QString(QChar(TerminalCharToUnicode(ch))));
        }
    }
    DrawGatheredGlyphs();
}

void TQtCanvas::TextRunCodePoints(const TTerminalRect& rect, std::u32string_view text,
                                  std::int32_t advance, TColor textColor, TColor brushColor,
                                  TAdCharAttrs /*attrs*/) {
    if (!StartRun(rect, textColor, brushColor, !text.empty())) {
        return;
    }
    const bool italic = (attrsEx_ & tcaxItalic) != 0;
    if (lineSize_ == lsSingle && !italic) {
        DrawCodePoints(rect.Left, rect.Top, rect.Right, rect.Bottom - rect.Top, text, advance);
        return;
    }
    // Drawn in coordinates of their own: on a double-size row the run's cells at half the
    // advance, scaled by two from the run's left edge (and, for double height, from the top
    // of the character's top or bottom half); italic slanted about the baseline.
    const QRect r = ToQRect(rect);
    const qreal height = r.height();
    painter_.save();
    painter_.setClipRect(r, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    QTransform transform;
    qreal localAdvance = advance;
    qreal localRight = rect.Right - rect.Left;
    if (lineSize_ != lsSingle) {
        const qreal top = lineSize_ == lsDoubleBottom ? rect.Top - height : rect.Top;
        transform.translate(rect.Left, top);
        transform.scale(2, lineSize_ == lsDoubleWidth ? 1 : 2);
        localAdvance = advance / 2.0;
        localRight /= 2;
    } else {
        transform.translate(rect.Left, rect.Top);
    }
    if (italic) {
        // x' = x + slant * (baseline - y): the glyph's top leans right, the baseline stays.
        constexpr qreal slant = 0.2;
        const QTransform shear(1, 0, -slant, 1, slant * glyphs_->Ascent(), 0);
        transform = shear * transform;
    }
    painter_.setTransform(transform, true);
    DrawCodePoints(0, 0, localRight, height, text, localAdvance);
    painter_.restore();
}

void TQtCanvas::DrawCodePoints(qreal left, qreal top, qreal right, qreal height,
                               std::u32string_view text, qreal advance) {
    const qreal baseline = top + glyphs_->Ascent();
    painter_.setFont(glyphs_->Font());
    // Characters of the 8-bit table with a glyph in the font go into one glyph run on the
    // cell grid; the others (wide characters, characters with marks, glyphs from fallback
    // fonts) are drawn one by one at their cell, a wide one centred on its two cells.
    qreal x = left;
    std::size_t i = 0;
    while (i < text.size() && x < right) {
        const char32_t c = text[i];
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != 0 && VTCharWidth(text[end]) == 0) ++end;
        const std::int32_t width = c == 0 ? 1 : std::max(VTCharWidth(c), 1);
        std::uint8_t b = 0;
        const bool simple = end == i + 1 && c > 32 && c <= 0xFFFF &&
                            UnicodeToTerminalChar(static_cast<char16_t>(c), b) &&
                            glyphs_->Glyph(b) != 0;
        if (simple) {
            glyphIndexes_.append(glyphs_->Glyph(b));
            positions_.append(QPointF(x, baseline));
        } else if (c > 32) {
            const QString cluster =
                QString::fromUcs4(text.data() + i, static_cast<qsizetype>(end - i));
            painter_.drawText(QRectF(x, top, qreal(width) * advance, height),
                              Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, cluster);
        }
        x += width * advance;
        i = end;
    }
    DrawGatheredGlyphs();
}

void TQtCanvas::Line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                     TColor color) {
    if (x1 == x2 && y1 == y2) {
        return;
    }
    // The end point is excluded: a horizontal line from x1 to x2 covers x1 .. x2 - 1.
    const int ex = x2 == x1 ? x2 : (x2 > x1 ? x2 - 1 : x2 + 1);
    const int ey = y2 == y1 ? y2 : (y2 > y1 ? y2 - 1 : y2 + 1);
    painter_.setPen(ToQColor(color));
    painter_.drawLine(x1, y1, ex, ey);
    Touch(QRect(QPoint(std::min(x1, ex), std::min(y1, ey)),
                QPoint(std::max(x1, ex), std::max(y1, ey))));
}

void TQtCanvas::SetClipRect(const TTerminalRect& rect) {
    clip_ = rect;
    painter_.setClipRect(ToQRect(rect));
}

}  // namespace vantor
