// File transfers in the main window, end to end on a real pty: the window's XMODEM-1K and
// YMODEM against a Vantor engine on the pty's master and against lrzsz behind socat, files
// compared byte for byte; the terminal holding off the port meanwhile (no protocol bytes on
// the screen, no typed keys on the line) and showing the line again afterwards; Cancel in the
// progress dialog ending the far end's transfer; ZMODEM auto-start from sz's and rz's headers
// and the option that turns it off; the remembered folder; the dialogs' figures.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/file_transfer_dialog.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/settings_store.h"
#include "app/transfer_controls.h"
#include "fixtures/pty_pair.h"
#include "gui_test_support.h"
#include "lrzsz_peer.h"
#include "main_window_fixture.h"
#include "platform/serial.h"
#include "port/port_hooks.h"
#include "transfer/memory_file_store.h"
#include "transfer/transfer_protocol.h"

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

constexpr int TransferWaitMs = 60000;
constexpr int ComFar = 7;
constexpr int ComLrzsz = 8;
constexpr char Marker[] = "PROTOCOLDATA";

using TBytes = std::vector<std::uint8_t>;

// Lines that name the marker, then bytes of every value: a file whose bytes would be
// recognised on the screen.
TBytes FileBytes(std::size_t n, std::uint32_t seed) {
    std::string text;
    while (text.size() < n / 2) text += std::string(Marker) + "-" + std::to_string(seed) + "\r\n";
    text.resize(std::min(text.size(), n));
    TBytes bytes(text.begin(), text.end());
    const TBytes random = fixtures::RandomBytes(n - bytes.size(), seed);
    bytes.insert(bytes.end(), random.begin(), random.end());
    bytes.back() = 'x';  // XMODEM drops SUB padding at the end
    return bytes;
}

TBytes ReadBytes(const QString& path) {
    const std::string text = ReadFile(path);
    return {text.begin(), text.end()};
}

