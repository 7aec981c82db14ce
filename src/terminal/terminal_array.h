// TadTerminalArray: a resizable two-dimensional array of fixed-size items (1, 2 or 4 bytes),
// one plane of the terminal buffer.
//
// Every row is stored contiguously (Stride items), so a row can be handed out as a pointer
// and moved with one block copy. The rows are kept in circular order: logical row 0 (the
// oldest scrollback row in the buffer) may sit anywhere in the block, and a scroll of the
// whole array only advances the start and clears the rows that come in. A line feed at the
// bottom of a screen therefore costs the same whatever the scrollback holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor {

class TadTerminalArray {
public:
    // itemSize 1, 2 or 4; any other value becomes 1. No rows, no columns. A per-row array
    // holds one item per row whatever column count it is given (the rows still scroll,
    // rotate and resize as every plane's do) and ignores the item operations ClearItems,
    // WriteItems, DeleteItems and InsertItems, which act on columns.
    explicit TadTerminalArray(std::int32_t itemSize, bool perRow = false);

    bool PerRow() const { return perRow_; }

    std::int32_t ItemSize() const { return itemSize_; }
    // Items per stored row; -1 until a column count was set.
    std::int32_t Stride() const { return stride_; }
    std::int32_t ColCount() const { return colCount_; }
    std::int32_t RowCount() const { return rowCount_; }
    // Reallocates keeping the content bottom-aligned (see the .cpp).
    void SetColCount(std::int32_t colCount);
    void SetRowCount(std::int32_t rowCount);

    // The fill value; only the low ItemSize bytes count.
    std::uint32_t DefaultItem() const { return defaultItem_; }
    void SetDefaultItem(std::uint32_t item) { defaultItem_ = item & itemMask_; }

    // Address of item (row, col); nullptr when no data is allocated or the item lies outside
    // the array.
    void* GetItemPtr(std::int32_t row, std::int32_t col);
    const void* GetItemPtr(std::int32_t row, std::int32_t col) const;

    void Clear();
    void ClearItems(std::int32_t row, std::int32_t fromCol, std::int32_t toCol) {
        if (perRow_ || !HasData() || row < 0 || row >= rowCount_) return;
        fromCol = std::max(fromCol, 0);
        toCol = std::min(toCol, colCount_ - 1);
        if (toCol < fromCol) return;
        FillItems(RowBytes(row) + static_cast<std::size_t>(fromCol) * itemSize_,
                  toCol - fromCol + 1);
    }
    void WriteItems(const void* source, std::int32_t count, std::int32_t col, std::int32_t row);
    void DeleteItems(std::int32_t count, std::int32_t row, std::int32_t col);
    void InsertItems(std::int32_t count, std::int32_t row, std::int32_t col);
    void ReplaceItem(std::uint32_t oldItem, std::uint32_t newItem);
    // count > 0 moves rows startRow .. endRow up by count, count < 0 down; the rows that come
    // in take the fill value.
    void ScrollRows(std::int32_t count, std::int32_t startRow, std::int32_t endRow);
    // ScrollRows(1, 0, RowCount - 1) for an allocated array with at least two rows: the
    // oldest row becomes the newest and takes the fill value.
    void RotateUp() {
        if (++first_ == rowCount_) first_ = 0;
        FillRow(rowCount_ - 1);
        // The rows recycled next were written long ago and are out of the cache in a long
        // scrollback: ask for the one after next now, so scrolling costs the same whatever
        // the number of rows.
        const std::uint8_t* soon = RowBytes(rowCount_ > 2 ? 1 : 0);
        for (std::size_t at = 0; at < rowBytes_; at += 64) __builtin_prefetch(soon + at, 1);
    }

