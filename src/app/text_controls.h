// The main frame's text controls: what goes into and out of the terminal as text.
//
//   File  Capture... / Stop Capture   capture to a chosen file, new or appended, optionally
//                                     with a time stamp at the start of each line
//         Send File...                sends a file raw, paced, with a progress dialog
//   Edit  Copy (Ctrl+Shift+C), Paste (Ctrl+Shift+V), Cancel Paste,
//         Enter Sends > CR / LF / CR LF, Received LF > As Is / CR LF,
//         Received CR > As Is / CR LF, Local Echo
//   View  Font... (fixed-pitch fonts), Larger Font (Ctrl++), Smaller Font (Ctrl+-),
//         Normal Font Size (Ctrl+0)
//
// The line end, local echo, the font and the capture choices are remembered in the settings
// store, section [Terminal]:
//   EnterSends=CR|LF|CRLF   LocalEcho=0|1   FontFamily=<name>   FontPixelSize=6..72
//   ReceivedLF=AsIs|CRLF    ReceivedCR=AsIs|CRLF
//   CaptureFile=<path>      CaptureAppend=0|1   CaptureTimestamps=0|1
// A value that cannot be read (garbage, out of range) gives the default: CR, line ends
// received as they are, no echo, the system's fixed-pitch font at 12 pixels, a new capture
// file without stamps.
//
// A font change keeps the terminal's columns and rows: the window grows or shrinks with the
// cells, as far as the screen allows (a maximised or full-screen window keeps its size, and
// the terminal then gets the cells that fit).
#pragma once

#include <QDialog>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <string>

#include "terminal/view/terminal_view.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace vantor {

class TMainFrame;
class TSettingsStore;

inline constexpr char TerminalSettingsSection[] = "Terminal";
inline constexpr int DefaultFontPixelSize = 12;
inline constexpr int MinFontPixelSize = 6;
inline constexpr int MaxFontPixelSize = 72;

// The choices of File > Capture...
class TCaptureDialog : public QDialog {
    Q_OBJECT

public:
    explicit TCaptureDialog(QWidget* parent = nullptr);

    QString FileName() const;
    void SetFileName(const QString& name);
    bool Append() const;
    void SetAppend(bool value);
    bool Timestamps() const;
    void SetTimestamps(bool value);

private:
    QLineEdit* fileEdit_ = nullptr;
    QRadioButton* overwrite_ = nullptr;
    QRadioButton* append_ = nullptr;
    QCheckBox* timestamps_ = nullptr;
};

class TTextControls : public QObject {
    Q_OBJECT

public:
    // Adds the menu entries to the frame's menus and applies the remembered settings to its
    // terminal. Owned by the frame.
    explicit TTextControls(TMainFrame& frame);

    // What the menu entries do (tests call them too). Errors are shown in an error box and
    // the session goes on.
    bool StartCapture(const QString& fileName, bool append, bool timestamps);
    void StopCapture();
    bool SendFile(const QString& fileName);
    void SetEnterSends(TEnterSends value);
    void SetLocalEcho(bool value);
    // Received line ends (lf: the LF entry, else the CR entry).
    void SetReceivedLineEnd(bool lf, TReceivedLineEnd value);
    void ApplyFont(const QFont& font);
    void ZoomFont(int steps);
    void ResetFontSize();

    // The font the terminal starts with when nothing is remembered.
    static QFont DefaultTerminalFont();

    QAction* CopyAction() const { return copy_; }
    QAction* PasteAction() const { return paste_; }
    QAction* StopCaptureAction() const { return stopCapture_; }
    QAction* LocalEchoAction() const { return localEcho_; }
    QAction* EnterAction(TEnterSends value) const { return enter_[value]; }
    QAction* ReceivedAction(bool lf, TReceivedLineEnd value) const {
        return received_[lf ? 0 : 1][value];
    }
    QProgressDialog* SendProgress() const { return progress_; }

private:
    TAdTerminal& Terminal() const;
    TSettingsStore& Settings() const;
    void BuildMenus();
    void LoadSettings();
    void Save(const QString& name, const QString& value);
    void ChooseCapture();
    void ChooseSendFile();
    void ChooseFont();
    void OnProgress(qint64 sent, qint64 total, qint64 rate);
    void OnEnded(const QString& message);
    void ShowStatus(const QString& text, int ms = 5000);
    // Resizes the window so that the terminal keeps these columns and rows at its font's cell
    // size, within the screen (starting: while the frame is being built, the form instead).
    void KeepCells(std::int32_t cols, std::int32_t rows, bool starting);

    TMainFrame& frame_;
    QAction* capture_ = nullptr;
    QAction* stopCapture_ = nullptr;
    QAction* sendFile_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* paste_ = nullptr;
    QAction* cancelPaste_ = nullptr;
    QAction* enter_[3] = {};
    QAction* received_[2][2] = {};  // [LF, CR][as is, CR LF]
    QString pasteNote_;             // the characters the running paste could not send
    QSize wantedCells_;  // the cells a font change could not keep (screen, smallest size)
    QAction* localEcho_ = nullptr;
    QPointer<QProgressDialog> progress_;
};

}  // namespace vantor
