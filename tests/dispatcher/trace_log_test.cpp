// Tracing and logging: the files of a scripted exchange compared byte for byte with expected
// files (the header's date, operating system and compiler lines by pattern), the recorders'
// limits, and writes that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatcher/io_queue.h"
#include "errors/error_codes.h"
#include "fixtures/fake_device_layer.h"
#include "fixtures/test_system.h"
#include "platform/message_loop.h"

namespace vantor {
namespace {

using testing::TFakeDeviceLayer;
using TMode = TFakeDeviceLayer::TMode;
namespace fs = std::filesystem;

// Checks the dispatcher's trace and log recorders against a fake device layer that is driven by
// hand. Each test scripts sends, received bytes and events, with the log clock under its control,
// then writes the trace or log into a fresh temporary directory. The written file is compared with
// a file from the test data directory. Handlers attached as method handlers pull every available
// block during its data event, so received bytes are taken in and traced. Log files go through
// CheckHeaderAndBody, which matches the machine-dependent header lines by pattern and everything
// else exactly.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Resolves the name against the directory given by VANTOR_DISPATCHER_TEST_DATA and returns that
// file's bytes unchanged.
std::string Expected(const char* name) {
    return ReadFile(fs::path(VANTOR_DISPATCHER_TEST_DATA) / name);
}

// A handler that takes each available block out of the dispatcher in full and throws it away;
// messages other than MsgTriggerAvail are ignored.
struct TReader {
    TDizBaseDispatcher* Dispatcher = nullptr;
    void Handle(std::uint32_t msg, std::uint32_t count, std::int32_t) {
        if (msg != MsgTriggerAvail) return;
        std::string bytes(count, '\0');
        Dispatcher->GetBlock(bytes.data(), static_cast<std::int32_t>(count));
    }
};
// One trampoline for every TReader; handlers differ only in the object pointer, which is how the
// test at 144 registers two readers.
constexpr TMethodProc ReaderProc = &MethodTrampoline<&TReader::Handle>;

class TraceAndLog : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread();
        // The random seed and the test name keep runs and tests apart; anything left over under
        // the name is removed first.
        dir_ = fs::temp_directory_path() /
               ("vantor-tracelog-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The lambda reads clock_ at each call, so setting it to 1000 on the next line still takes
        // effect.
        d.SetLogClock([this] { return clock_.load(); });
        clock_ = 1000;
        ASSERT_EQ(d.Open(), 0);
        d.SetPortDescription("COM7");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string File(const char* name) const { return (dir_ / name).string(); }
    // Times are offsets from 1000; the file at 350 shows At(5) logged as "0000.005".
    void At(std::uint32_t ms) { clock_ = 1000 + ms; }

    fs::path dir_;
    std::atomic<std::uint32_t> clock_{0};
    // Declared after clock_ so it is destroyed first and the clock lambda never reads a destroyed
    // member.
    TFakeDeviceLayer d{TMode::Manual};
};

// The seven header lines: fixed ones exactly, the date, the system and the compiler by pattern.
void CheckHeaderAndBody(const std::string& file, const std::string& expectedBody) {
    // Splits off seven CRLF-terminated lines. The fourth one (index 3) is not checked, and a
    // failed ASSERT leaves only this helper.
    std::vector<std::string> header;
    std::size_t at = 0;
    for (int i = 0; i < 7; ++i) {
        const std::size_t end = file.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "header line " << i;
        header.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    EXPECT_EQ(header[0], "DADE v4.07");
    const std::string compiler = "Compiler : ";
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(header[1].rfind(compiler, 0), 0u) << header[1];
    EXPECT_NE(header[1].find_first_of("0123456789", compiler.size()), std::string::npos)
        << header[1];
    const std::string system = "Operating System : ";
    EXPECT_EQ(header[2].rfind(system, 0), 0u) << header[2];
    EXPECT_NE(header[2].find("Linux"), std::string::npos) << header[2];
    // The system description may add at most 80 characters after its prefix.
    EXPECT_LE(header[2].size(), system.size() + 80);
    // "Date/time: dd/mm/yy, hh:mm:ss" with the locale's two separators.
    const std::string date = "Date/time: ";
    ASSERT_EQ(header[4].rfind(date, 0), 0u) << header[4];
    const std::string stamp = header[4].substr(date.size());
    // "dd/mm/yy, hh:mm:ss" is 8 + 2 + 8 = 18 characters. Digits sit at 0,1,3,4,6,7 and
    // 10,11,13,14,16,17, the date separators at 2 and 5, and the time separators at 12 and 15.
    ASSERT_EQ(stamp.size(), 18u) << stamp;
    for (const std::size_t digit : {0, 1, 3, 4, 6, 7, 10, 11, 13, 14, 16, 17}) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[digit]))) << stamp;
    }
    EXPECT_EQ(stamp[2], stamp[5]) << stamp;
    EXPECT_EQ(stamp.substr(8, 2), ", ") << stamp;
    EXPECT_EQ(stamp[12], stamp[15]) << stamp;
    EXPECT_EQ(header[5], "Time      Type      SubType       Data      OtherData");
    EXPECT_EQ(header[6], "--------  --------  ------------  --------  ---------");
    // Everything after the seventh CRLF must match the expected body byte for byte.
    EXPECT_EQ(file.substr(at), expectedBody);
}

