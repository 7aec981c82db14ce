// The session of vantor-cli: standard input and the escape keys, the bytes both ways between
// the port and the standard streams, and the script's steps (send, expect, idle).
#include <algorithm>

#include "cli/cli_session.h"
#include "cli/cli_session_internal.h"
#include "devices/serial_dispatcher.h"
#include "devices/winsock_dispatcher.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace vantor::cli {

namespace {

// A break is held this long.
constexpr std::uint32_t BreakMs = 250;
// Received bytes are gathered up to this many before they are written (the network layer
// reads 32 KiB at a time and announces them in pieces).
constexpr std::size_t OutputGather = 32768;
// Standard input is read in pieces of this size.
constexpr std::size_t InputChunk = 16384;
// Keys typed while connecting are held up to this many bytes; more are dropped.
constexpr std::size_t HeldWhileConnecting = 65536;

constexpr std::uint8_t EscapeKey = 0x01;  // Ctrl-A
constexpr std::uint8_t CtrlC = 0x03;

const char* const InteractiveHelp =
    "Ctrl-A then: x quit, b send break, d toggle DTR, g toggle RTS, e toggle local echo,\n"
    "s send files, r receive files (Ctrl-C or Ctrl-A cancels a transfer), h this help,\n"
    "Ctrl-A send a Ctrl-A";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Standard input

void TCliSession::StartInput() {
    if (inputEnded_ || inputWatched_) return;
    inputIsFile_ = console_.InputKind() == TConsoleInput::File;
    if (!inputIsFile_ && console_.WatchInput([this] { OnInputReady(); })) {
        inputWatched_ = true;
        return;
    }
    // A regular file (or /dev/null, which the readiness watch refuses) is read by a timer.
    inputIsFile_ = true;
    inputWatched_ = true;
    SetTimer(window_, TimerInputFile, 1);
}

void TCliSession::StopInput() {
    if (!inputWatched_) return;
    inputWatched_ = false;
    if (inputIsFile_) {
        KillTimer(window_, TimerInputFile);
    } else {
        console_.UnwatchInput();
    }
}

void TCliSession::ReadInputFile() {
    // As much as the port's output buffer takes now; the rest at the next tick.
    for (int i = 0; i < 64 && pending_.empty() && !finishing_ && !inputEnded_; ++i) {
        OnInputReady();
    }
}

void TCliSession::OnInputReady() {
    if (finishing_ || inputEnded_) return;
    char buffer[InputChunk];
    const TConsoleRead read = console_.ReadInput(buffer, sizeof buffer);
    if (read.Again) return;
    if (!read.Error.empty()) Notice("reading standard input: " + read.Error);
    if (read.Ended) {
        inputEnded_ = true;
        lastActivityMs_ = TimeGetTime();
        StopInput();
        if (interactive_) {
            Finish(ExitOk);
        } else {
            if (options_.HalfClose) SetTimer(window_, TimerHalfClose, 5);
            CheckScriptEnd();
        }
        return;
    }
    HandleInputBytes(buffer, read.Count);
}

void TCliSession::HandleInputBytes(const char* bytes, std::size_t n) {
    if (!interactive_) {
        if (options_.LineEnd == TLineEnd::Keep) {
            Send({bytes, n});
            return;
        }
        // Line ends (LF, CR LF, a lone CR) become the chosen sequence.
        const std::string_view end = LineEndBytes(options_.LineEnd);
        std::string out;
        out.reserve(n + n / 8);
        for (std::size_t i = 0; i < n; ++i) {
            const char c = bytes[i];
            if (c == '\n') {
                if (!lastWasCr_) out += end;
                lastWasCr_ = false;
            } else if (c == '\r') {
                out += end;
                lastWasCr_ = true;
            } else {
                out += c;
                lastWasCr_ = false;
            }
        }
        Send(out);
        return;
    }
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (prompt_ != TPrompt::None) {
            HandlePromptKey(b);
            if (finishing_) return;
            continue;
        }
        if (transfer_) {
            // The line is the transfer's: keys are not sent; Ctrl-C or Ctrl-A cancels it.
            if ((b == CtrlC || b == EscapeKey) && transfer_->Running()) {
                transfer_->Cancel();
            }
            continue;
        }
        if (!connected_ && (b == CtrlC || (escapePending_ && (b | 0x20) == 'x'))) {
            // Giving up while connecting; what was typed ahead goes nowhere.
            pending_.clear();
            Finish(ExitConnectFailed, "connecting to " + TargetText() + " given up");
            return;
        }
        if (escapePending_) {
            escapePending_ = false;
            if (b == EscapeKey) {
                out += static_cast<char>(b);
            } else {
                Send(out);
                out.clear();
                HandleEscape(b);
                if (finishing_) return;
            }
        } else if (b == EscapeKey) {
            escapePending_ = true;
        } else {
            out += static_cast<char>(b);
        }
    }
    if (localEcho_ && !out.empty()) {
        FlushReceived();
        WriteOut(out.data(), out.size());
    }
    Send(out);
}

