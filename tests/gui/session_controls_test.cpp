// The session controls of the main frame: line settings from the Port Settings dialog down to
// the device (read back with termios on the pty) and in the settings file; break, DTR, RTS,
// the modem lamps and the line-error counts through the scripted device layer; the port list
// following device nodes that come and go in a watched folder; a session that waits for its
// unplugged device and carries on when it returns.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/line_settings.h"
#include "app/line_settings_dialog.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/program.h"
#include "app/session_controls.h"
#include "app/session_status.h"
#include "app/settings_store.h"
#include "app/text_controls.h"
#include "fixtures/fake_device_layer.h"
#include "fixtures/pty_pair.h"
#include "fixtures/spawn_quiet.h"
#include "gui_test_support.h"
#include "main_window_fixture.h"
#include "platform/serial.h"
#include "port/port_hooks.h"
#include "port/winsock_port.h"

namespace vantor::guitest {
namespace {

using testing::TFakeDeviceLayer;

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

class SessionControlsTest : public TMainWindowFixture {
protected:
    static TSessionControls& Session(TMainFrame& frame) {
        auto* session = frame.findChild<TSessionControls*>();
        EXPECT_NE(session, nullptr);
        return *session;
    }
    static QString StatusField(TMainFrame& frame, const char* name) {
        auto* label = frame.statusBar()->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<no %1>").arg(name);
    }
    static bool Lit(TMainFrame& frame, const char* name) {
        auto* label = frame.statusBar()->findChild<QLabel*>(name);
        return label != nullptr && label->property("lit").toBool();
    }
    // The port of the form on the scripted device layer.
    static void UseScriptedDevice(TForm1& form, TFakeDeviceLayer*& layer) {
        form.thePort().SetDispatcherFactory([&layer](TDizCustomComPort& p) {
            auto made = std::make_unique<TFakeDeviceLayer>(TFakeDeviceLayer::TMode::Threaded, &p);
            made->SetAutoSend(true);
            layer = made.get();
            return made;
        });
    }
    // A main frame with its form and session controls, made once COM1 (a pty) exists; with
    // scripted, its port runs on the scripted device layer (layer is set when the port opens).
    struct TSessionWindow {
        TSessionWindow(SessionControlsTest& test, bool scripted)
            : frame(test.NewFrame()), form(frame->Form()), session(Session(*frame)) {
            if (scripted) UseScriptedDevice(form, layer);
        }
        fixtures::TPtyPair com1{1};
        std::unique_ptr<TMainFrame> frame;
        TForm1& form;
        TSessionControls& session;
        TFakeDeviceLayer* layer = nullptr;
    };
};

// Acts on the Port Settings dialog once it is shown modally.
void OnSettingsDialog(const std::function<void(TLineSettingsDialog&)>& act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<TLineSettingsDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(10);
}

speed_t OutputSpeed(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return ::cfgetospeed(&t);
}

tcflag_t ControlFlags(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return t.c_cflag;
}

TEST_F(SessionControlsTest, TheDialogsSettingsReachThePtyAndTheSettingsFile) {
    TErrorBoxRecorder errors;
    fixtures::TPtyPair com1(1);
    {
        auto frame = NewFrame();
        TForm1& form = frame->Form();
        TSessionControls& session = Session(*frame);
        EXPECT_EQ(StatusField(*frame, "ConnectionStatus").toStdString(), "Not connected");
        Pick(form.thePortsComboBox(), 0);
        Pick(form.theBaudRateCombobox(), 10);  // 115200

        // A rate typed in, two stop bits and RTS/CTS, chosen before Connect. (A pty keeps
        // the rate, the stop bits and the flow control; it is always 8 bits without parity,
        // so data bits and parity are checked on the scripted device layer below.)
        OnSettingsDialog([](TLineSettingsDialog& d) {
            EXPECT_EQ(d.RateBox()->currentText().toStdString(), "115200");
            EXPECT_EQ(d.DeviceBox()->currentData().toString().toStdString(), "COM1");
            d.RateBox()->setCurrentText("abc");
            d.accept();  // refused: no rate
            EXPECT_FALSE(d.ProblemLabel()->text().isEmpty());
            EXPECT_TRUE(d.isVisible());
            d.RateBox()->setCurrentText("921600");
            d.StopBitsBox()->setCurrentText("2");
            d.FlowBox()->setCurrentText("RTS/CTS");
            d.accept();
        });
        session.PortSettingsAction()->trigger();
        EXPECT_EQ(session.LineSettings().Rate, 921600);
        EXPECT_EQ(session.LineSettings().Frame(), "8N2");

        form.ConnectButton()->click();
        ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
        ASSERT_TRUE(form.thePort().Open());
        // Master and slave of a pty share one set of line settings.
        EXPECT_EQ(OutputSpeed(com1.MasterFd()), static_cast<speed_t>(B921600));
        tcflag_t flags = ControlFlags(com1.MasterFd());
        EXPECT_NE(flags & CSTOPB, 0u);
        EXPECT_NE(flags & CRTSCTS, 0u);
        EXPECT_EQ(StatusField(*frame, "ConnectionStatus").toStdString(), "COM1 921600 8N2 RTS/CTS");

        // Changed while connected: applied at once.
        TSessionLineSettings eightN1;
        ASSERT_TRUE(session.ApplyLineSettings(eightN1, 230400));
        EXPECT_EQ(OutputSpeed(com1.MasterFd()), static_cast<speed_t>(B230400));
        flags = ControlFlags(com1.MasterFd());
        EXPECT_EQ(flags & CSTOPB, 0u);
        EXPECT_EQ(flags & CRTSCTS, 0u);
        EXPECT_EQ(StatusField(*frame, "ConnectionStatus").toStdString(), "COM1 230400 8N1");
        EXPECT_TRUE(errors.Messages().empty());
        form.DisconnectButton()->click();
    }
    {
        // Remembered; a pick in the form's rate chooser takes the rate back.
        auto frame = NewFrame();
        TSessionControls& session = Session(*frame);
        EXPECT_EQ(session.LineSettings().Rate, 230400);
        EXPECT_EQ(session.LineSettings().Frame(), "8N1");
        TForm1& form = frame->Form();
        Pick(form.theBaudRateCombobox(), 6);
        EXPECT_EQ(session.LineSettings().Rate, 0);
        form.ConnectButton()->click();
        ASSERT_TRUE(form.thePort().Open());
        EXPECT_EQ(OutputSpeed(com1.MasterFd()), static_cast<speed_t>(B9600));
        EXPECT_EQ(TSessionLineSettings::Load(TSettingsStore(settingsFile_)).Rate, 0);
    }
}

TEST_F(SessionControlsTest, MalformedLineSettingsFallBackTo8N1) {
    const struct {
        const char* Name;
        std::string Section;
        std::string Frame;
        std::int32_t Rate;
    } cases[] = {
        {"garbage everywhere", "rate=fast\ndataBits=12\nparity=Q\nstopBits=7\nflow=magic\n", "8N1",
         0},
        {"rate out of range", "rate=99999999\ndataBits=7\nparity=O\n", "7O1", 0},
        {"a frame no line has", "rate=57600\ndataBits=5\nstopBits=2\nparity=E\n", "8N1", 57600},
        {"one and a half with five", "dataBits=5\nstopBits=1.5\n", "5N1.5", 0},
        {"binary bytes", "dataBits=\x01\xff\nparity=\x80\n", "8N1", 0},
    };
    for (const auto& c : cases) {
        std::ofstream(settingsFile_.toStdString(), std::ios::binary | std::ios::trunc)
            << "[LineSettings]\n"
            << c.Section;
        const TSessionLineSettings s = TSessionLineSettings::Load(TSettingsStore(settingsFile_));
        EXPECT_EQ(s.Frame(), c.Frame) << c.Name;
        EXPECT_EQ(s.Rate, c.Rate) << c.Name;
        EXPECT_EQ(s.Flow, TFlowControl::None) << c.Name;
    }
}

TEST_F(SessionControlsTest, BreakLineControlLampsAndCountsThroughTheDeviceLayer) {
    TErrorBoxRecorder errors;
    TSessionWindow w(*this, true);
    EXPECT_FALSE(w.session.SendBreakAction()->isEnabled());

    TSessionLineSettings xonxoff;
    xonxoff.Flow = TFlowControl::XonXoff;
    xonxoff.Parity = pOdd;
    xonxoff.DataBits = 7;
    ASSERT_TRUE(w.session.ApplyLineSettings(xonxoff, 1500000));
    Pick(w.form.thePortsComboBox(), 0);
    w.form.ConnectButton()->click();
    ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
    ASSERT_NE(w.layer, nullptr);
    // Flow control and framing reach the device layer.
    TLineSettings device = w.layer->DeviceSettings();
    EXPECT_EQ(device.BaudRate, 1500000u);
    EXPECT_EQ(device.Parity, 1);
    EXPECT_EQ(device.ByteSize, 7);
    EXPECT_NE(device.Flags & TLineSettings::fOutX, 0u);
    EXPECT_NE(device.Flags & TLineSettings::fInX, 0u);
    EXPECT_EQ(device.Flags & TLineSettings::fOutxCtsFlow, 0u);

    // Break: set, then released after a while.
    ASSERT_TRUE(w.session.SendBreakAction()->isEnabled());
    w.session.SendBreakAction()->trigger();
    auto calls = [&] { return w.layer->LineFunctionCalls(); };
    auto has = [&](std::int32_t code) {
        const auto c = calls();
        return std::find(c.begin(), c.end(), code) != c.end();
    };
    EXPECT_TRUE(has(LineSetBreak));
    EXPECT_FALSE(w.session.SendBreakAction()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return has(LineClrBreak); }));
    EXPECT_TRUE(w.session.SendBreakAction()->isEnabled());