TEST_F(TraceAndLog, TraceFilesOfAScriptedExchange) {
    struct TCase {
        const char* expected;
        bool hex;
        bool allHex;
    } cases[] = {
        {"trace_hex.trc", true, false},
        {"trace_plain.trc", false, false},
        {"trace_allhex.trc", false, true},
    };
    TReader reader{&d};
    d.AddMethodHandler(ReaderProc, &reader);
    d.SetAvailLength(1);
    // All three modes run on one dispatcher. Each pass starts a new trace, and the writes of the
    // previous pass leave nothing behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        d.CompleteSend();
        ASSERT_EQ(d.BeginTrace(1000), 0);
        ASSERT_EQ(d.PutBlock("AT Z\r", 5), 0);
        // The explicit length keeps the NUL. The data mixes CR, LF, NUL, 0x7f and 0xff so that
        // each rendering mode has control and high bytes to show.
        d.PushReceived(std::string("OK\r\n\x00\x7f\xff!", 8));
        d.FillDispatchBuffer();
        // Runs events until CheckAvailAndData reports nothing more, so TReader has read every
        // received byte.
        while (d.CheckAvailAndData()) {
        }
        d.RecordTraceByte('X', 'q');
        // A long run of one non-printable byte, sent after the received data.
        const std::string ones(30, '\x01');
        ASSERT_EQ(d.PutBlock(ones.data(), 30), 0);
        ASSERT_EQ(d.WriteTraceFile(File(c.expected), false, c.hex, c.allHex), 0);
        EXPECT_EQ(ReadFile(File(c.expected)), Expected(c.expected));
        // Writing empties the trace but keeps recording. A second write with nothing recorded
        // still returns 0 and creates no file.
        EXPECT_TRUE(d.Tracing()) << "the trace is emptied and recording again";
        EXPECT_EQ(d.WriteTraceFile(File("empty.trc"), false, true, false), 0);
        EXPECT_FALSE(fs::exists(File("empty.trc"))) << "nothing recorded: no file";
    }
}

