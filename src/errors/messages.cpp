// The message table and the lookup of a message for a number.
#include "errors/messages.h"

#include <array>
#include <cstdlib>

#include "platform/sys_error.h"

namespace vantor {
namespace {

using Rec = TMessageNumberLookupRecord;

// Sorted by the absolute value of the number, strictly ascending (checked below). An empty text
// means "no text of its own": the lookup then asks the system.
constexpr auto messageTable = std::to_array<Rec>({
    {0, "OK"},

    // File and device I/O errors.
    {-2, "File not found"},
    {-3, "Path not found"},
    {-4, "Too many open files"},
    {-5, "File access denied"},
    {-6, "Invalid file handle"},
    {-8, "Insufficient memory"},
    {-15, "Invalid drive"},
    {-18, "No more files"},
    {-100, "Attempt to read beyond end of file"},
    {-101, "Disk is full"},
    {-102, "File/device not assigned"},
    {-103, "File/device not open"},
    {-104, "File/device not open for input"},
    {-105, "File/device not open for output"},
    {-150, "Disk is write-protected"},
    {-151, "Unknown disk unit"},
    {-152, "Drive is not ready"},
    {-153, "Unknown command"},
    {-154, "Data error"},
    {-155, "Bad request structure length"},
    {-156, "Seek error"},
    {-157, "Unknown media type"},
    {-158, "Disk sector not found"},
    {-159, "Printer is out of paper"},
    {-160, "Device write error"},
    {-161, "Device read error"},
    {-162, "General failure"},

    // General.
    {-1001, "Bad handle passed to com function"},
    {-1002, "Bad argument passed to function"},
    {-1003, "Got quit message"},
    {-1004, "Terminal buffer greater than 65521"},
    {-1005, "ComPort component not assigned"},
    {-1006, "Internal error creating window class"},
    {-1007, "Modem component not assigned"},
    {-1008, "Phonebook component not assigned"},
    {-1009, "Component not compatible with WinSock"},

    // Opening a port.
    {-2001, "ie_BadId - Specified comport doesn't exist"},
    {-2002, "ie_Baudrate - unsupported baud rate"},
    {-2003, "ie_Bytesize - invalid byte size"},
    {-2004, "ie_Default - error in default parameters"},
    {-2005, "ie_Hardware - Specified comport in use"},
    {-2006, "ie_Memory - unable to allocate queues"},
    {-2007, "ie_NOpen - device not open"},
    {-2008, "ie_Open - device already open"},
    {-2009, "No more handles, can't open port"},
    {-2010, "No timers available"},
    {-2011, "The ComNumber property of the ZEzaDarAzev has not been set"},
    {-2012, "Comport was not opened by Tapi"},

    // Serial I/O, buffers, trace and log.
    {-3001, "No device layer specified"},
    {-3002, "Function not supported by driver"},
    {-3003, "EnableCommNotification failed"},
    {-3004, "Failed to put entire block"},
    {-3005, "Failed to get entire block"},
    {-3006, "Output buffer too small for block"},
    {-3007, "Buffer is empty"},
    {-3008, "Tracing not enabled"},
    {-3009, "Logging not enabled"},
    {-3010, "Base address not set"},

    // Triggers.
    {-5001, "No more trigger slots"},
    {-5002, "Data trigger too long"},
    {-5003, "Bad trigger handle"},

    // Data packets.
    {-5501, "Start string is empty"},
    {-5502, "Packet size cannot be smaller than start string"},
    {-5503, "CharCount packets must have an end-condition"},
    {-5504, "End string is empty"},
    {-5505, "Packet size cannot be zero"},
    {-5506, "Packet too long"},

    // Socket component.
    {9002, "Error loading Winsock DLL"},
    {9003, "Incorrect version of Winsock"},
    {9004, "Winsock not initialized - %s"},
    {9005, "Specified port is not valid"},
    {9006, "Cannot change parameter while socket is connected"},
    {9007, "Cannot resolve destination address"},

    // SOCKS negotiation.
    {9008, "SOCKS 4 proxy: request rejected or failed"},
    {9009,
     "SOCKS 4 proxy: request rejected, the proxy cannot reach the identd service of this machine"},
    {9010, "SOCKS 4 proxy: request rejected, identd reported a different user id"},
    {9011,
     "SOCKS proxy: negotiation failed (request refused, credentials not accepted or reply not "
     "understood)"},
    {9012, "SOCKS 5 proxy: general server failure"},
    {9013, "SOCKS 5 proxy: connection not allowed by the proxy's rules"},
    {9014, "SOCKS 5 proxy: network unreachable"},
    {9015, "SOCKS 5 proxy: destination host unreachable"},
    {9016, "SOCKS 5 proxy: connection refused by the destination"},
    {9017, "SOCKS 5 proxy: time to live expired"},
    {9018, "SOCKS 5 proxy: command not supported"},
    {9019, "SOCKS 5 proxy: address type not supported"},
    {9020, "SOCKS 5 proxy: the reply holds an IPv6 address, which is not supported"},
    {9021, "SOCKS 5 proxy: the reply holds an unknown address type"},

    // Winsock error numbers.
    {10000, ""},
    {10004, "Interrupted function call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Unknown error"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Warning : the socket would block on this call"},
    {10036, "A blocking call is in progress"},
    {10037, "WSAEALREADY: watch out, Al is ready"},
    {10038, "Socket descriptor is (1) not a socket, or (2) is of wrong type"},
    {10039, "The destination address is required for this operation"},
    {10040, "The datagram was too large to fit into the buffer and was truncated"},
    {10041, "WSAEPROTOTYPE"},
    {10042, "The option is unknown or not supported"},
    {10043, "Either (1) not enough buffer space to create socket (2) protocol not supported"},
    {10044, "Specified socket type not supported in this address family"},
    {10045, "Operation is not supported by this socket"},
    {10046, "Specified protocol family is not supported"},
    {10047, "Specified address family is not supported by this protocol"},
    {10048, "The address is already in use for this operation"},
    {10049, "The address is not available from this machine"},
    {10050, "The network subsystem has failed"},
    {10051, "The network is unreachable from this machine at this time"},
    {10052, "The network has been reset"},
    {10053, "The virtual circuit has been aborted due to timeout, etc"},
    {10054, "The virtual circuit has been reset by the partner"},
    {10055, "The descriptor is not a socket, or no buffer space is available"},
    {10056, "The socket is already connected"},
    {10057, "The socket is not connected"},
    {10058, "The socket has been shutdown"},
    {10059, "WSAETOOMANYREFS"},
    {10060, "The operation timed out"},
    {10061, "The attempt to connect was forcibly refused"},
    {10062, "WSAELOOP: see WSAELOOP"},
    {10063, "The name is too long"},
    {10064, "The host machine is down"},
    {10065, "The host machine is unreachable"},
    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10091, "Network subsystem unusable"},
    {10092, "Version requested by WSAStartUp not supported by loaded Winsock DLL"},
    {10093, "WSAStartUp not yet called"},
    {10101, "WSAEDISCON"},
    {11001, "Host not found"},
    {11002, "Host not found, or SERVERFAIL, can try again"},
    {11003, "Non recoverable errors, FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, but no data record of requested type"},

    // Log dump: event types (15001 + kind).
    {15001, "No event"},
    {15002, "Dispatch"},
    {15003, "Trigger"},
    {15004, "Error"},
    {15005, "Thread"},
    {15006, "TrigAllc"},
    {15007, "TrigDisp"},
    {15008, "TrgHdAlc"},
    {15009, "TrgHdDsp"},
    {15010, "TrDatChg"},
    {15011, "Telnet"},
    {15012, "Fax"},
    {15013, "XModem"},
    {15014, "YModem"},
    {15015, "ZModem"},
    {15016, "Kermit"},
    {15017, "Ascii"},
    {15018, "BPlus"},
    {15019, "Packet"},
    {15020, "User"},
    {15021, "Script"},

    // Log dump: sub-types (15100 + sub-type; the dump prints sub-type 0 as an empty text).
    {15100, ""},
    {15101, "ReadCom"},
    {15102, "WriteCom"},
    {15103, "Line status"},
    {15104, "Modem status"},
    {15105, "Avail"},
    {15106, "Timer"},
    {15107, "Data"},
    {15108, "Status"},
    {15109, "Start"},
    {15110, "Exit"},
    {15111, "Sleep"},
    {15112, "Wake"},
    {15113, "Data"},
    {15114, "Timer"},
    {15115, "Status"},
    {15116, "Avail"},
    {15117, "Window"},
    {15118, "Procedure"},
    {15119, "Method"},
    {15120, "Sent WILL"},
    {15121, "Sent WON'T"},
    {15122, "Sent DO"},
    {15123, "Sent DON'T"},
    {15124, "Recv WILL"},
    {15125, "Recv WON'T"},
    {15126, "Recv DO"},
    {15127, "Recv DON'T"},
    {15128, "Command"},
    {15129, "Sent Term"},
    {15342, "Enable"},
    {15343, "Disable"},
    {15344, "StringPacket"},
    {15345, "SizePacket"},
    {15346, "PcktTimeout"},
    {15347, "StartStr"},
    {15348, "EndStr"},
    {15349, "Idle"},
    {15350, "Waiting"},
    {15351, "Collecting"},
    {15352, "Status Queued"},
    {15353, "Data Queued"},
    {15354, "Data Written"},
    {15355, "ZSInit"},
    {15356, "CheckSInit"},

    // Log dump: column headers.
    {15501, "Time      Type      SubType       Data      OtherData"},
    {15502, "--------  --------  ------------  --------  ---------"},

    // Log dump: modem-status bit names (15601 + bit).
    {15601, "DCTS "},
    {15602, "DDSR "},
    {15603, "TERI "},
    {15604, "DDCD "},
    {15605, "CTS "},
    {15606, "DSR "},
    {15607, "RI "},
    {15608, "DCD "},

    // Log dump: Telnet option names (15700 + option).
    {15700, "Binary"},
    {15701, "Echo"},
    {15702, "Reconnection"},
    {15703, "Supress Go Ahead"},
    {15704, "Approx Msg Size"},
    {15705, "Status"},
    {15706, "Timing Mark"},
    {15707, "Remote Trans & Echo"},
    {15708, "Output Line Width"},
    {15709, "Output Page Size"},
    {15710, "Output C/R Disp"},
    {15711, "Output Horz Tabs"},
    {15712, "Output Horz Tab Disp"},
    {15713, "Output FF Disp"},
    {15714, "Output Vert Tabs"},
    {15715, "Output Vert Tab Disp"},
    {15716, "Output Linefeed Disp"},
    {15717, "Extended ASCII"},
    {15718, "Logout"},
    {15719, "Byte Macro"},
    {15720, "Data Entry Terminal"},
    {15721, "SUPDUP"},
    {15722, "SUPDUP Output"},
    {15723, "Send Location"},
    {15724, "Terminal Type"},
    {15725, "End of Record"},
    {15726, "TACACS User ID"},
    {15727, "Output Marking"},
    {15728, "Terminal Loc Num"},
    {15729, "Telnet3270 Regime"},
    {15730, "X.3 PAD"},
    {15731, "Neg Window Size"},
    {15732, "Terminal Speed"},
    {15733, "Flow Control"},
    {15734, "LineMode"},
    {15735, "X Display Location"},
    {15736, "Environment"},
    {15737, "Authentication"},
    {15738, "Telnet code 38"},
    {15739, "New Environment"},
    {15740, "Telnet code 40"},
    {15741, "Telnet code 41"},
    {15742, "Character Set"},
});

constexpr std::int32_t AbsNumber(std::int32_t n) {
    return n < 0 ? -n : n;
}

constexpr bool StrictlyAscending() {
    for (std::size_t i = 1; i < messageTable.size(); ++i) {
        if (AbsNumber(messageTable[i - 1].Number) >= AbsNumber(messageTable[i].Number)) {
            return false;
        }
    }
    return true;
}
static_assert(StrictlyAscending(), "message table must be sorted by absolute number");

// Binary search by absolute number; the empty text when there is no entry.
std::string_view LookUp(std::int32_t n) {
    int low = 0;
    int high = static_cast<int>(messageTable.size()) - 1;
    while (high >= low) {
        const int probe = (low + high) / 2;
        const std::int32_t probed = AbsNumber(messageTable[static_cast<std::size_t>(probe)].Number);
        if (probed == n) {
            return messageTable[static_cast<std::size_t>(probe)].Text;
        }
        if (probed > n) {
            high = probe - 1;
        } else {
            low = probe + 1;
        }
    }
    return {};
}

}  // namespace

std::span<const TMessageNumberLookupRecord> MessageTable() {
    return messageTable;
}

std::string MessageForCode(std::int32_t code) {
    // Numbers are 16-bit: the lookup takes the low 16 bits as a signed value.
    const auto code16 = static_cast<std::int16_t>(code);
    const std::int32_t n = AbsNumber(code16);

    const std::string_view text = LookUp(n);
    if (!text.empty()) {
        return std::string(text.substr(0, MaxMessageLength));
    }
    std::string system = SystemErrorText(n);
    if (system.size() > MaxMessageLength) {
        system.resize(MaxMessageLength);
    }
    return system.empty() ? std::string() : CleanMessageText(system);
}

std::string CleanMessageText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const char c = static_cast<unsigned char>(ch) < 32 ? ' ' : ch;
        if (c == ' ' && !result.empty() && result.back() == ' ') {
            continue;  // one blank of a run is enough
        }
        result.push_back(c);
    }
    return result;
}

}  // namespace vantor
