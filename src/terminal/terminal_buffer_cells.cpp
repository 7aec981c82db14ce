// TAdTerminalBuffer's code-point cells (the VT emulator's cells: code points, widths and
// combining clusters), clearing and scrolling screen rows, and the copies of the screen the
// alternate screen keeps and puts back (also resized). The rest of the buffer is in
// terminal_buffer.cpp.
#include <algorithm>
#include <cstring>

#include "terminal/terminal_buffer.h"

namespace vantor {

// ---------------------------------------------------------------------------------------
// Code-point cells

void TAdTerminalBuffer::SetCodePointCells(bool value) {
    // Nothing is cleared when the setting is unchanged; any real switch below wipes every plane,
    // so the screen and scrollback contents are lost.
    if (value == CodePointCells()) return;
    // Turning the setting on sizes the code plane like the others (colCount_ columns, svRowCount_
    // rows, blanks as default), and counts planes up to and including CodePlane as active.
    if (value) {
        codes_.SetDefaultItem(' ');
        codes_.SetColCount(colCount_);
        codes_.SetRowCount(svRowCount_);
        planeCount_ = CodePlane + 1;
    } else {
        // Turning it off drops the code plane's rows, so only the byte planes stay.
        planeCount_ = BytePlaneCount;
        codes_.SetRowCount(0);
    }
    UpdateActivePlanes();
    // Cluster references live only in code cells, and every plane is cleared next, so no cell can
    // still point into the old table.
    clusters_.clear();
    freeClusters_.clear();
    for (TadTerminalArray* plane : AllPlanes()) plane->Clear();
    // The new plane's rows are all alike now: it takes the row order of the others.
    codes_.AlignRows(chars_);
    InvalidateScreen();
}

std::uint32_t* TAdTerminalBuffer::GetCodeRow(std::int32_t row) {
    // The screen row is mapped to an array row first; the result is null when code-point cells are
    // off or the mapped row lies outside 0 .. svRowCount_ - 1.
    const std::int32_t r = ArrayRowOf(row);
    return CodePointCells() && r >= 0 && r < svRowCount_ ? codes_.RowItems32(r) : nullptr;
}

const std::uint32_t* TAdTerminalBuffer::GetCodeRow(std::int32_t row) const {
    // The non-const overload changes no state, so the const one just forwards to it.
    return const_cast<TAdTerminalBuffer*>(this)->GetCodeRow(row);
}

// Only the code plane is touched, and the row is indexed straight into codes_. A tail at fromCol
// means the head at fromCol - 1 loses its right half. A tail at toCol + 1 belonged to a head at
// toCol that is being overwritten. Both orphans become blanks. The column guards keep the reads
// inside the row.
void TAdTerminalBuffer::SplitWideAt(std::int32_t row, std::int32_t fromCol, std::int32_t toCol) {
    std::uint32_t* codes = codes_.RowItems32(row);
    if (fromCol > 0 && codes[fromCol] == WideTailCell) {
        codes[fromCol - 1] = ' ';
        Invalidate(row, fromCol - 1, row, fromCol - 1);
    }
    if (toCol < LastCol() && codes[toCol + 1] == WideTailCell) {
        codes[toCol + 1] = ' ';
        Invalidate(row, toCol + 1, row, toCol + 1);
    }
}

void TAdTerminalBuffer::WriteCodePoint(char32_t cp, std::int32_t width, std::uint8_t byteCode) {
    if (!CodePointCells()) {
        // Without the code plane only the byte form of the character is stored.
        WriteChar(byteCode);
        return;
    }
    // A wrap held back by the delayed autowrap happens only now that another character really
    // arrives.
    if (wrapPending_) {
        CursorRightInternal(useAutoWrap_, true);
        wrapPending_ = false;
    }
    // A wide character takes two cells only when the row has at least two columns; in a one-column
    // row (RowLastCol 0) it is stored in one cell.
    const std::int32_t n = width >= 2 && RowLastCol(cursorRow_) >= 1 ? 2 : 1;
    if (n == 2 && cursorCol_ == RowLastCol(cursorRow_)) {
        // No room for both halves: wrap first, or without autowrap use the last two columns.
        if (useAutoWrap_) {
            CursorRightInternal(true, true);
        } else {
            // For example, with lastCol 79 the cursor goes to 78, and the pair overwrites columns
            // 78 and 79.
            MoveCursor(cursorRow_, RowLastCol(cursorRow_) - 1);
        }
    }
    const std::int32_t row = cursorRow_;
    const std::int32_t col = cursorCol_;
    const std::int32_t lastCol = RowLastCol(row);
    // Insert mode shifts the rest of the row right by n in every active plane, so everything from
    // col to the end changes.
    if (useInsertMode_) {
        for (TadTerminalArray* plane : ActivePlanes()) plane->InsertItems(n, row, col);
        Invalidate(row, col, row, LastCol());
    } else {
        Invalidate(row, col, row, col + n - 1);
    }
    // The byte plane gets the character's byte code, plus a blank for a tail; StoreCells fills the
    // cells' other planes. The code plane is then overwritten with the real code point and the
    // tail marker.
    const std::uint8_t bytes[2] = {byteCode, ' '};
    StoreCells(row, col, bytes, n);
    std::uint32_t* codes = codes_.RowItems32(row);
    codes[col] = cp;
    if (n == 2) codes[col + 1] = WideTailCell;
    // lastCol was taken before the write, so insert mode cannot change where the row ends.
    MoveAfterWrite(row, col + n, lastCol, useAutoWrap_);
    Notify();
}

// After cells were written up to next - 1: the cursor goes to next, or at the row's end stays
// on the last column with the wrap pending (or wraps at once without the delayed wrap).
void TAdTerminalBuffer::MoveAfterWrite(std::int32_t row, std::int32_t next, std::int32_t lastCol,
                                       bool wrap) {
    // Example with lastCol 79: after writing column 78, next is 79 and the cursor moves there.
    // After writing column 79, next is 80, so the cursor stays on 79.
    if (next - 1 < lastCol) {
        MoveCursor(row, next);
        return;
    }
    MoveCursor(row, lastCol);
    if (useAutoWrapDelay_) {
        wrapPending_ = true;
    } else {
        // Without the delayed wrap, the cursor moves on at once, and the caller's wrap flag is
        // passed through.
        CursorRightInternal(wrap, true);
    }
}

void TAdTerminalBuffer::WriteCodePoints(const char32_t* cps, const std::uint8_t* widths,
                                        const std::uint8_t* byteCodes, std::int32_t count) {
    // The bulk path needs the code plane, overwrite mode, autowrap and at least two columns. Any
    // other case goes character by character, with one Notify per character.
    if (!CodePointCells() || useInsertMode_ || !useAutoWrap_ || colCount_ < 2) {
        for (std::int32_t i = 0; i < count; ++i) WriteCodePoint(cps[i], widths[i], byteCodes[i]);
        return;
    }
    std::int32_t i = 0;
    while (i < count) {
        if (wrapPending_) {
            // Autowrap is known to be on here, so the pending wrap always wraps.
            CursorRightInternal(true, true);
            wrapPending_ = false;
        }
        const std::int32_t row = cursorRow_;
        const std::int32_t col = cursorCol_;
        const std::int32_t lastCol = RowLastCol(row);
        if (lastCol < 1) {
            // A row of one column: character by character.
            WriteCodePoint(cps[i], widths[i], byteCodes[i]);
            ++i;
            continue;
        }
        // Raw pointers into the physical row let the loop store code points and byte codes without
        // per-cell calls.
        const std::int32_t phys = PhysicalRow(row);
        std::uint8_t* chars = chars_.PhysicalRowBytes(phys);
        std::uint32_t* codes = codes_.PhysicalRowItems32(phys);
        // A wide character whose right half is overwritten loses its left half too: seen
        // before the writing (as SplitWideAt would see it).
        const bool tailAtStart = col > 0 && codes[col] == WideTailCell;
        // The characters that fit in the rest of the row, stored as they are counted (one
        // pass over them).
        std::int32_t end = col;
        for (; i < count; ++i) {
            const std::int32_t width = widths[i];
            // The character that doesn't fit ends this row's run. For example, with lastCol 79 and
            // end 79, a width of 2 gives 81 > 80.
            if (end + width > lastCol + 1) break;
            codes[end] = cps[i];
            chars[end] = byteCodes[i];
            if (width == 2) {
                codes[end + 1] = WideTailCell;
                chars[end + 1] = ' ';
            }
            end += width;
        }
        // Nothing fit, which happens when a wide character meets the last column. The cursor
        // wraps, and the same character is tried again on the next row.
        if (end == col) {
            // A wide character at the last column wraps first.
            CursorRightInternal(true, true);
            continue;
        }
        // The other planes as StoreCells writes them, then the changed cells and the halves
        // of wide characters cut at both ends, as SplitWideAt(row, col, end - 1) does.
        const auto cells = static_cast<std::size_t>(end - col);
        const auto at = static_cast<std::size_t>(col);
        // The character-set and style planes are filled only while they are in use.
        if (charSetsUsed_) {
            TadTerminalArray::Fill8(charSets_.PhysicalRowBytes(phys) + at, cells, charSet_);
        }
        TadTerminalArray::Fill8(attrs_.PhysicalRowBytes(phys) + at, cells, charAttrs_);
        // The colour and style planes hold 4-byte items, so the column is scaled to a byte offset.
        TadTerminalArray::Fill32(foreColors_.PhysicalRowBytes(phys) + 4 * at, cells, foreColor_);
        TadTerminalArray::Fill32(backColors_.PhysicalRowBytes(phys) + 4 * at, cells, backColor_);
        if (stylesUsed_) {
            TadTerminalArray::Fill32(styles_.PhysicalRowBytes(phys) + 4 * at, cells, style_);
        }
        Invalidate(row, col, row, end - 1);
        if (tailAtStart) {
            codes[col - 1] = ' ';
            Invalidate(row, col - 1, row, col - 1);
        }
        // A tail just past the run belonged to a head at end - 1 that was just overwritten. The
        // guard keeps the read inside the row.
        if (end - 1 < LastCol() && codes[end] == WideTailCell) {
            codes[end] = ' ';
            Invalidate(row, end, row, end);
        }
        // At the row's end this leaves a wrap pending, or it wraps at once. The next pass of the
        // loop resolves a pending wrap before writing.
        MoveAfterWrite(row, end, lastCol, true);
    }
    // One Notify covers the whole batch.
    Notify();
}

void TAdTerminalBuffer::AddCombiningMark(char32_t mark) {
    if (!CodePointCells()) return;
    std::int32_t col = cursorCol_;
    // With a wrap pending, the cursor still sits on the last written cell, so the mark goes there;
    // otherwise it goes to the cell left of the cursor. At column 0, with nothing to the left, the
    // mark is dropped.
    if (!wrapPending_) {
        if (col == 0) return;
        --col;
    }
    std::uint32_t* codes = codes_.RowItems32(cursorRow_);
    // A mark on a wide character's tail belongs to its head.
    if (codes[col] == WideTailCell && col > 0) --col;
    const std::uint32_t cell = codes[col];
    TCluster cluster{};
    // Slot 0 of a cluster holds the base character and slots 1 .. MaxClusterMarks hold marks. The
    // first empty slot takes the new mark, and when all are taken the mark is dropped.
    if ((cell & ClusterFlag) != 0) {
        cluster = Cluster(cell);
        std::int32_t n = 1;
        while (n <= MaxClusterMarks && cluster[static_cast<std::size_t>(n)] != 0) ++n;
        if (n > MaxClusterMarks) return;
        clusters_[cell & ~ClusterFlag][static_cast<std::size_t>(n)] = mark;
    } else {
        // A tail with no head before it (at column 0) takes no mark.
        if (cell == WideTailCell) return;
        cluster[0] = static_cast<char32_t>(cell);
        cluster[1] = mark;
        const std::uint32_t ref = NewCluster(cluster);
        // When no cluster can be had, the mark is dropped and the cell keeps its plain code point.
        if (ref == 0) return;
        codes[col] = ref;
    }
    Invalidate(cursorRow_, col, cursorRow_, col);
}

std::uint32_t TAdTerminalBuffer::NewCluster(const TCluster& cluster) {
    // A new index is appended until the table holds MaxClusters. After that, only freed indices
    // are reused, and 0 is returned when none is left.
    if (freeClusters_.empty() && clusters_.size() >= static_cast<std::size_t>(MaxClusters)) {
        // Full: find the clusters no cell refers to any more, at most once per quarter of
        // the table's worth of requests, so that a flood of marks costs little.
        if (collectSkip_ > 0) {
            // While the skip counter runs down, each request fails without a scan, so a flood of
            // marks doesn't rescan every row on every mark.
            --collectSkip_;
            return 0;
        }
        CollectClusters();
        // A collection that frees fewer than a quarter of the table starts the skip. The skip only
        // counts down once those few freed indices have been used up.
        if (freeClusters_.size() < static_cast<std::size_t>(MaxClusters / 4)) {
            collectSkip_ = MaxClusters / 4;
        }
        if (freeClusters_.empty()) return 0;
    }
    std::uint32_t index;
    if (!freeClusters_.empty()) {
        index = freeClusters_.back();
        freeClusters_.pop_back();
        clusters_[index] = cluster;
    } else {
        index = static_cast<std::uint32_t>(clusters_.size());
        clusters_.push_back(cluster);
    }
    // The flag tells a cluster reference in a code cell apart from a plain code point.
    return ClusterFlag | index;
}

void TAdTerminalBuffer::CollectClusters() {
    // Every row of the buffer is scanned, scrollback included. Screen copies hold their own
    // cluster tables and need none of these entries.
    std::vector<bool> used(clusters_.size(), false);
    for (std::int32_t r = 0; r < svRowCount_; ++r) {
        const std::uint32_t* codes = codes_.RowItems32(r);
        for (std::int32_t c = 0; c < colCount_; ++c) {
            if ((codes[c] & ClusterFlag) != 0) used[codes[c] & ~ClusterFlag] = true;
        }
    }
    // The free list is rebuilt from scratch, so an index can never be listed twice.
    freeClusters_.clear();
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) freeClusters_.push_back(static_cast<std::uint32_t>(i));
    }
}