    // Unchecked access for the buffer's fast paths: start of a valid row (0 .. RowCount-1).
    std::uint8_t* RowBytes(std::int32_t row) {
        return bytes() + static_cast<std::size_t>(Physical(row)) * rowBytes_;
    }
    const std::uint8_t* RowBytes(std::int32_t row) const {
        return bytes() + static_cast<std::size_t>(Physical(row)) * rowBytes_;
    }
    // The row order, for a caller holding several arrays of the same rows that looks a row up
    // once for all of them: arrays with equal RowOrder keep logical row r at the same
    // physical row PhysicalRow(r). Every change of the column or row count starts the order
    // afresh (RowOrder 0); scrolling the whole array changes it. AlignRows gives this array
    // other's order, for an array whose rows are all alike (which the change leaves as they
    // are).
    std::int32_t RowOrder() const { return first_; }
    void AlignRows(const TadTerminalArray& other) { first_ = other.first_; }
    std::int32_t PhysicalRow(std::int32_t row) const { return Physical(row); }
    std::uint8_t* PhysicalRowBytes(std::int32_t physicalRow) {
        return bytes() + static_cast<std::size_t>(physicalRow) * rowBytes_;
    }
    // For 4-byte arrays only.
    std::uint32_t* PhysicalRowItems32(std::int32_t physicalRow) {
        return storage_.data() + static_cast<std::size_t>(physicalRow) * rowBytes_ / 4;
    }
    // For 4-byte arrays only.
    std::uint32_t* RowItems32(std::int32_t row) {
        return storage_.data() + static_cast<std::size_t>(Physical(row)) * rowBytes_ / 4;
    }
    const std::uint32_t* RowItems32(std::int32_t row) const {
        return storage_.data() + static_cast<std::size_t>(Physical(row)) * rowBytes_ / 4;
    }
    // Sets count items starting at p (within one row) to the fill value, or to value.
    void FillItems(std::uint8_t* p, std::int32_t count) { FillValue(p, count, defaultItem_); }
    // Inline, since the buffer fills short runs (a word between two changes of rendition, the
    // rest of a row a full-screen program erases) several planes at a time, where a call per
    // plane would cost more than the stores.
    void FillValue(std::uint8_t* p, std::int32_t count, std::uint32_t value) {
        if (count <= 0) return;
        if (itemSize_ == 4) {
            Fill32(p, static_cast<std::size_t>(count), value);
        } else if (itemSize_ == 1) {
            std::memset(p, static_cast<int>(value & 0xFFu), static_cast<std::size_t>(count));
        } else {
            FillPattern(p, count, value);
        }
    }
    // 16 bytes held in a register (an SSE2 register where there is one), for the fills here
    // and for writers that fill several planes of a row at once: blocks of 16 bytes, and of 8
    // in the low half (Load8, Store8, and StoreWidened8, which stores those 8 bytes as eight
    // 4-byte items).
#if defined(__SSE2__)
    using TBlock16 = __m128i;
    static TBlock16 Splat32(std::uint32_t value) {
        return _mm_set1_epi32(static_cast<std::int32_t>(value));
    }
    static TBlock16 Splat8(std::uint8_t value) {
        return _mm_set1_epi8(static_cast<char>(value));
    }
    static TBlock16 Load16(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store16(std::uint8_t* p, TBlock16 block) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    }
    static TBlock16 Load8(const std::uint8_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    static void Store8(std::uint8_t* p, TBlock16 block) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), block);
    }
    static void StoreWidened8(std::uint32_t* to, TBlock16 block) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i halves = _mm_unpacklo_epi8(block, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi16(halves, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), _mm_unpackhi_epi16(halves, zero));
    }
#else
    struct TBlock16 {
        std::uint64_t Low;
        std::uint64_t High;
    };
    static TBlock16 Splat32(std::uint32_t value) {
        const std::uint64_t pair = value | std::uint64_t{value} << 32;
        return {pair, pair};
    }
    static TBlock16 Splat8(std::uint8_t value) {
        const std::uint64_t word = 0x0101010101010101ull * value;
        return {word, word};
    }
    static TBlock16 Load16(const std::uint8_t* p) {
        TBlock16 block;
        std::memcpy(&block, p, 16);
        return block;
    }
    static void Store16(std::uint8_t* p, TBlock16 block) {
        std::memcpy(p, &block, 16);
    }
    static TBlock16 Load8(const std::uint8_t* p) {
        TBlock16 block{};
        std::memcpy(&block.Low, p, 8);
        return block;
    }
    static void Store8(std::uint8_t* p, TBlock16 block) {
        std::memcpy(p, &block.Low, 8);
    }
    static void StoreWidened8(std::uint32_t* to, TBlock16 block) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &block.Low, 8);
        for (std::size_t k = 0; k < 8; ++k) to[k] = bytes[k];
    }
