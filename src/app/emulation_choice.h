// The terminal emulation of the main window: the "Emulation" entries of the View menu, one
// per emulation of a small table, the choice remembered in the settings file
// ([Terminal] Emulation=tty|vt; anything else is taken as tty) and the host's window
// title (as the VT emulator reports it) shown after the window's own caption.
//
// Switching keeps the connection: the view's emulator changes, the port stays open; the
// Telnet terminal type follows the emulation ("vt100" for the TTY, "xterm" for the VT).
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

namespace vantor {

class TAdTerminalEmulator;
class TForm1;
class TMainFrame;

struct TEmulationEntry {
    const char* Caption;       // the menu entry
    const char* Value;         // in the settings file and on the command line
    const char* TerminalType;  // named in the Telnet terminal-type answer
    // Makes the emulator; none: the view's own TTY emulator.
    std::function<std::unique_ptr<TAdTerminalEmulator>()> Factory;
};

// The emulations, the default (TTY) first.
const std::vector<TEmulationEntry>& EmulationEntries();
// The entry with this value (case does not matter), or -1.
int FindEmulation(const QString& value);
// The values, "tty, vt", for messages.
std::string EmulationValueList();

inline constexpr char EmulationSection[] = "Terminal";
inline constexpr char EmulationKey[] = "Emulation";

class TEmulationChoice : public QObject {
    Q_OBJECT

public:
    // Adds the entries to the frame's View menu and applies the remembered emulation.
    explicit TEmulationChoice(TMainFrame& frame);
    ~TEmulationChoice() override;
    TEmulationChoice(const TEmulationChoice&) = delete;
    TEmulationChoice& operator=(const TEmulationChoice&) = delete;

    // The chosen entry's index and value.
    int Current() const { return current_; }
    QString CurrentValue() const;
    // Switches to the entry (as a pick in the menu does: remembered in the settings file).
    void Choose(int index);
    // The entry with this value; false (nothing changes) when there is none.
    bool Choose(const QString& value);
    // The host's title (empty when there is none).
    const QString& HostTitle() const { return hostTitle_; }
    QMenu* Menu() const { return menu_; }
    QAction* Action(int index) const;

private:
    void Apply(int index);
    void SetHostTitle(const QString& title);
    void UpdateCaption();

    // The form and the top-level window (as a plain widget: the form's caption may change
    // while the frame is being taken apart, when only its widget part is left).
    TForm1& form_;
    QWidget& window_;
    QMenu* menu_ = nullptr;
    QActionGroup* group_ = nullptr;
    std::vector<QAction*> actions_;
    std::unique_ptr<TAdTerminalEmulator> emulator_;
    int current_ = -1;
    QString hostTitle_;
};

}  // namespace vantor
