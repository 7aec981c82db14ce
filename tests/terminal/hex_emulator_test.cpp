// The hex view emulator: the rows for every byte value, rows completed in place as bytes
// trickle in, scrolling with offsets that go on, and clearing that starts again at 0.
#include "terminal/hex_emulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "terminal_test_support.h"

namespace vantor {
namespace {

using test::RowText;

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST(HexEmulator, ShowsEveryByteValueAsHexAndCharacter) {
    TAdHexEmulator hex;
    hex.ProcessBlock(AllBytes(), csPort);
    const TAdTerminalBuffer& b = *hex.Buffer();
    // Some rows in full, as the user sees them.
    struct TRow {
        std::int32_t Row;
        const char* Text;
    };
    const TRow rows[] = {
        {1, "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |................|"},
        {3, "00000020  20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F  | !\"#$%&'()*+,-./|"},
        {5, "00000040  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  |@ABCDEFGHIJKLMNO|"},
        {8, "00000070  70 71 72 73 74 75 76 77  78 79 7A 7B 7C 7D 7E 7F  |pqrstuvwxyz{|}~.|"},
        {9, "00000080  80 81 82 83 84 85 86 87  88 89 8A 8B 8C 8D 8E 8F  |................|"},
        {16, "000000F0  F0 F1 F2 F3 F4 F5 F6 F7  F8 F9 FA FB FC FD FE FF  |................|"},
    };
    for (const auto& r : rows) EXPECT_EQ(RowText(b, r.Row), r.Text) << r.Row;
    // Every row: the offset, each hex pair read back is its byte, the character column holds
    // the byte itself when printable and '.' otherwise.
    for (int row = 0; row < 16; ++row) {
        const std::string text = RowText(b, row + 1);
        ASSERT_EQ(text.size(), 78u) << row;
        EXPECT_EQ(std::stoul(text.substr(0, 8), nullptr, 16), static_cast<unsigned>(row * 16));
        for (int i = 0; i < 16; ++i) {
            const int value = row * 16 + i;
            const std::size_t at = 10 + 3 * static_cast<std::size_t>(i) + (i >= 8 ? 1 : 0);
            EXPECT_EQ(std::stoi(text.substr(at, 2), nullptr, 16), value);
            const char shown = text[61 + static_cast<std::size_t>(i)];
            EXPECT_EQ(shown, value >= 32 && value < 127 ? static_cast<char>(value) : '.') << value;
        }
    }
    EXPECT_EQ(RowText(b, 17), "");
    // Control bytes were shown, not acted on: nothing else moved.
    EXPECT_EQ(b.CursorRow(), 16);
}

TEST(HexEmulator, BytesOneAtATimeGiveTheSameRowsAndScrollingKeepsTheOffsets) {
    const std::string data = AllBytes() + AllBytes() + "tail";
    TAdHexEmulator whole;
    whole.ProcessBlock(data, csPort);
    TAdHexEmulator trickled;
    for (std::size_t i = 0; i < data.size(); ++i) {
        trickled.ProcessBlock(data.substr(i, 1), csPort);
        if (i == 2) {
            // A row in progress shows what has come so far.
            EXPECT_EQ(RowText(*trickled.Buffer(), 1),
                      "00000000  00 01 02" + std::string(42, ' ') + "|...|");
        }
    }
    const TAdTerminalBuffer& a = *whole.Buffer();
    const TAdTerminalBuffer& b = *trickled.Buffer();
    for (std::int32_t row = 1; row <= a.RowCount(); ++row) {
        EXPECT_EQ(RowText(a, row), RowText(b, row)) << row;
    }
    // 33 rows on a 24-row screen: the last rows show offsets 0x1F0 and 0x200.
    EXPECT_EQ(RowText(a, 24).substr(0, 8), "00000200");
    EXPECT_EQ(RowText(a, 24).substr(61), "tail|");
    EXPECT_EQ(RowText(a, 23).substr(0, 8), "000001F0");
    EXPECT_EQ(whole.Offset(), data.size());

    // Clearing starts again at offset 0 on a fresh screen.
    whole.ClearAll();
    whole.ProcessBlock("A", csPort);
    EXPECT_EQ(RowText(a, 1), "00000000  41" + std::string(48, ' ') + "|A|");
    EXPECT_EQ(RowText(a, 2), "");
}

TEST(HexEmulator, ANarrowBufferShowsWhatFits) {
    TAdHexEmulator hex;
    hex.Buffer()->tbSetColCount(40);
    hex.ProcessBlock(AllBytes().substr(0, 40), csPort);
    const TAdTerminalBuffer& b = *hex.Buffer();
    EXPECT_EQ(RowText(b, 1), "00000000  00 01 02 03 04 05 06 07  08 09");
    EXPECT_EQ(RowText(b, 3), "00000020  20 21 22 23 24 25 26 27");
    EXPECT_EQ(b.CursorRow(), 3);
}

}  // namespace
}  // namespace vantor
