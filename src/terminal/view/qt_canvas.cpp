#include "terminal/view/qt_canvas.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintDevice>

namespace vantor {

namespace {

// Code page 1252 in 0x80 .. 0x9F; the five codes it leaves undefined map to themselves.
constexpr std::array<char16_t, 32> HighTable = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QRect ToQRect(const TTerminalRect& r) {
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// Codes that show a visible character (not blank, not a control code, not one of the codes
// the table leaves undefined).
bool Drawable(std::uint8_t ch) {
    if (ch <= 32 || ch == 127) {
        return false;
    }
    if (ch >= 0x80 && ch < 0xA0) {
        return HighTable[ch - 0x80] > 0xFF;
    }
    return true;
}

}  // namespace

char16_t TerminalCharToUnicode(std::uint8_t ch) {
    if (ch >= 0x80 && ch < 0xA0) {
        return HighTable[ch - 0x80];
    }
    return ch;
}

bool UnicodeToTerminalChar(char16_t ch, std::uint8_t& out) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        out = static_cast<std::uint8_t>(ch);
        return true;
    }
    for (std::size_t i = 0; i < HighTable.size(); ++i) {
        if (HighTable[i] == ch) {
            out = static_cast<std::uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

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
            Drawable(static_cast<std::uint8_t>(ch)) ? indexes[ch] : 0;
    }
}

void TQtCanvas::Begin(QPaintDevice* device, const TTerminalGlyphs* glyphs) {
    glyphs_ = glyphs;
    painter_.begin(device);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    clip_ = TTerminalRect{0, 0, device->width(), device->height()};
    painted_ = QRect();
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

void TQtCanvas::TextRun(const TTerminalRect& rect, std::span<const std::uint8_t> chars,
                        std::int32_t advance, TColor textColor, TColor brushColor,
                        TAdCharAttrs /*attrs*/) {
    const QRect r = ToQRect(rect);
    if (!r.isEmpty()) {
        painter_.fillRect(r, ToQColor(brushColor));
        Touch(r);
    }
    if (glyphs_ == nullptr || chars.empty()) {
        return;
    }
    const qreal baseline = rect.Top + glyphs_->Ascent();
    glyphIndexes_.clear();
    positions_.clear();
    painter_.setPen(ToQColor(textColor));
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::uint8_t ch = chars[i];
        const qreal x = rect.Left + static_cast<qreal>(i) * advance;
        const std::uint32_t glyph = glyphs_->Glyph(ch);
        if (glyph != 0) {
            glyphIndexes_.append(glyph);
            positions_.append(QPointF(x, baseline));
        } else if (Drawable(ch)) {
            // A character the font lacks: let Qt find it in a fallback font.
            painter_.setFont(glyphs_->Font());
            painter_.drawText(QPointF(x, baseline), QString(QChar(TerminalCharToUnicode(ch))));
        }
    }
    if (!glyphIndexes_.isEmpty() && glyphs_->Raw().isValid()) {
        QGlyphRun run;
        run.setRawFont(glyphs_->Raw());
        run.setGlyphIndexes(glyphIndexes_);
        run.setPositions(positions_);
        painter_.drawGlyphRun(QPointF(0, 0), run);
    }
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
