// TAdTerminalBuffer: what a terminal screen shows and what has scrolled off its top.
//
// Planes of identical shape (characters, character sets, attributes, foreground and
// background colours, style words with the colours' kinds and further attributes, and with
// code-point cells the code points), each row's line size, the cursor, the screen modes, an
// optional scroll region, tab stops and the list of rectangles changed since the view last
// painted. The buffer knows nothing of bytes or windows: an emulator turns bytes into calls
// on it and the view paints rows out of it. Used from the window thread only.
//
// Rows and columns at this interface are 1-based "external" numbers: columns 1 .. ColCount;
// rows, in absolute addressing, 1 .. RowCount for the screen and 0 and below for the
// scrollback (with UseAbsAddress off, cursor rows count from the scroll region's top).
// Invalid rectangles are always absolute.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/message_loop.h"
#include "terminal/terminal_array.h"
#include "terminal/terminal_types.h"

namespace vantor {

// A changed rectangle in the buffer's list (see TAdTerminalBuffer::GetInvalidRect).
struct TInvalidRectNode {
    TTerminalRect Rect;
    TInvalidRectNode* Next = nullptr;
};

class TAdTerminalBuffer {
public:
    TAdTerminalBuffer();
    ~TAdTerminalBuffer();
    TAdTerminalBuffer(const TAdTerminalBuffer&) = delete;
    TAdTerminalBuffer& operator=(const TAdTerminalBuffer&) = delete;

    // --- geometry -------------------------------------------------------------------
    std::int32_t ColCount() const { return colCount_; }
    std::int32_t RowCount() const { return rowCount_; }
    // Total rows: scrollback plus screen.
    std::int32_t SVRowCount() const { return svRowCount_; }
    // Each throws Exception (errors/exceptions.h) "... new count too small" for counts below 2 and
    // leaves the buffer unchanged.
    void tbSetColCount(std::int32_t n);
    void tbSetRowCount(std::int32_t n);
    void tbSetSVRowCount(std::int32_t n);

    // --- cursor ---------------------------------------------------------------------
    std::int32_t CursorRow() const;
    std::int32_t CursorCol() const { return cursorCol_ + 1; }
    void SetCursorRow(std::int32_t row);
    void SetCursorCol(std::int32_t col);
    void SetCursorPosition(std::int32_t row, std::int32_t col);
    void CursorUp(bool canScroll);
    void CursorDown(bool canScroll);
    void CursorLeft(bool wrap, bool canScroll);
    void CursorRight(bool wrap, bool canScroll);
    // Returns the cursor-moved flag and clears it.
    bool GetCursorMoved();
    // A character written in the last column waits here for the next one (delayed wrap).
    bool WrapPending() const { return wrapPending_; }

    // --- control characters ---------------------------------------------------------
    void Backspace();
    void CarriageReturn();
    void LineFeed();
    void TabHorz();
    void BackTabHorz();
    void TabVert();
    void BackTabVert();

    // --- writing --------------------------------------------------------------------
    void WriteChar(std::uint8_t ch);
    void WriteString(std::string_view s);
    // The same as WriteChar for each character in turn, done a row segment at a time; the
    // cursor-moved callback runs once at the end instead of after every character.
    void WriteChars(std::span<const std::uint8_t> chars);

    // --- editing and erasing --------------------------------------------------------
    void DeleteChars(std::int32_t n);
    void InsertChars(std::int32_t n);
    void DeleteLines(std::int32_t n);
    void InsertLines(std::int32_t n);
    void EraseChars(std::int32_t n);
    void EraseToEOL();
    void EraseFromBOL();
    void EraseLine();
    void EraseToEOW();
    void EraseFromBOW();
    // Moves the screen's lines into the scrollback as a block and leaves the screen blank.
    void EraseScreen();
    // Clears screen and scrollback and homes the cursor.
    void EraseAll();

    // --- tab stops ------------------------------------------------------------------
    void SetHorzTabStop();
    void ClearHorzTabStop();
    void ClearAllHorzTabStops();
    void SetVertTabStop();
    void ClearVertTabStop();
    void ClearAllVertTabStops();

