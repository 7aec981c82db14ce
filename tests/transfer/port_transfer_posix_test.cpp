// POSIX: the port adapter with Vantor at both ends of a serial null modem (two ptys joined by
// socat; a serial port calls its handlers on its dispatch thread).
#include "fixtures/pty_pair.h"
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

}  // namespace
}  // namespace vantor::transfertest
