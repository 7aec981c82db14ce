/*
 * Stores one plane of the terminal buffer as a single vector of 4-byte words, with every row
 * rowBytes_ long and first_ holding the physical row of logical row 0. Resizing goes through
 * Reallocate, which builds a filled block, copies the kept content bottom-aligned and resets the
 * row order. SetColCount skips reallocating when the padded stride does not change. Item edits
 * work inside one row through RowBytes. ScrollRows either moves first_ for a scroll of the whole
 * array or copies rows for a sub-range, and in both cases fills the rows that come in.
 */
#include "terminal/terminal_array.h"

#include "errors/exceptions.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantor {

namespace {

// Pads a row so that its byte length is a multiple of four: 5 one-byte columns give stride 8, and
// 5 two-byte columns give stride 6. Several column counts therefore share one stride.
std::int32_t StrideFor(std::int32_t itemSize, std::int32_t cols) {
    switch (itemSize) {
        case 1:
            return (cols + 3) & ~3;
        case 2:
            return (cols + 1) & ~1;
        default:
            return cols;
    }
}

std::uint32_t ItemMask(std::int32_t itemSize) {
    switch (itemSize) {
        case 1:
            return 0xFFu;
        case 2:
            return 0xFFFFu;
        default:
            return 0xFFFFFFFFu;
    }
}

}  // namespace

// itemMask_ is computed from itemSize_, which is declared before it and so is already settled. A
// size of 3 becomes 1.
TadTerminalArray::TadTerminalArray(std::int32_t itemSize, bool perRow)
    : itemSize_(itemSize == 1 || itemSize == 2 || itemSize == 4 ? itemSize : 1),
      itemMask_(ItemMask(itemSize_)),
      perRow_(perRow) {}