void WriteBytes(const QString& path, const TBytes& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// The ends of the window's transfers, as they are told.
struct TEndedSpy {
    explicit TEndedSpy(TTransferControls& controls) {
        QObject::connect(&controls, &TTransferControls::TransferEnded, &context,
                         [this](bool ok, const QString& message) {
                             Ok.push_back(ok);
                             Messages.push_back(message.toStdString());
                         });
    }
    std::size_t count() const { return Ok.size(); }
    QObject context;
    std::vector<bool> Ok;
    std::vector<std::string> Messages;
};

// The ZMODEM starts the window saw (true: receiving).
struct TSeenSpy {
    explicit TSeenSpy(TTransferControls& controls) {
        QObject::connect(&controls, &TTransferControls::ZmodemStartSeen, &context,
                         [this](bool receiving) { Seen.push_back(receiving); });
    }
    QObject context;
    std::vector<bool> Seen;
};

// A Vantor engine at the far end, on the pty's master: what it sends goes to the master, what
// the master reads goes to it; everything read is kept in Heard.
class TFarEnd : public TTransferSink {
public:
    explicit TFarEnd(fixtures::TPtyPair& pty) : pty_(pty) {}
    void Send(std::span<const std::uint8_t> bytes) override { EXPECT_TRUE(pty_.WriteAll(bytes)); }
    void Write(const std::string& text) {
        EXPECT_TRUE(
            pty_.WriteAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    }
    // Takes what the master has and lets the engine run on it and on the clock.
    void Pump() {
        std::uint8_t chunk[4096];
        const auto now = std::chrono::steady_clock::now();
        for (;;) {
            const ssize_t n = ::read(pty_.MasterFd(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::span<const std::uint8_t> got(chunk, static_cast<std::size_t>(n));
            Heard.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
            if (Engine && Engine->Running()) Engine->Received(got, now);
        }
        if (Engine && Engine->Running()) Engine->Tick(now);
        if (Engine && Engine->Ended() && !AtEnd.empty()) {
            // At once, as a shell's prompt comes after sz or rz: these bytes may reach the
            // window before it has ended its transfer.
            Write(AtEnd);
            AtEnd.clear();
        }
    }
    void Start() { Engine->Start(std::chrono::steady_clock::now()); }

    std::string AtEnd;  // written as soon as the engine has ended

    TMemoryFileStore Store;
    std::unique_ptr<TFileTransfer> Engine;
    std::string Heard;

private:
    fixtures::TPtyPair& pty_;
};

class TransferWindowTest : public TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        // A pty that hangs up when lrzsz has ended is a read error of the port: no failure.
        SetThreadExceptionDisplay([](const std::string&) {});
        folder_ = dir_.filePath("in");
        TSettingsStore(settingsFile_).WriteString(TransferSettingsSection, "Folder", folder_);
    }
    void TearDown() override {
        frame_.reset();
        far_.reset();
        pty_.reset();
        TMainWindowFixture::TearDown();
    }

    // The frame on a pty at COM 7 with a Vantor engine's far end on its master.
    void OpenWithFarEnd() {
        pty_ = std::make_unique<fixtures::TPtyPair>(ComFar);
        far_ = std::make_unique<TFarEnd>(*pty_);
        frame_ = NewFrame();
        frame_->Form().ConnectSerialPort(ComFar);
        ASSERT_TRUE(WaitUntil([&] { return Term().Connected(); }));
    }
    TAdTerminal& Term() const { return *frame_->Form().theTerminal(); }
    TTransferControls& Controls() const {
        return *frame_->findChild<TTransferControls*>("TransferControls");
    }
    std::string Screen() const { return AllText(*Term().Buffer()); }
    bool ScreenShows(const std::string& text) {
        return WaitUntil([&] {
            far_->Pump();
            return Screen().find(text) != std::string::npos;
        });
    }
    // Runs the far end until the window's transfer has ended (and the far engine, if any).
    bool WaitEnded(TEndedSpy& ended) {
        return WaitUntil(
            [&] {
                far_->Pump();
                return ended.count() > 0 && (!far_->Engine || far_->Engine->Ended());
            },
            TransferWaitMs);
    }
    void TypeKey(char c) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(&Term(), &press);
    }

    QString folder_;
    std::unique_ptr<fixtures::TPtyPair> pty_;
    std::unique_ptr<TFarEnd> far_;
    std::unique_ptr<TMainFrame> frame_;
};

// The window receives from a far engine and sends to one; the terminal shows the line before
// and after, but none of the protocol's bytes; keys typed meanwhile never reach the line.
TEST_F(TransferWindowTest, SendsAndReceivesWithAVantorFarEnd) {
    struct TCase {
        TTransferProtocol Protocol;
        bool WindowReceives;
        std::vector<std::size_t> Sizes;
    };
    const TCase cases[] = {
        {TTransferProtocol::Xmodem1k, true, {3000}},
        {TTransferProtocol::Ymodem, true, {1, 2500}},
        {TTransferProtocol::Xmodem1k, false, {2048}},
        {TTransferProtocol::Ymodem, false, {1025, 4000}},
    };
    TErrorBoxRecorder errors;
    OpenWithFarEnd();
    std::uint32_t seed = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(TransferProtocolCaption(c.Protocol)) +
                     (c.WindowReceives ? " receive" : " send"));
        const std::string before = "before-" + std::to_string(++seed);
        far_->Write(before + "\r\n");
        ASSERT_TRUE(ScreenShows(before));
        far_->Heard.clear();

        std::vector<std::string> names;
        std::vector<TBytes> contents;
        const std::string prompt = "prompt-" + std::to_string(seed) + "$ ";
        // Either way the far end's last answer and its prompt may come in one read: the
        // window's engine keeps only its answer.
        far_->AtEnd = prompt;
        QStringList paths;
        for (std::size_t size : c.Sizes) {
            names.push_back("f" + std::to_string(seed) + "-" + std::to_string(size) + ".bin");
            contents.push_back(FileBytes(size, ++seed));
        }
        TEndedSpy ended(Controls());
        if (c.WindowReceives) {
            for (std::size_t i = 0; i < names.size(); ++i) far_->Store.Put(names[i], contents[i]);
            far_->Engine = MakeFileSender(c.Protocol, *far_, far_->Store, names);
            far_->Start();
            ASSERT_TRUE(Controls().ReceiveFiles(c.Protocol, QString::fromStdString(names[0])));
            TypeKey('q');  // held off: never on the line
        } else {
            const QString here = dir_.filePath("out");
            QDir().mkpath(here);
            for (std::size_t i = 0; i < names.size(); ++i) {
                paths << here + "/" + QString::fromStdString(names[i]);
                WriteBytes(paths.back(), contents[i]);
            }
            far_->Engine = MakeFileReceiver(c.Protocol, *far_, far_->Store, names[0]);
            far_->Start();
            ASSERT_TRUE(Controls().SendFiles(c.Protocol, paths));
        }
        ASSERT_TRUE(Controls().Running());
        ASSERT_TRUE(WaitEnded(ended));
        ASSERT_EQ(ended.count(), 1u);
        EXPECT_TRUE(ended.Ok[0]) << ended.Messages[0];
        EXPECT_EQ(far_->Engine->State(), TTransferState::Finished) << far_->Engine->ErrorText();
        EXPECT_FALSE(Controls().Running());
        ASSERT_NE(Controls().ProgressDialog(), nullptr);
        EXPECT_TRUE(Controls().ProgressDialog()->Ended());
        EXPECT_EQ(Controls().ProgressDialog()->MessageText(), Controls().LastMessage());
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (c.WindowReceives) {
                EXPECT_EQ(ReadBytes(folder_ + "/" + QString::fromStdString(names[i])), contents[i])
                    << names[i];
            } else {
                ASSERT_TRUE(far_->Store.Has(names[i])) << names[i];
                EXPECT_EQ(far_->Store.Files().at(names[i]).Bytes, contents[i]) << names[i];
            }
            EXPECT_NE(Controls().LastMessage().indexOf(QString::fromStdString(names[i])), -1)
                << Controls().LastMessage().toStdString();
        }
        if (c.WindowReceives) {
            EXPECT_NE(Controls().LastMessage().indexOf(QDir::toNativeSeparators(folder_)), -1);
            EXPECT_EQ(far_->Heard.find('q'), std::string::npos);
        }
        far_->Engine.reset();

        // The terminal is back: what the line brought at the end and brings now shows, once,
        // and keys go out again.
        const std::string after = "after-" + std::to_string(seed);
        far_->Write(after + "\r\n");
        ASSERT_TRUE(ScreenShows(after));
        const std::string screen = Screen();
        EXPECT_NE(screen.find(prompt + after), std::string::npos) << screen;
        EXPECT_EQ(screen.find(prompt), screen.rfind(prompt)) << screen;
        far_->Heard.clear();
        TypeKey('q');
        EXPECT_TRUE(WaitUntil([&] {
            far_->Pump();
            return far_->Heard == "q";
        })) << far_->Heard;
    }
    EXPECT_EQ(Screen().find(Marker), std::string::npos) << Screen();
    EXPECT_TRUE(errors.Messages().empty());
}

