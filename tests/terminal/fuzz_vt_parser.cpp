// libFuzzer target: any byte sequence through the VT emulator's ProcessBlock, on a geometry
// chosen by the first input bytes, in UTF-8 or 8-bit mode, with resizes between blocks.
// After every block the buffer must be consistent (sizes unchanged unless resized, cursor
// on the screen, bounded title, bounded change list); painting must stay inside the canvas.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "terminal/vt_emulator.h"
#include "terminal_test_support.h"

namespace {

using vantor::fuzz::Check;
using vantor::fuzz::TReader;

using namespace vantor;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReader in{data, size};
    const std::uint8_t flags = in.Next();
    std::int32_t cols = 2 + in.Next() % 139;
    std::int32_t rows = 2 + in.Next() % 40;
    const std::int32_t total = rows + 40 + in.Next() % 300;

    test::FakeView view(cols, rows);
    test::RecordingPort port;
    view.port = &port;
    port.replyTerminal = &view;
    view.freezeScrollBack = (flags & 0x40) == 0;

    TAdVTEmulator emu;
    emu.SetBuiltIn(true);
    emu.SetTerminal(&view);
    emu.SetUtf8((flags & 0x01) == 0);
    std::size_t titleBytes = 0;
    emu.OnTitleChange = [&titleBytes](const std::string& title) { titleBytes = title.size(); };
    TAdTerminalBuffer& b = *emu.Buffer();
    b.tbSetSVRowCount(total);
    b.tbSetColCount(cols);
    b.tbSetRowCount(rows);

    while (in.at < in.size) {
        const std::uint8_t control = in.Next();
        if ((flags & 0x02) != 0 && control >= 0xF8) {
            // Resize between blocks, as the view does.
            cols = 2 + in.Next() % 139;
            rows = 2 + in.Next() % 40;
            b.tbSetColCount(cols);
            b.tbSetRowCount(rows);
        }
        emu.ProcessBlock(in.Block(control), csPort);
        Check(b.ColCount() == cols && b.RowCount() == rows && b.SVRowCount() == total);
        Check(b.CursorCol() >= 1 && b.CursorCol() <= b.ColCount());
        Check(b.CursorRow() >= 1 && b.CursorRow() <= b.RowCount());
        Check(b.InvalidRectCount() <= 64);
        Check(titleBytes <= TAdVTEmulator::MaxTitleBytes + 4);
        Check(emu.Title().size() <= TAdVTEmulator::MaxTitleBytes + 4);
        // Every cell holds a code point, a wide character's right half or a cluster.
        for (std::int32_t r = 1; r <= b.RowCount(); ++r) {
            const std::uint32_t* codes = b.GetCodeRow(r);
            Check(codes != nullptr);
            for (std::int32_t c = 0; c < b.ColCount(); ++c) {
                const std::uint32_t v = codes[c];
                if ((v & TAdTerminalBuffer::ClusterFlag) != 0) {
                    Check((v & ~TAdTerminalBuffer::ClusterFlag) <
                          static_cast<std::uint32_t>(TAdTerminalBuffer::MaxClusters));
                } else {
                    Check(v <= TAdTerminalBuffer::WideTailCell);
                }
            }
        }
        (void)emu.CellText(b.CursorRow(), 1, b.ColCount());
        if (port.sent.size() > 4096) port.sent.clear();
    }
    view.canvas = TTextCanvas(cols, rows, 8, 12);
    view.visibleCols = view.fullCols = cols;
    view.visibleRows = view.fullRows = rows;
    emu.LazyPaint();
    emu.Paint();
    return 0;
}
