// The capture file: writing, appending, and the errors for a file that cannot be opened or
// written, with the system's text.
#include "terminal/capture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "errors/exceptions.h"
#include "fixtures/test_system.h"

namespace vantor {
namespace {

class CaptureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeTempFolder("vantor-capture-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::remove(Path("cap").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(TCaptureFile& file, const std::string& text) {
        file.Write(reinterpret_cast<const std::uint8_t*>(text.data()),
                   static_cast<std::int32_t>(text.size()));
    }

    std::string dir_;
};

TEST_F(CaptureFileTest, WritesReplacesAndAppends) {
    TCaptureFile file;
    file.Open(Path("cap"), false);
    ASSERT_TRUE(file.IsOpen());
    Write(file, std::string("one\0\xff", 5));
    // Unbuffered: the bytes are in the file at once.
    EXPECT_EQ(Contents(Path("cap")), std::string("one\0\xff", 5));
    file.Close();
    EXPECT_FALSE(file.IsOpen());

    file.Open(Path("cap"), true);
    Write(file, "two");
    file.Close();
    EXPECT_EQ(Contents(Path("cap")), std::string("one\0\xfftwo", 8));

    file.Open(Path("cap"), false);
    Write(file, "new");
    file.Close();
    EXPECT_EQ(Contents(Path("cap")), "new");

    struct stat st {};
    ASSERT_EQ(::stat(Path("cap").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CaptureFileTest, LineStampsGoBeforeEachLineAcrossWritesAndAppends) {
    TCaptureFile file;
    file.SetLineStamps(true);
    file.Open(Path("cap"), false);
    // A line split over writes gets one stamp; CR alone does not start a line; CR LF does.
    Write(file, "log");
    Write(file, "in: ok\r\nsecond\rover");
    Write(file, "written\n\nlast");
    file.Close();
    // Appending goes on with a stamped line of its own.
    file.Open(Path("cap"), true);
    Write(file, "\nappended\n");
    file.Close();
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )";
    const std::regex expected(stamp + "login: ok\r\n" + stamp + "second\rover" + "written\n" +
                              stamp + "\n" + stamp + "last" + stamp + "\n" + stamp + "appended\n");
    const std::string text = Contents(Path("cap"));
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_EQ(TCaptureFile::StampNow().size(), 26u);

    // Without stamps the bytes are written as they come.
    file.SetLineStamps(false);
    file.Open(Path("cap"), false);
    Write(file, "a\nb\n");
    file.Close();
    EXPECT_EQ(Contents(Path("cap")), "a\nb\n");
}

TEST_F(CaptureFileTest, OpenFailuresSayWhy) {
    struct TCase {
        const char* Name;
        std::string Path;
        bool Append;
        int Code;
        std::string Text;
    };
    const TCase cases[] = {
        {"append to a missing file", Path("missing"), true, 2, "file not found"},
        {"a folder", dir_, false, 103, "Cannot open capture file"},
        {"missing folder", Path("no/such"), false, 103, "Cannot open capture file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCaptureFile file;
        try {
            file.Open(c.Path, c.Append);
            FAIL() << "opened";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Code);
            EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Path), std::string::npos) << e.what();
        }
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(CaptureFileTest, WriteFailureClosesWithTheSystemText) {
    // /dev/full takes the open and refuses every write with ENOSPC.
    TCaptureFile file;
    file.Open("/dev/full", false);
    ASSERT_TRUE(file.IsOpen());
    try {
        Write(file, "lost");
        FAIL() << "written";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), 101);
        const std::string text = e.what();
        EXPECT_NE(text.find("Cannot write capture file \"/dev/full\""), std::string::npos) << text;
        EXPECT_NE(text.find("space"), std::string::npos) << text;
    }
    EXPECT_FALSE(file.IsOpen());

    // Writing a closed file is an error too, not a crash.
    EXPECT_THROW(Write(file, "x"), EInOutError);
}

}  // namespace
}  // namespace vantor
