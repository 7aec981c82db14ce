// TAdVTEmulator: bytes in, screen cells (characters, colours, attributes), cursor, modes and
// replies out; the alternate screen, resizing, painting code-point cells, pastes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/vt_emulator.h"
#include "terminal/vt_unicode.h"
#include "terminal_test_support.h"

namespace vantor {
namespace {

using test::FakeView;
using test::RecordingPort;

// Row text (UTF-8) of an absolute row with trailing spaces removed.
std::string VtRow(const TAdVTEmulator& emu, std::int32_t row) {
    // Columns are 1-based and the row number is absolute: 1 is the top screen row, while 0, -1 and
    // so on reach into the scrollback, as the alternate-screen and scrollback tests read them.
    std::string text = emu.CellText(row, 1, emu.Buffer()->ColCount());
    // For a row of only spaces, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased and a blank row reads as "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The screen's rows joined by '|', trailing empty rows dropped.
std::string VtScreen(const TAdVTEmulator& emu) {
    // Each row is trimmed by VtRow, so a row holding only spaces counts as empty. For example,
    // "ab\r\ncd" on a four-row screen gives "ab|cd" with no trailing separators.
    return test::JoinedScreen(emu.Buffer()->RowCount(),
                              [&emu](std::int32_t r) { return VtRow(emu, r); });
}

// An emulator of the given size attached to a view whose port records replies.
struct VtTerminal {
    // The default 80 by 24 size is the one the reply and mode tests use; every other test passes
    // its own size.
    explicit VtTerminal(std::int32_t cols = 80, std::int32_t rows = 24) : view(cols, rows) {
        emu.SetBuiltIn(true);
        // The emulator reads and paints through this view, so the view must exist before the
        // emulator is given it; member order below ensures that.
        emu.SetTerminal(&view);
        // Replies travel view to port, and the port records them in sent only while its
        // replyTerminal is this view; the Replies test clears it to show that nothing is sent
        // otherwise.
        view.port = &port;
        port.replyTerminal = &view;
        // The buffer is sized to the same columns and rows as the view, so screen and canvas
        // coordinates line up cell for cell.
        emu.Buffer()->tbSetColCount(cols);
        emu.Buffer()->tbSetRowCount(rows);
    }
    // Every call is one block from the port. Parser state (a half-read sequence, UTF-8 character
    // or OSC string) carries over to the next call, which the split-block test relies on.
    void Feed(std::string_view bytes) { emu.ProcessBlock(bytes, csPort); }
    TAdTerminalBuffer& Buf() { return *emu.Buffer(); }

    // Declared before emu, view and port are constructed first and destroyed after it, so the
    // emulator's pointer to the view never outlives the view.
    FakeView view;
    RecordingPort port;
    TAdVTEmulator emu;
};

// Each case builds a fresh terminal of its own size, feeds the input, and compares the trimmed
// screen and the 1-based cursor.
TEST(VtEmulator, ScreenAndCursor) {
    struct Case {
        const char* name;
        std::int32_t cols, rows;
        std::string input;
        std::string screen;
        // The cursor's row and column after the input, both 1-based.
        std::int32_t row, col;
    };
    // Ten 'a's fill a ten-column row exactly, which is what the wrap cases need.
    const std::string a10(10, 'a');
    // Worked trace of "CNL CPL CHA HPA VPA": CUP to 2;5, CNL to 3;1 writes a, CPL 2 to 1;1 writes
    // b, CHA 5 writes c, HPA 3 writes d, VPA 4 keeps column 4 and writes e, leaving the cursor at
    // 4;5. In "invalid UTF-8", each bad or truncated sequence becomes one U+FFFD, but the encoded
    // surrogate's three bytes give three, so 16 cells are written and the cursor ends at 17.
    const Case cases[] = {
        {"plain text and CR LF", 10, 4, "ab\r\ncd", "ab|cd", 2, 3},
        {"delayed wrap waits at the last column", 10, 4, a10, a10, 1, 10},
        {"the next character wraps", 10, 4, a10 + "b", a10 + "|b", 2, 2},
        {"CR cancels the pending wrap", 10, 4, a10 + "\rb", "b" + a10.substr(1), 1, 2},
        {"no autowrap overwrites the last column", 10, 4, "\x1b[?7l" + a10 + "xyz", "aaaaaaaaaz", 1,
         10},
        {"CUP and defaults", 10, 4, "\x1b[3;4Hx\x1b[Hy", "y||   x", 1, 2},
        {"CUP clamps and HVP", 10, 4, "\x1b[99;99fx", "|||         x", 4, 10},
        {"CUU CUD CUF CUB", 10, 4, "\x1b[3;3H\x1b[2A\x1b[3C\x1b[1B\x1b[2Dx", "|   x", 2, 5},
        {"CNL CPL CHA HPA VPA", 10, 4, "\x1b[2;5H\x1b[Ea\x1b[2Fb\x1b[5Gc\x1b[3`d\x1b[4de",
         "b d c||a|   e", 4, 5},
        {"ED 0 from the cursor", 10, 3, "abc\r\ndef\r\nghi\x1b[2;2H\x1b[J", "abc|d", 2, 2},
        {"ED 1 to the cursor", 10, 3, "abc\r\ndef\r\nghi\x1b[2;2H\x1b[1J", "|  f|ghi", 2, 2},
        {"ED 2 the whole screen", 10, 3, "abc\r\ndef\x1b[2J", "", 2, 4},
        {"EL 0 1 2", 10, 3, "abcdef\x1b[3G\x1b[K\r\nabcdef\x1b[3G\x1b[1K\r\nabc\x1b[2K",
         "ab|   def", 3, 4},
        {"ECH stays on the row", 6, 3, "abcdef\r\nghi\x1b[1;3H\x1b[99X", "ab|ghi", 1, 3},
        {"ICH and DCH", 10, 3, "abcdef\x1b[1;2H\x1b[2@\x1b[1;6H\x1b[P", "a  bcef", 1, 6},
        {"IL keeps the cursor", 10, 4, "1\r\n2\r\n3\x1b[2;3H\x1b[L", "1||2|3", 2, 3},
        {"DL pulls rows up", 10, 4, "1\r\n2\r\n3\x1b[1;3H\x1b[2M", "3", 1, 3},
        {"scroll region: LF at the bottom margin", 10, 5,
         "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\nx", "1|3|4|x|5", 4, 2},
        {"region: RI at the top margin", 10, 5, "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1bMx",
         "1|x|2|3|5", 2, 2},
        {"LF below the region does not scroll", 10, 5, "1\x1b[2;3r\x1b[5;1H\n\nx", "1||||x", 5, 2},
        {"origin mode addresses within the region", 10, 5, "\x1b[2;4r\x1b[?6h\x1b[1;1Ha\x1b[9;1Hb",
         "|a||b", 4, 2},
        {"DECSTBM homes the cursor", 10, 5, "\x1b[3;3Hx\x1b[2;4r", "||  x", 1, 1},
        {"SU and SD scroll the region", 10, 4, "1\r\n2\r\n3\r\n4\x1b[S\x1b[2T", "||2|3", 4, 2},
        {"IND NEL", 10, 3,
         "ab\x1b"
         "Dc\x1b"
         "Ed",
         "ab|  c|d", 3, 2},
        {"tabs: HT CHT CBT HTS TBC", 30, 3, "\tA\x1b[2IB\x1b[ZC\x1b[3g\x1b[1;5H\x1bH\r\tD",
         "    D   A               C", 1, 6},
        {"DECSC / DECRC", 10, 3,
         "\x1b[2;3H\x1b"
         "7\x1b[Hx\x1b"
         "8y",
         "x|  y", 2, 4},
        {"CSI s / u", 10, 3, "\x1b[2;3H\x1b[s\x1b[Hx\x1b[uy", "x|  y", 2, 4},
        {"IRM inserts", 10, 3, "abc\r\x1b[4hxy", "xyabc", 1, 3},
        {"LNM: LF also returns", 10, 3, "\x1b[20hab\ncd", "ab|cd", 2, 3},
        {"DEC line drawing with SO/SI", 10, 3, "\x1b)0\x0eqx\x0fq\x1b(0l\x1b(Bk",
         "\u2500\u2502q\u250Ck", 1, 6},
        {"UTF-8 text", 10, 3, "h\xC3\xA9llo \xE2\x82\xAC", "h\u00E9llo \u20AC", 1, 8},
        {"wide characters take two cells", 10, 3, "\xE4\xB8\xAD\xE6\x96\x87x", "\u4E2D\u6587x", 1,
         6},
        {"a wide character at the last column wraps first", 5, 3, "abcd\xE4\xB8\xAD", "abcd|\u4E2D",
         2, 3},
        {"combining mark joins the cell before", 10, 3, "e\xCC\x81x", "e\u0301x", 1, 3},
        {"zero-width space is ignored", 10, 3,
         "a\xE2\x80\x8B"
         "b",
         "ab", 1, 3},
        {"invalid UTF-8: one U+FFFD per maximal subpart", 20, 3,
         "a\xC3(b\xE2\x82(c\xF0\x9F\x98(d\xFF"
         "e\xED\xA0\x80"
         "f",
         "a\uFFFD(b\uFFFD(c\uFFFD(d\uFFFD"
         "e\uFFFD\uFFFD\uFFFD"
         "f",
         1, 17},
        {"C0 inside CSI acts", 10, 3, "ab\x1b[\r2Cx", "abx", 1, 4},
        {"CAN aborts a sequence", 10, 3,
         "\x1b[2\x18"
         "Ax",
         "Ax", 1, 3},
        {"OSC, DCS and APC are consumed", 10, 3,
         "a\x1b]2;t\x07"
         "b\x1bPq#0\x1b\\c\x1b_x\x1b\\d",
         "abcd", 1, 5},
        {"unknown sequences are dropped", 10, 3, "a\x1b[?999;5zb\x1b#9c", "abc", 1, 4},
        {"overflowing parameters are bounded", 10, 3,
         "\x1b[" + std::string(100, '9') + ";" + std::string(500, '1') + "Hx", "||         x", 3,
         10},
        {"DECALN", 3, 2, "\x1b#8", "EEE|EEE", 1, 1},
        {"REP repeats the character before", 10, 3, "x\x1b[5by", "xxxxxxy", 1, 8},
        {"REP: once by default, wrapping as text does", 5, 3, "ab\x1b[bc\x1b[4b", "abbcc|ccc", 2,
         4},
        {"REP of line drawing and of a wide character", 10, 3,
         "\x1b(0q\x1b[2b\x1b(B\xE4\xB8\xAD\x1b[b", "\u2500\u2500\u2500\u4E2D\u4E2D", 1, 8},
        {"REP after a control or a sequence repeats nothing", 10, 3, "ab\x1b[C\x1b[3bc\r\x1b[3b",
         "ab c", 1, 1},
        {"UTF-8 C1 controls take no cell", 10, 3,
         "a\xC2\x85\xC2\x9B"
         "b\xC2\x80\xC2\x9F"
         "c",
         "abc", 1, 4},
        {"RIS clears", 10, 3,
         "abc\x1b[2;2H\x1b"
         "c",
         "", 1, 1},
    };
    // SCOPED_TRACE tags every failure with the case name, since the cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(c.cols, c.rows);
        t.Feed(c.input);
        // The screen is compared as joined row text, so colours and attributes are left to the
        // later tests.
        EXPECT_EQ(VtScreen(t.emu), c.screen);
        EXPECT_EQ(t.Buf().CursorRow(), c.row);
        EXPECT_EQ(t.Buf().CursorCol(), c.col);
    }
}

// Every case writes one x at row 1, column 1, and reads that cell's stored colours and attributes.
TEST(VtEmulator, GraphicRendition) {
    struct Case {
        const char* name;
        std::string input;
        TColor fore, back;
        TAdCharAttrs attrs;
    };
    // A TColor keeps red in its lowest byte, as the 24-bit case shows: 38;2;1;2;3 stores 0x030201.
    // This is the value SGR 31 stores; with bold it becomes 0x0000FF.
    constexpr TColor red = 0x0000CD;
    constexpr TColor brightBlue = 0xFF5C5C;
    // In "colon forms", 38:2::10:20:30 has an empty colour-space field before r, g, b and still
    // gives 0x1E140A, while the case without that field reads the same three numbers. "bad
    // extended colour" uses an unknown 38 subtype and must leave the red from 31 in place.
    const Case cases[] = {
        {"defaults", "x", clSilver, clBlack, 0},
        {"bold underline blink reverse invisible strike", "\x1b[1;4;5;7;8;9mx", clSilver, clBlack,
         tcaBold | tcaUnderline | tcaBlink | tcaReverse | tcaInvisible | tcaStrikethrough},
        {"attributes off again", "\x1b[1;4;5;7;8;9m\x1b[22;24;25;27;28;29mx", clSilver, clBlack, 0},
        {"8 colours", "\x1b[31;42mx", red, 0x00CD00, 0},
        {"16 colours", "\x1b[94;101mx", brightBlue, 0x0000FF, 0},
        {"256 colours", "\x1b[38;5;196;48;5;244mx", 0x0000FF, 0x808080, 0},
        {"24-bit colours", "\x1b[38;2;1;2;3;48;2;250;251;252mx", 0x030201, 0xFCFBFA, 0},
        {"colon forms", "\x1b[38:2::10:20:30;48:5:21mx", 0x1E140A, 0xFF0000, 0},
        {"colon form without colour space", "\x1b[38:2:10:20:30mx", 0x1E140A, clBlack, 0},
        {"39 / 49 defaults", "\x1b[31;42m\x1b[39;49mx", clSilver, clBlack, 0},
        {"0 resets everything", "\x1b[1;31;42m\x1b[mx", clSilver, clBlack, 0},
        {"faint keeps the colour (painted dimmer)", "\x1b[2;31mx", red, clBlack, 0},
        {"underline off by 4:0", "\x1b[4m\x1b[4:0mx", clSilver, clBlack, 0},
        {"bad extended colour leaves the pen", "\x1b[31m\x1b[38;7;1mx", red, clBlack, 0},
        {"bold shows a basic colour bright", "\x1b[1;30;41mx", 0x7F7F7F, red, tcaBold},
        {"bold after the colour", "\x1b[31m\x1b[1mx", 0x0000FF, clBlack, tcaBold},
        {"bold with a 256-colour index below 8", "\x1b[1;38;5;4mx", brightBlue, clBlack, tcaBold},
        {"bold keeps other colours", "\x1b[1;38;5;100;48;5;1mx", 0x008787, 0x0000CD, tcaBold},
        {"22 gives the normal colour back", "\x1b[1;31m\x1b[22mx", red, clBlack, 0},
        {"DECRC gives back the bright colour",
         "\x1b[1;32m\x1b"
         "7\x1b[m\x1b"
         "8x",
         0x00FF00, clBlack, tcaBold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(10, 3);
        t.Feed(c.input);
        // Index 0 of the row arrays is column 1, the cell holding the x.
        EXPECT_EQ(t.Buf().GetForeColorRow(1)[0], c.fore);
        EXPECT_EQ(t.Buf().GetBackColorRow(1)[0], c.back);
        EXPECT_EQ(t.Buf().GetAttrRow(1)[0], c.attrs);
    }
}

TEST(VtEmulator, ResetGivesTheDefaultPenWhateverChangedTheBuffers) {
    // CSI m is applied only when the buffer's pen is not already the default one: whatever
    // changed the buffer's pen, fill values or default colours since, the reset gives the
    // default pen to text and erased cells alike.
    struct Case {
        const char* name;
        // The callback changes the buffer directly, bypassing the emulator, to leave its pen or
        // defaults different from what the emulator last set.
        std::function<void(TAdTerminalBuffer&)> change;
        TColor fore;
    };
    // Only "the default colours" expects a different foreground: after SetDefForeColor(clWhite),
    // the default pen itself draws white.
    const Case cases[] = {
        {"nothing", [](auto&) {}, clSilver},
        {"attributes and colours",
         [](auto& b) {
             b.SetCharAttrs(tcaBold);
             b.SetForeColor(0x0000FF);
             b.SetBackColor(0x00FF00);
         },
         clSilver},
        {"fill values only", [](auto& b) { b.SetFillAttributes(tcaReverse, 0x0000FF, 0x00FF00); },
         clSilver},
        {"further attributes", [](auto& b) { b.SetCharAttrsEx(tcaxItalic); }, clSilver},
        {"the default colours", [](auto& b) { b.SetDefForeColor(clWhite); }, clWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(10, 3);
        // A first reset makes the emulator's idea of the pen the default before the buffer is
        // changed behind its back.
        t.Feed("\x1b[m");
        c.change(t.Buf());
        // The x lands in column 1 and EL then erases columns 2 to 10, so the test sees one written
        // cell and several erased ones.
        t.Feed("\x1b[mx\x1b[K");
        // Index 0 is the written x and index 5 an erased cell; both must carry the default pen.
        for (const std::int32_t col : {0, 5}) {
            EXPECT_EQ(t.Buf().GetForeColorRow(1)[col], c.fore) << col;
            EXPECT_EQ(t.Buf().GetBackColorRow(1)[col], clBlack) << col;
            EXPECT_EQ(t.Buf().GetAttrRow(1)[col], 0) << col;
            EXPECT_EQ(t.Buf().GetStyleRow(1)[col], 0u) << col;
        }
    }
}

// Beyond the RGB value, each cell records whether its colour is the default, a palette entry or a
// direct colour, plus further attributes, all packed in the cell's style.
TEST(VtEmulator, ColourKindsAndFurtherAttributes) {
    struct Case {
        const char* name;
        std::string input;
        TColorKind foreKind;
        std::uint8_t foreIndex;
        TColorKind backKind;
        std::uint8_t backIndex;
        TAdCharAttrs attrs;
        TAdCharAttrsEx ex;
    };
    using K = TColorKind;
    constexpr TAdCharAttrs ul = tcaUnderline;
    // "explicit black background" stores Palette 0, not Default, so an explicit black keeps itself
    // when the default colours change. Bold with 31 gives index 9 (1 + 8), and the bright codes 94
    // and 101 give 12 and 9.
    const Case cases[] = {
        {"defaults", "x", K::Default, 0, K::Default, 0, 0, 0},
        {"explicit black background", "\x1b[40mx", K::Default, 0, K::Palette, 0, 0, 0},
        {"basic colours", "\x1b[30;47mx", K::Palette, 0, K::Palette, 7, 0, 0},
        {"bright colours", "\x1b[94;101mx", K::Palette, 12, K::Palette, 9, 0, 0},
        {"256 colours", "\x1b[38;5;196;48;5;16mx", K::Palette, 196, K::Palette, 16, 0, 0},
        {"direct colours", "\x1b[38;2;1;2;3;48:2::0:0:0mx", K::Direct, 0, K::Direct, 0, 0, 0},
        {"39 / 49", "\x1b[31;40m\x1b[39;49mx", K::Default, 0, K::Default, 0, 0, 0},
        {"bold basic colour is its bright entry", "\x1b[1;31mx", K::Palette, 9, K::Default, 0,
         tcaBold, 0},
        {"italic", "\x1b[3mx", K::Default, 0, K::Default, 0, 0, tcaxItalic},
        {"23 italic off", "\x1b[3m\x1b[23mx", K::Default, 0, K::Default, 0, 0, 0},
        {"faint", "\x1b[2mx", K::Default, 0, K::Default, 0, 0, tcaxFaint},
        {"22 faint and bold off", "\x1b[1;2m\x1b[22mx", K::Default, 0, K::Default, 0, 0, 0},
        {"4:1 single", "\x1b[4:1mx", K::Default, 0, K::Default, 0, ul, 0},
        {"4:2 double", "\x1b[4:2mx", K::Default, 0, K::Default, 0, ul, tcaxDoubleUnderline},
        {"4:3 curly", "\x1b[4:3mx", K::Default, 0, K::Default, 0, ul, tcaxCurlyUnderline},
        {"21 double", "\x1b[21mx", K::Default, 0, K::Default, 0, ul, tcaxDoubleUnderline},
        {"4 after curly is single", "\x1b[4:3m\x1b[4mx", K::Default, 0, K::Default, 0, ul, 0},
        {"24 off", "\x1b[4:3m\x1b[24mx", K::Default, 0, K::Default, 0, 0, 0},
        {"4:0 off", "\x1b[21m\x1b[4:0mx", K::Default, 0, K::Default, 0, 0, 0},
        {"0 resets all", "\x1b[2;3;4:3;31;42m\x1b[0mx", K::Default, 0, K::Default, 0, 0, 0},
        {"DECRC gives them back",
         "\x1b[3;4:2;35;44m\x1b"
         "7\x1b[m\x1b"
         "8x",
         K::Palette, 5, K::Palette, 4, ul, tcaxItalic | tcaxDoubleUnderline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(10, 3);
        t.Feed(c.input);
        // One style word holds the foreground and background kinds and indices plus the further
        // attributes; the static helpers unpack it.
        const TAdTerminalBuffer::TCellStyle style = t.Buf().GetStyleRow(1)[0];
        EXPECT_EQ(TAdTerminalBuffer::ForeKindOf(style), c.foreKind);
        // ForeColorKind takes 1-based row and column, so (1, 1) is the same cell as style index 0.
        EXPECT_EQ(t.Buf().ForeColorKind(1, 1), c.foreKind);
        EXPECT_EQ(t.Buf().BackColorKind(1, 1), c.backKind);
        // An index only means something for palette colours, and then the stored RGB must be that
        // palette entry.
        if (c.foreKind == K::Palette) {
            EXPECT_EQ(TAdTerminalBuffer::ForeIndexOf(style), c.foreIndex);
            EXPECT_EQ(t.Buf().GetForeColorRow(1)[0], TerminalPalette(c.foreIndex));
        }
        if (c.backKind == K::Palette) {
            EXPECT_EQ(TAdTerminalBuffer::BackIndexOf(style), c.backIndex);
            EXPECT_EQ(t.Buf().GetBackColorRow(1)[0], TerminalPalette(c.backIndex));
        }
        EXPECT_EQ(t.Buf().GetAttrRow(1)[0], c.attrs);
        EXPECT_EQ(TAdTerminalBuffer::AttrsExOf(style), c.ex);
        // Erased cells take the background and its kind alone.
        t.Feed("\x1b[K");
        EXPECT_EQ(t.Buf().ForeColorKind(1, 5), K::Default);
        // BackColorKind() with no arguments gives the pen's current background kind, which the
        // erased cell must share.
        EXPECT_EQ(t.Buf().BackColorKind(1, 5), t.Buf().BackColorKind());
        EXPECT_EQ(TAdTerminalBuffer::AttrsExOf(t.Buf().GetStyleRow(1)[4]), 0);
    }
}

TEST(VtEmulator, NewViewColoursRecolourOnlyDefaultCells) {
    // An explicit black background (SGR 40) and an explicit silver text (SGR 38;5;7 is not
    // silver, so 38;2 gives it) stay when the view's colours change; the default cells, the
    // erased ones and the scrollback take the new colours.
    VtTerminal t(10, 3);
    // Row 1 gets A on explicit black, B with the default pen and C in explicit silver. After the
    // four LFs the cursor goes down twice and then scrolls twice, pushing row 1 to scrollback row
    // -1.
    t.Feed("\x1b[40mA\x1b[mB\x1b[38;2;192;192;192mC\x1b[m\r\n\n\n\n");
    // On row 3, E has explicit black and EL fills the rest of the row with the default background.
    t.Feed("\x1b[40mE\x1b[m\x1b[K");
    // The view's colours are changed directly, with no call to the emulator; the next paint is
    // where the change is applied.
    t.view.color = clNavy;
    t.view.fontColor = clWhite;
    t.emu.LazyPaint();
    TAdTerminalBuffer& b = t.Buf();
    const std::int32_t top = -1;  // the first row, now in the scrollback
    EXPECT_EQ(b.GetBackColorRow(top)[0], clBlack);
    EXPECT_EQ(b.GetBackColorRow(top)[1], clNavy);
    EXPECT_EQ(b.GetForeColorRow(top)[1], clWhite);
    // C keeps silver because it is a direct colour, not a default one.
    EXPECT_EQ(b.GetForeColorRow(top)[2], clSilver);
    EXPECT_EQ(b.GetBackColorRow(3)[0], clBlack);
    EXPECT_EQ(b.GetBackColorRow(3)[5], clNavy);
    t.emu.LazyPaint();
    // Canvas cells are addressed 0-based as (column, screen row), so (0, 2) is the E on row 3 and
    // (1, 2) an erased cell after it.
    EXPECT_EQ(t.view.canvas.Cell(0, 2).BrushColor, clBlack);
    EXPECT_EQ(t.view.canvas.Cell(1, 2).BrushColor, clNavy);
    // Text written after the change takes the new defaults, explicit black still black.
    t.Feed("\x1b[1;1Hx\x1b[40my");
    EXPECT_EQ(b.GetBackColorRow(1)[0], clNavy);
    EXPECT_EQ(b.GetForeColorRow(1)[0], clWhite);
    EXPECT_EQ(b.GetBackColorRow(1)[1], clBlack);
}

TEST(VtEmulator, PaintsFurtherAttributes) {
    VtTerminal t(10, 3);
    // In order: a is italic; b drops italic and is faint red; c drops faint and has a double
    // underline; d has a curly one; e has 24 then plain 4, so a single underline.
    t.Feed("\x1b[3ma\x1b[23;2;31mb\x1b[22;4:2mc\x1b[4:3md\x1b[24;4me");
    t.emu.LazyPaint();
    const TTextCanvas& canvas = t.view.canvas;
    EXPECT_EQ(canvas.Cell(0, 0).AttrsEx, tcaxItalic);
    EXPECT_EQ(canvas.Cell(1, 0).AttrsEx, tcaxFaint);
    // Faint red is drawn halfway to the black background.
    EXPECT_EQ(canvas.Cell(1, 0).TextColor, 0x000066u);
    // c is red at full strength because SGR 22 ended faint.
    EXPECT_EQ(canvas.Cell(2, 0).TextColor, 0x0000CDu);
    EXPECT_EQ(canvas.Cell(2, 0).AttrsEx, tcaxDoubleUnderline);
    EXPECT_EQ(canvas.Cell(3, 0).AttrsEx, tcaxCurlyUnderline);
    EXPECT_EQ(canvas.Cell(4, 0).Lines, TTextCanvas::UnderlineMark);
    // Double: the underline and one more line above it.
    EXPECT_EQ(canvas.Cell(2, 0).Lines, TTextCanvas::UnderlineMark | TTextCanvas::StrikeMark);
    // Italic alone adds no underline or strike marks.
    EXPECT_EQ(canvas.Cell(0, 0).Lines, 0);
}

// On a 12-column screen, a double-width or double-height row has only 6 addressable columns.
TEST(VtEmulator, DoubleWidthAndHeightLines) {
    struct Case {
        const char* name;
        std::string input;
        TAdLineSize size;       // of row 1
        std::string row;        // row 1's text
        std::int32_t row2Size;  // of row 2
        std::int32_t curRow, curCol;
    };
    const std::string a6(6, 'a');
    // "CUP stops at the half width": column 10 is clamped to 6, the x lands there and the cursor
    // stays at 6 waiting to wrap. "text wraps at the half width": six a's fill the half row and b
    // goes to 2;1, leaving 2;2. "moving down" keeps column 4 as it is, so the x goes to 2;4 and
    // not to a doubled column.
    const Case cases[] = {
        {"ESC # 6 double width", "\x1b#6x", lsDoubleWidth, "x", lsSingle, 1, 2},
        {"ESC # 3 top half", "\x1b#3x", lsDoubleTop, "x", lsSingle, 1, 2},
        {"ESC # 4 bottom half", "\x1b#4x", lsDoubleBottom, "x", lsSingle, 1, 2},
        {"ESC # 5 single again", "\x1b#6\x1b#5x", lsSingle, "x", lsSingle, 1, 2},
        {"the size stays when text is written", "ab\x1b#6cd", lsDoubleWidth, "abcd", lsSingle, 1,
         5},
        {"CUP stops at the half width", "\x1b#6\x1b[1;10Hx", lsDoubleWidth, "     x", lsSingle, 1,
         6},
        {"CUF stops at the half width", "\x1b#6\x1b[20Cx", lsDoubleWidth, "     x", lsSingle, 1, 6},
        {"a cursor beyond the half moves in", "\x1b[1;9H\x1b#6x", lsDoubleWidth, "     x", lsSingle,
         1, 6},
        {"text wraps at the half width", "\x1b#6" + a6 + "b", lsDoubleWidth, a6, lsSingle, 2, 2},
        {"moving down to a single row keeps the column", "\x1b#6abc\x1b[Bx", lsDoubleWidth, "abc",
         lsSingle, 2, 5},
        {"the size moves with its row", "\x1b#6x\x1b[1;1H\x1b[L", lsSingle, "", lsDoubleWidth, 1,
         1},
        {"ED 2 makes rows single", "\x1b#6x\x1b[2J", lsSingle, "", lsSingle, 1, 2},
        {"ED 0 from the first column", "\x1b[2;1H\x1b#6\x1b[1;1H\x1b#3\x1b[J", lsSingle, "",
         lsSingle, 1, 1},
        {"ED 0 keeps the cursor row when it starts later", "\x1b#6ab\x1b[J", lsDoubleWidth, "ab",
         lsSingle, 1, 3},
        {"EL keeps the size", "\x1b#6ab\x1b[2K", lsDoubleWidth, "", lsSingle, 1, 3},
        {"DECALN makes rows single", "\x1b#6\x1b#8", lsSingle, "EEEEEEEEEEEE", lsSingle, 1, 1},
        {"RIS makes rows single",
         "\x1b#6\x1b"
         "c",
         lsSingle, "", lsSingle, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(12, 3);
        t.Feed(c.input);
        // Every case also reads row 2's size, which catches sizes that moved or spread to the
        // wrong row.
        EXPECT_EQ(t.Buf().LineSize(1), c.size);
        EXPECT_EQ(VtRow(t.emu, 1), c.row);
        EXPECT_EQ(t.Buf().LineSize(2), c.row2Size);
        EXPECT_EQ(t.Buf().CursorRow(), c.curRow);
        EXPECT_EQ(t.Buf().CursorCol(), c.curCol);
    }
    // Scrolled into the scrollback the size stays with the row.
    VtTerminal t(12, 3);
    t.Feed("\x1b#6top\r\n\n\n");
    EXPECT_EQ(t.Buf().LineSize(0), lsDoubleWidth);
    EXPECT_EQ(t.Buf().LineSize(3), lsSingle);
}

TEST(VtEmulator, PaintsDoubleSizeRowsAtTwiceTheWidth) {
    VtTerminal t(12, 3);
    // Row 1 is double width with c in red, row 2 is the top half with underlined T, and row 3 is
    // the bottom half.
    t.Feed("\x1b#6ab\x1b[31mc\r\n\x1b#3\x1b[4mT\r\n\x1b#4T");
    t.emu.LazyPaint();
    const TTextCanvas& canvas = t.view.canvas;
    EXPECT_EQ(canvas.RowUtf8(0), "abc   ");  // right halves add nothing
    EXPECT_EQ(canvas.Cell(0, 0).LineSize, lsDoubleWidth);
    EXPECT_EQ(canvas.Cell(1, 0).Text, U"");  // the right half of the doubled a
    // The c in column 3 covers canvas cells 4 and 5, and both are painted in its red.
    EXPECT_EQ(canvas.Cell(4, 0).TextColor, 0x0000CDu);
    EXPECT_EQ(canvas.Cell(5, 0).TextColor, 0x0000CDu);
    EXPECT_EQ(canvas.Cell(0, 1).LineSize, lsDoubleTop);
    EXPECT_EQ(canvas.Cell(0, 2).LineSize, lsDoubleBottom);
    // The underline of a double-height character is in its bottom half only.
    EXPECT_EQ(canvas.Cell(0, 1).Lines, 0);
    EXPECT_EQ(canvas.Cell(0, 2).Lines, TTextCanvas::UnderlineMark);
    // A change to one column repaints the row at its doubled places.
    t.view.canvas.Reset();
    // Column 2 of the double-width row maps to canvas cell 2 (2 × (2 − 1)).
    t.Feed("\x1b[1;2Hz");
    t.emu.LazyPaint();
    EXPECT_EQ(canvas.Cell(2, 0).Text, U"z");
    EXPECT_EQ(canvas.Cell(2, 0).LineSize, lsDoubleWidth);
    // Back to single width: every cell of the row is painted again.
    t.Feed("\x1b#5");
    t.emu.LazyPaint();
    // After ESC # 5 all 12 canvas cells of the row hold single-width content again.
    EXPECT_EQ(canvas.RowUtf8(0), "azc         ");
    EXPECT_EQ(canvas.Cell(1, 0).LineSize, lsSingle);
}

// Each case compares the exact bytes sent back through the port.
TEST(VtEmulator, Replies) {
    struct Case {
        const char* name;
        std::string input;
        std::string reply;
    };
    // In "DSR 6 in origin mode", CUP 2;3 inside the 2..5 region is absolute row 3, but the report
    // counts from the margin and gives 2;3. In the DECRC case, restoring brings origin mode back,
    // so the cursor is put into the new 10..20 region and reports 1;1 relative to it.
    const Case cases[] = {
        {"DA1", "\x1b[c", "\x1b[?1;0c"},
        {"DA2", "\x1b[>c", "\x1b[>1;10;0c"},
        {"DSR 5", "\x1b[5n", "\x1b[0n"},
        {"DSR 6", "\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
        {"DSR 6 in origin mode counts from the margin", "\x1b[2;5r\x1b[?6h\x1b[2;3H\x1b[6n",
         "\x1b[2;3R"},
        {"DECXCPR", "\x1b[2;2H\x1b[?6n", "\x1b[?2;2R"},
        {"DECRC into origin mode puts the cursor into the region",
         "\x1b[1;1H\x1b[?6h\x1b"
         "7\x1b[?6l\x1b[10;20r\x1b"
         "8\x1b[6n",
         "\x1b[1;1R"},
        {"ENQ answerback", "\x05", std::string(DefaultAnswerback)},
        {"nothing for unknown requests", "\x1b[7n\x1b[=c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t;
        t.Feed(c.input);
        EXPECT_EQ(t.port.sent, c.reply);
    }
    // Without being the port's reply terminal the view answers nothing.
    VtTerminal t;
    // Without a reply terminal on the port, DA, DSR and ENQ must all stay silent.
    t.port.replyTerminal = nullptr;
    t.Feed("\x1b[c\x1b[6n\x05");
    EXPECT_EQ(t.port.sent, "");
}

TEST(VtEmulator, ModesTheViewReads) {
    // Each mode as the sequences below set it (the cursor is hidden, the others are on).
    const struct {
        const char* name;
        // A pointer to each const mode getter lets one table check all five modes.
        bool (TAdVTEmulator::*read)() const;
        bool whenSet;
    } modes[] = {
        {"application cursor keys", &TAdVTEmulator::ApplicationCursorKeys, true},
        {"application keypad", &TAdVTEmulator::ApplicationKeypad, true},
        {"bracketed paste", &TAdVTEmulator::BracketedPaste, true},
        {"new-line mode", &TAdVTEmulator::NewLineMode, true},
        {"cursor visible", &TAdVTEmulator::CursorVisible, false},
    };
    VtTerminal t;
    const auto expectModes = [&](bool set) {
        // A getter must read whenSet after the setting sequences and the opposite after the
        // clearing ones; the cursor's is the only one that turns false.
        for (const auto& m : modes) EXPECT_EQ((t.emu.*m.read)(), set == m.whenSet) << m.name;
    };
    expectModes(false);
    // Set in order: DECCKM, DECKPAM, bracketed paste, LNM, and cursor hidden.
    t.Feed("\x1b[?1h\x1b=\x1b[?2004h\x1b[20h\x1b[?25l");
    expectModes(true);
    // Hiding the cursor also reaches the view as ctNone.
    EXPECT_EQ(t.view.cursorType, ctNone);
    t.Feed("\x1b[?1l\x1b>\x1b[?2004l\x1b[20l\x1b[?25h");
    expectModes(false);
    EXPECT_EQ(t.view.cursorType, ctBlock);
    // DECSTR puts the modes back without clearing the screen.
    t.Feed("x\x1b[?1h\x1b[4h\x1b[?6h\x1b[!p");
    EXPECT_FALSE(t.emu.ApplicationCursorKeys());
    EXPECT_FALSE(t.Buf().UseInsertMode());
    EXPECT_FALSE(t.emu.OriginMode());
    EXPECT_EQ(VtRow(t.emu, 1), "x");
}

TEST(VtEmulator, Title) {
    VtTerminal t;
    std::vector<std::string> titles;
    // The callback records each title change, so OSC 1, which only names the icon, can be seen to
    // cause none.
    t.emu.OnTitleChange = [&](const std::string& title) { titles.push_back(title); };
    t.Feed("\x1b]0;one\x07\x1b]2;t\xC3\xA9st\x1b\\\x1b]1;icon\x07\x1b]2;\x07");
    // An invalid UTF-8 byte becomes U+FFFD and the control byte 0x01 is dropped from the title.
    t.Feed("\x1b]2;bad\xC3(\x01x\x07");
    EXPECT_EQ(titles, (std::vector<std::string>{"one", "t\u00E9st", "", "bad\uFFFD(x"}));
    // A title beyond the limit is consumed and dropped; what follows is text again.
    t.Feed("\x1b]2;" + std::string(100000, 'x') + "\x07" + "ok");
    EXPECT_EQ(titles.size(), 4u);
    // The dropped title leaves the previous title in place.
    EXPECT_EQ(t.emu.Title(), "bad\uFFFD(x");
    EXPECT_EQ(VtRow(t.emu, 1), "ok");
    // Bidi controls, line and paragraph separators and other format characters are removed.
    t.Feed(
        "\x1b]2;a\u202Eb\u2066c\u200Bd\u2028e\uFEFFf\u00ADg\u2069\u202A"
        "h\U000E0041\x07");
    // Of the added code points, U+200B, U+00AD, U+FEFF and the tag character are format
    // characters; the others are bidi controls and the line separator.
    EXPECT_EQ(t.emu.Title(), "abcdefgh");
}

TEST(VtEmulator, ErasingFillsWithTheBackgroundOnly) {
    // Every way of making blank cells, with a pen of every attribute, a colour and a red
    // background: the blanks take the red background, the default foreground and no
    // attributes.
    struct Case {
        const char* name;
        std::string input;
        std::int32_t row, col;  // a blank cell
    };
    // "DCH" blanks column 10 because deleting at column 1 shifts a blank in at the row's end.
    // "wrapping at the bottom" writes 11 a's on row 3 of a ten-column screen, so the eleventh
    // wraps and scrolls, leaving column 5 of the new row 3 blank.
    const Case cases[] = {
        {"EL", "abc\x1b[2G\x1b[K", 1, 2},
        {"EL 1", "abc\x1b[2G\x1b[1K", 1, 1},
        {"ED", "abc\x1b[2J", 1, 1},
        {"ED 1", "abc\r\ndef\x1b[1J", 1, 3},
        {"ECH", "abc\x1b[1G\x1b[2X", 1, 2},
        {"ICH", "abc\x1b[1G\x1b[2@", 1, 1},
        {"DCH", "abc\x1b[1G\x1b[P", 1, 10},
        {"IL", "abc\x1b[L", 1, 1},
        {"DL", "abc\x1b[M", 3, 1},
        {"LF at the bottom", "\x1b[3;1Habc\n", 3, 1},
        {"wrapping at the bottom", "\x1b[3;1H" + std::string(11, 'a'), 3, 5},
        {"SU", "abc\x1b[S", 3, 1},
        {"SD", "abc\x1b[T", 1, 1},
        {"RI at the top", "abc\x1b[H\x1bM", 1, 1},
    };
    constexpr TColor red = 0x0000CD;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(10, 3);
        // The pen has bold, underline, blink, reverse and strike, a green foreground and a red
        // background, so any part of it that leaked into a blank would show.
        t.Feed("\x1b[1;4;5;7;9;32;41m" + c.input);
        // The cases give 1-based columns; the row arrays are 0-based.
        const std::size_t at = static_cast<std::size_t>(c.col - 1);
        EXPECT_EQ(t.Buf().GetCodeRow(c.row)[at], static_cast<std::uint32_t>(' '));
        EXPECT_EQ(t.Buf().GetForeColorRow(c.row)[at], clSilver);
        EXPECT_EQ(t.Buf().GetBackColorRow(c.row)[at], red);
        EXPECT_EQ(t.Buf().GetAttrRow(c.row)[at], 0);
    }
    // Characters still take the whole pen; an erased reversed line paints no bar.
    VtTerminal t(10, 3);
    // Underline and reverse apply to the x, then EL erases the rest of the row with the same pen.
    t.Feed("\x1b[4;7mx\x1b[K");
    EXPECT_EQ(t.Buf().GetAttrRow(1)[0], tcaUnderline | tcaReverse);
    t.emu.LazyPaint();
    // The reversed x has a silver brush, the swapped default foreground, while the erased cell at
    // index 5 keeps black because no reverse was stored for it.
    EXPECT_EQ(t.view.canvas.Cell(0, 0).BrushColor, clSilver);
    EXPECT_EQ(t.view.canvas.Cell(5, 0).BrushColor, clBlack);
}

TEST(VtEmulator, AlternateScreenKeepsMainScreenAndScrollback) {
    // Modes 47, 1047 and 1049 must all keep the main screen and the scrollback the same way.
    for (const char* mode : {"47", "1047", "1049"}) {
        SCOPED_TRACE(mode);
        VtTerminal t(10, 3);
        // On three rows, five lines push s1 and s2 into the scrollback, at rows -1 and 0.
        t.Feed("s1\r\ns2\r\nm1\r\nm2\r\nm3");  // s1, s2 scroll into the scrollback
        ASSERT_EQ(VtRow(t.emu, 0), "s2");
        t.Feed(std::string("\x1b[?") + mode + "h");
        EXPECT_TRUE(t.emu.AlternateScreen());
        EXPECT_EQ(VtScreen(t.emu), "");
        // Scrolling the alternate screen pushes nothing into the scrollback.
        t.Feed("\x1b[Ha1\r\na2\r\na3\r\na4\r\na5");
        EXPECT_EQ(VtScreen(t.emu), "a3|a4|a5");
        EXPECT_EQ(VtRow(t.emu, 0), "s2");
        EXPECT_EQ(VtRow(t.emu, -1), "s1");
        t.Feed(std::string("\x1b[?") + mode + "l");
        EXPECT_FALSE(t.emu.AlternateScreen());
        EXPECT_EQ(VtScreen(t.emu), "m1|m2|m3");
        EXPECT_EQ(VtRow(t.emu, 0), "s2");
    }
    // 1049 also saves and restores the cursor.
    VtTerminal t(10, 3);
    // 1049h saves the cursor at 2;4. The x goes to 3;1 on the alternate screen, and 1049l restores
    // 2;4, so y lands at column 4 of the main screen.
    t.Feed("\x1b[2;4H\x1b[?1049h\x1b[3;1Hx\x1b[?1049ly");
    EXPECT_EQ(VtScreen(t.emu), "|   y");
}

TEST(VtEmulator, ClearScrollback) {
    VtTerminal t(10, 2);
    // On two rows, a and b scroll into the scrollback, with b at row 0.
    t.Feed("a\r\nb\r\nc\r\nd");
    ASSERT_EQ(VtRow(t.emu, 0), "b");
    // ED 3 clears the scrollback only; the visible c and d stay.
    t.Feed("\x1b[3J");
    EXPECT_EQ(VtRow(t.emu, 0), "");
    EXPECT_EQ(VtRow(t.emu, -1), "");
    EXPECT_EQ(VtScreen(t.emu), "c|d");
}

TEST(VtEmulator, ResizeKeepsStateValid) {
    VtTerminal t(20, 10);
    // A region with origin mode, a cursor and an alternate screen with text near the right edge
    // are set up at 20 by 10, all of which now lie outside the buffer after the shrink below.
    t.Feed("\x1b[3;8r\x1b[?6h\x1b[5;15H\x1b[?1049h\x1b[6;18H" + std::string(10, 'w'));
    // The buffer is resized directly, without going through the emulator, so the emulator has to
    // cope with its state being larger than the buffer.
    t.Buf().tbSetColCount(8);
    t.Buf().tbSetRowCount(4);
    // The input exercises CUP, leaving the alternate screen, writing, DSR and scrolling on the
    // smaller buffer, and it ends with an unfinished CSI that stays open.
    t.Feed("\x1b[99;99Hx\x1b[?1049l\x1b[5;5Hy\x1b[6n\n\n\n\n\x1b[8");
    EXPECT_EQ(t.Buf().ColCount(), 8);
    EXPECT_EQ(t.Buf().RowCount(), 4);
    EXPECT_GE(t.Buf().CursorRow(), 1);
    EXPECT_LE(t.Buf().CursorRow(), 4);
    EXPECT_GE(t.Buf().CursorCol(), 1);
    EXPECT_LE(t.Buf().CursorCol(), 8);
    EXPECT_FALSE(t.emu.AlternateScreen());
    // Growing again: writing everywhere stays inside the buffer.
    t.Buf().tbSetColCount(30);
    t.Buf().tbSetRowCount(12);
    // The wide character starts at the last column of 30, and then 400 q's on a 30 by 12 screen
    // (360 cells) wrap and scroll, so the cursor ends on row 12.
    t.Feed("\x1b[12;30H\xE4\xB8\xADz\x1b[1;1H\x1b[2J" + std::string(400, 'q'));
    EXPECT_EQ(t.Buf().CursorRow(), 12);
    // Painting the regrown buffer must also stay within bounds.
    t.emu.LazyPaint();
}

TEST(VtEmulator, EightBitMode) {
    VtTerminal t(10, 2);
    t.emu.SetUtf8(false);
    // With UTF-8 off, each byte is one character, so the pair C3 A9 shows as two cells rather than
    // é.
    t.Feed("\xE9\x80\xC3\xA9");
    EXPECT_EQ(VtRow(t.emu, 1), "\u00E9\u20AC\u00C3\u00A9");
    // In 8-bit mode é fits in one byte, while U+4E2D has no single-byte form and becomes '?'.
    EXPECT_EQ(t.emu.PasteBytes(U"\u00E9\u4E2D"), "\xE9?");
}

TEST(VtEmulator, PasteBytes) {
    VtTerminal t;
    // Without bracketed paste the text is only encoded as UTF-8, and CR passes through unchanged.
    EXPECT_EQ(t.emu.PasteBytes(U"a\u00E9\r"), "a\xC3\xA9\r");
    t.Feed("\x1b[?2004h");
    EXPECT_EQ(t.emu.PasteBytes(U"ls\r"), "\x1b[200~ls\r\x1b[201~");
    // The text cannot end the bracket early, not even with a marker nested in another.
    EXPECT_EQ(t.emu.PasteBytes(U"a\x1b[201~b\x1b[20\x1b[201~1~c"), "\x1b[200~abc\x1b[201~");
}

TEST(VtEmulator, PaintsCodePointsAndWideCharacters) {
    VtTerminal t(10, 3);
    t.Feed(
        "a\xE4\xB8\xAD"
        "b\x1b[31me\xCC\x81\x1b[m");
    t.emu.LazyPaint();
    const TTextCanvas& canvas = t.view.canvas;
    // a takes one cell, U+4E2D two, b one and e with its mark one, which leaves 5 blank cells on
    // the ten-column row.
    EXPECT_EQ(canvas.RowUtf8(0),
              "a\u4E2Db"
              "e\u0301" +
                  std::string(5, ' '));
    EXPECT_EQ(canvas.Cell(0, 0).Text, U"a");
    EXPECT_EQ(canvas.Cell(1, 0).Text, U"\u4E2D");
    EXPECT_EQ(canvas.Cell(2, 0).Text, U"");  // right half
    EXPECT_EQ(canvas.Cell(3, 0).Text, U"b");
    EXPECT_EQ(canvas.Cell(4, 0).Text, U"e\u0301");
    EXPECT_EQ(canvas.Cell(4, 0).TextColor, 0x0000CDu);
    // Overwriting half of a wide character blanks the other half.
    t.Feed("\x1b[1;3Hx");
    t.emu.LazyPaint();
    EXPECT_EQ(VtRow(t.emu, 1), "a xbe\u0301");
    EXPECT_EQ(canvas.Cell(1, 0).Text, U" ");
    // Reverse screen swaps the colours everywhere.
    t.Feed("\x1b[?5h");
    t.emu.LazyPaint();
    EXPECT_EQ(canvas.Cell(7, 2).BrushColor, clSilver);
}

TEST(VtEmulator, CombiningMarksAreBounded) {
    VtTerminal t(10, 2);
    // Many marks on one character keep the first few.
    std::string input = "e";
    // U+0301 is repeated 50 times on one e; the row keeps three of them.
    for (int i = 0; i < 50; ++i) input += "\xCC\x81";
    t.Feed(input);
    EXPECT_EQ(VtRow(t.emu, 1), "e\u0301\u0301\u0301");
    // A flood of marked characters never grows the cluster table past its bound, and the
    // cells that are still on screen keep their marks.
    for (int i = 0; i < 3 * TAdTerminalBuffer::MaxClusters; ++i) t.Feed("a\xCC\x88");
    // A new marked character after the flood must still get its cluster.
    t.Feed("\x1b[Hz\xCC\x88");
    EXPECT_EQ(VtRow(t.emu, 1).substr(0, 3), "z\u0308");
}

TEST(VtEmulator, BlocksSplitAnywhereGiveTheSameScreen) {
    // Sequences, UTF-8 characters and strings cut between blocks at every position.
    const std::string input =
        "a\x1b[1;31mred\x1b[m\x1b[2;5H\xE4\xB8\xAD\xC3\xA9"
        "e\xCC\x81\x1b]2;ti\xC3\xA9\x07"
        "\x1b[38:2::1:2:3mx\x1b[?1049h\x1b[3;3Hy\x1b[?1049l\x1b)0\x0eq\x0fz\x1bP1$q\x1b\\w"
        "\x1b[3bv\xC2\x9B\xE6\x96\x87\x1b[2b";
    VtTerminal whole(20, 5);
    whole.Feed(input);
    // Block sizes 1 to 7 cut the input at every offset; size 1 splits every multi-byte item at
    // each byte.
    for (std::size_t step = 1; step <= 7; ++step) {
        SCOPED_TRACE(step);
        VtTerminal t(20, 5);
        for (std::size_t at = 0; at < input.size(); at += step) {
            t.Feed(std::string_view(input).substr(at, step));
        }
        EXPECT_EQ(VtScreen(t.emu), VtScreen(whole.emu));
        EXPECT_EQ(t.emu.Title(), "ti\u00E9");
        EXPECT_EQ(t.Buf().CursorRow(), whole.Buf().CursorRow());
        EXPECT_EQ(t.Buf().CursorCol(), whole.Buf().CursorCol());
        for (std::int32_t c = 0; c < 20; ++c) {
            // Rows 1 and 2 hold the red and the colon-coloured text, so comparing their
            // foregrounds checks that split SGR sequences were applied.
            EXPECT_EQ(t.Buf().GetForeColorRow(1)[c], whole.Buf().GetForeColorRow(1)[c]);
            EXPECT_EQ(t.Buf().GetForeColorRow(2)[c], whole.Buf().GetForeColorRow(2)[c]);
        }
    }
}

TEST(VtEmulator, PrintableRunsEndAtTheirFirstOtherByte) {
    // Printable text is scanned sixteen or eight bytes at a time: whatever stops a run (a
    // control, a sequence, DEL, a UTF-8 character) is found at every position of a block.
    struct Case {
        const char* name;
        const char* stop;
        const char* shown;  // what the stop adds to the screen before the final Z
    };
    const Case cases[] = {
        {"SGR", "\x1b[1m", ""}, {"DEL", "\x7f", ""},
        {"SOH", "\x01", ""},    {"UTF-8", "\xC3\xA9", "\xC3\xA9"},
        {"CR LF", "\r\n", "|"},
    };
    for (const Case& c : cases) {
        // Lengths 0 to 33 put the stop at every offset within 16- and 8-byte blocks, and past two
        // whole 16-byte blocks.
        for (std::size_t length = 0; length <= 33; ++length) {
            std::string text;
            // i * 3 % 94 binds before the addition, so every byte lies in '!' to '~' and is never
            // a space, which VtRow would trim. For example, i = 31 gives 33 + 93, '~'.
            for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('!' + i * 3 % 94);
            // Forty columns hold the longest text plus the stop and Z, so nothing wraps.
            VtTerminal t(40, 4);
            t.Feed(text + c.stop + "Z");
            EXPECT_EQ(VtScreen(t.emu), text + c.shown + "Z") << c.name << " after " << length;
        }
    }
}

TEST(VtEmulator, EditingSplitsWideCharacters) {
    struct Case {
        const char* name;
        std::string input;
        std::string row;
    };
    const std::string wide = "\xE4\xB8\xAD";  // U+4E2D
    // "ICH pushing a wide character off the row": abcd plus U+4E2D fill all 6 columns, and one
    // inserted blank pushes its right half off, so its left half becomes a blank and the row reads
    // " abcd".
    const Case cases[] = {
        {"ECH over a right half", "a" + wide + "b\x1b[1;3H\x1b[X", "a  b"},
        {"DCH of a left half", "a" + wide + "b\x1b[1;2H\x1b[P", "a b"},
        {"ICH inside a wide character", "a" + wide + "b\x1b[1;3H\x1b[@", "a   b"},
        {"ICH pushing a wide character off the row", "abcd" + wide + "\x1b[1;1H\x1b[@", " abcd"},
        {"EL from a right half", "a" + wide + "b\x1b[1;3H\x1b[K", "a"},
        // Text decoded from UTF-8 goes to the buffer in batches, written as it is counted.
        {"UTF-8 text over a right half", "a" + wide + "b\x1b[1;3H\xC3\xA9",
         "a \xC3\xA9"
         "b"},
        {"UTF-8 text over a left half", "a" + wide + "b\x1b[1;2H\xC3\xA9", "a\xC3\xA9 b"},
        {"a wide character over a right half", "a" + wide + "b\x1b[1;3H" + wide, "a " + wide},
        {"a wide character over a left half", "ab" + wide + "c\x1b[1;2H" + wide, "a" + wide + " c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtTerminal t(6, 2);
        t.Feed(c.input);
        EXPECT_EQ(VtRow(t.emu, 1), c.row);
        // No cell is left as a right half without its left half.
        const std::uint32_t* codes = t.Buf().GetCodeRow(1);
        for (std::int32_t col = 0; col < 6; ++col) {
            if (codes[col] == TAdTerminalBuffer::WideTailCell) {
                ASSERT_GT(col, 0);
                // U+4E2D is the only wide character these inputs write, so any right half must
                // follow it.
                EXPECT_EQ(codes[col - 1], 0x4E2Du);
            }
        }
    }
}

TEST(VtUnicode, Widths) {
    const struct {
        char32_t c;
        std::int32_t width;
    } widths[] = {
        {U'a', 1},   {0x00E9, 1}, {0x0301, 0},  {0x200B, 0}, {0x4E2D, 2},
        {0xAC00, 2}, {0xFF21, 2}, {0x1F600, 2}, {0x303F, 1}, {0x20000, 2},
    };
    // std::hex makes a failure print the code point in hex.
    for (const auto& w : widths) {
        EXPECT_EQ(VTCharWidth(w.c), w.width) << std::hex << static_cast<std::uint32_t>(w.c);
    }
    // U+0301 counts as a combining mark, while U+200B, also zero width, does not, since zero-width
    // characters are dropped rather than joined.
    EXPECT_TRUE(IsCombiningMark(0x0301));
    EXPECT_FALSE(IsCombiningMark(0x200B));
    // DEC special graphics maps 'q' to U+2500 and leaves characters outside its range, such as
    // 'A', unchanged.
    EXPECT_EQ(DecSpecialGraphic('q'), U'\u2500');
    EXPECT_EQ(DecSpecialGraphic('A'), U'A');
}

}  // namespace
}  // namespace vantor
