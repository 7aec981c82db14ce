// TAdTerminalBuffer: each case is a sequence of buffer calls, then the screen, the cursor,
// the scrollback and the changed rectangles are compared with what they must be.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "terminal/terminal_buffer.h"
#include "terminal_test_support.h"

namespace vantor {
namespace {

using test::RowText;
using test::ScreenText;

// Writes "R1" .. "R24" (or as many rows as the screen has) on the screen rows.
void FillRows(TAdTerminalBuffer& b) {
    // Each label starts at column 1, so after the loop the cursor is on the last row, column 4
    // ("R24" has three characters); several cases below expect 24, 4 for this reason.
    for (std::int32_t r = 1; r <= b.RowCount(); ++r) {
        b.SetCursorPosition(r, 1);
        b.WriteString("R" + std::to_string(r));
    }
}

// Builds the expected ScreenText for rows holding their "R<n>" labels, joined by '|' and leaving
// out rows skipFrom..skipTo; the defaults (0, -1) skip nothing. Rows(2, 4) gives "R2|R3|R4".
std::string Rows(std::int32_t from, std::int32_t to, std::int32_t skipFrom = 0,
                 std::int32_t skipTo = -1) {
    std::string text;
    for (std::int32_t r = from; r <= to; ++r) {
        if (r >= skipFrom && r <= skipTo) continue;
        if (!text.empty()) text += '|';
        text += "R" + std::to_string(r);
    }
    return text;
}

// The expected screens leave out trailing blanks and trailing empty rows: "AB" stands for a 24-row
// screen with one short row.
struct BufferCase {
    const char* name;
    std::function<void(TAdTerminalBuffer&)> ops;
    std::string screen;  // ScreenText after the calls
    std::int32_t cursorRow;
    std::int32_t cursorCol;
    // Further checks (scrollback rows, attributes, colours, modes).
    std::function<void(TAdTerminalBuffer&)> check = nullptr;
};

// Every case starts from a fresh default buffer of 80 columns, 24 rows and 200 rows in all; a80
// fills a row exactly and a79 leaves one column free.
TEST(TerminalBuffer, Operations) {
    const std::string a80(80, 'a');
    const std::string a79(79, 'a');
    const BufferCase cases[] = {
        {"defaults", [](auto&) {}, "", 1, 1,
         [](auto& b) {
             EXPECT_EQ(b.ColCount(), 80);
             EXPECT_EQ(b.RowCount(), 24);
             // SVRowCount includes the screen: rows run from -175 to 24, which is 176 scrollback
             // rows plus 24 screen rows.
             EXPECT_EQ(b.SVRowCount(), 200);
             EXPECT_EQ(b.GetForeColorRow(1)[0], clSilver);
             EXPECT_EQ(b.GetBackColorRow(-175)[79], clBlack);
             EXPECT_EQ(b.GetCharRow(-176), nullptr);
             EXPECT_EQ(b.GetCharRow(25), nullptr);
         }},
        {"80th character leaves a pending wrap", [&](auto& b) { b.WriteString(a80); }, a80, 1, 80,
         [](auto& b) { EXPECT_TRUE(b.WrapPending()); }},
        {"81st character goes to the next row", [&](auto& b) { b.WriteString(a80 + "b"); },
         a80 + "|b", 2, 2, [](auto& b) { EXPECT_FALSE(b.WrapPending()); }},
        {"81st character on the last row scrolls",
         [&](auto& b) {
             // "TOP" starts on row 1, so the single scroll caused by the wrap on row 24 moves it
             // into scrollback row 0.
             b.WriteString("TOP");
             b.SetCursorPosition(24, 1);
             b.WriteString(a80 + "b");
         },
         "||||||||||||||||||||||" + a80 + "|b", 24, 2,
         [](auto& b) { EXPECT_EQ(RowText(b, 0), "TOP"); }},
        {"without auto wrap the last column is overwritten",
         [&](auto& b) {
             // Without auto wrap each character past the 80th overwrites column 80, so only 'z'
             // stays there.
             b.SetUseAutoWrap(false);
             b.WriteString(a79 + "xyz");
         },
         a79 + "z", 1, 80, nullptr},
        {"without wrap delay the cursor wraps at once",
         [&](auto& b) {
             // Without the delay the 80th character moves the cursor straight to 2, 1 and leaves
             // no wrap pending.
             b.SetUseAutoWrapDelay(false);
             b.WriteString(a80);
         },
         a80, 2, 1, [](auto& b) { EXPECT_FALSE(b.WrapPending()); }},
        {"neither wrap nor delay",
         [&](auto& b) {
             b.SetUseAutoWrap(false);
             b.SetUseAutoWrapDelay(false);
             b.WriteString(a79 + "xy");
         },
         a79 + "y", 1, 80, nullptr},
        {"insert mode pushes the row right",
         [](auto& b) {
             // CarriageReturn brings the cursor back to column 1 before insert mode starts, so
             // "XY" pushes "ABC" right instead of overwriting it.
             b.WriteString("ABC");
             b.CarriageReturn();
             b.SetUseInsertMode(true);
             b.WriteString("XY");
         },
         "XYABC", 1, 3, nullptr},
        {"new-line mode returns the carriage",
         [](auto& b) {
             // In new-line mode LineFeed also goes to column 1, so the cursor ends at 2, 1 rather
             // than 2, 3.
             b.SetUseNewLineMode(true);
             b.WriteString("AB");
             b.LineFeed();
         },
         "AB", 2, 1, nullptr},
        {"line feed on the last row pushes the top line into the scrollback",
         [](auto& b) {
             FillRows(b);
             // FillRows left the cursor at 24, 4; the feed keeps column 4, and R1 becomes
             // scrollback row 0.
             b.LineFeed();
         },
         Rows(2, 24), 24, 4,
         [](auto& b) {
             EXPECT_EQ(RowText(b, 0), "R1");
             EXPECT_EQ(RowText(b, 24), "");
         }},
        {"line feed at the region bottom scrolls only the region",
         [](auto& b) {
             FillRows(b);
             b.SetScrollRegion(5, 10);
             b.SetCursorPosition(10, 1);
             // At the bottom of region 5..10 only the region moves: R5 is dropped, not kept in the
             // scrollback (row 0 stays empty), and row 10 becomes blank.
             b.LineFeed();
         },
         Rows(1, 4) + "|" + Rows(6, 10) + "||" + Rows(11, 24), 10, 1,
         [](auto& b) {
             EXPECT_TRUE(b.UseScrollRegion());
             EXPECT_EQ(RowText(b, 0), "");
         }},
        {"reverse wrap at the region top scrolls the region down",
         [](auto& b) {
             FillRows(b);
             b.SetScrollRegion(5, 10);
             // SetScrollRegion homes the cursor to 5, 1, so CursorLeft with wrapping and scrolling
             // crosses the region top: the region moves down, R10 is lost and the cursor lands on
             // 5, 80.
             b.CursorLeft(true, true);
         },
         Rows(1, 4) + "||" + Rows(5, 9) + "|" + Rows(11, 24), 5, 80, nullptr},
        {"cursor up without scroll stops at the top",
         [](auto& b) {
             // At row 1 CursorUp without scrolling does nothing, so "A" is still written at 1, 1.
             b.CursorUp(false);
             b.WriteString("A");
         },
         "A", 1, 2, nullptr},
        {"cursor up at the top scrolls the screen down",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(1, 1);
             // Scrolling down at the top adds a blank row 1 and drops R24 off the bottom; nothing
             // goes into the scrollback.
             b.CursorUp(true);
         },
         "|" + Rows(1, 23), 1, 1, [](auto& b) { EXPECT_EQ(RowText(b, 0), ""); }},
        {"cursor right with wrap goes to the next row",
         [](auto& b) {
             b.SetCursorCol(80);
             // With the wrap flag set, moving right from column 80 goes to the start of row 2.
             b.CursorRight(true, false);
         },
         "", 2, 1, nullptr},
        {"cursor right without wrap stops",
         [](auto& b) {
             b.SetCursorCol(80);
             // With the wrap flag clear the cursor stays on column 80 even though the second flag
             // is set.
             b.CursorRight(false, true);
         },
         "", 1, 80, nullptr},
        {"cursor down at the bottom without scroll stays",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(24, 1);
             // CursorDown without scrolling at row 24 leaves both the screen and the cursor as
             // they were.
             b.CursorDown(false);
         },
         Rows(1, 24), 24, 1, nullptr},
        {"erase screen keeps the screen in the scrollback",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(7, 9);
             // EraseScreen moves all 24 rows into the scrollback, R1 to row -23 and R24 to row 0,
             // and leaves the cursor where it was.
             b.EraseScreen();
         },
         "", 7, 9,
         [](auto& b) {
             for (std::int32_t r = 1; r <= 24; ++r) {
                 EXPECT_EQ(RowText(b, r - 24), "R" + std::to_string(r));
             }
         }},
        {"erase all clears everything and homes",
         [](auto& b) {
             FillRows(b);
             b.EraseScreen();
             // EraseAll also blanks the scrollback down to row -175 and homes the cursor.
             b.EraseAll();
         },
         "", 1, 1,
         [](auto& b) {
             for (std::int32_t r = -175; r <= 24; ++r) ASSERT_EQ(RowText(b, r), "") << r;
         }},
        {"delete lines beyond the region clears to its bottom",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(3, 1);
             // More lines than are left below the cursor: rows 3 to 24 are all blank and nothing
             // is pulled up.
             b.DeleteLines(100);
         },
         "R1|R2", 3, 1, nullptr},
        {"delete two lines",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(3, 1);
             // R3 and R4 go, R5..R24 move up to rows 3..22, and two blank rows appear at the
             // bottom.
             b.DeleteLines(2);
         },
         "R1|R2|" + Rows(5, 24), 3, 1, nullptr},
        {"insert a line",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(3, 1);
             // A blank row opens at the cursor row and R24 drops off the bottom.
             b.InsertLines(1);
         },
         "R1|R2||" + Rows(3, 23), 3, 1, nullptr},
        {"insert lines inside a region",
         [](auto& b) {
             FillRows(b);
             b.SetScrollRegion(5, 10);
             b.SetCursorPosition(8, 1);
             // Inside region 5..10 rows 8 and 9 open blank, R8 moves to row 10, R9 and R10 are
             // lost, and rows outside the region stay.
             b.InsertLines(2);
         },
         Rows(1, 7) + "|||" + Rows(8, 8) + "|" + Rows(11, 24), 8, 1, nullptr},
        {"insert chars moves all planes",
         [](auto& b) {
             b.SetCharAttrs(tcaBold);
             b.SetForeColor(0x0000FF);
             b.SetBackColor(0x00FF00);
             b.WriteString("0123456789");
             b.SetCharAttrs(0);
             b.SetForeColor(clSilver);
             b.SetBackColor(clBlack);
             b.SetCursorCol(5);
             // The ten characters were written bold in blue on green; inserting two cells at
             // column 5 shifts characters, attributes and both colours, while the two new cells
             // take the current default pen.
             b.InsertChars(2);
         },
         "0123  456789", 1, 5,
         [](auto& b) {
             // Indices are 0-based: [6] is column 7, now holding '4' with the attributes it was
             // written with; [4] and [5] are the inserted cells.
             EXPECT_EQ(b.GetAttrRow(1)[6], tcaBold);
             EXPECT_EQ(b.GetForeColorRow(1)[6], 0x0000FFu);
             EXPECT_EQ(b.GetBackColorRow(1)[11], 0x00FF00u);
             EXPECT_EQ(b.GetAttrRow(1)[4], 0);
             EXPECT_EQ(b.GetForeColorRow(1)[5], clSilver);
             EXPECT_EQ(b.GetBackColorRow(1)[5], clBlack);
         }},
        {"insert chars near the row end",
         [&](auto& b) {
             b.WriteString(a80);
             b.SetCursorCol(78);
             // The cells from column 78 move out past column 80 and are lost, so the row ends
             // after column 77.
             b.InsertChars(3);
         },
         std::string(77, 'a'), 1, 78, nullptr},
        {"delete chars",
         [](auto& b) {
             b.WriteString("ABCDEF");
             b.SetCursorCol(2);
             // Two cells are removed at column 2 (B and C) and the rest of the row moves left.
             b.DeleteChars(2);
         },
         "ADEF", 1, 2, nullptr},
        {"erase chars continues on the next row",
         [&](auto& b) {
             b.WriteString(a80 + a80);
             b.SetCursorPosition(1, 79);
             // Five cells from 1, 79 cover columns 79..80 and then columns 1..3 of row 2; the
             // cursor does not move.
             b.EraseChars(5);
         },
         a79.substr(1) + "|   " + a80.substr(3), 1, 79, nullptr},
        {"erase to end of line, from start of line, line",
         [](auto& b) {
             b.WriteString("ABCDEF");
             b.SetCursorCol(3);
             b.EraseToEOL();
             b.LineFeed();
             b.CarriageReturn();
             b.WriteString("GHIJ");
             b.SetCursorCol(2);
             // EraseFromBOL blanks columns 1 and 2, the cursor column included, so row 2 keeps
             // "IJ"; the LineFeed after it keeps column 2, and "KL" moves the cursor to 3, 4
             // before EraseLine blanks the whole row.
             b.EraseFromBOL();
             b.LineFeed();
             b.WriteString("KL");
             b.EraseLine();
         },
         "AB|  IJ", 3, 4, nullptr},
        {"erase to end of window",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(3, 2);
             // Erasing runs from the cursor cell itself to the end of the screen, so row 3 keeps
             // only its first column.
             b.EraseToEOW();
         },
         "R1|R2|R", 3, 2, nullptr},
        {"erase from start of window",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(3, 1);
             // Erasing runs from the start of the screen up to and including the cursor cell, so
             // row 3 keeps " 3".
             b.EraseFromBOW();
         },
         "|| 3|" + Rows(4, 24), 3, 1, nullptr},
        {"tab stops every 8 columns",
         [](auto& b) {
             // Default stops are at 9, 17 and so on: 'A' goes to column 9 and 'B' to column 17,
             // leaving the cursor at 18.
             b.TabHorz();
             b.WriteString("A");
             b.TabHorz();
             b.WriteString("B");
         },
         "        A       B", 1, 18, nullptr},
        {"tab from the last stop goes to the last column",
         [](auto& b) {
             b.SetCursorCol(73);
             // Column 73 is the last default stop on 80 columns, so the tab goes on to the last
             // column.
             b.TabHorz();
         },
         "", 1, 80, nullptr},
        {"set and clear tab stops",
         [](auto& b) {
             b.ClearAllHorzTabStops();
             b.SetCursorCol(5);
             b.SetHorzTabStop();
             b.SetCursorCol(30);
             b.SetHorzTabStop();
             // ClearHorzTabStop clears the stop at the cursor column (30), so from column 1 the
             // first tab goes to 5 and the second finds no stop and goes to column 80.
             b.ClearHorzTabStop();
             b.CarriageReturn();
             b.TabHorz();
             b.TabHorz();
         },
         "", 1, 80, nullptr},
        {"growing the columns adds no tab stops",
         [](auto& b) {
             // After growing to 132 columns there is no stop past 73, so the tab from 73 goes to
             // column 132.
             b.tbSetColCount(132);
             b.SetCursorCol(73);
             b.TabHorz();
         },
         "", 1, 132, nullptr},
        {"back tab",
         [](auto& b) {
             b.SetCursorCol(20);
             // From column 20 the three back tabs go to 17, then 9, then 1.
             b.BackTabHorz();
             b.BackTabHorz();
             b.BackTabHorz();
         },
         "", 1, 1, nullptr},
        {"back tab at the pending wrap writes one column right of the stop",
         [&](auto& b) {
             b.WriteString(a80);
             // With the wrap pending at column 80 the back tab reports column 73, yet the next
             // character is written at column 74 and the cursor ends on 75; the rest of the row is
             // kept.
             b.BackTabHorz();
             EXPECT_EQ(b.CursorCol(), 73);
             b.WriteString("X");
         },
         std::string(73, 'a') + "X" + std::string(6, 'a'), 1, 75, nullptr},
        {"vertical tabs",
         [](auto& b) {
             b.SetCursorRow(6);
             b.SetVertTabStop();
             b.SetCursorRow(12);
             b.SetVertTabStop();
             b.SetCursorRow(1);
             b.TabVert();
             EXPECT_EQ(b.CursorRow(), 6);
             b.TabVert();
             EXPECT_EQ(b.CursorRow(), 12);
             b.TabVert();
             EXPECT_EQ(b.CursorRow(), 24);
             b.BackTabVert();
             EXPECT_EQ(b.CursorRow(), 12);
             // The stop cleared is the one at the cursor row (12), so the next back tab goes to 6;
             // once all stops are cleared it goes to row 1.
             b.ClearVertTabStop();
             b.BackTabVert();
             EXPECT_EQ(b.CursorRow(), 6);
             b.ClearAllVertTabStops();
             b.BackTabVert();
         },
         "", 1, 1, nullptr},
        {"scroll region of the whole screen stays off", [](auto& b) { b.SetScrollRegion(1, 24); },
         "", 1, 1, [](auto& b) { EXPECT_FALSE(b.UseScrollRegion()); }},
        {"scroll region of one row changes nothing",
         [](auto& b) {
             // A one-row region is ignored completely: the region stays off and the cursor is not
             // homed.
             b.SetCursorPosition(3, 3);
             b.SetScrollRegion(7, 7);
         },
         "", 3, 3, [](auto& b) { EXPECT_FALSE(b.UseScrollRegion()); }},
        {"scroll region given upside down homes to its top",
         [](auto& b) { b.SetScrollRegion(10, 5); }, "", 5, 1,
         [](auto& b) {
             // The bounds are swapped into 5..10 and the cursor is homed to the region top, 5, 1.
             EXPECT_TRUE(b.UseScrollRegion());
             EXPECT_EQ(b.ScrollRegionTop(), 5);
             EXPECT_EQ(b.ScrollRegionBottom(), 10);
         }},
        {"relative addressing counts from the region top",
         [](auto& b) {
             b.SetScrollRegion(5, 10);
             b.SetUseAbsAddress(false);
             // In relative mode row 2 is counted from the region top 5, so the cursor is on
             // absolute row 6; CursorRow gives 2 while relative and 6 once absolute mode is back.
             b.SetCursorPosition(2, 3);
             EXPECT_EQ(b.CursorRow(), 2);
             b.SetUseAbsAddress(true);
         },
         "", 6, 3, nullptr},
        {"region turned on before any was set is the whole screen",
         [](auto& b) {
             b.SetCursorPosition(5, 5);
             // Turning the region on with no bounds set uses rows 1..24 and homes the cursor to 1,
             // 1.
             b.SetUseScrollRegion(true);
         },
         "", 1, 1, [](auto& b) { EXPECT_EQ(b.ScrollRegionBottom(), 24); }},
        {"cursor column clamps",
         [](auto& b) {
             // Columns clamp to 1..80: 500 gives 80 and 0 gives 1.
             b.SetCursorCol(500);
             EXPECT_EQ(b.CursorCol(), 80);
             b.SetCursorCol(0);
         },
         "", 1, 1, nullptr},
        {"cursor row reaches the scrollback and clamps to the buffer",
         [](auto& b) {
             // Rows clamp to the whole buffer, -175..24, so the cursor can go into the scrollback.
             b.SetCursorRow(-1000);
             EXPECT_EQ(b.CursorRow(), -175);
             b.SetCursorRow(1000);
         },
         "", 24, 1, nullptr},
        {"huge positions clamp", [](auto& b) { b.SetCursorPosition(2147483647, -2147483647 - 1); },
         "", 24, 1, nullptr},
        {"row count above the total changes nothing", [](auto& b) { b.tbSetRowCount(201); }, "", 1,
         1, [](auto& b) { EXPECT_EQ(b.RowCount(), 24); }},
        {"fewer rows keep the bottom of the screen",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(2, 1);
             // The four top rows go into the scrollback (R4 on row 0) and R5..R24 stay on the
             // screen; the cursor, which was on row 2, ends on row 1.
             b.tbSetRowCount(20);
         },
         Rows(5, 24), 1, 1, [](auto& b) { EXPECT_EQ(RowText(b, 0), "R4"); }},
        {"more columns keep the text",
         [](auto& b) {
             FillRows(b);
             // The cells added on the right are blank: index 99 is column 100.
             b.tbSetColCount(100);
         },
         Rows(1, 24), 1, 1, [](auto& b) { EXPECT_EQ(b.GetCharRow(3)[99], ' '); }},
        {"fewer columns cut the rows",
         [](auto& b) {
             b.WriteString("ABCDEFGH");
             // The rows are cut to four columns, and the cursor, left at column 9 by the text,
             // ends at 1, 1.
             b.tbSetColCount(4);
         },
         "ABCD", 1, 1, nullptr},
        {"growing the scrollback keeps every row",
         [](auto& b) {
             FillRows(b);
             b.EraseScreen();
             b.SetCursorPosition(24, 2);
             // The existing rows keep their numbers (R1 at -23, R24 at 0) and the new rows go
             // below the oldest one, which is now 24 - 5000 + 1 = -4975.
             b.tbSetSVRowCount(5000);
         },
         "", 24, 2,
         [](auto& b) {
             EXPECT_EQ(b.SVRowCount(), 5000);
             EXPECT_EQ(RowText(b, 0), "R24");
             EXPECT_EQ(RowText(b, -23), "R1");
             EXPECT_EQ(RowText(b, -24), "");
             EXPECT_EQ(RowText(b, -4975), "");
         }},
        {"shrinking the scrollback keeps the newest rows",
         [](auto& b) {
             FillRows(b);
             b.EraseScreen();
             // Thirty rows keep rows -5..24: R19..R24 stay at -5..0 and row -6 no longer exists;
             // the cursor left by FillRows survives.
             b.tbSetSVRowCount(30);
         },
         "", 24, 4,
         [](auto& b) {
             EXPECT_EQ(RowText(b, 0), "R24");
             EXPECT_EQ(RowText(b, -5), "R19");
             EXPECT_EQ(b.GetCharRow(-6), nullptr);
         }},
        {"scrollback smaller than the screen",
         [](auto& b) {
             FillRows(b);
             b.SetCursorPosition(24, 3);
             // A total of 10 rows forces the screen down to 10 rows showing R15..R24, and the
             // cursor stays on R24's row, now row 10.
             b.tbSetSVRowCount(10);
         },
         Rows(15, 24), 10, 3, [](auto& b) { EXPECT_EQ(b.RowCount(), 10); }},
        {"default background replaces black everywhere",
         [](auto& b) {
             b.WriteString("old");
             b.EraseScreen();
             b.CarriageReturn();
             b.SetBackColor(0x0000FF);
             b.WriteString("r");
             b.SetBackColor(clBlack);
             // Changing the default background recolours every cell whose colour is the default
             // black, screen and scrollback alike, but not the cell written in 0x0000FF.
             b.SetDefBackColor(clBlue);
         },
         "r", 1, 2,
         [](auto& b) {
             EXPECT_EQ(b.GetBackColorRow(0)[0], clBlue);      // scrollback
             EXPECT_EQ(b.GetBackColorRow(-175)[79], clBlue);  // oldest row
             EXPECT_EQ(b.GetBackColorRow(1)[0], 0x0000FFu);   // not black: kept
             EXPECT_EQ(b.GetBackColorRow(24)[5], clBlue);
             EXPECT_EQ(b.DefBackColor(), clBlue);
         }},
        {"a colour given as a value is Default while it equals the default",
         [](auto& b) {
             b.SetBackColor(0x0000FF);
             b.WriteString("r");
             b.SetBackColor(clBlack);
             b.WriteString("d");
             // 'r' was written with an explicit colour and 'd' with black while black was the
             // default, so 'd' is of the Default kind; making the default 0x0000FF does not change
             // 'r's kind, so after the change to navy 'r' keeps 0x0000FF while 'd' and unwritten
             // cells follow.
             b.SetDefBackColor(0x0000FF);  // r now equals the default but keeps its kind
             b.SetDefBackColor(clNavy);
         },
         "rd", 1, 3,
         [](auto& b) {
             EXPECT_EQ(b.BackColorKind(1, 1), TColorKind::Direct);
             EXPECT_EQ(b.GetBackColorRow(1)[0], 0x0000FFu);
             EXPECT_EQ(b.BackColorKind(1, 2), TColorKind::Default);
             EXPECT_EQ(b.GetBackColorRow(1)[1], clNavy);
             EXPECT_EQ(b.GetBackColorRow(1)[2], clNavy);
             // The current black no longer equals the default: a colour of its own now.
             EXPECT_EQ(b.BackColorKind(), TColorKind::Direct);
             // A position outside the screen reports the Default kind.
             EXPECT_EQ(b.BackColorKind(0, 99), TColorKind::Default);  // outside
         }},
        {"palette and direct kinds survive a new default; styles fill erased cells",
         [](auto& b) {
             // Palette index 0 and the extended attributes go into the style plane; EraseToEOL at
             // column 5 fills the erased cells with this style, and the later default changes
             // leave Palette and Direct cells alone.
             b.SetForeColorOf(clBlack, TColorKind::Palette, 0);
             b.SetBackColorOf(clSilver, TColorKind::Direct);
             b.SetCharAttrsEx(tcaxItalic | tcaxCurlyUnderline);
             b.WriteString("p");
             b.SetCursorCol(5);
             b.EraseToEOL();
             b.SetDefForeColor(clWhite);
             b.SetDefBackColor(clSilver);
         },
         "p", 1, 5,
         [](auto& b) {
             const auto style = b.GetStyleRow(1)[0];
             EXPECT_EQ(TAdTerminalBuffer::ForeKindOf(style), TColorKind::Palette);
             EXPECT_EQ(TAdTerminalBuffer::ForeIndexOf(style), 0);
             EXPECT_EQ(TAdTerminalBuffer::BackKindOf(style), TColorKind::Direct);
             EXPECT_EQ(TAdTerminalBuffer::AttrsExOf(style), tcaxItalic | tcaxCurlyUnderline);
             EXPECT_EQ(b.GetForeColorRow(1)[0], clBlack);
             EXPECT_EQ(b.GetForeColorRow(1)[4], clBlack);  // erased with the current style
             EXPECT_EQ(b.GetStyleRow(1)[79], style);
             // Column 2 was never written, so it has style 0 and takes the new default foreground.
             EXPECT_EQ(b.GetForeColorRow(1)[1], clWhite);  // never written: Default
             EXPECT_EQ(b.GetStyleRow(1)[1], 0u);
         }},
        {"a double-width row holds half the columns and keeps its size in a screen copy",
         [](auto& b) {
             // Row 2 is double width and holds 40 cells, so 45 characters give 40 there and 5 on
             // row 3, with the cursor at 3, 6; ClearScreenRows resets the row size, and
             // RestoreScreen brings the size back together with the text.
             b.SetCodePointCells(true);
             b.SetCursorPosition(2, 1);
             b.SetLineSize(lsDoubleWidth);
             b.WriteString(std::string(45, 'w'));
             TAdTerminalBuffer::TScreenCopy copy;
             b.CopyScreen(copy);
             b.ClearScreenRows(1, 24);
             EXPECT_EQ(b.LineSize(2), lsSingle);
             b.RestoreScreen(copy);
         },
         "|" + std::string(40, 'w') + "|wwwww", 3, 6,
         [](auto& b) {
             EXPECT_EQ(b.LineSize(2), lsDoubleWidth);
             EXPECT_EQ(b.LineSize(3), lsSingle);
             b.SetCursorPosition(2, 80);
             // Column 80 on a double-width row clamps to its 40 columns.
             EXPECT_EQ(b.CursorCol(), 40);
             EXPECT_EQ(b.CursorRowColCount(), 40);
         }},
        {"current attributes fill erased cells",
         [](auto& b) {
             b.WriteString("ABC");
             // Bit 7 is dropped when the attributes are stored; the erased cells take the current
             // attributes and background.
             b.SetCharAttrs(tcaReverse | 0x80);
             b.SetBackColor(0x112233);
             b.SetCursorCol(1);
             b.EraseToEOL();
         },
         "", 1, 1,
         [](auto& b) {
             EXPECT_EQ(b.GetAttrRow(1)[0], tcaReverse);  // bit 7 never set
             EXPECT_EQ(b.GetBackColorRow(1)[79], 0x112233u);
         }},
        {"reset",
         [](auto& b) {
             b.WriteString("ABC");
             b.SetCharAttrs(tcaBold);
             b.SetScrollRegion(3, 5);
             b.SetUseInsertMode(true);
             b.SetUseAbsAddress(false);
             // Reset clears the attributes, the region and insert mode, brings back absolute
             // addressing, blanks the screen and homes the cursor.
             b.Reset();
         },
         "", 1, 1,
         [](auto& b) {
             EXPECT_EQ(b.CharAttrs(), 0);
             EXPECT_FALSE(b.UseScrollRegion());
             EXPECT_FALSE(b.UseInsertMode());
             EXPECT_TRUE(b.UseAbsAddress());
         }},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        TAdTerminalBuffer b;
        c.ops(b);
        EXPECT_EQ(ScreenText(b), c.screen);
        EXPECT_EQ(b.CursorRow(), c.cursorRow);
        EXPECT_EQ(b.CursorCol(), c.cursorCol);
        if (c.check) c.check(b);
    }
}

