// What an emulator needs of the terminal view it serves (TAdTerminalHost) and of the
// communications port the view is bound to (TAdTerminalPort). The Qt view implements the
// first; the port component, or a small adapter around it, the second. Tests implement
// both with fakes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/message_loop.h"
#include "terminal/terminal_types.h"

namespace vantor {

class TAdTerminalEmulator;
class TAdTerminalHost;
class TTerminalCanvas;

// The port as the terminal uses it: typed bytes, host replies and the one view that answers
// host queries on the port.
class TAdTerminalPort {
public:
    virtual ~TAdTerminalPort() = default;

    virtual bool Open() const = 0;
    // Errors of the port propagate as its exceptions.
    virtual void PutByte(std::uint8_t b) = 0;
    // Sends the text's bytes as one block; nothing for an empty text.
    virtual void PutText(std::string_view text) = 0;
    // The view that answers host queries on this port (not owned), or none.
    virtual TAdTerminalHost* ReplyTerminal() const = 0;
};

// The terminal view as an emulator sees it. Rows and columns are external numbers (1-based;
// rows 0 and below are scrollback rows); sizes are pixels.
class TAdTerminalHost {
public:
    virtual ~TAdTerminalHost() = default;

    // The view's window (0 while it has none).
    virtual TWnd Handle() const = 0;

    // Character cell size, at least 1.
    virtual std::int32_t CellWidth() const = 0;
    virtual std::int32_t CellHeight() const = 0;
    // First visible column and row.
    virtual std::int32_t OriginCol() const = 0;
    virtual std::int32_t OriginRow() const = 0;
    // Columns and rows at least partly visible, and those fully visible.
    virtual std::int32_t VisibleCols() const = 0;
    virtual std::int32_t VisibleRows() const = 0;
    virtual std::int32_t FullCols() const = 0;
    virtual std::int32_t FullRows() const = 0;
    // The position last given to the vertical scrollbar.
    virtual std::int32_t VertScrollPosition() const = 0;

    // The surface to paint on, already clipped by the view; nullptr when it cannot paint.
    virtual TTerminalCanvas* Canvas() = 0;
    // Background colour of the screen (Color) and text colour (the font's colour).
    virtual TColor Color() const = 0;
    virtual void SetColor(TColor color) = 0;
    virtual TColor FontColor() const = 0;
    virtual void SetFontColor(TColor color) = 0;

    virtual bool UseLazyDisplay() const = 0;
    virtual bool FollowCursor() const = 0;
    virtual bool HideScrollbars() const = 0;
    virtual bool FreezeScrollBack() const = 0;
    virtual bool HalfDuplex() const = 0;
    virtual void SetCursorType(TAdCursorType type) = 0;

    // The port the view is bound to, or nullptr.
    virtual TAdTerminalPort* ComPort() const = 0;

    virtual void MakeCursorVisible() = 0;
    virtual void UpdateScrollbars() = 0;
    // Kept by the emulator while HideScrollbars is on: the cursor lies right of the fully
    // visible columns, below the fully visible rows.
    virtual bool CursorBeyondCols() const = 0;
    virtual void SetCursorBeyondCols(bool value) = 0;
    virtual bool CursorBeyondRows() const = 0;
    virtual void SetCursorBeyondRows(bool value) = 0;

    // The view's OnCursorMoved event (may be empty).
    virtual const TAdTerminalCursorMovedEvent& OnCursorMoved() const = 0;

    // The attached (non-built-in) emulator, none while the built-in one is active; set by
    // the link registry when an application emulator is linked to the view.
    virtual TAdTerminalEmulator* Emulator() const = 0;
    virtual void SetEmulator(TAdTerminalEmulator* emulator) = 0;
};

}  // namespace vantor
