// What the cases of vantor-cli share on every system: the fixture and small helpers.
// cli_test.cpp holds the cases both systems run; cli_posix_test.cpp those that need a pty, fork
// or signals, cli_win32_test.cpp those that need a Windows console.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_process.h"
#include "platform/message_loop.h"

namespace vantor::clitest {

inline std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Tcp(std::uint16_t port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

// One line on standard error, naming the program.
inline void ExpectOneErrorLine(const TCliProcess& p) {
    const std::string e = p.Error();
    EXPECT_EQ(e.rfind("vantor-cli: ", 0), 0u) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
}

// A row of the bad-input table: the arguments, the exit code, and parts of the standard output
// and of the one error line (none when empty).
struct TBadInputRow {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    std::string OutPart;
    std::string ErrorPart;
};
// The rows only this system has (devices named the system's way).
std::vector<TBadInputRow> SystemBadInputRows();

// The loopback peers of the fixtures run on this thread's message loop.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
};

}  // namespace vantor::clitest
