// The terminal view's outgoing transfers and capture: Enter's line ends, the paste from the
// clipboard, sending a file paced through TViewTransfer, and the capture file.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "port/com_port.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/terminal_view.h"
#include "terminal/view/terminal_view_internal.h"

namespace vantor {

// ---------------------------------------------------------------------------------------------
// Paste and file sending

std::string_view TAdTerminal::EnterBytes(TEnterSends value) {
    // Any value other than esLF or esCRLF sends a lone CR.
    switch (value) {
        case esLF:
            return "\n";
        case esCRLF:
            return "\r\n";
        case esCR:
        default:
            return "\r";
    }
}

// Each CR, each LF and each CR LF pair becomes one Enter sequence. Example: "a\r\nb\nc" under
// esCRLF gives "a\r\nb\r\nc", and under esCR gives "a\rb\rc". LF followed by CR counts as two line
// ends. Each byte of the Enter sequence is widened to a char32_t.
std::u32string TAdTerminal::ApplyEnterRule(std::u32string_view text, TEnterSends value) {
    const std::string_view enter = EnterBytes(value);
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n') {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
                ++i;  // CR LF is one line end
            }
            out.append(enter.begin(), enter.end());
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void TAdTerminal::PasteFromClipboard() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr || !mime->hasText()) {
        return;
    }
    PasteText(mime->text());
}

// Does nothing where there is no primary selection, or where it holds no text.
void TAdTerminal::PasteFromPrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        return;
    }
    const QMimeData* mime = clipboard->mimeData(QClipboard::Selection);
    if (mime == nullptr || !mime->hasText()) {
        return;
    }
    PasteText(mime->text());
}

// Lists the characters of text that the emulator cannot encode, space-separated. At most 10 are
// listed, then "…" is added. An empty result means all of them can be sent.
QString TAdTerminal::UnsendableCharacters(std::u32string_view text) const {
    // ASCII goes as it is under every emulator; each other character is tried once. A
    // character the emulator cannot send comes out as '?' (which no UTF-8 sequence of
    // another character holds).
    std::unordered_set<char32_t> seen;
    QString replaced;
    int named = 0;
    for (const char32_t c : text) {
        if (c < 0x80 || !seen.insert(c).second) {
            continue;
        }
        if (activeEmulator_->PasteBytes(std::u32string_view(&c, 1)).find('?') ==
            std::string::npos) {
            continue;
        }
        if (++named > 10) {
            replaced += QString::fromUtf8("\u2026");
            break;
        }
        if (!replaced.isEmpty()) {
            replaced += ' ';
        }
        replaced += QString::fromUcs4(&c, 1);
    }
    return replaced;
}

// The screen echo uses PasteBytes without the Enter rule. Only the port copy gets the Enter rule,
// and it is paced as a transfer.
void TAdTerminal::PasteText(const QString& qtext) {
    if (activeEmulator_ == nullptr) {
        return;
    }
    const std::u32string text = qtext.toStdU32String();
    if (pasteToScreen_) {
        WriteString(activeEmulator_->PasteBytes(text));
    }
    if (!pasteToPort_) {
        return;
    }
    // When the text was already echoed to the screen, a closed port is not reported.
    if (comPort_ == nullptr || !comPort_->Open()) {
        if (!pasteToScreen_) {
            Q_EMIT StatusText("Not connected: nothing was pasted");
        }
        return;
    }
    // Only one transfer runs at a time, and portHeld_ also blocks a paste.
    if (transfer_ != nullptr) {
        Q_EMIT StatusText(TransferIsPaste() ? "A paste is still being sent"
                                            : "A file is being sent: paste refused");
        return;
    }
    if (portHeld_) {
        Q_EMIT StatusText("A file transfer is running: paste refused");
        return;
    }
    std::string bytes = activeEmulator_->PasteBytes(ApplyEnterRule(text, enterSends_));
    // The listener is told which characters cannot be sent before the first bytes go.
    Q_EMIT PasteStarted(UnsendableCharacters(text));
    StartTransfer(std::make_unique<TMemorySendSource>(std::move(bytes)), true);
}

