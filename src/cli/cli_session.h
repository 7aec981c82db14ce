// The session of vantor-cli: one port (serial or network) between this program's standard
// streams and the device or host, in interactive mode (a raw local terminal, escape keys) or
// script mode (input sent, expectations waited for with data packets, exit codes).
//
// Everything runs on the main thread in the platform's message loop: standard input and the
// stop signals come through the console's watches, time limits are window timers of a hidden
// window, and the port's events arrive through its own hidden window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_transfer.h"
#include "platform/console.h"
#include "platform/message_loop.h"
#include "platform/output_file.h"
#include "port/data_packet.h"
#include "port/winsock_port.h"

namespace vantor::cli {

class TCliSession {
public:
    // The console holds the program's standard streams.
    TCliSession(const TCliOptions& options, TConsole& console);
    ~TCliSession();
    TCliSession(const TCliSession&) = delete;
    TCliSession& operator=(const TCliSession&) = delete;

    // Runs the session to its end and returns the exit code.
    int Run();

    // The COM number a device path given by name is mapped to (the last one, which the
    // default table leaves free).
    static constexpr int DevicePathComNumber = 255;

private:
    // ----- set-up -----
    bool PrepareFiles();
    bool ObtainSocksPassword(std::string& password);
    bool ConfigurePort();
    bool OpenPort();
    std::string TargetText() const;
    std::string DescribeOpenFailure(const std::string& libraryText, std::int32_t code) const;

    // ----- the loop -----
    TLResult WindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
    // A serial port opened for the first time: what was asked of its modem lines, then
    // OnConnected.
    void OnSerialOpened();
    void OnConnected();
    void StartInput();
    void StopInput();
    void OnInputReady();
    void ReadInputFile();
    void HandleInputBytes(const char* bytes, std::size_t n);
    void HandleEscape(std::uint8_t key);
    void Send(std::string_view bytes);
    void FlushPending();
    void OnReceived(std::uint16_t count);
    void FlushReceived();
    bool WriteOut(const char* bytes, std::size_t n);
    void OnStopRequest(int exitCode);
    void ReportWindowSize();
    void OnThreadError();
    void OnPortError(std::int32_t code);
    void OnPeerClosed();

    // ----- script -----
    void RunSteps();
    void OnExpectMet(std::size_t index);
    void CheckScriptEnd();
    void CheckIdle();

    // ----- file transfer (cli_session_transfer.cpp) -----
    // Starts a transfer on the port; false (with the reason said, or the session ended for a
    // script) when it cannot start.
    bool StartTransfer(const TTransferRequest& request);
    void OnTransferEnded();
    // The session reads the port again (its data event, after a transfer or a question), and
    // the bytes left meanwhile are announced again.
    void ListenToPort();
    void ShowTransferProgress();
    void ClearTransferProgress();
    // Ends a running transfer as the session ends (the far end gets the cancel sequence),
    // saying why it ended when sayError. True when it had not ended well.
    bool AbandonTransfer(bool sayError = true);
    // Interactive Ctrl-A s / Ctrl-A r: a line asked for on the terminal.
    void BeginPrompt(bool upload);
    void AskPromptLine();
    void HandlePromptKey(std::uint8_t key);
    void OnPromptAnswer();
    void EndPrompt(const std::string& notice);

    // ----- reconnect -----
    void CheckDevice();
    void DeviceLost(const std::string& why);
    // A device lost during a transfer, after the transfer's moment to end (TimerLineLost).
    void CheckLineLost();
    void TryReopen();
    // Closes the port (writing the trace and the log).
    void ClosePort();
    void SendBreak();
    // --half-close: the sending direction ends once everything is sent.
    void HalfCloseWhenSent();
    // The open serial device has modem lines (DTR, RTS) to set; a pty has none.
    bool HasModemLines() const;

    // ----- the end -----
    void Notice(const std::string& text);
    // The message for a connection through a SOCKS proxy that failed: which step failed.
    std::string DescribeProxyFailure(const std::string& text, std::int32_t code) const;
    void Finish(int code, const std::string& message = {});
    // Output (standard output, the capture) that could not be written: ends the session, or
    // fails one that is ending well.
    void FailOutput(int code, const std::string& message);
    void FinishAfterDrain(int code);

    const TCliOptions& options_;
    TConsole& console_;
    bool interactive_ = false;
    bool readInput_ = false;
    bool inputWatched_ = false;
    bool inputIsFile_ = false;
    bool inputEnded_ = false;
    bool inputPaused_ = false;

    TWnd window_ = 0;
    std::unique_ptr<TDizWinsockPort> port_;
    std::vector<std::unique_ptr<TDizDataPacket>> packets_;
    TFile capture_;
    std::string devicePath_;
    int comNumber_ = 0;

    // Received bytes gathered for standard output.
    static constexpr std::size_t ReceiveCapacity = 65536 + 65536;
    std::unique_ptr<char[]> received_;
    std::size_t receivedFill_ = 0;
    bool flushPosted_ = false;
    // Bytes waiting for room in the port's output buffer.
    std::string pending_;
    // Interactive escape state: the escape key was typed, the next key is a command.
    bool escapePending_ = false;
    bool localEcho_ = false;
    bool lastWasCr_ = false;

    // Script progress.
    std::size_t step_ = 0;
    bool expecting_ = false;
    bool stepsDone_ = false;
    std::size_t expectStep_ = 0;
    // The last byte received or sent (for --idle).
    std::uint32_t lastActivityMs_ = 0;

    // Connection state.
    bool connected_ = false;
    // --reconnect: the device was not there at start and is waited for.
    bool awaitingFirstOpen_ = false;
    bool opening_ = false;
    bool filesWritten_ = false;
    bool proxyConnected_ = false;
    bool waitingForDevice_ = false;
    bool finishing_ = false;
    int exitCode_ = ExitOk;
    std::uint32_t drainStartMs_ = 0;

    // The file transfer that runs, if any; script: it is the step step_.
    std::unique_ptr<TCliTransfer> transfer_;
    bool transferFromScript_ = false;
    // Script: the transfer step starts once the texts in front of it have gone out.
    bool transferWhenSent_ = false;
    // Standard error shows a progress line rewritten in place (its width now, 0: none shown).
    bool showProgress_ = false;
    std::size_t progressWidth_ = 0;
    // Interactive: what is being asked on the terminal.
    enum class TPrompt { None, Protocol, Files };
    TPrompt prompt_ = TPrompt::None;
    bool promptUpload_ = false;
    TTransferProtocol promptProtocol_ = TTransferProtocol::Xmodem;
    std::string promptLine_;
    // The device was lost during a transfer at this time (0: not), for this reason.
    std::uint32_t lineLostAtMs_ = 0;
    std::string lineLostWhy_;

    // Errors reported by the port's worker threads, taken on the main thread.
    std::mutex threadErrorMutex_;
    std::string threadError_;
};

}  // namespace vantor::cli
