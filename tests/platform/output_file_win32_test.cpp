// Output files on Windows: created, emptied or appended to as asked, readable by others while
// written, and never written through a symbolic link or into something that is no file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/output_file.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class OutputFileWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and test name keep runs and tests out of each other's folder; the folder
        // is removed first in case a run left it behind.
        dir_ =
            fs::temp_directory_path() /
            ("vantor-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(OutputFileWin32, CreatesEmptiesAppendsAndRefuses) {
    std::ofstream(Path("existing"), std::ios::binary) << "old text";
    fs::create_directory(Path("dir"));

    using M = TOutputFileMode;
    struct TCase {
        const char* name;
        M mode;
        int error;         // 0: opens
        // On Windows a directory fails with EACCES, and a path whose folder does not exist fails
        // with ENOENT.
        const char* text;  // what the file holds after "new" was written (nullptr: no check)
    } cases[] = {
        {"existing", M::Append, 0, "old textnew"},        {"existing", M::Replace, 0, "new"},
        {"fresh-replace", M::Replace, 0, "new"},          {"fresh-append", M::Append, 0, "new"},
        {"missing", M::AppendExisting, ENOENT, nullptr},  {"dir", M::Replace, EACCES, nullptr},
        {"no-folder\\file", M::Replace, ENOENT, nullptr},
    };
    for (const TCase& c : cases) {
        // Restores "old text" before each case so Append expects "old textnew"; for Replace of
        // "existing" whatever the last case left is emptied anyway.
        if (c.mode != M::Replace || std::string(c.name) != "existing") {
            std::ofstream(Path("existing"), std::ios::binary) << "old text";
        }
        TOutputFile out = OpenOutputFile(Path(c.name), c.mode);
        if (c.error != 0) {
            EXPECT_FALSE(out.File.IsOpen()) << c.name;
            EXPECT_EQ(out.Error, c.error) << c.name;
            EXPECT_FALSE(out.Reason.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(out.File.IsOpen()) << c.name << ": " << out.Reason;
        EXPECT_TRUE(out.File.WriteAll("new", 3)) << c.name;
        // Closed before the file is read back, so all written bytes are in it.
        EXPECT_TRUE(out.File.Close()) << c.name;
        if (c.text != nullptr) {
            EXPECT_EQ(ReadFile(Path(c.name)), c.text) << c.name;
        }
    }
}

TEST_F(OutputFileWin32, OthersMayReadWhileItIsWritten) {
    TOutputFile out = OpenOutputFile(Path("log"), TOutputFileMode::Replace);
    ASSERT_TRUE(out.File.IsOpen()) << out.Reason;
    ASSERT_TRUE(out.File.WriteAll("line\n", 5));
    // Read while the file is still open and unclosed: this passes only if others may read it and
    // the write already reached the file.
    EXPECT_EQ(ReadFile(Path("log")), "line\n");
}

TEST_F(OutputFileWin32, TheNullDeviceOpens) {
    // The bare device name, not a path in the test folder.
    TOutputFile out = OpenOutputFile("NUL", TOutputFileMode::Replace);
    ASSERT_TRUE(out.File.IsOpen()) << out.Reason;
    EXPECT_TRUE(out.File.WriteAll("x", 1));
}

TEST_F(OutputFileWin32, ASymbolicLinkIsNotFollowed) {
    std::ofstream(Path("target"), std::ios::binary) << "keep";
    std::error_code error;
    // The error_code overload lets the test skip where creating links is not permitted instead of
    // throwing.
    fs::create_symlink(Path("target"), Path("link"), error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    TOutputFile out = OpenOutputFile(Path("link"), TOutputFileMode::Replace);
    EXPECT_FALSE(out.File.IsOpen());
    EXPECT_EQ(out.Error, EACCES);
    // Refused with EACCES, and the link's target keeps its contents.
    EXPECT_EQ(ReadFile(Path("target")), "keep");
}

}  // namespace
}  // namespace vantor
