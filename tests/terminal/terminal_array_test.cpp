// TadTerminalArray: shape, fill values, row moves (including the circular whole-array
// scroll), fills of every length, and bottom-aligned resizing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/terminal_array.h"

namespace vantor {
namespace {

// A byte array whose rows are filled with letters: row r is all 'a' + r.
TadTerminalArray Letters(std::int32_t rows, std::int32_t cols) {
    TadTerminalArray a(1);
    a.SetDefaultItem('.');
    a.SetColCount(cols);
    a.SetRowCount(rows);
    for (std::int32_t r = 0; r < rows; ++r) {
        std::string row(static_cast<std::size_t>(cols), static_cast<char>('a' + r));
        a.WriteItems(row.data(), cols, 0, r);
    }
    return a;
}

std::string Dump(const TadTerminalArray& a) {
    std::string text;
    for (std::int32_t r = 0; r < a.RowCount(); ++r) {
        if (r > 0) text += '|';
        for (std::int32_t c = 0; c < a.ColCount(); ++c) {
            text += static_cast<char>(*static_cast<const std::uint8_t*>(a.GetItemPtr(r, c)));
        }
    }
    return text;
}

TEST(TerminalArray, ItemSizeAndStride) {
    struct Case {
        std::int32_t itemSize, cols, wantSize, wantStride;
    };
    const Case cases[] = {{1, 5, 1, 8}, {1, 8, 1, 8}, {2, 5, 2, 6},
                          {4, 5, 4, 5}, {3, 5, 1, 8}, {0, 1, 1, 4}};
    for (const Case& c : cases) {
        TadTerminalArray a(c.itemSize);
        EXPECT_EQ(a.Stride(), -1);
        EXPECT_EQ(a.GetItemPtr(0, 0), nullptr);  // nothing allocated yet
        a.SetColCount(c.cols);
        a.SetRowCount(3);
        EXPECT_EQ(a.ItemSize(), c.wantSize) << c.itemSize;
        EXPECT_EQ(a.Stride(), c.wantStride) << c.itemSize << " " << c.cols;
        EXPECT_NE(a.GetItemPtr(2, c.cols - 1), nullptr);
        EXPECT_EQ(a.GetItemPtr(3, 0), nullptr);
        EXPECT_EQ(a.GetItemPtr(0, c.cols), nullptr);
    }
}

TEST(TerminalArray, RowOperations) {
    struct Case {
        const char* name;
        std::function<void(TadTerminalArray&)> op;
        const char* want;
    };
    const Case cases[] = {
        {"scroll up inside", [](auto& a) { a.ScrollRows(1, 1, 3); }, "aaa|ccc|ddd|...|eee"},
        {"scroll up whole array", [](auto& a) { a.ScrollRows(2, 0, 4); }, "ccc|ddd|eee|...|..."},
        {"scroll down inside", [](auto& a) { a.ScrollRows(-1, 1, 3); }, "aaa|...|bbb|ccc|eee"},
        {"scroll down whole array", [](auto& a) { a.ScrollRows(-2, 0, 4); }, "...|...|aaa|bbb|ccc"},
        {"swapped range", [](auto& a) { a.ScrollRows(1, 3, 1); }, "aaa|ccc|ddd|...|eee"},
        {"count covers range", [](auto& a) { a.ScrollRows(3, 1, 3); }, "aaa|...|...|...|eee"},
        {"count zero", [](auto& a) { a.ScrollRows(0, 0, 4); }, "aaa|bbb|ccc|ddd|eee"},
        {"range outside clamped", [](auto& a) { a.ScrollRows(1, -5, 99); }, "bbb|ccc|ddd|eee|..."},
        {"rotate twice then partial",
         [](auto& a) {
             a.ScrollRows(1, 0, 4);
             a.ScrollRows(1, 0, 4);
             a.ScrollRows(-1, 1, 4);
         },
         "ccc|...|ddd|eee|..."},
        {"clear items", [](auto& a) { a.ClearItems(1, 1, 9); }, "aaa|b..|ccc|ddd|eee"},
        {"clear items reversed", [](auto& a) { a.ClearItems(1, 2, 1); }, "aaa|bbb|ccc|ddd|eee"},
        {"delete items",
         [](auto& a) {
             a.WriteItems("xyz", 3, 0, 0);
             a.DeleteItems(1, 0, 0);
         },
         "yz.|bbb|ccc|ddd|eee"},
        {"delete items cut", [](auto& a) { a.DeleteItems(9, 0, 1); }, "a..|bbb|ccc|ddd|eee"},
        {"insert items",
         [](auto& a) {
             a.WriteItems("xyz", 3, 0, 0);
             a.InsertItems(1, 0, 1);
         },
         "x.y|bbb|ccc|ddd|eee"},
        {"insert items cut", [](auto& a) { a.InsertItems(9, 0, 1); }, "a..|bbb|ccc|ddd|eee"},
        {"write cut at row end", [](auto& a) { a.WriteItems("xyz", 3, 2, 0); },
         "aax|bbb|ccc|ddd|eee"},
        {"replace item", [](auto& a) { a.ReplaceItem('c', 'z'); }, "aaa|bbb|zzz|ddd|eee"},
        {"clear", [](auto& a) { a.Clear(); }, "...|...|...|...|..."},
        {"grow rows bottom-aligned", [](auto& a) { a.SetRowCount(7); },
         "...|...|aaa|bbb|ccc|ddd|eee"},
        {"shrink rows keeps newest", [](auto& a) { a.SetRowCount(2); }, "ddd|eee"},
        {"grow columns", [](auto& a) { a.SetColCount(5); }, "aaa..|bbb..|ccc..|ddd..|eee.."},
        {"shrink columns", [](auto& a) { a.SetColCount(2); }, "aa|bb|cc|dd|ee"},
        // Narrowed and widened again within one stride: the returning cells are new.
        {"shrink then grow columns",
         [](auto& a) {
             a.SetColCount(1);
             a.SetColCount(3);
         },
         "a..|b..|c..|d..|e.."},
        {"resize after rotation",
         [](auto& a) {
             a.ScrollRows(2, 0, 4);
             a.SetRowCount(6);
         },
         "...|ccc|ddd|eee|...|..."},
        // Within one stride the rows are put in order too (as a reallocation leaves them):
        // the row order starts afresh, then scrolling goes on from it.
        {"narrower and wider after rotation",
         [](auto& a) {
             a.ScrollRows(2, 0, 4);
             a.SetColCount(2);
             EXPECT_EQ(a.RowOrder(), 0);
             a.SetColCount(3);
             a.ScrollRows(1, 0, 4);
         },
         "dd.|ee.|...|...|..."},
    };
    for (const Case& c : cases) {
        TadTerminalArray a = Letters(5, 3);
        c.op(a);
        EXPECT_EQ(Dump(a), c.want) << c.name;
    }
}

TEST(TerminalArray, WideItemsKeepTheirValues) {
    TadTerminalArray a(4);
    a.SetDefaultItem(0xC0C0C0);
    a.SetColCount(4);
    a.SetRowCount(3);
    const std::uint32_t values[] = {1, 2, 0xFFFFFFFF, 4};
    a.WriteItems(values, 4, 0, 2);
    a.ScrollRows(1, 0, 2);  // row 2 moves to row 1
    a.InsertItems(1, 1, 0);
    const auto* row = static_cast<const std::uint32_t*>(a.GetItemPtr(1, 0));
    EXPECT_EQ(row[0], 0xC0C0C0u);
    EXPECT_EQ(row[1], 1u);
    EXPECT_EQ(row[3], 0xFFFFFFFFu);
    a.ReplaceItem(0xC0C0C0, 7);
    EXPECT_EQ(static_cast<const std::uint32_t*>(a.GetItemPtr(0, 3))[0], 7u);

    TadTerminalArray half(2);
    half.SetDefaultItem(0x12345678);  // only the low two bytes count
    half.SetColCount(3);
    half.SetRowCount(1);
    EXPECT_EQ(half.DefaultItem(), 0x5678u);
    EXPECT_EQ(static_cast<const std::uint16_t*>(half.GetItemPtr(0, 2))[0], 0x5678);
}

TEST(TerminalArray, FillsSetExactlyTheirItems) {
    // Every length and start of a 4-byte fill (in blocks of eight, overlapping blocks for the
    // rest) and of a clear: the items in range take the value, none around them changes.
    constexpr std::int32_t cols = 40;
    for (std::int32_t from = 0; from < 9; ++from) {
        for (std::int32_t count = 0; from + count <= cols; ++count) {
            TadTerminalArray a(4);
            a.SetDefaultItem(5);
            a.SetColCount(cols);
            a.SetRowCount(1);
            a.FillValue(a.RowBytes(0) + 4 * from, count, 9);
            a.ClearItems(0, from + count / 2, from + count / 2 + count / 4 - 1);
            const std::uint32_t* row = a.RowItems32(0);
            for (std::int32_t c = 0; c < cols; ++c) {
                const bool filled = c >= from && c < from + count;
                const bool cleared = c >= from + count / 2 && c < from + count / 2 + count / 4;
                EXPECT_EQ(row[c], filled && !cleared ? 9u : 5u)
                    << "from " << from << " count " << count << " col " << c;
            }
        }
    }
}

TEST(TerminalArray, ByteFillsCopiesAndWideningSetExactlyTheirItems) {
    // Every length and start of a 1-byte fill and copy (blocks of 16, 8 or 4 with an
    // overlapping last one, byte by byte below 4) and of a widening to 4-byte items: the
    // items in range take the value or the source's bytes, none around them changes.
    constexpr std::size_t size = 48;
    std::array<std::uint8_t, size> source{};
    for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<std::uint8_t>(100 + 3 * i);
    for (std::size_t from = 0; from < 17; ++from) {
        for (std::size_t count = 0; from + count <= size; ++count) {
            std::array<std::uint8_t, size> filled{};
            std::array<std::uint8_t, size> copied{};
            std::array<std::uint32_t, size> widened{};
            TadTerminalArray::Fill8(filled.data() + from, count, 7);
            TadTerminalArray::Copy8(copied.data() + from, source.data() + from, count);
            TadTerminalArray::Widen8(widened.data() + from, source.data() + from, count);
            for (std::size_t i = 0; i < size; ++i) {
                const bool in = i >= from && i < from + count;
                EXPECT_EQ(filled[i], in ? 7 : 0) << "from " << from << " count " << count;
                EXPECT_EQ(copied[i], in ? source[i] : 0) << "from " << from << " count " << count;
                EXPECT_EQ(widened[i], in ? source[i] : 0u) << "from " << from << " count " << count;
            }
        }
    }
}

}  // namespace
}  // namespace vantor