    // DTR and RTS follow their menu entries.
    w.session.DtrAction()->trigger();
    EXPECT_FALSE(w.form.thePort().DTR());
    EXPECT_TRUE(has(LineClrDTR));
    w.session.RtsAction()->trigger();
    EXPECT_FALSE(w.form.thePort().RTS());
    EXPECT_TRUE(has(LineClrRTS));
    w.session.DtrAction()->trigger();
    EXPECT_TRUE(w.form.thePort().DTR());

    // Modem inputs light their lamps as the device reports them.
    EXPECT_FALSE(Lit(*w.frame, "CtsLamp"));
    w.layer->SetModemSignals(MsCTS | MsDCD);
    w.layer->PushStatus(EvCTS | EvRLSD);
    ASSERT_TRUE(WaitUntil([&] { return Lit(*w.frame, "CtsLamp") && Lit(*w.frame, "CdLamp"); }));
    EXPECT_FALSE(Lit(*w.frame, "DsrLamp"));
    EXPECT_FALSE(Lit(*w.frame, "RiLamp"));
    w.layer->SetModemSignals(MsDSR);
    w.layer->PushStatus(EvCTS | EvDSR | EvRLSD);
    ASSERT_TRUE(WaitUntil([&] { return Lit(*w.frame, "DsrLamp") && !Lit(*w.frame, "CtsLamp"); }));

