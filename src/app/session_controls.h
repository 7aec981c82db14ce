// TSessionControls: the Session menu of the main frame and what stands behind it.
//
//   Port Settings...         the line settings dialog (device, rate, frame, flow control);
//                            applied at once while connected and on every Connect
//   Send Break               holds the line in the break state for 250 ms
//   DTR, RTS                 the modem control outputs (both on by default)
//   Reconnect Automatically  when the adapter of a session is unplugged, the session waits
//                            and reopens it with the same settings when the same adapter (same
//                            path, or same USB serial number) returns; remembered, on by default
//   Connect Time-out...      how long a Telnet connection may take to be made before the
//                            attempt is given up (seconds, 20 by default, remembered)
//
// The View menu gains "New Session Starts": below the text shown (the default) or on a cleared
// screen (TNewSessionScreen), remembered.
//
// While a Telnet connection is being made the status bar says "Connecting to HOST:PORT..." and
// keys typed into the terminal are dropped (not sent later), the status bar saying so. A device
// read or write error of a serial session ends it as an unplugged device does, without an
// error box: the status bar says the device is gone (and, with Reconnect Automatically, that the
// session waits for it).
//
// It keeps the form's port chooser in step with the devices present (a device watcher on
// /dev, /dev/serial/by-id and the folders COM numbers are mapped into), each entry with a
// tooltip saying what the device is, and fills the status bar (TSessionStatus).
//
// A device path typed in the dialog is given a COM number: the number already mapped to that
// path, else the first free number from 51 on; the mapping is saved in [ComPorts].
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/line_settings.h"
#include "app/session_screen.h"

class QAction;
class QTimer;

namespace vantor {

class TDeviceWatcher;
class TForm1;
class TMainFrame;
class TSessionStatus;
struct TDeviceChange;

class TSessionControls : public QObject {
    Q_OBJECT

public:
    explicit TSessionControls(TMainFrame& frame);
    ~TSessionControls() override;

    QAction* PortSettingsAction() const { return portSettings_; }
    QAction* SendBreakAction() const { return sendBreak_; }
    QAction* DtrAction() const { return dtr_; }
    QAction* RtsAction() const { return rts_; }
    QAction* ReconnectAction() const { return reconnect_; }
    TSessionStatus& Status() const { return *status_; }
    TDeviceWatcher& Watcher() const { return *watcher_; }

    const TSessionLineSettings& LineSettings() const { return line_; }
    // The rate a serial session uses: the dialog's rate, else the form's chooser's (0: none).
    std::int32_t EffectiveRate() const;
    // Applies settings (and, when rate is not 0, a rate of the dialog's own): remembered, put on
    // the port at once when a serial session is open, all or nothing. A setting the device
    // refuses is reported in words naming it, and the previous settings stay on the device, the
    // port and the status bar. Returns whether they were applied.
    bool ApplyLineSettings(const TSessionLineSettings& settings, std::int32_t rate);
    // The form's rate chooser was picked: the chooser's rate replaces the dialog's own, and goes
    // onto the port at once when a serial session is open. false when the device refused it
    // (reported in words; the rate in force stays).
    bool ApplyFormRate(std::int32_t rate);
    // Chooses the device of the dialog: "COM<n>", or a device path (mapped to a COM number).
    // false (with the reason) when a path cannot be a serial device.
    bool ChooseDevice(const QString& device, QString& problem);

    // Whether a session waits for its unplugged device.
    bool Waiting() const { return waiting_; }
    // Whether a Telnet connection is being made.
    bool Connecting() const { return connecting_; }
    QAction* ConnectTimeoutAction() const { return connectTimeoutAction_; }
    // The connect time-out in seconds (at least 1); setting it remembers it.
    int ConnectTimeout() const { return connectTimeoutSeconds_; }
    void SetConnectTimeout(int seconds);
    QAction* NewSessionAction(TNewSessionScreen choice) const;
    TNewSessionScreen NewSessionScreen() const { return newSession_; }
    void SetNewSessionScreen(TNewSessionScreen choice);
    // Lists the devices present again (the watcher does this on every change).
    void RefreshPortList();

private:
    void ShowPortSettings();
    void SendBreak();
    void SetDtr(bool on);
    void SetRts(bool on);
    void OnDeviceChanges(const std::vector<TDeviceChange>& changes);
    void OnPortEvent(int event);
    void OnUserConnect();
    void OnUserDisconnect();
    // A Connect opened the port / a Telnet connection was made / the time-out passed.
    void OnSessionStarted();
    void OnConnected();
    void OnConnectTimedOut();
    void AskConnectTimeout();
    // A worker thread's error: true when it is the device of the serial session failing, which
    // is dealt with as an unplugged device.
    bool TakeThreadError(const std::string& message);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void DeviceLost();
    void TryReopen();
    // Remembers next and, when a serial session is open, puts it onto the port (portRate too
    // when not 0) all or nothing; a refusal is reported and nothing changes.
    bool ApplyToSession(const TSessionLineSettings& next, std::int32_t portRate);
    void UpdateActions();
    // The status bar's connection text, and the buttons to match the state.
    void UpdateConnectionText();
    static void PortCallback(void* owner, TDizCustomComPort& port, TPortCallbackEvent event);

    TMainFrame& frame_;
    TForm1& form_;
    std::unique_ptr<TDeviceWatcher> watcher_;
    TSessionStatus* status_ = nullptr;
    QAction* portSettings_ = nullptr;
    QAction* sendBreak_ = nullptr;
    QAction* dtr_ = nullptr;
    QAction* rts_ = nullptr;
    QAction* reconnect_ = nullptr;
    QAction* connectTimeoutAction_ = nullptr;
    QAction* startBelow_ = nullptr;
    QAction* startCleared_ = nullptr;
    QTimer* connectTimer_ = nullptr;
    int connectTimeoutSeconds_ = 20;
    TNewSessionScreen newSession_ = TNewSessionScreen::Below;
    QTimer* breakTimer_ = nullptr;
    QTimer* reopenTimer_ = nullptr;
    TSessionLineSettings line_;
    std::vector<std::int32_t> listed_;
    std::vector<QString> listedTips_;

    // The serial session: its COM number, the path it was opened by, the node behind that
    // path and the adapter's serial number (when it has one).
    std::int32_t sessionCom_ = 0;
    std::string sessionPath_;
    std::string sessionNode_;
    std::string sessionSerial_;
    // The cursor of the screen when the device went (the view homes its cursor when it
    // connects; a reopened session carries on where it was).
    std::int32_t cursorRow_ = 0;
    std::int32_t cursorCol_ = 0;
    std::uint32_t window_ = 0;  // a message window of the platform loop
    bool waiting_ = false;
    bool connecting_ = false;
    bool losing_ = false;       // DeviceLost is closing the port
    bool portClosing_ = false;  // the port is closing (between its closing and closed events)
    // The status bar's text while the device is gone ("COM9 unplugged"), until the next session.
    QString goneText_;
    bool reopening_ = false;
    int reopenTries_ = 0;
};

}  // namespace vantor