void TAdTerminalBuffer::ClearScreenRows(std::int32_t fromRow, std::int32_t toRow) {
    // Screen rows are 1-based here and are clamped to 1 .. rowCount_; an empty range does nothing.
    fromRow = std::max(fromRow, 1);
    toRow = std::min(toRow, rowCount_);
    if (fromRow > toRow) return;
    wrapPending_ = false;
    for (std::int32_t r = fromRow; r <= toRow; ++r) {
        ClearCells(ArrayRowOf(r), 0, LastCol());
        // Cleared rows also go back to single-size lines.
        lineSizes_.RowBytes(ArrayRowOf(r))[0] = lsSingle;
    }
    InvalidateRows(ArrayRowOf(fromRow), ArrayRowOf(toRow));
}

void TAdTerminalBuffer::ClearScrollback() {
    // This covers array rows 0 .. FirstScreenRow() - 1. Line sizes and repainting are left alone.
    for (std::int32_t r = 0; r < FirstScreenRow(); ++r) ClearCells(r, 0, LastCol());
}

void TAdTerminalBuffer::ScrollRegionBy(std::int32_t n) {
    if (n == 0) return;
    // The amount is clamped to the region's height, so for example srHeight_ 10 and n -25 gives
    // -10.
    const std::int32_t count = std::clamp(n, -srHeight_, srHeight_);
    ScrollPlanes(count, srTop_, RegionBottom());
    InvalidateRows(srTop_, RegionBottom());
}

