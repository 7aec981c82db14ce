/*
 * Keeps the terminal's display mode in step across three places: the checked entry of the View
 * menu's Display submenu, the Display key in the settings file, and the terminal view's pacing and
 * lazy-display switches. The constructor builds one checkable action per mode in an exclusive
 * group and applies the remembered mode without writing it back. A menu pick goes through Choose,
 * which applies the mode and then saves it. Apply alone records the mode, checks its action and
 * sets up the view.
 */
#include "app/display_choice.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QStatusBar>

#include <cstddef>

#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/text_controls.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

struct TDisplayEntry {
    TDisplayMode Mode;
    const char* Caption;  // the menu entry
    const char* Setting;  // in the settings file
};

constexpr std::array<TDisplayEntry, 3> DisplayEntries = {{
    {TDisplayMode::FramePaced, "&Frame-paced display", "FramePaced"},
    {TDisplayMode::Lazy, "&Lazy display", "Lazy"},
    {TDisplayMode::Immediate, "&Immediate display", "Immediate"},
}};

// The enum's values 0, 1 and 2 index both DisplayEntries and actions_, so the table must stay in
// the enum's order; Lazy gives 1, whose setting is "Lazy".
std::size_t IndexOf(TDisplayMode mode) {
    return static_cast<std::size_t>(mode);
}

}  // namespace

QString DisplayModeName(TDisplayMode mode) {
    return QString(DisplayEntries[IndexOf(mode)].Setting);
}

// The name is trimmed and compared ignoring case, so " lazy " reads as Lazy; an empty or unknown
// name falls through to FramePaced.
TDisplayMode DisplayModeFrom(const QString& name) {
    for (const TDisplayEntry& entry : DisplayEntries) {
        if (name.trimmed().compare(QLatin1String(entry.Setting), Qt::CaseInsensitive) == 0) {
            return entry.Mode;
        }
    }
    return TDisplayMode::FramePaced;
}

void ApplyDisplayMode(TAdTerminal& view, TDisplayMode mode) {
    // FramePaced turns on pacing and lazy display, Lazy only lazy display, and Immediate neither.
    view.SetPaintPacing(mode == TDisplayMode::FramePaced);
    // Frame pacing leaves the view's lazy display on: then the emulators post no repaint
    // request for every cursor move while bytes stream.
    view.SetUseLazyDisplay(mode != TDisplayMode::Immediate);
}

TDisplayChoice::TDisplayChoice(TMainFrame& frame) : QObject(&frame), frame_(frame) {
    setObjectName("DisplayChoice");
    menu_ = frame.ViewMenu()->addMenu("&Display");
    menu_->setObjectName("DisplayMenu");
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (const TDisplayEntry& entry : DisplayEntries) {
        QAction* action = menu_->addAction(entry.Caption);
        action->setObjectName(QString("Display_%1").arg(entry.Setting));
        action->setCheckable(true);
        group->addAction(action);
        actions_[IndexOf(entry.Mode)] = action;
        const TDisplayMode mode = entry.Mode;
        connect(action, &QAction::triggered, this, [this, mode] { Choose(mode); });
    }
    // The fallback is the name of current_, which is still FramePaced here. Apply rather than
    // Choose keeps the start-up read from writing the setting.
    Apply(DisplayModeFrom(frame.Form().Settings().ReadString(TerminalSettingsSection, DisplayKey,
                                                             DisplayModeName(current_))));
}

QAction* TDisplayChoice::Action(TDisplayMode mode) const {
    return actions_[IndexOf(mode)];
}

void TDisplayChoice::Choose(TDisplayMode mode) {
    Apply(mode);
    TSettingsStore& settings = frame_.Form().Settings();
    settings.WriteString(TerminalSettingsSection, DisplayKey, DisplayModeName(mode));
    // The mode is already applied when the write fails; the store's error is only shown in the
    // status bar for 10 seconds.
    if (!settings.LastWriteError().isEmpty()) {
        frame_.statusBar()->showMessage(settings.LastWriteError(), 10000);
    }
}

void TDisplayChoice::Apply(TDisplayMode mode) {
    current_ = mode;
    // Checking one action of the exclusive group unchecks the others, and setChecked does not emit
    // triggered, so Choose is not re-entered.
    Action(mode)->setChecked(true);
    // With no terminal yet, only current_ and the menu's check mark change.
    if (TAdTerminal* view = frame_.Form().theTerminal()) {
        ApplyDisplayMode(*view, mode);
    }
}

}  // namespace vantor
