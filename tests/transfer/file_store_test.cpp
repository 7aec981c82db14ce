// The folder store on a real folder: a received file appears under its name only when it is
// complete, taken names are numbered, overwriting replaces, the time of last change is set,
// and a file dropped or a transfer that fails leaves nothing (no temporary file either).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "fixtures/test_system.h"
#include "platform/transfer_files.h"
#include "transfer/file_store.h"
#include "transfer/xmodem_receiver.h"
#include "transfer/xmodem_sender.h"
#include "transfer_test_support.h"

namespace vantor::transfertest {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own empty temporary folder and removes it with everything in it
// afterwards.
class FolderStore : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test::MakeTempFolder("vantor-transfer-");
        // An empty name means no folder was made, and every later path would then point at the
        // working folder.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        // Errors from the cleanup are ignored so that a failed removal does not turn a passing
        // test into a failing one.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Lists every entry of the folder, including folders and temporary files, so a leftover part
    // shows up in the expected sets.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    std::string Path(const std::string& name) const { return (fs::path(folder_) / name).string(); }
    // Yields an empty string if the file cannot be opened.
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Hands the text's bytes to the incoming file unchanged, as one write.
    static void Add(TIncomingFile& file, const std::string& text) {
        file.Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
    }

    std::string folder_;
};

TEST_F(FolderStore, FileAppearsUnderItsNameOnlyWhenComplete) {
    TFolderFileStore store(folder_);
    auto file = store.Create("new.txt");
    Add(*file, "hello ");
    Add(*file, "world");
    // Only the temporary file is there while it is written.
    const std::set<std::string> during = Names();
    ASSERT_EQ(during.size(), 1u);
    // `rfind` with position 0 only matches at the start, so this checks that the name begins with
    // the temporary prefix.
    EXPECT_EQ(during.begin()->rfind(".vantor-", 0), 0u);
    // `Finish` returns the name it actually stored under, and the number given becomes the file's
    // time of last change.
    EXPECT_EQ(file->Finish(1500000000), "new.txt");
    EXPECT_EQ(Names(), (std::set<std::string>{"new.txt"}));
    EXPECT_EQ(Read("new.txt"), "hello world");
    EXPECT_EQ(FileModifiedTime(Path("new.txt")), 1500000000);
}

TEST_F(FolderStore, DiscardedOrAbandonedFilesLeaveNothing) {
    TFolderFileStore store(folder_);
    auto discarded = store.Create("a.txt");
    Add(*discarded, "partial");
    discarded->Discard();
    {
        // Goes out of scope without `Finish` or `Discard`, so the store must clean up on
        // destruction alone.
        auto abandoned = store.Create("b.txt");
        Add(*abandoned, "partial");
    }
    EXPECT_TRUE(Names().empty());
}

TEST_F(FolderStore, TakenNamesAreNumberedUnlessOverwriting) {
    Write("a.txt", "old");
    Write("a.txt.1", "old 1");
    fs::create_directory(Path("dir"));
    TFolderFileStore store(folder_);
    auto second = store.Create("a.txt");
    Add(*second, "new");
    // "a.txt" and "a.txt.1" are taken, so the first free number is 2.
    EXPECT_EQ(second->Finish(0), "a.txt.2");
    EXPECT_EQ(Read("a.txt"), "old");
    EXPECT_EQ(Read("a.txt.1"), "old 1");
    EXPECT_EQ(Read("a.txt.2"), "new");

    // A folder of that name is never replaced: the file is numbered.
    auto beside = store.Create("dir");
    Add(*beside, "file");
    // The existing folder "dir" counts as taken like a file, so the name gets ".1".
    EXPECT_EQ(beside->Finish(0), "dir.1");
    EXPECT_TRUE(fs::is_directory(Path("dir")));

    store.SetOverwrite(true);
    auto replacing = store.Create("a.txt");
    Add(*replacing, "newer");
    EXPECT_EQ(replacing->Finish(0), "a.txt");
    EXPECT_EQ(Read("a.txt"), "newer");
    // No temporary file is left from any of the three stored files.
    EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "a.txt.1", "a.txt.2", "dir", "dir.1"}));
}

TEST_F(FolderStore, OverwritingAFolderFailsAndLeavesNothing) {
    fs::create_directory(Path("dir"));
    TFolderFileStore store(folder_);
    store.SetOverwrite(true);
    auto file = store.Create("dir");
    Add(*file, "x");
    EXPECT_THROW(file->Finish(0), EInOutError);
    // The failed `Finish` leaves neither the new data nor its temporary file beside the folder.
    EXPECT_EQ(Names(), (std::set<std::string>{"dir"}));
}

TEST_F(FolderStore, MissingFolderAndMissingFileAreReported) {
    TFolderFileStore missing(Path("nowhere"));
    try {
        missing.Create("a.txt");
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        // The error names the missing folder so the user can see which path was wrong.
        EXPECT_NE(e.Message().find("nowhere"), std::string::npos) << e.Message();
    }
    TFolderFileStore store(folder_);
    EXPECT_THROW(store.Open("absent.bin"), EInOutError);
}