    // Line errors and breaks are counted.
    const struct {
        std::uint32_t Errors;
        std::uint32_t Event;
        std::uint64_t TSessionCounts::*Count;
    } lineEvents[] = {
        {LeFraming | LeParity, EvErr, &TSessionCounts::Framing},
        {LeBreak, EvBreak, &TSessionCounts::Breaks},
        {LeOverrun, EvErr, &TSessionCounts::Overrun},
    };
    for (const auto& e : lineEvents) {
        w.layer->RaiseLineErrors(e.Errors);
        w.layer->PushStatus(e.Event);
        ASSERT_TRUE(WaitUntil([&] { return w.session.Status().Counts().*e.Count == 1; }));
    }
    const TSessionCounts counts = w.session.Status().Counts();
    EXPECT_EQ(counts.Parity, 1u);
    EXPECT_EQ(counts.Framing, 1u);
    EXPECT_TRUE(WaitUntil([&] {
        return StatusField(*w.frame, "LineErrorCounts") == "FE 1  PE 1  OE 1  BRK 1";
    })) << StatusField(*w.frame, "LineErrorCounts").toStdString();

    // Bytes both ways are counted.
    w.layer->PushReceived("hello");
    w.form.thePort().PutText("abc");
    EXPECT_TRUE(WaitUntil([&] {
        const TSessionCounts c = w.session.Status().Counts();
        return c.Received == 5 && c.Sent == 3;
    }));
    EXPECT_TRUE(WaitUntil([&] { return StatusField(*w.frame, "ByteCounts") == "Rx 5  Tx 3"; }));
    EXPECT_TRUE(errors.Messages().empty());
    w.form.DisconnectButton()->click();
    EXPECT_FALSE(w.session.SendBreakAction()->isEnabled());
    EXPECT_FALSE(Lit(*w.frame, "DsrLamp"));
}

// The byte counts are refreshed only while they move. Every burst, each one coming after the
// refresh stopped for want of news, is shown in full, whichever way its bytes went.
TEST_F(SessionControlsTest, EveryBurstIsShownAlsoAfterTheCountsWentQuiet) {
    TErrorBoxRecorder errors;
    TSessionWindow w(*this, true);
    Pick(w.form.thePortsComboBox(), 0);
    w.form.ConnectButton()->click();
    ASSERT_NE(w.layer, nullptr);
    const struct {
        const char* Received;
        const char* Sent;
        const char* Shown;
    } bursts[] = {{"hello", "", "Rx 5  Tx 0"},
                  {"", "abc", "Rx 5  Tx 3"},
                  {"xy", "z", "Rx 7  Tx 4"},
                  {"0123456789", "", "Rx 17  Tx 4"}};
    for (const auto& b : bursts) {
        SCOPED_TRACE(b.Shown);
        ASSERT_TRUE(WaitUntil([&] { return !w.session.Status().CountsRefreshing(); }));
        if (*b.Received != 0) w.layer->PushReceived(b.Received);
        if (*b.Sent != 0) w.form.thePort().PutText(b.Sent);
        EXPECT_TRUE(WaitUntil([&] { return StatusField(*w.frame, "ByteCounts") == b.Shown; }))
            << StatusField(*w.frame, "ByteCounts").toStdString();
    }
    EXPECT_TRUE(errors.Messages().empty());
    w.form.DisconnectButton()->click();
}

