// TAdTTYEmulator: the plain teletype emulator every terminal view has built in.
//
// Received bytes: 7 rings the bell, 8 moves one column left, 9 tabs, 10 feeds a line, 13
// returns the carriage; every other byte below 32 does nothing and every byte from 32 to 255
// is written as a character. An OnProcessChar handler may rewrite each byte and add
// commands. Typed Backspace is sent as 127. Rows are painted in runs of equal colours and
// attributes, one text run per call on the view's canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "terminal/terminal_emulator.h"

namespace vantor {

// Lets the application rewrite a byte (replaceWith starts as the byte itself; empty drops
// it) and add commands, which run before the characters of replaceWith.
using TAdProcessCharEvent = std::function<void(
    TAdTerminalEmulator* sender, std::uint8_t character, std::string& replaceWith,
    TAdEmuCommandList& commands, TAdCharSource charSource)>;

class TAdTTYEmulator : public TAdTerminalEmulator {
public:
    explicit TAdTTYEmulator(TDizBaseComponent* owner = nullptr);

    bool NeedsUpdate() override;
    void ClearScreen() override;
    void ClearAll() override;
    void KeyPress(std::uint8_t& ch) override;
    void LazyPaint() override;
    void Paint() override;
    void ProcessBlock(const std::uint8_t* data, std::int32_t count, TAdCharSource source) override;
    using TAdTerminalEmulator::ProcessBlock;

    const TAdProcessCharEvent& OnProcessChar() const { return onProcessChar_; }
    void SetOnProcessChar(TAdProcessCharEvent handler) { onProcessChar_ = std::move(handler); }

    // The control command of a byte below 32.
    static TAdEmuCommand ControlCommand(std::uint8_t ch);

private:
    void SyncColors(TAdTerminalHost& view);
    void PaintRow(TAdTerminalHost& view, TTerminalCanvas& canvas, std::int32_t row,
                  std::int32_t fromCol, std::int32_t toCol) override;

    TAdProcessCharEvent onProcessChar_;
    bool fullRepaint_ = false;
    std::string replaceWith_;
};

}  // namespace vantor