// A file that is already in the folder is kept; the new one is numbered, and the end message
// says so.
TEST_F(TransferWindowTest, ReceivedFileNeverOverwritesOne) {
    OpenWithFarEnd();
    QDir().mkpath(folder_);
    const TBytes old = FileBytes(100, 1);
    const TBytes fresh = FileBytes(700, 2);
    WriteBytes(folder_ + "/same.bin", old);
    far_->Store.Put("same.bin", fresh);
    far_->Engine = MakeFileSender(TTransferProtocol::Ymodem, *far_, far_->Store, {"same.bin"});
    far_->Start();
    TEndedSpy ended(Controls());
    ASSERT_TRUE(Controls().ReceiveFiles(TTransferProtocol::Ymodem));
    ASSERT_TRUE(WaitEnded(ended));
    EXPECT_EQ(ReadBytes(folder_ + "/same.bin"), old);
    EXPECT_EQ(ReadBytes(folder_ + "/same.bin.1"), fresh);
    EXPECT_NE(Controls().LastMessage().indexOf("same.bin as same.bin.1"), -1)
        << Controls().LastMessage().toStdString();
}

// Cancel in the progress dialog: the far end is told and ends, nothing is left in the folder,
// the dialog says so and its button closes it; the terminal shows the line again.
TEST_F(TransferWindowTest, CancelInTheProgressDialogEndsTheFarEnd) {
    OpenWithFarEnd();
    far_->Store.Put("big.bin", FileBytes(200000, 3));
    far_->Engine = MakeFileSender(TTransferProtocol::Ymodem, *far_, far_->Store, {"big.bin"});
    far_->Start();
    TEndedSpy ended(Controls());
    ASSERT_TRUE(Controls().ReceiveFiles(TTransferProtocol::Ymodem));
    ASSERT_TRUE(WaitUntil([&] {
        far_->Pump();
        return far_->Engine->Progress().FileBytes >= 4096;
    }));
    TTransferProgressDialog* dialog = Controls().ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return dialog->BytesText().startsWith("0 ") == false; }));
    EXPECT_NE(dialog->FileText().indexOf("big.bin"), -1) << dialog->FileText().toStdString();
    EXPECT_NE(dialog->BytesText().indexOf("of 200000"), -1) << dialog->BytesText().toStdString();
    dialog->Button()->click();
    ASSERT_TRUE(WaitEnded(ended));
    EXPECT_FALSE(ended.Ok[0]);
    EXPECT_EQ(far_->Engine->Error(), TTransferError::CancelledByPeer);
    EXPECT_NE(Controls().LastMessage().indexOf("cancelled"), -1)
        << Controls().LastMessage().toStdString();
    EXPECT_TRUE(QDir(folder_).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(folder_).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    ASSERT_EQ(Controls().ProgressDialog(), dialog);
    EXPECT_TRUE(dialog->Ended());
    EXPECT_EQ(dialog->MessageText(), Controls().LastMessage());
    dialog->Button()->click();  // Close
    EXPECT_FALSE(dialog->isVisible());
    far_->Engine.reset();
    far_->Write("\r\nline again\r\n");
    EXPECT_TRUE(ScreenShows("line again"));
}

