// The command line of vantor-cli.
#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/net.h"
#include "platform/serial.h"

namespace vantor::cli {

namespace {

// Accepts only plain decimal digits that fill the whole text: std::from_chars takes no sign, space
// or "0x", so "12a" stops at 'a' and fails on the end check. A number beyond 64 bits fails with
// result_out_of_range. A number above max also fails, but value still holds it then, so callers
// must ignore value whenever this returns false.
bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value <= max;
}

// Shared by --connect-timeout, --timeout and --idle; the bound 86400000 is 24 * 60 * 60 * 1000,
// one day. out is written only on success, so a bad value leaves the option's earlier value in
// place.
bool ParseMs(std::string_view name, std::string_view text, std::uint32_t& out, std::string& error) {
    std::uint64_t v = 0;
    if (!ParseUnsigned(text, 86400000, v)) {
        error = std::string(name) + " wants milliseconds (0 .. 86400000), not '" +
                std::string(text) + "'";
        return false;
    }
    // The narrowing keeps every bit, because the bound checked above is far below 2^32.
    out = static_cast<std::uint32_t>(v);
    return true;
}

// A port of 1 .. 65535.
bool ParsePortNumber(std::string_view text, std::uint16_t& port) {
    std::uint64_t v = 0;
    // ParseUnsigned lets "0" through, so port zero is refused here on its own; "65536" already
    // fails the bound.
    if (!ParseUnsigned(text, 65535, v) || v == 0) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

// "HOST:PORT" or "[IPV6]:PORT" (PORT 1 .. 65535).
bool ParseHostPort(std::string_view name, std::string_view text, std::string& host,
                   std::uint16_t& port, std::string& error) {
    std::string hostPart;
    std::string portPart;
    bool hasPort = false;
    // Three failures share one message: the text cannot be split, it carries no port, or the port
    // is not 1 .. 65535. port is written only by a successful ParsePortNumber, and host only
    // below.
    if (!NetSplitHostPort(text, &hostPart, &portPart, &hasPort) || !hasPort ||
        !ParsePortNumber(portPart, port)) {
        error = std::string(name) + " wants HOST:PORT with a port of 1 .. 65535, not '" +
                std::string(text) + "'";
        // The bracket hint is added when the text holds a bracket or has no port at all, the
        // likely cases of a mistyped IPv6 address.
        if (text.find_first_of("[]") != std::string_view::npos || !hasPort)
            error += " (an IPv6 address goes in brackets: [::1]:PORT)";
        return false;
    }
    // The caller's host changes only when the whole text parsed, so on failure it keeps its
    // earlier value.
    host = hostPart;
    return true;
}

// A user name or password in front of the host ("USER:PASSWORD@HOST"): a target names a
// host only. The text before the '@' is never repeated.
bool RefuseCredentials(std::string_view scheme, std::string_view rest, std::string& error) {
    // rfind finds the last '@', so a password that itself holds '@' is still cut off. For
    // "a:b@c@host" the message shows only the scheme, "...@" and "host".
    const std::size_t at = rest.rfind('@');
    if (at == std::string_view::npos) return false;
    error = "a target cannot carry a user name or password ('" + std::string(scheme) + "...@" +
            std::string(rest.substr(at + 1)) +
            "'); name the host alone and log in at the host's own prompt";
    return true;
}

// Only the exact lower-case words count: "On" or "1" fail, and out stays as it was.
bool ParseOnOff(std::string_view name, std::string_view text, std::optional<bool>& out,
                std::string& error) {
    if (text == "on") {
        out = true;
    } else if (text == "off") {
        out = false;
    } else {
        error = std::string(name) + " wants on or off, not '" + std::string(text) + "'";
        return false;
    }
    return true;
}

// Gives 0 .. 15 for a hex digit of either case and -1 for anything else, which DecodeEscapes
// checks for.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Copies plain characters and turns each backslash pair into one byte. out is cleared first, and
// on failure it holds only the part decoded so far. Tracing "a\x41b": at the backslash, e is 'x';
// the next two characters '4' and '1' give 4 * 16 + 1 = 0x41, so 'A' is appended. i then moves
// onto '1', and the loop's ++i reaches 'b'. The result is "aAb".
bool DecodeEscapes(std::string_view text, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone backslash at the very end has nothing to escape, so it is refused rather than
        // dropped.
        if (i + 1 >= text.size()) {
            error = "a backslash ends '" + std::string(text) + "' (write \\\\ for one)";
            return false;
        }
        const char e = text[++i];
        switch (e) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'e':
                out += '\x1b';
                break;
            case '0':
                // std::string keeps embedded zero bytes, so "\0" yields a real NUL in the text to
                // send or expect.
                out += '\0';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                // Each digit is checked against the text's end on its own, so "\x4" at the end
                // fails instead of reading past the text.
                const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
                const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "\\x wants two hex digits in '" + std::string(text) + "'";
                    return false;
                }
                // hi * 16 + lo lies in 0 .. 255, so any byte value can be written, including
                // values above 127.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + e + " in '" + std::string(text) +
                        "' (known: \\r \\n \\t \\e \\0 \\\\ \\xHH)";
                return false;
        }
    }
    return true;
}

