// Vantor against lrzsz through a poor line: the damaging relay (fixtures/damage_relay.h) sits
// between the port's pty and the program's, and drops, corrupts and doubles bytes from a seed.
// Each protocol both ways must still deliver the file intact; a far end that vanishes in the
// middle of a file ends our side with an error within its time limits and leaves no file.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "fixtures/damage_relay.h"
#include "fixtures/pty_pair.h"
#include "fixtures/test_system.h"
#include "lrzsz_peer.h"
#include "platform/message_loop.h"
#include "port/winsock_port.h"
#include "transfer/file_store.h"
#include "transfer/port_transfer.h"
#include "transfer/transfer_protocol.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

namespace fs = std::filesystem;

constexpr int ComHere = 172;
constexpr std::uint32_t TransferWaitMs = 120000;

struct TProtocolCase {
    TTransferProtocol Protocol;
    const char* Receives;  // the lrzsz receiver, followed by the file's name for XMODEM
    const char* Sends;     // the lrzsz sender, followed by the file's name
};

// lrzsz waits a second (-t 10, in tenths) rather than ten for a byte that does not come, and
// our engines two for a block or a reply, so that the suite stays short; what is recovered
// and how is the same.
const TProtocolCase Protocols[] = {
    {TTransferProtocol::Xmodem, "rx -q -t 10 -c", "sx -q -t 10"},
    {TTransferProtocol::Xmodem1k, "rx -q -t 10 -c", "sx -q -t 10 -k"},
    {TTransferProtocol::Ymodem, "rb -q -t 10", "sb -q -t 10 -k"},
    {TTransferProtocol::Zmodem, "rz -q -t 10", "sz -q -t 10"},
};
constexpr std::int32_t BlockMs = 2000;

// The file of the damaged runs, and the damage: a few damaged bytes in each run, after the
// first 1100 bytes each way. (A damaged XMODEM block 1 costs rx's start-request round of about
// ten seconds per retry, which would make the suite long without showing more.)
constexpr std::size_t FileSize = 5000;
constexpr double DamageRate = 1.0 / 5000;
constexpr fixtures::TRelayDamage Damage{DamageRate, DamageRate, DamageRate};

// The port on one pty, the lrzsz program on another (through socat), the relay between them.
class TRelayedSession {
public:
    TRelayedSession(const std::string& command, const std::string& folder, const std::string& link,
                    fixtures::TRelayOptions options)
        : pair_(ComHere), peer_(command, folder, link), adapter_(port_) {
        far_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (far_ >= 0) {
            termios tio{};
            ::tcgetattr(far_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(far_, TCSANOW, &tio);
            relay_ = std::make_unique<fixtures::TDamageRelay>(pair_.MasterFd(), far_, options);
        }
        port_.SetComNumber(ComHere);
        port_.SetBaud(115200);
        port_.SetOpen(true);
    }
    ~TRelayedSession() {
        adapter_.Stop();
        port_.SetOpen(false);
        relay_.reset();
        if (far_ >= 0) ::close(far_);
    }
    TRelayedSession(const TRelayedSession&) = delete;
    TRelayedSession& operator=(const TRelayedSession&) = delete;

    bool Ready() const { return relay_ != nullptr && port_.Open(); }
    void Start(std::unique_ptr<TFileTransfer> engine) {
        engine_ = std::move(engine);
        adapter_.Start(*engine_);
    }
    // Waits until the engine and the program have ended. The damage stops once the file has
    // gone across (its last ACK has no answer: lost, no engine could know the file arrived).
    bool WaitEnded(std::int64_t fileSize) {
        return WaitWhileProcessing(
            [&] {
                if (adapter_.Progress().FileBytes >= fileSize) relay_->StopDamage();
                return adapter_.Ended() && peer_.ProgramEnded();
            },
            TransferWaitMs);
    }
    std::string Report() { return Outcome(*engine_) + "\n" + peer_.Log(); }

    TFileTransfer& Engine() { return *engine_; }
    TPortTransfer& Adapter() { return adapter_; }
    TLrzszPeer& Peer() { return peer_; }
    fixtures::TDamageRelay& Relay() { return *relay_; }

private:
    fixtures::TPtyPair pair_;
    TLrzszPeer peer_;
    int far_ = -1;
    std::unique_ptr<fixtures::TDamageRelay> relay_;
    TDizWinsockPort port_;
    std::unique_ptr<TFileTransfer> engine_;  // before the adapter: it outlives it
    TPortTransfer adapter_;
};

class RelayedLrzsz : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TLrzszPeer::Installed()) {
            GTEST_SKIP() << "lrzsz or socat is not installed (scripts/setup installs them)";
        }
        InitMainThread();
        SetThreadExceptionDisplay([](const std::string&) {});
        root_ = test::MakeTempFolder("vantor-relay-");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        SetThreadExceptionDisplay(nullptr);
        ProcessMessages();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    std::string Folder(const std::string& name) {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        return path;
    }
    std::string root_;
};