TEST_F(TraceAndLog, BytesReadByEveryHandlerOfAnEventAreTracedOnce) {
    // Two readers see the same bytes in each data event (a program's reader and a data
    // packet's, say); the trace holds each received byte once.
    TReader first{&d};
    TReader second{&d};
    d.AddMethodHandler(ReaderProc, &first);
    d.AddMethodHandler(ReaderProc, &second);
    d.SetAvailLength(1);
    ASSERT_EQ(d.BeginTrace(1000), 0);
    // Each chunk is pushed and drained on its own, so every chunk is a separate event seen by both
    // readers.
    for (const char* chunk : {"hello1", "world2", "end3"}) {
        d.PushReceived(chunk);
        d.FillDispatchBuffer();
        while (d.CheckAvailAndData()) {
        }
    }
    ASSERT_EQ(d.WriteTraceFile(File("once.trc"), false, false, false), 0);
    const std::string trace = ReadFile(File("once.trc"));
    EXPECT_NE(trace.find("hello1world2end3"), std::string::npos) << trace;
    // A doubled chunk would mean the second reader's read was traced again.
    EXPECT_EQ(trace.find("hello1hello1"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("world2world2"), std::string::npos) << trace;
}

// A reader that keeps only the first bytes of an event and gives the rest back, as a file
// transfer does with what follows its end.
struct TKeepingReader {
    TDizBaseDispatcher* Dispatcher = nullptr;
    std::uint32_t Keep = 0;
    std::string Kept;
    std::int32_t Returned = 0;
    // Reads the whole block, keeps up to Keep bytes counted across events, and hands the rest back
    // with ReturnBlock, storing its result. With Keep 4 and "LAST$ prompt" (12 bytes), it keeps
    // "LAST", returns 8 and Keep drops to 0, so later events are given back whole.
    void Handle(std::uint32_t msg, std::uint32_t count, std::int32_t) {
        if (msg != MsgTriggerAvail) return;
        std::string bytes(count, '\0');
        Dispatcher->GetBlock(bytes.data(), static_cast<std::int32_t>(count));
        const std::uint32_t keep = std::min(Keep, count);
        Kept += bytes.substr(0, keep);
        Returned = Dispatcher->ReturnBlock(static_cast<std::int32_t>(count - keep));
        Keep -= keep;
    }
};

TEST_F(TraceAndLog, BytesGivenBackStayForTheNextReaderAndAreTracedOnce) {
    // Keep is 4.
    TKeepingReader keeper{&d, 4};
    d.AddMethodHandler(&MethodTrampoline<&TKeepingReader::Handle>, &keeper);
    d.SetAvailLength(1);
    ASSERT_EQ(d.BeginTrace(1000), 0);
    d.PushReceived("LAST$ prompt");
    d.FillDispatchBuffer();
    d.CheckAvailAndData();
    EXPECT_EQ(keeper.Kept, "LAST");
    // 12 bytes read minus 4 kept.
    EXPECT_EQ(keeper.Returned, 8);
    EXPECT_EQ(d.InCount(), 8) << "what was given back is still there";
    // Outside a data event, ReturnBlock is refused with errBadArgument and changes nothing.
    EXPECT_EQ(d.ReturnBlock(1), errBadArgument) << "only inside a data event";
    d.RemoveMethodHandler(&MethodTrampoline<&TKeepingReader::Handle>, &keeper, true);
    // The terminal's reader comes back and is offered the rest.
    TReader reader{&d};
    d.AddMethodHandler(ReaderProc, &reader);
    // No new bytes arrive, so a notice is requested for the 8 bytes already waiting.
    d.RequestAvailNotice();
    while (d.CheckAvailAndData()) {
    }
    EXPECT_EQ(d.InCount(), 0);
    ASSERT_EQ(d.WriteTraceFile(File("given_back.trc"), false, false, false), 0);
    const std::string trace = ReadFile(File("given_back.trc"));
    EXPECT_NE(trace.find("LAST$ prompt"), std::string::npos) << trace;
    // The given-back bytes are read a second time here, yet the trace must show them only once.
    EXPECT_EQ(trace.find("prompt$ prompt"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("$ prompt$"), std::string::npos) << trace;
}

TEST_F(TraceAndLog, AWrappedTraceKeepsTheNewestEntriesAndAppends) {
    TReader reader{&d};
    d.AddMethodHandler(ReaderProc, &reader);
    d.SetAvailLength(1);
    // A capacity of 4 against 2 sent and 3 received bytes forces the trace to wrap before it is
    // written.
    ASSERT_EQ(d.BeginTrace(4), 0);
    ASSERT_EQ(d.PutBlock("AB", 2), 0);
    d.PushReceived("xyz");
    d.FillDispatchBuffer();
    while (d.CheckAvailAndData()) {
    }
    const std::string name = File("wrapped.trc");
    // Append mode creates the file when it is missing.
    ASSERT_EQ(d.WriteTraceFile(name, true, true, false), 0)
        << "append to a file that does not exist";
    EXPECT_EQ(ReadFile(name), Expected("trace_capacity4.trc"));

    ASSERT_EQ(d.PutBlock("C", 1), 0);
    ASSERT_EQ(d.WriteTraceFile(name, true, true, false), 0);
    // The second append adds its section directly after the last character of the first, with no
    // separator.
    EXPECT_EQ(ReadFile(name), Expected("trace_capacity4.trc") + "Transmit: \r\nC")
        << "the appended trace starts right after the last character";

    EXPECT_EQ(d.BeginTrace(5), 0) << "a trace that exists is emptied, its capacity kept";
    d.DiscardTrace();
    // One above MaxTraceCapacity is refused and no trace is left running; exactly MaxTraceCapacity
    // is accepted.
    EXPECT_EQ(d.BeginTrace(MaxTraceCapacity + 1), errBadArgument);
    EXPECT_FALSE(d.Tracing());
    EXPECT_EQ(d.BeginTrace(MaxTraceCapacity), 0);
}

TEST_F(TraceAndLog, LogFileOfAScriptedExchange) {
    TReader reader{&d};
    // Started with 0 as the size limit; every step below runs at its own clock time so the
    // expected file fixes each timestamp.
    d.BeginLog(0);
    At(5);
    d.SetAvailLength(1);
    At(10);
    d.AddMethodHandler(ReaderProc, &reader);
    At(20);
    const std::int32_t timer = d.AddTimer();
    // The expected log contains this id and the status id at 261, so they are asserted first.
    ASSERT_EQ(timer, 8);
    At(30);
    ASSERT_EQ(d.ArmTimer(timer, 18, true), 0);
    At(40);
    ASSERT_EQ(d.ArmTimer(timer, 0, false), 0);
    At(50);
    ASSERT_EQ(d.PutBlock("AT\r", 3), 0);
    At(60);
    d.PushReceived("OK");
    d.FillDispatchBuffer();
    while (d.CheckAvailAndData()) {
    }
    At(70);
    const std::int32_t status = d.AddStatusTrigger(StatusOutFree);
    ASSERT_EQ(status, 19);
    ASSERT_EQ(d.DropTrigger(status), 0);
    At(80);
    d.RecordLogEvent(10, 24, 1);
    d.RecordLogEvent(10, 22, 255);
    d.RecordLogEvent(10, 20, 24);
    d.RecordLogEvent(10, 28, 0xF1);
    At(90);
    d.RecordLogEvent(1, 4, 0x11, "\x11", 1);
    d.RecordLogEvent(1, 4, 0, "z", 1);
    At(100);
    d.RecordLogEvent(3, 0, 0);
    // A large offset tests how the time column renders a value far beyond the earlier ones.
    At(12345678);
    std::string letters;
    // Forty letters, A through the fortieth, give a data field longer than the rest.
    for (char c = 'A'; c < 'A' + 40; ++c) letters += c;
    d.RecordLogEvent(18, 249, 0, letters.data(), 40);

    d.PauseLog();
    d.PushReceived(std::string(DispatchBufferSize, 'f'));
    // The fills made while the log is paused must leave no entries. The ASSERT stops the loop if a
    // fill stops making progress before the buffer is full.
    while (!d.DispatchBufferFull()) {
        ASSERT_TRUE(d.FillDispatchBuffer());
    }
    d.ResumeLog();
    At(200);
    // This fill comes after ResumeLog, so it is recorded at 200.
    d.FillDispatchBuffer();
    At(300);
    ASSERT_EQ(d.DropTrigger(timer), 0);
    At(310);
    d.RemoveMethodHandler(ReaderProc, &reader);

    const std::string name = File("exchange.log");
    ASSERT_EQ(d.WriteLogFile(name, false, true, false), 0);
    CheckHeaderAndBody(ReadFile(name), Expected("log_hex.log"));
    // Writing the log empties its queue.
    EXPECT_EQ(d.LogQueue().Count(), 0);
    EXPECT_TRUE(d.Logging()) << "recording is left as it was";
    EXPECT_EQ(d.WriteLogFile(File("empty.log"), false, true, false), 0);
    EXPECT_FALSE(fs::exists(File("empty.log")));
}

TEST_F(TraceAndLog, LogFileDataModes) {
    struct TCase {
        const char* expected;
        bool hex;
        bool allHex;
    } cases[] = {
        {"log_plain.log", false, false},
        {"log_allhex.log", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Restarting the log per case works because the previous case's write emptied the queue.
        d.BeginLog(0);
        At(5);
        // The explicit length 5 carries the embedded NUL and the "~" after it.
        d.RecordLogEvent(1, 2, 5, " \r\n\0~", 5);
        At(10);
        d.RecordLogEvent(19, 0, 3, "a\r\x01", 3);
        At(20);
        // Thirty copies of byte value 200, a long run of high bytes.
        const std::string block(30, static_cast<char>(200));
        d.RecordLogEvent(1, 1, 30, block.data(), 30);
        const std::string name = File(c.expected);
        ASSERT_EQ(d.WriteLogFile(name, false, c.hex, c.allHex), 0);
        CheckHeaderAndBody(ReadFile(name), Expected(c.expected));
    }
}

TEST_F(TraceAndLog, UnwritableFilesReportTheErrorAndKeepTheLog) {
    d.BeginLog(0);
    At(5);
    d.RecordLogEvent(1, 2, 5, " \r\n\0~", 5);
    ASSERT_EQ(d.BeginTrace(100), 0);
    ASSERT_EQ(d.PutBlock("x", 1), 0);
    // Remembered so the failed writes below can be shown to drop nothing.
    const std::int32_t queued = d.LogQueue().Count();

    struct TCase {
        std::string name;
        std::int32_t code;
    } cases[] = {
        {File("missing-dir") + "/x.log", errPathNotFound},
        {dir_.string(), errFileAccessDenied},  // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.WriteLogFile(c.name, false, true, false), c.code);
        EXPECT_EQ(d.LogQueue().Count(), queued) << "no queued entry is lost";
    }
    At(10);
    d.RecordLogEvent(19, 0, 3, "a\r\x01", 3);
    const std::string good = File("after.log");
    ASSERT_EQ(d.WriteLogFile(good, false, false, false), 0);
    const std::string text = ReadFile(good);
    // In plain mode, control bytes appear as decimal in brackets, so " \r\n\0~" becomes "
    // [13][10][0]~" at offset 0000.005.
    EXPECT_NE(text.find("0000.005  Dispatch  WriteCom      00000005   [13][10][0]~\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("0000.010  User                    00000003  a[13][1]\r\n"),
              std::string::npos);

    EXPECT_EQ(d.WriteTraceFile(cases[0].name, false, true, false), errPathNotFound);
    // A failed trace write discards the trace and ends tracing, unlike the log, which keeps its
    // entries.
    EXPECT_FALSE(d.Tracing()) << "a trace that cannot be written is discarded";
}

// The trace and log files are the user's: a link someone else planted under the file's name
// is not followed (the file it points at keeps its contents and the entries stay), new files
// are readable by the user alone, and a link of the user's own is followed.
TEST_F(TraceAndLog, FilesAreTheUsersOwn) {
    // With umask 022 a default new file would be 0644, so 0600 shows that the mode is set
    // explicitly.
    const mode_t oldMask = ::umask(022);
    d.BeginLog(0);
    d.RecordLogEvent(19, 0, 1, "a", 1);
    ASSERT_EQ(d.BeginTrace(100), 0);
    ASSERT_EQ(d.PutBlock("x", 1), 0);
    ASSERT_EQ(d.WriteTraceFile(File("DADE.TRC"), false, true, false), 0);
    // Appending to a missing log creates it with the same mode.
    ASSERT_EQ(d.WriteLogFile(File("DADE.LOG"), true, true, false), 0);
    for (const char* name : {"DADE.TRC", "DADE.LOG"}) {
        struct stat info {};
        ASSERT_EQ(::stat(File(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    ::umask(oldMask);

    // The user's own link points at a file that does not exist yet; following it creates mine.trc.
    fs::create_symlink(File("mine.trc"), File("link.trc"));
    ASSERT_EQ(d.PutBlock("y", 1), 0);
    ASSERT_EQ(d.WriteTraceFile(File("link.trc"), false, true, false), 0);
    EXPECT_NE(ReadFile(File("mine.trc")).find("Transmit"), std::string::npos);

    // Giving a link another owner needs root, so the rest is skipped otherwise.
    if (!test::RunningAsSuperUser())
        GTEST_SKIP() << "a link of another user can only be made as root";
    std::ofstream(File("victim")) << "precious";
    for (const char* name : {"planted.trc", "planted.log"}) {
        fs::create_symlink(File("victim"), File(name));
        // Gives the planted links an owner other than the one running the test.
        ASSERT_TRUE(test::ChangeLinkOwner(File(name), 65534, 65534));
    }
    d.RecordLogEvent(19, 0, 2, "b", 1);
    const std::int32_t queued = d.LogQueue().Count();
    EXPECT_EQ(d.WriteLogFile(File("planted.log"), false, true, false), errFileAccessDenied);
    EXPECT_EQ(d.LogQueue().Count(), queued) << "no queued entry is lost";
    // Append mode is refused the same way.
    EXPECT_EQ(d.WriteLogFile(File("planted.log"), true, true, false), errFileAccessDenied);
    ASSERT_EQ(d.PutBlock("z", 1), 0);
    EXPECT_EQ(d.WriteTraceFile(File("planted.trc"), false, true, false), errFileAccessDenied);
    // The link's target is never opened for writing.
    EXPECT_EQ(ReadFile(File("victim")), "precious");
}

TEST_F(TraceAndLog, LogSizeLimitDropsTheOldestBeforeAdding) {
    d.BeginLog(10);
    const std::string eight(8, 'e');
    // Each entry carries 8 data bytes against the limit of 10.
    d.RecordLogEvent(19, 0, 1, eight.data(), 8);
    d.RecordLogEvent(19, 0, 2, eight.data(), 8);
    EXPECT_EQ(d.LogQueue().Count(), 2) << "8 bytes queued are not above 10";
    // Before adding, 16 queued bytes are above 10, so entry 1 is dropped first; 8 + 8 leaves two
    // entries, the oldest with value 2.
    d.RecordLogEvent(19, 0, 3, eight.data(), 8);
    EXPECT_EQ(d.LogQueue().Count(), 2);
    auto first = d.LogQueue().Pop();
    EXPECT_EQ(dynamic_cast<TLogBuffer&>(*first).EntryValue(), 2u);
    // After the pop, 8 bytes remain queued, and entries without data add nothing toward the limit.
    d.RecordLogEvent(19, 0, 4);
    d.RecordLogEvent(19, 0, 5);
    EXPECT_EQ(d.LogQueue().Count(), 3) << "entries without data do not count";

    d.PauseLog();
    // While paused, nothing is queued.
    d.RecordLogEvent(19, 0, 6);
    EXPECT_EQ(d.LogQueue().Count(), 3);
    // Discarding empties the queue and stops logging.
    d.DiscardLog();
    EXPECT_EQ(d.LogQueue().Count(), 0);
    EXPECT_FALSE(d.Logging());
}

TEST_F(TraceAndLog, HeaderTexts) {
    EXPECT_FALSE(OsDescription().empty());
    EXPECT_EQ(OsDescription().find('\n'), std::string::npos);
    EXPECT_FALSE(ToolchainDescription().empty());
    // The same 18-character form checked in the header's date line.
    EXPECT_EQ(LogDateTimeText().size(), 18u);
}

}  // namespace
}  // namespace vantor
