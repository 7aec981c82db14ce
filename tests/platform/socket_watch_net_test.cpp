// Socket notices over the platform's own socket layer, so that the same cases run on every
// system the loop is built for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/message_loop.h"
#include "platform/net.h"
#include "platform/socket_watch_fixture.h"

namespace vantor {
namespace {

using socket_watch::AllEvents;
using socket_watch::Generous;
using socket_watch::TNote;

constexpr int WsaENoBufs = 10055;

// Owns a socket of the platform layer.
class TOwnedSocket {
public:
    TOwnedSocket() = default;
    explicit TOwnedSocket(TSocket s) : s_(s) {}
    TOwnedSocket(TOwnedSocket&& o) noexcept : s_(std::exchange(o.s_, InvalidSocket)) {}
    TOwnedSocket& operator=(TOwnedSocket&& o) noexcept {
        Close();
        s_ = std::exchange(o.s_, InvalidSocket);
        return *this;
    }
    ~TOwnedSocket() { Close(); }
    void Close() {
        if (s_ != InvalidSocket) NetClose(s_);
        s_ = InvalidSocket;
    }
    void Abort() {
        if (s_ != InvalidSocket) NetAbort(s_);
        s_ = InvalidSocket;
    }
    TSocket Get() const { return s_; }

private:
    TSocket s_ = InvalidSocket;
};

TSockAddrIn Loopback(std::uint16_t port) {
    TSockAddrIn a;
    a.Family = NetAfInet;
    a.Port = NetHostToNetShort(port);
    a.Address = NetHostToNetLong(0x7F000001);
    return a;
}

TOwnedSocket Listener(std::uint16_t& port) {
    TOwnedSocket l(NetCreateStreamSocket());
    EXPECT_NE(l.Get(), InvalidSocket);
    EXPECT_EQ(NetBind(l.Get(), Loopback(0)), 0);
    EXPECT_EQ(NetListen(l.Get(), 8), 0);
    TSockAddrIn a;
    EXPECT_EQ(NetGetSockName(l.Get(), &a), 0);
    port = NetToHostShort(a.Port);
    return l;
}

// A connected pair: (watched side, peer side).
std::pair<TOwnedSocket, TOwnedSocket> TcpPair() {
    std::uint16_t port = 0;
    TOwnedSocket l = Listener(port);
    TOwnedSocket c(NetCreateStreamSocket());
    const int r = NetConnect(c.Get(), Loopback(port));
    EXPECT_TRUE(r == 0 || NetLastError() == 10035) << NetLastError();
    EXPECT_EQ(NetWaitReadable(l.Get(), static_cast<int>(Generous)), 1);
    TOwnedSocket s(NetAccept(l.Get(), nullptr));
    EXPECT_NE(s.Get(), InvalidSocket);
    EXPECT_EQ(NetWaitWritable(c.Get(), static_cast<int>(Generous)), 1);
    return {std::move(c), std::move(s)};
}

// Sockets of the platform's own layer, watched under notice 0x0B12.
class SocketWatchNetTest : public socket_watch::TSocketWatchFixture {
protected:
    SocketWatchNetTest() : TSocketWatchFixture("vantorTestNetSocketWindow", 0x0B12) {}
};

TEST_F(SocketWatchNetTest, ReadOnceUntilReenabledThenCloseOnPeerClose) {
    auto [mine, peer] = TcpPair();
    Watch(mine.Get(), FD_READ | FD_WRITE | FD_CLOSE);

    TNote n = Next();  // a connected socket is writable at once
    EXPECT_EQ(n.socket, mine.Get());
    EXPECT_EQ(n.event, FD_WRITE);
    EXPECT_EQ(n.error, 0);
    ExpectQuiet();

    ASSERT_EQ(NetSend(peer.Get(), "ab", 2, 0), 2);
    n = Next();
    EXPECT_EQ(n.event, FD_READ);
    EXPECT_EQ(n.error, 0);
    ASSERT_EQ(NetSend(peer.Get(), "cd", 2, 0), 2);
    ASSERT_EQ(NetWaitReadable(mine.Get(), static_cast<int>(Generous)), 1);
    ExpectQuiet();  // not again until re-enabled

    ReenableSocketEvents(mine.Get(), FD_READ);
    EXPECT_EQ(Next().event, FD_READ);  // the data is still there
    char buffer[16];
    int got = 0;
    while (got < 4) {
        ASSERT_EQ(NetWaitReadable(mine.Get(), static_cast<int>(Generous)), 1);
        const int r = NetRecv(mine.Get(), buffer, sizeof buffer, 0);
        ASSERT_GT(r, 0);
        got += r;
    }
    ReenableSocketEvents(mine.Get(), FD_READ | FD_WRITE);
    EXPECT_EQ(Next().event, FD_WRITE);
    ExpectQuiet();

    peer.Close();
    n = Next();
    EXPECT_EQ(n.event, FD_CLOSE);
    EXPECT_EQ(n.error, 0);
    ReenableSocketEvents(mine.Get(), FD_READ | FD_WRITE);
    ExpectQuiet();  // the close is posted once
}

TEST_F(SocketWatchNetTest, CloseWithDataUnreadWaitsForTheReader) {
    auto [mine, peer] = TcpPair();
    Watch(mine.Get(), FD_READ | FD_CLOSE);
    ASSERT_EQ(NetSend(peer.Get(), "xyz", 3, 0), 3);
    EXPECT_EQ(Next().event, FD_READ);
    peer.Close();
    ExpectQuiet();  // the reader has not taken the data yet
    char buffer[8];
    int got = 0;
    while (got < 3) {
        ASSERT_EQ(NetWaitReadable(mine.Get(), static_cast<int>(Generous)), 1);
        const int r = NetRecv(mine.Get(), buffer, sizeof buffer, 0);
        ASSERT_GT(r, 0);
        got += r;
    }
    ReenableSocketEvents(mine.Get(), FD_READ);
    TNote n = Next();
    EXPECT_EQ(n.event, FD_CLOSE);
    EXPECT_EQ(n.error, 0);
    ExpectQuiet();
}

TEST_F(SocketWatchNetTest, ConnectRefusedAndAccepted) {
    struct TCase {
        const char* what;
        bool listening;
        int error;  // of the connect notice
    };
    const TCase cases[] = {{"refused", false, WsaEConnRefused}, {"accepted", true, 0}};
    for (const auto& c : cases) {
        notes_->clear();
        std::uint16_t port = 0;
        TOwnedSocket listener = Listener(port);
        if (c.listening) {
            Watch(listener.Get(), AllEvents);
        } else {
            listener.Close();  // nobody listens on the port any more
        }
        // Watched before the connect starts, as the socket layer does.
        TOwnedSocket client(NetCreateStreamSocket());
        Watch(client.Get(), AllEvents);
        const int r = NetConnect(client.Get(), Loopback(port));
        ASSERT_TRUE(r == 0 || NetLastError() == 10035) << c.what << " " << NetLastError();

        bool connectSeen = false;
        std::size_t accepts = 0;
        const std::size_t expected = c.listening ? 3 : 1;  // accept, connect, write
        for (std::size_t i = 0; i < expected; ++i) {
            TNote n = Next();
            if (n.socket < 0) break;
            if (n.socket == client.Get() && n.event == FD_CONNECT) {
                connectSeen = true;
                EXPECT_EQ(n.error, c.error) << c.what;
            }
            accepts += n.socket == listener.Get() && n.event == FD_ACCEPT;
        }
        EXPECT_TRUE(connectSeen) << c.what;
        ExpectQuiet();
        if (!c.listening) continue;

        // One accept notice until re-enabled, though a second client waits.
        EXPECT_EQ(accepts, 1u);
        TOwnedSocket served(NetAccept(listener.Get(), nullptr));
        EXPECT_NE(served.Get(), InvalidSocket);
        TOwnedSocket second(NetCreateStreamSocket());
        NetConnect(second.Get(), Loopback(port));
        ASSERT_EQ(NetWaitWritable(second.Get(), static_cast<int>(Generous)), 1);
        ExpectQuiet();
        ReenableSocketEvents(listener.Get(), FD_ACCEPT);
        TNote n = Next();
        EXPECT_EQ(n.socket, listener.Get());
        EXPECT_EQ(n.event, FD_ACCEPT);
        UnwatchSocket(client.Get());
        UnwatchSocket(listener.Get());
    }
}

// A system may limit how many sockets one wait can serve. Every watch either works (its
// socket's notices arrive) or fails clearly with "no buffer space"; none is dropped silently.
TEST_F(SocketWatchNetTest, ManySocketsAreWatchedOrRefusedClearly) {
    constexpr int Count = 70;
    std::vector<std::pair<TOwnedSocket, TOwnedSocket>> pairs;
    std::vector<TSocket> served;
    for (int i = 0; i < Count; ++i) {
        pairs.push_back(TcpPair());
        const TSocket s = pairs.back().first.Get();
        if (WatchSocket(s, wnd_, Note(), FD_WRITE)) {
            watched_.push_back(s);
            served.push_back(s);
        } else {
            EXPECT_EQ(NetLastError(), WsaENoBufs) << "watch " << i;
        }
    }
    ASSERT_FALSE(served.empty());
    std::vector<TSocket> reported;
    while (reported.size() < served.size()) {
        TNote n = Next();
        if (n.socket < 0) break;
        EXPECT_EQ(n.event, FD_WRITE);
        reported.push_back(n.socket);
    }
    std::sort(reported.begin(), reported.end());
    std::sort(served.begin(), served.end());
    EXPECT_EQ(reported, served);
    // When watches were refused, one that ends makes room for another.
    if (served.size() < static_cast<std::size_t>(Count)) {
        UnwatchSocket(served.front());
        EXPECT_TRUE(WatchSocket(pairs.back().first.Get(), wnd_, Note(), FD_WRITE));
        watched_.push_back(pairs.back().first.Get());
        EXPECT_EQ(Next().socket, pairs.back().first.Get());
    }
    ExpectQuiet();
}

}  // namespace
}  // namespace vantor
