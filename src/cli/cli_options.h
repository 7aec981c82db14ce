// The command line of vantor-cli: what it names (a serial port, a Telnet or raw TCP host, a
// port to listen on), the line and network settings, the script steps and the diagnosis
// files, and the exit codes the program ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "port/com_port.h"
#include "port/winsock_port.h"
#include "transfer/transfer_protocol.h"

namespace vantor::cli {

// Exit codes (documented in --help and the manual page).
enum TExitCode : int {
    ExitOk = 0,              // done: every expectation met, or the session ended normally
    ExitRuntimeError = 1,    // a failure while running (a file that cannot be written, ...)
    ExitUsage = 2,           // the command line is wrong
    ExitConnectFailed = 3,   // the port could not be opened or the connection not made
    ExitExpectTimedOut = 4,  // an expectation was not met in time
    ExitConnectionLost = 5,  // the device vanished or the peer went away too early
    ExitOutputClosed = 6,    // standard output was closed by its reader
    ExitTransferFailed = 7,  // a file transfer failed (cancelled, refused, timed out, ...)
};

enum class TTargetKind { None, Serial, Telnet, Tcp, Listen };
enum class TLineEnd { Keep, Cr, Lf, CrLf };
enum class TFlowControl { None, RtsCts, XonXoff };

// One step of a script: bytes to send, text to wait for, or a file transfer.
struct TScriptStep {
    enum class TKind { Send, Expect, Upload, Download };
    TKind Kind;
    std::string Text;  // Send, Expect: escapes already decoded
    // Upload, Download: the protocol. Upload: the files to send (one for XMODEM). Download: the
    // folder to store in (YMODEM, ZMODEM; empty: the current folder) or the file to write
    // (XMODEM) in Files[0], or nothing.
    TTransferProtocol Protocol = TTransferProtocol::Xmodem;
    std::vector<std::string> Files;
};

struct TCliOptions {
    TTargetKind Kind = TTargetKind::None;
    std::string Target;  // as given

    // Serial: a COM number or a device path (one of them).
    int ComNumber = 0;
    std::string DevicePath;
    std::int32_t Baud = 115200;
    int DataBits = 8;
    TParity Parity = pNone;
    int StopBits = 1;  // 1, 2, or 15 for one and a half
    TFlowControl Flow = TFlowControl::None;
    std::optional<bool> Dtr;
    std::optional<bool> Rts;
    bool Reconnect = false;

    // Network.
    std::string Host;  // a name or a numeric address (an IPv6 one without brackets)
    std::uint16_t NetPort = 0;
    std::string ListenHost;  // --listen ADDRESS:PORT; empty: every local address
    TDizSocksVersion Socks = svNone;
    std::string SocksHost;
    std::uint16_t SocksPort = 0;
    std::string SocksUser;
    std::uint32_t ConnectTimeoutMs = 10000;
    // When standard input ends (script mode), end the sending direction once everything is
    // sent: a server that reads to the end of its input answers and closes.
    bool HalfClose = false;

    // Script mode.
    std::vector<TScriptStep> Steps;
    bool HasSend = false;
    TLineEnd LineEnd = TLineEnd::Keep;
    std::uint32_t TimeoutMs = 10000;
    std::uint32_t IdleMs = 0;  // 0: no idle limit
    // Received files replace existing files of their name (otherwise they are numbered).
    bool Overwrite = false;
    // No progress and no line per transferred file (errors are still said).
    bool Quiet = false;

    // Diagnosis.
    std::string CapturePath;
    std::string TracePath;
    std::string LogPath;

    bool List = false;
    bool Version = false;
    bool Help = false;
};

// Parses the arguments (without the program name). On failure returns false with a one-line
// reason in error.
bool ParseCliOptions(std::span<const std::string> args, TCliOptions& options, std::string& error);

// Parses a target: "COM11", "/dev/ttyUSB0", "telnet://HOST[:PORT]", "tcp://HOST:PORT", where
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("tcp://[::1]:2323"; a bare
// IPv6 address where no port follows: "telnet://::1"). A user name or password before the
// host ("telnet://USER:PASSWORD@HOST") is refused without repeating it.
bool ParseTarget(std::string_view text, TCliOptions& options, std::string& error);

// Parses "8N1", "7E2", "5N1.5": data bits, parity letter, stop bits.
bool ParseFraming(std::string_view text, TCliOptions& options, std::string& error);

// Decodes the escapes of --send and --expect texts: \r \n \t \e \\ \xHH.
bool DecodeEscapes(std::string_view text, std::string& out, std::string& error);

// The line end sequence ("" for Keep).
std::string_view LineEndBytes(TLineEnd lineEnd);

// The --help text.
std::string UsageText();

}  // namespace vantor::cli
