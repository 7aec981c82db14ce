/*
 * Builds the capture dialog and the terminal's text menu actions: capture, send file, copy and
 * paste, Enter sends, received line ends, local echo and font size. TTextControls creates its
 * actions first, then LoadSettings reads the stored choices into the terminal and checks the
 * matching actions. After that, user changes go to the terminal, the menu and the settings store,
 * and write errors are reported on the status bar. A font change keeps the terminal's column and
 * row count by resizing the window, within the screen. Transfer signals from the terminal drive a
 * progress dialog for file sends, or status bar text for pastes.
 */
#include "app/text_controls.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/settings_store.h"
#include "terminal/view/application_error.h"

namespace vantor {

namespace {

// Ties an Enter-sends value to its stored setting text and its menu label; the setting text also
// forms the action's object name, e.g. "EnterSendsCRLF".
struct TEnterEntry {
    TEnterSends Value;
    const char* Setting;
    const char* Label;
};
// LoadSettings matches the stored text against Setting without regard to case, so "crlf" selects
// esCRLF; text that matches no entry leaves esCR.
constexpr TEnterEntry EnterEntries[] = {
    {esCR, "CR", "&CR"},
    {esLF, "LF", "&LF"},
    {esCRLF, "CRLF", "CR &LF"},
};

struct TReceivedEntry {
    TReceivedLineEnd Value;
    const char* Setting;
    const char* Label;
};
// One table serves both the LF and the CR menu, so object names combine a ReceivedKeys entry with
// a Setting, e.g. "ReceivedLFCRLF".
constexpr TReceivedEntry ReceivedEntries[] = {
    {rlAsIs, "AsIs", "&As Is"},
    {rlCRLF, "CRLF", "&CR LF"},
};
// [0]: the LF entry, [1]: the CR entry.
constexpr const char* ReceivedKeys[] = {"ReceivedLF", "ReceivedCR"};

// The terminal's text is drawn in the family's regular style (the emulators add bold and
// the like themselves): a style picked in the font chooser, such as DejaVu Sans Mono's
// "Oblique" that the chooser may offer first, is not kept.
QFont RegularStyle(QFont font) {
    // The style name is cleared first because a style name such as "Oblique" takes precedence over
    // style and weight in font matching.
    font.setStyleName(QString());
    font.setStyle(QFont::StyleNormal);
    font.setWeight(QFont::Normal);
    font.setStretch(QFont::Unstretched);
    // The TypeWriter hint steers matching toward a fixed-pitch font when the family is not found.
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

QString ReplacedText(const QString& characters) {
    return "Not in the terminal's character set, sent as ?: " + characters;
}

// A negative total means the size is unknown and shows as "?", e.g. "Sending: 10 of ? bytes".
QString SizeText(qint64 bytes) {
    return bytes < 0 ? QString("?") : QString::number(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Capture dialog

TCaptureDialog::TCaptureDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("CaptureDialog");
    setWindowTitle("Capture");
    auto* layout = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("File:", this));
    fileEdit_ = new QLineEdit(this);
    fileEdit_->setObjectName("CaptureFileEdit");
    fileRow->addWidget(fileEdit_, 1);
    auto* browse = new QPushButton("&Browse...", this);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);
    overwrite_ = new QRadioButton("&Overwrite the file", this);
    append_ = new QRadioButton("&Append to the file", this);
    // Overwrite is the default; the two radio buttons share a parent and are exclusive, so
    // checking one unchecks the other.
    overwrite_->setChecked(true);
    layout->addWidget(overwrite_);
    layout->addWidget(append_);
    timestamps_ = new QCheckBox("&Time stamp at the start of each line", this);
    layout->addWidget(timestamps_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The file chooser starts from the current text of the field.
    connect(browse, &QPushButton::clicked, this, [this] {
        // The overwrite question is the dialog's own choice (overwrite or append).
        const QString name =
            QFileDialog::getSaveFileName(this, "Capture to", fileEdit_->text(), QString(), nullptr,
                                         QFileDialog::DontConfirmOverwrite);
        // An empty name means the chooser was cancelled, so the field keeps its text.
        if (!name.isEmpty()) {
            fileEdit_->setText(name);
        }
    });
}

QString TCaptureDialog::FileName() const {
    return fileEdit_->text();
}
void TCaptureDialog::SetFileName(const QString& name) {
    fileEdit_->setText(name);
}
bool TCaptureDialog::Append() const {
    return append_->isChecked();
}
// Only the chosen button is checked; exclusivity clears the other, so SetAppend(false) selects
// overwrite.
void TCaptureDialog::SetAppend(bool value) {
    (value ? append_ : overwrite_)->setChecked(true);
}
bool TCaptureDialog::Timestamps() const {
    return timestamps_->isChecked();
}
void TCaptureDialog::SetTimestamps(bool value) {
    timestamps_->setChecked(value);
}

// ---------------------------------------------------------------------------------------------
// Controls

TTextControls::TTextControls(TMainFrame& frame) : QObject(&frame), frame_(frame) {
    setObjectName("TextControls");
    // BuildMenus must run before LoadSettings, which checks actions in enter_, received_ and
    // localEcho_.
    BuildMenus();
    LoadSettings();
    TAdTerminal* term = &Terminal();
    connect(term, &TAdTerminal::StatusText, this,
            [this](const QString& text) { ShowStatus(text); });
    // The note is reset on every paste, so characters replaced in an earlier paste are not
    // reported again.
    connect(term, &TAdTerminal::PasteStarted, this, [this](const QString& replaced) {
        // Never silently: the characters that went as '?' are named while the paste runs
        // and when it ends.
        pasteNote_ = replaced.isEmpty() ? QString() : ReplacedText(replaced);
        if (!pasteNote_.isEmpty()) {
            // A timeout of 0 keeps the message until another message replaces it.
            ShowStatus(pasteNote_, 0);
        }
    });
    connect(term, &TAdTerminal::TransferProgress, this, &TTextControls::OnProgress);
    connect(term, &TAdTerminal::TransferEnded, this, &TTextControls::OnEnded);
}

TAdTerminal& TTextControls::Terminal() const {
    return *frame_.Form().theTerminal();
}

TSettingsStore& TTextControls::Settings() const {
    return frame_.Form().Settings();
}

QFont TTextControls::DefaultTerminalFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(DefaultFontPixelSize);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void TTextControls::BuildMenus() {
    QMenu* file = frame_.FileMenu();
    capture_ = file->addAction("&Capture...", this, [this] { ChooseCapture(); });
    capture_->setObjectName("CaptureAction");
    stopCapture_ = file->addAction("Stop Ca&pture", this, [this] { StopCapture(); });
    stopCapture_->setObjectName("StopCaptureAction");
    // Enabled only by a StartCapture that succeeds.
    stopCapture_->setEnabled(false);
    file->addSeparator();
    sendFile_ = file->addAction("Send &File...", this, [this] { ChooseSendFile(); });
    sendFile_->setObjectName("SendFileAction");

    QMenu* edit = frame_.EditMenu();
    // Copy and paste run inside RunGuarded, like the other terminal calls made from here.
    copy_ = edit->addAction("&Copy", QKeySequence("Ctrl+Shift+C"), this,
                            [this] { RunGuarded([this] { Terminal().CopyToClipboard(); }); });
    copy_->setObjectName("CopyAction");
    paste_ = edit->addAction("&Paste", QKeySequence("Ctrl+Shift+V"), this,
                             [this] { RunGuarded([this] { Terminal().PasteFromClipboard(); }); });
    paste_->setObjectName("PasteAction");
    // This cancels only a paste, so a file send in progress is stopped through its progress dialog
    // instead; OnProgress enables this action.
    cancelPaste_ = edit->addAction("Cancel P&aste", this, [this] {
        if (Terminal().TransferIsPaste()) {
            Terminal().CancelTransfer();
        }
    });
    cancelPaste_->setObjectName("CancelPasteAction");
    cancelPaste_->setEnabled(false);
    edit->addSeparator();
    QMenu* enter = edit->addMenu("&Enter Sends");
    enter->setObjectName("EnterSendsMenu");
    // A QActionGroup is exclusive by default, so exactly one Enter mode is checked.
    auto* group = new QActionGroup(this);
    for (const auto& e : EnterEntries) {
        QAction* a = enter->addAction(e.Label);
        a->setCheckable(true);
        a->setObjectName(QString("EnterSends%1").arg(e.Setting));
        group->addAction(a);
        const TEnterSends value = e.Value;
        connect(a, &QAction::triggered, this, [this, value] { SetEnterSends(value); });
        // Indexed by value, so SetEnterSends and LoadSettings can check the action for a value.
        enter_[value] = a;
    }
    // which 0 is the LF menu and which 1 the CR menu, matching the order of ReceivedKeys and the
    // received_ rows.
    for (int which = 0; which < 2; ++which) {
        const bool lf = which == 0;
        QMenu* menu = edit->addMenu(lf ? "Received L&F" : "Received C&R");
        menu->setObjectName(QString("%1Menu").arg(ReceivedKeys[which]));
        // Each menu has its own group, so the LF choice and the CR choice are independent.
        auto* endGroup = new QActionGroup(this);
        for (const auto& e : ReceivedEntries) {
            QAction* a = menu->addAction(e.Label);
            a->setCheckable(true);
            a->setObjectName(QString("%1%2").arg(ReceivedKeys[which], e.Setting));
            endGroup->addAction(a);
            const TReceivedLineEnd value = e.Value;
            connect(a, &QAction::triggered, this,
                    [this, lf, value] { SetReceivedLineEnd(lf, value); });
            received_[which][value] = a;
        }
    }
    localEcho_ = edit->addAction("&Local Echo");
    localEcho_->setObjectName("LocalEchoAction");
    localEcho_->setCheckable(true);
    // toggled also fires on setChecked from code, which would call SetLocalEcho and save again;
    // LoadSettings blocks signals for that reason.
    connect(localEcho_, &QAction::toggled, this, [this](bool on) { SetLocalEcho(on); });

    QMenu* view = frame_.ViewMenu();
    view->addAction("&Font...", this, [this] { ChooseFont(); })->setObjectName("FontAction");
    view->addAction("&Larger Font", QKeySequence::ZoomIn, this, [this] { ZoomFont(1); });
    view->addAction("&Smaller Font", QKeySequence::ZoomOut, this, [this] { ZoomFont(-1); });
    view->addAction("&Normal Font Size", QKeySequence("Ctrl+0"), this, [this] { ResetFontSize(); });
}

void TTextControls::LoadSettings() {
    TSettingsStore& s = Settings();
    const QString enter = s.ReadString(TerminalSettingsSection, "EnterSends", "CR").trimmed();
    TEnterSends value = esCR;
    for (const auto& e : EnterEntries) {
        if (enter.compare(e.Setting, Qt::CaseInsensitive) == 0) {
            value = e.Value;
        }
    }
    Terminal().SetEnterSends(value);
    // setChecked does not emit triggered, so loading does not save the value back.
    enter_[value]->setChecked(true);

    for (int which = 0; which < 2; ++which) {
        const QString text =
            s.ReadString(TerminalSettingsSection, ReceivedKeys[which], "AsIs").trimmed();
        TReceivedLineEnd end = rlAsIs;
        for (const auto& e : ReceivedEntries) {
            if (text.compare(e.Setting, Qt::CaseInsensitive) == 0) {
                end = e.Value;
            }
        }
        if (which == 0) {
            Terminal().SetReceivedLF(end);
        } else {
            Terminal().SetReceivedCR(end);
        }
        received_[which][end]->setChecked(true);
    }

    const std::int32_t echo = s.ReadInteger(TerminalSettingsSection, "LocalEcho", 0);
    Terminal().SetHalfDuplex(echo == 1);
    {
        const QSignalBlocker block(localEcho_);
        localEcho_->setChecked(echo == 1);
    }

    QFont font = DefaultTerminalFont();
    const QString family = s.ReadString(TerminalSettingsSection, "FontFamily", QString());
    // A blank family, or one longer than 200 characters, is ignored and the system fixed font
    // stays.
    if (!family.trimmed().isEmpty() && family.size() <= 200) {
        font.setFamily(family);
    }
    const std::int32_t size =
        s.ReadInteger(TerminalSettingsSection, "FontPixelSize", DefaultFontPixelSize);
    // An out-of-range stored size falls back to the default rather than being clamped, unlike
    // ApplyFont.
    font.setPixelSize(size >= MinFontPixelSize && size <= MaxFontPixelSize ? size
                                                                           : DefaultFontPixelSize);
    // The grid is read before SetFont so that KeepCells can size the window for the same columns
    // and rows in the new font.
    const std::int32_t cols = Terminal().Columns();
    const std::int32_t rows = Terminal().Rows();
    Terminal().SetFont(RegularStyle(font));
    KeepCells(cols, rows, true);
}

void TTextControls::Save(const QString& name, const QString& value) {
    Settings().WriteString(TerminalSettingsSection, name, value);
    // Every change is written at once; a failed write leaves its reason in LastWriteError, which
    // is shown here.
    if (!Settings().LastWriteError().isEmpty()) {
        ShowStatus(Settings().LastWriteError());
    }
}

void TTextControls::ShowStatus(const QString& text, int ms) {
    frame_.statusBar()->showMessage(text, ms);
}

void TTextControls::SetEnterSends(TEnterSends value) {
    Terminal().SetEnterSends(value);
    enter_[value]->setChecked(true);
    for (const auto& e : EnterEntries) {
        if (e.Value == value) {
            Save("EnterSends", e.Setting);
        }
    }
}

void TTextControls::SetReceivedLineEnd(bool lf, TReceivedLineEnd value) {
    if (lf) {
        Terminal().SetReceivedLF(value);
    } else {
        Terminal().SetReceivedCR(value);
    }
    const int which = lf ? 0 : 1;
    received_[which][value]->setChecked(true);
    for (const auto& e : ReceivedEntries) {
        if (e.Value == value) {
            Save(ReceivedKeys[which], e.Setting);
        }
    }
}

void TTextControls::SetLocalEcho(bool value) {
    Terminal().SetHalfDuplex(value);
    // Called both from the toggled signal and directly; the blocker keeps a direct call from
    // running this method a second time through toggled.
    if (localEcho_->isChecked() != value) {
        const QSignalBlocker block(localEcho_);
        localEcho_->setChecked(value);
    }
    Save("LocalEcho", value ? "1" : "0");
}

void TTextControls::ApplyFont(const QFont& chosen) {
    QFont font = chosen;
    // A font set in points has a pixelSize of -1; QFontInfo gives the pixel size that was actually
    // resolved.
    if (font.pixelSize() <= 0) {
        // The font dialog speaks points; the terminal keeps pixel sizes.
        font.setPixelSize(QFontInfo(chosen).pixelSize());
    }
    // For example, a chosen size above MaxFontPixelSize is stored as MaxFontPixelSize.
    font.setPixelSize(std::clamp(font.pixelSize(), MinFontPixelSize, MaxFontPixelSize));
    font = RegularStyle(font);
    const std::int32_t cols = Terminal().Columns();
    const std::int32_t rows = Terminal().Rows();
    Terminal().SetFont(font);
    KeepCells(cols, rows, false);
    Save("FontFamily", font.family());
    Save("FontPixelSize", QString::number(font.pixelSize()));
}

void TTextControls::KeepCells(std::int32_t cols, std::int32_t rows, bool starting) {
    TAdTerminal& term = Terminal();
    // A valid wantedCells_ remembers the grid that an earlier change could not keep because of
    // size limits.
    if (wantedCells_.isValid()) {
        // The last font change could not keep the cells (the screen or the window's smallest
        // size was in the way): the next one tries again for the cells there were before it.
        cols = wantedCells_.width();
        rows = wantedCells_.height();
    }
    // For example, if 80x24 cells need 800x480 and the terminal has 720x432, delta is 80x48 and
    // the window grows by that much.
    const QSize want = term.ClientSizeForCells(cols, rows);
    const QSize delta(want.width() - term.ClientWidth(), want.height() - term.ClientHeight());
    const QScreen* screen = frame_.screen();
    const QSize room = screen != nullptr ? screen->availableGeometry().size() : QSize();
    // While starting, the form is resized rather than the frame.
    if (starting) {
        // The frame is being built and takes the form's size when it is done: the form and
        // its terminal grow (or shrink) by what the cells need.
        QSize size = (frame_.Form().size() + delta).expandedTo(frame_.Form().minimumSize());
        if (room.isValid()) {
            const int bars =
                frame_.menuBar()->sizeHint().height() + frame_.statusBar()->sizeHint().height();
            // The space taken by the menu bar and the status bar is subtracted from the available
            // screen.
            size = size.boundedTo(room - QSize(0, bars));
        }
        const QSize grown = size - frame_.Form().size();
        // When the screen or the minimum size changed the growth, the wanted grid is kept for the
        // next font change.
        wantedCells_ = grown == delta ? QSize() : QSize(cols, rows);
        // The terminal grows by the same amount as the form, so the cells fit before the layout
        // runs.
        term.resize(term.size() + grown);
        frame_.Form().resize(size);
        return;
    }
    if (frame_.isMaximized() || frame_.isFullScreen()) {
        return;  // the window keeps its size; the terminal gets the cells that fit
    }
    // Not beyond the screen, and not below the smallest size the window's controls allow
    // (there the terminal gets more cells than before).
    QSize size = (frame_.size() + delta).expandedTo(frame_.minimumSizeHint());
    if (room.isValid()) {
        // The window decorations are subtracted, so the whole framed window fits on the screen.
        size = size.boundedTo(room - (frame_.frameGeometry().size() - frame_.size()));
    }
    // Cleared only when the full delta was applied; a cut or enlarged size remembers the grid.
    wantedCells_ = size == frame_.size() + delta ? QSize() : QSize(cols, rows);
    if (size != frame_.size()) {
        frame_.resize(size);
    }
}

void TTextControls::ZoomFont(int steps) {
    QFont font = Terminal().Font();
    // A font that has no pixel size steps from the default; e.g. a default of 14 with steps 1
    // gives 15, within the clamp.
    const int size = font.pixelSize() > 0 ? font.pixelSize() : DefaultFontPixelSize;
    font.setPixelSize(std::clamp(size + steps, MinFontPixelSize, MaxFontPixelSize));
    ApplyFont(font);
}

void TTextControls::ResetFontSize() {
    QFont font = Terminal().Font();
    font.setPixelSize(DefaultFontPixelSize);
    ApplyFont(font);
}

void TTextControls::ChooseFont() {
    bool ok = false;
    // MonospacedFonts limits the chooser to fixed-pitch families, and the current font preselects
    // the dialog.
    const QFont font = QFontDialog::getFont(&ok, Terminal().Font(), &frame_, "Terminal Font",
                                            QFontDialog::MonospacedFonts);
    if (ok) {
        ApplyFont(font);
    }
}

bool TTextControls::StartCapture(const QString& fileName, bool append, bool timestamps) {
    // A blank name starts nothing, and the stored capture settings stay as they were.
    if (fileName.trimmed().isEmpty()) {
        ShowStatus("No capture file given");
        return false;
    }
    const std::string name = fileName.toLocal8Bit().toStdString();
    const bool started = RunGuarded([&] {
        TAdTerminal& term = Terminal();
        // Capture is switched off first, so the timestamps and the file name apply to a fresh
        // start of capture.
        term.SetCapture(cmOff);
        term.SetCaptureTimestamps(timestamps);
        term.SetCaptureFile(name);
        // Appending to a file that is not there yet starts it.
        term.SetCapture(append && QFileInfo::exists(fileName) ? cmAppend : cmOn);
    });
    // The choices are stored even when capture fails to start, so the dialog offers them again
    // next time.
    Settings().WriteString(TerminalSettingsSection, "CaptureFile", fileName);
    Settings().WriteString(TerminalSettingsSection, "CaptureAppend", append ? "1" : "0");
    Settings().WriteString(TerminalSettingsSection, "CaptureTimestamps", timestamps ? "1" : "0");
    if (!started) {
        // The view keeps its capture mode when the file would not open; nothing is captured.
        RunGuarded([this] { Terminal().SetCapture(cmOff); });
    }
    // The Stop action follows RunGuarded's result.
    stopCapture_->setEnabled(started);
    if (started) {
        // The message stays until another message replaces it, since capture continues.
        ShowStatus("Capturing to " + fileName, 0);
    }
    return started;
}

void TTextControls::StopCapture() {
    RunGuarded([this] { Terminal().SetCapture(cmOff); });
    stopCapture_->setEnabled(false);
    ShowStatus("Capture stopped");
}

void TTextControls::ChooseCapture() {
    TCaptureDialog dialog(&frame_);
    TSettingsStore& s = Settings();
    dialog.SetFileName(s.ReadString(TerminalSettingsSection, "CaptureFile",
                                    QString::fromStdString(Terminal().CaptureFile())));
    dialog.SetAppend(s.ReadInteger(TerminalSettingsSection, "CaptureAppend", 0) == 1);
    dialog.SetTimestamps(s.ReadInteger(TerminalSettingsSection, "CaptureTimestamps", 0) == 1);
    if (dialog.exec() == QDialog::Accepted) {
        StartCapture(dialog.FileName(), dialog.Append(), dialog.Timestamps());
    }
}

bool TTextControls::SendFile(const QString& fileName) {
    bool started = false;
    // The send starts only if the terminal's SendFile returns true; otherwise no progress dialog
    // appears.
    RunGuarded([&] { started = Terminal().SendFile(fileName.toLocal8Bit().toStdString()); });
    if (!started) {
        return false;
    }
    progress_ = new QProgressDialog(&frame_);
    progress_->setObjectName("SendFileProgress");
    // OnEnded closes the dialog, and this attribute then deletes it.
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    progress_->setWindowTitle("Send File");
    progress_->setLabelText("Sending " + QFileInfo(fileName).fileName());
    // With auto close and auto reset off, the dialog stays open at full until OnEnded closes it.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    // A minimum duration of 0 shows the dialog at once instead of after a delay.
    progress_->setMinimumDuration(0);
    // The range is in thousandths of the file, e.g. 250 of 1000 bytes sent shows 250.
    progress_->setRange(0, 1000);
    // Cancel in the dialog cancels the transfer; OnEnded is then left to close the dialog.
    connect(progress_, &QProgressDialog::canceled, this, [this] { Terminal().CancelTransfer(); });
    progress_->show();
    return true;
}

void TTextControls::ChooseSendFile() {
    const QString name = QFileDialog::getOpenFileName(&frame_, "Send File");
    if (!name.isEmpty()) {
        SendFile(name);
    }
}

void TTextControls::OnProgress(qint64 sent, qint64 total, qint64 rate) {
    // One progress signal serves both kinds of transfer: a paste reports on the status bar and a
    // file send reports in its dialog.
    const bool paste = Terminal().TransferIsPaste();
    cancelPaste_->setEnabled(paste);
    const QString text = QString("%1 %2 of %3 bytes, %4 bytes/s")
                             .arg(paste ? "Pasting:" : "Sending:")
                             .arg(sent)
                             .arg(SizeText(total))
                             .arg(rate);
    if (paste) {
        ShowStatus(pasteNote_.isEmpty() ? text : text + " - " + pasteNote_, 0);
        return;
    }
    if (progress_ != nullptr) {
        progress_->setLabelText(text);
        // sent * 1000 / total, e.g. 512 of 2048 bytes gives 250; an unknown or zero total shows 0.
        progress_->setValue(total > 0 ? static_cast<int>(sent * 1000 / total) : 0);
    }
}

void TTextControls::OnEnded(const QString& message) {
    cancelPaste_->setEnabled(false);
    if (progress_ != nullptr) {
        progress_->close();
    }
    // An empty message from the terminal means the transfer completed normally.
    QString text = message.isEmpty() ? QString("Transfer complete") : message;
    // The paste note is shown once more with the final message, then cleared so the next transfer
    // does not carry it.
    if (!pasteNote_.isEmpty()) {
        text += " - " + pasteNote_;
        pasteNote_.clear();
        ShowStatus(text, 0);  // stays until the next message
        return;
    }
    ShowStatus(text);
}

}  // namespace vantor