    // --- scroll region --------------------------------------------------------------
    // top and bottom are absolute screen rows.
    void SetScrollRegion(std::int32_t top, std::int32_t bottom);
    bool UseScrollRegion() const { return useScrollRegion_; }
    void SetUseScrollRegion(bool value);
    // The region in force as absolute external rows (the whole screen when off).
    std::int32_t ScrollRegionTop() const { return srTop_ - FirstScreenRow() + 1; }
    std::int32_t ScrollRegionBottom() const { return ScrollRegionTop() + srHeight_ - 1; }

    // --- modes ----------------------------------------------------------------------
    bool UseAbsAddress() const { return useAbsAddress_; }
    void SetUseAbsAddress(bool v) { useAbsAddress_ = v; }
    bool UseAutoWrap() const { return useAutoWrap_; }
    void SetUseAutoWrap(bool v) { useAutoWrap_ = v; }
    bool UseAutoWrapDelay() const { return useAutoWrapDelay_; }
    void SetUseAutoWrapDelay(bool v) { useAutoWrapDelay_ = v; }
    bool UseInsertMode() const { return useInsertMode_; }
    void SetUseInsertMode(bool v) { useInsertMode_ = v; }
    bool UseNewLineMode() const { return useNewLineMode_; }
    void SetUseNewLineMode(bool v) { useNewLineMode_ = v; }

    // --- current attributes (each also becomes its plane's fill value) ---------------
    TAdCharAttrs CharAttrs() const { return charAttrs_; }
    void SetCharAttrs(TAdCharAttrs attrs);
    std::uint8_t CharSet() const { return charSet_; }
    void SetCharSet(std::uint8_t charSet);
    TColor ForeColor() const { return foreColor_; }
    void SetForeColor(TColor color);
    TColor BackColor() const { return backColor_; }
    void SetBackColor(TColor color);
    // The fill values alone: what erased, inserted and scrolled-in cells take from now on,
    // while characters are still written with the current attributes (a VT screen erases
    // with the background colour only). SetCharAttrs, SetForeColor and SetBackColor make
    // their value the fill again.
    void SetFillAttributes(TAdCharAttrs attrs, TColor fore, TColor back);

    // --- colour kinds and further attributes ----------------------------------------
    // Every cell also holds a style word beside its attributes and colours: how its
    // foreground and background were chosen (TColorKind, with the palette index for Palette)
    // and its TAdCharAttrsEx. The colour planes keep the colours as values (what the colour
    // rows give), so that a new default colour changes only the cells of kind Default.
    using TCellStyle = std::uint32_t;
    static constexpr TCellStyle MakeStyle(TColorKind foreKind, std::uint8_t foreIndex,
                                          TColorKind backKind, std::uint8_t backIndex,
                                          TAdCharAttrsEx attrsEx) {
        return TCellStyle{foreIndex} | TCellStyle{backIndex} << 8 |
               static_cast<TCellStyle>(foreKind) << 16 | static_cast<TCellStyle>(backKind) << 18 |
               TCellStyle{attrsEx} << 24;
    }
    static constexpr TColorKind ForeKindOf(TCellStyle s) {
        return static_cast<TColorKind>((s >> 16) & 3u);
    }
    static constexpr TColorKind BackKindOf(TCellStyle s) {
        return static_cast<TColorKind>((s >> 18) & 3u);
    }
    static constexpr std::uint8_t ForeIndexOf(TCellStyle s) {
        return static_cast<std::uint8_t>(s & 0xFFu);
    }
    static constexpr std::uint8_t BackIndexOf(TCellStyle s) {
        return static_cast<std::uint8_t>((s >> 8) & 0xFFu);
    }
    static constexpr TAdCharAttrsEx AttrsExOf(TCellStyle s) {
        return static_cast<TAdCharAttrsEx>(s >> 24);
    }
    // The kinds of a cell's colours (absolute external row, 1-based column); Default outside
    // the buffer.
    TColorKind ForeColorKind(std::int32_t row, std::int32_t col) const;
    TColorKind BackColorKind(std::int32_t row, std::int32_t col) const;
    // The current colours with their kind (index counts for Palette only); each also becomes
    // the fill value, as SetForeColor and SetBackColor do. Those two give a colour equal to
    // the default colour the kind Default and any other colour the kind Direct.
    void SetForeColorOf(TColor color, TColorKind kind, std::uint8_t index = 0);
    void SetBackColorOf(TColor color, TColorKind kind, std::uint8_t index = 0);
    TColorKind ForeColorKind() const { return ForeKindOf(style_); }
    TColorKind BackColorKind() const { return BackKindOf(style_); }
    // The current further attributes; each change also makes the current style the fill.
    TAdCharAttrsEx CharAttrsEx() const { return AttrsExOf(style_); }
    void SetCharAttrsEx(TAdCharAttrsEx attrsEx);
    // The current style word, and the one erased, inserted and scrolled-in cells take (set
    // with the fill colours by SetFillAttributes, then exactly by SetFillStyle).
    TCellStyle Style() const { return style_; }
    void SetFillStyle(TCellStyle style);
    // All of the current pen and the fill values at once, as SetCharAttrs, SetForeColorOf,
    // SetBackColorOf and SetCharAttrsEx (style gives the kinds, indexes and further
    // attributes) followed by SetFillAttributes(0, fillFore, back) and SetFillStyle(fillStyle)
    // would set them: the VT emulator's graphic rendition, which changes every few words of
    // coloured text.
    void SetPen(TAdCharAttrs attrs, TColor fore, TColor back, TCellStyle style, TColor fillFore,
                TCellStyle fillStyle) {
        charAttrs_ = attrs & tcaAll;
        foreColor_ = fore;
        backColor_ = back;
        style_ = style;
        attrs_.SetDefaultItem(0);
        foreColors_.SetDefaultItem(fillFore);
        backColors_.SetDefaultItem(back);
        styles_.SetDefaultItem(fillStyle);
        // Last, so that the rare call it makes ends the caller: a caller that makes no other
        // call then saves no registers for it.
        NoteStyle(style | fillStyle);
    }