#endif
    // count 4-byte items at p set to value.
    static void Fill32(std::uint8_t* p, std::size_t count, std::uint32_t value) {
        // Sixteen, then eight items at a time from a register: with no pattern to rebuild,
        // alternating values (colours changing every few characters) stay cheap. What is left
        // over is one more block of eight ending at the last item (over items already set),
        // or for fewer than eight items two overlapping blocks of four: no loop item by item.
        const TBlock16 block = Splat32(value);
        std::uint8_t* const end = p + 4 * count;
        if (count >= 8) {
            for (; end - p >= 64; p += 64) {
                Store16(p, block);
                Store16(p + 16, block);
                Store16(p + 32, block);
                Store16(p + 48, block);
            }
            if (end - p >= 32) {
                Store16(p, block);
                Store16(p + 16, block);
                p += 32;
            }
            if (p != end) {
                Store16(end - 32, block);
                Store16(end - 16, block);
            }
        } else if (count >= 4) {
            Store16(p, block);
            Store16(end - 16, block);
        } else {
            for (std::size_t i = 0; i < count; ++i) std::memcpy(p + 4 * i, &value, 4);
        }
    }
    // count bytes at p set to value, and count bytes copied from `from` to `to` (which do not
    // overlap): as Fill32, in blocks with an overlapping last one, so that the short runs the
    // buffer writes into its 1-byte planes cost no library call.
    static void Fill8(std::uint8_t* p, std::size_t count, std::uint8_t value) {
        std::uint8_t* const end = p + count;
        if (count >= 16) {
            const TBlock16 block = Splat8(value);
            for (; end - p >= 16; p += 16) Store16(p, block);
            if (p != end) Store16(end - 16, block);
            return;
        }
        const std::uint64_t word = 0x0101010101010101ull * value;
        if (count >= 8) {
            std::memcpy(p, &word, 8);
            std::memcpy(end - 8, &word, 8);
        } else if (count >= 4) {
            std::memcpy(p, &word, 4);
            std::memcpy(end - 4, &word, 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) p[i] = value;
        }
    }
    static void Copy8(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
        std::uint8_t* const end = to + count;
        if (count >= 16) {
            const std::uint8_t* const fromEnd = from + count;
            for (; end - to >= 16; to += 16, from += 16) Store16(to, Load16(from));
            if (to != end) Store16(end - 16, Load16(fromEnd - 16));
        } else if (count >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(end - 8, from + count - 8, 8);
        } else if (count >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(end - 4, from + count - 4, 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
        }
    }
    // count bytes from `from` widened to 4-byte items at `to` (the code points of printed
    // ASCII), sixteen at a time with an overlapping last block.
    static void Widen8(std::uint32_t* to, const std::uint8_t* from, std::size_t count) {
#if defined(__SSE2__)
        if (count >= 16) {
            const __m128i zero = _mm_setzero_si128();
            const auto sixteen = [&](std::size_t i) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
                const __m128i low = _mm_unpacklo_epi8(v, zero);
                const __m128i high = _mm_unpackhi_epi8(v, zero);
                auto* out = reinterpret_cast<__m128i*>(to + i);
                _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
                _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
                _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high, zero));
                _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high, zero));
            };
            std::size_t i = 0;
            for (; i + 16 <= count; i += 16) sixteen(i);
            if (i < count) sixteen(count - 16);
            return;
        }
#endif
        // Eight at a time through a local copy, which the stores cannot alias, so that the
        // compiler widens all eight at once.
        const auto eight = [&](std::size_t i) {
            std::uint8_t block[8];
            std::memcpy(block, from + i, sizeof block);
            for (std::size_t k = 0; k < 8; ++k) to[i + k] = block[k];
        };
        if (count >= 8) {
            std::size_t i = 0;
            for (; i + 8 <= count; i += 8) eight(i);
            if (i < count) eight(count - 8);
        } else {
            for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
        }
    }
    bool HasData() const {
        return !storage_.empty();
    }

private:
    std::int32_t Physical(std::int32_t row) const {
        const std::int32_t p = row + first_;
        return p >= rowCount_ ? p - rowCount_ : p;
    }
    std::uint8_t* bytes() {
        return reinterpret_cast<std::uint8_t*>(storage_.data());
    }
    const std::uint8_t* bytes() const {
        return reinterpret_cast<const std::uint8_t*>(storage_.data());
    }
    // FillValue for 2-byte items: a copy from a row of the value.
    void FillPattern(std::uint8_t* p, std::int32_t count, std::uint32_t value);
    void Reallocate(std::int32_t rows, std::int32_t stride, std::int32_t cols);
    void FillRow(std::int32_t row) {
        FillItems(RowBytes(row), stride_);
    }

    std::int32_t itemSize_;
    std::uint32_t itemMask_;  // the low ItemSize bytes
    bool perRow_ = false;
    std::int32_t stride_ = -1;
    std::int32_t colCount_ = 0;
    std::int32_t rowCount_ = 0;
    std::uint32_t defaultItem_ = 0;
    std::size_t rowBytes_ = 0;            // stride x item size, when allocated
    std::int32_t first_ = 0;              // physical row of logical row 0
    std::vector<std::uint32_t> storage_;  // 4-byte units keep 4-byte items aligned
    // A row of one value for 2- and 4-byte items, so that filling is one block copy.
    std::vector<std::uint32_t> pattern_;
    std::uint32_t patternValue_ = 0;
};

}  // namespace vantor
