// TCP sockets over IPv4 and IPv6, non-blocking, with Winsock error numbers.
//
// Every call that fails returns -1 (or the value named below) and leaves the Winsock error
// number of the failure (10035 would block, 10061 refused, ...) as the calling thread's last
// socket error, which NetLastError() reads, so the error table of the system applies
// unchanged. Sockets are created non-blocking and close-on-exec; sends never raise SIGPIPE.
// Addresses and ports in TSockAddrIn are in network byte order, as on the wire.
//
// The functions on TSockAddrIn are the IPv4 interface and stay IPv4 only; TSockAddr and the
// functions taking it (named beside them) carry either family.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

using TSocket = int;
inline constexpr TSocket InvalidSocket = -1;

// The 16-byte IPv4 socket address: family, port and address in network order, 8 zero bytes.
struct TSockAddrIn {
    std::uint16_t Family = 0;
    std::uint16_t Port = 0;
    std::uint32_t Address = 0;
    std::uint8_t Zero[8] = {};
};
static_assert(sizeof(TSockAddrIn) == 16);

inline constexpr std::uint16_t NetAfInet = 2;
// IPv6 in the numbering of the socket library.
inline constexpr std::uint16_t NetAfInet6 = 23;
inline constexpr int NetSockStream = 1;
inline constexpr std::uint32_t NetInAddrAny = 0;
inline constexpr std::uint32_t NetInAddrNone = 0xFFFFFFFFu;

// Socket option levels and names in the numbering of the socket library.
inline constexpr int NetSolSocket = 0xFFFF;
inline constexpr int NetSoReuseAddr = 0x0004;
inline constexpr int NetSoKeepAlive = 0x0008;
inline constexpr int NetSoLinger = 0x0080;
inline constexpr int NetSoSndBuf = 0x1001;
inline constexpr int NetSoRcvBuf = 0x1002;
inline constexpr int NetIpProtoTcp = 6;
inline constexpr int NetTcpNoDelay = 0x0001;

// Flags of NetRecv / NetSend in the numbering of the socket library.
inline constexpr int NetMsgOob = 0x1;
inline constexpr int NetMsgPeek = 0x2;

// Winsock error numbers that callers test for.
inline constexpr int WsaEIntr = 10004;
inline constexpr int WsaEBadF = 10009;
inline constexpr int WsaEInval = 10022;
inline constexpr int WsaEWouldBlock = 10035;
inline constexpr int WsaEInProgress = 10036;
inline constexpr int WsaENotSock = 10038;
inline constexpr int WsaEDestAddrReq = 10039;
inline constexpr int WsaENoProtoOpt = 10042;
inline constexpr int WsaEAfNoSupport = 10047;
inline constexpr int WsaEAddrInUse = 10048;
inline constexpr int WsaENetReset = 10052;
inline constexpr int WsaEConnAborted = 10053;
inline constexpr int WsaEConnReset = 10054;
inline constexpr int WsaENotConn = 10057;
inline constexpr int WsaETimedOut = 10060;
inline constexpr int WsaEConnRefused = 10061;
inline constexpr int WsaHostNotFound = 11001;

// A socket address of either family: IPv4 (Address4 in network order) or IPv6 (the 16
// address bytes as on the wire, and the scope, the interface number of a link-local address).
// The port is in network order.
struct TSockAddr {
    std::uint16_t Family = 0;
    std::uint16_t Port = 0;
    std::uint32_t Address4 = 0;
    std::array<std::uint8_t, 16> Address6{};
    std::uint32_t ScopeId = 0;
    bool operator==(const TSockAddr&) const = default;
};

// The IPv4 address as a TSockAddr.
TSockAddr NetSockAddrFromIn(const TSockAddrIn& address);
// The IPv4 form of an address: an IPv4 address, or an IPv4 address that an IPv6 socket shows
// mapped (::ffff:a.b.c.d). False for any other address (then *address is left alone).
bool NetSockAddrToIn(const TSockAddr& source, TSockAddrIn* address);
// Any local address of the family (0.0.0.0 or ::) with the port in network order.
TSockAddr NetAnyAddress(std::uint16_t family, std::uint16_t port);

