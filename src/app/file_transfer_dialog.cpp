/*
 * Builds the two file-transfer dialogs. The receive dialog fills a combo box with every transfer
 * protocol and stores each protocol's enum value as the item's data. It enables the name field and
 * the Receive button according to whether the chosen protocol makes the receiver name the file.
 * The progress dialog turns each snapshot passed to ShowProgress into label texts, a progress bar
 * value, a transfer rate and a time left. Until ShowEnded sets ended_, reject only emits
 * CancelRequested; after that, later snapshots are ignored and the button closes the dialog.
 */
#include "app/file_transfer_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vantor {

// ---------------------------------------------------------------------------------------------
// Receive dialog

TReceiveFileDialog::TReceiveFileDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ReceiveFileDialog");
    setWindowTitle("Receive File");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    protocol_ = new QComboBox(this);
    protocol_->setObjectName("ReceiveProtocolBox");
    // The enum value goes in as the item data, so Protocol and SetProtocol work through
    // currentData and findData rather than the item's position.
    for (const TTransferProtocol p : TransferProtocols) {
        protocol_->addItem(
            QString::fromUtf8(TransferProtocolCaption(p).data(),
                              static_cast<qsizetype>(TransferProtocolCaption(p).size())),
            static_cast<int>(p));
    }
    form->addRow("&Protocol:", protocol_);
    auto* folderRow = new QHBoxLayout;
    folder_ = new QLineEdit(this);
    folder_->setObjectName("ReceiveFolderEdit");
    folderRow->addWidget(folder_, 1);
    auto* browse = new QPushButton("&Browse...", this);
    folderRow->addWidget(browse);
    form->addRow("&Folder:", folderRow);
    name_ = new QLineEdit(this);
    name_->setObjectName("ReceiveNameEdit");
    name_->setPlaceholderText("the sender gives the names");
    form->addRow("File &name:", name_);
    layout->addLayout(form);
    auto* note = new QLabel(
        "A file already in the folder is kept: the new one is stored as "
        "name.1, name.2, ...",
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText("&Receive");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both signals rerun UpdateName, so the name field's enabled state and the Receive button
    // follow the protocol and the typed name.
    connect(protocol_, &QComboBox::currentIndexChanged, this, [this] { UpdateName(); });
    connect(name_, &QLineEdit::textChanged, this, [this] { UpdateName(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(this, "Receive Into", folder_->text());
        if (!dir.isEmpty()) {
            folder_->setText(dir);
        }
    });
    // Sets the starting state for the first protocol in the list before the dialog is shown.
    UpdateName();
}

void TReceiveFileDialog::UpdateName() {
    const bool named = TransferReceiverNamesFile(Protocol());
    name_->setEnabled(named);
    // XMODEM cannot start without a name to store the file under.
    ok_->setEnabled(!named || !name_->text().trimmed().isEmpty());
}

TTransferProtocol TReceiveFileDialog::Protocol() const {
    return static_cast<TTransferProtocol>(protocol_->currentData().toInt());
}

void TReceiveFileDialog::SetProtocol(TTransferProtocol protocol) {
    // findData returns -1 for a protocol that is not listed; clamping with max selects the first
    // entry instead.
    protocol_->setCurrentIndex(std::max(0, protocol_->findData(static_cast<int>(protocol))));
}

QString TReceiveFileDialog::Folder() const {
    return folder_->text();
}

void TReceiveFileDialog::SetFolder(const QString& folder) {
    folder_->setText(folder);
}

QString TReceiveFileDialog::FileName() const {
    // Protocols where the sender gives the names yield an empty name, even if the field still
    // holds text typed earlier.
    return TransferReceiverNamesFile(Protocol()) ? name_->text().trimmed() : QString();
}

void TReceiveFileDialog::SetFileName(const QString& name) {
    name_->setText(name);
}

// ---------------------------------------------------------------------------------------------
// Progress dialog

TTransferProgressDialog::TTransferProgressDialog(const QString& title, QWidget* parent)
    : QDialog(parent) {
    setObjectName("TransferProgressDialog");
    setWindowTitle(title);
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);
    file_ = new QLabel("Waiting for the other end...", this);
    file_->setObjectName("TransferFileLabel");
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file_);
    bar_ = new QProgressBar(this);
    // A range of 0..1000 shows the current file in tenths of a percent; ShowProgress switches it
    // to 0..0 (busy) when the size is unknown.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    layout->addWidget(bar_);
    auto* figures = new QFormLayout;
    bytes_ = new QLabel(this);
    rate_ = new QLabel(this);
    errors_ = new QLabel("0", this);
    timeLeft_ = new QLabel(this);
    figures->addRow("Bytes:", bytes_);
    figures->addRow("Rate:", rate_);
    figures->addRow("Errors, retries:", errors_);
    figures->addRow("Time left:", timeLeft_);
    layout->addLayout(figures);
    message_ = new QLabel(this);
    message_->setObjectName("TransferMessageLabel");
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);
    auto* buttons = new QDialogButtonBox(this);
    button_ = buttons->addButton(QDialogButtonBox::Cancel);
    button_->setObjectName("TransferCancelButton");
    layout->addWidget(buttons);
    // Cancel goes through reject, so it takes the same path as Escape and the window's close
    // button.
    connect(button_, &QPushButton::clicked, this, [this] { reject(); });
}