    // True when the current pen and the fill values are those SetPen(0, DefForeColor,
    // DefBackColor, 0, DefForeColor, 0) sets: no attributes, the default colours, style 0.
    bool PenIsDefault() const {
        return charAttrs_ == 0 && foreColor_ == defForeColor_ && backColor_ == defBackColor_ &&
               style_ == 0 && attrs_.DefaultItem() == 0 &&
               foreColors_.DefaultItem() == defForeColor_ &&
               backColors_.DefaultItem() == defBackColor_ && styles_.DefaultItem() == 0;
    }

    // --- line sizes (DEC double-width and double-height lines) ------------------------
    // Every row has a size (lsSingle unless set), which moves with the row when it scrolls.
    // A row of any double size holds ColCount / 2 columns: the cursor stays within them and
    // writing wraps at the last of them. Rows cleared whole by ClearScreenRows, EraseScreen,
    // EraseToEOW, EraseFromBOW, EraseAll or Reset become single again; erasing within a row
    // keeps its size.
    TAdLineSize LineSize(std::int32_t row) const;  // absolute external row; lsSingle outside
    // Sets the size of the cursor's row.
    void SetLineSize(TAdLineSize size);
    // The columns the cursor's row holds.
    std::int32_t CursorRowColCount() const { return RowLastCol(cursorRow_) + 1; }

    // --- defaults -------------------------------------------------------------------
    std::uint8_t DefChar() const { return defChar_; }
    void SetDefChar(std::uint8_t ch);
    // A new default colour replaces the old one in every cell whose colour is of kind Default
    // (see the style words below); cells of a palette or direct colour keep theirs.
    TColor DefForeColor() const { return defForeColor_; }
    void SetDefForeColor(TColor color);
    TColor DefBackColor() const { return defBackColor_; }
    void SetDefBackColor(TColor color);
    TAdCharAttrs DefCharAttrs() const { return defCharAttrs_; }
    std::uint8_t DefCharSet() const { return defCharSet_; }

    void Reset();

