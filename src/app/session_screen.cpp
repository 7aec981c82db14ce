/*
 * Converts the new-session choice to and from its setting text and places the view's cursor for a
 * new session. StartSessionScreen either erases the screen and homes the cursor, or uses
 * RowHasText to find the lowest row with text and puts the cursor just below it.
 */
#include "app/session_screen.h"

#include "terminal/terminal_buffer.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// Whether a screen row (external number) holds anything but blanks.
bool RowHasText(TAdTerminalBuffer& buffer, std::int32_t row) {
    const std::int32_t cols = buffer.ColCount();
    // The code row is used when the buffer has one, else the char row; a missing char row counts
    // as blank, and both 0 and space count as blank.
    if (const std::uint32_t* codes = buffer.GetCodeRow(row); codes != nullptr) {
        for (std::int32_t c = 0; c < cols; ++c) {
            if (codes[c] != 0 && codes[c] != ' ') return true;
        }
        return false;
    }
    const std::uint8_t* chars = buffer.GetCharRow(row);
    if (chars == nullptr) return false;
    for (std::int32_t c = 0; c < cols; ++c) {
        if (chars[c] != ' ' && chars[c] != 0) return true;
    }
    return false;
}

}  // namespace

QString NewSessionScreenName(TNewSessionScreen choice) {
    return choice == TNewSessionScreen::Clear ? "clear" : "below";
}

TNewSessionScreen NewSessionScreenFrom(const QString& name) {
    // Trimmed and case-insensitive, so " CLEAR " reads as Clear.
    return name.trimmed().compare("clear", Qt::CaseInsensitive) == 0 ? TNewSessionScreen::Clear
                                                                     : TNewSessionScreen::Below;
}

void StartSessionScreen(TAdTerminal& view, TNewSessionScreen choice) {
    TAdTerminalBuffer* buffer = view.Buffer();
    if (buffer == nullptr) return;
    if (choice == TNewSessionScreen::Clear) {
        // The lines shown go into the scrollback: the history stays reachable.
        buffer->EraseScreen();
        buffer->SetCursorPosition(1, 1);
    } else {
        std::int32_t last = 0;
        // Stops at the first row with text from the bottom: on 24 rows with text ending on row 10,
        // last is 10 and the cursor goes to row 11; a blank screen leaves last at 0, so row 1.
        for (std::int32_t row = buffer->RowCount(); row >= 1 && last == 0; --row) {
            if (RowHasText(*buffer, row)) last = row;
        }
        if (last < buffer->RowCount()) {
            buffer->SetCursorPosition(last + 1, 1);
        } else {
            // The last row has text: the screen scrolls up by one line.
            buffer->SetCursorPosition(last, 1);
            buffer->CursorDown(true);
        }
    }
    // Repaints so the erased screen or moved cursor shows at once.
    view.viewport()->update();
}

}  // namespace vantor