// Each size below the minimum throws Exception with exactly this message and leaves the text and
// all three sizes as they were.
TEST(TerminalBuffer, GeometryErrorsLeaveTheBufferUnchanged) {
    struct Case {
        std::function<void(TAdTerminalBuffer&)> op;
        const char* message;
    };
    const Case cases[] = {
        {[](auto& b) { b.tbSetColCount(1); },
         "TAdTerminalBuffer.tbSetColCount: new count too small"},
        {[](auto& b) { b.tbSetRowCount(1); },
         "TAdTerminalBuffer.tbSetRowCount: new count too small"},
        {[](auto& b) { b.tbSetSVRowCount(0); },
         "TAdTerminalBuffer.tbSetSVRowCount: new count too small"},
    };
    for (const Case& c : cases) {
        TAdTerminalBuffer b;
        b.WriteString("keep");
        try {
            c.op(b);
            // Reached only when the call did not throw, so a missing error counts as a failure.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(ScreenText(b), "keep");
        EXPECT_EQ(b.ColCount(), 80);
        EXPECT_EQ(b.RowCount(), 24);
        EXPECT_EQ(b.SVRowCount(), 200);
    }
}

// TTerminalRect holds left column, top row, right column, bottom row: one character at row 3,
// column 5 gives {5, 3, 5, 3}, and changes on two rows widen to full rows.
TEST(TerminalBuffer, InvalidRectangles) {
    struct Case {
        const char* name;
        std::function<void(TAdTerminalBuffer&)> ops;
        std::optional<TTerminalRect> want;  // merged; none when nothing changed
    };
    const Case cases[] = {
        {"nothing changed", [](auto& b) { b.SetCursorPosition(5, 5); }, std::nullopt},
        {"one character",
         [](auto& b) {
             b.SetCursorPosition(3, 5);
             b.WriteChar('x');
         },
         TTerminalRect{5, 3, 5, 3}},
        {"a run on two rows",
         [](auto& b) {
             b.SetCursorPosition(3, 79);
             b.WriteString("abcd");
         },
         TTerminalRect{1, 3, 80, 4}},
        {"line feed at the bottom",
         [](auto& b) {
             b.SetCursorPosition(24, 5);
             b.LineFeed();
         },
         TTerminalRect{1, 1, 80, 24}},
        {"region scroll",
         [](auto& b) {
             b.SetScrollRegion(5, 10);
             b.SetCursorPosition(10, 1);
             b.LineFeed();
         },
         TTerminalRect{1, 5, 80, 10}},
        {"delete chars",
         [](auto& b) {
             b.SetCursorPosition(2, 10);
             b.DeleteChars(1);
         },
         TTerminalRect{10, 2, 80, 2}},
        {"insert mode write",
         [](auto& b) {
             b.SetUseInsertMode(true);
             b.SetCursorPosition(2, 10);
             b.WriteChar('x');
         },
         TTerminalRect{10, 2, 80, 2}},
        {"erase all from the first row", [](auto& b) { b.EraseAll(); },
         TTerminalRect{1, 1, 80, 24}},
        {"erase screen", [](auto& b) { b.EraseScreen(); }, TTerminalRect{1, 1, 80, 24}},
        {"scattered changes merge",
         [](auto& b) {
             b.SetCursorPosition(2, 2);
             b.WriteChar('a');
             b.SetCursorPosition(20, 70);
             b.WriteChar('b');
         },
         TTerminalRect{2, 2, 70, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAdTerminalBuffer b;
        TTerminalRect rect;
        // GetInvalidRect returns the merged rectangle and empties the list, so the second call at
        // the end of each case returns false.
        ASSERT_TRUE(b.GetInvalidRect(rect));  // the construction invalidates the screen
        EXPECT_EQ(rect, (TTerminalRect{1, 1, 80, 24}));
        EXPECT_FALSE(b.HasInvalidRect());
        c.ops(b);
        EXPECT_EQ(b.HasInvalidRect(), c.want.has_value());
        if (c.want) {
            ASSERT_TRUE(b.GetInvalidRect(rect));
            EXPECT_EQ(rect, *c.want);
        }
        EXPECT_FALSE(b.GetInvalidRect(rect));
    }
}

// 20000 writes and line feeds all over the screen while nobody takes the rectangles: their count
// stays at most 64 and they merge into the whole screen.
TEST(TerminalBuffer, ChangedRectanglesStayFewWhileNobodyTakesThem) {
    TAdTerminalBuffer b;
    for (int i = 0; i < 20000; ++i) {
        // Steps of 7 rows and 13 columns, taken modulo 24 and 80, spread the writes over the whole
        // screen.
        b.SetCursorPosition(1 + (i * 7) % 24, 1 + (i * 13) % 80);
        b.WriteChar('x');
        b.LineFeed();
    }
    EXPECT_LE(b.InvalidRectCount(), 64);
    TTerminalRect rect;
    ASSERT_TRUE(b.GetInvalidRect(rect));
    EXPECT_EQ(rect, (TTerminalRect{1, 1, 80, 24}));
}

TEST(TerminalBuffer, CursorMovedFlagAndCallback) {
    TAdTerminalBuffer b;
    std::vector<std::pair<int, int>> calls;
    b.SetCursorMovedCallback([&](TAdTerminalBuffer* sender, std::int32_t row, std::int32_t col) {
        EXPECT_EQ(sender, &b);
        calls.emplace_back(row, col);
    });
    // GetCursorMoved returns the flag and clears it, so the second read is false.
    EXPECT_TRUE(b.GetCursorMoved());  // set by the construction
    EXPECT_FALSE(b.GetCursorMoved());

    b.WriteString("AB");
    // Writing "AB" produces a single call with the final position 1, 3, not one call for each
    // character.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}}));
    // The flag stays set until read, so the callback repeats after later operations.
    b.EraseLine();
    b.CarriageReturn();
    EXPECT_EQ(calls.back(), std::make_pair(1, 1));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(b.GetCursorMoved());
    // The cursor is already on column 1, so nothing moved and no call is made.
    b.CarriageReturn();  // not moved: no call
    EXPECT_EQ(calls.size(), 2u);
    b.SetCursorPosition(4, 6);
    // SetCursorPosition reports the new position 4, 6.
    EXPECT_EQ(calls.back(), std::make_pair(4, 6));
}

// 5000 rows of scrollback filled and wrapped many times: the buffer always holds the newest
// lines in order, oldest first, the older ones dropped.
TEST(TerminalBuffer, RunsOfEveryLengthWriteAndEraseEveryPlane) {
    // A run of text and an erase write every plane in rounds of eight cells (the last one
    // overlapping the one before) or, below eight, plane by plane: every length and start
    // sets exactly its cells in each plane, with and without code points, character sets
    // and styles.
    const TColor fore = TerminalPalette(3);
    // Every combination of cell mode, pen kind, start column 0..8 and length up to column 40; the
    // check reads 50 columns so that cells past the run must keep the defaults.
    for (const bool codePoints : {false, true}) {
        for (const bool pens : {false, true}) {
            for (std::int32_t start = 0; start < 9; ++start) {
                for (std::int32_t length = 1; start + length <= 40; ++length) {
                    SCOPED_TRACE(std::string(codePoints ? "code points" : "bytes") +
                                 (pens ? ", sets and styles" : "") + ", start " +
                                 std::to_string(start) + ", length " + std::to_string(length));
                    TAdTerminalBuffer b;
                    b.SetCodePointCells(codePoints);
                    if (pens) {
                        b.SetCharSet(2);
                        b.SetForeColorOf(fore, TColorKind::Palette, 3);
                    } else {
                        b.SetForeColor(0x0000FF);
                    }
                    b.SetCharAttrs(tcaBold);
                    b.SetBackColor(0x112233);
                    std::string text;
                    for (std::int32_t i = 0; i < length; ++i)
                        text += static_cast<char>('a' + i % 26);
                    // Checked after the text is written, then after the half from the middle on
                    // is erased with other fill values.
                    std::int32_t written = length;
                    // col is 0-based: a cell is text when it was written and not erased, and
                    // erased when it lies in the erased tail of the run; every other cell must
                    // hold the defaults.
                    const auto check = [&] {
                        for (std::int32_t col = 0; col < 50; ++col) {
                            const bool inText = col >= start && col < start + written;
                            const bool inErase = col >= start + written && col < start + length;
                            const std::uint8_t ch =
                                inText ? static_cast<std::uint8_t>('a' + (col - start) % 26) : ' ';
                            ASSERT_EQ(b.GetCharRow(3)[col], ch) << col;
                            if (codePoints) {
                                ASSERT_EQ(b.GetCodeRow(3)[col], ch) << col;
                            }
                            // The character set is written with the text and kept by the erase, so
                            // erased cells still hold 2 when pens are on.
                            ASSERT_EQ(b.GetCharSetRow(3)[col], pens && (inText || inErase) ? 2 : 0)
                                << col;
                            ASSERT_EQ(b.GetAttrRow(3)[col], inText    ? tcaBold
                                                            : inErase ? tcaReverse
                                                                      : 0)
                                << col;
                            ASSERT_EQ(b.GetBackColorRow(3)[col], inText    ? 0x112233u
                                                                 : inErase ? 0x445566u
                                                                           : clBlack)
                                << col;
                            ASSERT_EQ(b.GetForeColorRow(3)[col],
                                      inText || inErase ? (pens ? fore : 0x0000FFu) : clSilver)
                                << col;
                            ASSERT_EQ(TAdTerminalBuffer::ForeIndexOf(b.GetStyleRow(3)[col]),
                                      pens && (inText || inErase) ? 3 : 0)
                                << col;
                        }
                    };
                    b.SetCursorPosition(3, start + 1);
                    b.WriteString(text);
                    check();
                    b.SetCharAttrs(tcaReverse);
                    b.SetBackColor(0x445566);
                    // For length 7, erased is 3 and written 4: the cursor goes to 1-based column
                    // start + 5, and 0-based columns start + 4 to start + 6 are erased.
                    const std::int32_t erased = length / 2;
                    written = length - erased;
                    b.SetCursorPosition(3, start + 1 + written);
                    b.EraseChars(erased);
                    check();
                }
            }
        }
    }
}

TEST(TerminalBuffer, EveryPlaneKeepsItsRowsAfterScrollingAndResizing) {
    // Cells are written and erased with the row looked up once for every plane: a plane that
    // takes part only after the others scrolled (character sets, styles, code points), or a
    // change of width that reallocates some planes and not others, must still put each cell
    // on its own row, before and after further scrolling.
    struct Case {
        const char* name;
        std::function<void(TAdTerminalBuffer&)> before;
    };
    const Case cases[] = {
        {"scrolled", [](auto&) {}},
        {"narrower within the byte planes' stride", [](auto& b) { b.tbSetColCount(79); }},
        {"wider", [](auto& b) { b.tbSetColCount(81); }},
        {"screen erased into the scrollback", [](auto& b) { b.EraseScreen(); }},
        {"code-point cells switched on", [](auto& b) { b.SetCodePointCells(true); }},
    };
    const TColor fore = TerminalPalette(1);
    for (const Case& c : cases) {
        for (const bool codePoints : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (codePoints ? ", code points" : ""));
            TAdTerminalBuffer b;
            b.SetCodePointCells(codePoints);
            b.SetCursorPosition(24, 1);
            // Thirty feeds at the bottom scroll the planes before the case's action, so a plane
            // that joins later or is reallocated must still match the row order of the others.
            for (int i = 0; i < 30; ++i) b.LineFeed();
            c.before(b);
            b.SetCursorPosition(5, 3);
            b.SetCharSet(2);
            b.SetCharAttrs(tcaBold);
            b.SetForeColorOf(fore, TColorKind::Palette, 1);
            b.SetBackColor(0x112233);
            b.WriteString("xy");
            b.SetCursorPosition(6, 1);
            b.EraseToEOL();
            const auto check = [&](std::int32_t row) {
                SCOPED_TRACE("row " + std::to_string(row));
                for (std::int32_t col = 2; col <= 3; ++col) {
                    // Indices 2 and 3 are 0-based columns 3 and 4, where "xy" was written from 5,
                    // 3.
                    EXPECT_EQ(b.GetCharRow(row)[col], col == 2 ? 'x' : 'y');
                    EXPECT_EQ(b.GetCharSetRow(row)[col], 2);
                    EXPECT_EQ(b.GetAttrRow(row)[col], tcaBold);
                    EXPECT_EQ(b.GetForeColorRow(row)[col], fore);
                    EXPECT_EQ(b.GetBackColorRow(row)[col], 0x112233u);
                    EXPECT_EQ(TAdTerminalBuffer::ForeIndexOf(b.GetStyleRow(row)[col]), 1);
                    if (b.CodePointCells()) {
                        EXPECT_EQ(b.GetCodeRow(row)[col], col == 2 ? U'x' : U'y');
                    }
                }
                // The row above was never written; the row below was erased with the
                // current attributes.
                EXPECT_EQ(b.GetCharRow(row - 1)[2], ' ');
                EXPECT_EQ(b.GetCharSetRow(row - 1)[2], 0);
                EXPECT_EQ(b.GetAttrRow(row - 1)[2], 0);
                EXPECT_EQ(b.GetStyleRow(row - 1)[2], 0u);
                EXPECT_EQ(b.GetCharRow(row + 1)[0], ' ');
                // The row below was erased with the current pen, so it carries set 2, bold, the
                // background and palette index 1 while the row above kept everything at zero.
                EXPECT_EQ(b.GetCharSetRow(row + 1)[0], 2);
                EXPECT_EQ(b.GetAttrRow(row + 1)[0], tcaBold);
                EXPECT_EQ(b.GetBackColorRow(row + 1)[0], 0x112233u);
                EXPECT_EQ(TAdTerminalBuffer::ForeIndexOf(b.GetStyleRow(row + 1)[0]), 1);
            };
            check(5);
            b.SetCursorPosition(24, 1);
            // One more feed at the bottom moves every row up, so the written row is checked again
            // as row 4.
            b.LineFeed();
            check(4);
        }
    }
}

TEST(TerminalBuffer, ScrollbackOfFiveThousandRowsWrapsInOrder) {
    TAdTerminalBuffer b;
    b.tbSetSVRowCount(5000);
    char line[32];
    // 5000 * 4 + 1234 lines, each followed by CR and LF, wrap the 5000-row buffer more than four
    // times.
    const int total = 5000 * 4 + 1234;
    for (int i = 0; i < total; ++i) {
        const int n = std::snprintf(line, sizeof line, "line %d", i);
        b.WriteString(std::string_view(line, static_cast<std::size_t>(n)));
        b.CarriageReturn();
        b.LineFeed();
        if (i == 7777) {
            // Checked in the middle of a wrap as well.
            EXPECT_EQ(RowText(b, 23), "line 7777");
            EXPECT_EQ(RowText(b, -4975), "line " + std::to_string(7777 - 4998));
        }
    }
    // The screen's last row is the blank line after the last line feed.
    EXPECT_EQ(RowText(b, 24), "");
    // Walks from row 23 down to the oldest row, expecting consecutive lines in descending order.
    for (int row = 23, i = total - 1; row >= -4975; --row, --i) {
        ASSERT_EQ(RowText(b, row), "line " + std::to_string(i)) << row;
    }
    // EraseScreen in a full scrollback drops the oldest RowCount lines.
    b.EraseScreen();
    // The erase pushes all 24 screen rows into the scrollback: the blank row 24 becomes row 0, the
    // last line moves to -1, and the oldest row is 24 lines newer than before (total - 4999
    // becomes total - 4975).
    EXPECT_EQ(RowText(b, 0), "");
    EXPECT_EQ(RowText(b, -1), "line " + std::to_string(total - 1));
    EXPECT_EQ(RowText(b, -4975), "line " + std::to_string(total - 4975));
}

}  // namespace
}  // namespace vantor