    // --- code-point cells (the VT emulator's) ---------------------------------------
    // With code-point cells every cell also holds a 32-bit value in a plane of its own: a
    // code point, WideTailCell for the right half of a wide character, or ClusterFlag | n for
    // a character followed by combining marks (cluster n, see Cluster). The byte plane keeps
    // a byte code for the character (see WriteCodePoint). The buffer then also
    // follows VT margin rules: a line feed or reverse index scrolls only at the region's
    // bottom or top margin; outside the region the cursor only moves (stopping at the
    // screen's edge). Byte cells (the default) behave exactly as before.
    static constexpr std::uint32_t WideTailCell = 0x110000;
    static constexpr std::uint32_t ClusterFlag = 0x80000000u;
    static constexpr std::int32_t MaxClusterMarks = 3;
    // Cells with combining marks that the buffer holds at most: marks beyond are dropped.
    static constexpr std::int32_t MaxClusters = 8192;
    using TCluster = std::array<char32_t, MaxClusterMarks + 1>;  // base, marks, 0-padded

    bool CodePointCells() const { return planeCount_ > BytePlaneCount; }
    // Switching clears every cell.
    void SetCodePointCells(bool value);
    // The code-point plane's row (as GetCharRow); nullptr without code-point cells.
    std::uint32_t* GetCodeRow(std::int32_t row);
    const std::uint32_t* GetCodeRow(std::int32_t row) const;
    const TCluster& Cluster(std::uint32_t cell) const {
        return clusters_[static_cast<std::size_t>(cell & ~ClusterFlag)];
    }
    // Writes one character of width 1 or 2 at the cursor with the current attributes, as
    // WriteChar does (delayed wrap, insert mode); a wide character that does not fit in the
    // row wraps first (or, without autowrap, goes to the last two columns). byteCode is what
    // the byte plane holds (the VT emulator gives the 8-bit table's code, or '?').
    void WriteCodePoint(char32_t cp, std::int32_t width, std::uint8_t byteCode);
    // WriteCodePoint for each character in turn (code points, widths 1 or 2 and byte codes
    // in step), done a row segment at a time; the cursor-moved callback runs once.
    void WriteCodePoints(const char32_t* cps, const std::uint8_t* widths,
                         const std::uint8_t* byteCodes, std::int32_t count);
    // Attaches a combining mark to the character written last (the cell left of the cursor,
    // or under it while a wrap is pending). Dropped when there is no room.
    void AddCombiningMark(char32_t mark);
    // Scrolls never push lines into the scrollback while set (the alternate screen).
    bool KeepScrollback() const { return keepScrollback_; }
    void SetKeepScrollback(bool value) { keepScrollback_ = value; }
    // Resizing keeps the screen (the VT emulator's choice; off by default): a new width or
    // height leaves the cursor on its line and the scroll region off without homing it.
    // Fewer rows drop rows below the cursor first, then move the top rows into the
    // scrollback; more rows bring lines back from the scrollback, then add blank rows
    // below. A narrower width cuts every row, blanking a wide character cut in two. While
    // KeepScrollback is set the screen neither feeds nor takes from the scrollback: rows
    // leaving it are dropped and new rows are blank.
    bool ResizeKeepsScreen() const { return resizeKeepsScreen_; }
    void SetResizeKeepsScreen(bool value) { resizeKeepsScreen_ = value; }
    // Clears screen rows (absolute external rows, clamped to the screen) with the current
    // attributes.
    void ClearScreenRows(std::int32_t fromRow, std::int32_t toRow);
    // Clears the scrollback rows above the screen.
    void ClearScrollback();
    // Scrolls the region (the whole screen when none is in force) up by n lines (down for n
    // < 0); lines leaving it are lost.
    void ScrollRegionBy(std::int32_t n);
    // A copy of the screen's cells (every plane), to put back later, e.g. the main screen
    // while the alternate one is shown. Restoring onto a screen of another size keeps the
    // top-left part that fits and clears the rest.
    struct TScreenCopy {
        std::int32_t Cols = 0;
        std::int32_t Rows = 0;
        std::int32_t CursorRow = 1;  // the cursor's screen row when copied
        std::vector<std::vector<std::uint8_t>> Planes;
        std::vector<TCluster> Clusters;
    };
    void CopyScreen(TScreenCopy& copy) const;
    void RestoreScreen(const TScreenCopy& copy);
    // RestoreScreen for a copy taken at another size, fitted as ResizeKeepsScreen resizes
    // the screen: a taller copy drops its rows below its cursor row first, then puts its
    // top rows into the scrollback; a shorter one gets lines back from the scrollback
    // above it, then blank rows below. Returns how many rows the copy's lines moved down
    // (negative: up), to move the positions kept for it.
    std::int32_t RestoreScreenResized(const TScreenCopy& copy);

