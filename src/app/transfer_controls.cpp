/*
 * Runs protocol file transfers over the connected port and adds their entries to the File menu:
 * send with a protocol or raw, receive, choose the folder, and ZMODEM auto-start. A transfer is
 * built from a folder file store, a port adapter and a sender or receiver engine. While it runs,
 * the terminal lets go of the port, and a 200 ms timer refreshes a progress dialog. The adapter's
 * end notice is queued to the window's thread and matched by generation; handling it returns the
 * port to the terminal, reports the files and emits TransferEnded. Bytes the terminal receives
 * feed a ZMODEM start watch that can start a transfer itself, and a window close during a transfer
 * waits for the cancel to be sent.
 */
#include "app/transfer_controls.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QStatusBar>

#include <chrono>
#include <string>
#include <vector>

#include "app/file_transfer_dialog.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/settings_store.h"
#include "app/text_controls.h"
#include "dispatcher/base_dispatcher.h"
#include "port/winsock_port.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"
#include "transfer/file_store.h"
#include "transfer/port_transfer.h"

namespace vantor {

namespace {

// How often the progress dialog takes a snapshot of the running transfer.
constexpr int PollMs = 200;
// How long a closing window waits for the cancel sequence to leave the port.
constexpr qint64 CloseWaitMs = 2000;

// The string_view need not end in a null, so its size is passed explicitly; Key below does the
// same for the settings key.
QString Caption(TTransferProtocol protocol) {
    const std::string_view text = TransferProtocolCaption(protocol);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Key(TTransferProtocol protocol) {
    const std::string_view text = TransferProtocolKey(protocol);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Paths go to the store and engines in the local file-name encoding; FromLocal turns names coming
// back from them into text for display.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromLocal(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}

// "a.bin (1024 bytes)", "b.bin as b.bin.1 (10 bytes)".
QString FileList(const std::vector<TTransferredFile>& files, bool receiving) {
    // Incomplete files are skipped, so the result is empty when nothing completed, and OnEnded
    // relies on that to say "Nothing was ..." instead.
    QStringList items;
    for (const TTransferredFile& f : files) {
        if (!f.Complete) {
            continue;
        }
        QString item = FromLocal(f.Name);
        if (receiving && !f.StoredAs.empty() && f.StoredAs != f.Name) {
            item += " as " + FromLocal(f.StoredAs);
        }
        items << item + QString(" (%1 bytes)").arg(f.Size);
    }
    return items.join(", ");
}

}  // namespace

TTransferControls::TTransferControls(TMainFrame& frame) : QObject(&frame), frame_(frame) {
    setObjectName("TransferControls");
    // A missing setting counts as 1, so auto-start is on by default; any non-zero value means on.
    autoStart_ = Settings().ReadInteger(TransferSettingsSection, "ZmodemAutoStart", 1) != 0;
    BuildMenus();
    poll_.setInterval(PollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    // The watcher sees the bytes the terminal receives; the destructor removes it before this
    // object goes away.
    Terminal().SetPortBytesWatcher(
        [this](std::span<const std::uint8_t> bytes) { OnPortBytes(bytes); });
    frame_.installEventFilter(this);
}

bool TTransferControls::eventFilter(QObject* watched, QEvent* event) {
    // A close is held only while a transfer runs (port_ set); OnEnded sees closePending_ and
    // closes the window once the transfer has ended.
    if (watched == &frame_ && event->type() == QEvent::Close && port_ != nullptr) {
        // Closing the window closes the port: the far end is told first rather than left
        // waiting. The window closes once the transfer has ended and the cancel sequence left.
        closePending_ = true;
        CancelTransfer();
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TTransferControls::CloseWhenSent() {
    TDizWinsockPort& port = frame_.Form().thePort();
    TDizBaseDispatcher* d = port.Open() ? port.CurrentDispatcher() : nullptr;
    // The window closes when the port is closed, nothing is left in the output buffer, or more
    // than 2000 ms have passed since OnEnded started closeWait_; otherwise it checks again after
    // 10 ms. By then port_ is null, so the event filter lets this close through.
    if (d == nullptr || d->OutUsed() == 0 || closeWait_.elapsed() > CloseWaitMs) {
        frame_.close();
        return;
    }
    QTimer::singleShot(10, this, [this] { CloseWhenSent(); });
}

TTransferControls::~TTransferControls() {
    // Removed first so the terminal cannot call OnPortBytes on an object being destroyed.
    Terminal().SetPortBytesWatcher(nullptr);
    if (port_ != nullptr) {
        port_->Stop();  // cancels a running transfer: the far end is told
        port_.reset();
        Terminal().HoldPort(false);
    }
}

TAdTerminal& TTransferControls::Terminal() const {
    return *frame_.Form().theTerminal();
}

TSettingsStore& TTransferControls::Settings() const {
    return frame_.Form().Settings();
}

void TTransferControls::ShowStatus(const QString& text, int ms) {
    frame_.statusBar()->showMessage(text, ms);
}

QString TTransferControls::DefaultFolder() {
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The download folder is used only if it is known and exists as a directory; otherwise the
    // home folder is used.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) {
        return downloads;
    }
    return QDir::homePath();
}

QString TTransferControls::Folder() const {
    const QString folder = Settings().ReadString(TransferSettingsSection, "Folder", QString());
    // A blank or whitespace-only setting gives the default folder; a non-blank one is returned as
    // stored, untrimmed.
    return folder.trimmed().isEmpty() ? DefaultFolder() : folder;
}

void TTransferControls::SetFolder(const QString& folder) {
    Settings().WriteString(TransferSettingsSection, "Folder", folder);
    if (!Settings().LastWriteError().isEmpty()) {
        ShowStatus(Settings().LastWriteError());
    }
}

void TTransferControls::SetZmodemAutoStart(bool on) {
    autoStart_ = on;
    // Dropping any partly seen start sequence means the watch starts fresh under the new setting.
    watch_.Reset();
    // The action is set only when it differs, and the toggled handler also checks against
    // autoStart_, so a change from either side writes the setting once.
    if (autoStartAction_->isChecked() != on) {
        autoStartAction_->setChecked(on);
    }
    Settings().WriteString(TransferSettingsSection, "ZmodemAutoStart", on ? "1" : "0");
}

void TTransferControls::BuildMenus() {
    QMenu* file = frame_.FileMenu();
    QMenu* send = file->addMenu("Send File &With");
    send->setObjectName("SendFileWithMenu");
    QAction* raw = send->addAction("&Raw...");
    raw->setObjectName("SendRawAction");
    connect(raw, &QAction::triggered, this, [this] {
        // The same paced raw send as File > Send File...
        if (auto* text = frame_.findChild<TTextControls*>()) {
            const QString name = QFileDialog::getOpenFileName(&frame_, "Send File");
            if (!name.isEmpty()) {
                text->SendFile(name);
            }
        }
    });
    // One entry per protocol, named "Send" + key + "Action".
    for (const TTransferProtocol p : TransferProtocols) {
        QAction* a = send->addAction(Caption(p) + "...");
        a->setObjectName("Send" + Key(p) + "Action");
        connect(a, &QAction::triggered, this, [this, p] { ChooseSend(p); });
    }
    file->addAction("&Receive File...", this, [this] { ChooseReceive(); })
        ->setObjectName("ReceiveFileAction");
    file->addAction("Transfer F&older...", this, [this] { ChooseFolder(); })
        ->setObjectName("TransferFolderAction");
    autoStartAction_ = file->addAction("ZMODEM &Auto-Start");
    autoStartAction_->setObjectName("ZmodemAutoStartAction");
    autoStartAction_->setCheckable(true);
    autoStartAction_->setChecked(autoStart_);
    connect(autoStartAction_, &QAction::toggled, this, [this](bool on) {
        if (on != autoStart_) {
            SetZmodemAutoStart(on);
        }
    });
}

QStringList TTransferControls::ChooseFiles(TTransferProtocol protocol) {
    // A chooser_, when set, replaces the file dialogs. A cancelled single-file dialog gives an
    // empty list.
    if (chooser_) {
        return chooser_(protocol);
    }
    const QString title = "Send File (" + Caption(protocol) + ")";
    if (TransferTakesSeveralFiles(protocol)) {
        return QFileDialog::getOpenFileNames(&frame_, title);
    }
    const QString name = QFileDialog::getOpenFileName(&frame_, title);
    return name.isEmpty() ? QStringList() : QStringList{name};
}

void TTransferControls::ChooseSend(TTransferProtocol protocol) {
    const QStringList files = ChooseFiles(protocol);
    if (!files.isEmpty()) {
        SendFiles(protocol, files);
    }
}

void TTransferControls::ChooseReceive() {
    TReceiveFileDialog dialog(&frame_);
    // An unreadable remembered key falls back to YMODEM.
    const auto remembered = ParseTransferProtocol(
        Settings().ReadString(TransferSettingsSection, "ReceiveProtocol", "ymodem").toStdString());
    dialog.SetProtocol(remembered.value_or(TTransferProtocol::Ymodem));
    dialog.SetFolder(Folder());
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    Settings().WriteString(TransferSettingsSection, "ReceiveProtocol", Key(dialog.Protocol()));
    // The folder is saved only when the dialog gives a non-blank one that differs from the current
    // one.
    if (!dialog.Folder().trimmed().isEmpty() && dialog.Folder() != Folder()) {
        SetFolder(dialog.Folder());
    }
    ReceiveFiles(dialog.Protocol(), dialog.FileName());
}

void TTransferControls::ChooseFolder() {
    const QString dir = QFileDialog::getExistingDirectory(&frame_, "Transfer Folder", Folder());
    if (!dir.isEmpty()) {
        SetFolder(dir);
        ShowStatus("Received files go to " + dir);
    }
}

bool TTransferControls::SendFiles(TTransferProtocol protocol, const QStringList& files) {
    if (files.isEmpty()) {
        ShowStatus("No file to send");
        return false;
    }
    for (const QString& f : files) {
        // Found now rather than when the far end has started and waits for the file.
        if (!QFileInfo(f).isFile() || !QFileInfo(f).isReadable()) {
            ShowStatus("Cannot read " + f + ": nothing sent");
            return false;
        }
    }
    return Start(protocol, false, files, QString());
}

bool TTransferControls::ReceiveFiles(TTransferProtocol protocol, const QString& name) {
    // Protocols whose receiver names the file need a name from the user; for the others the name
    // may be empty.
    if (TransferReceiverNamesFile(protocol) && name.trimmed().isEmpty()) {
        ShowStatus(Caption(protocol) + " sends no file name: give one to receive");
        return false;
    }
    return Start(protocol, true, QStringList(), name.trimmed());
}

bool TTransferControls::Start(TTransferProtocol protocol, bool receiving, const QStringList& files,
                              const QString& name) {
    // The checks run in order: one transfer at a time, port open, terminal not sending or pasting,
    // and for a receive a folder that exists or can be made.
    if (port_ != nullptr) {
        ShowStatus("A file transfer is already running");
        return false;
    }
    TDizWinsockPort& port = frame_.Form().thePort();
    if (!port.Open()) {
        ShowStatus("Not connected: no file transfer");
        return false;
    }
    if (Terminal().TransferActive()) {
        ShowStatus("A file is being sent or pasted: no file transfer");
        return false;
    }
    const QString folder = Folder();
    if (receiving && !QDir().mkpath(folder)) {
        ShowStatus("The folder " + folder + " cannot be made: nothing received");
        return false;
    }
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& f : files) {
        paths.push_back(LocalPath(f));
    }
    // The engine is built over the adapter's sink and the store. If building fails, all three are
    // reset, so port_ being null still means no transfer runs.
    const bool made = RunGuarded([&] {
        store_ = std::make_unique<TFolderFileStore>(LocalPath(folder));
        port_ = std::make_unique<TPortTransfer>(port);
        engine_ = receiving ? MakeFileReceiver(protocol, port_->Sink(), *store_, LocalPath(name))
                            : MakeFileSender(protocol, port_->Sink(), *store_, paths);
    });
    if (!made) {
        port_.reset();
        engine_.reset();
        store_.reset();
        return false;
    }
    receiving_ = receiving;
    protocol_ = protocol;
    // Each start gets a new generation, and OnEnded ignores any other. If a notice from transfer 1
    // is still queued when transfer 2 starts (generation 2), OnEnded(1) returns at once.
    const std::uint64_t generation = ++generation_;
    // The ended notice comes on the port's dispatch thread for a serial port: the window
    // takes it up on its own thread.
    port_->SetOnEnded([this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { OnEnded(generation); }, Qt::QueuedConnection);
    });
    // The terminal lets go of the port's bytes before the transfer takes them.
    Terminal().HoldPort(true);
    // If the adapter cannot start, the objects are dropped and the terminal gets the port back.
    if (!RunGuarded([&] { port_->Start(*engine_); })) {
        port_.reset();
        engine_.reset();
        store_.reset();
        Terminal().HoldPort(false);
        return false;
    }
    // The dialog from an earlier transfer, still showing its result, is closed and deleted later;
    // the new one deletes itself when closed.
    if (progress_ != nullptr) {
        progress_->close();
        progress_->deleteLater();
    }
    const QString title =
        QString(receiving ? "Receive File (%1)" : "Send File (%1)").arg(Caption(protocol));
    progress_ = new TTransferProgressDialog(title, &frame_);
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    connect(progress_, &TTransferProgressDialog::CancelRequested, this,
            [this] { CancelTransfer(); });
    progress_->show();
    // A time of 0 keeps the message until another replaces it.
    ShowStatus(title + "...", 0);
    poll_.start();
    // The first snapshot is shown now rather than after the first 200 ms tick.
    Poll();
    return true;
}

void TTransferControls::CancelTransfer() {
    if (port_ != nullptr) {
        // Only asks the adapter to cancel; the end still arrives through OnEnded.
        port_->Cancel();
    }
}

void TTransferControls::Poll() {
    if (port_ == nullptr) {
        // The timer stops itself once no transfer runs.
        poll_.stop();
        return;
    }
    port_->CheckLine();
    if (progress_ != nullptr) {
        progress_->ShowProgress(port_->Progress(), std::chrono::steady_clock::now());
    }
}

void TTransferControls::OnEnded(std::uint64_t generation) {
    // Stale notices from an earlier transfer, and repeats after port_ was reset, are dropped.
    if (generation != generation_ || port_ == nullptr) {
        return;
    }
    poll_.stop();
    if (progress_ != nullptr) {
        // The final counts are shown before the adapter is dropped.
        progress_->ShowProgress(port_->Progress(), std::chrono::steady_clock::now());
    }
    // The adapter lets go of the port first: the bytes after the transfer are the terminal's.
    port_->Stop();
    port_.reset();
    watch_.Reset();
    Terminal().HoldPort(false);

    // Success means only the Finished state. The engine and store are read here, before they are
    // reset below.
    const bool ok = engine_->State() == TTransferState::Finished;
    const QString files = FileList(engine_->Files(), receiving_);
    const QString folder = QDir::toNativeSeparators(FromLocal(store_->Folder()));
    QString message;
    if (ok) {
        message = receiving_ ? QString("Received into %1: %2").arg(folder, files)
                             : QString("Sent: %1").arg(files);
        if (files.isEmpty()) {
            message = receiving_ ? "Nothing was received" : "Nothing was sent";
        }
    } else {
        // Gives "<caption> send failed: <error>", followed by the files completed before the
        // failure, if any.
        message = QString("%1 %2 failed: %3")
                      .arg(Caption(protocol_), receiving_ ? "receive" : "send",
                           FromLocal(engine_->ErrorText()));
        if (!files.isEmpty()) {
            message += receiving_ ? QString(". Received into %1 before: %2").arg(folder, files)
                                  : QString(". Sent before: %1").arg(files);
        }
    }
    engine_.reset();
    store_.reset();
    lastMessage_ = message;
    if (progress_ != nullptr) {
        progress_->ShowEnded(ok, message);
    }
    ShowStatus(message, 0);
    Q_EMIT TransferEnded(ok, message);
    if (closePending_) {
        closePending_ = false;
        // Set by the event filter: the window closes only once the cancel sequence has left the
        // port or the wait runs out.
        closeWait_.start();
        CloseWhenSent();
    }
}

void TTransferControls::OnPortBytes(std::span<const std::uint8_t> bytes) {
    // Bytes are not watched while auto-start is off, while a transfer runs, or while a recognised
    // start is still waiting for the event loop.
    if (!autoStart_ || port_ != nullptr || autoStartPosted_) {
        return;
    }
    // Feed gives None until a whole start sequence has been seen.
    const TZmodemStart start = watch_.Feed(bytes);
    if (start == TZmodemStart::None) {
        return;
    }
    // The view is in the middle of its data path: the transfer starts from the event loop.
    autoStartPosted_ = true;
    // Until it has been dealt with (the file chooser may be open a while, and rz keeps asking
    // meanwhile), the watch rests.
    QMetaObject::invokeMethod(
        this,
        [this, start] {
            OnZmodemStart(start);
            // Cleared only after the handler returns, so bytes that arrive while a file chooser is
            // open do not post a second start.
            autoStartPosted_ = false;
            watch_.Reset();
        },
        Qt::QueuedConnection);
}

void TTransferControls::OnZmodemStart(TZmodemStart start) {
    // Checked again because a transfer may have started, or auto-start been turned off, since the
    // start was posted.
    if (port_ != nullptr || !autoStart_) {
        return;
    }
    // PeerSends means the far end sends, so this side receives; ZMODEM carries the file names, so
    // no name is given.
    const bool receiving = start == TZmodemStart::PeerSends;
    Q_EMIT ZmodemStartSeen(receiving);
    bool started = false;
    if (receiving) {
        started = ReceiveFiles(TTransferProtocol::Zmodem);
    } else {
        const QStringList files = ChooseFiles(TTransferProtocol::Zmodem);
        // Cancelling the chooser counts as not started.
        started = !files.isEmpty() && SendFiles(TTransferProtocol::Zmodem, files);
    }
    if (!started) {
        // The far end would wait (and keep asking) until its own time-out.
        CancelFarEnd();
    }
}

void TTransferControls::CancelFarEnd() {
    TDizWinsockPort& port = frame_.Form().thePort();
    // With the port closed there is nobody to tell.
    if (!port.Open()) {
        return;
    }
    const std::span<const std::uint8_t> cancel = TFileTransfer::CancelSequence();
    // The engine's cancel sequence is written straight to the port; a failure here only goes
    // through RunGuarded.
    RunGuarded([&] { port.PutBlock(cancel.data(), static_cast<std::int32_t>(cancel.size())); });
}

}  // namespace vantor
