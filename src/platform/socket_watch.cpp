// Socket readiness for the message loop: a watched socket gets the socket notification (event
// bits low, error high) for connects, accepts, data, room to write and closes. The loop holds
// the watches and calls in here to learn what a socket's readiness means.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/loop_internal.h"
#include "platform/message_loop.h"
#include "platform/sys_error.h"

namespace vantor {

namespace loop_detail {

namespace {

TLParam SelectReply(std::uint32_t event, int error) {
    return static_cast<TLParam>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                                (event & 0xFFFF));
}

int SocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// TCP state of a socket, or -1 when it is not a TCP socket.
int TcpState(int fd) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 ||
        protocol != IPPROTO_TCP) {
        return -1;
    }
    tcp_info info{};
    len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    return info.tcpi_state;
}

// Bytes waiting to be read. Unlike a read, this leaves a pending error (a reset) in place,
// so the data the peer sent before resetting is delivered first and the error after it.
int QueuedBytes(int fd) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return 0;
    return queued;
}

bool IsListening(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) == 0 && value != 0;
}

void PostSocket(const TSocketState& s, int fd, std::uint32_t event, int error,
                std::vector<TPost>& posts) {
    if ((s.mask & event) == 0) return;
    posts.push_back(TPost{s.wnd, s.msg, static_cast<TWParam>(fd), SelectReply(event, error)});
}

}  // namespace

std::uint32_t SocketInterest(const TSocketState& s) {
    if (s.parked) return 0;
    switch (s.phase) {
        case TSocketPhase::Connecting:
            return std::uint32_t{EPOLLOUT};
        case TSocketPhase::Listening:
            return (s.mask & FD_ACCEPT) && s.acceptArmed ? std::uint32_t{EPOLLIN} : 0u;
        case TSocketPhase::Connected: {
            std::uint32_t ev = 0;
            if ((s.mask & FD_READ) && s.readArmed) {
                ev |= EPOLLIN | EPOLLRDHUP;
            } else if (s.mask & FD_CLOSE) {
                ev |= EPOLLRDHUP;
            }
            if ((s.mask & FD_WRITE) && s.writeArmed) ev |= EPOLLOUT;
            return ev;
        }
        case TSocketPhase::Unconnected:
        case TSocketPhase::Dead:
            return 0;
    }
    return 0;
}

