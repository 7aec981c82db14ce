// TCP sockets over IPv4 and IPv6 on POSIX: BSD sockets, non-blocking, errors as Winsock numbers.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/message_loop.h"
#include "platform/net_native.h"
#include "platform/sync.h"
#include "platform/sys_error.h"

namespace vantor {

using namespace net_detail;

namespace {

// The calling thread's last socket error as a Winsock number. Each thread has its own, so a
// failure on one thread never shows in another's NetLastError. Successful calls in this file leave
// it as it was; only NetSetLastError sets it directly.
thread_local int lastSocketError = 0;

// Records errno as the last socket error. A connect under way and an empty or full
// non-blocking socket are the socket library's "would block".
void SetErrorFromErrno(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS) {
        lastSocketError = WsaEWouldBlock;
        return;
    }
    // A result of 0 from WsaErrorFromErrno is taken as no matching Winsock number, and WsaEInval
    // stands in for it so a failure never leaves 0 behind.
    const int mapped = WsaErrorFromErrno(err);
    lastSocketError = mapped != 0 ? mapped : WsaEInval;
}

// Polls one socket for the given events. A poll cut short by a signal is restarted with the full
// timeoutMs again, so the whole wait can run longer than timeoutMs. A negative timeout waits
// without limit, as poll does.
int WaitFor(TSocket socket, short events, int timeoutMs) {
    pollfd pfd{socket, events, 0};
    for (;;) {
        const int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            SetErrorFromErrno(errno);
            return -1;
        }
        // With one descriptor r is at most 1. revents is not examined, so an error or hang-up on
        // the socket also counts as ready.
        return r > 0 ? 1 : 0;
    }
}

}  // namespace

int NetLastError() {
    return lastSocketError;
}
void NetSetLastError(int code) {
    lastSocketError = code;
}

int NetStartup(std::uint16_t* version) {
    // Nothing needs starting here. 0x0101 has 1 in both bytes, which is version 1.1.
    if (version != nullptr) *version = 0x0101;
    return 0;
}

