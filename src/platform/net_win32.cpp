// TCP sockets over IPv4 and IPv6 on Winsock 2: non-blocking sockets whose error numbers are the
// layer's own (WSAGetLastError). Winsock is started on first use and cleaned up when the program
// ends.
#include "platform/net.h"

#include <cstring>

#include "platform/net_native.h"

namespace vantor {

using namespace net_detail;

namespace {

// WSAStartup once for the process, WSACleanup at its end. A failed start is remembered: every
// socket call then fails with the number it gave.
class TWinsockSession {
public:
    // Runs the first time Winsock() is called; the version WSAStartup reports back in data is not
    // kept.
    TWinsockSession() {
        WSADATA data{};
        startError_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    // Cleans up only a start that succeeded, so each successful WSAStartup has exactly one
    // WSACleanup.
    ~TWinsockSession() {
        if (startError_ == 0) ::WSACleanup();
    }
    TWinsockSession(const TWinsockSession&) = delete;
    TWinsockSession& operator=(const TWinsockSession&) = delete;

    int StartError() const { return startError_; }

private:
    // Zero when Winsock started, otherwise the error number WSAStartup returned.
    int startError_ = 0;
};

// The function-local static is built on the first call from any thread (C++ makes that
// initialisation thread-safe) and destroyed at program exit, which runs WSACleanup after
// everything else has finished.
const TWinsockSession& Winsock() {
    static TWinsockSession session;
    return session;
}

// True when Winsock runs; otherwise the last error is its start error.
bool WinsockReady() {
    // Putting the start error into the last error lets callers that return failure report it
    // through NetLastError as if the socket call itself had failed.
    const int err = Winsock().StartError();
    if (err != 0) ::WSASetLastError(err);
    return err == 0;
}

// A negative TSocket becomes INVALID_SOCKET, so the system call fails with Winsock's own error
// instead of being given a wrapped handle value.
SOCKET Native(TSocket socket) {
    return socket < 0 ? INVALID_SOCKET : static_cast<SOCKET>(socket);
}

int SetNonBlocking(SOCKET s, bool nonBlocking) {
    // FIONBIO takes a nonzero u_long for non-blocking and zero for blocking.
    u_long on = nonBlocking ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &on) == 0 ? 0 : -1;
}

// Returns 1 when the socket is ready, 0 on timeout and -1 on a poll error. Any negative timeout
// means wait forever (for example -5 becomes -1). Error or hang-up conditions in revents also make
// r positive, so they count as ready.
int WaitFor(TSocket socket, short events, int timeoutMs) {
    WSAPOLLFD pfd{};
    pfd.fd = Native(socket);
    pfd.events = events;
    const int r = ::WSAPoll(&pfd, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r == SOCKET_ERROR) return -1;
    return r > 0 ? 1 : 0;
}

}  // namespace

int NetLastError() {
    return ::WSAGetLastError();
}
void NetSetLastError(int code) {
    ::WSASetLastError(code);
}

// Returns 0 once Winsock runs, otherwise its start error.
int NetStartup(std::uint16_t* version) {
    // The layer offers the interface of version 1.1 (what its callers ask for) on top of
    // Winsock 2.2, as the POSIX build does on BSD sockets: the version Winsock itself started
    // with is not the one the layer offers.
    if (version != nullptr) *version = Winsock().StartError() == 0 ? 0x0101 : 0;
    return Winsock().StartError();
}

std::string NetHostName() {
    if (!WinsockReady()) return {};
    char name[256] = {};
    // Passing one byte less than the buffer keeps the last zero, so the name is always terminated.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Returns the port in host order, or 0 when the name is empty, longer than 255 characters, or
// unknown. For example, "http" gives 80 if the services database lists it.
std::uint16_t NetLookupTcpService(std::string_view name) {
    if (name.empty() || name.size() > 255 || !WinsockReady()) return 0;
    // getservbyname keeps its answer per thread, so the copy below is this thread's own.
    const std::string service(name);
    const servent* found = ::getservbyname(service.c_str(), "tcp");
    if (found == nullptr) return 0;
    // s_port is an int holding a 16-bit port in network order, so it is narrowed and then
    // converted.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

TSocket NetCreateStreamSocket() {
    return NetCreateStreamSocket(NetAfInet);
}

// The socket is always returned non-blocking; WSA_FLAG_NO_HANDLE_INHERIT keeps child processes
// from inheriting it.
TSocket NetCreateStreamSocket(std::uint16_t family) {
    if (!WinsockReady()) return InvalidSocket;
    const int native = NativeFamily(family);
    if (native < 0) {
        ::WSASetLastError(WsaEAfNoSupport);
        return InvalidSocket;
    }
    const SOCKET s = ::WSASocketW(native, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return InvalidSocket;
    if (SetNonBlocking(s, true) != 0) {
        // closesocket may overwrite the last error, so the ioctlsocket error is saved and set
        // again after the close.
        const int err = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(err);
        return InvalidSocket;
    }
    return static_cast<TSocket>(s);
}

// on=true clears IPV6_V6ONLY, so an IPv6 socket also takes IPv4 peers as mapped addresses, which
// FromNative turns back into IPv4.
int NetSetDualStack(TSocket socket, bool on) {
    const DWORD v6only = on ? 0 : 1;
    return ::setsockopt(Native(socket), IPPROTO_IPV6, IPV6_V6ONLY,
                        reinterpret_cast<const char*>(&v6only), sizeof v6only) == 0
               ? 0
               : -1;
}

// An accepted socket takes on the listener's WSAEventSelect selection, and Winsock will not change
// its blocking mode while events are selected. The selection is therefore cleared before
// ioctlsocket.
TSocket NetAcceptAny(TSocket socket, TSockAddr* address) {
    TNativeAddr native;
    int len = sizeof native.Storage;
    const SOCKET s = ::accept(Native(socket), native.Get(), &len);
    if (s == INVALID_SOCKET) return InvalidSocket;
    // As in NetAccept: nothing selected, non-blocking.
    ::WSAEventSelect(s, nullptr, 0);
    if (SetNonBlocking(s, true) != 0) {
        const int err = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(err);
        return InvalidSocket;
    }
    // len is the size accept actually filled in, so FromNative reads only that many bytes.
    if (address != nullptr) *address = FromNative(native.Get(), static_cast<std::size_t>(len));
    return static_cast<TSocket>(s);
}

// Only the IPv4 and IPv6 families reach bind; any other family fails with WsaEAfNoSupport before
// the system is called.
int NetBind(TSocket socket, const TSockAddr& address) {
    TNativeAddr native;
    if (!ToNative(address, native)) {
        ::WSASetLastError(WsaEAfNoSupport);
        return -1;
    }
    return ::bind(Native(socket), native.Get(), native.Length) == 0 ? 0 : -1;
}

int NetConnect(TSocket socket, const TSockAddr& address) {
    TNativeAddr native;
    if (!ToNative(address, native)) {
        ::WSASetLastError(WsaEAfNoSupport);
        return -1;
    }
    return ::connect(Native(socket), native.Get(), native.Length) == 0 ? 0 : -1;
}

int NetGetSockNameAny(TSocket socket, TSockAddr* address) {
    TNativeAddr native;
    int len = sizeof native.Storage;
    if (::getsockname(Native(socket), native.Get(), &len) != 0) return -1;
    if (address != nullptr) *address = FromNative(native.Get(), static_cast<std::size_t>(len));
    return 0;
}

int NetGetPeerNameAny(TSocket socket, TSockAddr* address) {
    TNativeAddr native;
    int len = sizeof native.Storage;
    if (::getpeername(Native(socket), native.Get(), &len) != 0) return -1;
    if (address != nullptr) *address = FromNative(native.Get(), static_cast<std::size_t>(len));
    return 0;
}

TSocket NetAccept(TSocket socket, TSockAddrIn* address) {
    // Room for an address of either family: a listener may be an IPv6 one.
    TSockAddr any;
    const TSocket accepted = NetAcceptAny(socket, &any);
    if (accepted != InvalidSocket && address != nullptr) *address = InFormOf(any);
    return accepted;
}

int NetBind(TSocket socket, const TSockAddrIn& address) {
    const sockaddr_in sa = ToSockAddr(address);
    return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int NetConnect(TSocket socket, const TSockAddrIn& address) {
    // A non-blocking connect under way reports WSAEWOULDBLOCK, as the layer expects.
    const sockaddr_in sa = ToSockAddr(address);
    return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0
                                                                                             : -1;
}

int NetListen(TSocket socket, int backlog) {
    return ::listen(Native(socket), backlog) == 0 ? 0 : -1;
}

int NetRecv(TSocket socket, void* buffer, int length, int flags) {
    if (length < 0) {
        ::WSASetLastError(WsaEInval);
        return -1;
    }
    const int n = ::recv(Native(socket), static_cast<char*>(buffer), length, NativeMsgFlags(flags));
    return n == SOCKET_ERROR ? -1 : n;
}

int NetSend(TSocket socket, const void* buffer, int length, int flags) {
    if (length < 0) {
        ::WSASetLastError(WsaEInval);
        return -1;
    }
    const int n =
        ::send(Native(socket), static_cast<const char*>(buffer), length, NativeMsgFlags(flags));
    return n == SOCKET_ERROR ? -1 : n;
}

// A negative handle fails with WsaENotSock without calling into Winsock.
int NetClose(TSocket socket) {
    if (socket < 0) {
        ::WSASetLastError(WsaENotSock);
        return -1;
    }
    return ::closesocket(Native(socket)) == 0 ? 0 : -1;
}

int NetAbort(TSocket socket) {
    // Linger on with a zero timeout makes closesocket reset the connection instead of closing it
    // gracefully. The setsockopt result is ignored, so the socket is closed either way.
    linger lingerOption{1, 0};
    ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&lingerOption), sizeof lingerOption);
    return NetClose(socket);
}

int NetShutdownSend(TSocket socket) {
    return ::shutdown(Native(socket), SD_SEND) == 0 ? 0 : -1;
}

// Only linger, the send and receive buffer sizes, address reuse, keep-alive and TCP no-delay are
// passed through. Any other option fails with WsaENoProtoOpt.
int NetSetSockOpt(TSocket socket, int level, int option, const void* value, int length) {
    if (value == nullptr || length < 1) {
        ::WSASetLastError(WsaEInval);
        return -1;
    }
    int r;
    if (level == NetSolSocket && option == NetSoLinger) {
        // Two 16-bit fields: on/off and seconds, which is Winsock's own linger.
        if (length < 4) {
            ::WSASetLastError(WsaEInval);
            return -1;
        }
        std::uint16_t fields[2];
        std::memcpy(fields, value, sizeof fields);
        // For example, the fields {7, 30} become linger on with 30 seconds, and {0, 30} turns
        // linger off.
        linger lingerOption{static_cast<u_short>(fields[0] != 0 ? 1 : 0), fields[1]};
        r = ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&lingerOption), sizeof lingerOption);
    } else {
        const bool sizeOption =
            level == NetSolSocket && (option == NetSoSndBuf || option == NetSoRcvBuf);
        const bool flagOption =
            (level == NetSolSocket && (option == NetSoReuseAddr || option == NetSoKeepAlive)) ||
            (level == NetIpProtoTcp && option == NetTcpNoDelay);
        if (!sizeOption && !flagOption) {
            ::WSASetLastError(WsaENoProtoOpt);
            return -1;
        }
        // The layer's level and option numbers are Winsock's.
        int v = OptionAsInt(value, length);
        // Flag values are narrowed to 0 or 1. A one-byte value of 2, or a four-byte value of 5,
        // both become 1.
        if (flagOption) v = v != 0 ? 1 : 0;
        r = ::setsockopt(Native(socket), level, option, reinterpret_cast<const char*>(&v),
                         sizeof v);
    }
    return r == 0 ? 0 : -1;
}

int NetGetSockName(TSocket socket, TSockAddrIn* address) {
    TSockAddr any;
    if (NetGetSockNameAny(socket, &any) != 0) return -1;
    if (address != nullptr) *address = InFormOf(any);
    return 0;
}

int NetGetPeerName(TSocket socket, TSockAddrIn* address) {
    TSockAddr any;
    if (NetGetPeerNameAny(socket, &any) != 0) return -1;
    if (address != nullptr) *address = InFormOf(any);
    return 0;
}

// Reading SO_ERROR also clears it, so a second call returns 0. This is how the outcome of a
// non-blocking connect is read once the socket becomes writable.
int NetPendingError(TSocket socket) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) !=
        0)
        return -1;
    return err;  // already a Winsock number
}

int NetSetBlocking(TSocket socket, bool blocking) {
    return SetNonBlocking(Native(socket), !blocking);
}

int NetWaitReadable(TSocket socket, int timeoutMs) {
    // POLLRDNORM covers normal data. On a listener it also signals an incoming connection ready to
    // accept.
    return WaitFor(socket, POLLRDNORM, timeoutMs);
}
int NetWaitWritable(TSocket socket, int timeoutMs) {
    return WaitFor(socket, POLLWRNORM, timeoutMs);
}

}  // namespace vantor