// The last socket error of the calling thread (0 after a successful call is not promised).
int NetLastError();
void NetSetLastError(int code);

// The socket interface is built into the system: it is always present and at version 1.1.
// Returns 0 when it is usable and stores the version it offers (major in the low byte).
int NetStartup(std::uint16_t* version);

std::uint16_t NetHostToNetShort(std::uint16_t value);
std::uint16_t NetToHostShort(std::uint16_t value);
std::uint32_t NetHostToNetLong(std::uint32_t value);
std::uint32_t NetToHostLong(std::uint32_t value);

// A dotted IPv4 address (the classic forms a.b.c.d, a.b.c, a.b, a, decimal, octal or hex
// parts) in network order; NetInAddrNone when the text is not one. The whole text must be the
// address: text before or after it (a blank included) and texts longer than 15 characters are
// rejected.
std::uint32_t NetParseDottedAddress(std::string_view text);
// The first IPv4 address of a host name (or dotted address) in network order; 0 when the
// name cannot be resolved. Blocks the calling thread for as long as the resolver takes.
std::uint32_t NetLookupHost(std::string_view name);
// Main thread: the same look-up run on a worker thread while the calling thread keeps
// processing its messages (posted messages, timers, socket notices), as every wait of the
// main thread does. The result and the last socket error are those of NetLookupHost. When
// cancel() turns true first, the look-up is given up at once: 0 is returned and *cancelled is
// set; the worker's late result is dropped when it comes.
std::uint32_t NetLookupHostProcessing(std::string_view name, const std::function<bool()>& cancel,
                                      bool* cancelled);

// A numeric address of either family: a dotted IPv4 address as NetParseDottedAddress reads
// it, or an IPv6 address, alone or in brackets ("::1", "[::1]"), with a scope after '%' for a
// link-local one ("fe80::1%eth0"). False when the text is not one (a host name, say).
bool NetParseNumericAddress(std::string_view text, TSockAddr* address);
// Splits "HOST:PORT", "[IPV6]:PORT", "[IPV6]", "HOST" and a bare IPv6 address (more than one
// colon, no brackets: all of it is the host). The port is whatever follows the last colon
// (it may be empty: the caller judges it); hasPort says whether there was one. False for
// misplaced brackets ("[::1", "::1]", "[::1]x", "[]", "a[b]") and an empty host.
bool NetSplitHostPort(std::string_view text, std::string* host, std::string* port, bool* hasPort);

// The resolver behind every host look-up: the IPv4 addresses of a name in network order, at
// most maxCount, empty when the name cannot be resolved. It may run on worker threads.
using TNetResolver =
    std::function<std::vector<std::uint32_t>(const std::string& name, std::size_t maxCount)>;
// The system's resolver (getaddrinfo).
std::vector<std::uint32_t> NetSystemResolver(const std::string& name, std::size_t maxCount);
// Puts another resolver in place of the system's (tests use a slow or scripted one); an empty
// function puts the system's back. A look-up already under way keeps the one it started with.
void NetSetResolver(TNetResolver resolver);
// Every IPv4 address of a host, in network order, at most maxCount.
std::vector<std::uint32_t> NetLookupHostAddresses(std::string_view name, std::size_t maxCount);

// The resolver of both families: the addresses of a name in the order they are to be tried
// (the port of each is 0), at most maxCount, empty when the name cannot be resolved. It may
// run on worker threads.
using TNetAddressResolver =
    std::function<std::vector<TSockAddr>(const std::string& name, std::size_t maxCount)>;
