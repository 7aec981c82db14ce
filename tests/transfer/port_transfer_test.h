// What the port adapter's suites share: Vantor's engines at both ends of two joined ports, each
// through a TPortTransfer, and the checks run over any such pair of ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dispatcher/base_dispatcher.h"
#include "platform/message_loop.h"
#include "port/winsock_port.h"
#include "transfer/memory_file_store.h"
#include "transfer/port_transfer.h"
#include "transfer/xmodem_receiver.h"
#include "transfer/xmodem_sender.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {

// Generous limit for a link to come up and for a transfer of a few hundred KiB.
inline constexpr std::uint32_t LinkWaitMs = 60000;

class PortTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread();
        // A port whose far end went away reports it through the thread-error display: no
        // failure here.
        SetThreadExceptionDisplay([](const std::string&) {});
    }
    void TearDown() override {
        SetThreadExceptionDisplay(nullptr);
        ProcessMessages();
    }
};

// A sender on one port and a receiver on the other, each with its adapter (the engines are
// declared first: they outlive the adapters).
struct TPortPairTransfer {
    TPortPairTransfer(TDizCustomComPort& from, TDizCustomComPort& to)
        : Sending(from), Receiving(to) {}

    bool WaitEnded() {
        return WaitWhileProcessing([this] { return Sending.Ended() && Receiving.Ended(); },
                                   LinkWaitMs);
    }

    // Starts a YMODEM batch of one 16 MiB file ("big", all byte values) from the pair's Source into
    // target; true once 64 KiB of it have arrived.
    bool StartBigYmodem(TMemoryFileStore& target) {
        Source.Put("big", AllByteValues(16 << 20));
        Receiver = std::make_unique<TYmodemReceiver>(Receiving.Sink(), target);
        Sender = std::make_unique<TYmodemSender>(Sending.Sink(), Source,
                                                 std::vector<std::string>{"big"});
        Receiving.Start(*Receiver);
        Sending.Start(*Sender);
        return WaitWhileProcessing([this] { return Receiving.Progress().FileBytes > 64 * 1024; },
                                   LinkWaitMs);
    }

    TMemoryFileStore Source;
    std::unique_ptr<TFileTransfer> Sender;
    std::unique_ptr<TFileTransfer> Receiver;
    TPortTransfer Sending;
    TPortTransfer Receiving;
};

// Files of 0, 1 and 1025 bytes and 300 KiB of all byte values go from one port to the other
// with YMODEM and ZMODEM (one batch each; ZMODEM streams as the port's output buffer takes it)
// and each with XMODEM-1K, byte for byte.
inline void ExpectDeliveredEveryProtocol(TDizCustomComPort& from, TDizCustomComPort& to) {
    const std::vector<std::size_t> sizes{0, 1, 1025, 300 * 1024};
    TMemoryFileStore source;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back("f" + std::to_string(sizes[i]));
        source.Put(names.back(), AllByteValues(sizes[i], static_cast<std::uint8_t>(i)));
    }
    for (const bool zmodem : {false, true}) {
        SCOPED_TRACE(zmodem ? "ZMODEM" : "YMODEM");
        TMemoryFileStore target;
        TPortPairTransfer pair(from, to);
        if (zmodem) {
            pair.Receiver = std::make_unique<TZmodemReceiver>(pair.Receiving.Sink(), target);
            pair.Sender = std::make_unique<TZmodemSender>(pair.Sending.Sink(), source, names);
        } else {
            pair.Receiver = std::make_unique<TYmodemReceiver>(pair.Receiving.Sink(), target);
            pair.Sender = std::make_unique<TYmodemSender>(pair.Sending.Sink(), source, names);
        }
        pair.Receiving.Start(*pair.Receiver);
        pair.Sending.Start(*pair.Sender);
        ASSERT_TRUE(pair.WaitEnded()) << Outcome(*pair.Sender) << " / " << Outcome(*pair.Receiver);
        EXPECT_EQ(Outcome(*pair.Sender), "finished");
        EXPECT_EQ(Outcome(*pair.Receiver), "finished");
        for (const std::string& name : names) {
            ASSERT_TRUE(target.Has(name)) << name;
            EXPECT_TRUE(target.Files().at(name).Bytes == source.Files().at(name).Bytes) << name;
        }
    }
    for (const std::string& name : names) {
        SCOPED_TRACE("XMODEM-1K, " + name);
        TMemoryFileStore target;
        TPortPairTransfer pair(from, to);
        pair.Receiver = std::make_unique<TXmodemReceiver>(pair.Receiving.Sink(), target, name);
        pair.Sender = std::make_unique<TXmodemSender>(pair.Sending.Sink(), source, name, true);
        pair.Receiving.Start(*pair.Receiver);
        pair.Sending.Start(*pair.Sender);
        ASSERT_TRUE(pair.WaitEnded()) << Outcome(*pair.Sender) << " / " << Outcome(*pair.Receiver);
        EXPECT_EQ(Outcome(*pair.Sender), "finished");
        EXPECT_EQ(Outcome(*pair.Receiver), "finished");
        EXPECT_TRUE(target.Files().at(name).Bytes == source.Files().at(name).Bytes);
    }
}

// A YMODEM transfer cancelled through the receiving adapter once bytes have come: the
// receiver ends Cancelled, the sender CancelledByPeer, nothing is stored, the ended notice
// came once.
inline void ExpectCancelStopsBoth(TDizCustomComPort& from, TDizCustomComPort& to) {
    TMemoryFileStore target;
    TPortPairTransfer pair(from, to);
    int notices = 0;
    pair.Receiving.SetOnEnded([&notices] { ++notices; });
    ASSERT_TRUE(pair.StartBigYmodem(target));
    pair.Receiving.Cancel();
    ASSERT_TRUE(pair.WaitEnded());
    EXPECT_EQ(pair.Receiver->Error(), TTransferError::Cancelled);
    EXPECT_EQ(pair.Sender->Error(), TTransferError::CancelledByPeer) << Outcome(*pair.Sender);
    EXPECT_EQ(pair.Receiving.State(), TTransferState::Failed);
    EXPECT_TRUE(target.Files().empty());
    EXPECT_EQ(target.Unfinished(), 0);
    EXPECT_EQ(notices, 1);
}

// The receiving port closes in the middle of a file: its transfer ends at once (LineLost)
// without a file; the sender ends too (the line is gone for it as well, or it times out).
inline void ExpectClosingEndsTheTransfer(TDizCustomComPort& from, TDizCustomComPort& to) {
    TMemoryFileStore target;
    TPortPairTransfer pair(from, to);
    ASSERT_TRUE(pair.StartBigYmodem(target));
    to.SetOpen(false);
    EXPECT_TRUE(pair.Receiving.Ended());
    EXPECT_EQ(pair.Receiver->Error(), TTransferError::LineLost) << Outcome(*pair.Receiver);
    EXPECT_TRUE(target.Files().empty());
    EXPECT_EQ(target.Unfinished(), 0);
    // The sender no longer hears anything; it is cancelled here rather than waiting out its
    // time-outs.
    pair.Sending.Cancel();
    EXPECT_TRUE(pair.Sending.Ended());
}

}  // namespace vantor::transfertest
