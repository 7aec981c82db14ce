// TAdTTYEmulator and the command executor: bytes in, screen and replies out; typed keys;
// painting through the canvas; the cursor-moved handler; emulator links; the repaint
// message.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_loop.h"
#include "terminal/tty_emulator.h"
#include "terminal_test_support.h"

namespace vantor {
namespace {

using test::Bytes;
using test::FakeView;
using test::RecordingPort;
using test::RowText;
using test::ScreenText;

using TParams = std::vector<std::pair<std::string, std::string>>;

// Adds the pairs in list order, so each pair's index in the list is its position. Lookups fall
// back to that position when a name is not found, as ParameterConversion and the positional
// command cases show.
TAdEmuCommandParams MakeParams(const TParams& list) {
    TAdEmuCommandParams params;
    for (const auto& [name, value] : list) params.Add(name, value);
    return params;
}

// A view with its built-in emulator, bound to a port whose reply terminal it is.
struct Terminal {
    // The built-in flag is set before SetTerminal, so the view is attached directly rather than
    // through TAdEmulatorLinks, and view.emulator stays null (EmulatorLinks checks this). Pointing
    // the port's reply terminal at the view lets host replies reach port.sent; HostReplies clears
    // it to show they are then dropped.
    Terminal() {
        emu.SetBuiltIn(true);
        emu.SetTerminal(&view);
        view.port = &port;
        port.replyTerminal = &view;
    }
    // Returns the emulator's own buffer, which the cases read for screen text, cursor, colours and
    // attributes.
    TAdTerminalBuffer& Buf() { return *emu.Buffer(); }