// The system's resolver for both families (getaddrinfo with either family, in its order).
std::vector<TSockAddr> NetSystemAddressResolver(const std::string& name, std::size_t maxCount);
// Puts a resolver of both families in place of the system's (for tests); an empty function
// puts the system's back. It replaces one set by NetSetResolver and the other way round: the
// IPv4 look-ups take its IPv4 addresses, and a resolver set by NetSetResolver serves the
// look-ups of both families with its IPv4 addresses.
void NetSetAddressResolver(TNetAddressResolver resolver);
// Every address of a host in the order to try them, at most maxCount; a numeric address
// (NetParseNumericAddress) is itself without a look-up. Empty with WsaHostNotFound when the
// name cannot be resolved. Blocks for as long as the resolver takes.
std::vector<TSockAddr> NetLookupHostAll(std::string_view name, std::size_t maxCount);
// Main thread: the same on a worker thread while messages are processed, given up as
// NetLookupHostProcessing gives up (empty, *cancelled set).
std::vector<TSockAddr> NetLookupHostAllProcessing(std::string_view name, std::size_t maxCount,
                                                  const std::function<bool()>& cancel,
                                                  bool* cancelled);
// The machine's host name; empty when it cannot be read.
std::string NetHostName();
// The TCP port of a service name from the system's services table, in host order; 0 when
// the table lacks the name.
std::uint16_t NetLookupTcpService(std::string_view name);
// "a.b.c.d" for an address in network order.
std::string NetAddressText(std::uint32_t address);
// The numeric text of an address of either family ("a.b.c.d", "::1", "fe80::1%2"), without
// the port.
std::string NetSockAddrText(const TSockAddr& address);

// A non-blocking IPv4 stream socket, or InvalidSocket.
TSocket NetCreateStreamSocket();
// A non-blocking stream socket of the family (NetAfInet or NetAfInet6), or InvalidSocket.
TSocket NetCreateStreamSocket(std::uint16_t family);
// An IPv6 socket: whether it also takes IPv4 (IPV6_V6ONLY off, so a listener on :: hears
// both families). -1 where the system does not allow it.
int NetSetDualStack(TSocket socket, bool on);
// Accepts a pending connection as NetAccept does, with the peer's address of either family
// (an IPv4 peer of a dual-stack listener comes as its IPv4 address).
TSocket NetAcceptAny(TSocket socket, TSockAddr* address);
int NetBind(TSocket socket, const TSockAddr& address);
int NetConnect(TSocket socket, const TSockAddr& address);
int NetGetSockNameAny(TSocket socket, TSockAddr* address);
int NetGetPeerNameAny(TSocket socket, TSockAddr* address);
// Accepts a pending connection (non-blocking, close-on-exec); the peer's address goes to
// *address when given. InvalidSocket with 10035 when nobody is waiting.
TSocket NetAccept(TSocket socket, TSockAddrIn* address);
int NetBind(TSocket socket, const TSockAddrIn& address);
// Starts a connection. A non-blocking socket gives -1 with 10035 while it is under way (the
// result arrives later as writability with the socket error).
int NetConnect(TSocket socket, const TSockAddrIn& address);
int NetListen(TSocket socket, int backlog);
// Bytes received, 0 at the end of the stream, -1 on failure (10035 when nothing is waiting).
int NetRecv(TSocket socket, void* buffer, int length, int flags);
// Bytes sent, -1 on failure (10035 when the send buffer is full).
int NetSend(TSocket socket, const void* buffer, int length, int flags);
int NetClose(TSocket socket);
// Closes with a reset instead of the orderly end of the stream.
int NetAbort(TSocket socket);
// Ends the sending direction (the peer sees the end of the stream).
int NetShutdownSend(TSocket socket);
// Options in the numbering of the socket library; an option outside the list above fails
// with 10042.
int NetSetSockOpt(TSocket socket, int level, int option, const void* value, int length);
int NetGetSockName(TSocket socket, TSockAddrIn* address);
int NetGetPeerName(TSocket socket, TSockAddrIn* address);
// The pending error of the socket (the outcome of a non-blocking connect) as a Winsock
// number, 0 for none; -1 when it cannot be read.
int NetPendingError(TSocket socket);
int NetSetBlocking(TSocket socket, bool blocking);

// Waits until the socket is readable (or writable) for up to timeoutMs; 1 ready, 0 timed
// out, -1 failure. For helper threads of tests and benchmarks; the components never block.
int NetWaitReadable(TSocket socket, int timeoutMs);
int NetWaitWritable(TSocket socket, int timeoutMs);

}  // namespace vantor
