// The Qt canvas's code-point text runs on an offscreen image: the run's background fills its
// cells, each narrow character is inked in its own cell on the grid after a wide one (which
// takes two cells; its own glyph depends on the fonts installed) and nothing is drawn outside
// the run.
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

}  // namespace
}  // namespace vantor
