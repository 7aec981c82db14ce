// Where a new session starts on the terminal's screen. The view homes its cursor when a port
// opens; left there, the first output of a new session would overwrite the text still shown.
// The user chooses (View menu, remembered in [Session] newSessionScreen):
//
//   Below   the cursor goes to column 1 of the row below the last row with text, the screen
//           scrolling up by one (the top row into the scrollback) when that row is the last;
//           what was shown stays, as xterm-like terminals keep their history (the default)
//   Clear   the screen's rows go into the scrollback, leaving a blank screen, and the cursor
//           goes home
#pragma once

#include <QString>

namespace vantor {

class TAdTerminal;

enum class TNewSessionScreen { Below, Clear };

// The setting's text ("below", "clear") and back; anything else reads as Below.
QString NewSessionScreenName(TNewSessionScreen choice);
TNewSessionScreen NewSessionScreenFrom(const QString& name);

// Puts the view's cursor where a new session starts, as chosen.
void StartSessionScreen(TAdTerminal& view, TNewSessionScreen choice);

}  // namespace vantor
