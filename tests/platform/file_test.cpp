// TFile, the platform layer's open file: what is written is read back whole, failures keep
// the system's error, and a closed or moved-from file fails cleanly instead of touching a
// handle it no longer owns.
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/output_file.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

class File : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance();
        dir_ = fs::temp_directory_path() / ("vantor-file-" + std::to_string(test->random_seed()) +
                                            "-" + test->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Everything the file holds, read in pieces of the given size until the end.
    static std::string ReadAll(TFile& file, std::size_t piece) {
        std::string text;
        std::string buffer(piece, '\0');
        for (;;) {
            const std::int64_t n = file.Read(buffer.data(), buffer.size());
            EXPECT_GE(n, 0) << file.ErrorText();
            if (n <= 0) return text;
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    fs::path dir_;
};

// A block larger than any single transfer the system is likely to take at once, with every
// byte value, comes back unchanged whatever the piece size of the reads.
TEST_F(File, WhatIsWrittenIsReadBackWhole) {
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    {
        TOutputFile out = OpenOutputFile(Path("data"), TOutputFileMode::Replace);
        ASSERT_TRUE(out.File.IsOpen()) << out.Reason;
        ASSERT_TRUE(out.File.WriteAll(data.data(), data.size())) << out.File.ErrorText();
        ASSERT_TRUE(out.File.WriteAll(data.data(), 0));
        EXPECT_TRUE(out.File.Close()) << out.File.ErrorText();
        EXPECT_FALSE(out.File.IsOpen());
        EXPECT_TRUE(out.File.Close());  // closing again does nothing
    }
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
        TInputFile in = OpenInputFile(Path("data"));
        ASSERT_TRUE(in.File.IsOpen()) << in.Reason;
        EXPECT_EQ(in.Size, static_cast<std::int64_t>(data.size()));
        EXPECT_TRUE(ReadAll(in.File, piece) == data) << "piece " << piece;
        // At the end a read keeps returning the end.
        char byte = 0;
        EXPECT_EQ(in.File.Read(&byte, 1), 0);
        EXPECT_EQ(in.File.Error(), 0);
    }
}

// A move hands the file over: the source is closed and can neither read, write nor close
// what the destination now owns; the destination reads on where the source left off.
TEST_F(File, AMoveLeavesTheSourceClosed) {
    {
        TOutputFile out = OpenOutputFile(Path("text"), TOutputFileMode::Replace);
        ASSERT_TRUE(out.File.IsOpen()) << out.Reason;
        ASSERT_TRUE(out.File.WriteAll("abcdef", 6));
    }
    TInputFile in = OpenInputFile(Path("text"));
    ASSERT_TRUE(in.File.IsOpen()) << in.Reason;
    char two[2] = {};
    ASSERT_EQ(in.File.Read(two, 2), 2);

    TFile moved(std::move(in.File));
    EXPECT_FALSE(in.File.IsOpen());  // NOLINT(bugprone-use-after-move): what is tested
    EXPECT_TRUE(moved.IsOpen());
    TFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());  // NOLINT(bugprone-use-after-move): what is tested
    ASSERT_TRUE(assigned.IsOpen());

    char byte = 0;
    EXPECT_EQ(moved.Read(&byte, 1), -1);
    EXPECT_EQ(moved.Error(), EBADF);
    EXPECT_FALSE(moved.ErrorText().empty());
    EXPECT_FALSE(moved.WriteAll("x", 1));
    EXPECT_EQ(moved.Error(), EBADF);
    EXPECT_TRUE(moved.Close());

    char rest[8] = {};
    ASSERT_EQ(assigned.Read(rest, sizeof rest), 4);
    EXPECT_EQ(std::string(rest, 4), "cdef");
}

// A file never opened, or closed, fails every read and write with the error kept.
TEST_F(File, AClosedFileFailsCleanly) {
    TFile never;
    TOutputFile out = OpenOutputFile(Path("closed"), TOutputFileMode::Replace);
    ASSERT_TRUE(out.File.IsOpen()) << out.Reason;
    ASSERT_TRUE(out.File.Close());
    for (TFile* file : {&never, &out.File}) {
        EXPECT_FALSE(file->IsOpen());
        char byte = 0;
        EXPECT_EQ(file->Read(&byte, 1), -1);
        EXPECT_EQ(file->Error(), EBADF);
        EXPECT_FALSE(file->WriteAll("x", 1));
        EXPECT_EQ(file->Error(), EBADF);
        EXPECT_NE(file->SystemError(), 0);
    }
    EXPECT_EQ(fs::file_size(Path("closed")), 0u);
}

// A file failed to open holds no file, and the reason is given.
TEST_F(File, AFailedOpenHoldsNoFile) {
    TInputFile in = OpenInputFile(Path("missing"));
    EXPECT_FALSE(in.File.IsOpen());
    EXPECT_EQ(in.Error, ENOENT);
    EXPECT_FALSE(in.Reason.empty());
}

#ifndef _WIN32
// A device that takes no bytes: the write fails with the system's error number and text kept.
TEST_F(File, AFailedWriteKeepsTheSystemsError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TOutputFile out = OpenOutputFile("/dev/full", TOutputFileMode::Append);
    ASSERT_TRUE(out.File.IsOpen()) << out.Reason;
    EXPECT_FALSE(out.File.WriteAll("full", 4));
    EXPECT_EQ(out.File.Error(), ENOSPC);
    EXPECT_EQ(out.File.SystemError(), ENOSPC);
    EXPECT_NE(out.File.ErrorText().find("No space left"), std::string::npos)
        << out.File.ErrorText();
    // The file stays open after a failed write; closing it succeeds.
    EXPECT_TRUE(out.File.IsOpen());
    EXPECT_TRUE(out.File.Close());
}
#endif

}  // namespace
}  // namespace vantor
