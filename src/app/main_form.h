// TForm1: the main window. A terminal view on the left; on the right the port chooser (the
// COM ports found, then "Telnet"), the baud-rate chooser, Connect and Disconnect, and the
// address and TCP-port edits for Telnet; Clear under the terminal. The chosen entries and
// the Telnet address and port are remembered in the settings store.
#pragma once

#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/settings_store.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantor {

class TAdTerminal;
class TDizWinsockPort;

inline constexpr char MainWindowCaption[] = "Vantor 1.00";
inline constexpr char TelnetEntry[] = "Telnet";
// The entries of the baud-rate chooser, in order.
inline constexpr const char* BaudRateEntries[] = {
    "150", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window from its settings and runs FormCreate (with the given store; the
    // user's own store when none is given).
    explicit TForm1(std::unique_ptr<TSettingsStore> settings = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The controls and members, under the window's own names.
    QLabel* IPLabel() const { return ipLabel_; }
    QLabel* PortLabel() const { return portLabel_; }
    TAdTerminal* theTerminal() const { return theTerminal_; }
    QComboBox* thePortsComboBox() const { return thePortsComboBox_; }
    QComboBox* theBaudRateCombobox() const { return theBaudRateCombobox_; }
    QPushButton* ConnectButton() const { return connectButton_; }
    QPushButton* DisconnectButton() const { return disconnectButton_; }
    QPushButton* ClearButton() const { return clearButton_; }
    QLineEdit* ipEdit() const { return ipEdit_; }
    QLineEdit* PortEdit() const { return portEdit_; }
    TDizWinsockPort& thePort() const { return *thePort_; }
    std::int32_t PortIndex() const { return portIndex_; }
    std::int32_t BaudIndex() const { return baudIndex_; }
    const std::array<std::int32_t, 257>& PortNumbers() const { return portNumbers_; }
    const QString& SavedCaption() const { return savedCaption_; }
    TSettingsStore& Settings() const { return *settings_; }

    // The handlers (the controls call them; tests may too). Errors are shown in an error box
    // and the window carries on.
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void ClearButtonClick();
    void thePortsComboBoxChange();
    void theBaudRateComboboxChange();
    // Connect for serial port COM comNumber at the chosen rate, whether or not that port is
    // in the port chooser (the command line names ports this way).
    void ConnectSerialPort(std::int32_t comNumber);

    // Called by Connect after the rate was taken from the chooser and before a serial port
    // opens: the session controls put their line settings on the port.
    std::function<void(TDizWinsockPort& port)> BeforeSerialOpen;
    // Called when the user picks a rate in the chooser, before it is remembered: the session
    // controls take it (onto the port at once while a serial session is open). false when the
    // port refused it: the chooser returns to the rate in force.
    std::function<bool(std::int32_t rate)> RatePicked;
    // Replaces the serial entries of the port chooser with the given COM numbers (each with
    // its tooltip), in order, "Telnet" last. The chosen entry stays chosen when it is still
    // listed (its new position becomes the remembered index); otherwise the index keeps its
    // position as at start.
    void ReplacePortList(const std::vector<std::int32_t>& comNumbers,
                         const std::vector<QString>& toolTips);
    // Shows the buttons of a session (Connect off, Disconnect on) or of no session.
    void ShowSessionButtons(bool inSession);
    // Called when Connect (or a connect the command line asked for) has opened the port: a new
    // session begins (a Telnet connection may still be under way).
    std::function<void()> SessionStarted;
    // Called when a Telnet connection is established.
    std::function<void()> SessionConnected;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void UpdateTelnetControls();
    void OnRatePicked();
    // A session was started: keys typed next go to the terminal.
    void FocusTerminal();
    void FormCloseQuery();
    void thePortWsConnect();
    void thePortWsDisconnect();
    void thePortWsError(std::int32_t code);
    void Reanchor();
    void OpenSerialPort(std::int32_t comNumber);
    // Runs a Connect: an error is shown in its box, a device's refusal in plain words; the
    // buttons show the session when the port is open, and SessionStarted is told.
    void RunConnect(const std::function<void()>& open);
    // Tells the user, once per window, that the settings could not be saved.
    void ReportSettingsTrouble();

    std::unique_ptr<TSettingsStore> settings_;
    std::unique_ptr<TDizWinsockPort> thePort_;

    QLabel* ipLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    TAdTerminal* theTerminal_ = nullptr;
    QComboBox* thePortsComboBox_ = nullptr;
    QComboBox* theBaudRateCombobox_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLineEdit* ipEdit_ = nullptr;
    QLineEdit* portEdit_ = nullptr;

    std::int32_t portIndex_ = 0;
    std::int32_t baudIndex_ = 0;
    std::array<std::int32_t, 257> portNumbers_{};
    QString savedCaption_;
    QSize terminalMargin_;  // the form's size less the terminal's, once laid out
    QString awaitedPort_;   // the chosen port while it is unplugged
    bool settingsTroubleReported_ = false;
};

}  // namespace vantor