TEST_F(SessionControlsTest, ARateTheDriverRefusesIsNamedAndTheOldSettingsStay) {
    TErrorBoxRecorder errors;
    TSessionWindow w(*this, true);
    Pick(w.form.thePortsComboBox(), 0);
    Pick(w.form.theBaudRateCombobox(), 10);
    w.form.ConnectButton()->click();
    ASSERT_TRUE(w.form.thePort().Open());
    ASSERT_NE(w.layer, nullptr);

    w.layer->SetWriteSettingsResult(-SysErrInvalidParameter);
    EXPECT_FALSE(w.session.ApplyLineSettings(TSessionLineSettings{}, 3000000));
    w.layer->SetWriteSettingsResult(0);
    ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
    EXPECT_NE(errors.Messages()[0].find("3000000"), std::string::npos) << errors.Messages()[0];
    EXPECT_EQ(w.form.thePort().Baud(), 115200);
    EXPECT_EQ(w.session.LineSettings().Rate, 0);
    EXPECT_EQ(TSessionLineSettings::Load(TSettingsStore(settingsFile_)).Rate, 0);
    EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(), "COM1 115200 8N1");
    EXPECT_TRUE(w.form.thePort().Open());
}

// The device refuses part of a change (a pty keeps 8 data bits without parity, whatever it is
// asked): nothing of the change stays on the device, the port, the status bar, the settings file
// or the dialog; the box says in words what was refused and what to do; a later change applies.
TEST_F(SessionControlsTest, ARefusedChangeLeavesTheOldSettingsEverywhere) {
    const struct {
        const char* DataBits;
        const char* Parity;
        const char* Refused;  // as the box names it
    } cases[] = {
        {"7", "Even", "7 data bits"},
        {"8", "Even", "even parity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Refused);
        QFile::remove(settingsFile_);
        TErrorBoxRecorder errors;
        TSessionWindow w(*this, false);
        Pick(w.form.thePortsComboBox(), 0);
        Pick(w.form.theBaudRateCombobox(), 10);  // 115200
        w.form.ConnectButton()->click();
        ASSERT_TRUE(w.form.thePort().Open());

        OnSettingsDialog([&c](TLineSettingsDialog& d) {
            d.RateBox()->setCurrentText("230400");
            d.DataBitsBox()->setCurrentText(c.DataBits);
            d.ParityBox()->setCurrentText(c.Parity);
            d.accept();
        });
        w.session.PortSettingsAction()->trigger();
        ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
        const std::string box = errors.Messages()[0];
        EXPECT_EQ(box.find("ie_"), std::string::npos) << box;
        EXPECT_NE(box.find(c.Refused), std::string::npos) << box;
        EXPECT_NE(box.find("115200 baud 8N1"), std::string::npos) << box;
        EXPECT_NE(box.find("Port Settings"), std::string::npos) << box;

        EXPECT_EQ(OutputSpeed(w.com1.MasterFd()), static_cast<speed_t>(B115200));
        EXPECT_EQ(w.form.thePort().Baud(), 115200);
        EXPECT_EQ(w.form.thePort().DataBits(), 8);
        EXPECT_EQ(w.form.thePort().Parity(), pNone);
        EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(), "COM1 115200 8N1");
        EXPECT_EQ(w.session.LineSettings(), TSessionLineSettings{});
        EXPECT_EQ(TSessionLineSettings::Load(TSettingsStore(settingsFile_)),
                  TSessionLineSettings{});

        // The dialog shows the settings in force; a change the device takes applies.
        OnSettingsDialog([](TLineSettingsDialog& d) {
            EXPECT_EQ(d.RateBox()->currentText().toStdString(), "115200");
            EXPECT_EQ(d.DataBitsBox()->currentText().toStdString(), "8");
            EXPECT_EQ(d.ParityBox()->currentText().toStdString(), "None");
            d.RateBox()->setCurrentText("57600");
            d.StopBitsBox()->setCurrentText("2");
            d.accept();
        });
        w.session.PortSettingsAction()->trigger();
        EXPECT_EQ(OutputSpeed(w.com1.MasterFd()), static_cast<speed_t>(B57600));
        EXPECT_NE(ControlFlags(w.com1.MasterFd()) & CSTOPB, 0u);
        EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(), "COM1 57600 8N2");
        EXPECT_EQ(errors.Messages().size(), 1u);
        w.form.DisconnectButton()->click();
    }
}

