// The port adapter with Vantor at both ends of a loopback TCP connection (network ports call
// their handlers on the main thread): YMODEM and XMODEM-1K across, a cancel through the
// adapter, the port closed in the middle of a transfer. The same over a serial null modem is
// in port_transfer_posix_test.cpp.
#include "port_transfer_test.h"

#include "fixtures/loopback.h"

namespace vantor::transfertest {
namespace {

// A server port and a client port joined over loopback TCP, without Telnet.
class TcpPair {
public:
    TcpPair() {
        const std::uint16_t listen = test::UnusedLoopbackPort();
        for (TDizWinsockPort* port : {&server_, &client_}) {
            port->SetDeviceLayer(dlWinsock);
            port->SetWsTelnet(false);
            port->SetWsPort(std::to_string(listen));
        }
        server_.SetWsMode(wsServer);
        client_.SetWsAddress("127.0.0.1");
        server_.OnWsAccept = [this](TDizCustomWinsockPort&, TInAddr, bool& accept) {
            accept = true;
            serverConnected_ = true;
        };
        server_.SetOpen(true);
        client_.SetOpen(true);
    }
    ~TcpPair() {
        client_.SetOpen(false);
        server_.SetOpen(false);
        ProcessMessages();
    }
    bool WaitConnected() {
        return WaitWhileProcessing([this] { return serverConnected_ && client_.WsConnected(); },
                                   LinkWaitMs);
    }
    TDizWinsockPort& Server() { return server_; }
    TDizWinsockPort& Client() { return client_; }

private:
    TDizWinsockPort server_;
    TDizWinsockPort client_;
    bool serverConnected_ = false;
};

class PortTransferTcp : public PortTransferTest {};

TEST_F(PortTransferTcp, VantorToVantorAcrossEveryProtocol) {
    TcpPair pair;
    ASSERT_TRUE(pair.WaitConnected());
    ExpectDeliveredEveryProtocol(pair.Client(), pair.Server());
}

TEST_F(PortTransferTcp, CancelThroughTheAdapterStopsBothEnds) {
    TcpPair pair;
    ASSERT_TRUE(pair.WaitConnected());
    ExpectCancelStopsBoth(pair.Client(), pair.Server());
}

TEST_F(PortTransferTcp, ClosingThePortEndsTheTransfer) {
    TcpPair pair;
    ASSERT_TRUE(pair.WaitConnected());
    ExpectClosingEndsTheTransfer(pair.Client(), pair.Server());
}

}  // namespace
}  // namespace vantor::transfertest
