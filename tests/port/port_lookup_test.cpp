// The network port while a host name is being looked up: the main thread keeps serving its
// messages and timers, the connection is made once the answer comes, and a close asked for
// during the look-up (direct or through a SOCKS proxy) ends the open at once and quietly.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/net_device_socket.h"
#include "errors/error_codes.h"
#include "fixtures/held_resolver.h"
#include "fixtures/loopback.h"
#include "fixtures/socks_proxy.h"
#include "platform/net.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using test::THeldResolver;
using test::TLoopbackPeer;
using test::TLoopbackServer;
using test::TScriptedSocksProxy;
using test::TSocksStep;

const char* const HeldName = "held.port.test";
constexpr std::uint32_t TimerId = 3;

// A window whose timer ticks run a step of the test while the port's open waits.
class TTicker {
public:
    explicit TTicker(std::function<void(int)> onTick) : onTick_(std::move(onTick)) {
        RegisterWindowClass("vantorPortLookupTicker",
                            [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
        wnd_ = CreateWindowOfClass("vantorPortLookupTicker",
                                   [this](TWnd, std::uint32_t msg, TWParam, TLParam) -> TLResult {
                                       if (msg == WM_TIMER) onTick_(++ticks_);
                                       return 0;
                                   });
        SetTimer(wnd_, TimerId, 5);
    }
    ~TTicker() {
        KillTimer(wnd_, TimerId);
        DestroyWindow(wnd_);
    }
    int Ticks() const { return ticks_; }

private:
    std::function<void(int)> onTick_;
    TWnd wnd_ = 0;
    int ticks_ = 0;
};

struct TLookupPort {
    TDizWinsockPort port;
    std::vector<std::int32_t> errors;
    int connects = 0;

    explicit TLookupPort(std::uint16_t destinationPort) {
        port.SetDeviceLayer(dlWinsock);
        port.SetWsTelnet(false);
        port.SetWsAddress(HeldName);
        port.SetWsPort(std::to_string(destinationPort));
        port.OnWsError = [this](TDizCustomWinsockPort&, std::int32_t code) {
            errors.push_back(code);
        };
        port.OnWsConnect = [this](TDizCustomWinsockPort&) { ++connects; };
    }
};

class PortLookup : public TPortTest {};

// Timer ticks keep coming while the name is looked up; the third one lets the answer come,
// and the port connects to the address it names.
TEST_F(PortLookup, TheMainThreadKeepsWorkingDuringTheLookUp) {
    TLoopbackServer server;
    THeldResolver resolver(HeldName, test::LoopbackAddress());
    TLookupPort c(server.Port());
    TTicker ticker([&](int ticks) {
        if (ticks == 3) resolver.Release();
    });
    c.port.SetOpen(true);
    EXPECT_GE(ticker.Ticks(), 3);
    ASSERT_TRUE(c.port.Open());
    TLoopbackPeer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    EXPECT_TRUE(WaitUntil([&] { return c.connects == 1; }));
    EXPECT_TRUE(c.errors.empty());
    c.port.SetOpen(false);
}

// A name that cannot be resolved fails the open as before, with or without OnWsError.
TEST_F(PortLookup, AnUnknownNameFailsTheOpenAsBefore) {
    THeldResolver resolver(HeldName, 0);
    resolver.Release();
    TLookupPort c(23);
    // The event tells the code; the open then fails with the generic error.
    EXPECT_EQ(RaisedCode([&] { c.port.SetOpen(true); }), 0);
    EXPECT_FALSE(c.port.Open());
    EXPECT_EQ(c.errors, std::vector<std::int32_t>{errCannotResolveAddress});
    c.port.OnWsError = nullptr;
    EXPECT_EQ(RaisedCode([&] { c.port.SetOpen(true); }), errCannotResolveAddress);
    EXPECT_FALSE(c.port.Open());
}

// A close asked for while the name is held ends the open at once: no error, no connection
// left behind, the port closed and usable again. The look-up still running meanwhile ends
// later and its answer is dropped.
TEST_F(PortLookup, CloseDuringTheLookUpEndsTheOpenQuietly) {
    struct TCase {
        const char* name;
        TDizSocksVersion socks;
        bool heldProxy;  // the proxy's name is the held one (else the destination's)
    };
    const TCase cases[] = {
        {"direct", svNone, false},
        {"SOCKS 4 destination", svSocks4, false},
        {"SOCKS 5 destination", svSocks5, false},
        {"SOCKS proxy", svSocks5, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TLoopbackServer server;
        // A SOCKS 5 proxy agrees to no authentication and then waits for the request that
        // never comes; a SOCKS 4 proxy waits for its request at once.
        std::vector<TSocksStep> script;
        if (tc.socks == svSocks5) script = {TSocksStep::Expect(4), TSocksStep::Send({5, 0})};
        script.push_back(TSocksStep::Hold());
        TScriptedSocksProxy proxy(script);
        THeldResolver resolver(HeldName, test::LoopbackAddress());
        TLookupPort c(server.Port());
        if (tc.socks != svNone) {
            TDizSocksServerInfo& info = c.port.WsSocksServerInfo();
            info.SetSocksVersion(tc.socks);
            info.SetAddress(tc.heldProxy ? HeldName : "127.0.0.1");
            info.SetPort(proxy.Port());
            if (tc.heldProxy) c.port.SetWsAddress("127.0.0.1");
        }
        const std::size_t connectionsBefore = DeviceSocket().ConnectionCount();
        // The first tick after the look-up began asks for the close.
        bool closeAsked = false;
        TTicker ticker([&](int) {
            if (closeAsked || resolver.Started() != 1) return;
            closeAsked = true;
            c.port.SetOpen(false);
        });
        EXPECT_EQ(RaisedCode([&] { c.port.SetOpen(true); }), NothingRaised);
        EXPECT_TRUE(closeAsked);
        EXPECT_EQ(resolver.Finished(), 0);  // returned while the look-up is still held
        EXPECT_TRUE(WaitUntil([&] { return !c.port.Open(); }));
        EXPECT_EQ(c.port.CurrentDispatcher(), nullptr);
        EXPECT_TRUE(c.errors.empty());
        EXPECT_EQ(DeviceSocket().ConnectionCount(), connectionsBefore);

        resolver.Release();
        ASSERT_TRUE(WaitUntil([&] { return resolver.Finished() == 1; }));
        ProcessMessages();
        EXPECT_FALSE(c.port.Open());
    }
}

}  // namespace
}  // namespace vantor::porttest
