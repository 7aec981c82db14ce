// The program's console: its standard streams, the terminal behind them, the signals that end
// the program and the password prompt. Everything vantor-cli asks of the operating system for
// its own streams goes through here: console.cpp on POSIX systems, console_win32.cpp on
// Windows.
//
// Standard input is read when it is ready: a terminal or a pipe through a watch that calls
// back on the main thread (from the message loop), a regular file (which is always ready) by
// the caller's own pace. The raw mode makes the terminal pass every byte unchanged (no echo,
// no line editing, no signal keys, no output processing) and is undone on every way out,
// also when a second stop signal ends the program at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantor {

// What standard input is.
enum class TConsoleInput {
    Terminal,  // a terminal (console): keys
    Stream,    // a pipe, a socket or a device: read when the watch says it is ready
    File,      // a regular file or the null device: always ready, read at the caller's pace
};

// The outcome of a read of standard input.
struct TConsoleRead {
    std::size_t Count = 0;  // bytes read
    bool Again = false;     // nothing there now: wait for the watch
    bool Ended = false;     // the input ended (or failed: then Error says why)
    std::string Error;
};

// The outcome of a write to standard output.
enum class TConsoleWrite {
    Done,
    Closed,  // the reader went away (a broken pipe)
    Failed,  // another error; LastConsoleError() says which
};

// Size of the terminal window in character cells.
struct TConsoleSize {
    int Cols = 0;
    int Rows = 0;
};

class TConsole {
public:
    // The program's standard input, output and error output.
    TConsole();
    // Restores the terminal and ends the watch.
    ~TConsole();
    TConsole(const TConsole&) = delete;
    TConsole& operator=(const TConsole&) = delete;

    TConsoleInput InputKind() const;
    bool InputIsTerminal() const { return InputKind() == TConsoleInput::Terminal; }
    bool OutputIsTerminal() const;
    // Whether error output is a terminal (a progress line rewritten in place suits only one).
    bool ErrorIsTerminal() const;

    // Makes the input terminal raw (and its output pass bytes unchanged); false when the
    // input is no terminal or the terminal refused.
    bool MakeRaw();
    bool Raw() const;
    // Restores the terminal's settings as they were before MakeRaw (also done at destruction).
    void Restore();
    // The window's size; false when the output is no terminal.
    bool WindowSize(TConsoleSize& size) const;

    // Calls ready (on the main thread, from the message loop) whenever standard input has
    // something to read or has ended. Only for Terminal and Stream input.
    bool WatchInput(std::function<void()> ready);
    // While paused, ready is not called (and a reading thread reads no further ahead).
    void PauseInput(bool paused);
    void UnwatchInput();
    TConsoleRead ReadInput(char* buffer, std::size_t size);

    // Writes all bytes to standard output, waiting while it is full.
    TConsoleWrite WriteOutput(const char* bytes, std::size_t n);
    // Writes a notice to error output, as much as it takes.
    void WriteError(std::string_view text);

    // Calls stopped(exitCode) on the main thread when the program is asked to end by a signal
    // or the console (128 + the POSIX signal number: 130 for an interrupt, 143 for a
    // termination, 129 for a hang-up or the console window closing). A second request while
    // the first is being served restores the terminal and ends the program at once.
    // resized() is called on the main thread when the terminal window changes its size.
    bool WatchSignals(std::function<void(int exitCode)> stopped, std::function<void()> resized);

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// Prepares the process for the console (a reader that goes away must not end it; the
// console speaks UTF-8). Called once by main().
void PrepareConsoleProcess();

// How a hidden prompt ended.
enum class TPromptResult {
    Answered,     // a line was given
    NoTerminal,   // there is no terminal to ask on
    Ended,        // the input ended (or failed) before a line end
    Interrupted,  // a stop signal (Ctrl-C, a termination) came: WatchSignals' stopped follows
};

// Asks for a password on the terminal (the controlling terminal, or the console), without
// echo. The terminal is given back as it was also when a signal ends or suspends the program
// meanwhile.
TPromptResult PromptHidden(const std::string& prompt, std::string& answer);

// Removes a variable from the environment, so that nothing the program starts inherits it.
void DropEnvironmentVariable(const char* name);

// The text of the last failed write or read of this module.
std::string LastConsoleError();

}  // namespace vantor