TEST_F(FolderStore, FilesToSendAreReadWithNameSizeAndTime) {
    Write("out.bin", std::string(3000, 'z'));
    // The helper returns 0 on success.
    ASSERT_EQ(SetFileModifiedTime(Path("out.bin"), 1600000000), 0);
    TFolderFileStore store(folder_);
    // A bare name and a full path must both resolve to the same file, and `Name` gives only the
    // last part either way.
    for (const std::string& path : {std::string("out.bin"), Path("out.bin")}) {
        auto file = store.Open(path);
        EXPECT_EQ(file->Name(), "out.bin");
        EXPECT_EQ(file->Size(), 3000);
        EXPECT_EQ(file->ModifiedTime(), 1600000000);
        std::vector<std::uint8_t> buffer(5000);
        // The buffer is larger than the file, so one read takes all 3000 bytes and the next
        // returns 0 at the end.
        EXPECT_EQ(file->Read(buffer), 3000u);
        EXPECT_EQ(file->Read(buffer), 0u);
    }
}

// A whole transfer into the folder, then one cut off in the middle: the folder holds the
// first file and nothing of the second.
TEST_F(FolderStore, FailedTransferLeavesNoPartialFile) {
    Write("keep.bin", std::string(2000, 'k'));
    // 50000 bytes is large enough that the cut at 20000 falls well inside the file.
    Write("cut.bin", std::string(50000, 'c'));
    TFolderFileStore from(folder_);
    // Receiving into a subfolder keeps the source files out of the listing checked at the end.
    const std::string into = Path("in");
    fs::create_directory(into);
    TFolderFileStore to(into);
    {
        TLoopLine line;
        TYmodemSender sender(line.SenderSink(), from, {"keep.bin"});
        TYmodemReceiver receiver(line.ReceiverSink(), to);
        line.Run(sender, receiver);
        ASSERT_EQ(Outcome(receiver), "finished");
    }
    {
        TLoopLine line;
        TYmodemSender sender(line.SenderSink(), from, {"cut.bin"});
        TYmodemReceiver receiver(line.ReceiverSink(), to);
        line.Start(sender, receiver);
        // Stops the line once more than 20000 bytes of the file have arrived.
        line.RunUntil(sender, receiver, [&] { return receiver.Progress().FileBytes > 20000; });
        sender.Cancel();
        // The predicate is never true, so the run is not stopped early and the cancel reaches the
        // receiver.
        line.RunUntil(sender, receiver, [] { return false; });
        EXPECT_EQ(receiver.Error(), TTransferError::CancelledByPeer);
    }
    // `Names` would list the parent folder, which holds the sources and "in", so the subfolder is
    // listed directly here.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(into)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"keep.bin"}));
    std::ifstream in((fs::path(into) / "keep.bin").string(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              std::string(2000, 'k'));
}

// A resumable file dropped keeps its part (not under the name, and Create never sees it); the
// next Resume of that name continues it and stores the whole under the name, leaving no part.
TEST_F(FolderStore, ResumeKeepsAndContinuesAPart) {
    TFolderFileStore store(folder_);
    {
        auto file = store.Resume("r.txt");
        // Nothing was kept before, so writing starts at 0.
        EXPECT_EQ(file->Kept(), 0);
        Add(*file, "hello ");
        file->Discard();
    }
    ASSERT_EQ(Names().size(), 1u);
    // The one entry left is the kept part, not a file under the name.
    EXPECT_EQ(Names().count("r.txt"), 0u);
    {
        auto fresh = store.Create("r.txt");
        EXPECT_EQ(fresh->Kept(), 0);
    }
    // `Create` and dropping its file left the kept part untouched.
    EXPECT_EQ(Names().size(), 1u);
    auto other = store.Resume("other.txt");
    EXPECT_EQ(other->Kept(), 0);
    other->Discard();  // empty: nothing kept
    auto file = store.Resume("r.txt");
    // 6 is the length of "hello ", which is what the dropped file had written.
    EXPECT_EQ(file->Kept(), 6);
    Add(*file, "world");
    EXPECT_EQ(file->Finish(0), "r.txt");
    EXPECT_EQ(Names(), (std::set<std::string>{"r.txt"}));
    EXPECT_EQ(Read("r.txt"), "hello world");
}

// A file to send reads on from where it is told to go back to.
TEST_F(FolderStore, OutgoingFileSeeks) {
    Write("s.txt", "0123456789");
    TFolderFileStore store(folder_);
    auto file = store.Open("s.txt");
    std::vector<std::uint8_t> into(4);
    // This first read leaves the position at 4, so each seek below must move away from where
    // reading stopped.
    EXPECT_EQ(file->Read(into), 4u);
    // 7 goes forward and reads "789" (3 bytes), 2 goes back and reads "2345", and 10 is the end,
    // which reads nothing and matches the empty substring.
    for (const std::int64_t at : {std::int64_t{7}, std::int64_t{2}, std::int64_t{10}}) {
        file->Seek(at);
        const std::size_t n = file->Read(into);
        EXPECT_EQ(std::string(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(n)),
                  std::string("0123456789").substr(static_cast<std::size_t>(at), 4));
    }
}

}  // namespace
}  // namespace vantor::transfertest
