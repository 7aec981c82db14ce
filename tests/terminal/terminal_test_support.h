// Helpers for the terminal tests: screen dumps, a fake view and a recording port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/canvas.h"
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_host.h"

namespace vantor::test {

// Row text of an absolute external row with trailing spaces removed.
inline std::string RowText(const TAdTerminalBuffer& b, std::int32_t row) {
    const std::uint8_t* chars = b.GetCharRow(row);
    if (chars == nullptr) return "<none>";
    // Copies exactly ColCount bytes of the row as chars, so any zero byte in the row stays in the
    // string and is not trimmed.
    std::string text(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(b.ColCount()));
    // On an all-space row find_last_not_of returns npos, npos + 1 wraps to 0 and erase(0) empties
    // the string; for "ab  " it returns 1, so the result is "ab".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Screen rows 1 .. rowCount as rowText gives them, joined by '|', trailing empty rows dropped.
inline std::string JoinedScreen(std::int32_t rowCount,
                                const std::function<std::string(std::int32_t)>& rowText) {
    // Rows are asked for in order 1 .. rowCount; a rowCount of zero or less gives an empty result.
    std::vector<std::string> rows;
    for (std::int32_t r = 1; r <= rowCount; ++r) rows.push_back(rowText(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    // Only trailing empty rows were popped, so inner blanks survive: rows "a", "", "b", "" give
    // "a||b".
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += '|';
        text += rows[i];
    }
    return text;
}

// The screen: rows 1 .. RowCount trimmed, joined by '|', trailing empty rows dropped.
inline std::string ScreenText(const TAdTerminalBuffer& b) {
    // Captures the buffer by reference, so the buffer must outlive the JoinedScreen call, which it
    // does here.
    return JoinedScreen(b.RowCount(), [&b](std::int32_t r) { return RowText(b, r); });
}

// Turns each int into one char, so the length always equals the number of values, and zeros are
// kept: Bytes({0x41, 0, 0x42}) has length 3.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Port double that appends every byte and text it is given to sent in call order, so a test can
// compare everything written with one string.
class RecordingPort : public TAdTerminalPort {
public:
    // Reports the open field as is, letting a test make the port look closed.
    bool Open() const override { return open; }
    void PutByte(std::uint8_t b) override { sent.push_back(static_cast<char>(b)); }
    void PutText(std::string_view text) override { sent.append(text); }
    // Null by default; a test sets replyTerminal to point the port at a host.
    TAdTerminalHost* ReplyTerminal() const override { return replyTerminal; }

    bool open = true;
    std::string sent;
    TAdTerminalHost* replyTerminal = nullptr;
};

// A view with settable properties and a text canvas one cell per 8 x 12 pixels.
class FakeView : public TAdTerminalHost {
public:
    // Visible and full sizes both start at the canvas size, so an 80 x 24 view covers 640 x 288
    // pixels until a test changes the fields.
    explicit FakeView(std::int32_t cols = 80, std::int32_t rows = 24)
        : canvas(cols, rows, 8, 12),
          visibleCols(cols),
          visibleRows(rows),
          fullCols(cols),
          fullRows(rows) {}

    TWnd Handle() const override { return handle; }
    // These cell sizes match the 8 and 12 passed to the canvas constructor and must stay in step
    // with it.
    std::int32_t CellWidth() const override { return 8; }
    std::int32_t CellHeight() const override { return 12; }
    std::int32_t OriginCol() const override { return originCol; }
    std::int32_t OriginRow() const override { return originRow; }
    std::int32_t VisibleCols() const override { return visibleCols; }
    std::int32_t VisibleRows() const override { return visibleRows; }
    std::int32_t FullCols() const override { return fullCols; }
    std::int32_t FullRows() const override { return fullRows; }
    // Derived from the one-based originRow, so the default origin 1 gives scroll position 0.
    std::int32_t VertScrollPosition() const override { return originRow - 1; }
    TTerminalCanvas* Canvas() override { return &canvas; }
    TColor Color() const override { return color; }
    void SetColor(TColor c) override { color = c; }
    TColor FontColor() const override { return fontColor; }
    void SetFontColor(TColor c) override { fontColor = c; }
    bool UseLazyDisplay() const override { return useLazyDisplay; }
    bool FollowCursor() const override { return followCursor; }
    bool HideScrollbars() const override { return hideScrollbars; }
    bool FreezeScrollBack() const override { return freezeScrollBack; }
    bool HalfDuplex() const override { return halfDuplex; }
    void SetCursorType(TAdCursorType type) override { cursorType = type; }
    TAdTerminalPort* ComPort() const override { return port; }
    // Only counts calls, so a test can check how often the cursor was asked to be shown without
    // any scrolling taking place.
    void MakeCursorVisible() override { ++makeCursorVisibleCalls; }
    void UpdateScrollbars() override { ++updateScrollbarsCalls; }
    bool CursorBeyondCols() const override { return beyondCols; }
    void SetCursorBeyondCols(bool v) override { beyondCols = v; }
    bool CursorBeyondRows() const override { return beyondRows; }
    void SetCursorBeyondRows(bool v) override { beyondRows = v; }
    const TAdTerminalCursorMovedEvent& OnCursorMoved() const override { return onCursorMoved; }
    TAdTerminalEmulator* Emulator() const override { return emulator; }
    void SetEmulator(TAdTerminalEmulator* e) override { emulator = e; }

    // All state is public so each test sets up the view directly before handing it over.
    TTextCanvas canvas;
    TWnd handle = 0;
    std::int32_t originCol = 1;
    std::int32_t originRow = 1;
    std::int32_t visibleCols;
    std::int32_t visibleRows;
    std::int32_t fullCols;
    std::int32_t fullRows;
    TColor color = clBlack;
    TColor fontColor = clSilver;
    bool useLazyDisplay = true;
    bool followCursor = true;
    bool hideScrollbars = false;
    // Scroll-back starts frozen and lazy display starts on, unlike the other flags, which start
    // off.
    bool freezeScrollBack = true;
    bool halfDuplex = false;
    TAdCursorType cursorType = ctBlock;
    TAdTerminalPort* port = nullptr;
    int makeCursorVisibleCalls = 0;
    int updateScrollbarsCalls = 0;
    bool beyondCols = false;
    bool beyondRows = false;
    TAdTerminalCursorMovedEvent onCursorMoved;
    TAdTerminalEmulator* emulator = nullptr;
};

}  // namespace vantor::test
