// Socket notices on POSIX descriptors watched directly: TCP and Unix-domain sockets, readiness
// re-enabled by the reader, resets, connects and accepts, and what is no socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/message_loop.h"
#include "platform/socket_watch_fixture.h"

namespace vantor {
namespace {

using socket_watch::AllEvents;
using socket_watch::Generous;
using socket_watch::TNote;

// Owns a descriptor.
struct TFd {
    int fd = -1;
    TFd() = default;
    explicit TFd(int f) : fd(f) {}
    TFd(TFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    TFd& operator=(TFd&& o) noexcept {
        Close();
        fd = o.fd;
        o.fd = -1;
        return *this;
    }
    ~TFd() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

TFd Listener(std::uint16_t& port) {
    TFd l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(l.fd, 5), 0);
    socklen_t len = sizeof a;
    ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return l;
}

// A connected pair: (watched side, peer side).
std::pair<TFd, TFd> TcpPair() {
    std::uint16_t port = 0;
    TFd l = Listener(port);
    TFd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(port);
    EXPECT_EQ(::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TFd s(::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(s.fd, 0);
    return {std::move(c), std::move(s)};
}

std::pair<TFd, TFd> UnixPair() {
    int sv[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    return {TFd(sv[0]), TFd(sv[1])};
}

void WaitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    ASSERT_EQ(::poll(&p, 1, Generous), 1);
}

// POSIX descriptors, watched under notice 0x0B11.
class SocketWatchTest : public socket_watch::TSocketWatchFixture {
protected:
    SocketWatchTest() : TSocketWatchFixture("vantorTestSocketWindow", 0x0B11) {}
};

TEST_F(SocketWatchTest, ReadOnceUntilReenabledThenCloseOnPeerClose) {
    for (auto makePair : {&TcpPair, &UnixPair}) {
        notes_->clear();
        auto [mine, peer] = makePair();
        Watch(mine.fd, FD_READ | FD_WRITE | FD_CLOSE);

        TNote n = Next();  // a connected socket is writable at once
        EXPECT_EQ(n.socket, mine.fd);
        EXPECT_EQ(n.event, FD_WRITE);
        EXPECT_EQ(n.error, 0);
        ExpectQuiet();

        ASSERT_EQ(::send(peer.fd, "ab", 2, 0), 2);
        WaitFor(mine.fd, POLLIN);
        ProcessMessages();  // readiness found now is delivered in the same call
        ASSERT_EQ(notes_->size(), 1u);
        n = Next();
        EXPECT_EQ(n.event, FD_READ);
        EXPECT_EQ(n.error, 0);
        ASSERT_EQ(::send(peer.fd, "cd", 2, 0), 2);
        WaitFor(mine.fd, POLLIN);
        ExpectQuiet();  // not again until re-enabled

        ReenableSocketEvents(mine.fd, FD_READ);
        EXPECT_EQ(Next().event, FD_READ);  // the data is still there
        char buffer[16];
        EXPECT_EQ(::recv(mine.fd, buffer, sizeof buffer, 0), 4);
        ReenableSocketEvents(mine.fd, FD_READ | FD_WRITE);
        EXPECT_EQ(Next().event, FD_WRITE);
        ExpectQuiet();

        peer.Close();
        n = Next();
        EXPECT_EQ(n.event, FD_CLOSE);
        EXPECT_EQ(n.error, 0);
        ReenableSocketEvents(mine.fd, FD_READ | FD_WRITE);
        ExpectQuiet();  // the close is posted once
        UnwatchSocket(mine.fd);
    }
}

TEST_F(SocketWatchTest, CloseWithDataUnreadWaitsForTheReader) {
    auto [mine, peer] = TcpPair();
    Watch(mine.fd, FD_READ | FD_CLOSE);
    ASSERT_EQ(::send(peer.fd, "xyz", 3, 0), 3);
    EXPECT_EQ(Next().event, FD_READ);
    peer.Close();
    WaitFor(mine.fd, POLLRDHUP);
    ExpectQuiet();  // the reader has not taken the data yet
    char buffer[8];
    EXPECT_EQ(::recv(mine.fd, buffer, sizeof buffer, 0), 3);
    ReenableSocketEvents(mine.fd, FD_READ);
    TNote n = Next();
    EXPECT_EQ(n.event, FD_CLOSE);
    EXPECT_EQ(n.error, 0);
    ExpectQuiet();
}

TEST_F(SocketWatchTest, ResetByPeerClosesWithAnError) {
    auto [mine, peer] = TcpPair();
    Watch(mine.fd, FD_READ | FD_CLOSE);
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    peer.Close();
    TNote n = Next();
    EXPECT_EQ(n.event, FD_CLOSE);
    EXPECT_EQ(n.error, 10054);
    ExpectQuiet();
}

// A peer that answers and resets at once (it closed without reading what it was sent): the
// answer is read before the reset is reported, whether the reset came after the socket was
// known connected or before the loop saw its connect finish.
TEST_F(SocketWatchTest, DataBeforeAResetIsReadFirst) {
    for (const bool watchBeforeConnect : {false, true}) {
        SCOPED_TRACE(watchBeforeConnect ? "watched before the connect" : "watched connected");
        notes_->clear();
        std::uint16_t port = 0;
        TFd listener = Listener(port);
        TFd mine(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (watchBeforeConnect) Watch(mine.fd, FD_CONNECT | FD_READ | FD_CLOSE);
        sockaddr_in a = Loopback(port);
        const int rc = ::connect(mine.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
        TFd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(peer.fd, 0);
        ASSERT_EQ(::send(mine.fd, "AT\r", 3, MSG_NOSIGNAL), 3);  // never read: the close resets
        WaitFor(peer.fd, POLLIN);
        ASSERT_EQ(::send(peer.fd, "hello READY", 11, 0), 11);
        peer.Close();
        WaitFor(mine.fd, POLLERR);
        if (watchBeforeConnect) {
            TNote n = Next();
            EXPECT_EQ(n.event, FD_CONNECT);
            EXPECT_EQ(n.error, 0);
        } else {
            Watch(mine.fd, FD_READ | FD_CLOSE);
        }
        TNote n = Next();
        EXPECT_EQ(n.event, FD_READ);
        EXPECT_EQ(n.error, 0);
        ExpectQuiet();  // the pending reset does not make the loop spin
        char buffer[32];
        EXPECT_EQ(::recv(mine.fd, buffer, sizeof buffer, 0), 11);
        ReenableSocketEvents(mine.fd, FD_READ);
        n = Next();
        EXPECT_EQ(n.event, FD_CLOSE);
        EXPECT_EQ(n.error, 10054);
        ExpectQuiet();
        UnwatchSocket(mine.fd);
    }
}

TEST_F(SocketWatchTest, ConnectAndAccept) {
    struct TCase {
        const char* what;
        bool listening;
        int error;  // of the connect notification
    };
    const TCase cases[] = {{"refused", false, 10061}, {"accepted", true, 0}};
    for (const auto& c : cases) {
        notes_->clear();
        std::uint16_t port = 0;
        TFd listener = Listener(port);
        if (c.listening) {
            Watch(listener.fd, AllEvents);
        } else {
            listener.Close();  // nobody listens on the port any more
        }
        // Watched before the connect starts, as the socket layer does.
        TFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        Watch(client.fd, AllEvents);
        sockaddr_in a = Loopback(port);
        const int r = ::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << c.what << " " << errno;

        std::vector<TNote> seen;
        const std::size_t expected = c.listening ? 3 : 1;  // accept, connect, write
        while (seen.size() < expected) {
            TNote n = Next();
            if (n.socket < 0) break;
            seen.push_back(n);
        }
        ExpectQuiet();
        bool connectSeen = false;
        for (const auto& n : seen) {
            if (n.socket == client.fd && n.event == FD_CONNECT) {
                connectSeen = true;
                EXPECT_EQ(n.error, c.error) << c.what;
            }
        }
        EXPECT_TRUE(connectSeen) << c.what;
        if (!c.listening) continue;

        // One accept notification until re-enabled, though a second client waits.
        std::size_t accepts = 0;
        for (const auto& n : seen) accepts += n.socket == listener.fd && n.event == FD_ACCEPT;
        EXPECT_EQ(accepts, 1u);
        TFd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(second.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        TFd served(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(served.fd, 0);
        ExpectQuiet();
        ReenableSocketEvents(listener.fd, FD_ACCEPT);
        TNote n = Next();
        EXPECT_EQ(n.socket, listener.fd);
        EXPECT_EQ(n.event, FD_ACCEPT);
        UnwatchSocket(listener.fd);
        UnwatchSocket(client.fd);
    }
}

TEST_F(SocketWatchTest, BadArguments) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(WatchSocket(fds[0], wnd_, Note(), FD_READ));  // not a socket
    ::close(fds[0]);
    ::close(fds[1]);
    auto [mine, peer] = UnixPair();
    EXPECT_FALSE(WatchSocket(mine.fd, 0, Note(), FD_READ));  // no window
    EXPECT_TRUE(WatchSocket(mine.fd, wnd_, Note(), 0));      // removes nothing there
    ReenableSocketEvents(mine.fd, FD_READ);                  // unknown: ignored
    ExpectQuiet();
}

}  // namespace
}  // namespace vantor