void TCliSession::HandleEscape(std::uint8_t key) {
    const bool serial = options_.Kind == TTargetKind::Serial;
    switch (key | 0x20) {  // letters in either case
        case 'x':
            Finish(ExitOk);
            return;
        case 'b':
            if (!serial) {
                Notice("break: only a serial port has a break");
                return;
            }
            SendBreak();
            return;
        case 's':
        case 'r':
            if (!connected_) {
                Notice("file transfer: not connected yet");
                return;
            }
            BeginPrompt((key | 0x20) == 's');
            return;
        case 'd':
        case 'g': {
            if (!serial || !port_->Open()) {
                Notice("DTR and RTS: only an open serial port has them");
                return;
            }
            const bool dtr = (key | 0x20) == 'd';
            if (!HasModemLines()) {
                Notice(std::string(dtr ? "DTR" : "RTS") + ": " + devicePath_ +
                       " has no modem lines; nothing was changed");
                return;
            }
            const bool on = !(dtr ? port_->DTR() : port_->RTS());
            try {
                dtr ? port_->SetDTR(on) : port_->SetRTS(on);
                Notice(std::string(dtr ? "DTR " : "RTS ") + (on ? "on" : "off"));
            } catch (const Exception& e) {
                Notice(std::string(dtr ? "DTR: " : "RTS: ") + e.Message());
            }
            return;
        }
        case 'e':
            localEcho_ = !localEcho_;
            Notice(std::string("local echo ") + (localEcho_ ? "on" : "off"));
            return;
        case 'h':
            Notice(InteractiveHelp);
            return;
        default:
            Notice("unknown escape key; Ctrl-A h for help");
            return;
    }
}

bool TCliSession::HasModemLines() const {
    auto* serial = dynamic_cast<TDizWin32Dispatcher*>(port_->CurrentDispatcher());
    TSerialDevice* device = serial != nullptr ? serial->Device() : nullptr;
    return device != nullptr && device->HasModemLines();
}

void TCliSession::SendBreak() {
    auto* serial = dynamic_cast<TDizWin32Dispatcher*>(port_->CurrentDispatcher());
    TSerialDevice* device = serial != nullptr ? serial->Device() : nullptr;
    if (device == nullptr || !device->SetBreak(true)) {
        Notice("break: the device did not take it");
        return;
    }
    Notice("break sent");
    SetTimer(window_, TimerBreak, BreakMs);
}

// ---------------------------------------------------------------------------------------------
// Sending and receiving

void TCliSession::Send(std::string_view bytes) {
    if (bytes.empty()) return;
    lastActivityMs_ = TimeGetTime();
    if (!connected_) {
        // Keys typed while connecting are held for the connection (up to a limit).
        pending_.append(
            bytes.substr(0, HeldWhileConnecting - std::min(pending_.size(), HeldWhileConnecting)));
        return;
    }
    pending_.append(bytes);
    FlushPending();
}

