// The Qt canvas's code-point text runs on an offscreen image: the run's background fills its
// cells, each narrow character is inked in its own cell on the grid after a wide one (which
// takes two cells; its own glyph depends on the fonts installed) and nothing is drawn outside
// the run. Rows of double size draw their characters twice as wide (and tall), italic text
// leans.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>

#include <memory>
#include <string_view>

#include "gui_test_support.h"
#include "terminal/view/qt_canvas.h"

namespace vantor {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new guitest::TGuiEnvironment);

// Pixels of the text colour within columns [x0, x1) of the image.
int InkBetween(const QImage& image, int x0, int x1, QRgb ink) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = x0; x < x1; ++x) n += image.pixel(x, y) == ink ? 1 : 0;
    }
    return n;
}

TEST(VtQtCanvas, CodePointRunsStayOnTheCellGrid) {
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(14);
    TTerminalGlyphs glyphs;
    glyphs.SetFont(font);
    constexpr int cell = 10;
    QImage image(12 * cell, 18, QImage::Format_RGB32);
    image.fill(Qt::black);
    const TColor white = 0xFFFFFF;
    const TColor blue = 0x800000;
    TQtCanvas canvas;
    canvas.Begin(&image, &glyphs);
    // Cells 1 .. 8: 'M', a wide character, 'M', e with an acute accent, a blank cell, 'M'.
    const std::u32string_view text(U"M\u4E2DMe\u0301\0M", 7);
    canvas.TextRunCodePoints({cell, 0, 9 * cell, 18}, text, cell, white, blue, 0);
    canvas.End();
    const QRgb ink = QColor(Qt::white).rgb();
    const QRgb brush = ToQColor(blue).rgb();
    // The background of the run's cells, and nothing left of it or right of it.
    EXPECT_EQ(image.pixel(cell + 1, 17), brush);
    EXPECT_EQ(image.pixel(9 * cell - 1, 17), brush);
    EXPECT_EQ(InkBetween(image, 0, cell, ink), 0);
    EXPECT_EQ(image.pixel(cell - 1, 17), QColor(Qt::black).rgb());
    EXPECT_EQ(image.pixel(9 * cell, 17), QColor(Qt::black).rgb());
    // Each narrow character is inked in its own cell: M in cell 1, M in cell 4, e in cell 5,
    // M in cell 7; cell 6 stays blank.
    EXPECT_GT(InkBetween(image, 1 * cell, 2 * cell, ink), 0);
    EXPECT_GT(InkBetween(image, 4 * cell, 5 * cell, ink), 0);
    EXPECT_GT(InkBetween(image, 5 * cell, 6 * cell, ink), 0);
    EXPECT_EQ(InkBetween(image, 6 * cell + 2, 7 * cell - 2, ink), 0);
    EXPECT_GT(InkBetween(image, 7 * cell, 8 * cell, ink), 0);
}

// The box the ink of one colour covers: left, top, right, bottom (exclusive); empty when none.
QRect InkBox(const QImage& image, QRgb ink) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == ink) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// Mean x of the ink in rows [y0, y1).
double InkCentre(const QImage& image, int y0, int y1, QRgb ink) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == ink) {
                sum += x;
                ++n;
            }
        }
    }
    return n == 0 ? 0 : sum / n;
}

TEST(VtQtCanvas, DoubleSizeRowsAndItalicText) {
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(28);
    TTerminalGlyphs glyphs;
    glyphs.SetFont(font);
    constexpr int cell = 20;
    constexpr int height = 36;
    const TColor white = 0xFFFFFF;
    const QRgb ink = QColor(Qt::white).rgb();
    // One 'H' on the middle of three rows, its cell one cell wide (single) or two (double).
    const auto draw = [&](TAdCharAttrsEx ex, TAdLineSize size) {
        QImage image(6 * cell, 3 * height, QImage::Format_RGB32);
        image.fill(Qt::black);
        TQtCanvas canvas;
        canvas.Begin(&image, &glyphs);
        canvas.SetTextStyle(ex, size);
        // 'H' and a blank cell after it, into which a slanted H may lean.
        const int advance = size == lsSingle ? cell : 2 * cell;
        canvas.TextRunCodePoints({2 * cell, height, 2 * cell + 2 * advance, 2 * height}, U"H ",
                                 advance, white, 0, 0);
        canvas.End();
        return image;
    };
    const QRect single = InkBox(draw(0, lsSingle), ink);
    ASSERT_FALSE(single.isEmpty());
    struct Case {
        const char* name;
        TAdLineSize size;
        bool taller;  // the ink covers more rows than the single glyph's
    };
    const Case cases[] = {
        {"double width", lsDoubleWidth, false},
        {"double height, top half", lsDoubleTop, true},
        {"double height, bottom half", lsDoubleBottom, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect box = InkBox(draw(0, c.size), ink);
        ASSERT_FALSE(box.isEmpty());
        // Twice as wide, and never outside the run's two cells of its row.
        EXPECT_GE(box.width(), single.width() * 3 / 2);
        EXPECT_GE(box.left(), 2 * cell);
        EXPECT_LE(box.right(), 4 * cell - 1);
        EXPECT_GE(box.top(), height);
        EXPECT_LE(box.bottom(), 2 * height - 1);
        if (c.taller) {
            EXPECT_GT(box.height(), single.height() / 2 + 1);
        }
    }
    // Italic leans right: the top of the glyph lies right of its foot.
    const QImage upright = draw(0, lsSingle);
    const QImage italic = draw(tcaxItalic, lsSingle);
    const QRect box = InkBox(italic, ink);
    ASSERT_FALSE(box.isEmpty());
    const int third = box.height() / 3;
    const double lean = InkCentre(italic, box.top(), box.top() + third, ink) -
                        InkCentre(italic, box.bottom() + 1 - third, box.bottom() + 1, ink);
    const double uprightLean =
        InkCentre(upright, single.top(), single.top() + third, ink) -
        InkCentre(upright, single.bottom() + 1 - third, single.bottom() + 1, ink);
    EXPECT_GT(lean, uprightLean + 1.0);
}

}  // namespace
}  // namespace vantor
