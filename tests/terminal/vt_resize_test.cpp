// TAdVTEmulator on resize, as the window resizes it (width, then height): the cursor stays on
// its line, rows leave to and come back from the scrollback, a narrower width cuts lines
// without leaving half a wide character, and the alternate screen never touches the main
// screen's rows or its scrollback.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/vt_emulator.h"
#include "terminal_test_support.h"

namespace vantor {
namespace {

// Row text (UTF-8) of an absolute row with trailing spaces removed.
std::string Row(const TAdVTEmulator& emu, std::int32_t row) {
    std::string text = emu.CellText(row, 1, emu.Buffer()->ColCount());
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Screen(const TAdVTEmulator& emu) {
    return test::JoinedScreen(emu.Buffer()->RowCount(),
                              [&emu](std::int32_t r) { return Row(emu, r); });
}

// The scrollback from its oldest written row to the newest (row 0), joined by '|'.
std::string Scrollback(const TAdVTEmulator& emu) {
    const TAdTerminalBuffer& b = *emu.Buffer();
    std::string text;
    bool started = false;
    for (std::int32_t row = b.RowCount() - b.SVRowCount() + 1; row <= 0; ++row) {
        const std::string line = Row(emu, row);
        if (!started && line.empty()) continue;
        if (started) text += '|';
        text += line;
        started = true;
    }
    return text;
}

// "1\r\n2\r\n ... n": n numbered lines, the cursor after the last.
std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "\r\n" : "") + std::to_string(i);
    return s;
}

struct Step {
    std::int32_t cols, rows;  // the new size, set as the window sets it
    std::string bytes;        // fed afterwards
};

struct Case {
    const char* name;
    std::int32_t cols, rows;
    std::string input;
    std::vector<Step> steps;
    std::string screen, scrollback;
    std::int32_t row, col;
};

TEST(VtResize, ScreenCursorAndScrollback) {
    const Case cases[] = {
        {"shrinking rows with the cursor at the bottom",
         10,
         6,
         Lines(8),
         {{9, 4, "x"}},
         "5|6|7|8x",
         "1|2|3|4",
         4,
         3},
        {"shrinking rows drops blank rows below the cursor first",
         10,
         6,
         "a\r\nb",
         {{9, 4, "x"}},
         "a|bx",
         "",
         2,
         3},
        {"growing rows brings lines back from the scrollback",
         10,
         4,
         Lines(8),
         {{12, 6, "x"}},
         "3|4|5|6|7|8x",
         "1|2",
         6,
         3},
        {"growing rows without scrollback adds blank rows below",
         10,
         4,
         "a\r\nb",
         {{12, 6, "x"}},
         "a|bx",
         "",
         2,
         3},
        {"a narrower width cuts a wide character at the edge whole",
         10,
         3,
         "abcdefgh\xE4\xB8\xAD",
         {{9, 3, ""}},
         "abcdefgh",
         "",
         1,
         9},
        {"growing on the alternate screen, then leaving it",
         10,
         4,
         Lines(8),
         {{10, 4, "\x1b[?1049h\x1b[HALT"}, {12, 6, "\x1b[H\x1b[2JALT2"}, {12, 6, "\x1b[?1049lx"}},
         "3|4|5|6|7|8x",
         "1|2",
         6,
         3},
        {"shrinking on the alternate screen, then leaving it",
         10,
         6,
         Lines(8),
         {{10, 6, "\x1b[?1049h\x1b[HALT"}, {9, 4, "\x1b[H\x1b[2JALT2"}, {9, 4, "\x1b[?1049lx"}},
         "5|6|7|8x",
         "1|2|3|4",
         4,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeView view(c.cols, c.rows);
        test::RecordingPort port;
        TAdVTEmulator emu;
        emu.SetBuiltIn(true);
        emu.SetTerminal(&view);
        view.port = &port;
        port.replyTerminal = &view;
        emu.Buffer()->tbSetColCount(c.cols);
        emu.Buffer()->tbSetRowCount(c.rows);
        emu.ProcessBlock(c.input, csPort);
        for (const Step& s : c.steps) {
            emu.Buffer()->tbSetColCount(s.cols);
            emu.Buffer()->tbSetRowCount(s.rows);
            emu.ProcessBlock(s.bytes, csPort);
        }
        EXPECT_EQ(Screen(emu), c.screen);
        EXPECT_EQ(Scrollback(emu), c.scrollback);
        EXPECT_EQ(emu.Buffer()->CursorRow(), c.row);
        EXPECT_EQ(emu.Buffer()->CursorCol(), c.col);
    }
}

}  // namespace
}  // namespace vantor
