// The port adapter's Telnet binary request against a scripted Telnet server: the request goes
// out before the engine's first byte, the engine's bytes follow once the server has answered
// (or has let the wait pass), and the end of the transfer takes back what the request turned on
// after the engine's last byte. A raw TCP port sends the engine's bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/telnet.h"
#include "fixtures/loopback.h"
#include "platform/message_loop.h"
#include "port/winsock_port.h"
#include "transfer/memory_file_store.h"
#include "transfer/port_transfer.h"
#include "transfer/xmodem_receiver.h"

namespace vantor {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes B(std::initializer_list<int> values) {
    TBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr int IAC = TelnetIac, WILL = TelnetWill, WONT = TelnetWont, DO = TelnetDo,
              DONT = TelnetDont;

// Waits generously: a server that never answers holds the first byte for the answer's wait.
constexpr std::uint32_t WaitMs = 20000;

TEST(TransferTelnetBinary, RequestBeforeTheFirstByteAndRestoreAfterTheLast) {
    struct TCase {
        const char* name;
        bool telnet;
        TBytes request;  // what the server receives first
        TBytes answer;   // what it answers (nothing: it ignores the option)
        TBytes restore;  // what it receives after the cancel sequence at the end
    };
    const TBytes request = B({IAC, WILL, 0, IAC, DO, 0});
    const TCase cases[] = {
        {"raw TCP", false, {}, {}, {}},
        {"server agrees", true, request, B({IAC, DO, 0, IAC, WILL, 0}),
         B({IAC, WONT, 0, IAC, DONT, 0})},
        {"server refuses", true, request, B({IAC, DONT, 0, IAC, WONT, 0}), {}},
        {"server ignores the option", true, request, {}, B({IAC, DONT, 0})},
    };
    InitMainThread();
    const auto cancel = TFileTransfer::CancelSequence();
    const TBytes cancelBytes(cancel.begin(), cancel.end());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TLoopbackServer server;
        TDizWinsockPort port;
        port.SetDeviceLayer(dlWinsock);
        port.SetWsTelnet(c.telnet);
        port.SetWsAddress("127.0.0.1");
        port.SetWsPort(std::to_string(server.Port()));
        port.SetOpen(true);
        test::TLoopbackPeer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(WaitWhileProcessing([&] { return port.WsConnected(); }, WaitMs));

        TMemoryFileStore store;
        TPortTransfer adapter(port);
        TXmodemReceiver receiver(adapter.Sink(), store, "f.bin");
        adapter.Start(receiver);
        // The request first, alone; then the receiver's 'C' once it is answered (or not).
        if (!c.request.empty()) {
            ASSERT_TRUE(peer.WaitReceived(c.request.size(), WaitMs));
            ASSERT_EQ(peer.Received(), c.request);
            ASSERT_TRUE(peer.Send(c.answer));
        }
        ASSERT_TRUE(peer.WaitReceived(c.request.size() + 1, WaitMs));
        EXPECT_EQ(peer.Received()[c.request.size()], 'C');
        // The end: the cancel sequence, then the restore.
        adapter.Stop();
        const TBytes tail = cancelBytes + c.restore;
        EXPECT_TRUE(WaitWhileProcessing(
            [&] {
                peer.Poll();
                const TBytes& got = peer.Received();
                return got.size() >= tail.size() &&
                       std::equal(tail.begin(), tail.end(),
                                  got.end() - static_cast<long>(tail.size()));
            },
            WaitMs))
            << peer.ReceivedText().size();
        port.SetOpen(false);
        ProcessMessages();
    }
}

}  // namespace
}  // namespace vantor
