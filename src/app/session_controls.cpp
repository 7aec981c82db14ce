/*
 * Adds session handling around the main form: Session and View menu actions, a status-bar
 * connection line, a Telnet connect time-out and automatic reopening of an unplugged serial
 * adapter. It learns about the port through the form's hooks (BeforeSerialOpen, RatePicked,
 * SessionStarted, SessionConnected), the port's user callback, the thread-error taker and the
 * device watcher. Most paths end in UpdateActions and UpdateConnectionText, which keep the menus
 * and status in step with the port. The flags waiting_, connecting_, losing_, portClosing_ and
 * reopening_ record the phase a session is in and decide how a late error or device event is
 * treated. The destructor unhooks what the constructor installed.
 */
#include "app/session_controls.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QEvent>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/line_settings_dialog.h"
#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/port_select.h"
#include "app/program.h"
#include "app/session_status.h"
#include "devices/port_probe.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/device_watch.h"
#include "platform/message_loop.h"
#include "platform/serial.h"
#include "platform/serial_inventory.h"
#include "port/winsock_port.h"
#include "terminal/terminal_buffer.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// How long a break lasts: SendBreak sets it and breakTimer_ clears it 250 ms later.
constexpr int BreakMs = 250;
// A device node appears before udev has given it its group; opening is tried again a few
// times.
constexpr int ReopenRetryMs = 250;
// 40 tries 250 ms apart: a device whose node is present is retried for about 10 s before the
// status bar gives up.
constexpr int ReopenTries = 40;
// COM1 to COM50 are probed for the port list, plus any mapped number above that.
constexpr int MaxListedPort = 50;
// A device path picked in the dialog with no COM name gets the first unmapped number from 51 up to
// MaxComNumber, above the probed range.
constexpr int FirstPathComNumber = 51;
constexpr char SessionSection[] = "Session";
// The class is registered once per process; each instance creates its own window of it with its
// own handler.
constexpr char WindowClass[] = "VantorSessionControls";
// Puts the cursor back where it was (wParam row, lParam column); posted after the view's own
// connect notice, so it runs after that and before any byte of the reopened device.
constexpr std::uint32_t RestoreCursorMessage = 0x0400 + 77;
// Puts the cursor where a new session starts; posted after Connect, so after the view's own
// connect notice (which homes the cursor).
constexpr std::uint32_t NewSessionMessage = 0x0400 + 78;
// The connect time-out: its default and its range, in seconds. The longest stays below the
// system's own give-up time for a connection (about two minutes), so the program's own time-out
// is always the one that ends an attempt.
constexpr int DefaultConnectTimeout = 20;
constexpr int MaxConnectTimeout = 120;

// Resolves links such as by-id names to the real node, so a removal of either can be matched;
// gives an empty string when the path cannot be resolved, as for a node already gone.
std::string RealPathOf(const std::string& path) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    return ec ? std::string() : resolved.string();
}

// "/dev/serial/by-id/x" gives "/dev/serial/by-id"; no slash, or only a leading one as in "/x",
// gives an empty string, meaning no folder to watch.
std::string ParentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The frame and flow control as the status bar shows them: "8N1", "7E1 RTS/CTS".
QString FrameText(const TSessionLineSettings& line) {
    QString text = QString::fromStdString(line.Frame());
    if (line.Flow == TFlowControl::RtsCts) text += " RTS/CTS";
    if (line.Flow == TFlowControl::XonXoff) text += " XON/XOFF";
    return text;
}

void ShowError(const QString& text) {
    const std::exception_ptr error = std::make_exception_ptr(Exception(text.toStdString()));
    // Shown from a zero timer, so the box opens after the current menu action or port handler has
    // returned rather than inside it.
    QTimer::singleShot(0, [error] { ShowApplicationError(error); });
}

}  // namespace

