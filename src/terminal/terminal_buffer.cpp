/*
 * Keeps a terminal's cells in parallel planes (characters, character sets, attributes, colours,
 * styles, line sizes and, in code-point mode, code points), all sized columns by svRowCount_ rows.
 * The screen is the last rowCount_ rows of that array and the rows above it are scrollback. The
 * cursor is held as an array row and a 0-based column, while the public setters and getters use
 * 1-based numbers counted from the screen top or the region top. Public operations move the
 * cursor, write or erase cells and scroll through ScrollPlanes, then record changed cells with
 * Invalidate. They end in Notify, and wrapPending_ carries a delayed wrap from one write to the
 * next. Each changed area becomes an invalid rectangle in a pooled list; the first one posts a
 * repaint message, and the view drains the list through GetInvalidRect.
 */
#include "terminal/terminal_buffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "errors/exceptions.h"

namespace vantor {

// ---------------------------------------------------------------------------------------
// Invalid rectangles: a newest-first list per buffer, its nodes from one pool shared by all
// buffers of the process. The pool grows by blocks of nodes, recycles released nodes and
// gives its blocks back when the program ends.

namespace {

// Each Grow adds this many nodes to the free list. The blocks stay allocated until the pool itself
// is destroyed.
constexpr std::int32_t NodesPerBlock = 200;
// A list never holds more entries than this: further changes merge into the newest. The
// view only ever takes the union of all entries, so merging early changes nothing it sees.
constexpr std::int32_t MaxInvalidRects = 64;

// One free list of nodes, guarded by a mutex because every buffer in the process shares it. Nodes
// are handed out one at a time and come back a whole list at a time.
class TInvalidRectPool {
public:
    // A function-local static: built on the first call (the language makes that initialisation
    // thread-safe) and destroyed at program exit, which frees every block.
    static TInvalidRectPool& Instance() {
        static TInvalidRectPool pool;
        return pool;
    }

    // Pops the head of the free list, growing it first when it is empty. Next is cleared so the
    // caller gets an unlinked node. Rect keeps whatever it held before, so the caller must
    // overwrite it.
    TInvalidRectNode* Acquire() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (free_ == nullptr) Grow();
        TInvalidRectNode* node = free_;
        free_ = node->Next;
        node->Next = nullptr;
        return node;
    }

    // Gives back a whole list.
    void Release(TInvalidRectNode* head) {
        // An empty list returns before taking the lock.
        if (head == nullptr) return;
        std::lock_guard<std::mutex> guard(mutex_);
        // Pushes each node onto the front of the free list. The cost is linear in the list's
        // length, and the rectangles are left as they are.
        while (head != nullptr) {
            TInvalidRectNode* next = head->Next;
            head->Next = free_;
            free_ = head;
            head = next;
        }
    }

private:
    // Runs with the caller holding the lock. Node addresses stay valid while blocks_ grows,
    // because the vector moves only the unique_ptrs and never the arrays they own. After a Grow
    // from empty, the free list starts at the block's last node.
    void Grow() {
        auto block = std::make_unique<TInvalidRectNode[]>(NodesPerBlock);
        for (std::int32_t i = 0; i < NodesPerBlock; ++i) {
            block[i].Next = free_;
            free_ = &block[i];
        }
        blocks_.push_back(std::move(block));
    }