void EvaluateSocket(TSocketState& s, int fd, short revents, std::vector<TPost>& posts) {
    if (s.phase == TSocketPhase::Unconnected) {
        const int state = TcpState(fd);
        if (IsListening(fd)) {
            s.phase = TSocketPhase::Listening;
        } else if (state == TCP_SYN_SENT) {
            s.phase = TSocketPhase::Connecting;
        } else if ((state == TCP_CLOSE || state == -1) && QueuedBytes(fd) == 0) {
            // Still idle, unless a connect has already failed.
            const int err = SocketError(fd);
            if (err == 0) return;
            PostSocket(s, fd, FD_CONNECT, WsaErrorFromErrno(err), posts);
            s.phase = TSocketPhase::Dead;
            return;
        } else {
            // The connect finished before the loop looked.
            PostSocket(s, fd, FD_CONNECT, 0, posts);
            s.phase = TSocketPhase::Connected;
        }
        revents = PollNow(fd, POLLIN | POLLOUT | POLLRDHUP);
    }

    if (s.phase == TSocketPhase::Connecting) {
        if (revents == 0) return;
        // Data queued means the connect succeeded, whatever came after it (a reset): the
        // connect and the data are reported before the error.
        const int err = QueuedBytes(fd) > 0 ? 0 : SocketError(fd);
        if (err != 0) {
            PostSocket(s, fd, FD_CONNECT, WsaErrorFromErrno(err), posts);
            s.phase = TSocketPhase::Dead;
            return;
        }
        const int state = TcpState(fd);
        if (state == TCP_SYN_SENT) return;
        if (state == TCP_CLOSE && QueuedBytes(fd) == 0) {
            // Failed without a pending error (it was taken elsewhere): report a refused connect.
            PostSocket(s, fd, FD_CONNECT, WsaErrorFromErrno(ECONNREFUSED), posts);
            s.phase = TSocketPhase::Dead;
            return;
        }
        PostSocket(s, fd, FD_CONNECT, 0, posts);
        s.phase = TSocketPhase::Connected;
    }

    if (s.phase == TSocketPhase::Listening) {
        if ((revents & POLLIN) && s.acceptArmed && (s.mask & FD_ACCEPT)) {
            PostSocket(s, fd, FD_ACCEPT, 0, posts);
            s.acceptArmed = false;
        }
        return;
    }

    if (s.phase != TSocketPhase::Connected) return;

    if ((revents & POLLERR) && (s.mask & FD_READ) && QueuedBytes(fd) > 0) {
        // A reset behind data the peer sent: the reader gets the data first; the error stays
        // pending until the queue is empty. Until the reader asks again the socket leaves
        // the epoll set, which would otherwise report the error on every turn.
        if (s.readArmed) {
            PostSocket(s, fd, FD_READ, 0, posts);
            s.readArmed = false;
        }
        s.parked = true;
        return;
    }
    if (revents & POLLERR) {
        const int err = SocketError(fd);
        if (err != 0) {
            PostSocket(s, fd, FD_CLOSE, WsaErrorFromErrno(err), posts);
            s.phase = TSocketPhase::Dead;
            return;
        }
    }
    if ((revents & POLLOUT) && s.writeArmed && (s.mask & FD_WRITE)) {
        PostSocket(s, fd, FD_WRITE, 0, posts);
        s.writeArmed = false;
    }
    if (revents & (POLLIN | POLLRDHUP | POLLHUP)) {
        char byte = 0;
        ssize_t n;
        do {
            n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        const bool peerGone = (revents & (POLLRDHUP | POLLHUP)) != 0;
        if (n > 0) {
            if (s.mask & FD_READ) {
                if (s.readArmed) {
                    PostSocket(s, fd, FD_READ, 0, posts);
                    s.readArmed = false;
                }
            } else if (peerGone && (s.mask & FD_CLOSE)) {
                // Nobody reads the rest: report the close now.
                PostSocket(s, fd, FD_CLOSE, 0, posts);
                s.phase = TSocketPhase::Dead;
                return;
            }
        } else if (n == 0) {
            PostSocket(s, fd, FD_CLOSE, 0, posts);
            s.phase = TSocketPhase::Dead;
            return;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            PostSocket(s, fd, FD_CLOSE, WsaErrorFromErrno(errno), posts);
            s.phase = TSocketPhase::Dead;
            return;
        }
    }
}

void ParkIfStillReady(TSocketState& s, int fd) {
    if (s.parked) return;
    // Something is still ready that cannot be reported now (say a hang-up while read
    // notifications are off): leave the epoll set until an interest is re-enabled, or the
    // loop would spin on it.
    const auto want = static_cast<short>(SocketInterest(s) & (EPOLLIN | EPOLLOUT | EPOLLRDHUP));
    if (want != 0 && PollNow(fd, want) != 0) s.parked = true;
}

}  // namespace loop_detail

using namespace loop_detail;

bool WatchSocket(TPlatformHandle fd, TWnd wnd, std::uint32_t msg, std::uint32_t eventMask) {
    if (eventMask == 0) {
        RemoveWatch(fd);
        return true;
    }
    if (fd < 0) return false;
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
    TSocketState s;
    s.wnd = wnd;
    s.msg = msg;
    s.mask = eventMask;
    const int state = TcpState(fd);
    if (IsListening(fd)) {
        s.phase = TSocketPhase::Listening;
    } else if (state == TCP_CLOSE) {
        s.phase = TSocketPhase::Unconnected;
    } else if (state == TCP_SYN_SENT) {
        s.phase = TSocketPhase::Connecting;
    } else {
        s.phase = TSocketPhase::Connected;
    }
    return InstallSocketWatch(fd, s);
}

void ReenableSocketEvents(TPlatformHandle fd, std::uint32_t events) {
    ChangeSocketWatch(fd, [events](TSocketState& s) {
        if (events & FD_READ) s.readArmed = true;
        if (events & FD_WRITE) s.writeArmed = true;
        if (events & FD_ACCEPT) s.acceptArmed = true;
        if (events & (FD_READ | FD_WRITE | FD_ACCEPT)) s.parked = false;
    });
}

void UnwatchSocket(TPlatformHandle fd) {
    RemoveWatch(fd);
}

}  // namespace vantor