void TAdTerminalBuffer::CopyScreen(TScreenCopy& copy) const {
    copy.Cols = colCount_;
    copy.Rows = rowCount_;
    // The cursor row is stored 1-based, relative to the top of the screen.
    copy.CursorRow = cursorRow_ - FirstScreenRow() + 1;
    copy.Planes.assign(static_cast<std::size_t>(planeCount_), {});
    for (std::int32_t i = 0; i < planeCount_; ++i) {
        const TadTerminalArray& plane = *planes_[static_cast<std::size_t>(i)];
        // CopyCols decides how many items of each plane a row holds. Each plane is stored row
        // after row, with that fixed row length.
        const std::size_t rowBytes = static_cast<std::size_t>(CopyCols(plane, colCount_)) *
                                     static_cast<std::size_t>(plane.ItemSize());
        std::vector<std::uint8_t>& out = copy.Planes[static_cast<std::size_t>(i)];
        out.resize(rowBytes * static_cast<std::size_t>(rowCount_));
        for (std::int32_t r = 0; r < rowCount_; ++r) {
            std::memcpy(out.data() + rowBytes * static_cast<std::size_t>(r),
                        plane.RowBytes(FirstScreenRow() + r), rowBytes);
        }
    }
    // The whole cluster table goes with the copy, so cluster references in the copied code plane
    // can be resolved later against the copy itself.
    copy.Clusters = clusters_;
}

