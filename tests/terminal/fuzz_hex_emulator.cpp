// libFuzzer target: any byte sequence through the hex view, in blocks of any length, on a
// geometry chosen by the first input bytes. After every block the cursor is on the screen, the
// offset counts every byte, and the row of the last byte shows its offset, its hex pair and its
// character wherever the row is wide enough for them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "terminal/hex_emulator.h"

namespace {

using vantor::fuzz::Check;
using vantor::fuzz::TReader;

using namespace vantor;

std::string Cells(const TAdTerminalBuffer& b, std::int32_t row, std::int32_t col, std::size_t n) {
    const std::uint8_t* chars = b.GetCharRow(row);
    Check(chars != nullptr);
    return {reinterpret_cast<const char*>(chars) + col - 1, n};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReader in{data, size};
    const std::int32_t cols = 2 + in.Next() % 139;
    const std::int32_t rows = 2 + in.Next() % 40;
    const std::int32_t total = rows + in.Next() % 300;

    TAdHexEmulator hex;
    TAdTerminalBuffer& b = *hex.Buffer();
    b.tbSetSVRowCount(total);
    b.tbSetColCount(cols);
    b.tbSetRowCount(rows);

    std::uint64_t count = 0;
    while (in.at < in.size) {
        if (in.Next() == 0xFF) {
            hex.ClearAll();
            count = 0;
            continue;
        }
        const std::size_t length = std::min<std::size_t>(1 + in.Next() * 4, in.size - in.at);
        if (length == 0) break;
        hex.ProcessBlock(in.data + in.at, static_cast<std::int32_t>(length), csPort);
        in.at += length;
        count += length;
        Check(hex.Offset() == count);
        Check(b.CursorCol() >= 1 && b.CursorCol() <= b.ColCount());
        Check(b.CursorRow() >= 1 && b.CursorRow() <= b.RowCount());

        const std::uint8_t last = in.data[in.at - 1];
        const std::uint64_t index = count - 1;
        const auto i = static_cast<std::int32_t>(index % TAdHexEmulator::BytesPerRow);
        const std::int32_t row = b.CursorRow();
        char text[16];
        if (cols >= 8) {
            std::snprintf(
                text, sizeof text, "%08X",
                static_cast<unsigned>((index - static_cast<std::uint64_t>(i)) & 0xFFFFFFFFu));
            Check(Cells(b, row, 1, 8) == text);
        }
        if (TAdHexEmulator::HexColumn(i) + 1 <= cols) {
            std::snprintf(text, sizeof text, "%02X", last);
            Check(Cells(b, row, TAdHexEmulator::HexColumn(i), 2) == text);
        }
        if (TAdHexEmulator::CharColumn(i) <= cols) {
            Check(Cells(b, row, TAdHexEmulator::CharColumn(i), 1)[0] ==
                  TAdHexEmulator::Printable(last));
        }
    }
    return 0;
}