void TCliSession::FlushPending() {
    TDizBaseDispatcher* d = port_ && port_->Open() ? port_->CurrentDispatcher() : nullptr;
    if (d != nullptr && connected_) {
        while (!pending_.empty()) {
            const std::int32_t room = d->OutFree();
            if (room <= 0) break;
            const std::int32_t n = std::min<std::int32_t>(
                room, static_cast<std::int32_t>(std::min<std::size_t>(pending_.size(), 32768)));
            if (d->PutBlock(pending_.data(), n) != 0) break;
            pending_.erase(0, static_cast<std::size_t>(n));
        }
    }
    if (!pending_.empty()) {
        // Wait for room: stop reading input meanwhile.
        if (inputWatched_ && !inputIsFile_ && !inputPaused_) {
            console_.PauseInput(true);
            inputPaused_ = true;
        }
        SetTimer(window_, TimerFlush, 2);
        return;
    }
    KillTimer(window_, TimerFlush);
    if (inputPaused_) {
        inputPaused_ = false;
        if (inputWatched_) console_.PauseInput(false);
    }
    if (transferWhenSent_) {
        // The texts in front of a transfer step have gone out: the transfer starts.
        transferWhenSent_ = false;
        const TScriptStep& step = options_.Steps[step_];
        StartTransfer(TTransferRequest{step.Kind == TScriptStep::TKind::Upload, step.Protocol,
                                       step.Files, options_.Overwrite});
        return;
    }
    if (inputEnded_ || !readInput_) CheckScriptEnd();
}

bool TCliSession::WriteOut(const char* bytes, std::size_t n) {
    switch (console_.WriteOutput(bytes, n)) {
        case TConsoleWrite::Done:
            return true;
        case TConsoleWrite::Closed:
            FailOutput(ExitOutputClosed, "standard output was closed; ending");
            return false;
        case TConsoleWrite::Failed:
            break;
    }
    FailOutput(ExitRuntimeError, "cannot write standard output: " + LastConsoleError());
    return false;
}

void TCliSession::FailOutput(int code, const std::string& message) {
    if (!finishing_) {
        Finish(code, message);
        return;
    }
    // Already ending well (a script's last answer being written): the output that was lost
    // still fails the run.
    if (exitCode_ == ExitOk) {
        exitCode_ = code;
        Notice(message);
    }
}

void TCliSession::OnReceived(std::uint16_t count) {
    TDizBaseDispatcher* d = port_->CurrentDispatcher();
    if (d == nullptr || count == 0) return;
    // While a transfer runs its engine reads the bytes (they are its protocol, not output);
    // while a question is asked they wait (a transfer about to start wants them). Either way
    // they are left in the port's buffer, and announced again afterwards.
    if ((transfer_ && transfer_->Running()) || prompt_ != TPrompt::None) return;
    // The bytes are gathered and written once the current run of notices is over (or the
    // gathering is full): one write for many notices of a fast stream, and no delay for a
    // single key's echo.
    if (receivedFill_ + count > ReceiveCapacity) FlushReceived();
    if (d->GetBlock(received_.get() + receivedFill_, count) != count) return;
    receivedFill_ += count;
    lastActivityMs_ = TimeGetTime();
    if (receivedFill_ >= OutputGather) {
        FlushReceived();
    } else if (!flushPosted_) {
        flushPosted_ = PostMessage(window_, MsgFlushReceived, 0, 0);
        if (!flushPosted_) FlushReceived();
    }
}