void TAdTerminalBuffer::UsePlanesOf(const TScreenCopy& copy) {
    // The optional planes are switched on when the copy holds any non-zero byte in them. This runs
    // before rows are put back, so the restore does not lose that content.
    const auto anySet = [](const std::vector<std::uint8_t>& bytes) {
        return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v != 0; });
    };
    for (std::size_t i = 0; i < copy.Planes.size(); ++i) {
        if (planes_[i] == &charSets_ && !charSetsUsed_ && anySet(copy.Planes[i])) UseCharSets();
        if (planes_[i] == &styles_ && !stylesUsed_ && anySet(copy.Planes[i])) UseStyles();
        if (planes_[i] == &lineSizes_ && !lineSizesUsed_ && anySet(copy.Planes[i])) {
            UseLineSizes();
        }
    }
}

void TAdTerminalBuffer::PutCopyRow(const TScreenCopy& copy, std::int32_t copyRow,
                                   std::int32_t arrayRow) {
    // When the buffer is narrower than the copy, only the first colCount_ columns are used.
    const std::int32_t cols = std::min(copy.Cols, colCount_);
    ClearCells(arrayRow, 0, LastCol());
    for (std::int32_t i = 0; i < planeCount_; ++i) {
        TadTerminalArray& plane = *planes_[static_cast<std::size_t>(i)];
        const auto size = static_cast<std::size_t>(plane.ItemSize());
        const std::vector<std::uint8_t>& in = copy.Planes[static_cast<std::size_t>(i)];
        // The source offset steps by the copy's full row length, while the length copied is the
        // clipped width.
        std::memcpy(plane.RowBytes(arrayRow),
                    in.data() + size * static_cast<std::size_t>(CopyCols(plane, copy.Cols)) *
                                    static_cast<std::size_t>(copyRow),
                    size * static_cast<std::size_t>(CopyCols(plane, cols)));
    }
    if (!CodePointCells()) return;
    std::uint32_t* codes = codes_.RowItems32(arrayRow);
    // Each cluster reference from the copy gets a fresh cluster in this buffer's table. An index
    // outside the copy's table becomes a blank, and a full table keeps only the base character.
    for (std::int32_t c = 0; c < cols; ++c) {
        if ((codes[c] & ClusterFlag) == 0) continue;
        const std::size_t index = codes[c] & ~ClusterFlag;
        if (index >= copy.Clusters.size()) {
            codes[c] = ' ';
            continue;
        }
        const std::uint32_t ref = NewCluster(copy.Clusters[index]);
        codes[c] = ref != 0 ? ref : static_cast<std::uint32_t>(copy.Clusters[index][0]);
    }
    // A wide character cut at the right edge goes whole.
    if (copy.Cols > cols) {
        // The copy's code plane holds copy.Cols items per row.
        const auto* copyCodes =
            reinterpret_cast<const std::uint32_t*>(copy.Planes[CodePlane].data()) +
            static_cast<std::size_t>(copy.Cols) * static_cast<std::size_t>(copyRow);
        if (copyCodes[cols] == WideTailCell) {
            // The head at the new last column loses its tail, so it is blanked in both the code
            // plane and the byte plane.
            codes[cols - 1] = ' ';
            chars_.RowBytes(arrayRow)[cols - 1] = ' ';
        }
    }
}