    // --- painting support -----------------------------------------------------------
    // Start of a plane's row for an absolute external row (1 .. RowCount on the screen, 0
    // and below in the scrollback), indexed by column - 1; nullptr outside the buffer.
    TCellStyle* GetStyleRow(std::int32_t row);
    const TCellStyle* GetStyleRow(std::int32_t row) const;
    std::uint8_t* GetCharRow(std::int32_t row);
    std::uint8_t* GetCharSetRow(std::int32_t row);
    TAdCharAttrs* GetAttrRow(std::int32_t row);
    TColor* GetForeColorRow(std::int32_t row);
    TColor* GetBackColorRow(std::int32_t row);
    const std::uint8_t* GetCharRow(std::int32_t row) const;
    const std::uint8_t* GetCharSetRow(std::int32_t row) const;
    const TAdCharAttrs* GetAttrRow(std::int32_t row) const;
    const TColor* GetForeColorRow(std::int32_t row) const;
    const TColor* GetBackColorRow(std::int32_t row) const;

    // Takes every changed rectangle merged into one (absolute, inclusive); false when none.
    bool GetInvalidRect(TTerminalRect& rect);
    bool HasInvalidRect() const { return invalidHead_ != nullptr; }
    // Entries currently held (changes that touch the newest one are merged into it).
    std::int32_t InvalidRectCount() const { return invalidCount_; }

    // --- notification ---------------------------------------------------------------
    void SetCursorMovedCallback(TAdTerminalCursorMovedEvent callback);
    // The view's window: it is posted TerminalRepaintMessage (wParam 0, lParam 0) when
    // changed cells await painting. One message is posted when the list of changed
    // rectangles stops being empty (and when a window is set while changes wait), not one
    // per change, so the message queue stays bounded however fast bytes arrive.
    TWnd NotifyWindow() const { return notifyWnd_; }
    void SetNotifyWindow(TWnd wnd);
    void ClearNotifyWindow() { notifyWnd_ = 0; }

private:
    std::int32_t FirstScreenRow() const { return svRowCount_ - rowCount_; }
    std::int32_t RegionBottom() const { return srTop_ + srHeight_ - 1; }
    std::int32_t LastCol() const { return colCount_ - 1; }
    // The last column of an array row: the half width on rows of double size.
    std::int32_t RowLastCol(std::int32_t arrayRow) const {
        return !lineSizesUsed_ || lineSizes_.RowBytes(arrayRow)[0] == lsSingle
                   ? colCount_ - 1
                   : std::max(colCount_ / 2 - 1, 0);
    }
    std::int32_t ArrayRowOf(std::int32_t absRow) const { return absRow - 1 + FirstScreenRow(); }

    // Inline: every write, cursor move and erase ends with these two.
    void MoveCursor(std::int32_t row, std::int32_t col) {
        // A row of double size holds half the columns.
        col = std::min(col, RowLastCol(row));
        if (row != cursorRow_ || col != cursorCol_) {
            cursorRow_ = row;
            cursorCol_ = col;
            cursorMoved_ = true;
        }
    }
    void Notify() {
        if (cursorMoved_ && cursorMovedCallback_) CallCursorMoved();
    }
    void CallCursorMoved();
    void CursorRightInternal(bool wrap, bool canScroll);
    void MoveAfterWrite(std::int32_t row, std::int32_t next, std::int32_t lastCol, bool wrap);
    void CursorLeftInternal(bool wrap, bool canScroll);
    void CursorDownInternal(bool canScroll);
    void CursorUpInternal(bool canScroll);
    void ScrollUpForCursor();
    void ScrollDownRegion();
    void ScrollPlanes(std::int32_t count, std::int32_t startRow, std::int32_t endRow);
    void ClearCells(std::int32_t row, std::int32_t fromCol, std::int32_t toCol);
    void StoreCells(std::int32_t row, std::int32_t col, const std::uint8_t* chars,
                    std::int32_t count);
    void WriteCharInternal(std::uint8_t ch);
    void SetRegion(bool useStored);
    // SetDefForeColor's (fore) or SetDefBackColor's change of the cells of kind Default.
    void ReplaceDefaultColor(bool fore, TColor color);
    void SetDefaultHorzTabStops();
    bool IsVertTabStop(std::int32_t arrayRow) const;