// Keep, and any value the switch does not name, gives an empty view, meaning the input's own line
// ends are sent. The other views point at string literals, which live for the whole program.
std::string_view LineEndBytes(TLineEnd lineEnd) {
    switch (lineEnd) {
        case TLineEnd::Cr:
            return "\r";
        case TLineEnd::Lf:
            return "\n";
        case TLineEnd::CrLf:
            return "\r\n";
        case TLineEnd::Keep:
            break;
    }
    return {};
}

// Target is set to the whole text before anything is checked, so error messages can quote it; only
// a target carrying credentials clears it again. Kind is set as soon as the scheme is known, even
// when the rest then fails.
bool ParseTarget(std::string_view text, TCliOptions& options, std::string& error) {
    options.Target = std::string(text);
    // Handles both network schemes; defaultPort 0 means the scheme has no default and a port must
    // be given.
    auto hostPort = [&](std::string_view scheme, std::uint16_t defaultPort) {
        const std::string_view rest = text.substr(scheme.size());
        // Credentials are checked before the host is split, so the text before '@' is never parsed
        // or stored in Host.
        if (RefuseCredentials(scheme, rest, error)) {
            // Nothing of it is kept, looked up or shown later.
            options.Target.clear();
            return false;
        }
        if (rest.empty()) {
            error = "the target '" + std::string(text) + "' names no host";
            return false;
        }
        std::string host;
        std::string port;
        bool hasPort = false;
        if (!NetSplitHostPort(rest, &host, &port, &hasPort)) {
            error = "the target '" + std::string(text) +
                    "' is not HOST[:PORT] (an IPv6 address goes in brackets: [::1]:PORT)";
            return false;
        }
        if (!hasPort) {
            if (defaultPort == 0) {
                error = "the target '" + std::string(text) +
                        "' needs a port (tcp://HOST:PORT, tcp://[IPV6]:PORT)";
                return false;
            }
            options.Host = host;
            options.NetPort = defaultPort;
            return true;
        }
        // With a port, the text is split again by ParseHostPort, which also checks the port's
        // range.
        return ParseHostPort("the target", rest, options.Host, options.NetPort, error);
    };
    if (text.starts_with("telnet://")) {
        options.Kind = TTargetKind::Telnet;
        return hostPort("telnet://", 23);
    }
    if (text.starts_with("tcp://")) {
        options.Kind = TTargetKind::Tcp;
        return hostPort("tcp://", 0);
    }
    // Any text starting with '/' is taken as a device path as it stands; whether it exists is not
    // checked here.
    if (text.starts_with("/")) {
        options.Kind = TTargetKind::Serial;
        options.DevicePath = std::string(text);
        return true;
    }
    // Any result outside 1 .. MaxComNumber counts as not a COM name, and the text falls through to
    // the unknown-target error.
    const int n = ComNumberFromDeviceName(text);
    if (n >= 1 && n <= MaxComNumber) {
        options.Kind = TTargetKind::Serial;
        options.ComNumber = n;
        return true;
    }
    error = "unknown target '" + std::string(text) +
            "' (write COM<n>, a device path, telnet://HOST[:PORT] or tcp://HOST:PORT)";
    return false;
}