// The form's rate chooser while connected: a pick goes onto the device at once; a rate the
// device refuses is named in words, and the chooser, the port and the status bar keep the rate
// in force.
TEST_F(SessionControlsTest, ARatePickedInTheFormWhileConnectedAppliesAtOnce) {
    TErrorBoxRecorder errors;
    TSessionWindow w(*this, true);
    Pick(w.form.thePortsComboBox(), 0);
    Pick(w.form.theBaudRateCombobox(), 10);  // 115200
    w.form.ConnectButton()->click();
    ASSERT_TRUE(w.form.thePort().Open());
    ASSERT_NE(w.layer, nullptr);
    w.layer->RefuseRate(300);

    const struct {
        int Entry;
        bool Taken;
        int InForce;  // the chooser's entry afterwards
        const char* Status;
    } picks[] = {
        {6, true, 6, "COM1 9600 8N1"}, {1, false, 6, "COM1 9600 8N1"},  // 300: refused
    };
    for (const auto& p : picks) {
        const QString rate = w.form.theBaudRateCombobox()->itemText(p.Entry);
        SCOPED_TRACE(rate.toStdString());
        Pick(w.form.theBaudRateCombobox(), p.Entry);
        const QString inForce = w.form.theBaudRateCombobox()->itemText(p.InForce);
        EXPECT_EQ(w.layer->DeviceSettings().BaudRate, inForce.toUInt());
        EXPECT_EQ(w.form.thePort().Baud(), inForce.toInt());
        EXPECT_EQ(w.form.theBaudRateCombobox()->currentIndex(), p.InForce);
        EXPECT_EQ(w.form.BaudIndex(), p.InForce);
        EXPECT_EQ(TSettingsStore(settingsFile_).ReadInteger("ComSettings", "lastBaud", -1),
                  p.InForce);
        EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(), p.Status);
        if (p.Taken) {
            Settle();
            EXPECT_TRUE(errors.Messages().empty());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !errors.Messages().empty(); }));
            const std::string box = errors.Messages()[0];
            EXPECT_EQ(box.find("ie_"), std::string::npos) << box;
            EXPECT_NE(box.find("the rate " + rate.toStdString() + " baud"), std::string::npos)
                << box;
            EXPECT_NE(box.find("9600 baud 8N1"), std::string::npos) << box;
        }
    }
    // After the refusal, a rate the device takes applies.
    Pick(w.form.theBaudRateCombobox(), 9);
    EXPECT_EQ(w.layer->DeviceSettings().BaudRate, 57600u);
    EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(), "COM1 57600 8N1");
    EXPECT_EQ(errors.Messages().size(), 1u);
    w.form.DisconnectButton()->click();
}

// The device goes while the session still thinks it is there (a pty whose far end closed):
// the controls report what fails and the window carries on.
TEST_F(SessionControlsTest, ADeviceThatVanishesDuringAnOperation) {
    TErrorBoxRecorder errors;
    TSessionWindow w(*this, false);
    Pick(w.form.thePortsComboBox(), 0);
    w.form.ConnectButton()->click();
    ASSERT_TRUE(w.form.thePort().Open());
    w.com1.CloseMaster();
    TSessionLineSettings xonxoff;
    xonxoff.Flow = TFlowControl::XonXoff;
    EXPECT_FALSE(w.session.ApplyLineSettings(xonxoff, 57600));
    w.session.SendBreakAction()->trigger();
    w.session.DtrAction()->trigger();
    w.session.RtsAction()->trigger();
    // The failures are reported, the refused rate by name, and the session waits for the
    // device to return.
    ASSERT_TRUE(WaitUntil([&] { return w.session.Waiting(); }));
    EXPECT_FALSE(w.form.thePort().Open());
    EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(),
              "COM1 unplugged - waiting for it to return");
    EXPECT_TRUE(
        std::any_of(errors.Messages().begin(), errors.Messages().end(),
                    [](const std::string& m) { return m.find("57600") != std::string::npos; }))
        << ::testing::PrintToString(errors.Messages());
    w.form.DisconnectButton()->click();
    EXPECT_TRUE(Idle(w.form));
    EXPECT_FALSE(w.form.thePort().Open());
    EXPECT_EQ(StatusField(*w.frame, "ConnectionStatus").toStdString(), "Not connected");
    // A new session on a new device works.
    fixtures::TPtyPair com2(2);
    w.session.RefreshPortList();
    const int com2Entry = w.form.thePortsComboBox()->findText("COM2");
    ASSERT_GE(com2Entry, 0);
    Pick(w.form.thePortsComboBox(), com2Entry);
    w.form.ConnectButton()->click();
    EXPECT_TRUE(w.form.thePort().Open());
    w.form.DisconnectButton()->click();
}

