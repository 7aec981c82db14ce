// The session of vantor-cli: file transfers on its port (the --upload and --download steps of a
// script, Ctrl-A s and Ctrl-A r in interactive mode with their questions on the terminal) and
// their progress on standard error.
#include <algorithm>
#include <cstdlib>

#include "cli/cli_session.h"
#include "cli/cli_session_internal.h"
#include "errors/exceptions.h"
#include "platform/clock.h"
#include "port/packet_manager.h"

namespace vantor::cli {

namespace {

// The progress line is rewritten this often.
constexpr std::uint32_t ProgressMs = 250;
// The longest answer taken at a question.
constexpr std::size_t PromptLimit = 4096;

constexpr std::uint8_t CtrlC = 0x03;
constexpr std::uint8_t CtrlU = 0x15;
constexpr std::uint8_t Escape = 0x1b;

// Splits an answer into names at spaces; a name with spaces is written in double quotes.
std::vector<std::string> SplitNames(const std::string& line) {
    std::vector<std::string> names;
    std::string name;
    bool quoted = false;
    bool any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) names.push_back(name);
            name.clear();
            any = false;
        } else {
            name += c;
            any = true;
        }
    }
    if (any) names.push_back(name);
    // "~/..." is in the home folder, as a shell would have it.
    const char* home = std::getenv("HOME");
    for (std::string& n : names) {
        if (home != nullptr && *home != '\0' && (n == "~" || n.starts_with("~/"))) {
            n = std::string(home) + n.substr(1);
        }
    }
    return names;
}

}  // namespace

bool TCliSession::StartTransfer(const TTransferRequest& request) {
    std::string failure;
    try {
        // The session's own data event is off while the transfer runs: the engine alone reads
        // the port, and no byte waits for a round through the main thread.
        port_->OnTriggerAvail = nullptr;
        // The expectations' reader takes nothing meanwhile either: the bytes after the
        // transfer stay in the port for the next step (and standard output).
        if (!packets_.empty()) {
            if (TDizDataPacketManager* manager = packets_.front()->Manager()) {
                manager->SetTakeOnlyNeeded(true);
            }
        }
        transfer_ = std::make_unique<TCliTransfer>(*port_, request);
        transfer_->Start([this] { PostMessage(window_, MsgTransferEnded, 0, 0); });
    } catch (const Exception& e) {
        failure = e.Message();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        transfer_.reset();
        ListenToPort();
        if (transferFromScript_) {
            Finish(ExitTransferFailed, "the transfer cannot start: " + failure);
        } else {
            Notice("the transfer cannot start: " + failure);
        }
        return false;
    }
    if (showProgress_) {
        ShowTransferProgress();
        SetTimer(window_, TimerTransferProgress, ProgressMs);
    }
    return true;
}

void TCliSession::ShowTransferProgress() {
    if (!transfer_ || !showProgress_) return;
    std::string line = transfer_->ProgressLine(TCliTransfer::TClock::now());
    const std::size_t width = line.size();
    // What is left of a longer line before is wiped.
    if (width < progressWidth_) line.append(progressWidth_ - width, ' ');
    progressWidth_ = width;
    console_.WriteError("\r" + line);
}

void TCliSession::ClearTransferProgress() {
    KillTimer(window_, TimerTransferProgress);
    if (progressWidth_ == 0) return;
    console_.WriteError("\r" + std::string(progressWidth_, ' ') + "\r");
    progressWidth_ = 0;
}

void TCliSession::OnTransferEnded() {
    if (!transfer_ || transfer_->Running()) return;
    ClearTransferProgress();
    transfer_->Stop();
    const bool succeeded = transfer_->Succeeded();
    const std::string error = transfer_->ErrorText();
    if (!options_.Quiet) {
        for (const std::string& line : transfer_->FileLines()) Notice(line);
    }
    transfer_.reset();
    const bool fromScript = transferFromScript_;
    transferFromScript_ = false;
    lastActivityMs_ = TimeGetTime();
    if (!finishing_ && !fromScript) {
        Notice(succeeded ? "transfer done" : "the transfer failed: " + error);
    } else if (!finishing_ && !succeeded) {
        Finish(ExitTransferFailed, "the transfer failed: " + error);
    } else if (!finishing_) {
        // The next expectation is armed before the bytes that came after the transfer are
        // announced again, so that it sees them; a transfer next takes them itself.
        ++step_;
        RunSteps();
    }
    if (!transfer_) ListenToPort();
}

void TCliSession::ListenToPort() {
    if (!port_) return;
    port_->OnTriggerAvail = [this](TDizCustomComPort&, std::uint16_t count) { OnReceived(count); };
    if (!packets_.empty()) {
        if (TDizDataPacketManager* manager = packets_.front()->Manager()) {
            manager->SetTakeOnlyNeeded(false);
        }
    }
    // The bytes that came meanwhile and were left unread are announced again.
    if (TDizBaseDispatcher* d = port_->CurrentDispatcher()) d->RequestAvailNotice();
}