// Reads a data-bit digit, a parity letter of either case, then the stop bits as the rest of the
// text. "8N1" gives 8, pNone and 1. "5E1.5" gives 5, pEven and 15, where 15 stands for one and a
// half stop bits.
bool ParseFraming(std::string_view text, TCliOptions& options, std::string& error) {
    auto bad = [&] {
        error =
            "--framing wants data bits 5-8, parity N/O/E/M/S and stop bits 1/1.5/2 "
            "(e.g. 8N1), not '" +
            std::string(text) + "'";
        return false;
    };
    // Checks the length first, so text[1] below is always present; at least three characters are
    // needed, e.g. "8N1".
    if (text.size() < 3 || text[0] < '5' || text[0] > '8') return bad();
    const int dataBits = text[0] - '0';
    TParity parity = pNone;
    switch (text[1]) {
        case 'N':
        case 'n':
            parity = pNone;
            break;
        case 'O':
        case 'o':
            parity = pOdd;
            break;
        case 'E':
        case 'e':
            parity = pEven;
            break;
        case 'M':
        case 'm':
            parity = pMark;
            break;
        case 'S':
        case 's':
            parity = pSpace;
            break;
        default:
            return bad();
    }
    const std::string_view stop = text.substr(2);
    int stopBits = 0;
    if (stop == "1") {
        stopBits = 1;
    } else if (stop == "2") {
        stopBits = 2;
    } else if (stop == "1.5") {
        stopBits = 15;
    } else {
        return bad();
    }
    // One and a half stop bits exist only with 5 data bits, and with 5 data bits the line
    // always has one and a half.
    if ((stopBits == 15) != (dataBits == 5)) {
        error = "--framing " + std::string(text) +
                ": one and a half stop bits go with 5 data bits, and only they (write 5" +
                std::string(1, text[1]) + "1.5)";
        return false;
    }
    // The options are written only after every check, so a bad --framing leaves the earlier
    // framing untouched.
    options.DataBits = dataBits;
    options.Parity = parity;
    options.StopBits = stopBits;
    return true;
}