// Created as the frame's child; frame_ and form_ are references, so the frame and form must
// outlive this object.
TSessionControls::TSessionControls(TMainFrame& frame)
    : QObject(&frame), frame_(frame), form_(frame.Form()) {
    setObjectName("SessionControls");
    TDizWinsockPort& port = form_.thePort();
    line_ = TSessionLineSettings::Load(form_.Settings());

    QMenu* menu = frame.SessionMenu();
    portSettings_ = menu->addAction("Port &Settings...", this, [this] { ShowPortSettings(); });
    portSettings_->setObjectName("PortSettingsAction");
    menu->addSeparator();
    sendBreak_ = menu->addAction("Send &Break", this, [this] { SendBreak(); });
    sendBreak_->setObjectName("SendBreakAction");
    dtr_ = menu->addAction("&DTR");
    dtr_->setObjectName("DtrAction");
    dtr_->setCheckable(true);
    // The DTR and RTS check marks start from the port's own line state.
    dtr_->setChecked(port.DTR());
    connect(dtr_, &QAction::triggered, this, [this](bool on) { SetDtr(on); });
    rts_ = menu->addAction("&RTS");
    rts_->setObjectName("RtsAction");
    rts_->setCheckable(true);
    rts_->setChecked(port.RTS());
    connect(rts_, &QAction::triggered, this, [this](bool on) { SetRts(on); });
    menu->addSeparator();
    reconnect_ = menu->addAction("Reconnect &Automatically");
    reconnect_->setObjectName("ReconnectAction");
    reconnect_->setCheckable(true);
    // Reconnecting is on unless the settings hold 0; each toggle is written back at once.
    reconnect_->setChecked(form_.Settings().ReadInteger(SessionSection, "reconnect", 1) != 0);
    connect(reconnect_, &QAction::triggered, this, [this](bool on) {
        form_.Settings().WriteInteger(SessionSection, "reconnect", on ? 1 : 0);
    });
    connectTimeoutAction_ =
        menu->addAction("Connect &Time-out...", this, [this] { AskConnectTimeout(); });
    connectTimeoutAction_->setObjectName("ConnectTimeoutAction");
    // A stored value outside 1 to 120 is pulled into range: 0 becomes 1 and 300 becomes 120.
    connectTimeoutSeconds_ = std::clamp(
        form_.Settings().ReadInteger(SessionSection, "connectTimeout", DefaultConnectTimeout), 1,
        MaxConnectTimeout);

    QMenu* start = frame.ViewMenu()->addMenu("New &Session Starts");
    start->setObjectName("NewSessionMenu");
    // The group makes the two start choices exclusive.
    auto* startGroup = new QActionGroup(this);
    startBelow_ = start->addAction("&Below the Text Shown", this,
                                   [this] { SetNewSessionScreen(TNewSessionScreen::Below); });
    startBelow_->setObjectName("NewSessionBelowAction");
    startCleared_ = start->addAction("On a &Cleared Screen", this,
                                     [this] { SetNewSessionScreen(TNewSessionScreen::Clear); });
    startCleared_->setObjectName("NewSessionClearAction");
    for (QAction* action : {startBelow_, startCleared_}) {
        action->setCheckable(true);
        startGroup->addAction(action);
    }
    newSession_ = NewSessionScreenFrom(
        form_.Settings().ReadString(SessionSection, "newSessionScreen", "below"));
    // NewSessionAction maps any choice but Clear to the Below action.
    NewSessionAction(newSession_)->setChecked(true);

    status_ = new TSessionStatus(*frame.statusBar(), port, this);
    breakTimer_ = new QTimer(this);
    breakTimer_->setSingleShot(true);
    breakTimer_->setInterval(BreakMs);
    // Ends the break that SendBreak started; the dispatcher is looked up again because the port
    // may have closed within the 250 ms, and then only the menu is refreshed.
    connect(breakTimer_, &QTimer::timeout, this, [this] {
        if (TDizBaseDispatcher* d = form_.thePort().CurrentDispatcher()) {
            d->LineFunction(LineClrBreak);
        }
        UpdateActions();
    });
    reopenTimer_ = new QTimer(this);
    reopenTimer_->setSingleShot(true);
    reopenTimer_->setInterval(ReopenRetryMs);
    connect(reopenTimer_, &QTimer::timeout, this, [this] { TryReopen(); });
    connectTimer_ = new QTimer(this);
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this, [this] { OnConnectTimedOut(); });

    // The rate and the frame go onto the port before every serial open.
    form_.BeforeSerialOpen = [this](TDizWinsockPort& p) {
        // A Rate of 0 leaves the port's rate as it stands, so the form's chooser rules; DTR and
        // RTS follow the menu checks.
        if (line_.Rate != 0) p.SetBaud(line_.Rate);
        line_.ApplyFrameTo(p);
        p.SetDTR(dtr_->isChecked());
        p.SetRTS(rts_->isChecked());
    };
    // A pick in the form's rate chooser sets the rate again, at once while connected.
    form_.RatePicked = [this](std::int32_t rate) { return ApplyFormRate(rate); };
    form_.SessionStarted = [this] { OnSessionStarted(); };
    form_.SessionConnected = [this] { OnConnected(); };
    // Keys typed while a connection is being made are dropped here, before the view sends them.
    form_.theTerminal()->installEventFilter(this);
    // Worker-thread errors reach TakeThreadError before the error box; the destructor removes the
    // taker.
    SetThreadErrorTaker([this](const std::string& message) { return TakeThreadError(message); });
    connect(form_.ConnectButton(), &QPushButton::clicked, this, [this] { OnUserConnect(); });
    connect(form_.DisconnectButton(), &QPushButton::clicked, this, [this] { OnUserDisconnect(); });
    // Port events reach OnPortEvent through the static trampoline, with this object as owner.
    port.AddUserCallback(&TSessionControls::PortCallback, this);
    if (!IsWindowClassRegistered(WindowClass)) {
        // The class procedure does nothing; each window's own handler, given below, does the work.
        RegisterWindowClass(WindowClass,
                            [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
    }
    window_ = CreateWindowOfClass(
        WindowClass, [this](TWnd, std::uint32_t msg, TWParam row, TLParam col) -> TLResult {
            TAdTerminalBuffer* buffer = form_.theTerminal()->Buffer();
            // Only a positive row and column are applied; any other value leaves the cursor where
            // the connect notice put it.
            if (msg == RestoreCursorMessage && buffer != nullptr && row > 0 && col > 0) {
                buffer->SetCursorRow(static_cast<std::int32_t>(row));
                buffer->SetCursorCol(static_cast<std::int32_t>(col));
            } else if (msg == NewSessionMessage) {
                StartSessionScreen(*form_.theTerminal(), newSession_);
            }
            return 0;
        });

    // The watcher reports batches of device-node additions and removals to OnDeviceChanges.
    watcher_ = std::make_unique<TDeviceWatcher>(
        [this](const std::vector<TDeviceChange>& changes) { OnDeviceChanges(changes); });
    for (const std::string& folder : TDeviceWatcher::DefaultFolders()) watcher_->AddFolder(folder);
    // The folders COM numbers are mapped into (by-id links, links a test or the user made).
    for (const auto& [number, path] : ComPortOverrides()) {
        const std::string folder = ParentFolder(path);
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
            watcher_->AddFolder(folder);
        }
    }
    RefreshPortList();
    UpdateActions();
    UpdateConnectionText();
}