bool TCliSession::AbandonTransfer(bool sayError) {
    if (!transfer_) return false;
    ClearTransferProgress();
    transfer_->Cancel();
    transfer_->Stop();
    const bool failed = !transfer_->Succeeded();
    if (failed) {
        if (sayError) Notice("the transfer ended: " + transfer_->ErrorText());
    } else if (!options_.Quiet) {
        for (const std::string& line : transfer_->FileLines()) Notice(line);
    }
    transfer_.reset();
    transferFromScript_ = false;
    ListenToPort();
    return failed;
}

// ---------------------------------------------------------------------------------------------
// Questions on the terminal (interactive mode). The terminal stays raw: the answer is echoed
// and edited here (Backspace, Ctrl-U), Enter takes it, Ctrl-C or Escape gives the question up.

void TCliSession::BeginPrompt(bool upload) {
    if (transfer_) return;
    FlushReceived();
    prompt_ = TPrompt::Protocol;
    promptUpload_ = upload;
    promptLine_.clear();
    AskPromptLine();
}

void TCliSession::AskPromptLine() {
    std::string question;
    if (prompt_ == TPrompt::Protocol) {
        question = std::string(promptUpload_ ? "send" : "receive") +
                   " with which protocol (xmodem, xmodem1k, ymodem, zmodem)? ";
    } else if (promptUpload_) {
        question = TransferTakesSeveralFiles(promptProtocol_)
                       ? "files to send (separated by spaces; \"a b\" for a name with spaces): "
                       : "file to send: ";
    } else {
        question = TransferReceiverNamesFile(promptProtocol_)
                       ? "file to write: "
                       : "folder to store in (Enter: the current folder): ";
    }
    console_.WriteError("\r\nvantor-cli: " + question);
}

void TCliSession::HandlePromptKey(std::uint8_t key) {
    switch (key) {
        case '\r':
        case '\n':
            console_.WriteError("\r\n");
            OnPromptAnswer();
            return;
        case CtrlC:
        case Escape:
            console_.WriteError("\r\n");
            EndPrompt("file transfer given up");
            return;
        case 0x7f:
        case 0x08: {
            if (promptLine_.empty()) return;
            // One character: a UTF-8 sequence goes whole.
            while (!promptLine_.empty() &&
                   (static_cast<unsigned char>(promptLine_.back()) & 0xC0) == 0x80) {
                promptLine_.pop_back();
            }
            if (!promptLine_.empty()) promptLine_.pop_back();
            console_.WriteError("\b \b");
            return;
        }
        case CtrlU: {
            std::size_t chars = 0;
            for (char c : promptLine_) {
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
            }
            std::string wipe;
            for (std::size_t i = 0; i < chars; ++i) wipe += "\b \b";
            promptLine_.clear();
            console_.WriteError(wipe);
            return;
        }
        default:
            break;
    }
    // Other control keys are ignored.
    if (key < 0x20 || promptLine_.size() >= PromptLimit) return;
    promptLine_ += static_cast<char>(key);
    console_.WriteError(std::string(1, static_cast<char>(key)));
}

void TCliSession::OnPromptAnswer() {
    std::string line = promptLine_;
    promptLine_.clear();
    // Spaces around the answer are not part of it.
    const std::size_t first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string() : line.substr(first);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (prompt_ == TPrompt::Protocol) {
        if (line.empty()) {
            EndPrompt("file transfer given up");
            return;
        }
        const std::optional<TTransferProtocol> protocol = ParseTransferProtocol(line);
        if (!protocol) {
            console_.WriteError("vantor-cli: unknown protocol '" + line + "'");
            AskPromptLine();
            return;
        }
        promptProtocol_ = *protocol;
        prompt_ = TPrompt::Files;
        AskPromptLine();
        return;
    }
    TTransferRequest request{promptUpload_, promptProtocol_, {}, options_.Overwrite};
    if (promptUpload_) {
        request.Files = SplitNames(line);
        if (request.Files.empty()) {
            EndPrompt("file transfer given up");
            return;
        }
        if (request.Files.size() > 1 && !TransferTakesSeveralFiles(promptProtocol_)) {
            console_.WriteError(
                "vantor-cli: " + std::string(TransferProtocolCaption(promptProtocol_)) +
                " sends one file only");
            AskPromptLine();
            return;
        }
    } else if (!line.empty()) {
        const std::vector<std::string> names = SplitNames(line);
        if (names.size() != 1) {
            console_.WriteError("vantor-cli: give one name");
            AskPromptLine();
            return;
        }
        request.Files = names;
    } else if (TransferReceiverNamesFile(promptProtocol_)) {
        EndPrompt("file transfer given up");
        return;
    }
    prompt_ = TPrompt::None;
    Notice(std::string(promptUpload_ ? "sending" : "receiving") + " with " +
           std::string(TransferProtocolCaption(promptProtocol_)) + "; Ctrl-C or Ctrl-A cancels");
    transferFromScript_ = false;
    StartTransfer(request);
}

void TCliSession::EndPrompt(const std::string& notice) {
    prompt_ = TPrompt::None;
    promptLine_.clear();
    Notice(notice);
    // What came meanwhile is shown now.
    ListenToPort();
}

}  // namespace vantor::cli