// A pty made visible under a name in a folder of the test's own, as udev makes by-id links.
TEST_F(SessionControlsTest, ThePortListFollowsDeviceNodesInAWatchedFolder) {
    QTemporaryDir devices;
    const std::string linkA = devices.filePath("ttyA").toStdString();
    const std::string linkB = devices.filePath("ttyB").toStdString();
    fixtures::TPtyPair ptyA(60);
    fixtures::TPtyPair ptyB(61);
    SetComPortPath(5, linkA);
    SetComPortPath(7, linkB);
    std::filesystem::create_symlink(ptyB.SlavePath(), linkB);
    auto frame = NewFrame();
    TForm1& form = frame->Form();
    QComboBox* ports = form.thePortsComboBox();
    EXPECT_EQ(Entries(ports), (std::vector<std::string>{"COM7", "COM60", "COM61", "Telnet"}));
    Pick(ports, 0);  // COM7
    EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              "pseudo terminal\n" + linkB);

    // A device appears before the chosen one: the choice stays with COM7.
    std::filesystem::create_symlink(ptyA.SlavePath(), linkA);
    ASSERT_TRUE(WaitUntil([&] { return ports->count() == 5; }));
    EXPECT_EQ(Entries(ports),
              (std::vector<std::string>{"COM5", "COM7", "COM60", "COM61", "Telnet"}));
    EXPECT_EQ(ports->currentText().toStdString(), "COM7");
    EXPECT_EQ(form.PortIndex(), 1);
    EXPECT_EQ(form.PortNumbers()[1], 7);
    EXPECT_EQ(TSettingsStore(settingsFile_).ReadInteger("ComSettings", "lastCom", -1), 1);

    // The chosen one goes: nothing is chosen; it comes back: it is chosen again.
    std::filesystem::remove(linkB);
    ASSERT_TRUE(WaitUntil([&] { return ports->count() == 4; }));
    EXPECT_EQ(Entries(ports), (std::vector<std::string>{"COM5", "COM60", "COM61", "Telnet"}));
    EXPECT_EQ(ports->currentIndex(), -1);
    std::filesystem::create_symlink(ptyB.SlavePath(), linkB);
    ASSERT_TRUE(WaitUntil([&] { return ports->count() == 5; }));
    EXPECT_EQ(ports->currentText().toStdString(), "COM7");
    EXPECT_EQ(form.PortNumbers()[1], 7);

    // Connect uses the entry's port.
    TErrorBoxRecorder errors;
    form.ConnectButton()->click();
    ASSERT_TRUE(errors.Messages().empty()) << errors.Messages().front();
    EXPECT_EQ(form.thePort().ComNumber(), 7);
    form.DisconnectButton()->click();
}