// Every protocol both ways through a line that damages about one byte in 1700; the file
// arrives intact and the line really was damaged.
TEST_F(RelayedLrzsz, EveryProtocolRecoversFromADamagedLine) {
    std::uint32_t seed = 11;
    for (const TProtocolCase& c : Protocols) {
        const std::string key(TransferProtocolKey(c.Protocol));
        for (const bool vantorSends : {true, false}) {
            SCOPED_TRACE(key + (vantorSends ? " to lrzsz" : " from lrzsz"));
            const std::string tag = key + (vantorSends ? "-up" : "-down");
            const std::string here = Folder("here-" + tag);
            const std::string there = Folder("there-" + tag);
            const std::string name = "f.bin";
            const std::vector<std::uint8_t> original = AllByteValues(FileSize, 0x55);
            WriteAll((vantorSends ? here : there) + "/" + name, original);
            TFolderFileStore store(here);
            const std::string command =
                vantorSends ? std::string(c.Receives) +
                                  (TransferReceiverNamesFile(c.Protocol) ? " " + name : "")
                            : std::string(c.Sends) + " " + name;
            TRelayedSession session(command, there, root_ + "/line-" + tag,
                                    {++seed, Damage, 1100, 0});
            ASSERT_TRUE(session.Ready());
            try {
                session.Start(
                    vantorSends
                        ? MakeFileSender(c.Protocol, session.Adapter().Sink(), store, {name})
                        : MakeFileReceiver(c.Protocol, session.Adapter().Sink(), store, name));
            } catch (const EProtocol& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            ASSERT_TRUE(session.WaitEnded(static_cast<std::int64_t>(FileSize))) << session.Report();
            EXPECT_EQ(Outcome(session.Engine()), "finished") << session.Report();
            EXPECT_EQ(session.Peer().ExitStatus(), 0) << session.Report();
            EXPECT_GT(session.Relay().Damaged(), 0u);
            const std::vector<std::uint8_t> copy =
                ReadAll((vantorSends ? there : here) + "/" + name);
            if (vantorSends && !TransferTakesSeveralFiles(c.Protocol)) {
                // rx keeps the padding of the last block (XMODEM sends no size).
                ASSERT_GE(copy.size(), original.size());
                EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin()));
            } else {
                EXPECT_TRUE(copy == original) << copy.size() << " bytes";
            }
        }
    }
}

// The far end vanishes in the middle of a file (the line goes silent and the program is
// killed): our side ends with a time-out or retry error within its limits (shortened here)
// and, receiving, leaves no file under its name.
TEST_F(RelayedLrzsz, AFarEndThatVanishesEndsTheTransfer) {
    for (const bool vantorSends : {true, false}) {
        SCOPED_TRACE(vantorSends ? "Vantor sends" : "Vantor receives");
        const std::string tag = vantorSends ? "up" : "down";
        const std::string here = Folder("here-" + tag);
        const std::string there = Folder("there-" + tag);
        const std::string name = "big.bin";
        WriteAll((vantorSends ? here : there) + "/" + name, AllByteValues(4 << 20, 9));
        TFolderFileStore store(here);
        TRelayedSession session(vantorSends ? "rb -q" : "sb -q -k " + name, there,
                                root_ + "/line-" + tag, {1, {}, 0, 0});
        ASSERT_TRUE(session.Ready());
        auto engine =
            vantorSends
                ? MakeFileSender(TTransferProtocol::Ymodem, session.Adapter().Sink(), store, {name})
                : MakeFileReceiver(TTransferProtocol::Ymodem, session.Adapter().Sink(), store);
        engine->Timeouts().BlockMs = 1500;
        engine->Timeouts().Retries = 3;
        session.Start(std::move(engine));
        ASSERT_TRUE(WaitWhileProcessing(
            [&] { return session.Adapter().Progress().FileBytes >= 64 * 1024; }, TransferWaitMs))
            << session.Report();
        session.Relay().Cut();
        session.Peer().Interrupt();
        ASSERT_TRUE(WaitWhileProcessing([&] { return session.Adapter().Ended(); }, 60000))
            << session.Report();
        const TTransferError error = session.Engine().Error();
        EXPECT_TRUE(error == TTransferError::TimedOut || error == TTransferError::TooManyErrors)
            << session.Report();
        EXPECT_FALSE(session.Engine().ErrorText().empty());
        if (!vantorSends) {
            EXPECT_FALSE(fs::exists(here + "/" + name));
            EXPECT_TRUE(fs::is_empty(here));
        }
    }
}

}  // namespace
}  // namespace vantor::transfertest
