// The dialogs of the window's file transfers (XMODEM, XMODEM-1K, YMODEM, ZMODEM):
//   TReceiveFileDialog      File > Receive File...: the protocol, the folder received files go
//                           to (with Browse...), and the file's name for XMODEM, which sends
//                           none (the other protocols take the names the sender gives)
//   TTransferProgressDialog the running transfer: file number and name, bytes (of the size when
//                           known), rate, errors and retries, time left, Cancel; when the
//                           transfer ends it says how (done and where each file went, or why
//                           not) and Cancel becomes Close
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>

#include "transfer/file_transfer.h"
#include "transfer/transfer_protocol.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vantor {

class TReceiveFileDialog : public QDialog {
    Q_OBJECT

public:
    explicit TReceiveFileDialog(QWidget* parent = nullptr);

    TTransferProtocol Protocol() const;
    void SetProtocol(TTransferProtocol protocol);
    QString Folder() const;
    void SetFolder(const QString& folder);
    // The name an XMODEM file is stored under (empty for the other protocols).
    QString FileName() const;
    void SetFileName(const QString& name);

    QComboBox* ProtocolBox() const { return protocol_; }
    QLineEdit* FileNameEdit() const { return name_; }

private:
    void UpdateName();

    QComboBox* protocol_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPushButton* ok_ = nullptr;
};

class TTransferProgressDialog : public QDialog {
    Q_OBJECT

public:
    // title: what runs ("Receive File (ZMODEM)").
    TTransferProgressDialog(const QString& title, QWidget* parent = nullptr);

    // Shows a snapshot of the transfer's progress as of now.
    void ShowProgress(const TTransferProgress& progress, std::chrono::steady_clock::time_point now);
    // The transfer has ended: the message says how; Cancel becomes Close.
    void ShowEnded(bool ok, const QString& message);
    bool Ended() const { return ended_; }

    // The texts shown (for tests).
    QString FileText() const;
    QString BytesText() const;
    QString RateText() const;
    QString ErrorsText() const;
    QString TimeLeftText() const;
    QString MessageText() const;
    QPushButton* Button() const { return button_; }

    // The figures of a snapshot as shown: bytes per second over the whole transfer, and the
    // seconds left for the current file at that rate (-1 when not known).
    static double Rate(const TTransferProgress& progress,
                       std::chrono::steady_clock::time_point now);
    static std::int64_t SecondsLeft(const TTransferProgress& progress, double rate);
    // "1.5 KiB", "12 bytes"...
    static QString SizeText(std::int64_t bytes);
    // "0:07", "1:02:03".
    static QString DurationText(std::int64_t seconds);

Q_SIGNALS:
    // The user asked to stop the transfer (Cancel, Escape or the window's close button while
    // it runs).
    void CancelRequested();

protected:
    void reject() override;

private:
    QLabel* file_ = nullptr;
    QLabel* bytes_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* errors_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* button_ = nullptr;
    bool ended_ = false;
};

}  // namespace vantor