// socat joining two ptys that it links into a folder of its own: the device end and the far
// end.
class TSocatLink {
public:
    TSocatLink()
        : device_(folder_.filePath("dev").toStdString()),
          peer_(folder_.filePath("peer").toStdString()) {}
    ~TSocatLink() { Stop(); }
    bool Start() {
        if (test::SpawnQuiet(
                pid_, "socat",
                {"socat", "PTY,link=" + device_ + ",rawer", "PTY,link=" + peer_ + ",rawer"},
                true) != 0) {
            return false;
        }
        if (!WaitUntil([&] {
                return std::filesystem::exists(device_) && std::filesystem::exists(peer_);
            })) {
            return false;
        }
        peerFd_ = ::open(peer_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        ::tcgetattr(peerFd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(peerFd_, TCSANOW, &t);
        return peerFd_ >= 0;
    }
    void Stop() {
        if (peerFd_ >= 0) ::close(peerFd_);
        peerFd_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool Send(const std::string& text) const {
        return ::write(peerFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    const std::string& DevicePath() const { return device_; }

private:
    QTemporaryDir folder_;
    std::string device_;
    std::string peer_;
    pid_t pid_ = -1;
    int peerFd_ = -1;
};

TEST_F(SessionControlsTest, AnUnpluggedDeviceIsReopenedWhenItReturnsAndTheCaptureGoesOn) {
    TErrorBoxRecorder errors;
    TSocatLink link;
    ASSERT_TRUE(link.Start());
    SetComPortPath(9, link.DevicePath());
    auto frame = NewFrame();
    TForm1& form = frame->Form();
    TSessionControls& session = Session(*frame);
    EXPECT_TRUE(session.ReconnectAction()->isChecked());
    const QString capture = dir_.filePath("session.cap");
    form.theTerminal()->SetCaptureFile(capture.toStdString());
    form.theTerminal()->SetCapture(cmOn);
    Pick(form.thePortsComboBox(), 0);
    TSessionLineSettings eightN2;
    eightN2.StopBits = TStopBits::Two;
    ASSERT_TRUE(session.ApplyLineSettings(eightN2, 460800));
    ASSERT_EQ(form.thePortsComboBox()->currentText().toStdString(), "COM9");
    form.ConnectButton()->click();
    ASSERT_TRUE(form.thePort().Open());
    ASSERT_TRUE(WaitUntil([&] { return form.theTerminal()->Connected(); }));

    ASSERT_TRUE(link.Send("before unplug\r\n"));
    TAdTerminalBuffer& buffer = *form.theTerminal()->Buffer();
    ASSERT_TRUE(WaitUntil([&] { return AllText(buffer) == "before unplug"; }));

    link.Stop();
    ASSERT_TRUE(WaitUntil([&] { return session.Waiting(); }));
    EXPECT_FALSE(form.thePort().Open());
    EXPECT_EQ(StatusField(*frame, "ConnectionStatus").toStdString(),
              "COM9 unplugged - waiting for it to return");
    // Disconnect stays available to give up the wait.
    EXPECT_TRUE(form.DisconnectButton()->isEnabled());

    ASSERT_TRUE(link.Start());
    ASSERT_TRUE(WaitUntil([&] { return form.thePort().Open() && !session.Waiting(); }));
    EXPECT_EQ(form.thePort().Baud(), 460800);
    EXPECT_EQ(form.thePort().StopBits(), 2);
    EXPECT_EQ(StatusField(*frame, "ConnectionStatus").toStdString(), "COM9 460800 8N2");
    ASSERT_TRUE(WaitUntil([&] { return form.theTerminal()->Connected(); }));
    ASSERT_TRUE(link.Send("after replug\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return AllText(buffer) == "before unplug\nafter replug"; }))
        << AllText(buffer);
    form.theTerminal()->SetCapture(cmOff);
    const std::string captured = ReadFile(capture);
    EXPECT_NE(captured.find("before unplug"), std::string::npos) << captured;
    EXPECT_NE(captured.find("after replug"), std::string::npos) << captured;
    EXPECT_LT(captured.find("before unplug"), captured.find("after replug"));
    form.DisconnectButton()->click();
    EXPECT_TRUE(Idle(form));
}

// Closes every message box that opens (no box may open here) and keeps its text.
class TMessageBoxCatcher {
public:
    TMessageBoxCatcher() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    texts_.push_back(box->text().toStdString());
                    box->reject();
                }
            }
        });
        poll_.start(5);
    }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    QTimer poll_;
    std::vector<std::string> texts_;
};

// Unplugging and replugging again and again, capturing: no box opens (the error box is the
// real one here), the status bar says the device is gone and shows the connection beside the
// capture, the buttons follow, and every time the session resumes and bytes flow.
TEST_F(SessionControlsTest, UnplugAndReplugResumeWithoutABoxAndTheButtonsFollow) {
    TMessageBoxCatcher boxes;
    TSocatLink link;
    ASSERT_TRUE(link.Start());
    SetComPortPath(9, link.DevicePath());
    auto frame = NewFrame();
    TForm1& form = frame->Form();
    TSessionControls& session = Session(*frame);
    auto* text = frame->findChild<TTextControls*>();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->StartCapture(dir_.filePath("replug.cap"), false, false));
    Pick(form.thePortsComboBox(), 0);
    form.ConnectButton()->click();
    ASSERT_TRUE(form.thePort().Open());
    auto* connection = frame->statusBar()->findChild<QLabel*>("ConnectionStatus");
    ASSERT_NE(connection, nullptr);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(WaitUntil([&] { return form.theTerminal()->Connected(); }));
        const std::string line = "round " + std::to_string(round);
        ASSERT_TRUE(link.Send(line + "\r\n"));
        ASSERT_TRUE(WaitUntil([&] {
            return AllText(*form.theTerminal()->Buffer()).find(line) != std::string::npos;
        }));
        EXPECT_FALSE(form.ConnectButton()->isEnabled());
        EXPECT_TRUE(form.DisconnectButton()->isEnabled());

        link.Stop();
        ASSERT_TRUE(WaitUntil([&] { return session.Waiting(); }));
        EXPECT_FALSE(form.thePort().Open());
        EXPECT_EQ(connection->text().toStdString(), "COM9 unplugged - waiting for it to return");
        EXPECT_TRUE(connection->isVisible());
        EXPECT_FALSE(form.ConnectButton()->isEnabled());
        EXPECT_TRUE(form.DisconnectButton()->isEnabled());

        ASSERT_TRUE(link.Start());
        ASSERT_TRUE(WaitUntil([&] { return form.thePort().Open() && !session.Waiting(); }));
        EXPECT_TRUE(connection->text().startsWith("COM9 ") &&
                    !connection->text().contains("unplugged"))
            << connection->text().toStdString();
        EXPECT_TRUE(connection->isVisible());
        EXPECT_NE(frame->statusBar()->currentMessage().indexOf("Capturing"), -1);
        EXPECT_FALSE(form.ConnectButton()->isEnabled());
        EXPECT_TRUE(form.DisconnectButton()->isEnabled());
    }
    ASSERT_TRUE(WaitUntil([&] { return form.theTerminal()->Connected(); }));
    ASSERT_TRUE(link.Send("last\r\n"));
    ASSERT_TRUE(WaitUntil(
        [&] { return AllText(*form.theTerminal()->Buffer()).find("last") != std::string::npos; }));
    Settle();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
    form.DisconnectButton()->click();
    EXPECT_TRUE(Idle(form));
    EXPECT_EQ(connection->text().toStdString(), "Not connected");
}