TSessionControls::~TSessionControls() {
    // The message window goes first, then each hook the constructor installed is cleared.
    if (window_ != 0) DestroyWindow(window_);
    SetThreadErrorTaker(nullptr);
    form_.theTerminal()->removeEventFilter(this);
    form_.BeforeSerialOpen = nullptr;
    form_.RatePicked = nullptr;
    form_.SessionStarted = nullptr;
    form_.SessionConnected = nullptr;
    form_.thePort().RemoveUserCallback(&TSessionControls::PortCallback, this);
}

void TSessionControls::PortCallback(void* owner, TDizCustomComPort&, TPortCallbackEvent event) {
    // owner is the pointer this object passed to AddUserCallback.
    static_cast<TSessionControls*>(owner)->OnPortEvent(event);
}

std::int32_t TSessionControls::EffectiveRate() const {
    // A nonzero line_.Rate is the dialog's own rate; 0 means the chooser's text, so "9600" gives
    // 9600.
    if (line_.Rate != 0) return line_.Rate;
    return ParseLineRate(form_.theBaudRateCombobox()->currentText());
}

void TSessionControls::OnPortEvent(int event) {
    TDizWinsockPort& port = form_.thePort();
    if (event == pcOpened) {
        // Only serial opens record device details; Telnet opens just update the status.
        if (port.DeviceLayer() == dlWin32) {
            sessionCom_ = port.ComNumber();
            sessionPath_ = ComPortPath(sessionCom_);
            sessionNode_ = RealPathOf(sessionPath_);
            const std::string serial = InspectSerialDevice(sessionPath_).SerialNumber;
            // During a reopen, an empty serial-number reading keeps the remembered one, so the
            // adapter's identity is not lost; an open by the user always replaces it.
            if (!serial.empty() || !reopening_) sessionSerial_ = serial;
            std::error_code ec;
            if (!sessionPath_.empty()) {
                const std::string folder = ParentFolder(sessionPath_);
                // The folder of the session's path is watched, so its removal is reported even
                // outside the default folders.
                if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
                    watcher_->AddFolder(folder);
                }
            }
        }
        status_->PortOpened();
    } else if (event == pcClosing) {
        status_->PortClosing();
    }
    // A close serves the message loop while it waits for the port's threads.
    portClosing_ = event == pcClosing;
    // portClosing_ is true only from pcClosing to the next event, and TakeThreadError treats
    // errors in that span as part of the close. Any event but pcOpened ends a pending Telnet
    // attempt and stops its timer.
    if (event != pcOpened && connecting_) {
        // The attempt ended (refused, failed, given up): no connection is being made now.
        connecting_ = false;
        connectTimer_->stop();
    }
    UpdateActions();
    UpdateConnectionText();
}

