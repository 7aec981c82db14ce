// libFuzzer target: any byte sequence through the TTY emulator's ProcessBlock, on a geometry
// and in modes chosen by the first input bytes, optionally with an OnProcessChar handler that
// turns bytes into commands with arbitrary parameters. After every block the buffer must be
// consistent; painting the result must stay inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "terminal/tty_emulator.h"
#include "terminal_test_support.h"

namespace {

using vantor::fuzz::Check;
using vantor::fuzz::TReader;

using namespace vantor;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReader in{data, size};
    const std::uint8_t flags = in.Next();
    const std::int32_t cols = 2 + in.Next() % 139;
    const std::int32_t rows = 2 + in.Next() % 40;
    const std::int32_t total = rows + in.Next() % 300;

    test::FakeView view(cols, rows);
    test::RecordingPort port;
    view.port = &port;
    port.replyTerminal = &view;
    view.freezeScrollBack = (flags & 0x40) == 0;
    view.originRow = 1 - static_cast<std::int32_t>(in.Next() % 8);

    TAdTTYEmulator emu;
    emu.SetBuiltIn(true);
    emu.SetTerminal(&view);
    TAdTerminalBuffer& b = *emu.Buffer();
    b.tbSetSVRowCount(total);
    b.tbSetColCount(cols);
    b.tbSetRowCount(rows);
    b.SetUseAutoWrap((flags & 0x01) == 0);
    b.SetUseAutoWrapDelay((flags & 0x02) == 0);
    b.SetUseInsertMode((flags & 0x04) != 0);
    b.SetUseNewLineMode((flags & 0x08) != 0);
    if ((flags & 0x10) != 0) b.SetScrollRegion(1 + in.Next() % rows, 1 + in.Next() % rows);

    // With commands, any byte may also run a command of the vocabulary with parameters
    // taken from the bytes that follow, so the cursor may legally go into the scrollback.
    const bool commands = (flags & 0x20) != 0;
    if (commands) {
        emu.SetOnProcessChar([](TAdTerminalEmulator*, std::uint8_t ch, std::string& replaceWith,
                                TAdEmuCommandList& list, TAdCharSource) {
            if (ch < 0xE0) return;
            auto& item = list.Add(static_cast<TAdEmuCommand>(ch % EmuCommandCount));
            const char* values[] = {"1", "-1", "0", "yes", "$7FFFFFFF", "-2147483648", "300", "6"};
            item.Params.Add("", values[ch % 8]);
            item.Params.Add("", values[(ch / 8) % 8]);
            replaceWith.clear();
        });
    }

    while (in.at < in.size) {
        emu.ProcessBlock(in.Block(in.Next()), csPort);
        Check(b.ColCount() == cols && b.SVRowCount() == total);
        Check(b.CursorCol() >= 1 && b.CursorCol() <= b.ColCount());
        const std::int32_t absRow =
            b.UseAbsAddress() ? b.CursorRow() : b.CursorRow() + b.ScrollRegionTop() - 1;
        Check(absRow <= b.RowCount());
        Check(absRow >= (commands ? b.RowCount() - b.SVRowCount() + 1 : 1));
        Check(b.InvalidRectCount() <= 64);
        if (port.sent.size() > 4096) port.sent.clear();
    }
    emu.LazyPaint();
    emu.Paint();
    return 0;
}