    // Array rows and columns, inclusive.
    void Invalidate(std::int32_t fromRow, std::int32_t fromCol, std::int32_t toRow,
                    std::int32_t toCol) {
        // A change inside the newest rectangle adds nothing (the rest of a row being
        // redrawn, a screen not painted since): it is seen here without a call.
        if (invalidHead_ != nullptr) {
            const TTerminalRect& head = invalidHead_->Rect;
            const std::int32_t first = FirstScreenRow();
            if (fromCol + 1 >= head.Left && toCol + 1 <= head.Right &&
                fromRow - first + 1 >= head.Top && toRow - first + 1 <= head.Bottom) {
                return;
            }
        }
        AddInvalidRect(fromRow, fromCol, toRow, toCol);
    }
    void AddInvalidRect(std::int32_t fromRow, std::int32_t fromCol, std::int32_t toRow,
                        std::int32_t toCol);
    void InvalidateRows(std::int32_t fromRow, std::int32_t toRow) {
        Invalidate(fromRow, 0, toRow, LastCol());
    }
    void InvalidateScreen() { InvalidateRows(FirstScreenRow(), svRowCount_ - 1); }
    void ReleaseInvalidRects();
    // Every plane in use (geometry, clearing all, screen copies).
    std::span<TadTerminalArray* const> AllPlanes() const {
        return {planes_.data(), static_cast<std::size_t>(planeCount_)};
    }
    // The planes rows and cells are written, moved and cleared in: AllPlanes without the
    // character sets, the style plane and the line sizes while every item of theirs is 0 (no
    // set, style or size other than the default was ever set since the last Reset). Such a
    // plane stays all 0 whatever is written, scrolled or cleared, so leaving it alone keeps
    // text as cheap as before (the VT emulator never sets a character set).
    std::span<TadTerminalArray* const> ActivePlanes() const {
        return {activePlanes_.data(), static_cast<std::size_t>(activeCount_)};
    }
    void UpdateActivePlanes();
    // A character set, style or line size other than 0 is about to be stored: its plane takes
    // part from now. A cell plane takes the row order of the planes in use (see PhysicalRow;
    // its rows are all 0 until now, so the order was free); the line sizes, looked up a row
    // at a time, keep their own.
    void UseCharSets() {
        if (!charSetsUsed_) {
            charSetsUsed_ = true;
            charSets_.AlignRows(chars_);
            UpdateActivePlanes();
        }
    }
    void UseStyles() {
        if (!stylesUsed_) {
            stylesUsed_ = true;
            styles_.AlignRows(chars_);
            UpdateActivePlanes();
        }
    }
    void UseLineSizes() {
        if (!lineSizesUsed_) {
            lineSizesUsed_ = true;
            UpdateActivePlanes();
        }
    }
    // The physical row of an array row in every cell plane in use: they all have the row
    // order of the character plane (each change of geometry starts every plane's order
    // afresh, they scroll together, and a plane taking part again is aligned first), so the
    // writers of short runs look a row up once for all of them.
    std::int32_t PhysicalRow(std::int32_t arrayRow) const { return chars_.PhysicalRow(arrayRow); }
    void NoteStyle(TCellStyle style) {
        if (style != 0) UseStyles();
    }
    // Makes the planes a screen copy has other than 0 in take part.
    void UsePlanesOf(const TScreenCopy& copy);
    // Code-point cells: blanks the other half of any wide character that cells fromCol ..
    // toCol (array coordinates) cut through.
    void SplitWideAt(std::int32_t row, std::int32_t fromCol, std::int32_t toCol);
    std::uint32_t NewCluster(const TCluster& cluster);
    // The items of a row a screen copy keeps of a plane: one for a per-row plane.
    static std::int32_t CopyCols(const TadTerminalArray& plane, std::int32_t cols) {
        return plane.PerRow() ? 1 : cols;
    }
    // Puts a row of a screen copy into an array row (the columns that fit).
    void PutCopyRow(const TScreenCopy& copy, std::int32_t copyRow, std::int32_t arrayRow);
    // The ResizeKeepsScreen forms of tbSetColCount and tbSetRowCount.
    void ResizeColsKeepingScreen(std::int32_t n);
    void ResizeRowsKeepingScreen(std::int32_t n);
    // Scrollback rows above the screen from the oldest one written (rows that are not all
    // blank) down to the screen.
    std::int32_t UsedScrollbackRows() const;
    void CollectClusters();