void TSessionControls::OnUserConnect() {
    // Runs after the form's own Connect: a new session counts from zero.
    waiting_ = false;
    goneText_.clear();
    reopenTimer_->stop();
    status_->ResetCounts();
    UpdateConnectionText();
}

void TSessionControls::OnSessionStarted() {
    waiting_ = false;
    goneText_.clear();
    reopenTimer_->stop();
    const TDizWinsockPort& port = form_.thePort();
    // Only an open Telnet port that is not yet connected starts the time-out; the default 20 s
    // gives a 20000 ms timer. Serial opens never set connecting_.
    if (port.Open() && port.DeviceLayer() == dlWinsock && !port.WsConnected()) {
        connecting_ = true;
        connectTimer_->start(connectTimeoutSeconds_ * 1000);
    }
    // Posted rather than called, so it runs after the view's own connect notice.
    if (window_ != 0) PostMessage(window_, NewSessionMessage, 0, 0);
    UpdateConnectionText();
}

void TSessionControls::OnConnected() {
    connecting_ = false;
    connectTimer_->stop();
    UpdateConnectionText();
}

void TSessionControls::OnConnectTimedOut() {
    TDizWinsockPort& port = form_.thePort();
    // Checked again because the connection may have completed, or the port closed, by the time the
    // timer fires.
    if (!connecting_ || !port.Open() || port.WsConnected()) return;
    const QString target = QString("%1:%2").arg(QString::fromStdString(port.WsAddress()),
                                                QString::fromStdString(port.WsPort()));
    // Cleared before the close, so the close's port events find no attempt in progress.
    connecting_ = false;
    RunGuarded([&port] { port.SetOpen(false); });
    ShowError(QString("%1 did not answer within %2 s, and the attempt to connect was given "
                      "up. Check the address and the port, or allow longer under Session > "
                      "Connect Time-out.")
                  .arg(target)
                  .arg(connectTimeoutSeconds_));
    UpdateActions();
    UpdateConnectionText();
}

void TSessionControls::SetConnectTimeout(int seconds) {
    // The value is clamped, then stored; a running timer keeps its old interval, so the new value
    // applies from the next session.
    connectTimeoutSeconds_ = std::clamp(seconds, 1, MaxConnectTimeout);
    form_.Settings().WriteInteger(SessionSection, "connectTimeout", connectTimeoutSeconds_);
}