std::int32_t TAdTerminalBuffer::RestoreScreenResized(const TScreenCopy& copy) {
    // A copy with a different plane count is ignored, and 0 is returned.
    if (copy.Planes.size() != static_cast<std::size_t>(planeCount_)) return 0;
    UsePlanesOf(copy);
    const std::int32_t first = FirstScreenRow();
    // The copy's rows that leave (negative: the scrollback lines that come back).
    std::int32_t leaving = 0;
    std::int32_t rows = copy.Rows;
    if (copy.Rows > rowCount_) {
        const std::int32_t shrink = copy.Rows - rowCount_;
        // When the copy is taller, rows below its cursor are cut from the bottom first, and only
        // the remainder leaves at the top. For example, 30 copied rows, 24 screen rows and the
        // cursor on row 28: below is 2, so rows becomes 28 and leaving becomes 4.
        const std::int32_t below = copy.Rows - std::clamp(copy.CursorRow, 1, copy.Rows);
        rows -= std::min(shrink, below);
        leaving = rows - rowCount_;
        // The top rows go into the scrollback, as far as it reaches.
        const std::int32_t into = std::min(leaving, first);
        if (into > 0) {
            // The scrollback makes room for the top rows, which are placed in its last array rows,
            // just above the screen.
            ScrollPlanes(into, 0, first - 1);
            for (std::int32_t r = 0; r < into; ++r) {
                PutCopyRow(copy, leaving - into + r, first - into + r);
            }
        }
    } else if (copy.Rows < rowCount_) {
        // When the copy is shorter, up to the missing number of used scrollback lines come back.
        // For example, 20 copied rows, 24 screen rows and 10 used scrollback lines give back = 4.
        // Screen rows 0..3 are kept for those lines, and copy row 0 lands on screen row 4.
        const std::int32_t back = std::min(rowCount_ - copy.Rows, UsedScrollbackRows());
        if (back > 0) ScrollPlanes(-back, 0, first + back - 1);
        leaving = -back;
    }
    // Screen rows past the copy's kept rows are blanked, with single-size lines.
    for (std::int32_t r = std::max(-leaving, 0); r < rowCount_; ++r) {
        const std::int32_t copyRow = r + leaving;
        if (copyRow < rows) {
            PutCopyRow(copy, copyRow, first + r);
        } else {
            ClearCells(first + r, 0, LastCol());
            lineSizes_.RowBytes(first + r)[0] = lsSingle;
        }
    }
    // The scrollback may have moved too, so every row is repainted.
    InvalidateRows(0, svRowCount_ - 1);
    // The result is positive when scrollback lines came back onto the screen, and negative when
    // the copy's rows left the top.
    return -leaving;
}

