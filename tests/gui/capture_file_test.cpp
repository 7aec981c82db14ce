// The capture file is the user's own: a link someone else planted under its name is not
// followed, a new file is readable by the user alone, and a link the user made is followed.
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "errors/exceptions.h"
#include "gui_test_support.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

namespace fs = std::filesystem;

// Switches capture on for name; the error's code, 0 when it opened.
int CaptureInto(TAdTerminal& view, const std::string& name, TAdCaptureMode mode) {
    view.SetCapture(cmOff);
    view.SetCaptureFile(name);
    try {
        view.SetCapture(mode);
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

TEST(CaptureFile, IsTheUsersOwn) {
    QTemporaryDir temp;
    const std::string dir = temp.path().toStdString();
    TAdTerminal view;

    const mode_t oldMask = ::umask(022);
    EXPECT_EQ(CaptureInto(view, dir + "/new.cap", cmOn), 0);
    view.SetCapture(cmOff);
    ::umask(oldMask);
    struct stat info {};
    ASSERT_EQ(::stat((dir + "/new.cap").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    EXPECT_EQ(CaptureInto(view, dir + "/missing.cap", cmAppend), 2) << "appending needs the file";
    fs::create_symlink(dir + "/mine.cap", dir + "/link.cap");
    EXPECT_EQ(CaptureInto(view, dir + "/link.cap", cmOn), 0) << "the user's own link is followed";
    view.SetCapture(cmOff);
    EXPECT_TRUE(fs::is_regular_file(dir + "/mine.cap"));

    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user can only be made as root";
    std::ofstream(dir + "/victim") << "precious";
    fs::create_symlink(dir + "/victim", dir + "/planted.cap");
    ASSERT_EQ(::lchown((dir + "/planted.cap").c_str(), 65534, 65534), 0);
    EXPECT_EQ(CaptureInto(view, dir + "/planted.cap", cmOn), 5);
    EXPECT_EQ(CaptureInto(view, dir + "/planted.cap", cmAppend), 5);
    EXPECT_EQ(ReadFile(QString::fromStdString(dir + "/victim")), "precious");
}

}  // namespace
}  // namespace vantor::guitest
