// POSIX: the port adapter with Vantor at both ends of a serial null modem (two ptys joined by
// socat; a serial port calls its handlers on its dispatch thread), and a far end that vanishes.
#include "fixtures/pty_pair.h"
#include "platform/message_loop.h"
#include "port_transfer_test.h"

namespace vantor::transfertest {
namespace {

constexpr int ComA = 181;
constexpr int ComB = 182;

// Two serial ports at the ends of a null modem.
class SerialPair {
public:
    SerialPair() : modem_(ComA, ComB) {
        a_.SetComNumber(ComA);
        b_.SetComNumber(ComB);
        for (TDizWinsockPort* port : {&a_, &b_}) {
            port->SetBaud(115200);
            port->SetOpen(true);
        }
    }
    ~SerialPair() {
        a_.SetOpen(false);
        b_.SetOpen(false);
        ProcessMessages();
    }
    TDizWinsockPort& A() { return a_; }
    TDizWinsockPort& B() { return b_; }

private:
    fixtures::TNullModem modem_;
    TDizWinsockPort a_;
    TDizWinsockPort b_;
};

class PortTransferSerial : public PortTransferTest {};

TEST_F(PortTransferSerial, VantorToVantorAcrossEveryProtocol) {
    SerialPair pair;
    ASSERT_TRUE(pair.A().Open() && pair.B().Open());
    ExpectDeliveredEveryProtocol(pair.A(), pair.B());
}

TEST_F(PortTransferSerial, CancelThroughTheAdapterStopsBothEnds) {
    SerialPair pair;
    ExpectCancelStopsBoth(pair.A(), pair.B());
}

TEST_F(PortTransferSerial, ClosingThePortEndsTheTransfer) {
    SerialPair pair;
    ExpectClosingEndsTheTransfer(pair.A(), pair.B());
}

// The far end vanishes (its pty end closes, the line hangs up, the port's service stops) while
// a receiver waits for it: the owner's progress poll ends the transfer, with nobody closing
// the port.
TEST_F(PortTransferSerial, AFarEndThatVanishesStillEndsTheTransfer) {
    fixtures::TPtyPair pty(ComA);
    TDizWinsockPort port;
    port.SetComNumber(ComA);
    port.SetBaud(115200);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    TMemoryFileStore store;
    TPortTransfer adapter(port);
    TYmodemReceiver receiver(adapter.Sink(), store);
    adapter.Start(receiver);
    pty.CloseMaster();
    EXPECT_TRUE(WaitWhileProcessing(
        [&] {
            adapter.CheckLine();
            return adapter.Ended();
        },
        30000))
        << Outcome(receiver);
    EXPECT_EQ(receiver.Error(), TTransferError::LineLost) << Outcome(receiver);
    adapter.Stop();
    port.SetOpen(false);
    ProcessMessages();
}

}  // namespace
}  // namespace vantor::transfertest
