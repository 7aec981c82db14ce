// Data packets delivered from a serial port's dispatch thread (a pty stands in for the serial
// device, so this part of the suite is built on POSIX only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/pty_pair.h"
#include "port/data_packet.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

class PortPacketsSerial : public TPortTest {};

TEST_F(PortPacketsSerial, SerialDeliveryRunsOnTheMainThread) {
    fixtures::TPtyPair pty(212);
    TDizWinsockPort port;
    port.SetComNumber(212);
    port.SetOpen(true);
    TDizDataPacket packet;
    std::vector<std::string> got;
    bool onMainThread = true;
    packet.OnStringPacket = [&](TDizDataPacket&, const std::string& data) {
        onMainThread = onMainThread && IsMainThread();
        got.push_back(data);
    };
    packet.SetStartCond(scString);
    packet.SetStartString("<");
    packet.SetEndCond(ecString);
    packet.SetEndString(">");
    packet.SetPacketSize(0);
    packet.SetIncludeStrings(false);
    packet.SetIgnoreCase(true);
    packet.SetComPort(&port);
    packet.SetEnabled(true);
    const std::string input = "noise<one>more<two><three>";
    ASSERT_TRUE(pty.WriteAll(std::vector<std::uint8_t>(input.begin(), input.end())));
    EXPECT_TRUE(WaitUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(onMainThread);
    packet.SetComPort(nullptr);
    port.SetOpen(false);
}

}  // namespace
}  // namespace vantor::porttest