std::string NetHostName() {
    char name[256] = {};
    // Passing one byte less than the zero-filled buffer keeps its last byte zero, so the name
    // stays terminated even if gethostname truncates without a terminator.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::uint16_t NetLookupTcpService(std::string_view name) {
    if (name.empty() || name.size() > 255) return 0;
    // The copy gives getservbyname_r the terminated string that a string_view does not promise.
    const std::string service(name);
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r(service.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr)
        return 0;
    // s_port holds the port in network order inside an int. It is cut to 16 bits before ntohs
    // turns it into host order.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

TSocket NetCreateStreamSocket() {
    return NetCreateStreamSocket(NetAfInet);
}

TSocket NetCreateStreamSocket(std::uint16_t family) {
    // A negative native family means the family has no mapping. No socket is made in that case.
    const int native = NativeFamily(family);
    if (native < 0) {
        lastSocketError = WsaEAfNoSupport;
        return InvalidSocket;
    }
    // Non-blocking and close-on-exec are set in the same call that creates the descriptor, so
    // there is no moment when it lacks them.
    const int fd = ::socket(native, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) SetErrorFromErrno(errno);
    return fd < 0 ? InvalidSocket : fd;
}

int NetSetDualStack(TSocket socket, bool on) {
    // IPV6_V6ONLY is the inverse of dual stack: turning dual stack on writes 0.
    const int v6only = on ? 0 : 1;
    if (::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

TSocket NetAcceptAny(TSocket socket, TSockAddr* address) {
    TNativeAddr native;
    // len starts at the full storage size. accept4 rewrites it with the actual length of the
    // peer's address, and FromNative reads the address with that length.
    socklen_t len = sizeof native.Storage;
    int fd;
    do {
        // The accepted socket gets the same non-blocking and close-on-exec flags as one from
        // NetCreateStreamSocket. A call interrupted by a signal is retried.
        fd = ::accept4(socket, native.Get(), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetErrorFromErrno(errno);
        return InvalidSocket;
    }
    if (address != nullptr) *address = FromNative(native.Get(), len);
    return fd;
}

int NetBind(TSocket socket, const TSockAddr& address) {
    TNativeAddr native;
    // ToNative fails when the address's family has no native form. That case is reported as
    // WsaEAfNoSupport without calling bind.
    if (!ToNative(address, native)) {
        lastSocketError = WsaEAfNoSupport;
        return -1;
    }
    if (::bind(socket, native.Get(), static_cast<socklen_t>(native.Length)) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetConnect(TSocket socket, const TSockAddr& address) {
    TNativeAddr native;
    if (!ToNative(address, native)) {
        lastSocketError = WsaEAfNoSupport;
        return -1;
    }
    if (::connect(socket, native.Get(), static_cast<socklen_t>(native.Length)) != 0) {
        // An interrupted connect goes on in the background like one under way.
        SetErrorFromErrno(errno == EINTR ? EINPROGRESS : errno);
        return -1;
    }
    return 0;
}

int NetGetSockNameAny(TSocket socket, TSockAddr* address) {
    TNativeAddr native;
    socklen_t len = sizeof native.Storage;
    if (::getsockname(socket, native.Get(), &len) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    if (address != nullptr) *address = FromNative(native.Get(), len);
    return 0;
}

int NetGetPeerNameAny(TSocket socket, TSockAddr* address) {
    TNativeAddr native;
    socklen_t len = sizeof native.Storage;
    if (::getpeername(socket, native.Get(), &len) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    if (address != nullptr) *address = FromNative(native.Get(), len);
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
    // The IPv4 forms pass a sockaddr_in with its own size as the address length.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetConnect(TSocket socket, const TSockAddrIn& address) {
    const sockaddr_in sa = ToSockAddr(address);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // An interrupted connect goes on in the background like one under way.
        SetErrorFromErrno(errno == EINTR ? EINPROGRESS : errno);
        return -1;
    }
    return 0;
}

int NetListen(TSocket socket, int backlog) {
    if (::listen(socket, backlog) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetRecv(TSocket socket, void* buffer, int length, int flags) {
    // A negative length would turn into a huge size_t in the cast below, so it is refused first. A
    // length of 0 is passed on to recv.
    if (length < 0) {
        lastSocketError = WsaEInval;
        return -1;
    }
    ssize_t n;
    do {
        n = ::recv(socket, buffer, static_cast<std::size_t>(length), NativeMsgFlags(flags));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    // n is at most length, so it fits in an int.
    return static_cast<int>(n);
}

int NetSend(TSocket socket, const void* buffer, int length, int flags) {
    if (length < 0) {
        lastSocketError = WsaEInval;
        return -1;
    }
    ssize_t n;
    do {
        n = ::send(socket, buffer, static_cast<std::size_t>(length),
                   NativeMsgFlags(flags) | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return static_cast<int>(n);
}

int NetClose(TSocket socket) {
    // A negative descriptor, InvalidSocket included, is refused with WsaENotSock without calling
    // close.
    if (socket < 0) {
        lastSocketError = WsaENotSock;
        return -1;
    }
    // close() releases the descriptor even when it reports EINTR; never retry it.
    if (::close(socket) != 0 && errno != EINTR) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetAbort(TSocket socket) {
    // Linger on with a time of 0 makes close drop unsent data and reset the connection. The
    // setsockopt result is ignored, so the descriptor is closed either way.
    linger lingerOption{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    return NetClose(socket);
}

int NetShutdownSend(TSocket socket) {
    if (::shutdown(socket, SHUT_WR) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetSetSockOpt(TSocket socket, int level, int option, const void* value, int length) {
    if (value == nullptr || length < 1) {
        lastSocketError = WsaEInval;
        return -1;
    }
    int nativeLevel = -1;
    int nativeOption = -1;
    int r;
    if (level == NetSolSocket && option == NetSoLinger) {
        // Two 16-bit fields: on/off and seconds.
        if (length < 4) {
            lastSocketError = WsaEInval;
            return -1;
        }
        std::uint16_t fields[2];
        std::memcpy(fields, value, sizeof fields);
        // The on/off field becomes 0 or 1 and the seconds field is passed unchanged. For example,
        // the fields {5, 30} become linger{1, 30}.
        linger lingerOption{fields[0] != 0 ? 1 : 0, fields[1]};
        r = ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    } else {
        if (level == NetSolSocket) {
            nativeLevel = SOL_SOCKET;
            switch (option) {
                case NetSoReuseAddr:
                    nativeOption = SO_REUSEADDR;
                    break;
                case NetSoKeepAlive:
                    nativeOption = SO_KEEPALIVE;
                    break;
                case NetSoSndBuf:
                    nativeOption = SO_SNDBUF;
                    break;
                case NetSoRcvBuf:
                    nativeOption = SO_RCVBUF;
                    break;
                default:
                    break;
            }
        } else if (level == NetIpProtoTcp && option == NetTcpNoDelay) {
            nativeLevel = IPPROTO_TCP;
            nativeOption = TCP_NODELAY;
        }
        // Any pair not mapped above leaves nativeOption at -1 and fails with WsaENoProtoOpt, for
        // example level NetIpProtoTcp with any option other than NetTcpNoDelay.
        if (nativeOption < 0) {
            lastSocketError = WsaENoProtoOpt;
            return -1;
        }
        int v = OptionAsInt(value, length);
        // Buffer sizes pass through as counts, while the on/off options become 0 or 1, so a value
        // of 0x100 sets the option to 1.
        if (nativeOption != SO_SNDBUF && nativeOption != SO_RCVBUF) v = v != 0 ? 1 : 0;
        r = ::setsockopt(socket, nativeLevel, nativeOption, &v, sizeof v);
    }
    if (r != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetGetSockName(TSocket socket, TSockAddrIn* address) {
    TSockAddr any;
    // On failure, NetGetSockNameAny has already recorded the error.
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

int NetPendingError(TSocket socket) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears the socket's pending error, so a second call reports 0. The
    // pending error is only returned, never recorded as the last error; only a failure to read it
    // is.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    if (err == 0) return 0;
    const int mapped = WsaErrorFromErrno(err);
    // Unlike SetErrorFromErrno, EINPROGRESS and EAGAIN are not folded into would-block here. They
    // map through WsaErrorFromErrno, with the same WsaEInval fallback.
    return mapped != 0 ? mapped : WsaEInval;
}

int NetSetBlocking(TSocket socket, bool blocking) {
    // The status flags are read first and written back with only O_NONBLOCK changed, so every
    // other flag keeps its value.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 ||
        ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) < 0) {
        SetErrorFromErrno(errno);
        return -1;
    }
    return 0;
}

int NetWaitReadable(TSocket socket, int timeoutMs) {
    // The result is as from WaitFor: 1 ready, 0 timed out, -1 with the error recorded.
    return WaitFor(socket, POLLIN, timeoutMs);
}
int NetWaitWritable(TSocket socket, int timeoutMs) {
    return WaitFor(socket, POLLOUT, timeoutMs);
}

}  // namespace vantor