// Closing the window while a transfer runs tells the far end before the port closes.
TEST_F(TransferWindowTest, ClosingTheWindowCancelsTheTransfer) {
    OpenWithFarEnd();
    far_->Store.Put("big.bin", FileBytes(200000, 4));
    far_->Engine = MakeFileSender(TTransferProtocol::Ymodem, *far_, far_->Store, {"big.bin"});
    far_->Start();
    ASSERT_TRUE(Controls().ReceiveFiles(TTransferProtocol::Ymodem));
    ASSERT_TRUE(WaitUntil([&] {
        far_->Pump();
        return far_->Engine->Progress().FileBytes >= 2048;
    }));
    frame_->close();
    ASSERT_TRUE(WaitUntil([&] { return !frame_->isVisible(); }));
    frame_.reset();
    ASSERT_TRUE(WaitUntil([&] {
        far_->Pump();
        return far_->Engine->Ended();
    }));
    EXPECT_EQ(far_->Engine->Error(), TTransferError::CancelledByPeer) << far_->Engine->ErrorText();
    EXPECT_TRUE(QDir(folder_).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A transfer that cannot start says why and leaves the terminal as it was.
TEST_F(TransferWindowTest, RefusedStarts) {
    frame_ = NewFrame();
    const QString file = dir_.filePath("f.bin");
    WriteBytes(file, FileBytes(10, 1));
    EXPECT_FALSE(Controls().SendFiles(TTransferProtocol::Ymodem, {file}));  // not connected
    EXPECT_FALSE(Controls().ReceiveFiles(TTransferProtocol::Ymodem));
    frame_.reset();
    OpenWithFarEnd();
    EXPECT_FALSE(Controls().SendFiles(TTransferProtocol::Ymodem, {}));      // no file
    EXPECT_FALSE(Controls().ReceiveFiles(TTransferProtocol::Xmodem, " "));  // no name
    EXPECT_FALSE(Controls().SendFiles(TTransferProtocol::Ymodem, {dir_.filePath("none")}));
    Settle();
    EXPECT_FALSE(Controls().Running());
    EXPECT_FALSE(Term().PortHeld());
    far_->Write("still here\r\n");
    EXPECT_TRUE(ScreenShows("still here"));
}

// sz's header starts a ZMODEM receive by itself, rz's opens the file chooser for a ZMODEM
// send; with the option off neither does anything. A start that does not go ahead (the
// chooser cancelled, the receive cancelled) sends the far end the cancel sequence.
TEST_F(TransferWindowTest, ZmodemAutoStart) {
    // "\x18" "B": the hex escape must end before the 'B'.
    const std::string szHeader =
        "rz\r**\x18"
        "B00000000000000\r\x8a\x11";
    const std::string rzHeader =
        "**\x18"
        "B0100000023be50\r\x8a\x11";
    const std::string cancel(5, '\x18');
    struct TCase {
        const char* Name;
        const std::string& Header;
        bool On;
    };
    const TCase cases[] = {
        {"sz, on", szHeader, true},
        {"rz, on", rzHeader, true},
        {"sz, off", szHeader, false},
        {"rz, off", rzHeader, false},
    };
    TErrorBoxRecorder errors;
    OpenWithFarEnd();
    EXPECT_TRUE(Controls().ZmodemAutoStart());  // the default
    std::vector<TTransferProtocol> chosen;
    Controls().SetFileChooser([&](TTransferProtocol p) {
        chosen.push_back(p);
        return QStringList();  // the user cancels
    });
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Controls().SetZmodemAutoStart(c.On);
        chosen.clear();
        far_->Heard.clear();
        TSeenSpy seen(Controls());
        const std::string end = "end-of-round-" + std::to_string(++round);
        far_->Write(c.Header + "\r\n" + end + "\r\n");
        ASSERT_TRUE(ScreenShows(end));
        if (!c.On) {
            Settle();
            EXPECT_TRUE(seen.Seen.empty());
            EXPECT_TRUE(chosen.empty());
            EXPECT_FALSE(Controls().Running());
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return !seen.Seen.empty(); }));
        const bool receiving = seen.Seen[0];
        EXPECT_EQ(receiving, &c.Header == &szHeader);
        if (receiving) {
            // Until the ZMODEM engine is there, the receive cannot start (an error box says so).
            EXPECT_TRUE(Controls().Running() || !errors.Messages().empty());
            EXPECT_TRUE(chosen.empty());
            if (Controls().Running()) Controls().CancelTransfer();
        } else {
            ASSERT_EQ(chosen.size(), 1u);
            EXPECT_EQ(chosen[0], TTransferProtocol::Zmodem);
        }
        EXPECT_TRUE(WaitUntil([&] {
            far_->Pump();
            return far_->Heard.find(cancel) != std::string::npos && !Controls().Running();
        })) << far_->Heard;
    }

    // The option is remembered.
    Controls().SetZmodemAutoStart(false);
    frame_.reset();
    frame_ = NewFrame();
    EXPECT_FALSE(Controls().ZmodemAutoStart());
    EXPECT_FALSE(Controls().AutoStartAction()->isChecked());
    Controls().AutoStartAction()->trigger();
    EXPECT_TRUE(Controls().ZmodemAutoStart());
    EXPECT_EQ(
        TSettingsStore(settingsFile_).ReadInteger(TransferSettingsSection, "ZmodemAutoStart", -1),
        1);
}

