// The main frame's file transfers with a protocol (XMODEM, XMODEM-1K, YMODEM, ZMODEM):
//
//   File  Send File With > Raw...        the paced raw send of File > Send File...
//                          XMODEM... XMODEM-1K... YMODEM... ZMODEM...   a file chooser (several
//                                        files for YMODEM and ZMODEM), then the transfer
//         Receive File...                the protocol, the folder, the name for XMODEM
//         Transfer Folder...             where received files go
//         ZMODEM Auto-Start              on by default
//
// A transfer runs an engine of the transfer layer on the form's port through TPortTransfer.
// Meanwhile the terminal holds off the port (HoldPort): it shows none of the protocol's bytes
// and sends no typed keys; afterwards it takes up the port's bytes where the transfer left
// them. A progress dialog shows the transfer and its end (what was stored where, or why it
// failed); its Cancel sends the far end the cancel sequence. Closing the window while a
// transfer runs cancels it first and closes once the cancel sequence has left the port.
//
// Received files go to one folder, remembered in the settings store, section [Transfer]:
//   Folder=<path>   (default: the user's Downloads folder, else the home folder)
//   ReceiveProtocol=xmodem|xmodem1k|ymodem|zmodem   (the last one chosen; default ymodem)
//   ZmodemAutoStart=0|1   (default 1)
// A file already there is never overwritten: the store numbers the new one (name.1, ...).
//
// ZMODEM auto-start: while no transfer runs, each block of the port's bytes the terminal takes
// is shown to a TZmodemStartWatch. The header of `sz` on the far end starts a ZMODEM receive
// into the folder; the header of `rz` opens the file chooser for a ZMODEM send. When that
// chooser is cancelled or the transfer cannot start, the far end gets the cancel sequence
// (it would otherwise keep asking).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/file_transfer_dialog.h"
#include "transfer/transfer_protocol.h"
#include "transfer/zmodem_start_watch.h"

class QAction;

namespace vantor {

class TAdTerminal;
class TFolderFileStore;
class TMainFrame;
class TPortTransfer;
class TSettingsStore;

inline constexpr char TransferSettingsSection[] = "Transfer";

class TTransferControls : public QObject {
    Q_OBJECT

public:
    // Adds the menu entries to the frame's File menu. Owned by the frame.
    explicit TTransferControls(TMainFrame& frame);
    ~TTransferControls() override;
    TTransferControls(const TTransferControls&) = delete;
    TTransferControls& operator=(const TTransferControls&) = delete;

    // What the menu entries do (tests call them too). False when the transfer did not start
    // (the reason is in the status bar or an error box).
    bool SendFiles(TTransferProtocol protocol, const QStringList& files);
    // name: the file's name for XMODEM (the others take the sender's names).
    bool ReceiveFiles(TTransferProtocol protocol, const QString& name = QString());
    // Cancels the running transfer (the far end gets the cancel sequence).
    void CancelTransfer();
    bool Running() const { return port_ != nullptr; }

    QString Folder() const;
    // Remembers the folder received files go to.
    void SetFolder(const QString& folder);
    bool ZmodemAutoStart() const { return autoStart_; }
    void SetZmodemAutoStart(bool on);

    // Chooses the files to send with a protocol (one for XMODEM, several allowed for YMODEM
    // and ZMODEM); an empty list when the user cancelled. A file dialog unless replaced
    // (tests replace it; an empty function restores the dialog).
    using TFileChooser = std::function<QStringList(TTransferProtocol protocol)>;
    void SetFileChooser(TFileChooser chooser) { chooser_ = std::move(chooser); }

    // The progress dialog of the running or last transfer (none before the first).
    TTransferProgressDialog* ProgressDialog() const { return progress_; }
    // How the last transfer ended (empty before the first).
    const QString& LastMessage() const { return lastMessage_; }
    QAction* AutoStartAction() const { return autoStartAction_; }

    // The default folder for received files: Downloads when there is one, else home.
    static QString DefaultFolder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // A transfer ended: ok when every file went through; message says what happened.
    void TransferEnded(bool ok, const QString& message);
    // The terminal's bytes held a ZMODEM start: receiving (sz runs on the far end) or not
    // (rz runs there, the file chooser opens).
    void ZmodemStartSeen(bool receiving);

private:
    TAdTerminal& Terminal() const;
    TSettingsStore& Settings() const;
    void BuildMenus();
    void ChooseSend(TTransferProtocol protocol);
    void ChooseReceive();
    void ChooseFolder();
    QStringList ChooseFiles(TTransferProtocol protocol);
    bool Start(TTransferProtocol protocol, bool receiving, const QStringList& files,
               const QString& name);
    void OnPortBytes(std::span<const std::uint8_t> bytes);
    void OnZmodemStart(TZmodemStart start);
    void Poll();
    void OnEnded(std::uint64_t generation);
    void CancelFarEnd();
    // Closes the window once the port's output is sent (or after a while).
    void CloseWhenSent();
    void ShowStatus(const QString& text, int ms = 5000);

    TMainFrame& frame_;
    QAction* autoStartAction_ = nullptr;
    bool autoStart_ = true;
    bool autoStartPosted_ = false;
    TZmodemStartWatch watch_;
    TFileChooser chooser_;

    // The running transfer (the engine outlives the adapter that drives it).
    std::unique_ptr<TFolderFileStore> store_;
    std::unique_ptr<TFileTransfer> engine_;
    std::unique_ptr<TPortTransfer> port_;
    bool receiving_ = false;
    TTransferProtocol protocol_ = TTransferProtocol::Xmodem;
    std::uint64_t generation_ = 0;
    QTimer poll_;
    QPointer<TTransferProgressDialog> progress_;
    QString lastMessage_;
    bool closePending_ = false;  // the window closes when the cancelled transfer has ended
    QElapsedTimer closeWait_;
};

}  // namespace vantor
