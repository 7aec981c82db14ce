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

namespace vantor {
namespace {

constexpr std::uint32_t Generous = 10000;
constexpr std::uint32_t SocketNote = 0x0B12;
constexpr std::uint32_t AllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr int WsaENoBufs = 10055;

struct TNote {
    int socket;
    std::uint32_t event;
    int error;
};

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

class SocketWatchNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread();
        RegisterWindowClass("vantorTestNetSocketWindow",
                            [](TWnd, std::uint32_t, TWParam, TLParam) { return TLResult{0}; });
        auto notes = notes_;
        wnd_ = CreateWindowOfClass(
            "vantorTestNetSocketWindow", [notes](TWnd, std::uint32_t msg, TWParam wp, TLParam lp) {
                if (msg == SocketNote) {
                    const auto v = static_cast<std::uint32_t>(lp);
                    notes->push_back({static_cast<int>(wp), v & 0xFFFF, static_cast<int>(v >> 16)});
                }
                return TLResult{0};
            });
        ASSERT_NE(wnd_, 0u);
    }
    void TearDown() override {
        for (TSocket s : watched_) UnwatchSocket(s);
        DestroyWindow(wnd_);
        ProcessMessages();
    }

    void Watch(TSocket s, std::uint32_t mask) {
        ASSERT_TRUE(WatchSocket(s, wnd_, SocketNote, mask)) << NetLastError();
        watched_.push_back(s);
    }
    // Waits for the next notice and takes it.
    TNote Next() {
        EXPECT_TRUE(WaitWhileProcessing([&] { return !notes_->empty(); }, Generous));
        if (notes_->empty()) return {-1, 0, 0};
        TNote n = notes_->front();
        notes_->erase(notes_->begin());
        return n;
    }
    // Nothing more is reported, and the loop has nothing to do (it would not spin).
    void ExpectQuiet() {
        ProcessMessages();
        EXPECT_TRUE(notes_->empty());
        EXPECT_FALSE(ProcessOneMessage());
        EXPECT_FALSE(WaitForMessage(0));
    }

    TWnd wnd_ = 0;
    std::shared_ptr<std::vector<TNote>> notes_ = std::make_shared<std::vector<TNote>>();
    std::vector<TSocket> watched_;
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
        if (WatchSocket(s, wnd_, SocketNote, FD_WRITE)) {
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
        EXPECT_TRUE(WatchSocket(pairs.back().first.Get(), wnd_, SocketNote, FD_WRITE));
        watched_.push_back(pairs.back().first.Get());
        EXPECT_EQ(Next().socket, pairs.back().first.Get());
    }
    ExpectQuiet();
}

}  // namespace
}  // namespace vantor