// The folder received files go to is remembered; without one it is Downloads or home.
TEST_F(TransferWindowTest, FolderIsRemembered) {
    frame_ = NewFrame();
    EXPECT_EQ(Controls().Folder(), folder_);
    const QString other = dir_.filePath("other");
    Controls().SetFolder(other);
    frame_.reset();
    frame_ = NewFrame();
    EXPECT_EQ(Controls().Folder(), other);
    Controls().SetFolder(QString());
    EXPECT_EQ(Controls().Folder(), TTransferControls::DefaultFolder());
    EXPECT_FALSE(TTransferControls::DefaultFolder().isEmpty());
}

// The receive dialog asks for a name only where the protocol sends none.
TEST_F(TransferWindowTest, ReceiveDialogAsksANameOnlyForXmodem) {
    TReceiveFileDialog dialog;
    dialog.SetFolder(folder_);
    for (const TTransferProtocol p : TransferProtocols) {
        SCOPED_TRACE(std::string(TransferProtocolCaption(p)));
        dialog.SetProtocol(p);
        EXPECT_EQ(dialog.Protocol(), p);
        dialog.SetFileName(QString());
        const bool named = TransferReceiverNamesFile(p);
        EXPECT_EQ(dialog.FileNameEdit()->isEnabled(), named);
        const QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_EQ(ok->isEnabled(), !named);  // XMODEM cannot start without a name
        dialog.SetFileName(" fw.bin ");
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(dialog.FileName(), named ? QString("fw.bin") : QString());
        EXPECT_EQ(dialog.Folder(), folder_);
    }
}