// Fills by copying from pattern_, a block of the value that is rebuilt only when the value changes
// or the block is too short, so repeated fills cost one memcpy. For 2-byte items each word holds
// the value twice, so 0x1234 becomes 0x12341234. Three 2-byte items are 6 bytes, which round up to
// 2 words.
void TadTerminalArray::FillPattern(std::uint8_t* p, std::int32_t count, std::uint32_t value) {
    if (count <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(itemSize_);
    const std::size_t words = (bytes + 3) / 4;
    if (pattern_.size() < words || patternValue_ != value) {
        patternValue_ = value;
        const std::uint32_t word =
            itemSize_ == 2 ? (value & 0xFFFFu) | ((value & 0xFFFFu) << 16) : value;
        // The pattern never shrinks, so a later, shorter fill with the same value reuses it.
        pattern_.assign(std::max(words, pattern_.size()), word);
    }
    std::memcpy(p, pattern_.data(), bytes);
}

// The new block is filled row by row, stride padding included, before any old content is copied
// over it.
void TadTerminalArray::Reallocate(std::int32_t rows, std::int32_t stride, std::int32_t cols) {
    const std::size_t newRowBytes =
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(itemSize_);
    std::vector<std::uint32_t> fresh((static_cast<std::size_t>(rows) * newRowBytes + 3) / 4);
    auto* freshBytes = reinterpret_cast<std::uint8_t*>(fresh.data());
    for (std::int32_t r = 0; r < rows; ++r) {
        FillItems(freshBytes + static_cast<std::size_t>(r) * newRowBytes, stride);
    }
    if (HasData()) {
        // Bottom-aligned: the last rows stay, growing adds blank rows at the top.
        const std::int32_t keepRows = std::min(rowCount_, rows);
        // Only the narrower width is copied, so cells past the old width keep the fill value.
        // RowBytes still uses the old first_, so rows are read in logical order. Growing from 24
        // to 30 rows puts old rows 0..23 into new rows 6..29, and shrinking from 30 to 24 keeps
        // old rows 6..29.
        const std::size_t keepBytes = static_cast<std::size_t>(std::min(colCount_, cols)) *
                                      static_cast<std::size_t>(itemSize_);
        for (std::int32_t i = 0; i < keepRows; ++i) {
            const std::int32_t oldRow = rowCount_ - keepRows + i;
            const std::int32_t newRow = rows - keepRows + i;
            std::memcpy(freshBytes + static_cast<std::size_t>(newRow) * newRowBytes,
                        RowBytes(oldRow), keepBytes);
        }
    }
    // The rows were copied in logical order, so after any reallocation the row order is 0.
    storage_ = std::move(fresh);
    rowBytes_ = newRowBytes;
    first_ = 0;
}

// Clamped to zero or more. A per-row array keeps at most one column.
void TadTerminalArray::SetColCount(std::int32_t colCount) {
    colCount = std::max(colCount, 0);
    if (perRow_) colCount = std::min(colCount, 1);
    if (colCount == colCount_) return;
    const std::int32_t stride = StrideFor(itemSize_, colCount);
    // With no rows, or a zero stride, nothing is allocated. The stride and column count below are
    // still recorded, so a later SetRowCount can allocate with them.
    if (rowCount_ > 0 && stride > 0) {
        if (stride != stride_ || !HasData()) {
            Reallocate(rowCount_, stride, colCount);
        } else {
            if (colCount > colCount_) {
                // Same stride: the columns that come back into use are new cells and take
                // the fill value, never what they held before the array was narrowed.
                for (std::int32_t r = 0; r < rowCount_; ++r) {
                    // Cells between the old and new width lie in padding left over from an
                    // earlier, wider width. For example, 7 and 8 one-byte columns share stride 8,
                    // so column 7 may still hold data from before the narrowing.
                    FillItems(RowBytes(r) + static_cast<std::size_t>(colCount_) * itemSize_,
                              colCount - colCount_);
                }
            }
            // The rows in logical order, as a reallocation leaves them: arrays of other item
            // sizes reallocated by the same change keep the same row order as this one.
            std::rotate(storage_.begin(),
                        storage_.begin() + static_cast<std::ptrdiff_t>(
                                               static_cast<std::size_t>(first_) * rowBytes_ / 4),
                        storage_.end());
            // rowBytes_ is always a multiple of four because of StrideFor, so rotating by first_
            // rows of words lands on a row boundary and logical row 0 now starts the block.
            first_ = 0;
        }
    }
    stride_ = stride;
    colCount_ = colCount;
}

// Reallocate keeps the bottom rows, so removing rows drops the oldest ones at the logical top.
void TadTerminalArray::SetRowCount(std::int32_t rowCount) {
    rowCount = std::max(rowCount, 0);
    if (rowCount == rowCount_) return;
    if (rowCount > 0 && stride_ > 0) Reallocate(rowCount, stride_, colCount_);
    rowCount_ = rowCount;
}

void* TadTerminalArray::GetItemPtr(std::int32_t row, std::int32_t col) {
    return const_cast<void*>(std::as_const(*this).GetItemPtr(row, col));
}

// The bounds are logical and the address is found through first_. It names the same cell only
// until the next whole-array scroll, resize or reallocation.
const void* TadTerminalArray::GetItemPtr(std::int32_t row, std::int32_t col) const {
    if (!HasData()) return nullptr;
    if (itemSize_ != 1 && itemSize_ != 2 && itemSize_ != 4) {
        throw Exception("TadTerminalArray.GetItemPtr: invalid item size");
    }
    if (row < 0 || row >= rowCount_ || col < 0 || col >= colCount_) return nullptr;
    return RowBytes(row) + static_cast<std::size_t>(col) * static_cast<std::size_t>(itemSize_);
}

// Every row is filled, padding included, and the row order is left as it is.
void TadTerminalArray::Clear() {
    if (!HasData()) return;
    for (std::int32_t r = 0; r < rowCount_; ++r) FillRow(r);
}

// Does nothing for a per-row array, a null source or a start outside the row. The count is cut at
// the row's end: writing 10 items at column 75 of 80 stores 5.
void TadTerminalArray::WriteItems(const void* source, std::int32_t count, std::int32_t col,
                                  std::int32_t row) {
    if (perRow_ || !HasData() || source == nullptr || row < 0 || row >= rowCount_ || col < 0 ||
        col >= colCount_) {
        return;
    }
    count = std::min(count, colCount_ - col);
    if (count <= 0) return;
    std::memmove(RowBytes(row) + static_cast<std::size_t>(col) * itemSize_, source,
                 static_cast<std::size_t>(count) * itemSize_);
}

// Items to the right of the run shift left, and the freed tail takes the fill value. Deleting 2 at
// column 3 of an 8-column row moves columns 5..7 to 3..5 and fills 6..7.
void TadTerminalArray::DeleteItems(std::int32_t count, std::int32_t row, std::int32_t col) {
    if (perRow_ || !HasData() || row < 0 || row >= rowCount_ || col < 0 || col >= colCount_) return;
    count = std::min(count, colCount_ - col);
    if (count <= 0) return;
    std::uint8_t* p = RowBytes(row);
    const auto size = static_cast<std::size_t>(itemSize_);
    std::memmove(p + col * size, p + (col + count) * size,
                 static_cast<std::size_t>(colCount_ - col - count) * size);
    FillItems(p + (colCount_ - count) * size, count);
}

// The reverse of DeleteItems: items from col shift right by count, items pushed past the last
// column are lost, and the opened gap takes the fill value.
void TadTerminalArray::InsertItems(std::int32_t count, std::int32_t row, std::int32_t col) {
    if (perRow_ || !HasData() || row < 0 || row >= rowCount_ || col < 0 || col >= colCount_) return;
    count = std::min(count, colCount_ - col);
    if (count <= 0) return;
    std::uint8_t* p = RowBytes(row);
    const auto size = static_cast<std::size_t>(itemSize_);
    std::memmove(p + (col + count) * size, p + col * size,
                 static_cast<std::size_t>(colCount_ - col - count) * size);
    FillItems(p + col * size, count);
}

// Both values are cut to the item size first, so in a 1-byte array oldItem 0x1FF matches items of
// 0xFF. Only columns below ColCount are scanned; the padding is not.
void TadTerminalArray::ReplaceItem(std::uint32_t oldItem, std::uint32_t newItem) {
    if (!HasData()) return;
    const std::uint32_t mask = ItemMask(itemSize_);
    oldItem &= mask;
    newItem &= mask;
    for (std::int32_t r = 0; r < rowCount_; ++r) {
        std::uint8_t* p = RowBytes(r);
        switch (itemSize_) {
            case 1:
                std::replace(p, p + colCount_, static_cast<std::uint8_t>(oldItem),
                             static_cast<std::uint8_t>(newItem));
                break;
            case 2:
                // memcpy reads and writes each 2-byte item without accessing the uint32_t storage
                // through a uint16_t pointer.
                for (std::int32_t c = 0; c < colCount_; ++c) {
                    std::uint16_t v;
                    std::memcpy(&v, p + 2 * c, 2);
                    if (v == oldItem) {
                        v = static_cast<std::uint16_t>(newItem);
                        std::memcpy(p + 2 * c, &v, 2);
                    }
                }
                break;
            default: {
                std::uint32_t* q = RowItems32(r);
                std::replace(q, q + colCount_, oldItem, newItem);
                break;
            }
        }
    }
}

// Reversed bounds are swapped and the range is clipped to the array. A shift at least as large as
// the range only clears it, as when scrolling 5 rows in a 3-row range.
void TadTerminalArray::ScrollRows(std::int32_t count, std::int32_t startRow, std::int32_t endRow) {
    if (count == 0 || !HasData()) return;
    if (startRow > endRow) std::swap(startRow, endRow);
    startRow = std::max(startRow, 0);
    endRow = std::min(endRow, rowCount_ - 1);
    if (startRow > endRow) return;
    const std::int32_t rangeRows = endRow - startRow + 1;
    const std::int32_t shift = count > 0 ? count : -count;
    if (shift >= rangeRows) {
        for (std::int32_t r = startRow; r <= endRow; ++r) FillRow(r);
        return;
    }
    // Only a scroll of every row may move first_, because rotating a sub-range that way would also
    // move the rows outside it.
    const bool wholeArray = startRow == 0 && endRow == rowCount_ - 1;
    if (count > 0) {
        if (wholeArray) {
            // Rotate: the oldest rows become the newest and are cleared.
            first_ += shift;
            if (first_ >= rowCount_) first_ -= rowCount_;
        } else {
            // Copies from the top down, so each source row is read before it is overwritten.
            for (std::int32_t r = startRow + shift; r <= endRow; ++r) {
                std::memcpy(RowBytes(r - shift), RowBytes(r), rowBytes_);
            }
        }
        // The last shift rows of the range take the fill value, whether they were rotated in or
        // left behind by the copy.
        for (std::int32_t r = endRow - shift + 1; r <= endRow; ++r) FillRow(r);
    } else {
        if (wholeArray) {
            first_ -= shift;
            if (first_ < 0) first_ += rowCount_;
        } else {
            // Scrolling down copies from the bottom up for the same reason, and the top shift rows
            // are then filled.
            for (std::int32_t r = endRow - shift; r >= startRow; --r) {
                std::memcpy(RowBytes(r + shift), RowBytes(r), rowBytes_);
            }
        }
        for (std::int32_t r = startRow; r < startRow + shift; ++r) FillRow(r);
    }
}

}  // namespace vantor