namespace {

// Reads the arguments left to right in one pass. Checks that depend on several options run after
// the loop, because the options may come in any order. --socks4a is only noted here and applied
// once it is known whether --socks4 was given.
bool ParseArguments(std::span<const std::string> args, TCliOptions& options, std::string& error) {
    bool socks4a = false;
    bool haveSocks4 = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The option's value: the next argument, or what follows '=' in --name=value.
        std::string inlineValue;
        std::string name = arg;
        bool hasInline = false;
        // Only "--" options split at '=': "-b=9600" stays one name and ends as an unknown option.
        if (arg.starts_with("--")) {
            if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
                hasInline = true;
            }
        }
        // Without "=value" this takes the next argument whatever it is, so "-b --flow" reads
        // "--flow" as the rate and fails there.
        auto value = [&](std::string& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = name + " wants a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Flags refuse "=value", e.g. "--quiet=1".
        auto flag = [&] {
            if (hasInline) {
                error = name + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        if (name == "-h" || name == "--help") {
            if (!flag()) return false;
            options.Help = true;
        } else if (name == "--version") {
            if (!flag()) return false;
            options.Version = true;
        } else if (name == "--list") {
            if (!flag()) return false;
            options.List = true;
        } else if (name == "-b" || name == "--baud") {
            if (!value(v)) return false;
            std::uint64_t rate = 0;
            // The rate must be 50 .. 4000000, so the cast below fits in int32.
            if (!ParseUnsigned(v, 4000000, rate) || rate < 50) {
                error = "-b wants a rate of 50 .. 4000000 bit/s, not '" + v + "'";
                return false;
            }
            options.Baud = static_cast<std::int32_t>(rate);
        } else if (name == "--framing") {
            if (!value(v) || !ParseFraming(v, options, error)) return false;
        } else if (name == "--flow") {
            if (!value(v)) return false;
            if (v == "none") {
                options.Flow = TFlowControl::None;
            } else if (v == "rtscts") {
                options.Flow = TFlowControl::RtsCts;
            } else if (v == "xonxoff") {
                options.Flow = TFlowControl::XonXoff;
            } else {
                error = "--flow wants none, rtscts or xonxoff, not '" + v + "'";
                return false;
            }
        } else if (name == "--dtr") {
            if (!value(v) || !ParseOnOff(name, v, options.Dtr, error)) return false;
        } else if (name == "--rts") {
            if (!value(v) || !ParseOnOff(name, v, options.Rts, error)) return false;
        } else if (name == "--half-close") {
            if (!flag()) return false;
            options.HalfClose = true;
        } else if (name == "--reconnect") {
            if (!flag()) return false;
            options.Reconnect = true;
        } else if (name == "--listen") {
            if (!value(v)) return false;
            // PORT (every local address of both families), ADDRESS:PORT or [IPV6]:PORT.
            std::uint16_t port = 0;
            std::string host;
            // A value of digits only is a bare port on every local address. An empty value also
            // lands here and then fails in ParsePortNumber.
            const bool portOnly = v.find_first_not_of("0123456789") == std::string::npos;
            // Both branches end in this one message, which replaces the more specific message
            // ParseHostPort may have written.
            if (portOnly ? !ParsePortNumber(v, port) : !ParseHostPort(name, v, host, port, error)) {
                error =
                    "--listen wants PORT or ADDRESS:PORT ([IPV6]:PORT) with a port of 1 .. "
                    "65535, not '" +
                    v + "'";
                return false;
            }
            // Refuses --listen after a target; the target branch below refuses a target after
            // --listen.
            if (options.Kind != TTargetKind::None) {
                error = "--listen and a target cannot be used together";
                return false;
            }
            options.Kind = TTargetKind::Listen;
            options.NetPort = port;
            options.ListenHost = host;
            // A readable Target is kept for messages, such as the "more than one target" error.
            options.Target = "--listen " + v;
        } else if (name == "--socks4" || name == "--socks5") {
            if (!value(v) || !ParseHostPort(name, v, options.SocksHost, options.SocksPort, error)) {
                return false;
            }
            // A second proxy option fails whether it is the same kind or the other one.
            if (options.Socks != svNone) {
                error = "give one proxy only (--socks4 or --socks5)";
                return false;
            }
            options.Socks = name == "--socks4" ? svSocks4 : svSocks5;
            haveSocks4 = name == "--socks4";
        } else if (name == "--socks4a") {
            if (!flag()) return false;
            socks4a = true;
        } else if (name == "--socks-user") {
            if (!value(v)) return false;
            // The user name is limited to 1 .. 255 characters; the check counts bytes, not
            // characters of a multi-byte encoding.
            if (v.empty() || v.size() > 255) {
                error = "--socks-user wants a name of 1 .. 255 characters";
                return false;
            }
            options.SocksUser = v;
        } else if (name == "--connect-timeout") {
            if (!value(v) || !ParseMs(name, v, options.ConnectTimeoutMs, error)) return false;
        } else if (name == "--send" || name == "--expect") {
            if (!value(v)) return false;
            TScriptStep step{
                name == "--send" ? TScriptStep::TKind::Send : TScriptStep::TKind::Expect, {}};
            if (!DecodeEscapes(v, step.Text, error)) {
                // The escape error is prefixed with the option, e.g. "--send: unknown escape \q
                // ...".
                error.insert(0, name + ": ");
                return false;
            }
            // An empty --send is allowed, which still sends the --line-end when one is given; an
            // empty --expect would match at once, so it is refused.
            if (step.Kind == TScriptStep::TKind::Expect && step.Text.empty()) {
                error = "--expect wants a text that is not empty";
                return false;
            }
            // Marks that the script sends on its own; an --expect alone leaves HasSend false.
            if (step.Kind == TScriptStep::TKind::Send) options.HasSend = true;
            options.Steps.push_back(std::move(step));
        } else if (name == "--upload" || name == "--download") {
            if (!value(v)) return false;
            const bool upload = name == "--upload";
            const std::optional<TTransferProtocol> protocol = ParseTransferProtocol(v);
            if (!protocol) {
                error = name;
                error += " wants a protocol: xmodem, xmodem1k, ymodem or zmodem, not '" + v + "'";
                return false;
            }
            TScriptStep step{upload ? TScriptStep::TKind::Upload : TScriptStep::TKind::Download,
                             {},
                             *protocol,
                             {}};
            // The files are the arguments up to the next one that starts with '-' (a download
            // takes one at most); a "--" ends the list without being an option itself (a
            // target may follow it).
            while (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
                step.Files.push_back(args[++i]);
                if (!upload) break;
            }
            if (i + 1 < args.size() && args[i + 1] == "--") ++i;
            const std::string proto(TransferProtocolKey(*protocol));
            // After the list is read: an upload needs a file, only protocols that take several
            // files may have more than one, and a protocol whose sender gives no name needs a file
            // to download into.
            if (upload && step.Files.empty()) {
                error = "--upload " + proto + " wants the files to send after it";
                return false;
            }
            if (upload && step.Files.size() > 1 && !TransferTakesSeveralFiles(*protocol)) {
                error =
                    "--upload " + proto + " sends one file only (ymodem and zmodem send several)";
                return false;
            }
            if (!upload && step.Files.empty() && TransferReceiverNamesFile(*protocol)) {
                error = "--download " + proto +
                        " wants the file to write after it (the sender sends no name)";
                return false;
            }
            // An empty argument such as "" would otherwise become a file name.
            for (const std::string& file : step.Files) {
                if (file.empty()) {
                    error = name + " wants file names that are not empty";
                    return false;
                }
            }
            // A transfer takes the line: standard input is not sent meanwhile.
            options.HasSend = true;
            options.Steps.push_back(std::move(step));
        } else if (name == "--overwrite") {
            if (!flag()) return false;
            options.Overwrite = true;
        } else if (name == "-q" || name == "--quiet") {
            if (!flag()) return false;
            options.Quiet = true;
        } else if (name == "--line-end") {
            if (!value(v)) return false;
            if (v == "cr") {
                options.LineEnd = TLineEnd::Cr;
            } else if (v == "lf") {
                options.LineEnd = TLineEnd::Lf;
            } else if (v == "crlf") {
                options.LineEnd = TLineEnd::CrLf;
            } else {
                error = "--line-end wants cr, lf or crlf, not '" + v + "'";
                return false;
            }
        } else if (name == "--timeout") {
            if (!value(v) || !ParseMs(name, v, options.TimeoutMs, error)) return false;
        } else if (name == "--idle") {
            if (!value(v) || !ParseMs(name, v, options.IdleMs, error)) return false;
        } else if (name == "--capture") {
            if (!value(v)) return false;
            options.CapturePath = v;
        } else if (name == "--trace") {
            if (!value(v)) return false;
            options.TracePath = v;
        } else if (name == "--log") {
            if (!value(v)) return false;
            options.LogPath = v;
        } else if (arg.starts_with("-") && arg != "-") {
            error = "unknown option '" + name + "'";
            return false;
        } else {
            // Any argument that is not an option is a target, so a second one fails here with both
            // texts quoted.
            if (options.Kind != TTargetKind::None) {
                error =
                    options.Kind == TTargetKind::Listen
                        ? "--listen and a target cannot be used together"
                        : "more than one target given ('" + options.Target + "' and '" + arg + "')";
                return false;
            }
            if (!ParseTarget(arg, options, error)) return false;
        }
    }
    // --help, --version and --list end the checks: no target is needed, and later cross-checks are
    // skipped.
    if (options.Help || options.Version || options.List) return true;
    if (options.Kind == TTargetKind::None) {
        error =
            "no target given (COM<n>, a device path, telnet://HOST[:PORT], "
            "tcp://HOST:PORT or --listen PORT)";
        // An upload list may have swallowed the target: in "--upload zmodem f COM1", COM1 becomes
        // a second file, so the hint is added to the error.
        const bool transfers =
            std::any_of(options.Steps.begin(), options.Steps.end(), [](const auto& s) {
                return s.Kind == TScriptStep::TKind::Upload ||
                       s.Kind == TScriptStep::TKind::Download;
            });
        if (transfers) {
            error +=
                "; --upload and --download take the arguments after them: give the target "
                "first, or end the list with --";
        }
        return false;
    }
    // --socks4a upgrades an earlier --socks4 to svSocks4a; it is refused with --socks5 or with no
    // proxy.
    if (socks4a) {
        if (!haveSocks4) {
            error = "--socks4a goes with --socks4 HOST:PORT";
            return false;
        }
        options.Socks = svSocks4a;
    }
    // Runs after the socks4a upgrade, so only plain SOCKS 4 refuses a numeric IPv6 host; a host
    // name is left to the proxy or resolver.
    TSockAddr numeric;
    if (options.Socks == svSocks4 && NetParseNumericAddress(options.Host, &numeric) &&
        numeric.Family == NetAfInet6) {
        error = "SOCKS 4 carries IPv4 addresses only, not '" + options.Host +
                "'; use --socks4a or --socks5";
        return false;
    }
    const bool network = options.Kind == TTargetKind::Telnet || options.Kind == TTargetKind::Tcp;
    // Serial and --listen targets take no proxy.
    if (options.Socks != svNone && !network) {
        error = "a SOCKS proxy is for telnet:// and tcp:// targets only";
        return false;
    }
    if (!options.SocksUser.empty() && options.Socks == svNone) {
        error = "--socks-user goes with a proxy (--socks4 or --socks5)";
        return false;
    }
    // --listen counts as a network connection here, but not for the proxy check above.
    if (options.HalfClose && options.Kind != TTargetKind::Tcp &&
        options.Kind != TTargetKind::Telnet && options.Kind != TTargetKind::Listen) {
        error = "--half-close is for network connections only";
        return false;
    }
    if (options.Reconnect && options.Kind != TTargetKind::Serial) {
        error = "--reconnect is for serial ports only";
        return false;
    }
    return true;
}

}  // namespace

// On failure, options may already hold values parsed before the failing argument; only the return
// value and error tell the result.
bool ParseCliOptions(std::span<const std::string> args, TCliOptions& options, std::string& error) {
    error.clear();
    if (ParseArguments(args, options, error)) return true;
    // The reason quotes what was given: control characters in it would break the one line.
    for (char& c : error) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    // Makes sure the caller always gets a reason to show when parsing fails.
    if (error.empty()) error = "the command line cannot be used";
    return false;
}

// A raw string literal: backslashes such as "\r" in the help appear as written, not as control
// characters.
std::string UsageText() {
    return R"(Usage: vantor-cli [OPTIONS] TARGET
       vantor-cli [OPTIONS] --listen [ADDRESS:]PORT
       vantor-cli --list | --version | --help

Connects a serial port or a Telnet/TCP host to this terminal or to a script.

Targets:
  COM<n>                  a COM port of Vantor's table (COM11 is /dev/ttyUSB0)
  /dev/ttyUSB0            a serial device by its path
  telnet://HOST[:PORT]    a Telnet host (port 23 by default)
  tcp://HOST:PORT         a raw TCP connection (no Telnet processing)
                          (HOST: a name, an IPv4 address or an IPv6 address
                          in brackets: tcp://[::1]:2323)
  --listen [ADDRESS:]PORT wait on a TCP port for one client (raw); without an
                          address on every local address, IPv4 and IPv6

Serial options:
  -b, --baud RATE         bit rate (default 115200)
  --framing 8N1           data bits 5-8, parity N/O/E/M/S, stop bits 1/1.5/2
  --flow none|rtscts|xonxoff   flow control (default none)
  --dtr on|off, --rts on|off   modem outputs after opening (default on)
  --reconnect             when the device vanishes, wait for it and reopen it

Network options:
  --socks4 HOST:PORT      connect through a SOCKS 4 proxy (--socks4a: the proxy
                          looks the host name up)
  --socks5 HOST:PORT      connect through a SOCKS 5 proxy
  --socks-user NAME       proxy user; the SOCKS 5 password is taken from the
                          variable VANTOR_SOCKS_PASSWORD or asked for on the
                          terminal, never from the command line
  --connect-timeout MS    limit for making the connection (default 10000)
  --half-close            when standard input ends, end the sending direction
                          once all is sent (the peer reads end of file) and
                          wait for the peer to close

Script mode (standard input is not a terminal, or --send/--expect is given):
  --send TEXT             send TEXT (then the --line-end, when one is given)
  --expect TEXT           wait for TEXT from the peer (repeatable; --send and
                          --expect run in the order given)
  --timeout MS            limit for each --expect (default 10000)
  --line-end cr|lf|crlf   line ends of the input are sent as this
  --idle MS               end after MS milliseconds without received bytes
  --upload PROTO FILE...  send files (PROTO: xmodem, xmodem1k, ymodem, zmodem;
                          several files with ymodem and zmodem). The files are
                          the arguments up to the next one starting with '-'
                          ("--" ends the list; give the target before it)
  --download PROTO [DIR|FILE]  receive files: with xmodem into FILE (needed,
                          the sender sends no name), with ymodem and zmodem
                          under the sender's names into DIR (default: the
                          current folder)
  --overwrite             received files replace existing ones of their name
                          (otherwise stored as NAME.1, NAME.2, ...)
  -q, --quiet             no progress and no line per transferred file
  Texts know the escapes \r \n \t \e \0 \\ \xHH. Without --send, --upload and
  --download, standard input is sent. Received bytes go to standard output
  unchanged, except during a transfer (they are its protocol). Progress goes to
  standard error when it is a terminal.

Interactive mode (standard input is a terminal): the terminal is raw, bytes pass
both ways unchanged. Ctrl-A then: x quit, b send break, d toggle DTR, g toggle
RTS, e toggle local echo, s send files, r receive files (both ask for the
protocol and the files; Ctrl-C or Ctrl-A cancels a transfer), h help, Ctrl-A
send a Ctrl-A.

Diagnosis:
  --capture FILE          also write the received bytes to FILE
  --trace FILE            write the port's trace to FILE when it closes
  --log FILE              write the port's event log to FILE when it closes
  --list                  list the serial ports present (none is opened)
  --version, --help

Exit codes:
  0  done (every expectation met, or the session ended normally)
  1  runtime error (a file that cannot be written, ...)
  2  usage error (the command line is wrong)
  3  connection failed (port cannot be opened, host unknown, refused, proxy)
  4  an expectation timed out
  5  connection lost (device vanished, peer closed while expectations pending)
  6  standard output was closed
  7  a file transfer failed (cancelled, refused, timed out, line lost)
 128+N  ended by signal N (SIGTERM, SIGHUP, SIGINT in script mode)
)";
}

}  // namespace vantor::cli