void TSessionControls::AskConnectTimeout() {
    bool ok = false;
    // The dialog limits input to 1 to 120; a cancel leaves ok false and changes nothing.
    const int seconds = QInputDialog::getInt(&frame_, "Connect Time-out",
                                             "Seconds to wait for a Telnet connection to be made:",
                                             connectTimeoutSeconds_, 1, MaxConnectTimeout, 1, &ok);
    if (ok) SetConnectTimeout(seconds);
}

QAction* TSessionControls::NewSessionAction(TNewSessionScreen choice) const {
    return choice == TNewSessionScreen::Clear ? startCleared_ : startBelow_;
}

void TSessionControls::SetNewSessionScreen(TNewSessionScreen choice) {
    newSession_ = choice;
    // The action is checked here too, so the menu stays right when the choice comes from code
    // rather than a click.
    NewSessionAction(choice)->setChecked(true);
    form_.Settings().WriteString(SessionSection, "newSessionScreen", NewSessionScreenName(choice));
}

bool TSessionControls::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses on the terminal view are eaten, and only while connecting_; returning true
    // keeps the view from sending them, and other events pass on.
    if (connecting_ && watched == form_.theTerminal() && event->type() == QEvent::KeyPress) {
        frame_.statusBar()->showMessage("Not connected yet: keys typed now are not sent", 5000);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool TSessionControls::TakeThreadError(const std::string& message) {
    // Only device read and write faults are taken; any other message goes to the error box.
    if (message != MessageForCode(errDeviceReadFault) &&
        message != MessageForCode(errDeviceWriteFault)) {
        return false;
    }
    const TDizWinsockPort& port = form_.thePort();
    // Telnet sessions, and serial ports with no recorded session COM number, are left to the box.
    if (port.DeviceLayer() != dlWin32 || sessionCom_ == 0) return false;
    // The device of the session failed: it has gone (a hung-up or unplugged adapter), and the
    // session ends or waits for it as for an unplugged one; the status bar says so. An error
    // arriving while that loss is dealt with, or after it, belongs to it.
    if (waiting_ || losing_ || portClosing_) return true;
    // An open port means this is the first report of the loss.
    if (port.Open()) {
        DeviceLost();
        return true;
    }
    // With the port already closed, the error is taken silently only if a loss was already
    // reported in goneText_.
    return !goneText_.isEmpty();
}

void TSessionControls::OnUserDisconnect() {
    // Disconnect also ends the wait for an unplugged device.
    waiting_ = false;
    goneText_.clear();
    reopenTimer_->stop();
    if (breakTimer_->isActive()) breakTimer_->stop();
    // The session buttons are hidden at once; UpdateConnectionText below shows them again only if
    // the port is still open.
    form_.ShowSessionButtons(false);
    UpdateActions();
    UpdateConnectionText();
}

void TSessionControls::UpdateActions() {
    const TDizWinsockPort& port = form_.thePort();
    // Break is offered only for an open serial port with no break running; the DTR and RTS checks
    // are reset from the port, so a change the port did not take is undone in the menu.
    const bool serial = port.Open() && port.DeviceLayer() == dlWin32;
    sendBreak_->setEnabled(serial && !breakTimer_->isActive());
    dtr_->setChecked(port.DTR());
    rts_->setChecked(port.RTS());
}

void TSessionControls::UpdateConnectionText() {
    const TDizWinsockPort& port = form_.thePort();
    QString text;
    // Precedence: waiting, then closed, connecting, Telnet and serial. A serial session on COM3 at
    // 9600 with 8N1 and RTS/CTS reads "COM3 9600 8N1 RTS/CTS".
    if (waiting_) {
        text = QString("COM%1 unplugged - waiting for it to return").arg(sessionCom_);
    } else if (!port.Open()) {
        text = goneText_.isEmpty() ? QString("Not connected") : goneText_;
    } else if (connecting_) {
        text = QString("Connecting to %1:%2...")
                   .arg(QString::fromStdString(port.WsAddress()))
                   .arg(QString::fromStdString(port.WsPort()));
    } else if (port.DeviceLayer() == dlWinsock) {
        text = QString("Telnet %1:%2")
                   .arg(QString::fromStdString(port.WsAddress()))
                   .arg(QString::fromStdString(port.WsPort()));
    } else {
        text = QString("COM%1 %2 %3").arg(port.ComNumber()).arg(port.Baud()).arg(FrameText(line_));
    }
    status_->SetConnectionText(text);
    // While a session waits for its device, Disconnect stays available to give up the wait.
    form_.ShowSessionButtons(port.Open() || waiting_);
}

bool TSessionControls::ApplyLineSettings(const TSessionLineSettings& settings, std::int32_t rate) {
    TSessionLineSettings next = settings;
    // The given rate becomes the settings' own rate; 0 means follow the form's chooser.
    next.Rate = rate;
    return ApplyToSession(next, rate);
}

bool TSessionControls::ApplyToSession(const TSessionLineSettings& next, std::int32_t portRate) {
    TDizWinsockPort& port = form_.thePort();
    // Settings are tried on the device only while a serial session is open; otherwise they are
    // just stored, and BeforeSerialOpen puts them on the port at the next open.
    const bool live = port.Open() && port.DeviceLayer() == dlWin32;
    if (live) {
        const QString before = QString("%1 baud %2").arg(port.Baud()).arg(FrameText(line_));
        // ApplyAllOrNothing tries the new settings and, if one is refused, tries to put the old
        // ones back; refusal.Setting stays empty when all were taken.
        const TLineRefusal refusal = ApplyAllOrNothing(port, next, portRate);
        if (!refusal.Setting.isEmpty()) {
            QString text = QString("The port refused %1: %2.").arg(refusal.Setting, refusal.Reason);
            if (refusal.Restored) {
                text += QString(
                            " Nothing was changed: COM%1 stays at %2. Choose other settings "
                            "under Session > Port Settings.")
                            .arg(port.ComNumber())
                            .arg(before);
            } else {
                text += QString(
                            " The earlier settings (%1) could not be put back on the device "
                            "either: Disconnect and Connect again, or check the device.")
                            .arg(before);
            }
            ShowError(text);
            UpdateActions();
            UpdateConnectionText();
            return false;
        }
    }
    // line_ and the stored settings change only after success, so a refusal leaves both as they
    // were.
    line_ = next;
    line_.Save(form_.Settings());
    UpdateActions();
    UpdateConnectionText();
    return true;
}

bool TSessionControls::ApplyFormRate(std::int32_t rate) {
    // The chooser's rate replaces a rate of the dialog's own.
    TSessionLineSettings next = line_;
    // While a serial session is open, the picked rate goes onto the device at once.
    next.Rate = 0;
    const TDizWinsockPort& port = form_.thePort();
    if (port.Open() && port.DeviceLayer() == dlWin32) return ApplyToSession(next, rate);
    // Port not live and already following the chooser: nothing to save.
    if (next == line_) return true;
    line_ = next;
    line_.Save(form_.Settings());
    UpdateConnectionText();
    return true;
}

bool TSessionControls::ChooseDevice(const QString& device, QString& problem) {
    // A device name that ComNumberFromDeviceName reads gives its number directly; a result of 0
    // means the text is taken as a device path.
    int number = ComNumberFromDeviceName(device.toStdString());
    if (number == 0) {
        const std::string path = device.toStdString();
        const std::string why = ComPortPathProblem(path);
        if (!why.empty()) {
            problem = QString::fromStdString(why);
            return false;
        }
        // A path already mapped reuses its number; if several match, the last one found wins.
        for (const auto& [n, mapped] : ComPortOverrides()) {
            if (mapped == path) number = n;
        }
        // Otherwise the first number from 51 up with no path is taken; the number == 0 test ends
        // the search at the first free one.
        for (int n = FirstPathComNumber; number == 0 && n <= MaxComNumber; ++n) {
            if (ComPortPath(n).empty()) number = n;
        }
        if (number == 0 || !SetComPortPath(number, path)) {
            problem = "No COM number is free for " + device;
            return false;
        }
        // The mapping is stored in the settings, so ApplyComPortMapping maps it again at the next
        // start.
        form_.Settings().WriteComPortPath(number, device);
        const std::string folder = ParentFolder(path);
        if (!folder.empty()) watcher_->AddFolder(folder);
        RefreshPortList();
    }
    QComboBox* box = form_.thePortsComboBox();
    // A number that is not in the port list (PortExists false) is reported as not present.
    const int index = box->findText(QString("COM%1").arg(number));
    if (index < 0) {
        problem = QString("COM%1 (%2) is not present").arg(number).arg(device);
        return false;
    }
    box->setCurrentIndex(index);
    // Called directly, so the form reacts as it does to a pick from the list.
    form_.thePortsComboBoxChange();
    return true;
}

void TSessionControls::ShowPortSettings() {
    std::vector<TListedPort> ports;
    // A missing tip is passed as empty text, so every listed port has an entry.
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        ports.push_back({listed_[i], i < listedTips_.size() ? listedTips_[i] : QString()});
    }
    const QString chosen = form_.thePortsComboBox()->currentText();
    // "COM7" gives 7; the Telnet entry or an empty list gives 0.
    const int chosenCom = chosen.startsWith("COM") ? chosen.mid(3).toInt() : 0;
    TLineSettingsDialog dialog(line_, EffectiveRate(), ports, chosenCom, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog's rate is its own only when it differs from the form's chooser.
    const std::int32_t rate = dialog.Rate();
    const std::int32_t formRate = ParseLineRate(form_.theBaudRateCombobox()->currentText());
    const QString device = dialog.Device();
    if (!device.isEmpty() && device != chosen) {
        QString problem;
        if (!ChooseDevice(device, problem)) ShowError(problem);
    }
    // With the chooser at 9600 and no own rate, a dialog rate of 9600 is stored as 0, so the
    // chooser keeps ruling, while 19200 becomes an own rate. Once an own rate is set, even a rate
    // equal to the chooser's stays an own rate.
    ApplyLineSettings(dialog.Settings(), rate == formRate && line_.Rate == 0 ? 0 : rate);
}

void TSessionControls::SendBreak() {
    TDizWinsockPort& port = form_.thePort();
    TDizBaseDispatcher* d = port.Open() ? port.CurrentDispatcher() : nullptr;
    if (d == nullptr || port.DeviceLayer() != dlWin32 || breakTimer_->isActive()) return;
    // A negative result means the break was not set; no timer is started then.
    if (d->LineFunction(LineSetBreak) < 0) {
        ShowError("The port could not send a break");
        return;
    }
    breakTimer_->start();
    UpdateActions();
}

void TSessionControls::SetDtr(bool on) {
    // UpdateActions then sets the check from the port's DTR, so a change the port did not take is
    // undone in the menu.
    RunGuarded([this, on] { form_.thePort().SetDTR(on); });
    UpdateActions();
}

void TSessionControls::SetRts(bool on) {
    RunGuarded([this, on] { form_.thePort().SetRTS(on); });
    UpdateActions();
}

void TSessionControls::RefreshPortList() {
    // The set sorts the numbers and merges COM1 to COM50 with the mapped ones, so a mapped COM3 is
    // probed once.
    std::set<int> numbers;
    for (int n = 1; n <= MaxListedPort; ++n) numbers.insert(n);
    for (const auto& [n, path] : ComPortOverrides()) numbers.insert(n);
    std::vector<std::int32_t> present;
    std::vector<QString> tips;
    for (const int n : numbers) {
        if (!PortExists(n)) continue;
        present.push_back(n);
        const std::string path = ComPortPath(n);
        const std::string what = DescribeSerialDevice(path);
        std::string tip = what;
        // The tip is the description and the path on two lines, or the path alone when there is no
        // description.
        if (!tip.empty()) tip += '\n';
        tip += path;
        tips.push_back(QString::fromStdString(tip));
    }
    // An unchanged list leaves the form's list, and its selection, untouched.
    if (present == listed_ && tips == listedTips_) return;
    listed_ = std::move(present);
    listedTips_ = std::move(tips);
    form_.ReplacePortList(listed_, listedTips_);
}

void TSessionControls::OnDeviceChanges(const std::vector<TDeviceChange>& changes) {
    RefreshPortList();
    const TDizWinsockPort& port = form_.thePort();
    // sessionCom_ is 0 until a serial open has been recorded.
    const bool serialOpen = port.Open() && port.DeviceLayer() == dlWin32 && sessionCom_ != 0;
    if (serialOpen && !waiting_) {
        bool gone = false;
        for (const TDeviceChange& change : changes) {
            // A removal matches either the session's path or its resolved node, so unplugging is
            // seen whether the watcher reports the link or the tty itself.
            if (!change.Added && (change.Path == sessionPath_ || change.Path == sessionNode_)) {
                gone = true;
            }
        }
        if (gone || InspectSerialNode(sessionPath_) == TSerialNode::Missing) {
            // A missing node with no matching removal counts only when the session has a path.
            if (gone || !sessionPath_.empty()) DeviceLost();
        }
    } else if (waiting_) {
        // The adapter may have come back under another node name: its serial number finds it.
        if (!sessionSerial_.empty() && InspectSerialNode(sessionPath_) != TSerialNode::Present) {
            for (const TDeviceChange& change : changes) {
                if (change.Added &&
                    InspectSerialDevice(change.Path).SerialNumber == sessionSerial_) {
                    SetComPortPath(sessionCom_, change.Path);
                    sessionPath_ = change.Path;
                    break;
                }
            }
        }
        // Every change restarts the count, so each device event gets the full 40 tries.
        reopenTries_ = 0;
        TryReopen();
    }
}

void TSessionControls::DeviceLost() {
    TDizWinsockPort& port = form_.thePort();
    // With reconnecting off the session ends; with it on, the session waits for the device.
    const bool wait = reconnect_->isChecked();
    waiting_ = wait;
    // The cursor is saved so RestoreCursorMessage can put it back after a reopen.
    if (const TAdTerminalBuffer* buffer = form_.theTerminal()->Buffer()) {
        cursorRow_ = buffer->CursorRow();
        cursorCol_ = buffer->CursorCol();
    }
    // Closing serves the message loop: an error of the device's threads arriving meanwhile
    // belongs to this loss.
    losing_ = true;
    RunGuarded([&port] { port.SetOpen(false); });
    losing_ = false;
    // Only a session that ended keeps the "COMn unplugged" text; a waiting one shows the waiting
    // text instead.
    if (!wait) goneText_ = QString("COM%1 unplugged").arg(sessionCom_);
    UpdateConnectionText();
    if (wait) {
        reopenTries_ = 0;
        TryReopen();
    }
    UpdateActions();
}

void TSessionControls::TryReopen() {
    if (!waiting_) return;
    // Nothing happens until the node is present, and the timer is not restarted then, so the next
    // device change calls this again.
    if (InspectSerialNode(sessionPath_) != TSerialNode::Present) return;
    if (!sessionSerial_.empty() &&
        InspectSerialDevice(sessionPath_).SerialNumber != sessionSerial_) {
        return;  // another adapter at that path
    }
    TDizWinsockPort& port = form_.thePort();
    // The prompt is switched off so a failed open cannot bring up the port-selection dialog; it is
    // put back afterwards.
    const bool prompt = port.PromptForPort();
    port.SetPromptForPort(false);
    // OnPortEvent reads this, so a reopen does not clear the remembered serial number.
    reopening_ = true;
    QString failure;
    try {
        port.SetDeviceLayer(dlWin32);
        port.SetComNumber(static_cast<std::uint16_t>(sessionCom_));
        port.SetOpen(true);
    } catch (const std::exception& e) {
        failure = RefusalReason(e);  // in words, never a driver's internal name
    }
    reopening_ = false;
    port.SetPromptForPort(prompt);
    if (port.Open()) {
        waiting_ = false;
        // The cursor is restored through the window, so this runs after the connect notice.
        if (window_ != 0) PostMessage(window_, RestoreCursorMessage, cursorRow_, cursorCol_);
        UpdateConnectionText();
        UpdateActions();
        return;
    }
    // Failed opens retry every 250 ms up to 40 times; after that the status says why, and the wait
    // goes on until the next device change.
    if (++reopenTries_ < ReopenTries) {
        reopenTimer_->start();
    } else {
        status_->SetConnectionText(
            QString("COM%1 is back but cannot be opened: %2").arg(sessionCom_).arg(failure));
    }
}

}  // namespace vantor