void TCliSession::FlushReceived() {
    if (receivedFill_ == 0) return;
    const std::string_view bytes(received_.get(), receivedFill_);
    receivedFill_ = 0;
    if (finishing_ && exitCode_ == ExitOutputClosed) return;
    if (capture_.IsOpen() && !capture_.WriteAll(bytes.data(), bytes.size())) {
        // A capture that cannot be written (a full disk) ends the run: a script relies on it.
        const std::string reason = capture_.ErrorText();
        capture_.Close();
        WriteOut(bytes.data(), bytes.size());
        FailOutput(ExitRuntimeError,
                   "cannot write the capture file " + options_.CapturePath + ": " + reason);
        return;
    }
    WriteOut(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Script

void TCliSession::RunSteps() {
    if (finishing_ || !connected_ || expecting_ || transfer_ || transferWhenSent_) return;
    const std::vector<TScriptStep>& steps = options_.Steps;
    // The next expectation is armed before the texts in front of it are sent, so that an
    // answer that comes at once is seen.
    std::size_t next = step_;
    while (next < steps.size() && steps[next].Kind == TScriptStep::TKind::Send) ++next;
    const bool transferNext =
        next < steps.size() && (steps[next].Kind == TScriptStep::TKind::Upload ||
                                steps[next].Kind == TScriptStep::TKind::Download);
    if (next < steps.size() && !transferNext) {
        std::size_t packetIndex = 0;
        for (std::size_t i = 0; i < next; ++i) {
            if (steps[i].Kind == TScriptStep::TKind::Expect) ++packetIndex;
        }
        expecting_ = true;
        expectStep_ = next;
        try {
            packets_[packetIndex]->SetEnabled(true);
        } catch (const Exception& e) {
            Finish(ExitRuntimeError, "--expect: " + e.Message());
            return;
        }
        SetTimer(window_, TimerExpect, std::max<std::uint32_t>(options_.TimeoutMs, 1));
    }
    for (; step_ < next; ++step_) {
        Send(steps[step_].Text + std::string(LineEndBytes(options_.LineEnd)));
    }
    if (transferNext) {
        // The transfer starts once the texts in front of it are out (FlushPending).
        transferWhenSent_ = true;
        transferFromScript_ = true;
        if (pending_.empty()) FlushPending();
        return;
    }
    if (next == steps.size()) {
        stepsDone_ = true;
        CheckScriptEnd();
    }
}

void TCliSession::OnExpectMet(std::size_t index) {
    if (!expecting_ || index != expectStep_) return;
    KillTimer(window_, TimerExpect);
    expecting_ = false;
    step_ = expectStep_ + 1;
    // The next expectation is armed inside this event, so that it also sees the bytes that
    // came behind the text just met.
    RunSteps();
}

void TCliSession::CheckScriptEnd() {
    if (interactive_ || finishing_ || !connected_) return;
    if (transfer_ || transferWhenSent_) return;
    if (!stepsDone_ || expecting_ || !pending_.empty()) return;
    if (readInput_ && !inputEnded_) return;
    if (options_.IdleMs > 0) return;     // the silence ends it
    if (options_.Steps.empty()) return;  // streaming: the peer's close ends it
    FinishAfterDrain(ExitOk);
}

void TCliSession::HalfCloseWhenSent() {
    if (finishing_) {
        KillTimer(window_, TimerHalfClose);
        return;
    }
    if (!connected_ || !pending_.empty()) return;
    auto* d = port_ ? dynamic_cast<TDizWinsockDispatcher*>(port_->CurrentDispatcher()) : nullptr;
    if (d == nullptr || d->EndSendingWhenSent()) KillTimer(window_, TimerHalfClose);
}

void TCliSession::CheckIdle() {
    if (finishing_ || expecting_ || !pending_.empty()) return;
    // Silence counts once everything is sent: input still coming is no silence.
    if (!stepsDone_ || (readInput_ && !inputEnded_)) return;
    if (TimeGetTime() - lastActivityMs_ >= options_.IdleMs) FinishAfterDrain(ExitOk);
}

}  // namespace vantor::cli