    TadTerminalArray chars_{1};
    TadTerminalArray charSets_{1};
    TadTerminalArray attrs_{1};
    TadTerminalArray foreColors_{4};
    TadTerminalArray backColors_{4};
    TadTerminalArray styles_{4};
    TadTerminalArray lineSizes_{1, true};
    TadTerminalArray codes_{4};
    // The code-point plane is last: without code-point cells only the others are in use.
    static constexpr std::int32_t BytePlaneCount = 7;
    static constexpr std::int32_t CodePlane = 7;
    std::array<TadTerminalArray*, 8> planes_{&chars_,      &charSets_, &attrs_,     &foreColors_,
                                             &backColors_, &styles_,   &lineSizes_, &codes_};
    std::int32_t planeCount_ = BytePlaneCount;
    std::array<TadTerminalArray*, 8> activePlanes_{};
    std::int32_t activeCount_ = 0;
    // Set once a character set or style other than 0 was stored or a row was given a double
    // size: until then the plane is all 0 and out of ActivePlanes (and no row's size needs
    // looking at).
    bool charSetsUsed_ = false;
    bool stylesUsed_ = false;
    bool lineSizesUsed_ = false;
    bool keepScrollback_ = false;
    bool resizeKeepsScreen_ = false;
    std::vector<TCluster> clusters_;
    std::vector<std::uint32_t> freeClusters_;
    std::int32_t collectSkip_ = 0;

    std::int32_t svRowCount_ = 0;
    std::int32_t colCount_ = 0;
    std::int32_t rowCount_ = 0;
    std::int32_t cursorRow_ = 0;
    std::int32_t cursorCol_ = 0;

    TAdCharAttrs charAttrs_ = 0;
    std::uint8_t charSet_ = 0;
    TColor foreColor_ = clSilver;
    TColor backColor_ = clBlack;
    std::uint8_t defChar_ = ' ';
    TAdCharAttrs defCharAttrs_ = 0;
    std::uint8_t defCharSet_ = 0;
    TColor defForeColor_ = clSilver;
    TColor defBackColor_ = clBlack;
    TCellStyle style_ = 0;

    bool useAbsAddress_ = true;
    bool useAutoWrap_ = true;
    bool useAutoWrapDelay_ = true;
    bool useInsertMode_ = false;
    bool useNewLineMode_ = false;
    bool wrapPending_ = false;

    // The region in force (array rows); left is always column 0, width always ColCount.
    std::int32_t srTop_ = 0;
    std::int32_t srHeight_ = 0;
    // Rows given to SetScrollRegion, kept as 0-based screen rows so that they stay valid
    // when the geometry changes; clamped to the screen when the region is turned on.
    bool storedRegionSet_ = false;
    std::int32_t storedTop_ = 0;
    std::int32_t storedBottom_ = 0;
    bool useScrollRegion_ = false;

    std::vector<bool> horzTabStops_;
    std::vector<bool> vertTabStops_;

    bool cursorMoved_ = false;
    TAdTerminalCursorMovedEvent cursorMovedCallback_;
    TWnd notifyWnd_ = 0;

    TInvalidRectNode* invalidHead_ = nullptr;  // newest first
    std::int32_t invalidCount_ = 0;
};

}  // namespace vantor