    std::mutex mutex_;
    // Owns every node ever handed out, including those sitting in some buffer's list.
    std::vector<std::unique_ptr<TInvalidRectNode[]>> blocks_;
    TInvalidRectNode* free_ = nullptr;
};

// Rectangles that overlap or share an edge (or a corner).
bool Touches(const TTerminalRect& a, const TTerminalRect& b) {
    // Bounds are inclusive, and the +1 makes neighbouring rectangles count. Columns 1..5 and 6..9
    // touch (5+1 >= 6), while 1..5 and 7..9 do not.
    return a.Left <= b.Right + 1 && b.Left <= a.Right + 1 && a.Top <= b.Bottom + 1 &&
           b.Top <= a.Bottom + 1;
}

// The bounding box of both rectangles. It may cover cells neither of them covers, which only
// widens a repaint.
TTerminalRect Union(const TTerminalRect& a, const TTerminalRect& b) {
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

// The caller's arithmetic, such as row - 1 + base, is done in 64 bits, so an extreme argument
// clamps into range instead of wrapping before the narrowing cast.
std::int32_t Clamp64(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

// The default geometry: 200 array rows, of which the last 24 are an 80-column screen.
constexpr std::int32_t DefaultSVRowCount = 200;
constexpr std::int32_t DefaultColCount = 80;
constexpr std::int32_t DefaultRowCount = 24;
// Default horizontal stops fall every eight columns, counted from column 0.
constexpr std::int32_t TabWidth = 8;

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and geometry

TAdTerminalBuffer::TAdTerminalBuffer() {
    // Cells added or cleared later take these default items, so the current character, set,
    // attributes and colours are installed before the planes are sized.
    chars_.SetDefaultItem(defChar_);
    charSets_.SetDefaultItem(charSet_);
    attrs_.SetDefaultItem(charAttrs_);
    foreColors_.SetDefaultItem(foreColor_);
    backColors_.SetDefaultItem(backColor_);
    svRowCount_ = DefaultSVRowCount;
    colCount_ = DefaultColCount;
    rowCount_ = DefaultRowCount;
    // Every plane, used or not, gets the full array: scrollback plus screen.
    for (TadTerminalArray* plane : AllPlanes()) {
        plane->SetColCount(colCount_);
        plane->SetRowCount(svRowCount_);
    }
    // Must run before anything scrolls: ScrollPlanes and the rotation in ScrollUpForCursor touch
    // only the planes listed here.
    UpdateActivePlanes();
    srTop_ = FirstScreenRow();
    srHeight_ = rowCount_;
    // Horizontal stops are indexed by column and vertical stops by screen row, not by array row.
    horzTabStops_.assign(static_cast<std::size_t>(colCount_), false);
    vertTabStops_.assign(static_cast<std::size_t>(rowCount_), false);
    SetDefaultHorzTabStops();
    cursorRow_ = FirstScreenRow();
    cursorCol_ = 0;
    cursorMoved_ = true;
    // The whole screen starts invalid, so the first repaint covers every cell.
    InvalidateScreen();
}

TAdTerminalBuffer::~TAdTerminalBuffer() {
    // Hands this buffer's pending rectangles back to the shared pool. Without this they would
    // never return to its free list.
    ReleaseInvalidRects();
}

// Rebuilds the list that bulk operations walk. charSets_, styles_ and lineSizes_ are left out
// until their Used flag is set, so an unused plane costs nothing on a scroll or insert. The list
// must be rebuilt after any Used flag changes, as Reset does.
void TAdTerminalBuffer::UpdateActivePlanes() {
    activeCount_ = 0;
    for (TadTerminalArray* plane : AllPlanes()) {
        if ((plane == &charSets_ && !charSetsUsed_) || (plane == &styles_ && !stylesUsed_) ||
            (plane == &lineSizes_ && !lineSizesUsed_)) {
            continue;
        }
        activePlanes_[static_cast<std::size_t>(activeCount_++)] = plane;
    }
}

// Throws on fewer than two columns before anything changes, so a failed call leaves the buffer as
// it was. Without resizeKeepsScreen_, the planes are resized in place and the cursor goes home.
void TAdTerminalBuffer::tbSetColCount(std::int32_t n) {
    if (n == colCount_) return;
    if (n < 2) throw Exception("TAdTerminalBuffer.tbSetColCount: new count too small");
    if (resizeKeepsScreen_) {
        ResizeColsKeepingScreen(n);
        return;
    }
    // New columns get no tab stops. SetDefaultHorzTabStops is not run again, so widening adds no
    // default stops.
    horzTabStops_.resize(static_cast<std::size_t>(n), false);
    for (TadTerminalArray* plane : AllPlanes()) {
        plane->SetColCount(n);
    }
    colCount_ = n;
    InvalidateScreen();
    // The cursor is put back at the top left: a wrap pending from the old last column
    // would otherwise push the next character to column 2.
    wrapPending_ = false;
    if (useScrollRegion_) {
        // Switching the region off also puts the cursor at FirstScreenRow, column 0, the same
        // place the other branch reaches.
        SetUseScrollRegion(false);  // homes the cursor
        return;
    }
    MoveCursor(FirstScreenRow(), 0);
}

// A request for more rows than the array holds is ignored without an error. The planes are not
// resized: the screen just takes more or fewer of the array's bottom rows.
void TAdTerminalBuffer::tbSetRowCount(std::int32_t n) {
    if (n == rowCount_ || n > svRowCount_) return;
    if (n < 2) throw Exception("TAdTerminalBuffer.tbSetRowCount: new count too small");
    if (resizeKeepsScreen_) {
        ResizeRowsKeepingScreen(n);
        return;
    }
    // The region is dropped while rowCount_ still holds the old count.
    if (useScrollRegion_) SetUseScrollRegion(false);
    vertTabStops_.resize(static_cast<std::size_t>(n), false);
    rowCount_ = n;
    // The region covers the whole new screen. A cursor left above the new top is moved onto it in
    // the same column; one below it is still on the screen.
    srTop_ = FirstScreenRow();
    srHeight_ = n;
    if (cursorRow_ < srTop_) MoveCursor(srTop_, cursorCol_);
    Notify();
}

// Keeps the screen's contents. When narrowing in code-point mode, a wide character's head can sit
// on the new last column with its tail at column n. For n = 79, a head at 78 with its tail at 79
// becomes a space in both the code and the character plane.
void TAdTerminalBuffer::ResizeColsKeepingScreen(std::int32_t n) {
    if (CodePointCells() && n < colCount_) {
        // A wide character whose right half falls beyond the new edge goes whole.
        for (std::int32_t r = 0; r < svRowCount_; ++r) {
            std::uint32_t* codes = codes_.RowItems32(r);
            if (codes[n] != WideTailCell) continue;
            codes[n - 1] = ' ';
            chars_.RowBytes(r)[n - 1] = ' ';
        }
    }
    horzTabStops_.resize(static_cast<std::size_t>(n), false);
    for (TadTerminalArray* plane : AllPlanes()) {
        plane->SetColCount(n);
    }
    colCount_ = n;
    // The flag is cleared directly rather than through SetUseScrollRegion, so the cursor is not
    // sent home.
    useScrollRegion_ = false;
    SetRegion(false);
    // Only a cursor past the new last column moves, clamped to that column with its pending wrap
    // dropped.
    if (cursorCol_ > LastCol()) {
        wrapPending_ = false;
        MoveCursor(cursorRow_, LastCol());
    }
    InvalidateScreen();
    Notify();
}

// Changes the screen height while the cursor stays on the same line of text. The cursor row is
// first clamped into the old screen.
void TAdTerminalBuffer::ResizeRowsKeepingScreen(std::int32_t n) {
    const std::int32_t oldFirst = FirstScreenRow();
    const std::int32_t last = svRowCount_ - 1;
    std::int32_t row = std::clamp(cursorRow_, oldFirst, last);
    if (n < rowCount_) {
        // Rows below the cursor go first (the whole array moves down over them), then the
        // top rows leave the screen: into the scrollback, or, on the alternate screen, out
        // altogether (the scrollback moves down over them).
        const std::int32_t shrink = rowCount_ - n;
        // A negative count shifts rows down, so the bottom `dropped` rows of the array fall off.
        // Example: shrinking from 24 to 20 rows with 3 rows below the cursor gives shrink 4,
        // dropped 3 and leaving 1, and the cursor row goes up by 3 to follow its line.
        const std::int32_t dropped = std::min(shrink, last - row);
        if (dropped > 0) {
            ScrollPlanes(-dropped, 0, last);
            row += dropped;
        }
        const std::int32_t leaving = shrink - dropped;
        // The new screen starts shrink rows lower in the array, since it still ends at the array's
        // last row.
        const std::int32_t newFirst = oldFirst + shrink;
        if (keepScrollback_ && leaving > 0) ScrollPlanes(-leaving, 0, newFirst - 1);
    } else {
        // The screen grows over the newest scrollback lines; where there are too few (or
        // on the alternate screen, which takes none) the screen moves up instead and
        // blank rows come in below.
        const std::int32_t grow = n - rowCount_;
        // Example: growing from 24 to 30 rows on a 200-row array with 2 used scrollback rows gives
        // back 2 and blank 4. Rows 170..199 scroll up by 4: the 4 unused rows at 170..173 leave,
        // the 2 used lines land at 170..171 as the screen's top, and blank rows enter at 196..199.
        const std::int32_t back = keepScrollback_ ? 0 : std::min(grow, UsedScrollbackRows());
        const std::int32_t blank = grow - back;
        if (blank > 0) {
            // On the alternate screen the whole array shifts up by the full growth, because no
            // scrollback comes in.
            ScrollPlanes(blank, keepScrollback_ ? 0 : svRowCount_ - n, last);
            // The cursor follows its line upward by the same count.
            row -= blank;
        }
    }
    // rowCount_ changes only after the scrolling, which was planned with the old first row.
    // SetRegion then needs the new count.
    vertTabStops_.resize(static_cast<std::size_t>(n), false);
    rowCount_ = n;
    useScrollRegion_ = false;
    SetRegion(false);
    MoveCursor(row, cursorCol_);
    InvalidateScreen();
    Notify();
}

// Counts scrollback rows from the oldest one holding a non-space character or code down to the
// screen. Blank rows below it still count. With the screen at 176 and the first non-blank row at
// 170, the result is 6. A row of coloured spaces counts as empty, and an all-blank scrollback
// gives 0.
std::int32_t TAdTerminalBuffer::UsedScrollbackRows() const {
    const std::int32_t first = FirstScreenRow();
    for (std::int32_t r = 0; r < first; ++r) {
        const std::uint8_t* chars = chars_.RowBytes(r);
        const std::uint32_t* codes = CodePointCells() ? codes_.RowItems32(r) : nullptr;
        for (std::int32_t c = 0; c < colCount_; ++c) {
            if (chars[c] != ' ' || (codes != nullptr && codes[c] != ' ')) return first - r;
        }
    }
    return 0;
}

// Resizes the whole array. If the new count is below the screen height, the screen shrinks to the
// entire array.
void TAdTerminalBuffer::tbSetSVRowCount(std::int32_t n) {
    if (n == svRowCount_) return;
    if (n < 2) throw Exception("TAdTerminalBuffer.tbSetSVRowCount: new count too small");
    if (n < rowCount_) {
        rowCount_ = n;
        srHeight_ = n;
        vertTabStops_.resize(static_cast<std::size_t>(n), false);
    }
    const std::int32_t delta = n - svRowCount_;
    // The region is put back at the screen's top and kept no taller than the screen.
    srTop_ = n - rowCount_;
    srHeight_ = std::min(srHeight_, rowCount_);
    // The cursor keeps its distance from the bottom row; one that would fall off the top
    // goes to the first screen row.
    std::int32_t row = cursorRow_ + delta;
    const bool clamped = row < 0;
    if (clamped) row = n - rowCount_;
    for (TadTerminalArray* plane : AllPlanes()) {
        plane->SetRowCount(n);
    }
    svRowCount_ = n;
    // cursorRow_ is written directly, not through MoveCursor, and the moved flag is raised only in
    // the clamped case.
    cursorRow_ = std::clamp(row, 0, n - 1);
    if (clamped) cursorMoved_ = true;
    InvalidateScreen();
    Notify();
}

// ---------------------------------------------------------------------------------------
// Cursor

std::int32_t TAdTerminalBuffer::CursorRow() const {
    // Example: with the region top at array row 180 and cursorRow_ at 185, relative addressing
    // gives 6. In relative mode a cursor above the region gives 0 or less.
    return useAbsAddress_ ? cursorRow_ - FirstScreenRow() + 1 : cursorRow_ - srTop_ + 1;
}

void TAdTerminalBuffer::CallCursorMoved() {
    // Reports 1-based coordinates, the same numbers CursorRow and CursorCol return.
    cursorMovedCallback_(this, CursorRow(), CursorCol());
}

// Read-and-clear: each move is reported once, to whichever caller polls first.
bool TAdTerminalBuffer::GetCursorMoved() {
    const bool moved = cursorMoved_;
    cursorMoved_ = false;
    return moved;
}

// Any call cancels a pending wrap, even when the row does not change. The result is clamped to the
// whole array, not the screen. In absolute mode with the screen at 176, row 1 maps to 176 and row
// 0 to 175.
void TAdTerminalBuffer::SetCursorRow(std::int32_t row) {
    wrapPending_ = false;
    if (row != CursorRow()) {
        const std::int64_t base = useAbsAddress_ ? FirstScreenRow() : srTop_;
        MoveCursor(Clamp64(std::int64_t{row} - 1 + base, 0, svRowCount_ - 1), cursorCol_);
    }
    Notify();
}

// Clamped to the row's cells: with 80 columns, 200 gives column 79 and 0 or less gives column 0.
void TAdTerminalBuffer::SetCursorCol(std::int32_t col) {
    wrapPending_ = false;
    if (col != CursorCol()) {
        MoveCursor(cursorRow_, Clamp64(std::int64_t{col} - 1, 0, LastCol()));
    }
    Notify();
}

// A coordinate equal to the current one keeps the stored array value rather than being worked out
// again. A single MoveCursor makes it one move.
void TAdTerminalBuffer::SetCursorPosition(std::int32_t row, std::int32_t col) {
    wrapPending_ = false;
    const std::int64_t base = useAbsAddress_ ? FirstScreenRow() : srTop_;
    const std::int32_t newRow =
        row == CursorRow() ? cursorRow_ : Clamp64(std::int64_t{row} - 1 + base, 0, svRowCount_ - 1);
    const std::int32_t newCol =
        col == CursorCol() ? cursorCol_ : Clamp64(std::int64_t{col} - 1, 0, LastCol());
    MoveCursor(newRow, newCol);
    Notify();
}

// Positive counts move rows of startRow..endRow up, toward row 0, and negative counts move them
// down, as DeleteLines and InsertLines show. Only the active planes take part.
void TAdTerminalBuffer::ScrollPlanes(std::int32_t count, std::int32_t startRow,
                                     std::int32_t endRow) {
    for (TadTerminalArray* plane : ActivePlanes()) {
        plane->ScrollRows(count, startRow, endRow);
    }
}

// Moves the region's content up one line for a cursor at its bottom.
void TAdTerminalBuffer::ScrollUpForCursor() {
    // Without a region the screen's top line moves into the scrollback (whole array);
    // with one only the region scrolls.
    if (!useScrollRegion_ && !keepScrollback_ && RegionBottom() == svRowCount_ - 1) {
        // The common case, a line feed at the bottom of the screen: rotate every plane.
        for (TadTerminalArray* plane : ActivePlanes()) {
            // A rotation of the whole array stands in for a scroll of every row, moving the
            // screen's top line into the scrollback.
            plane->RotateUp();
        }
    } else {
        // Without a region on the primary screen, the scroll starts at row 0 so the screen's top
        // line still goes into the scrollback. With a region, or on the alternate screen, only
        // srTop_..RegionBottom moves.
        ScrollPlanes(1, useScrollRegion_ || keepScrollback_ ? srTop_ : 0, RegionBottom());
    }
    InvalidateRows(srTop_, RegionBottom());
}

// The reverse case: the region moves down one line and its bottom line leaves.
void TAdTerminalBuffer::ScrollDownRegion() {
    ScrollPlanes(-1, srTop_, RegionBottom());
    InvalidateRows(srTop_, RegionBottom());
}

// The branch order matters. In code-point mode, every row except the region bottom wraps without
// scrolling, capped at the array's last row. Otherwise, a row at or below the region bottom
// scrolls the region when canScroll allows it.
void TAdTerminalBuffer::CursorRightInternal(bool wrap, bool canScroll) {
    if (cursorCol_ < RowLastCol(cursorRow_)) {
        MoveCursor(cursorRow_, cursorCol_ + 1);
    } else if (!wrap) {
        // at the last column without wrap: stays
    } else if (CodePointCells() && cursorRow_ != RegionBottom()) {
        // VT margins: below the region the cursor only moves down, to the screen's bottom.
        MoveCursor(std::min(cursorRow_ + 1, svRowCount_ - 1), 0);
    } else if (cursorRow_ < RegionBottom()) {
        MoveCursor(cursorRow_ + 1, 0);
    } else if (canScroll) {
        ScrollUpForCursor();
        // After the scroll the cursor stays on the same row, which now holds the freshly
        // scrolled-in line.
        MoveCursor(cursorRow_, 0);
    }
}

// Wrapping back reaches the previous row's last column only while the cursor is below the region
// top. At the top it scrolls the region down, and the cursor takes the last column of its own row.
void TAdTerminalBuffer::CursorLeftInternal(bool wrap, bool canScroll) {
    if (cursorCol_ > 0) {
        MoveCursor(cursorRow_, cursorCol_ - 1);
    } else if (!wrap) {
        // at the first column without wrap: stays
    } else if (cursorRow_ > srTop_) {
        MoveCursor(cursorRow_ - 1, RowLastCol(cursorRow_ - 1));
    } else if (canScroll) {
        ScrollDownRegion();
        MoveCursor(cursorRow_, RowLastCol(cursorRow_));
    }
}

// In code-point mode a cursor off the region bottom steps down without scrolling until the array's
// last row. Only the region bottom scrolls.
void TAdTerminalBuffer::CursorDownInternal(bool canScroll) {
    if (CodePointCells() && cursorRow_ != RegionBottom()) {
        if (cursorRow_ < svRowCount_ - 1) MoveCursor(cursorRow_ + 1, cursorCol_);
    } else if (cursorRow_ < RegionBottom()) {
        MoveCursor(cursorRow_ + 1, cursorCol_);
    } else if (canScroll) {
        ScrollUpForCursor();
    }
}

// In code-point mode the cursor stops at the first screen row and never climbs into the
// scrollback. Only the region top scrolls.
void TAdTerminalBuffer::CursorUpInternal(bool canScroll) {
    if (CodePointCells() && cursorRow_ != srTop_) {
        if (cursorRow_ > FirstScreenRow()) MoveCursor(cursorRow_ - 1, cursorCol_);
    } else if (cursorRow_ > srTop_) {
        MoveCursor(cursorRow_ - 1, cursorCol_);
    } else if (canScroll) {
        ScrollDownRegion();
    }
}

// The public cursor moves all cancel a pending wrap first and notify once the move is done.
void TAdTerminalBuffer::CursorUp(bool canScroll) {
    wrapPending_ = false;
    CursorUpInternal(canScroll);
    Notify();
}

void TAdTerminalBuffer::CursorDown(bool canScroll) {
    wrapPending_ = false;
    CursorDownInternal(canScroll);
    Notify();
}

void TAdTerminalBuffer::CursorLeft(bool wrap, bool canScroll) {
    wrapPending_ = false;
    CursorLeftInternal(wrap, canScroll);
    Notify();
}

void TAdTerminalBuffer::CursorRight(bool wrap, bool canScroll) {
    wrapPending_ = false;
    CursorRightInternal(wrap, canScroll);
    Notify();
}

// ---------------------------------------------------------------------------------------
// Control characters

void TAdTerminalBuffer::Backspace() {
    wrapPending_ = false;
    // Stops at column 0, never wrapping to the previous row.
    if (cursorCol_ > 0) MoveCursor(cursorRow_, cursorCol_ - 1);
    Notify();
}

void TAdTerminalBuffer::CarriageReturn() {
    wrapPending_ = false;
    MoveCursor(cursorRow_, 0);
    Notify();
}

void TAdTerminalBuffer::LineFeed() {
    wrapPending_ = false;
    // In new-line mode the cursor also returns to column 0 before going down. A line feed may
    // scroll.
    if (useNewLineMode_) MoveCursor(cursorRow_, 0);
    CursorDownInternal(true);
    Notify();
}

// Searches the stops after the cursor, stopping short of the row's last column, which is the
// fallback. With stops every 8 on 80 columns, column 70 goes to 72 and column 75 goes to 79.
void TAdTerminalBuffer::TabHorz() {
    wrapPending_ = false;
    const std::int32_t lastCol = RowLastCol(cursorRow_);
    std::int32_t col = lastCol;
    for (std::int32_t c = cursorCol_ + 1; c < lastCol; ++c) {
        if (horzTabStops_[static_cast<std::size_t>(c)]) {
            col = c;
            break;
        }
    }
    MoveCursor(cursorRow_, col);
    Notify();
}

// Searches down to column 1 only, with column 0 as the fallback, so a stop at column 0 is never
// needed.
void TAdTerminalBuffer::BackTabHorz() {
    // A pending wrap stays pending.
    std::int32_t col = 0;
    for (std::int32_t c = cursorCol_ - 1; c > 0; --c) {
        if (horzTabStops_[static_cast<std::size_t>(c)]) {
            col = c;
            break;
        }
    }
    MoveCursor(cursorRow_, col);
    Notify();
}

// Vertical stops belong to screen rows. A scrollback row never has one.
bool TAdTerminalBuffer::IsVertTabStop(std::int32_t arrayRow) const {
    const std::int32_t screenRow = arrayRow - FirstScreenRow();
    return screenRow >= 0 && screenRow < rowCount_ &&
           vertTabStops_[static_cast<std::size_t>(screenRow)];
}

// Falls back to the region bottom. A cursor below the region bottom finds no stop and moves up to
// it.
void TAdTerminalBuffer::TabVert() {
    wrapPending_ = false;
    std::int32_t row = RegionBottom();
    for (std::int32_t r = cursorRow_ + 1; r < RegionBottom(); ++r) {
        if (IsVertTabStop(r)) {
            row = r;
            break;
        }
    }
    MoveCursor(row, cursorCol_);
    Notify();
}

// Falls back to the region top when no stop lies between it and the cursor.
void TAdTerminalBuffer::BackTabVert() {
    wrapPending_ = false;
    std::int32_t row = srTop_;
    for (std::int32_t r = cursorRow_ - 1; r > srTop_; --r) {
        if (IsVertTabStop(r)) {
            row = r;
            break;
        }
    }
    MoveCursor(row, cursorCol_);
    Notify();
}

// ---------------------------------------------------------------------------------------
// Writing

void TAdTerminalBuffer::StoreCells(std::int32_t row, std::int32_t col, const std::uint8_t* chars,
                                   std::int32_t count) {
    // Every plane is written here directly (no loop over the planes, no library call for a
    // short run), the row looked up once for all of them: a full-screen program writes a few
    // words between two cursor moves or changes of rendition, so the cost per run counts
    // more than per cell.
    using A = TadTerminalArray;
    // The caller guarantees count >= 1 and that col..col+count-1 lies in the row. codes[col] is
    // read unconditionally. PhysicalRow is looked up once and then used by every Physical*
    // accessor.
    const auto n = static_cast<std::size_t>(count);
    const auto at = static_cast<std::size_t>(col);
    const std::int32_t phys = PhysicalRow(row);
    std::uint32_t* codes = nullptr;
    if (CodePointCells()) {
        codes = codes_.PhysicalRowItems32(phys);
        const std::int32_t last = col + count - 1;
        // A run that starts on a wide character's tail, or ends just before one, would leave half
        // a wide character. SplitWideAt runs before anything is written.
        if (codes[col] == WideTailCell || (last < LastCol() && codes[last + 1] == WideTailCell)) {
            SplitWideAt(row, col, last);
        }
        // Colour and style cells take 4 bytes each, hence the 4 * at offsets below. Optional
        // planes that are not in use get null pointers and are skipped.
        codes += col;
    }
    std::uint8_t* const charRow = chars_.PhysicalRowBytes(phys) + at;
    std::uint8_t* const setRow = charSetsUsed_ ? charSets_.PhysicalRowBytes(phys) + at : nullptr;
    std::uint8_t* const attrRow = attrs_.PhysicalRowBytes(phys) + at;
    std::uint8_t* const foreRow = foreColors_.PhysicalRowBytes(phys) + 4 * at;
    std::uint8_t* const backRow = backColors_.PhysicalRowBytes(phys) + 4 * at;
    std::uint8_t* const styleRow = stylesUsed_ ? styles_.PhysicalRowBytes(phys) + 4 * at : nullptr;
    // A round needs eight cells, so shorter runs use the per-plane copy and fill helpers.
    if (n < 8) {
        A::Copy8(charRow, chars, n);
        if (setRow != nullptr) A::Fill8(setRow, n, charSet_);
        A::Fill8(attrRow, n, charAttrs_);
        A::Fill32(foreRow, n, foreColor_);
        A::Fill32(backRow, n, backColor_);
        if (styleRow != nullptr) A::Fill32(styleRow, n, style_);
        if (codes != nullptr) A::Widen8(codes, chars, n);
        return;
    }
    // Eight cells a round through every plane at once, from values held in registers: one
    // loop instead of one per plane. The last round ends at the last cell, over cells the
    // round before wrote.
    const A::TBlock16 set = A::Splat8(charSet_);
    const A::TBlock16 attr = A::Splat8(charAttrs_);
    const A::TBlock16 fore = A::Splat32(foreColor_);
    const A::TBlock16 back = A::Splat32(backColor_);
    const A::TBlock16 style = A::Splat32(style_);
    const auto round = [&](std::size_t i) {
        const A::TBlock16 text = A::Load8(chars + i);
        A::Store8(charRow + i, text);
        if (setRow != nullptr) A::Store8(setRow + i, set);
        A::Store8(attrRow + i, attr);
        A::Store16(foreRow + 4 * i, fore);
        A::Store16(foreRow + 4 * i + 16, fore);
        A::Store16(backRow + 4 * i, back);
        A::Store16(backRow + 4 * i + 16, back);
        if (styleRow != nullptr) {
            A::Store16(styleRow + 4 * i, style);
            A::Store16(styleRow + 4 * i + 16, style);
        }
        if (codes != nullptr) A::StoreWidened8(codes + i, text);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) round(i);
    if (i < n) round(n - 8);
}

// Writes one character at the cursor. A pending wrap is carried out first, with scrolling allowed.
void TAdTerminalBuffer::WriteCharInternal(std::uint8_t ch) {
    if (wrapPending_) {
        CursorRightInternal(useAutoWrap_, true);
        wrapPending_ = false;
    }
    if (useInsertMode_) {
        // Insert mode shifts the rest of the row right by one on every active plane before the
        // cell is written.
        for (TadTerminalArray* plane : ActivePlanes()) {
            plane->InsertItems(1, cursorRow_, cursorCol_);
        }
        // The rest of the row moved right as well.
        Invalidate(cursorRow_, cursorCol_, cursorRow_, LastCol());
    } else {
        Invalidate(cursorRow_, cursorCol_, cursorRow_, cursorCol_);
    }
    StoreCells(cursorRow_, cursorCol_, &ch, 1);
    // With delayed wrap, the cursor stays on the last column after writing it. The wrap happens
    // only when the next character arrives, so a CR or LF right after it does not produce an empty
    // line.
    if (useAutoWrapDelay_ && cursorCol_ == RowLastCol(cursorRow_)) {
        wrapPending_ = true;
    } else {
        CursorRightInternal(useAutoWrap_, true);
    }
}

void TAdTerminalBuffer::WriteChar(std::uint8_t ch) {
    WriteCharInternal(ch);
    Notify();
}

void TAdTerminalBuffer::WriteString(std::string_view s) {
    // The string's bytes are taken as they are, with no change of encoding.
    WriteChars({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void TAdTerminalBuffer::WriteChars(std::span<const std::uint8_t> chars) {
    const std::uint8_t* s = chars.data();
    std::size_t n = chars.size();
    // The common case first, the loop below's first round: no wrap pending, no insert mode,
    // and the run ends before the row's last column (the cursor moves to the cell after it).
    if (!wrapPending_ && !useInsertMode_ && n > 0) {
        const std::int32_t row = cursorRow_;
        const std::int32_t col = cursorCol_;
        // The fast path needs RowLastCol - col > n. With last column 79 and col 70, that allows n
        // <= 8, which writes cells 70..77 and leaves the cursor at 78, short of the last column.
        if (static_cast<std::size_t>(RowLastCol(row) - col) > n) {
            const auto k = static_cast<std::int32_t>(n);
            StoreCells(row, col, s, k);
            Invalidate(row, col, row, col + k - 1);
            // The cursor is set directly here, with the moved flag raised by hand.
            cursorCol_ = col + k;
            cursorMoved_ = true;
            Notify();
            return;
        }
    }
    // Each round carries out any pending wrap, then either writes one character in insert mode or
    // fills as much of the current row as fits.
    while (n > 0) {
        if (wrapPending_) {
            CursorRightInternal(useAutoWrap_, true);
            wrapPending_ = false;
        }
        if (useInsertMode_) {
            WriteCharInternal(*s);
            ++s;
            --n;
            continue;
        }
        const std::int32_t row = cursorRow_;
        const std::int32_t col = cursorCol_;
        const std::int32_t lastCol = RowLastCol(row);
        const std::int32_t roomCells = lastCol - col + 1;
        const auto room = static_cast<std::size_t>(roomCells);
        // Example: 3 cells left (77..79) and "abcde" without auto-wrap. 'a' and 'b' land on 77 and
        // 78, 'e' on 79, and 'c' and 'd' are lost.
        if (!useAutoWrap_ && n > room) {
            // Without wrap every character past the last column lands on it: only the
            // final one stays there.
            if (room > 1) StoreCells(row, col, s, static_cast<std::int32_t>(room - 1));
            StoreCells(row, lastCol, s + n - 1, 1);
            Invalidate(row, col, row, lastCol);
            MoveCursor(row, lastCol);
            // A wrap set pending here goes through CursorRightInternal with wrap off when it is
            // carried out, so the cursor stays put.
            wrapPending_ = useAutoWrapDelay_;
            break;
        }
        const auto k = static_cast<std::int32_t>(std::min(n, room));
        StoreCells(row, col, s, k);
        Invalidate(row, col, row, col + k - 1);
        s += k;
        n -= static_cast<std::size_t>(k);
        // The run ended before the last column, so nothing is left to write.
        if (col + k - 1 < lastCol) {
            MoveCursor(row, col + k);
            continue;  // n is 0 now
        }
        // The run reached the last column. The wrap is either deferred or made now, possibly
        // scrolling, and the loop continues with the remaining characters.
        MoveCursor(row, lastCol);
        if (useAutoWrapDelay_) {
            wrapPending_ = true;
        } else {
            CursorRightInternal(useAutoWrap_, true);
        }
    }
    // One notification for the whole string.
    Notify();
}

// ---------------------------------------------------------------------------------------
// Editing and erasing

void TAdTerminalBuffer::ClearCells(std::int32_t row, std::int32_t fromCol, std::int32_t toCol) {
    // An empty or reversed range does nothing. Cleared cells take each plane's default item, so an
    // erase uses the fill attributes and colours, not the writing ones.
    const std::int32_t count = toCol - fromCol + 1;
    if (count <= 0) return;
    // The row and columns are valid here: the planes are filled directly, the row looked up
    // once, without ClearItems' checks or a loop over the planes (an erase to the end of the
    // row comes with nearly every row a full-screen program redraws). The planes are those
    // ActivePlanes gives, less the line sizes, which are per row.
    using A = TadTerminalArray;
    const auto n = static_cast<std::size_t>(count);
    const auto at = static_cast<std::size_t>(fromCol);
    const std::int32_t phys = PhysicalRow(row);
    std::uint8_t* codes = nullptr;
    if (CodePointCells()) {
        const std::uint32_t* codeRow = codes_.PhysicalRowItems32(phys);
        // As in StoreCells, a wide character cut by either end of the range is split first.
        if (codeRow[fromCol] == WideTailCell ||
            (toCol < LastCol() && codeRow[toCol + 1] == WideTailCell)) {
            SplitWideAt(row, fromCol, toCol);
        }
        // Held as bytes, because the 16-byte stores below take byte pointers.
        codes = codes_.PhysicalRowBytes(phys) + 4 * at;
    }
    std::uint8_t* const charRow = chars_.PhysicalRowBytes(phys) + at;
    std::uint8_t* const setRow = charSetsUsed_ ? charSets_.PhysicalRowBytes(phys) + at : nullptr;
    std::uint8_t* const attrRow = attrs_.PhysicalRowBytes(phys) + at;
    std::uint8_t* const foreRow = foreColors_.PhysicalRowBytes(phys) + 4 * at;
    std::uint8_t* const backRow = backColors_.PhysicalRowBytes(phys) + 4 * at;
    std::uint8_t* const styleRow = stylesUsed_ ? styles_.PhysicalRowBytes(phys) + 4 * at : nullptr;
    // The byte planes keep their default in a wider item. Only its low 8 bits are stored.
    const auto byte = [](const TadTerminalArray& plane) {
        return static_cast<std::uint8_t>(plane.DefaultItem());
    };
    if (n < 8) {
        A::Fill8(charRow, n, byte(chars_));
        if (setRow != nullptr) A::Fill8(setRow, n, byte(charSets_));
        A::Fill8(attrRow, n, byte(attrs_));
        A::Fill32(foreRow, n, foreColors_.DefaultItem());
        A::Fill32(backRow, n, backColors_.DefaultItem());
        if (styleRow != nullptr) A::Fill32(styleRow, n, styles_.DefaultItem());
        if (codes != nullptr) A::Fill32(codes, n, codes_.DefaultItem());
        return;
    }
    // As StoreCells: eight cells a round through every plane, the last round ending at the
    // last cell.
    const A::TBlock16 ch = A::Splat8(byte(chars_));
    const A::TBlock16 set = A::Splat8(byte(charSets_));
    const A::TBlock16 attr = A::Splat8(byte(attrs_));
    const A::TBlock16 fore = A::Splat32(foreColors_.DefaultItem());
    const A::TBlock16 back = A::Splat32(backColors_.DefaultItem());
    const A::TBlock16 style = A::Splat32(styles_.DefaultItem());
    const A::TBlock16 code = A::Splat32(codes_.DefaultItem());
    const auto round = [&](std::size_t i) {
        A::Store8(charRow + i, ch);
        if (setRow != nullptr) A::Store8(setRow + i, set);
        A::Store8(attrRow + i, attr);
        A::Store16(foreRow + 4 * i, fore);
        A::Store16(foreRow + 4 * i + 16, fore);
        A::Store16(backRow + 4 * i, back);
        A::Store16(backRow + 4 * i + 16, back);
        if (styleRow != nullptr) {
            A::Store16(styleRow + 4 * i, style);
            A::Store16(styleRow + 4 * i + 16, style);
        }
        if (codes != nullptr) {
            A::Store16(codes + 4 * i, code);
            A::Store16(codes + 4 * i + 16, code);
        }
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) round(i);
    if (i < n) round(n - 8);
}

void TAdTerminalBuffer::DeleteChars(std::int32_t n) {
    wrapPending_ = false;
    // The count is clamped to the cells from the cursor to the row's end: at column 75 of 80, n =
    // 10 deletes 5. n <= 0 only cancels the pending wrap.
    const std::int32_t count = Clamp64(n, 0, LastCol() + 1 - cursorCol_);
    if (count <= 0) return;
    // Wide characters cut by the deletion lose their other half.
    if (CodePointCells()) SplitWideAt(cursorRow_, cursorCol_, cursorCol_ + count - 1);
    // The rest of the row shifts left over the deleted cells on every active plane. Everything
    // from the cursor to the row's end is repainted.
    for (TadTerminalArray* plane : ActivePlanes()) {
        plane->DeleteItems(count, cursorRow_, cursorCol_);
    }
    Invalidate(cursorRow_, cursorCol_, cursorRow_, LastCol());
}

void TAdTerminalBuffer::InsertChars(std::int32_t n) {
    wrapPending_ = false;
    // The same clamp as DeleteChars: no more cells than remain from the cursor to the row's end.
    const std::int32_t count = Clamp64(n, 0, LastCol() + 1 - cursorCol_);
    if (count <= 0) return;
    if (CodePointCells()) {
        // A wide character split by the insertion, or one whose right half is pushed off
        // the row, becomes blanks.
        std::uint32_t* codes = codes_.RowItems32(cursorRow_);
        // A cursor on a tail means the insertion splits that wide character, so its head and tail
        // both become blanks. Only the code plane is changed here.
        if (cursorCol_ > 0 && codes[cursorCol_] == WideTailCell) {
            codes[cursorCol_ - 1] = ' ';
            codes[cursorCol_] = ' ';
        }
        // lastKept is the last cell still on the row after the shift. Example: 80 columns and
        // count 3 give 76. A tail at 77 would be pushed off the row, so the head at 76 is blanked.
        const std::int32_t lastKept = LastCol() - count;
        if (lastKept >= cursorCol_ && codes[lastKept + 1] == WideTailCell) codes[lastKept] = ' ';
    }
    for (TadTerminalArray* plane : ActivePlanes()) {
        plane->InsertItems(count, cursorRow_, cursorCol_);
    }
    Invalidate(cursorRow_, cursorCol_, cursorRow_, LastCol());
}

void TAdTerminalBuffer::DeleteLines(std::int32_t n) {
    wrapPending_ = false;
    // Lines move only within the region, and only while the cursor is inside it.
    if (n <= 0 || cursorRow_ < srTop_ || cursorRow_ > RegionBottom()) return;
    // At most the rows from the cursor to the region bottom: a cursor at 195 with the bottom at
    // 199 deletes 5 for n = 10. The rows below move up.
    const std::int32_t count = std::min(n, RegionBottom() - cursorRow_ + 1);
    ScrollPlanes(count, cursorRow_, RegionBottom());
    InvalidateRows(cursorRow_, RegionBottom());
}

void TAdTerminalBuffer::InsertLines(std::int32_t n) {
    wrapPending_ = false;
    if (n <= 0 || cursorRow_ < srTop_ || cursorRow_ > RegionBottom()) return;
    // The same clamp. Rows move down from the cursor and the region's bottom rows drop out.
    const std::int32_t count = std::min(n, RegionBottom() - cursorRow_ + 1);
    ScrollPlanes(-count, cursorRow_, RegionBottom());
    InvalidateRows(cursorRow_, RegionBottom());
}

// Erases n cells from the cursor, continuing at column 0 of the following rows. The cursor does
// not move. left is 64-bit, so any n counts down without overflow.
void TAdTerminalBuffer::EraseChars(std::int32_t n) {
    wrapPending_ = false;
    if (n <= 0) return;
    std::int64_t left = n;
    std::int32_t row = cursorRow_;
    std::int32_t col = cursorCol_;
    std::int32_t lastRow = row;
    std::int32_t lastColOnFirstRow = cursorCol_;
    while (left > 0) {
        // Example: cursor at column 75 of 80 and n = 10. This row gets 75..79, the next row gets
        // 0..4, and both rows are then invalidated.
        const std::int32_t count = Clamp64(left, 0, LastCol() - col + 1);
        ClearCells(row, col, col + count - 1);
        if (row == cursorRow_) lastColOnFirstRow = col + count - 1;
        lastRow = row;
        left -= count;
        ++row;
        col = 0;
        // The first row is always erased. A cursor below the region bottom stops after its own
        // row.
        if (row > RegionBottom() || row >= svRowCount_) break;
    }
    if (lastRow == cursorRow_) {
        Invalidate(cursorRow_, cursorCol_, cursorRow_, lastColOnFirstRow);
    } else {
        InvalidateRows(cursorRow_, lastRow);
    }
}

void TAdTerminalBuffer::EraseToEOL() {
    wrapPending_ = false;
    // Cells from the cursor to the end of the row, both included.
    ClearCells(cursorRow_, cursorCol_, LastCol());
    Invalidate(cursorRow_, cursorCol_, cursorRow_, LastCol());
}

void TAdTerminalBuffer::EraseFromBOL() {
    wrapPending_ = false;
    // Includes the cursor's own cell.
    ClearCells(cursorRow_, 0, cursorCol_);
    Invalidate(cursorRow_, 0, cursorRow_, cursorCol_);
}

void TAdTerminalBuffer::EraseLine() {
    wrapPending_ = false;
    ClearCells(cursorRow_, 0, LastCol());
    InvalidateRows(cursorRow_, cursorRow_);
}

void TAdTerminalBuffer::EraseToEOW() {
    wrapPending_ = false;
    // Erases from the cursor to the array's last row, which is the screen's bottom.
    ClearCells(cursorRow_, cursorCol_, LastCol());
    // Rows erased whole become single size again.
    if (cursorCol_ == 0) lineSizes_.RowBytes(cursorRow_)[0] = lsSingle;
    for (std::int32_t r = cursorRow_ + 1; r < svRowCount_; ++r) {
        ClearCells(r, 0, LastCol());
        lineSizes_.RowBytes(r)[0] = lsSingle;
    }
    if (cursorRow_ + 1 < svRowCount_) {
        InvalidateRows(cursorRow_, svRowCount_ - 1);
    } else {
        Invalidate(cursorRow_, cursorCol_, cursorRow_, LastCol());
    }
}

void TAdTerminalBuffer::EraseFromBOW() {
    wrapPending_ = false;
    ClearCells(cursorRow_, 0, cursorCol_);
    const std::int32_t first = FirstScreenRow();
    // Only screen rows are cleared, from the first one down to the cursor's cell. The scrollback
    // stays.
    for (std::int32_t r = first; r < cursorRow_; ++r) {
        ClearCells(r, 0, LastCol());
        lineSizes_.RowBytes(r)[0] = lsSingle;
    }
    if (cursorRow_ > first) {
        InvalidateRows(first, cursorRow_);
    } else {
        Invalidate(cursorRow_, 0, cursorRow_, cursorCol_);
    }
}

void TAdTerminalBuffer::EraseScreen() {
    wrapPending_ = false;
    // The whole array scrolls up by a screen's height, so the old screen's lines move into the
    // scrollback rather than being cleared in place. The cursor stays where it was.
    ScrollPlanes(rowCount_, 0, svRowCount_ - 1);
    InvalidateScreen();
}

void TAdTerminalBuffer::EraseAll() {
    wrapPending_ = false;
    // Empties the cluster tables as well as every plane, including planes not in use.
    clusters_.clear();
    freeClusters_.clear();
    for (TadTerminalArray* plane : AllPlanes()) {
        plane->Clear();
    }
    // The cursor goes home, and everything from that row to the array's end is invalidated.
    MoveCursor(useAbsAddress_ ? FirstScreenRow() : srTop_, 0);
    InvalidateRows(cursorRow_, svRowCount_ - 1);
    Notify();
}

// ---------------------------------------------------------------------------------------
// Tab stops

void TAdTerminalBuffer::SetDefaultHorzTabStops() {
    // Sets stops but never clears any. On 80 columns it sets 0, 8, ..., 72; the last column is
    // never a stop.
    for (std::int32_t c = 0; c < colCount_ - 1; c += TabWidth) {
        horzTabStops_[static_cast<std::size_t>(c)] = true;
    }
}

void TAdTerminalBuffer::SetHorzTabStop() {
    // Indexes by cursorCol_ without a range check.
    horzTabStops_[static_cast<std::size_t>(cursorCol_)] = true;
}

void TAdTerminalBuffer::ClearHorzTabStop() {
    horzTabStops_[static_cast<std::size_t>(cursorCol_)] = false;
}

void TAdTerminalBuffer::ClearAllHorzTabStops() {
    std::fill(horzTabStops_.begin(), horzTabStops_.end(), false);
}

void TAdTerminalBuffer::SetVertTabStop() {
    // A cursor in the scrollback sets no stop.
    const std::int32_t screenRow = cursorRow_ - FirstScreenRow();
    if (screenRow >= 0 && screenRow < rowCount_) {
        vertTabStops_[static_cast<std::size_t>(screenRow)] = true;
    }
}

void TAdTerminalBuffer::ClearVertTabStop() {
    const std::int32_t screenRow = cursorRow_ - FirstScreenRow();
    if (screenRow >= 0 && screenRow < rowCount_) {
        vertTabStops_[static_cast<std::size_t>(screenRow)] = false;
    }
}

void TAdTerminalBuffer::ClearAllVertTabStops() {
    std::fill(vertTabStops_.begin(), vertTabStops_.end(), false);
}

// ---------------------------------------------------------------------------------------
// Scroll region

void TAdTerminalBuffer::SetRegion(bool useStored) {
    // Stored margins may predate a resize, so they are clamped to the current screen. Stored 5..30
    // on 24 rows gives top 5, bottom 23 and height 19.
    if (useStored && storedRegionSet_) {
        const std::int32_t top = std::clamp(storedTop_, 0, rowCount_ - 1);
        const std::int32_t bottom = std::clamp(storedBottom_, top, rowCount_ - 1);
        srTop_ = FirstScreenRow() + top;
        srHeight_ = bottom - top + 1;
    } else {
        // No region was ever given: the whole screen.
        srTop_ = FirstScreenRow();
        srHeight_ = rowCount_;
    }
}

void TAdTerminalBuffer::SetScrollRegion(std::int32_t top, std::int32_t bottom) {
    // Margins are 1-based and inclusive, swapped if given reversed. A one-row region is ignored,
    // with the difference taken in 64 bits.
    if (top > bottom) std::swap(top, bottom);
    if (std::int64_t{bottom} - top <= 0) return;
    wrapPending_ = false;
    top = std::clamp(top, 1, rowCount_);
    bottom = std::clamp(bottom, 1, rowCount_);
    storedTop_ = top - 1;
    storedBottom_ = bottom - 1;
    // The margins are stored even when they cover the full screen. A full-screen region simply
    // leaves the region off.
    storedRegionSet_ = true;
    // Switching off first makes the following SetUseScrollRegion(true) re-read the stored margins
    // even when a region was already on. Each switch homes the cursor.
    if (useScrollRegion_) SetUseScrollRegion(false);
    if (!(top == 1 && bottom == rowCount_)) SetUseScrollRegion(true);
}

void TAdTerminalBuffer::SetUseScrollRegion(bool value) {
    // Setting the current value does nothing. SetRegion runs before MoveCursor, so the cursor goes
    // to the new region's top, column 0.
    if (value == useScrollRegion_) return;
    SetRegion(value);
    MoveCursor(srTop_, 0);
    cursorMoved_ = true;
    useScrollRegion_ = value;
    Notify();
}

// ---------------------------------------------------------------------------------------
// Attributes and defaults

void TAdTerminalBuffer::SetCharAttrs(TAdCharAttrs attrs) {
    // Masked to tcaAll. These attributes also become the attribute plane's default item.
    charAttrs_ = attrs & tcaAll;
    attrs_.SetDefaultItem(charAttrs_);
}

void TAdTerminalBuffer::SetCharSet(std::uint8_t charSet) {
    // Only a non-zero set turns the character-set plane on. Zero leaves it as it is.
    if (charSet != 0) UseCharSets();
    charSet_ = charSet;
    charSets_.SetDefaultItem(charSet);
}

void TAdTerminalBuffer::SetForeColor(TColor color) {
    // The colour is recorded as of kind Default when it equals the default colour, so
    // SetDefForeColor later recolours those cells.
    SetForeColorOf(color, color == defForeColor_ ? TColorKind::Default : TColorKind::Direct);
}

void TAdTerminalBuffer::SetBackColor(TColor color) {
    SetBackColorOf(color, color == defBackColor_ ? TColorKind::Default : TColorKind::Direct);
}

void TAdTerminalBuffer::SetForeColorOf(TColor color, TColorKind kind, std::uint8_t index) {
    foreColor_ = color;
    foreColors_.SetDefaultItem(color);
    // Clears bits 0..7 and 16..17, the foreground's part of the style, and ORs in the new
    // foreground part. The kind is read back from bits 16..17 in ReplaceDefaultColor.
    style_ = (style_ & ~TCellStyle{0x300FFu}) | MakeStyle(kind, index, TColorKind::Default, 0, 0);
    NoteStyle(style_);
    styles_.SetDefaultItem(style_);
}

void TAdTerminalBuffer::SetBackColorOf(TColor color, TColorKind kind, std::uint8_t index) {
    backColor_ = color;
    backColors_.SetDefaultItem(color);
    // Clears bits 8..15 and 18..19, the background's part, with the kind read back from bits
    // 18..19.
    style_ = (style_ & ~TCellStyle{0xCFF00u}) | MakeStyle(TColorKind::Default, 0, kind, index, 0);
    NoteStyle(style_);
    styles_.SetDefaultItem(style_);
}

void TAdTerminalBuffer::SetCharAttrsEx(TAdCharAttrsEx attrsEx) {
    // Keeps the low 24 bits and places the extended attributes from bit 24 up.
    style_ = (style_ & 0x00FFFFFFu) | TCellStyle{attrsEx} << 24;
    NoteStyle(style_);
    styles_.SetDefaultItem(style_);
}

void TAdTerminalBuffer::SetFillAttributes(TAdCharAttrs attrs, TColor fore, TColor back) {
    // Sets what cleared and newly added cells get, separately from the current writing rendition.
    // The fill style carries kinds only, with indices 0.
    attrs_.SetDefaultItem(attrs & tcaAll);
    foreColors_.SetDefaultItem(fore);
    backColors_.SetDefaultItem(back);
    const TCellStyle fill =
        MakeStyle(fore == defForeColor_ ? TColorKind::Default : TColorKind::Direct, 0,
                  back == defBackColor_ ? TColorKind::Default : TColorKind::Direct, 0, 0);
    NoteStyle(fill);
    styles_.SetDefaultItem(fill);
}

void TAdTerminalBuffer::SetFillStyle(TCellStyle style) {
    NoteStyle(style);
    styles_.SetDefaultItem(style);
}

TColorKind TAdTerminalBuffer::ForeColorKind(std::int32_t row, std::int32_t col) const {
    const TCellStyle* styles = GetStyleRow(row);
    // The column is 1-based. No row, or a column outside 1..colCount_, answers Default.
    return styles != nullptr && col >= 1 && col <= colCount_ ? ForeKindOf(styles[col - 1])
                                                             : TColorKind::Default;
}

TColorKind TAdTerminalBuffer::BackColorKind(std::int32_t row, std::int32_t col) const {
    const TCellStyle* styles = GetStyleRow(row);
    return styles != nullptr && col >= 1 && col <= colCount_ ? BackKindOf(styles[col - 1])
                                                             : TColorKind::Default;
}

void TAdTerminalBuffer::ReplaceDefaultColor(bool fore, TColor color) {
    // Only cells whose colour is of kind Default take the new default: an explicit colour
    // of the same value (SGR 40 on a black screen) keeps its own.
    TadTerminalArray& plane = fore ? foreColors_ : backColors_;
    // The kind's two bits sit at 16 for the foreground and 18 for the background. A value of 0 is
    // Default.
    const std::uint32_t shift = fore ? 16 : 18;
    // Every array row is visited, scrollback included.
    for (std::int32_t r = 0; r < svRowCount_; ++r) {
        std::uint32_t* colors = plane.RowItems32(r);
        const std::uint32_t* styles = styles_.RowItems32(r);
        for (std::int32_t c = 0; c < colCount_; ++c) {
            if (((styles[c] >> shift) & 3u) == 0) colors[c] = color;
        }
    }
    // The current and fill colours keep their values (the emulator sets them anew): once
    // they no longer equal the default they are colours of their own.
    const TColor current = fore ? foreColor_ : backColor_;
    const TColorKind kind = fore ? ForeKindOf(style_) : BackKindOf(style_);
    // Example: default black, current black of kind Default, new default blue. The current colour
    // becomes a Direct black.
    if (kind == TColorKind::Default && current != color) {
        style_ |= static_cast<TCellStyle>(TColorKind::Direct) << shift;
    }
    // The fill style gets the same treatment, compared against the colour plane's default item.
    TCellStyle fill = styles_.DefaultItem();
    if (((fill >> shift) & 3u) == 0 && plane.DefaultItem() != color) {
        fill |= static_cast<TCellStyle>(TColorKind::Direct) << shift;
    }
    NoteStyle(style_ | fill);
    styles_.SetDefaultItem(fill);
}

void TAdTerminalBuffer::SetDefChar(std::uint8_t ch) {
    defChar_ = ch;
    chars_.SetDefaultItem(ch);
}

void TAdTerminalBuffer::SetDefForeColor(TColor color) {
    // Cells are recoloured while defForeColor_ still holds the old value.
    if (color == defForeColor_) return;
    ReplaceDefaultColor(true, color);
    defForeColor_ = color;
    InvalidateScreen();
}

void TAdTerminalBuffer::SetDefBackColor(TColor color) {
    if (color == defBackColor_) return;
    ReplaceDefaultColor(false, color);
    defBackColor_ = color;
    InvalidateScreen();
}

void TAdTerminalBuffer::Reset() {
    // Every default item is reset before the planes are cleared.
    charAttrs_ = defCharAttrs_;
    foreColor_ = defForeColor_;
    backColor_ = defBackColor_;
    charSet_ = defCharSet_;
    style_ = 0;
    styles_.SetDefaultItem(0);
    chars_.SetDefaultItem(defChar_);
    charSets_.SetDefaultItem(defCharSet_);
    attrs_.SetDefaultItem(defCharAttrs_);
    foreColors_.SetDefaultItem(defForeColor_);
    backColors_.SetDefaultItem(defBackColor_);
    for (TadTerminalArray* plane : AllPlanes()) {
        plane->Clear();
    }
    // Every style and line size is 0 again.
    charSetsUsed_ = false;
    stylesUsed_ = false;
    lineSizesUsed_ = false;
    UpdateActivePlanes();
    ClearAllHorzTabStops();
    ClearAllVertTabStops();
    SetDefaultHorzTabStops();
    useAbsAddress_ = true;
    useAutoWrap_ = true;
    useAutoWrapDelay_ = true;
    useInsertMode_ = false;
    useNewLineMode_ = false;
    // The cursor is then homed explicitly, since SetUseScrollRegion does nothing when the region
    // is already off.
    SetUseScrollRegion(false);
    wrapPending_ = false;
    MoveCursor(FirstScreenRow(), 0);
    // Every cell changed: the view must repaint the screen.
    InvalidateScreen();
    Notify();
}

// ---------------------------------------------------------------------------------------
// Painting support

std::uint8_t* TAdTerminalBuffer::GetCharRow(std::int32_t row) {
    // The row goes through ArrayRowOf. A row outside the array gives null, which painters must
    // check for.
    const std::int32_t r = ArrayRowOf(row);
    return r >= 0 && r < svRowCount_ ? chars_.RowBytes(r) : nullptr;
}

std::uint8_t* TAdTerminalBuffer::GetCharSetRow(std::int32_t row) {
    const std::int32_t r = ArrayRowOf(row);
    return r >= 0 && r < svRowCount_ ? charSets_.RowBytes(r) : nullptr;
}

TAdTerminalBuffer::TCellStyle* TAdTerminalBuffer::GetStyleRow(std::int32_t row) {
    const std::int32_t r = ArrayRowOf(row);
    return r >= 0 && r < svRowCount_ ? styles_.RowItems32(r) : nullptr;
}

const TAdTerminalBuffer::TCellStyle* TAdTerminalBuffer::GetStyleRow(std::int32_t row) const {
    // The const overloads delegate to the non-const ones, which only look the row up.
    return const_cast<TAdTerminalBuffer*>(this)->GetStyleRow(row);
}

TAdLineSize TAdTerminalBuffer::LineSize(std::int32_t row) const {
    const std::int32_t r = ArrayRowOf(row);
    // The size lives in the first byte of the row's line-size plane. Rows outside the array report
    // lsSingle.
    return r >= 0 && r < svRowCount_ ? static_cast<TAdLineSize>(lineSizes_.RowBytes(r)[0])
                                     : lsSingle;
}

void TAdTerminalBuffer::SetLineSize(TAdLineSize size) {
    // Sets the size of the cursor's row. A non-single size turns the plane on first.
    std::uint8_t& item = lineSizes_.RowBytes(cursorRow_)[0];
    if (item == size) return;
    if (size != lsSingle) UseLineSizes();
    item = size;
    InvalidateRows(cursorRow_, cursorRow_);
    // A cursor left past the row's new last column drops its pending wrap and passes through
    // MoveCursor again.
    if (cursorCol_ > RowLastCol(cursorRow_)) {
        wrapPending_ = false;
        MoveCursor(cursorRow_, cursorCol_);
    }
    Notify();
}

TAdCharAttrs* TAdTerminalBuffer::GetAttrRow(std::int32_t row) {
    const std::int32_t r = ArrayRowOf(row);
    return r >= 0 && r < svRowCount_ ? attrs_.RowBytes(r) : nullptr;
}

TColor* TAdTerminalBuffer::GetForeColorRow(std::int32_t row) {
    const std::int32_t r = ArrayRowOf(row);
    return r >= 0 && r < svRowCount_ ? foreColors_.RowItems32(r) : nullptr;
}

TColor* TAdTerminalBuffer::GetBackColorRow(std::int32_t row) {
    const std::int32_t r = ArrayRowOf(row);
    return r >= 0 && r < svRowCount_ ? backColors_.RowItems32(r) : nullptr;
}

const std::uint8_t* TAdTerminalBuffer::GetCharRow(std::int32_t row) const {
    return const_cast<TAdTerminalBuffer*>(this)->GetCharRow(row);
}

const std::uint8_t* TAdTerminalBuffer::GetCharSetRow(std::int32_t row) const {
    return const_cast<TAdTerminalBuffer*>(this)->GetCharSetRow(row);
}

const TAdCharAttrs* TAdTerminalBuffer::GetAttrRow(std::int32_t row) const {
    return const_cast<TAdTerminalBuffer*>(this)->GetAttrRow(row);
}

const TColor* TAdTerminalBuffer::GetForeColorRow(std::int32_t row) const {
    return const_cast<TAdTerminalBuffer*>(this)->GetForeColorRow(row);
}

const TColor* TAdTerminalBuffer::GetBackColorRow(std::int32_t row) const {
    return const_cast<TAdTerminalBuffer*>(this)->GetBackColorRow(row);
}

// ---------------------------------------------------------------------------------------
// Invalid rectangles and notification

void TAdTerminalBuffer::AddInvalidRect(std::int32_t fromRow, std::int32_t fromCol,
                                       std::int32_t toRow, std::int32_t toCol) {
    const std::int32_t first = FirstScreenRow();
    // Converts 0-based array cells to a 1-based screen rectangle (left, top, right, bottom). With
    // the screen at 176, row 180 and columns 0..9 give {1, 5, 10, 5}. Rows above the screen give a
    // top of 0 or less.
    const TTerminalRect rect{fromCol + 1, fromRow - first + 1, toCol + 1, toRow - first + 1};
    const bool wasEmpty = invalidHead_ == nullptr;
    // Only the newest entry is compared. Once the cap is reached, every change merges into it.
    if (!wasEmpty && (Touches(invalidHead_->Rect, rect) || invalidCount_ >= MaxInvalidRects)) {
        invalidHead_->Rect = Union(invalidHead_->Rect, rect);
    } else {
        TInvalidRectNode* node = TInvalidRectPool::Instance().Acquire();
        node->Rect = rect;
        node->Next = invalidHead_;
        invalidHead_ = node;
        ++invalidCount_;
    }
    // A message is posted only when the list goes from empty to non-empty, so one message covers
    // all changes until GetInvalidRect drains the list.
    if (wasEmpty && notifyWnd_ != 0) PostMessage(notifyWnd_, TerminalRepaintMessage, 0, 0);
}

void TAdTerminalBuffer::ReleaseInvalidRects() {
    // The nodes go back to the shared pool, and the count is reset together with the head.
    TInvalidRectPool::Instance().Release(invalidHead_);
    invalidHead_ = nullptr;
    invalidCount_ = 0;
}

// Returns the union of all pending rectangles and empties the list, so the next change posts a new
// message. It returns false when nothing is pending.
bool TAdTerminalBuffer::GetInvalidRect(TTerminalRect& rect) {
    if (invalidHead_ == nullptr) return false;
    rect = invalidHead_->Rect;
    for (const TInvalidRectNode* node = invalidHead_->Next; node != nullptr; node = node->Next) {
        rect = Union(rect, node->Rect);
    }
    ReleaseInvalidRects();
    return true;
}

void TAdTerminalBuffer::SetCursorMovedCallback(TAdTerminalCursorMovedEvent callback) {
    cursorMovedCallback_ = std::move(callback);
}

void TAdTerminalBuffer::SetNotifyWindow(TWnd wnd) {
    notifyWnd_ = wnd;
    // Rectangles may already be pending whose message went to no window or to another one, so the
    // new window gets one now.
    if (wnd != 0 && invalidHead_ != nullptr) PostMessage(wnd, TerminalRepaintMessage, 0, 0);
}

}  // namespace vantor
