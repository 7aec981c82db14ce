// Files the program writes for the user: what is created, emptied, followed and refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/output_file.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// The user id a planted link is given: nobody.
constexpr uid_t OtherUser = 65534;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantor-output-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        oldMask_ = ::umask(022);  // what most users have: a new file would be 0644
    }
    void TearDown() override {
        ::umask(oldMask_);
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Opens and writes text; the TOutputFile of the open (its file still open).
    static TOutputFile OpenAndWrite(const std::string& path, TOutputFileMode mode,
                                    const std::string& text) {
        TOutputFile out = OpenOutputFile(path, mode);
        if (out.File.IsOpen()) {
            EXPECT_TRUE(out.File.WriteAll(text.data(), text.size())) << out.File.ErrorText();
        }
        return out;
    }

    std::string dir_;
    mode_t oldMask_ = 0;
};

TEST_F(OutputFile, WritesRegularFilesAndRefusesWhatIsNone) {
    WriteFile(Path("existing"), "old text");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("dir"));
    fs::create_symlink("/dev/null", Path("null"));
    fs::create_symlink(Path("fifo"), Path("own-to-fifo"));

    using M = TOutputFileMode;
    struct TCase {
        const char* name;  // opened
        M mode;
        int error;          // 0: opens
        const char* check;  // the file that holds the result (nullptr: none)
        const char* text;   // what it holds after "new" was written
    } cases[] = {
        {"existing", M::Append, 0, "existing", "old textnew"},
        {"existing", M::AppendExisting, 0, "existing", "old textnewnew"},
        {"existing", M::Replace, 0, "existing", "new"},
        {"created", M::Replace, 0, "created", "new"},
        {"appended-new", M::Append, 0, "appended-new", "new"},
        {"missing", M::AppendExisting, ENOENT, nullptr, nullptr},
        {"dir", M::Replace, EISDIR, nullptr, nullptr},
        // A FIFO is refused at once, without waiting for a reader, also through a user's link.
        {"fifo", M::Replace, EACCES, nullptr, nullptr},
        {"fifo", M::Append, EACCES, nullptr, nullptr},
        {"own-to-fifo", M::Replace, EACCES, nullptr, nullptr},
        // A character device is written but never emptied.
        {"null", M::Replace, 0, nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(static_cast<int>(c.mode)));
        const TOutputFile out = OpenAndWrite(Path(c.name), c.mode, "new");
        EXPECT_EQ(out.Error, c.error) << out.Reason;
        EXPECT_EQ(out.File.IsOpen(), c.error == 0);
        if (c.error != 0) {
            EXPECT_FALSE(out.Reason.empty());
        }
        if (c.check != nullptr) {
            EXPECT_EQ(ReadFile(Path(c.check)), c.text);
        }
    }
    EXPECT_FALSE(fs::exists(Path("missing")));
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// New files are the user's alone, whatever the umask allows; an existing file keeps its mode.
TEST_F(OutputFile, NewFilesAreForTheUserAlone) {
    ::umask(0);
    WriteFile(Path("shared"), "x");
    ASSERT_EQ(::chmod(Path("shared").c_str(), 0644), 0);
    for (const char* name : {"new-replace", "new-append", "shared"}) {
        const TOutputFileMode mode =
            std::string(name) == "new-append" ? TOutputFileMode::Append : TOutputFileMode::Replace;
        ASSERT_EQ(OpenAndWrite(Path(name), mode, "data").Error, 0) << name;
    }
    struct stat info {};
    ASSERT_EQ(::stat(Path("new-replace").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(Path("new-append").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(Path("shared").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A link the user made is followed, also to a file it creates; a link someone else planted is
// not, and the file it points at keeps its contents.
TEST_F(OutputFile, OnlyTheUsersOwnLinksAreFollowed) {
    WriteFile(Path("target"), "old");
    fs::create_symlink(Path("target"), Path("own"));
    fs::create_symlink(Path("to-be-created"), Path("own-dangling"));
    EXPECT_EQ(OpenAndWrite(Path("own"), TOutputFileMode::Replace, "mine").Error, 0);
    EXPECT_EQ(ReadFile(Path("target")), "mine");
    EXPECT_EQ(OpenAndWrite(Path("own-dangling"), TOutputFileMode::Replace, "made").Error, 0);
    EXPECT_EQ(ReadFile(Path("to-be-created")), "made");
    struct stat info {};
    ASSERT_EQ(::stat(Path("to-be-created").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(fs::is_symlink(Path("own")));
    EXPECT_EQ(OpenAndWrite(Path("own-dangling-2"), TOutputFileMode::AppendExisting, "x").Error,
              ENOENT);

    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user can only be made as root";
    WriteFile(Path("victim"), "precious");
    fs::create_symlink(Path("victim"), Path("planted"));
    ASSERT_EQ(::lchown(Path("planted").c_str(), OtherUser, OtherUser), 0);
    for (TOutputFileMode mode :
         {TOutputFileMode::Replace, TOutputFileMode::Append, TOutputFileMode::AppendExisting}) {
        const TOutputFile out = OpenAndWrite(Path("planted"), mode, "overwritten");
        EXPECT_FALSE(out.File.IsOpen());
        EXPECT_EQ(out.Error, EACCES);
        EXPECT_NE(out.Reason.find("another user"), std::string::npos) << out.Reason;
    }
    EXPECT_EQ(ReadFile(Path("victim")), "precious");
    // A dangling planted link creates nothing where it points.
    fs::create_symlink(Path("planted-target"), Path("planted-dangling"));
    ASSERT_EQ(::lchown(Path("planted-dangling").c_str(), OtherUser, OtherUser), 0);
    EXPECT_EQ(OpenAndWrite(Path("planted-dangling"), TOutputFileMode::Replace, "x").Error, EACCES);
    EXPECT_FALSE(fs::exists(Path("planted-target")));
}

TEST_F(OutputFile, FilesPlantedByAnotherUserInASharedFolderAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user can only be made as root";
    // The fixture's folder made like /tmp: sticky and writable by everyone.
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    WriteFile(Path("planted"), "");
    ASSERT_EQ(::chmod(Path("planted").c_str(), 0666), 0);
    ASSERT_EQ(::chown(Path("planted").c_str(), OtherUser, OtherUser), 0);
    for (TOutputFileMode mode :
         {TOutputFileMode::Replace, TOutputFileMode::Append, TOutputFileMode::AppendExisting}) {
        const TOutputFile out = OpenAndWrite(Path("planted"), mode, "the session");
        EXPECT_FALSE(out.File.IsOpen());
        EXPECT_EQ(out.Error, EACCES);
        EXPECT_NE(out.Reason.find("another user"), std::string::npos) << out.Reason;
    }
    EXPECT_EQ(ReadFile(Path("planted")), "");
    // The user's own file there, and another user's file in a folder that is not shared, are
    // written as before.
    WriteFile(Path("own"), "old ");
    EXPECT_EQ(OpenAndWrite(Path("own"), TOutputFileMode::Append, "new").Error, 0);
    EXPECT_EQ(ReadFile(Path("own")), "old new");
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(OpenAndWrite(Path("planted"), TOutputFileMode::Append, "ok").Error, 0);
    EXPECT_EQ(ReadFile(Path("planted")), "ok");
}

}  // namespace
}  // namespace vantor