    // Declared before emu, and members are destroyed in reverse order, so the emulator goes first
    // while the view and port it points at still exist.
    FakeView view;
    RecordingPort port;
    TAdTTYEmulator emu;
};

// Each case starts from a fresh default emulator of 80 columns by 24 rows, with rows and columns
// counted from 1. In the expected screen text, rows are joined by '|' and trailing blanks are left
// out. Tab trace for "\tA\tB": the tab moves column 1 to 9, A leaves the cursor at 10, the next
// tab goes to 17, and B leaves it at 18.
TEST(TtyEmulator, ReceivedBytes) {
    struct Case {
        const char* name;
        std::string input;
        std::string screen;
        std::int32_t cursorRow, cursorCol;
    };
    const std::string a80(80, 'a');
    // In the tabs-to-the-last-column case the stops run 9, 17, ..., 73. The tenth tab finds no
    // stop before column 80 and lands there, the eleventh stays put, and Z is written at 80 with
    // the cursor held there by the pending wrap.
    const Case cases[] = {
        {"character, CR, LF", "A\r\n", "A", 2, 1},
        {"80 characters wait at the last column", a80, a80, 1, 80},
        {"the 81st goes to the next row", a80 + "b", a80 + "|b", 2, 2},
        {"CR LF after a full row", a80 + "\r\nb", a80 + "|b", 2, 2},
        {"NUL, VT, FF and ESC do nothing", "AB" + Bytes({0, 11, 12, 27}), "AB", 1, 3},
        {"other controls do nothing", Bytes({1, 2, 3, 4, 5, 6, 14, 15, 16, 31}), "", 1, 1},
        {"127 and 200 are characters", Bytes({65, 127, 200}), Bytes({65, 127, 200}), 1, 4},
        {"backspace moves left without erasing", "ABC\b\bx", "AxC", 1, 3},
        {"backspace stops at column 1", "\b\b\bA", "A", 1, 2},
        {"tab stops", "\tA\tB", "        A       B", 1, 18},
        {"tabs end at the last column", "\t\t\t\t\t\t\t\t\t\t\tZ", std::string(79, ' ') + "Z", 1,
         80},
        {"bell", "A\aB", "AB", 1, 3},
        {"line feed keeps the column", "AB\nC", "AB|  C", 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new emulator per case, so no cursor, wrap or screen state carries over between cases.
        TAdTTYEmulator emu;
        emu.ProcessBlock(c.input, csPort);
        EXPECT_EQ(ScreenText(*emu.Buffer()), c.screen);
        EXPECT_EQ(emu.Buffer()->CursorRow(), c.cursorRow);
        EXPECT_EQ(emu.Buffer()->CursorCol(), c.cursorCol);
    }
}

// Thirty lines ending in CR LF make 30 line feeds: 23 move the cursor from row 1 to row 24 and the
// last 7 scroll, pushing L1 to L7 into the scrollback. Rows 0 and below are scrollback with 0 the
// newest, so L7 is at 0, L1 at -6, and -7 was never filled; L8 to L30 fill rows 1 to 23 and the
// cursor's row 24 is blank.
TEST(TtyEmulator, LineFeedOnTheLastRowFeedsTheScrollback) {
    TAdTTYEmulator emu;
    std::string input;
    for (int i = 1; i <= 30; ++i) input += "L" + std::to_string(i) + "\r\n";
    emu.ProcessBlock(input, csPort);
    const TAdTerminalBuffer& b = *emu.Buffer();
    EXPECT_EQ(RowText(b, 1), "L8");
    EXPECT_EQ(RowText(b, 23), "L30");
    EXPECT_EQ(RowText(b, 24), "");
    EXPECT_EQ(RowText(b, 0), "L7");
    EXPECT_EQ(RowText(b, -6), "L1");
    EXPECT_EQ(RowText(b, -7), "");
}

// A plain model of the teletype on a buffer without a scroll region: rows of text, the
// cursor and the pending wrap. The emulator must agree with it byte for byte, whether bytes
// go through the run fast path or one at a time.
class TtyModel {
public:
    // lines_ holds total rows, oldest first: the leading total - rows are scrollback, and first_
    // indexes screen row 1, where the cursor starts. Buffer row = index - first_ + 1, so with 3
    // screen rows of 7, index 0 is buffer row -3 and index 4 is row 1.
    TtyModel(int cols, int rows, int total)
        : cols_(cols),
          first_(total - rows),
          lines_(static_cast<std::size_t>(total), std::string(static_cast<std::size_t>(cols), ' ')),
          row_(first_) {}

    // Every value from 32 up, including 127 and 255, is a character; 8, 9, 10 and 13 act, and
    // every other control is ignored.
    void Put(std::uint8_t ch) {
        if (ch >= 32) {
            // A character written in the last column only sets pending_. The next character first
            // moves right, which from the last column wraps to column 0 of the next row, and then
            // writes.
            if (pending_) {
                pending_ = false;
                Right();
            }
            lines_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] =
                static_cast<char>(ch);
            // Example with 5 columns: after "abcde" the cursor stays at index 4 with pending_ set,
            // and "f" goes to index 0 of the next row.
            if (col_ == cols_ - 1) {
                pending_ = true;
            } else {
                ++col_;
            }
            return;
        }
        switch (ch) {
            // Backspace drops a pending wrap and stops at column 0 without erasing anything.
            case 8:
                pending_ = false;
                if (col_ > 0) --col_;
                break;
            // Takes the first multiple of 8 after the cursor that lies before the last column,
            // else the last column. With 9 columns, a tab from index 0 finds none below 8 and
            // lands on 8; with 80 columns it lands on 8, 16 and so on.
            case 9: {
                pending_ = false;
                int to = cols_ - 1;
                for (int c = col_ + 1; c < cols_ - 1; ++c) {
                    if (c % 8 == 0) {
                        to = c;
                        break;
                    }
                }
                col_ = to;
                break;
            }
            // Line feed keeps the column, matching the emulator's "line feed keeps the column"
            // case.
            case 10:
                pending_ = false;
                Down();
                break;
            case 13:
                pending_ = false;
                col_ = 0;
                break;
            // NUL, ESC and the remaining controls leave the model untouched.
            default:
                break;
        }
    }

    // Compares every array row, scrollback included, with the buffer's character row, using the
    // same index-to-row mapping as the constructor. It then compares the 1-based cursor and the
    // wrap flag; an ASSERT failure ends the comparison at the first bad row.
    void ExpectEqual(const TAdTerminalBuffer& b) const {
        const int total = static_cast<int>(lines_.size());
        for (int r = 0; r < total; ++r) {
            const std::uint8_t* chars = b.GetCharRow(r - first_ + 1);
            ASSERT_NE(chars, nullptr);
            ASSERT_EQ(
                std::string(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(cols_)),
                lines_[static_cast<std::size_t>(r)])
                << "array row " << r;
        }
        EXPECT_EQ(b.CursorRow(), row_ - first_ + 1);
        EXPECT_EQ(b.CursorCol(), col_ + 1);
        EXPECT_EQ(b.WrapPending(), pending_);
    }

private:
    // Only reached for a pending wrap, so from the last column it moves down and back to column 0.
    void Right() {
        if (col_ < cols_ - 1) {
            ++col_;
        } else {
            Down();
            col_ = 0;
        }
    }
    // At the last array row, which is the bottom screen row, the oldest row is dropped and a blank
    // one appended. The screen's top row thus moves into the scrollback and the oldest scrollback
    // row is lost; when total equals rows, the top row is simply lost.
    void Down() {
        if (row_ < static_cast<int>(lines_.size()) - 1) {
            ++row_;
        } else {
            lines_.erase(lines_.begin());
            lines_.emplace_back(static_cast<std::size_t>(cols_), ' ');
        }
    }

    int cols_;
    // Index in lines_ of screen row 1.
    int first_;
    std::vector<std::string> lines_;
    // Array index of the cursor row, from first_ to the last index.
    int row_;
    // Zero-based cursor column.
    int col_ = 0;
    // Set once a character fills the last column, meaning the next character must wrap first.
    bool pending_ = false;
};

// Runs random blocks through two emulators and the model and compares all three after each block.
// The fixed seed makes a failing run repeat exactly.
TEST(TtyEmulator, AgreesWithAPlainModel) {
    // 10 appears twice so line feeds come often enough to scroll. 0 and 27 exercise ignored
    // controls, and 127, 200 and 255 are characters.
    const std::uint8_t alphabet[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', '0', '1', ' ',
                                     13,  10,  10,  8,   9,   0,   27,  127, 200, 255};
    std::mt19937 rng(12345);
    struct Geometry {
        int cols, rows, total;
    };
    // The 2 by 2 screen has no scrollback at all; the others mix narrow, odd and standard widths
    // with varying amounts of scrollback.
    const Geometry geometries[] = {{2, 2, 2}, {5, 3, 7}, {9, 4, 30}, {17, 5, 12}, {80, 24, 60}};
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << g.cols << "x" << g.rows << " of " << g.total);
        TAdTTYEmulator fast;
        TAdTTYEmulator slow;  // one byte at a time through OnProcessChar
        // The handler leaves the replacement and command list as given, so each byte is still
        // written as itself; only the path it takes differs from fast.
        slow.SetOnProcessChar([](auto*, std::uint8_t, std::string&, auto&, TAdCharSource) {});
        for (TAdTTYEmulator* e : {&fast, &slow}) {
            // The buffer is sized before any bytes arrive, so its blank start matches the model's.
            e->Buffer()->tbSetSVRowCount(g.total);
            e->Buffer()->tbSetColCount(g.cols);
            e->Buffer()->tbSetRowCount(g.rows);
        }
        TtyModel model(g.cols, g.rows, g.total);
        // 300 blocks of 0 to 199 bytes per geometry.
        for (int block = 0; block < 300; ++block) {
            std::string bytes(rng() % 200, '\0');
            // Some blocks are long printable runs, so rows wrap and scroll many times.
            const bool run = rng() % 4 == 0;
            for (char& ch : bytes) {
                ch = static_cast<char>(run ? 'A' + rng() % 26 : alphabet[rng() % sizeof alphabet]);
            }
            fast.ProcessBlock(bytes, csPort);
            slow.ProcessBlock(bytes, csPort);
            for (char ch : bytes) model.Put(static_cast<std::uint8_t>(ch));
            model.ExpectEqual(*fast.Buffer());
            model.ExpectEqual(*slow.Buffer());
            // Stops at the first failing block so one mismatch does not flood the log with
            // follow-on failures.
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Feeds every byte value, long runs of one control and 1 MiB of random bytes to three buffer
// shapes, in 4096-byte chunks. After every chunk the cursor must lie within 1..RowCount and
// 1..ColCount.
TEST(TtyEmulator, AnyBytesKeepTheCursorOnTheScreen) {
    std::mt19937 rng(99);
    std::vector<std::string> inputs;
    std::string all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
    inputs.push_back(all);
    inputs.emplace_back(100000, '\n');
    inputs.emplace_back(100000, '\b');
    inputs.emplace_back(100000, '\t');
    inputs.emplace_back(100000, '\x1b');
    std::string noise(1 << 20, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    inputs.push_back(noise);

    for (int mode = 0; mode < 3; ++mode) {
        TAdTTYEmulator emu;
        TAdTerminalBuffer& b = *emu.Buffer();
        // Mode 1 adds a scroll region of rows 3 to 9 on the default screen; mode 2 shrinks the
        // screen to 2 by 2 with 3 rows in all.
        if (mode == 1) b.SetScrollRegion(3, 9);
        if (mode == 2) {
            b.tbSetColCount(2);
            b.tbSetRowCount(2);
            b.tbSetSVRowCount(3);
        }
        for (const std::string& input : inputs) {
            for (std::size_t at = 0; at < input.size(); at += 4096) {
                emu.ProcessBlock(std::string_view(input).substr(at, 4096), csPort);
                ASSERT_GE(b.CursorRow(), 1);
                ASSERT_LE(b.CursorRow(), b.RowCount());
                ASSERT_GE(b.CursorCol(), 1);
                ASSERT_LE(b.CursorCol(), b.ColCount());
            }
        }
        // The buffer's list of invalid rectangles must stay at or below 64 however many changes
        // arrive.
        EXPECT_LE(b.InvalidRectCount(), 64);
    }
}

// The handler receives each byte, a replacement string, a command list and the byte's source. An
// empty replacement drops the byte, and a longer one writes each of its bytes, with control bytes
// acting. Commands the handler adds run before the replacement is written.
TEST(TtyEmulator, OnProcessChar) {
    struct Case {
        const char* name;
        TAdProcessCharEvent handler;
        std::string input;
        std::string screen;
        std::int32_t cursorRow, cursorCol;
    };
    const Case cases[] = {
        {"empty replacement drops the byte",
         [](auto*, std::uint8_t ch, std::string& with, auto&, TAdCharSource) {
             if (ch == 'x') with.clear();
         },
         "axb", "ab", 1, 3},
        {"two characters for one",
         [](auto*, std::uint8_t ch, std::string& with, auto&, TAdCharSource) {
             if (ch == 'x') with = "ab";
         },
         "-x-", "-ab-", 1, 5},
        {"commands run before the characters",
         [](auto*, std::uint8_t ch, std::string&, TAdEmuCommandList& commands, TAdCharSource) {
             if (ch != 'x') return;
             // The cursor moves to row 3, column 5 first, so x lands there and the cursor ends at
             // column 6, with rows 1 and 2 left blank.
             auto& item = commands.Add(ecCursorPos);
             item.Params.Add("Row", "3");
             item.Params.Add("Col", "5");
         },
         "x", "||    x", 3, 6},
        {"control characters in the replacement act",
         [](auto*, std::uint8_t ch, std::string& with, auto&, TAdCharSource) {
             if (ch == '|') with = "\r\n";
         },
         "ab|cd", "ab|cd", 2, 3},
        {"the source is passed on",
         [](auto*, std::uint8_t, std::string& with, auto&, TAdCharSource source) {
             // Each byte is replaced by the decimal value of the source passed to ProcessBlock,
             // csWriteChar, which the case expects to be 3.
             with = std::to_string(static_cast<int>(source));
         },
         "q", "3", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAdTTYEmulator emu;
        emu.SetOnProcessChar(c.handler);
        emu.ProcessBlock(c.input, csWriteChar);
        EXPECT_EQ(ScreenText(*emu.Buffer()), c.screen);
        EXPECT_EQ(emu.Buffer()->CursorRow(), c.cursorRow);
        EXPECT_EQ(emu.Buffer()->CursorCol(), c.cursorCol);
    }
}

// ParamBool and ParamInt look up "Scroll" by name, else take the item at position 0. They return
// the given default when neither yields a usable value.
TEST(TtyEmulator, ParameterConversion) {
    struct Case {
        TParams params;
        bool wantBool;         // ParamBool(.., "Scroll", 0, false)
        std::int32_t wantInt;  // ParamInt(.., "Scroll", 0, -7)
    };
    // For the flag, YES, On, t and "1" count as true, while "0", "-25" and "maybe" read as false.
    const Case cases[] = {
        {{}, false, -7},
        {{{"Scroll", "YES"}}, true, -7},
        {{{"Scroll", "On"}}, true, -7},
        {{{"Scroll", "t"}}, true, -7},
        {{{"Scroll", "maybe"}}, false, -7},
        {{{"Scroll", "1"}}, true, 1},
        {{{"Scroll", "0"}}, false, 0},
        {{{"Scroll", "-25"}}, false, -25},
        {{{"Scroll", "$1F"}}, false, 31},
        {{{"Scroll", "$FF0000"}}, false, 0xFF0000},
        {{{"Scroll", "12x"}}, false, -7},
        {{{"Scroll", "2147483648"}}, false, -7},
        {{{"Scroll", "-2147483648"}}, false, -2147483647 - 1},
        {{{"Scroll", ""}}, false, -7},
        {{{"Scroll", "$"}}, false, -7},
        // Names count letter case: "scroll" is not Scroll, the item at its position is used.
        {{{"scroll", "yes"}}, true, -7},
        {{{"Other", "no"}, {"Scroll", "true"}}, true, -7},
        {{{"Other", "true"}, {"Wrap", "5"}}, true, -7},
    };
    for (const Case& c : cases) {
        const TAdEmuCommandParams params = MakeParams(c.params);
        // The trace names each case by its last value.
        SCOPED_TRACE(c.params.empty() ? std::string("none") : c.params.back().second);
        EXPECT_EQ(ParamBool(&params, "Scroll", 0, false), c.wantBool);
        // Integers may be decimal or $-prefixed hexadecimal, must fit 32 bits ("-2147483648" does,
        // "2147483648" does not) and must consist wholly of digits, so "12x", "" and "$" give the
        // default -7.
        EXPECT_EQ(ParamInt(&params, "Scroll", 0, -7), c.wantInt);
    }
    // A null parameter list yields the default for every kind.
    EXPECT_EQ(ParamInt(nullptr, "Count", 0, 4), 4);
    EXPECT_EQ(ParamString(nullptr, "String", 0, "d"), "d");
}

// Each case builds a fresh Terminal, runs the optional setup, executes one command with its
// parameters, then checks the result.
TEST(TtyEmulator, Commands) {
    struct Case {
        const char* name;
        std::function<void(Terminal&)> setup;
        TAdEmuCommand command;
        TParams params;
        std::function<void(Terminal&)> check;
    };
    // Names win regardless of order: in the first case Col comes first yet still sets the column.
    // When no name matches, Row comes from position 0 and Col from position 1, so "b" gives column
    // 7.
    const Case cases[] = {
        {"cursor position by name",
         nullptr,
         ecCursorPos,
         {{"Col", "7"}, {"Row", "4"}},
         [](Terminal& t) {
             EXPECT_EQ(t.Buf().CursorRow(), 4);
             EXPECT_EQ(t.Buf().CursorCol(), 7);
         }},
        {"cursor position by position",
         nullptr,
         ecCursorPos,
         {{"a", "4"}, {"b", "7"}},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CursorCol(), 7); }},
        {"cursor down scrolls when asked",
         [](Terminal& t) {
             // The check expects a cursor-down with Scroll set to move "top" off the screen into
             // scrollback row 0.
             t.emu.ProcessBlock("top\r\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", csPort);
         },
         ecCursorDown,
         {{"Scroll", "yes"}},
         [](Terminal& t) { EXPECT_EQ(RowText(t.Buf(), 0), "top"); }},
        {"cursor right with wrap",
         [](Terminal& t) { t.Buf().SetCursorCol(80); },
         ecCursorRight,
         {{"Wrap", "1"}},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CursorRow(), 2); }},
        {"invert blink removes it",
         [](Terminal& t) { t.Buf().SetCharAttrs(tcaBlink | tcaBold); },
         ecInvertBlink,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CharAttrs(), tcaBold); }},
        {"remove selected clears only selected",
         [](Terminal& t) { t.Buf().SetCharAttrs(tcaSelected | tcaUnderline); },
         ecRemoveSelected,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CharAttrs(), tcaUnderline); }},
        {"selected only",
         [](Terminal& t) { t.Buf().SetCharAttrs(tcaBold); },
         ecSelectedOnly,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CharAttrs(), tcaSelected); }},
        {"bold only",
         [](Terminal& t) { t.Buf().SetCharAttrs(tcaBlink); },
         ecBoldOnly,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CharAttrs(), tcaBold); }},
        {"add underline",
         [](Terminal& t) { t.Buf().SetCharAttrs(tcaBlink); },
         ecAddUnderLine,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CharAttrs(), tcaBlink | tcaUnderline); }},
        {"remove all but selected",
         [](Terminal& t) { t.Buf().SetCharAttrs(tcaSelected | tcaReverse); },
         ecRemoveAllAttrIgnoreSelect,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CharAttrs(), tcaSelected); }},
        {"set attributes by name and position",
         nullptr,
         ecSetCharAttr,
         // Bold takes item 0 ("no"), Strikethrough item 2 and Blink item 3 by position.
         {{"x", "no"}, {"Underline", "yes"}, {"Invisible", "on"}, {"x", "t"}},
         [](Terminal& t) {
             EXPECT_EQ(t.Buf().CharAttrs(),
                       tcaUnderline | tcaStrikethrough | tcaBlink | tcaInvisible);
         }},
        {"colour persists into the view",
         nullptr,
         ecColor,
         {{"Fore", "$FF"}, {"Back", "128"}},
         [](Terminal& t) {
             // "$FF" is read as hexadecimal 255. With Persistent left out, both colours also reach
             // the view's font colour and colour.
             EXPECT_EQ(t.Buf().ForeColor(), 0xFFu);
             EXPECT_EQ(t.Buf().BackColor(), 128u);
             EXPECT_EQ(t.view.fontColor, 0xFFu);
             EXPECT_EQ(t.view.color, 128u);
         }},
        {"back colour not persistent",
         nullptr,
         ecBackColor,
         {{"Color", "5"}, {"Persistent", "no"}},
         [](Terminal& t) {
             // With Persistent set to no, only the buffer changes and the view keeps clBlack.
             EXPECT_EQ(t.Buf().BackColor(), 5u);
             EXPECT_EQ(t.view.color, clBlack);
         }},
        {"fore colour default",
         [](Terminal& t) { t.Buf().SetForeColor(1); },
         ecForeColor,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().ForeColor(), clSilver); }},
        {"write string",
         nullptr,
         ecWriteString,
         {{"String", "hi\r"}},
         [](Terminal& t) {
             EXPECT_EQ(ScreenText(t.Buf()), "hi\r");  // the buffer writes it as characters
         }},
        {"clear and home",
         [](Terminal& t) { t.emu.ProcessBlock("abc\r\ndef", csPort); },
         ecClearAndHome,
         {},
         [](Terminal& t) {
             // Clearing pushes the whole screen into the scrollback, 24 rows back: old row 1 lands
             // at -23, row 2 at -22, and the cursor goes home.
             EXPECT_EQ(ScreenText(t.Buf()), "");
             EXPECT_EQ(RowText(t.Buf(), -23), "abc");
             EXPECT_EQ(RowText(t.Buf(), -22), "def");
             EXPECT_EQ(t.Buf().CursorRow(), 1);
             EXPECT_EQ(t.Buf().CursorCol(), 1);
         }},
        {"screen alignment fills with E",
         [](Terminal& t) { t.emu.ProcessBlock("old", csPort); },
         ecDECALN,
         {},
         [](Terminal& t) {
             // The E fill covers all 24 rows by 80 columns after the old screen has been pushed to
             // the scrollback. The default character stays blank, so only the written cells hold
             // E.
             EXPECT_EQ(RowText(t.Buf(), 1), std::string(80, 'E'));
             EXPECT_EQ(RowText(t.Buf(), 24), std::string(80, 'E'));
             EXPECT_EQ(RowText(t.Buf(), -23), "old");
             EXPECT_EQ(t.Buf().DefChar(), ' ');
         }},
        {"next line",
         [](Terminal& t) { t.emu.ProcessBlock("abc", csPort); },
         ecNEL,
         {},
         [](Terminal& t) {
             // Next line acts as CR plus LF: from row 1, column 4 to row 2, column 1.
             EXPECT_EQ(t.Buf().CursorRow(), 2);
             EXPECT_EQ(t.Buf().CursorCol(), 1);
         }},
        {"save and restore the cursor",
         [](Terminal& t) {
             t.Buf().SetCursorPosition(5, 6);
             t.Buf().SetCharAttrs(tcaBold);
             t.Buf().SetForeColor(3);
             // Saving takes position, attributes and foreground colour; the setup then changes all
             // three, so the check proves each is restored.
             t.emu.ExecuteCommand(ecSaveCursorPos, nullptr);
             t.Buf().SetCursorPosition(1, 1);
             t.Buf().SetCharAttrs(0);
             t.Buf().SetForeColor(4);
         },
         ecRestoreCursorPos,
         {},
         [](Terminal& t) {
             EXPECT_EQ(t.Buf().CursorRow(), 5);
             EXPECT_EQ(t.Buf().CursorCol(), 6);
             EXPECT_EQ(t.Buf().CharAttrs(), tcaBold);
             EXPECT_EQ(t.Buf().ForeColor(), 3u);
         }},
        {"cursor to end of line",
         nullptr,
         ecCursorEOL,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CursorCol(), 80); }},
        {"cursor to bottom",
         nullptr,
         ecCursorBottom,
         {},
         [](Terminal& t) { EXPECT_EQ(t.Buf().CursorRow(), 24); }},
        {"erase chars with a count",
         [](Terminal& t) { t.emu.ProcessBlock("abcdef\r", csPort); },
         ecEraseChars,
         {{"Count", "3"}},
         [](Terminal& t) { EXPECT_EQ(ScreenText(t.Buf()), "   def"); }},
        {"scroll region",
         nullptr,
         ecSetScrollRegion,
         {{"Top", "3"}, {"Bottom", "8"}},
         [](Terminal& t) {
             // Setting the region also homes the cursor to the region's top row.
             EXPECT_TRUE(t.Buf().UseScrollRegion());
             EXPECT_EQ(t.Buf().CursorRow(), 3);
         }},
        {"modes",
         [](Terminal& t) { t.emu.ExecuteCommand(ecNoAutoWrap, nullptr); },
         ecInsertMode,
         {},
         [](Terminal& t) {
             // Modes set by separate commands do not undo each other.
             EXPECT_FALSE(t.Buf().UseAutoWrap());
             EXPECT_TRUE(t.Buf().UseInsertMode());
         }},
        {"cursor shape",
         nullptr,
         ecCursorUnderline,
         {},
         [](Terminal& t) { EXPECT_EQ(t.view.cursorType, ctUnderline); }},
        {"reset",
         [](Terminal& t) { t.emu.ProcessBlock("abc", csPort); },
         ecReset,
         {},
         [](Terminal& t) { EXPECT_EQ(ScreenText(t.Buf()), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t;
        // Cases without a setup pass nullptr.
        if (c.setup) c.setup(t);
        const TAdEmuCommandParams params = MakeParams(c.params);
        t.emu.ExecuteCommand(c.command, &params);
        c.check(t);
    }
}

// Replies are written to the port only when it names this view as its reply terminal.
TEST(TtyEmulator, HostReplies) {
    struct Case {
        const char* name;
        TAdEmuCommand command;
        TParams params;
        bool replyTerminal;
        std::string want;
    };
    // The status cases show the Type rules: no Type gives the plain status report, a non-numeric
    // Type falls back to that same default, and a Type not handled sends nothing.
    const Case cases[] = {
        {"device attributes", ecDeviceAttributesReport, {}, true, "\x1b[?1;0c"},
        {"device attributes type 52", ecDeviceAttributesReport, {{"Type", "52"}}, true, "\x1b/Z"},
        {"device attributes other type", ecDeviceAttributesReport, {{"Type", "7"}}, true, ""},
        {"status", ecDeviceStatusReport, {}, true, "\x1b[0n"},
        {"cursor position", ecDeviceStatusReport, {{"Type", "6"}}, true, "\x1b[3;10R"},
        {"status for a type that is no number",
         ecDeviceStatusReport,
         {{"Type", "six"}},
         true,
         "\x1b[0n"},
        {"status other type", ecDeviceStatusReport, {{"Type", "7"}}, true, ""},
        {"answerback", ecAnswerback, {}, true, "ZORUrazu"},
        {"not the reply terminal", ecAnswerback, {}, false, ""},
        {"not the reply terminal either", ecDeviceStatusReport, {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t;
        // This position is what the cursor position report must carry, as "\x1b[3;10R".
        t.Buf().SetCursorPosition(3, 10);
        if (!c.replyTerminal) t.port.replyTerminal = nullptr;
        const TAdEmuCommandParams params = MakeParams(c.params);
        t.emu.ExecuteCommand(c.command, &params);
        EXPECT_EQ(t.port.sent, c.want);
    }
    // With no view attached, the command must return without sending anything or failing.
    TAdTTYEmulator alone;  // no view: no reply, no failure
    alone.ExecuteCommand(ecAnswerback, nullptr);
}

// KeyPress takes the key by reference and may rewrite it: backspace (8) is sent and handed back as
// 127.
TEST(TtyEmulator, TypedKeys) {
    struct Case {
        const char* name;
        std::uint8_t key;
        bool halfDuplex;
        bool portOpen;
        std::string wantSent;
        std::string wantScreen;
        std::uint8_t wantKey;
    };
    // Half duplex also writes the key to the screen, even when the port is closed; a closed port
    // never receives any bytes.
    const Case cases[] = {
        {"character", 'a', false, true, "a", "", 'a'},
        {"backspace is sent as 127", 8, false, true, "\x7f", "", 127},
        {"enter", 13, false, true, "\r", "", 13},
        {"half duplex shows and sends", 'h', true, true, "h", "h", 'h'},
        {"half duplex with the port closed only shows", 'h', true, false, "", "h", 'h'},
        {"closed port sends nothing", 'x', false, false, "", "", 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t;
        t.view.halfDuplex = c.halfDuplex;
        t.port.open = c.portOpen;
        std::uint8_t key = c.key;
        t.emu.KeyPress(key);
        EXPECT_EQ(key, c.wantKey);
        EXPECT_EQ(t.port.sent, c.wantSent);
        EXPECT_EQ(ScreenText(t.Buf()), c.wantScreen);
    }
    TAdTTYEmulator alone;
    std::uint8_t key = 'q';
    alone.KeyPress(key);  // no view: nothing happens
    EXPECT_EQ(ScreenText(*alone.Buffer()), "");
    std::uint16_t code = 37;
    // The teletype's KeyDown leaves the code untouched.
    alone.KeyDown(code, ssShift);
    EXPECT_EQ(code, 37);  // the teletype consumes no key
}

// Each case writes X with the case's attributes and colours, then resets the current colours. The
// paint must therefore use the colours stored in the cell, and the canvas records what the text
// run drew.
TEST(TtyEmulator, RunColours) {
    struct Case {
        const char* name;
        TAdCharAttrs attrs;
        TColor fore, back;
        TColor wantText, wantBrush;
        std::uint8_t wantLines;
    };
    // Bold brightens the text colour: silver to white, black to grey. Reverse and selected each
    // swap text and brush, and they cancel when both are set. With bold and reverse, the
    // brightened foreground becomes the brush, so 0x404040 paints as 0xC0C0C0; invisible paints
    // the text in the brush colour.
    const Case cases[] = {
        {"plain", 0, clSilver, clBlack, clSilver, clBlack, 0},
        {"bold silver is white", tcaBold, clSilver, clBlack, clWhite, clBlack, 0},
        {"bold black is grey", tcaBold, clBlack, clSilver, clGray, clSilver, 0},
        {"bold reversed brightens the brush", tcaBold | tcaReverse, 0x404040, clNavy, clNavy,
         0xC0C0C0, 0},
        {"reversed", tcaReverse, clSilver, clBlack, clBlack, clSilver, 0},
        {"selected paints reversed", tcaSelected, clSilver, clBlack, clBlack, clSilver, 0},
        {"reversed and selected cancel", tcaSelected | tcaReverse, clSilver, clBlack, clSilver,
         clBlack, 0},
        {"invisible", tcaInvisible | tcaBold, clSilver, clNavy, clNavy, clNavy, 0},
        {"invisible reversed", tcaInvisible | tcaReverse, clSilver, clNavy, clSilver, clSilver, 0},
        {"underline", tcaUnderline, clSilver, clBlack, clSilver, clBlack,
         TTextCanvas::UnderlineMark},
        {"strike-through", tcaStrikethrough, clSilver, clBlack, clSilver, clBlack,
         TTextCanvas::StrikeMark},
        {"blink shows nothing", tcaBlink, clSilver, clBlack, clSilver, clBlack, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t;
        t.Buf().SetCharAttrs(c.attrs);
        t.Buf().SetForeColor(c.fore);
        t.Buf().SetBackColor(c.back);
        t.emu.ProcessBlock("X", csPort);
        t.Buf().SetForeColor(clSilver);
        t.Buf().SetBackColor(clBlack);
        t.emu.Paint();
        const TTextCanvas::TCell& cell = t.view.canvas.Cell(0, 0);
        EXPECT_EQ(cell.Char, 'X');
        EXPECT_EQ(cell.TextColor, c.wantText);
        EXPECT_EQ(cell.BrushColor, c.wantBrush);
        EXPECT_EQ(cell.Lines, c.wantLines);
        // The attributes reach the canvas unchanged; underline and strike-through also set their
        // line marks.
        EXPECT_EQ(cell.Attrs, c.attrs);
    }
}

// Cells with the same attributes are drawn in one text run, so a row costs one call per change of
// attributes.
TEST(TtyEmulator, PaintsRowsInRuns) {
    Terminal t;
    t.emu.ProcessBlock("AB", csPort);
    t.Buf().SetCharAttrs(tcaBold);
    t.emu.ProcessBlock("CD", csPort);
    t.Buf().SetCharAttrs(tcaReverse);
    t.emu.ProcessBlock("EF", csPort);
    t.Buf().SetCharAttrs(0);
    t.emu.Paint();
    // Row 1: AB, CD, EF and the blank rest; every other row one run.
    EXPECT_EQ(t.view.canvas.TextRunCalls(), 4 + 23);
    EXPECT_EQ(t.view.canvas.Row(0).substr(0, 7), "ABCDEF ");
    // C is bold silver, painted white; E is reversed, so its brush is the silver foreground.
    EXPECT_EQ(t.view.canvas.Cell(2, 0).TextColor, clWhite);
    EXPECT_EQ(t.view.canvas.Cell(4, 0).BrushColor, clSilver);

    // The clip rectangle selects the cells: pixels (16, 36) .. (40, 48) are row 4,
    // columns 3 .. 5.
    t.Buf().SetCursorPosition(4, 1);
    t.emu.ProcessBlock("0123456789", csPort);
    t.view.canvas.Reset();
    t.view.canvas.SetClipRect({16, 36, 40, 48});
    t.emu.Paint();
    // Only the clipped cells are drawn, so row 3 shows 234 in columns 3 to 5 and blanks elsewhere.
    // The pixel spans fit cells 8 pixels wide and 12 high: 24 pixels over three columns and 12
    // over one row.
    EXPECT_EQ(t.view.canvas.TextRunCalls(), 1);
    EXPECT_EQ(t.view.canvas.PaintedRows(), std::vector<std::int32_t>{3});
    EXPECT_EQ(t.view.canvas.Row(3), "  234" + std::string(75, ' '));
}

// LazyPaint paints only the rectangles the buffer marked invalid and empties that list.
// NeedsUpdate reports the cursor-moved flag and clears it, so it is true once per move.
TEST(TtyEmulator, LazyPaintTakesOnlyTheChangedCells) {
    Terminal t;
    t.emu.LazyPaint();  // the whole screen, invalidated by the construction
    EXPECT_EQ(t.view.canvas.PaintedRows().size(), 24u);
    EXPECT_TRUE(t.emu.NeedsUpdate());  // the cursor-moved flag from the construction
    EXPECT_FALSE(t.emu.NeedsUpdate());

    t.view.canvas.Reset();
    // Written at row 5, column 3, so only canvas row 4 changes, in one run, with two blanks before
    // "hello".
    t.Buf().SetCursorPosition(5, 3);
    t.emu.ProcessBlock("hello", csPort);
    EXPECT_TRUE(t.emu.NeedsUpdate());
    t.emu.LazyPaint();
    EXPECT_EQ(t.view.canvas.PaintedRows(), std::vector<std::int32_t>{4});
    EXPECT_EQ(t.view.canvas.TextRunCalls(), 1);
    EXPECT_EQ(t.view.canvas.Row(4).substr(0, 8), "  hello ");
    // A lazy paint leaves no invalid rectangle behind.
    EXPECT_FALSE(t.Buf().HasInvalidRect());

    // A cursor move alone needs an update once.
    t.emu.NeedsUpdate();
    // The call just before this clears any leftover flag, so the next true comes from this
    // carriage return alone.
    t.emu.ProcessBlock("\r", csPort);
    EXPECT_TRUE(t.emu.NeedsUpdate());
    EXPECT_FALSE(t.emu.NeedsUpdate());
}

// When the view's colour changes, LazyPaint makes it the buffer's default and current background.
// It recolours default-coloured cells on screen and in the scrollback and repaints the whole
// screen; cells with a colour of their own keep it.
TEST(TtyEmulator, ViewColourBecomesTheScreenColour) {
    Terminal t;
    t.emu.ProcessBlock("old", csPort);
    t.Buf().EraseScreen();
    t.Buf().SetBackColor(0x0000FF);
    // "r" is written at column 1 in 0x0000FF, so cell (0, 0) is the one cell with a background of
    // its own.
    t.emu.ProcessBlock("\rr", csPort);
    t.Buf().SetBackColor(clBlack);
    // Paints the pending changes first, so the next LazyPaint reflects only the colour change.
    t.emu.LazyPaint();
    t.view.canvas.Reset();

    t.view.color = clNavy;
    t.emu.LazyPaint();
    EXPECT_EQ(t.Buf().DefBackColor(), clNavy);
    EXPECT_EQ(t.Buf().BackColor(), clNavy);
    EXPECT_EQ(t.Buf().GetBackColorRow(-23)[0], clNavy);  // scrollback too
    EXPECT_EQ(t.view.canvas.PaintedRows().size(), 24u);  // the whole screen
    EXPECT_EQ(t.view.canvas.Cell(0, 0).BrushColor, 0x0000FFu);
    EXPECT_EQ(t.view.canvas.Cell(1, 0).BrushColor, clNavy);
    EXPECT_EQ(t.view.canvas.Cell(79, 23).BrushColor, clNavy);
    EXPECT_FALSE(t.Buf().HasInvalidRect());

    t.view.canvas.Reset();
    t.emu.LazyPaint();  // in step now: nothing to paint
    EXPECT_TRUE(t.view.canvas.PaintedRows().empty());
}

TEST(TtyEmulator, ColourResyncTouchesOnlyDefaultColouredCells) {
    // A cell written in blue keeps it when the view's colour becomes blue and then navy:
    // only the cells in the default colour follow the view.
    Terminal t;
    t.Buf().SetBackColor(0xFF0000);
    t.emu.ProcessBlock("b", csPort);
    t.Buf().SetBackColor(clBlack);
    t.emu.ProcessBlock("d", csPort);
    EXPECT_EQ(t.Buf().BackColorKind(1, 1), TColorKind::Direct);
    EXPECT_EQ(t.Buf().BackColorKind(1, 2), TColorKind::Default);
    // The first pass sets the view to the very colour of the written cell, whose kind stays
    // Direct. The navy pass therefore leaves that cell alone while default cells follow: cells are
    // chosen by colour kind, not by value.
    for (const TColor view : {TColor{0xFF0000}, clNavy}) {
        t.view.color = view;
        t.emu.LazyPaint();
        EXPECT_EQ(t.Buf().GetBackColorRow(1)[0], 0xFF0000u);
        EXPECT_EQ(t.Buf().GetBackColorRow(1)[1], view);
        EXPECT_EQ(t.Buf().GetBackColorRow(5)[9], view);
    }
    EXPECT_EQ(t.view.canvas.Cell(0, 0).BrushColor, 0xFF0000u);
    EXPECT_EQ(t.view.canvas.Cell(1, 0).BrushColor, clNavy);
}

// R1 to R24 fill the screen one per row; after ClearScreen the checks expect R24 at scrollback row
// 0 and R23 at row -1.
TEST(TtyEmulator, PaintsTheScrollbackAndWideScreens) {
    Terminal t;
    for (int i = 1; i <= 24; ++i) {
        t.emu.ProcessBlock((i > 1 ? "\r\nR" : "R") + std::to_string(i), csPort);
    }
    t.emu.ClearScreen();
    t.view.originRow = -1;  // scrolled back two rows
    t.emu.Paint();
    // Canvas row 0 shows buffer row -1, row 1 shows row 0, and row 2 shows the cleared screen row
    // 1.
    EXPECT_EQ(t.view.canvas.Row(0).substr(0, 4), "R23 ");
    EXPECT_EQ(t.view.canvas.Row(1).substr(0, 4), "R24 ");
    EXPECT_EQ(t.view.canvas.Row(2).substr(0, 4), "    ");

    Terminal wide;
    // The assignment overwrites every field of the view, including port, so port is set again
    // below; the emulator still points at the same object.
    wide.view = FakeView(300, 24);
    wide.view.port = &wide.port;
    // The buffer is widened to match, so the 300 letters fill one row without wrapping and the
    // whole row must paint.
    wide.Buf().tbSetColCount(300);
    std::string text;
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
    wide.emu.ProcessBlock(text, csPort);
    wide.emu.Paint();
    EXPECT_EQ(wide.view.canvas.Row(0), text);
}

// Each cursor move calls the view's handler with the buffer and the new position. With scrollbars
// hidden and a full size of 10 rows by 40 columns, the view tracks whether the cursor is past
// either edge and calls UpdateScrollbars each time that state changes.
TEST(TtyEmulator, CursorMovedHandler) {
    Terminal t;
    std::vector<std::pair<int, int>> moves;
    t.view.onCursorMoved = [&](TAdTerminalBuffer* sender, std::int32_t row, std::int32_t col) {
        EXPECT_EQ(sender, t.emu.Buffer());
        moves.emplace_back(row, col);
    };
    t.view.hideScrollbars = true;
    t.view.fullRows = 10;
    t.view.fullCols = 40;

    struct Step {
        std::int32_t row, col;
        bool beyondRows, beyondCols;
        int updates;  // UpdateScrollbars calls so far
    };
    // Trace: row 12 passes 10 (one update), 14 is still past (none), column 50 passes 40 (two),
    // and 3,3 brings both back with a single call (three).
    const Step steps[] = {{5, 5, false, false, 0},
                          {12, 5, true, false, 1},
                          {14, 5, true, false, 1},
                          {14, 50, true, true, 2},
                          {3, 3, false, false, 3}};
    for (const Step& s : steps) {
        t.Buf().SetCursorPosition(s.row, s.col);
        t.Buf().GetCursorMoved();  // the view reads the flag after each update
        EXPECT_EQ(t.view.beyondRows, s.beyondRows) << s.row;
        EXPECT_EQ(t.view.beyondCols, s.beyondCols) << s.col;
        EXPECT_EQ(t.view.updateScrollbarsCalls, s.updates) << s.row << "," << s.col;
        EXPECT_EQ(moves.back(), std::make_pair(s.row, s.col));
    }
    // Every move so far also asked the view to make the cursor visible; with followCursor off, the
    // next move does not.
    EXPECT_EQ(t.view.makeCursorVisibleCalls, static_cast<int>(moves.size()));
    t.view.followCursor = false;
    t.Buf().SetCursorPosition(1, 1);
    EXPECT_EQ(t.view.makeCursorVisibleCalls, static_cast<int>(moves.size()) - 1);
}

// TAdEmulatorLinks keeps one emulator per view. SetTerminal takes a view from its current
// emulator, Link on a view that already has one is ignored, and a destroyed emulator removes its
// link.
TEST(TtyEmulator, EmulatorLinks) {
    FakeView view;
    {
        TAdTTYEmulator first;
        first.SetTerminal(&view);
        EXPECT_EQ(view.emulator, &first);
        EXPECT_EQ(TAdEmulatorLinks::EmulatorOf(&view), &first);
        {
            TAdTTYEmulator second;
            second.SetTerminal(&view);  // takes the view over
            EXPECT_EQ(view.emulator, &second);
            EXPECT_EQ(first.Terminal(), nullptr);
            EXPECT_EQ(TAdEmulatorLinks::Count(), 1);
            TAdEmulatorLinks::Link(&view, &first);  // the view has a pair: nothing
            EXPECT_EQ(view.emulator, &second);
        }
        // A destroyed emulator lets go of its view.
        EXPECT_EQ(view.emulator, nullptr);
        EXPECT_EQ(TAdEmulatorLinks::Count(), 0);
        // The view is free again, so the surviving emulator can link it anew; its destruction at
        // the end of the block empties the registry.
        first.SetTerminal(&view);
        EXPECT_EQ(TAdEmulatorLinks::Count(), 1);
    }
    EXPECT_EQ(TAdEmulatorLinks::Count(), 0);

    // A built-in emulator holds the view itself and never enters the registry.
    TAdTTYEmulator builtIn;
    builtIn.SetBuiltIn(true);
    builtIn.SetTerminal(&view);  // directly, without the registry
    EXPECT_EQ(builtIn.Terminal(), &view);
    EXPECT_EQ(view.emulator, nullptr);
    EXPECT_EQ(TAdEmulatorLinks::Count(), 0);
}

// The buffer posts the repaint message to the view's window once per batch of changes, and
// the cursor-moved handler posts it (lParam 1) while the view paints without delay.
TEST(TtyEmulator, RepaintMessages) {
    // Window handling needs the main thread set up first.
    InitMainThread();
    static const std::string className = "VantorTerminalTestView";
    // The class's own procedure ignores every message; the window gets its own handler below.
    RegisterWindowClass(className, [](TWnd, std::uint32_t, TWParam, TLParam) { return 0; });
    std::vector<TLParam> posts;
    // The handler records the lParam of each repaint message and checks that wParam is 0; all
    // other messages are ignored.
    const TWnd wnd = CreateWindowOfClass(
        className, [&](TWnd, std::uint32_t msg, TWParam wParam, TLParam lParam) -> TLResult {
            if (msg == TerminalRepaintMessage) {
                EXPECT_EQ(wParam, 0u);
                posts.push_back(lParam);
            }
            return 0;
        });
    ASSERT_NE(wnd, 0u);
    // Pumps messages until n repaint posts have arrived, returning false once the 5000 limit runs
    // out.
    const auto waitFor = [&](std::size_t n) {
        return WaitWhileProcessing([&] { return posts.size() >= n; }, 5000);
    };

    Terminal t;
    t.view.handle = wnd;
    t.Buf().SetNotifyWindow(wnd);  // changes are waiting (the construction's): one post
    ASSERT_TRUE(waitFor(1));
    // Changes made while a post is outstanding do not post again.
    t.emu.ProcessBlock(std::string(5000, 'x'), csPort);  // more changes: no new post
    TTerminalRect rect;
    ASSERT_TRUE(t.Buf().GetInvalidRect(rect));
    t.emu.ProcessBlock("y", csPort);  // the list was emptied: one post
    ASSERT_TRUE(waitFor(2));
    // Handles anything still queued, so the equality below would catch a third post.
    ProcessMessages();
    EXPECT_EQ(posts, (std::vector<TLParam>{0, 0}));

    // Without lazy display, the cursor-moved handler posts its own repaint, marked by lParam 1.
    t.view.useLazyDisplay = false;
    t.emu.ProcessBlock("\r", csPort);  // a cursor move
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(posts.back(), 1);

    // Detaches the buffer from the window before destroying it, so no later change posts to a
    // destroyed handle.
    t.Buf().ClearNotifyWindow();
    DestroyWindow(wnd);
}

}  // namespace
}  // namespace vantor