// Bytes both ways, then the session closes (Disconnect, or the device unplugged while the
// session waits for it): the counts stay as they were.
TEST_F(SessionControlsTest, TheByteCountsStayWhenTheSessionCloses) {
    const struct {
        const char* Name;
        bool Unplug;
    } closings[] = {{"Disconnect", false}, {"unplugged", true}};
    for (const auto& c : closings) {
        SCOPED_TRACE(c.Name);
        TErrorBoxRecorder errors;
        TSocatLink link;
        ASSERT_TRUE(link.Start());
        SetComPortPath(9, link.DevicePath());
        auto frame = NewFrame();
        TForm1& form = frame->Form();
        TSessionControls& session = Session(*frame);
        Pick(form.thePortsComboBox(), 0);
        form.ConnectButton()->click();
        ASSERT_TRUE(form.thePort().Open());
        ASSERT_TRUE(link.Send("hello"));
        form.thePort().PutText("abc");
        ASSERT_TRUE(WaitUntil([&] { return StatusField(*frame, "ByteCounts") == "Rx 5  Tx 3"; }))
            << StatusField(*frame, "ByteCounts").toStdString();

        if (c.Unplug) {
            link.Stop();
            ASSERT_TRUE(WaitUntil([&] { return session.Waiting(); }));
        } else {
            form.DisconnectButton()->click();
        }
        EXPECT_FALSE(form.thePort().Open());
        Settle();
        EXPECT_EQ(StatusField(*frame, "ByteCounts").toStdString(), "Rx 5  Tx 3");
        const TSessionCounts counts = session.Status().Counts();
        EXPECT_EQ(counts.Received, 5u);
        EXPECT_EQ(counts.Sent, 3u);
        form.DisconnectButton()->click();
    }
}

TEST_F(SessionControlsTest, WithoutReconnectAnUnpluggedSessionEnds) {
    TErrorBoxRecorder errors;
    TSocatLink link;
    ASSERT_TRUE(link.Start());
    SetComPortPath(9, link.DevicePath());
    {
        auto frame = NewFrame();
        Session(*frame).ReconnectAction()->trigger();
        EXPECT_FALSE(Session(*frame).ReconnectAction()->isChecked());
    }
    auto frame = NewFrame();
    TForm1& form = frame->Form();
    TSessionControls& session = Session(*frame);
    EXPECT_FALSE(session.ReconnectAction()->isChecked());
    Pick(form.thePortsComboBox(), 0);
    form.ConnectButton()->click();
    ASSERT_TRUE(form.thePort().Open());
    link.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !form.thePort().Open(); }));
    EXPECT_FALSE(session.Waiting());
    EXPECT_TRUE(Idle(form));
    EXPECT_EQ(StatusField(*frame, "ConnectionStatus").toStdString(), "COM9 unplugged");
    ASSERT_TRUE(link.Start());
    ASSERT_TRUE(WaitUntil([&] { return form.thePortsComboBox()->count() == 2; }));
    EXPECT_FALSE(form.thePort().Open());
}

TEST_F(SessionControlsTest, ADevicePathTypedInTheDialogGetsACOMNumber) {
    TErrorBoxRecorder errors;
    fixtures::TPtyPair pty(70);
    QTemporaryDir folder;
    const std::string link = folder.filePath("ttyAMA0").toStdString();
    std::filesystem::create_symlink(pty.SlavePath(), link);
    auto frame = NewFrame();
    TSessionControls& session = Session(*frame);
    QString problem;
    EXPECT_FALSE(session.ChooseDevice("/dev/null", problem));
    EXPECT_FALSE(problem.isEmpty());
    ASSERT_TRUE(session.ChooseDevice(QString::fromStdString(link), problem))
        << problem.toStdString();
    TForm1& form = frame->Form();
    EXPECT_EQ(form.thePortsComboBox()->currentText().toStdString(), "COM51");
    EXPECT_EQ(ComPortPath(51), link);
    EXPECT_EQ(TSettingsStore(settingsFile_).ComPortPaths().at(51), link);
    // The same path again keeps its number.
    ASSERT_TRUE(session.ChooseDevice(QString::fromStdString(link), problem));
    EXPECT_EQ(form.thePortsComboBox()->currentText().toStdString(), "COM51");
}

}  // namespace
}  // namespace vantor::guitest