// The progress dialog's figures.
TEST(TransferProgressFigures, RateTimeLeftAndSizes) {
    using namespace std::chrono_literals;
    TTransferProgress p;
    p.Started = std::chrono::steady_clock::now();
    p.TotalBytes = 20000;
    p.FileBytes = 10000;
    p.FileSize = 30000;
    const double rate = TTransferProgressDialog::Rate(p, p.Started + 2s);
    EXPECT_DOUBLE_EQ(rate, 10000);
    EXPECT_EQ(TTransferProgressDialog::SecondsLeft(p, rate), 2);
    p.FileSize = -1;
    EXPECT_EQ(TTransferProgressDialog::SecondsLeft(p, rate), -1);
    EXPECT_EQ(TTransferProgressDialog::Rate(TTransferProgress{}, p.Started), 0);
    const std::pair<std::int64_t, const char*> sizes[] = {{0, "0 bytes"},
                                                          {1, "1 byte"},
                                                          {1023, "1023 bytes"},
                                                          {1536, "1.5 KiB"},
                                                          {10 * 1024 * 1024, "10 MiB"}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(TTransferProgressDialog::SizeText(bytes).toStdString(), text);
    }
    const std::pair<std::int64_t, const char*> times[] = {
        {-1, "?"}, {0, "0:00"}, {7, "0:07"}, {62, "1:02"}, {3723, "1:02:03"}};
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(TTransferProgressDialog::DurationText(seconds).toStdString(), text);
    }
}

// Against lrzsz behind socat: the window receives a YMODEM batch from sb and sends one to rb.
TEST_F(TransferWindowTest, YmodemWithLrzsz) {
    using transfertest::TLrzszPeer;
    if (!TLrzszPeer::Installed()) {
        GTEST_SKIP() << "lrzsz or socat is not installed (scripts/setup installs them)";
    }
    TErrorBoxRecorder errors;
    frame_ = NewFrame();
    const QString there = dir_.filePath("there");
    QDir().mkpath(there);
    const std::vector<std::pair<std::string, TBytes>> files = {{"one.bin", FileBytes(1023, 5)},
                                                               {"two.bin", FileBytes(70000, 6)}};
    for (int round = 0; round < 2; ++round) {
        const bool windowReceives = round == 0;
        SCOPED_TRACE(windowReceives ? "sb to the window" : "the window to rb");
        QStringList paths;
        std::string command = windowReceives ? "sb -q -k" : "rb -q";
        for (const auto& [name, bytes] : files) {
            const QString path =
                (windowReceives ? there : dir_.path()) + "/" + QString::fromStdString(name);
            WriteBytes(path, bytes);
            paths << path;
            if (windowReceives) command += " " + name;
        }
        if (!windowReceives) {
            for (const auto& [name, bytes] : files) QFile::remove(there + "/" + name.c_str());
        }
        const std::string link = dir_.filePath("line" + QString::number(round)).toStdString();
        TLrzszPeer peer(command, there.toStdString(), link);
        SetComPortPath(ComLrzsz, link);
        TEndedSpy ended(Controls());
        frame_->Form().ConnectSerialPort(ComLrzsz);
        ASSERT_TRUE(WaitUntil([&] { return Term().Connected(); }));
        ASSERT_TRUE(windowReceives ? Controls().ReceiveFiles(TTransferProtocol::Ymodem)
                                   : Controls().SendFiles(TTransferProtocol::Ymodem, paths));
        ASSERT_TRUE(
            WaitUntil([&] { return ended.count() > 0 && peer.ProgramEnded(); }, TransferWaitMs))
            << peer.Log();
        EXPECT_TRUE(ended.Ok[0]) << ended.Messages[0];
        EXPECT_EQ(peer.ExitStatus(), 0) << peer.Log();
        for (const auto& [name, bytes] : files) {
            const QString dest = (windowReceives ? folder_ : there) + "/" + name.c_str();
            EXPECT_EQ(ReadBytes(dest), bytes) << name;
        }
        frame_->Form().DisconnectButtonClick();
        Settle();
    }
    EXPECT_EQ(Screen().find(Marker), std::string::npos);
}

}  // namespace
}  // namespace vantor::guitest