void TAdTerminalBuffer::RestoreScreen(const TScreenCopy& copy) {
    if (copy.Planes.size() != static_cast<std::size_t>(planeCount_)) return;
    UsePlanesOf(copy);
    // There is no scrolling here: the copy is laid at the top-left and clipped to the current
    // size.
    const std::int32_t rows = std::min(copy.Rows, rowCount_);
    const std::int32_t cols = std::min(copy.Cols, colCount_);
    // Every screen row is cleared first, so rows and columns the copy doesn't reach end up blank.
    for (std::int32_t r = 0; r < rowCount_; ++r) {
        ClearCells(FirstScreenRow() + r, 0, LastCol());
        lineSizes_.RowBytes(FirstScreenRow() + r)[0] = lsSingle;
    }
    for (std::int32_t i = 0; i < planeCount_; ++i) {
        TadTerminalArray& plane = *planes_[static_cast<std::size_t>(i)];
        const auto size = static_cast<std::size_t>(plane.ItemSize());
        const std::vector<std::uint8_t>& in = copy.Planes[static_cast<std::size_t>(i)];
        for (std::int32_t r = 0; r < rows; ++r) {
            std::memcpy(plane.RowBytes(FirstScreenRow() + r),
                        in.data() + size * static_cast<std::size_t>(CopyCols(plane, copy.Cols)) *
                                        static_cast<std::size_t>(r),
                        size * static_cast<std::size_t>(CopyCols(plane, cols)));
        }
    }
    if (CodePointCells()) {
        // Cells with marks take new clusters made from the copy's; halves of wide
        // characters cut at the right edge become blanks.
        for (std::int32_t r = 0; r < rows; ++r) {
            std::uint32_t* codes = codes_.RowItems32(FirstScreenRow() + r);
            for (std::int32_t c = 0; c < cols; ++c) {
                if ((codes[c] & ClusterFlag) == 0) continue;
                const std::size_t index = codes[c] & ~ClusterFlag;
                if (index >= copy.Clusters.size()) {
                    codes[c] = ' ';
                    continue;
                }
                const std::uint32_t ref = NewCluster(copy.Clusters[index]);
                codes[c] = ref != 0 ? ref : static_cast<std::uint32_t>(copy.Clusters[index][0]);
            }
        }
    }
    // The whole screen is repainted once, after all planes are in place.
    InvalidateScreen();
}

}  // namespace vantor
