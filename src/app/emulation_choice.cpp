/*
 * Lets the user pick the terminal emulation from the View menu's Emulation submenu and remembers
 * the pick under the settings' emulation key. A fixed table gives, for each entry, the menu
 * caption, the setting value, the terminal type handed to the port, and a factory for the emulator
 * the view is given (TTY has none). Choose, by index or by setting value, applies the entry and
 * saves its value. Apply swaps the emulator only when the index changes, but sets the port's
 * terminal type every time. Titles the host sends through the emulator are cleaned, capped and
 * appended to the main window's caption. They are cleared when the form's title changes, on
 * Disconnect and whenever the emulator is swapped.
 */
#include "app/emulation_choice.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>

#include "app/main_form.h"
#include "app/main_frame.h"
#include "port/winsock_port.h"
#include "terminal/hex_emulator.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"
#include "terminal/vt_emulator.h"

namespace vantor {

namespace {

// The longest host title shown in the caption.
constexpr qsizetype MaxShownTitle = 200;

}  // namespace

// Built once, on the first call. The entries' order fixes the indices stored in actions_ and
// current_, so reordering them changes what each menu action picks.
const std::vector<TEmulationEntry>& EmulationEntries() {
    static const std::vector<TEmulationEntry> entries = {
        {"&TTY", "tty", "vt100", nullptr},
        {"&VT", "vt", "xterm", [] { return std::make_unique<TAdVTEmulator>(); }},
        {"&Hex", "hex", "vt100", [] { return std::make_unique<TAdHexEmulator>(); }},
    };
    return entries;
}

// Matches trimmed and ignoring case, so "VT " gives 1; -1 when no entry has the value.
int FindEmulation(const QString& value) {
    const auto& entries = EmulationEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (value.trimmed().compare(QLatin1String(entries[i].Value), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// With the table as it stands this yields "tty, vt, hex".
std::string EmulationValueList() {
    std::string list;
    for (const auto& entry : EmulationEntries()) {
        list += list.empty() ? entry.Value : std::string(", ") + entry.Value;
    }
    return list;
}

TEmulationChoice::TEmulationChoice(TMainFrame& frame)
    : QObject(&frame), form_(frame.Form()), window_(frame) {
    setObjectName("EmulationChoice");
    menu_ = frame.ViewMenu()->addMenu("&Emulation");
    menu_->setObjectName("EmulationMenu");
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    const auto& entries = EmulationEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QAction* action = menu_->addAction(entries[i].Caption);
        action->setObjectName(QString("Emulation_%1").arg(entries[i].Value));
        action->setCheckable(true);
        group_->addAction(action);
        actions_.push_back(action);
        connect(action, &QAction::triggered, this, [this, i] { Choose(static_cast<int>(i)); });
    }

    TForm1& form = form_;
    // A new session or the end of one: the host's title no longer applies.
    connect(&form, &QWidget::windowTitleChanged, this, [this] { SetHostTitle(QString()); });
    connect(form.DisconnectButton(), &QPushButton::clicked, this,
            [this] { SetHostTitle(QString()); });

    // A missing setting reads as "tty", and an unknown one falls back to index 0, TTY. Apply is
    // used rather than Choose, so nothing is written back at start-up.
    const int remembered =
        FindEmulation(form.Settings().ReadString(EmulationSection, EmulationKey, "tty"));
    Apply(remembered >= 0 ? remembered : 0);
}

TEmulationChoice::~TEmulationChoice() {
    // The view may still be there (the frame's children go in order): hand it back its own
    // emulator before this one goes.
    if (emulator_ && emulator_->Terminal() != nullptr) {
        // The emulator's title callback captures this; it is cleared so no title can reach an
        // object being destroyed.
        emulator_->OnTitleChange = nullptr;
        if (TAdTerminal* view = form_.theTerminal()) view->SetEmulator(nullptr);
    }
}

QString TEmulationChoice::CurrentValue() const {
    return current_ >= 0 ? QString(EmulationEntries()[static_cast<std::size_t>(current_)].Value)
                         : QString();
}

QAction* TEmulationChoice::Action(int index) const {
    return index >= 0 && index < static_cast<int>(actions_.size())
               ? actions_[static_cast<std::size_t>(index)]
               : nullptr;
}

// An out-of-range index is ignored without any change. Otherwise the new entry is applied before
// its value is saved.
void TEmulationChoice::Choose(int index) {
    if (index < 0 || index >= static_cast<int>(EmulationEntries().size())) {
        return;
    }
    RunGuarded([this, index] {
        Apply(index);
        TSettingsStore& settings = form_.Settings();
        settings.WriteString(EmulationSection, EmulationKey, CurrentValue());
    });
}

// Returns false and leaves everything as it is for an unknown value.
bool TEmulationChoice::Choose(const QString& value) {
    const int index = FindEmulation(value);
    if (index < 0) {
        return false;
    }
    Choose(index);
    return true;
}

// The index must be in range; both Choose overloads and the constructor make sure of that.
void TEmulationChoice::Apply(int index) {
    const TEmulationEntry& entry = EmulationEntries()[static_cast<std::size_t>(index)];
    if (QAction* action = Action(index)) {
        action->setChecked(true);
    }
    TForm1& form = form_;
    TAdTerminal* view = form.theTerminal();
    if (index != current_) {
        // TTY has no factory, so next stays null and the view is given no emulator from this
        // table.
        std::unique_ptr<TAdTerminalEmulator> next = entry.Factory ? entry.Factory() : nullptr;
        if (next) {
            next->OnTitleChange = [this](const std::string& title) {
                SetHostTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
            };
        }
        // The view takes the new emulator (with its size) before the old one goes.
        view->SetEmulator(next.get());
        emulator_ = std::move(next);
        current_ = index;
        SetHostTitle(QString());
    }
    // Set even when the index is unchanged, so re-picking VT still hands the port "xterm".
    form.thePort().SetTerminalType(entry.TerminalType);
}

// Each control character becomes a space, the text is cut to its first 200 characters, and the
// ends are trimmed. A title of only tabs therefore ends up empty.
void TEmulationChoice::SetHostTitle(const QString& title) {
    QString shown;
    for (const QChar c : title.left(MaxShownTitle)) {
        shown += c.isPrint() ? c : QChar(' ');
    }
    shown = shown.trimmed();
    if (shown == hostTitle_) {
        // The form's caption may have changed all the same.
        UpdateCaption();
        return;
    }
    hostTitle_ = shown;
    UpdateCaption();
}

void TEmulationChoice::UpdateCaption() {
    const QString caption = form_.windowTitle();
    // With a host title the window shows, for example, "Form - host"; without one it shows the
    // form's caption alone.
    window_.setWindowTitle(hostTitle_.isEmpty() ? caption : caption + " - " + hostTitle_);
}

}  // namespace vantor