// Returns false, with a status message, when the port is closed or busy. Otherwise it returns the
// result of StartTransfer, which is always true.
bool TAdTerminal::SendFile(const std::string& name) {
    if (comPort_ == nullptr || !comPort_->Open()) {
        Q_EMIT StatusText("Not connected: the file was not sent");
        return false;
    }
    if (transfer_ != nullptr || portHeld_) {
        Q_EMIT StatusText("Another transfer is running: the file was not sent");
        return false;
    }
    return StartTransfer(std::make_unique<TFileSendSource>(name), false);
}

bool TAdTerminal::TransferIsPaste() const {
    return transfer_ != nullptr && transfer_->IsPaste();
}

// Callers have checked that comPort_ is set and open. The timer drives PumpTransfer on each tick
// until the sender reports it is done.
bool TAdTerminal::StartTransfer(std::unique_ptr<TSendSource> source, bool paste) {
    transfer_ = std::make_unique<TViewTransfer>(*this, *comPort_, std::move(source), paste);
    connect(&transfer_->Timer(), &QTimer::timeout, this, [this] { PumpTransfer(); });
    transfer_->Timer().start();
    // The first bytes go at once (as much as the line's burst allows).
    PumpTransfer();
    return true;
}

// Progress is emitted on every pump. When Pump returns false, the message says cancelled, or gives
// the error, or is empty on success, and the transfer ends.
void TAdTerminal::PumpTransfer() {
    if (transfer_ == nullptr) {
        return;
    }
    TPacedSender& sender = transfer_->Sender();
    const bool more = sender.Pump();
    Q_EMIT TransferProgress(sender.Sent(), sender.Total(), transfer_->Rate());
    if (!more) {
        QString message;
        if (sender.Cancelled()) {
            message = QString("Cancelled after %1 bytes").arg(sender.Sent());
        } else if (!sender.Error().empty()) {
            message = QString::fromStdString(sender.Error()) +
                      QString(" (%1 bytes sent)").arg(sender.Sent());
        }
        EndTransfer(message);
    }
}

// Pumps at once so that the cancel is reported now and not on the next tick.
void TAdTerminal::CancelTransfer() {
    if (transfer_ != nullptr) {
        transfer_->Sender().Cancel();
        PumpTransfer();
    }
}

void TAdTerminal::EndTransfer(const QString& message) {
    // Destroyed after this call returns: PumpTransfer runs from the transfer's own timer.
    transfer_->Timer().stop();
    QObject::disconnect(&transfer_->Timer(), nullptr, this, nullptr);
    // The zero-delay single shot keeps the last reference inside its lambda, so the transfer
    // outlives the running timer slot and is released from the event loop. transfer_ is null from
    // here on, so later pumps return at once, and TransferEnded handlers may start a new transfer.
    std::shared_ptr<TViewTransfer> ended(std::move(transfer_));
    QTimer::singleShot(0, [ended] {});
    Q_EMIT TransferEnded(message);
}

// ---------------------------------------------------------------------------------------------
// Capture

void TAdTerminal::SetCapture(TAdCaptureMode mode) {
    // cmAppend while capture is on changes nothing. Turning capture off or switching it closes the
    // open file first.
    if (mode == capture_ || (mode == cmAppend && capture_ == cmOn)) {
        return;
    }
    if (capture_ == cmOn) {
        CloseCaptureFile();
    }
    capture_ = mode;
    if (mode == cmOff) {
        return;
    }
    if (captureFile_.empty()) {
        captureFile_ = DefaultCaptureFile;
    }
    // cmAppend is transient: the file is opened for appending, and capture_ is then stored as
    // cmOn.
    if (mode == cmOn) {
        OpenCaptureFile(false);
    } else {
        OpenCaptureFile(true);
        capture_ = cmOn;
    }
}

void TAdTerminal::SetCaptureFile(const std::string& name) {
    if (name == captureFile_) {
        return;
    }
    // While capture is on, the file is reopened under the new name, with append set to false.
    if (capture_ == cmOn) {
        SetCapture(cmOff);
        captureFile_ = name;
        SetCapture(cmOn);
    } else {
        captureFile_ = name;
    }
}

void TAdTerminal::OpenCaptureFile(bool append) {
    captureWriter_.Open(captureFile_, append);
}

void TAdTerminal::CloseCaptureFile() {
    captureWriter_.Close();
}

}  // namespace vantor