void TTransferProgressDialog::reject() {
    // Once the transfer has ended, reject closes the dialog as usual.
    if (ended_) {
        QDialog::reject();
        return;
    }
    // The dialog stays until the transfer has ended (the far end is told first).
    Q_EMIT CancelRequested();
}

double TTransferProgressDialog::Rate(const TTransferProgress& progress,
                                     std::chrono::steady_clock::time_point now) {
    // A default-constructed Started means the transfer has not started yet. A clock that has not
    // moved past Started also gives 0, which avoids dividing by zero or getting a negative rate.
    if (progress.Started == std::chrono::steady_clock::time_point{} || now <= progress.Started) {
        return 0;
    }
    const double seconds = std::chrono::duration<double>(now - progress.Started).count();
    // All bytes of the transfer divided by its elapsed time: 30720 bytes after 10 s gives 3072
    // bytes per second.
    return seconds > 0 ? static_cast<double>(progress.TotalBytes) / seconds : 0;
}

std::int64_t TTransferProgressDialog::SecondsLeft(const TTransferProgress& progress, double rate) {
    // -1 stands for unknown and is shown as "?" by DurationText.
    if (progress.FileSize < 0 || rate <= 0) {
        return -1;
    }
    // Clamped at 0, so a file that outgrows its announced size does not give negative time.
    // Example: a size of 10000, 4000 bytes done and a rate of 3000 give 6000 / 3000 = 2 s.
    const std::int64_t left = std::max<std::int64_t>(0, progress.FileSize - progress.FileBytes);
    return std::llround(static_cast<double>(left) / rate);
}

QString TTransferProgressDialog::SizeText(std::int64_t bytes) {
    // Below 1024 the exact count is shown, with "byte" only for 1.
    if (bytes < 1024) {
        return QString("%1 %2").arg(bytes).arg(bytes == 1 ? "byte" : "bytes");
    }
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    auto value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Divides until the value is under 1024 or TiB is reached. Values under 10 get one decimal and
    // the rest none: 1536 gives "1.5 KiB", 15360 gives "15 KiB".
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QString("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(units[unit]);
}

QString TTransferProgressDialog::DurationText(std::int64_t seconds) {
    if (seconds < 0) {
        return "?";
    }
    // 3723 s gives h 1, m 2, s 3, shown as "1:02:03". Without hours, minutes are not padded: 7 s
    // gives "0:07".
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = seconds / 60 % 60;
    const std::int64_t s = seconds % 60;
    if (h > 0) {
        return QString("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
    }
    return QString("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

void TTransferProgressDialog::ShowProgress(const TTransferProgress& progress,
                                           std::chrono::steady_clock::time_point now) {
    if (ended_) {
        return;
    }
    // While FileNumber is 0 no file has begun, and the label keeps its waiting text.
    if (progress.FileNumber > 0) {
        file_->setText(QString("File %1: %2")
                           .arg(progress.FileNumber)
                           .arg(QString::fromStdString(progress.FileName)));
    }
    QString bytes = QString::number(progress.FileBytes);
    if (progress.FileSize >= 0) {
        bytes += QString(" of %1").arg(progress.FileSize);
        // The range is set again because an earlier snapshot of unknown size may have left the bar
        // busy at 0..0.
        bar_->setRange(0, 1000);
        // Per-mille of the file: 4000 of 10000 bytes gives 400, and min caps it at 1000. An empty
        // file (size 0) shows full once a file is numbered.
        bar_->setValue(progress.FileSize > 0
                           ? static_cast<int>(std::min<std::int64_t>(
                                 1000, progress.FileBytes * 1000 / progress.FileSize))
                           : (progress.FileNumber > 0 ? 1000 : 0));
    } else {
        bar_->setRange(0, 0);  // busy: the size is not known
    }
    bytes_->setText(bytes + " bytes");
    const double rate = Rate(progress, now);
    // The rate is truncated to whole bytes before formatting, e.g. 3072.9 becomes "3.0 KiB/s".
    rate_->setText(SizeText(static_cast<std::int64_t>(rate)) + "/s");
    errors_->setText(QString::number(progress.Errors));
    timeLeft_->setText(DurationText(SecondsLeft(progress, rate)));
}

void TTransferProgressDialog::ShowEnded(bool ok, const QString& message) {
    ended_ = true;
    // On success a determinate bar is filled. A busy bar is returned to 0..1000 and shown full or
    // empty. A failed determinate bar keeps its last value.
    if (ok && bar_->maximum() > 0) {
        bar_->setValue(bar_->maximum());
    } else if (bar_->maximum() == 0) {
        bar_->setRange(0, 1000);
        bar_->setValue(ok ? 1000 : 0);
    }
    // "-" stands for no time left after a failure, unlike the "?" shown while the time is unknown.
    timeLeft_->setText(ok ? "0:00" : "-");
    message_->setText(message);
    button_->setText("Close");
    // After the end the same button is found under its new object name.
    button_->setObjectName("TransferCloseButton");
}

QString TTransferProgressDialog::FileText() const {
    return file_->text();
}
QString TTransferProgressDialog::BytesText() const {
    return bytes_->text();
}
QString TTransferProgressDialog::RateText() const {
    return rate_->text();
}
QString TTransferProgressDialog::ErrorsText() const {
    return errors_->text();
}
QString TTransferProgressDialog::TimeLeftText() const {
    return timeLeft_->text();
}
QString TTransferProgressDialog::MessageText() const {
    return message_->text();
}

}  // namespace vantor
