#include "app/main_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <string>

#include "app/line_settings.h"
#include "app/port_select.h"
#include "devices/port_probe.h"
#include "errors/exceptions.h"
#include "platform/net.h"
#include "port/winsock_port.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// The window as designed: client area 418 x 284; the right-hand controls keep their distance
// from the right edge and ClearButton its distance from the bottom edge.
constexpr int DesignWidth = 418;
constexpr int DesignHeight = 284;
constexpr int MaxProbedPort = 50;

constexpr char ComSection[] = "ComSettings";
constexpr char TelnetSection[] = "TelnetSettings";

struct TRightAnchored {
    const char* Name;
    int X, Y, W, H;
};
constexpr TRightAnchored RightControls[] = {
    {"thePortsComboBox", 315, 8, 95, 21}, {"theBaudRateCombobox", 315, 35, 95, 21},
    {"ConnectButton", 325, 62, 75, 25},   {"DisconnectButton", 325, 93, 75, 25},
    {"ipEdit", 308, 136, 104, 21},        {"PortEdit", 308, 179, 104, 21},
    {"IPLabel", 308, 124, 52, 13},        {"PortLabel", 308, 167, 20, 13},
};
constexpr int ClearX = 8, ClearY = 251, ClearW = 75, ClearH = 25;

}  // namespace

TForm1::TForm1(std::unique_ptr<TSettingsStore> settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings ? std::move(settings) : std::make_unique<TSettingsStore>()),
      thePort_(std::make_unique<TDizWinsockPort>()) {
    setObjectName("Form1");
    BuildControls();
    FormCreate();
}

TForm1::~TForm1() {
    // The view lets go of the port before the port goes.
    if (thePort_->Open()) {
        try {
            thePort_->SetOpen(false);
        } catch (...) {
        }
    }
    thePort_->OnWsConnect = nullptr;
    thePort_->OnWsDisconnect = nullptr;
    thePort_->OnWsError = nullptr;
    thePort_->OnPortClose = nullptr;
    delete theTerminal_;
    theTerminal_ = nullptr;
}

void TForm1::BuildControls() {
    setWindowTitle(MainWindowCaption);
    move(0, 0);
    resize(DesignWidth, DesignHeight);
    // "Tahoma", 11 pixels: the system's UI font at that size.
    QFont uiFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    uiFont.setPixelSize(11);
    setFont(uiFont);

    ipLabel_ = new QLabel("IP Address", this);
    ipLabel_->setObjectName("IPLabel");
    portLabel_ = new QLabel("Port", this);
    portLabel_->setObjectName("PortLabel");

    theTerminal_ = new TAdTerminal(this);
    theTerminal_->setObjectName("theTerminal");
    theTerminal_->setGeometry(-2, 0, 300, 200);

    thePortsComboBox_ = new QComboBox(this);
    thePortsComboBox_->setObjectName("thePortsComboBox");
    theBaudRateCombobox_ = new QComboBox(this);
    theBaudRateCombobox_->setObjectName("theBaudRateCombobox");
    for (const char* rate : BaudRateEntries) {
        theBaudRateCombobox_->addItem(rate);
    }
    connectButton_ = new QPushButton("Connect", this);
    connectButton_->setObjectName("ConnectButton");
    disconnectButton_ = new QPushButton("Disconnect", this);
    disconnectButton_->setObjectName("DisconnectButton");
    disconnectButton_->setEnabled(false);
    clearButton_ = new QPushButton("Clear", this);
    clearButton_->setObjectName("ClearButton");
    ipEdit_ = new QLineEdit(this);
    ipEdit_->setObjectName("ipEdit");
    ipEdit_->setEnabled(false);
    portEdit_ = new QLineEdit("23", this);
    portEdit_->setObjectName("PortEdit");
    portEdit_->setEnabled(false);
    ipLabel_->setEnabled(false);
    portLabel_->setEnabled(false);
    for (QPushButton* button : {connectButton_, disconnectButton_, clearButton_}) {
        button->setAutoDefault(false);
    }
    Reanchor();

    // Tab order as designed.
    setTabOrder(theTerminal_, thePortsComboBox_);
    setTabOrder(thePortsComboBox_, theBaudRateCombobox_);
    setTabOrder(theBaudRateCombobox_, connectButton_);
    setTabOrder(connectButton_, disconnectButton_);
    setTabOrder(disconnectButton_, clearButton_);
    setTabOrder(clearButton_, ipEdit_);
    setTabOrder(ipEdit_, portEdit_);

    // The terminal: silver "Terminal" text, 12 pixels high, on black; 5000 rows with the
    // scrollback shown; text is selected with the mouse and pasted text goes to the port.
    QFont termFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    termFont.setPixelSize(12);
    termFont.setStyleHint(QFont::TypeWriter);
    theTerminal_->SetFont(termFont);
    theTerminal_->SetFontColor(clSilver);
    theTerminal_->SetColor(clBlack);
    theTerminal_->SetCaptureFile(DefaultCaptureFile);
    theTerminal_->SetMouseSelect(true);
    theTerminal_->SetPasteToPort(true);
    theTerminal_->SetScrollback(true);
    theTerminal_->SetScrollbackRows(5000);
    theTerminal_->SetComPort(thePort_.get());

    // The port: opened only by Connect.
    thePort_->SetAutoOpen(false);
    thePort_->SetBaud(115200);
    thePort_->SetWsPort("telnet");
    thePort_->SetWsLocalAddressIndex(0);
    thePort_->WsSocksServerInfo().SetPort(0);
    thePort_->SetTraceName("DADE.TRC");
    thePort_->SetLogName("DADE.LOG");
    thePort_->OnWsConnect = [this](TDizCustomWinsockPort&) { thePortWsConnect(); };
    thePort_->OnWsDisconnect = [this](TDizCustomWinsockPort&) { thePortWsDisconnect(); };
    // However a session ends (refused, timed out, closed by the far side, closed here), the
    // buttons return to the state of no session at once.
    thePort_->OnPortClose = [this](TDizCustomComPort&) { ShowSessionButtons(false); };

    connect(connectButton_, &QPushButton::clicked, this, [this] { ConnectButtonClick(); });
    connect(disconnectButton_, &QPushButton::clicked, this, [this] { DisconnectButtonClick(); });
    connect(clearButton_, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    // Only the user's picks call the change handlers, not the program's selections.
    connect(thePortsComboBox_, &QComboBox::activated, this, [this] { thePortsComboBoxChange(); });
    connect(theBaudRateCombobox_, &QComboBox::activated, this, [this] { OnRatePicked(); });
}

void TForm1::Reanchor() {
    const int w = width();
    const int h = height();
    for (const auto& c : RightControls) {
        if (auto* widget = findChild<QWidget*>(c.Name, Qt::FindDirectChildrenOnly)) {
            widget->setGeometry(w - (DesignWidth - c.X), c.Y, c.W, c.H);
        }
    }
    clearButton_->setGeometry(ClearX, h - (DesignHeight - ClearY), ClearW, ClearH);
    // Once laid out, the terminal keeps its distance from the right and bottom edges.
    if (terminalMargin_.isValid()) {
        theTerminal_->resize(w - terminalMargin_.width(), h - terminalMargin_.height());
    }
    // Labels size themselves to their caption (at least the designed size).
    for (QLabel* label : {ipLabel_, portLabel_}) {
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Reanchor();
}

void TForm1::FormCreate() {
    RunGuarded([this] {
        // The terminal's client area holds 80 x 25 cells (one row more than its 24).
        theTerminal_->SetClientSize(theTerminal_->CellWidth() * 80,
                                    theTerminal_->CellHeight() * 25);
        resize(theTerminal_->width() + 110, theTerminal_->height() + 100);
        Reanchor();
        // From here on the terminal grows and shrinks with the window, and its columns and
        // rows with it (the designed 80 x 24 in this first layout).
        terminalMargin_ = QSize(width() - theTerminal_->width(), height() - theTerminal_->height());
        setMinimumSize(DesignWidth, DesignHeight);
        theTerminal_->SetFollowClientSize(true);

        int slot = 0;
        for (int n = 1; n <= MaxProbedPort; ++n) {
            if (PortExists(n)) {
                thePortsComboBox_->addItem(QString("COM%1").arg(n));
                portNumbers_[static_cast<std::size_t>(slot++)] = n;
            }
        }
        thePortsComboBox_->addItem(TelnetEntry);

        portIndex_ = settings_->ReadInteger(ComSection, "lastCom", 0);
        baudIndex_ = settings_->ReadInteger(ComSection, "lastBaud", 0);
        ipEdit_->setText(settings_->ReadString(TelnetSection, "lastIP", QString()));
        portEdit_->setText(settings_->ReadString(TelnetSection, "lastPort", "23"));

        // An index outside its list leaves that list with no selection.
        thePortsComboBox_->setCurrentIndex(
            portIndex_ >= 0 && portIndex_ < thePortsComboBox_->count() ? portIndex_ : -1);
        theBaudRateCombobox_->setCurrentIndex(
            baudIndex_ >= 0 && baudIndex_ < theBaudRateCombobox_->count() ? baudIndex_ : -1);
        UpdateTelnetControls();
    });
}

void TForm1::UpdateTelnetControls() {
    const bool telnet = thePortsComboBox_->currentText() == TelnetEntry;
    ipLabel_->setEnabled(telnet);
    ipEdit_->setEnabled(telnet);
    portLabel_->setEnabled(telnet);
    portEdit_->setEnabled(telnet);
    theBaudRateCombobox_->setEnabled(!telnet);
}

void TForm1::thePortsComboBoxChange() {
    RunGuarded([this] {
        awaitedPort_.clear();
        portIndex_ = thePortsComboBox_->currentIndex();
        settings_->WriteInteger(ComSection, "lastCom", portIndex_);
        ReportSettingsTrouble();
        UpdateTelnetControls();
    });
}

void TForm1::theBaudRateComboboxChange() {
    RunGuarded([this] {
        baudIndex_ = theBaudRateCombobox_->currentIndex();
        settings_->WriteInteger(ComSection, "lastBaud", baudIndex_);
        ReportSettingsTrouble();
    });
}

void TForm1::OnRatePicked() {
    const std::int32_t rate = theBaudRateCombobox_->currentText().toInt();
    if (RatePicked && !RatePicked(rate)) {
        theBaudRateCombobox_->setCurrentIndex(
            baudIndex_ >= 0 && baudIndex_ < theBaudRateCombobox_->count() ? baudIndex_ : -1);
        return;
    }
    theBaudRateComboboxChange();
}

void TForm1::FocusTerminal() {
    theTerminal_->setFocus(Qt::OtherFocusReason);
}

void TForm1::ConnectButtonClick() {
    RunConnect([this] {
        if (thePortsComboBox_->currentText() != TelnetEntry) {
            // No selection has no entry in PortNumbers: port number 0, for which the port
            // asks the user with the port-selection dialog.
            const int i = thePortsComboBox_->currentIndex();
            const std::int32_t number = i >= 0 && i < static_cast<int>(portNumbers_.size())
                                            ? portNumbers_[static_cast<std::size_t>(i)]
                                            : 0;
            OpenSerialPort(number);
        } else {
            thePort_->SetDeviceLayer(dlWinsock);
            // The address edit takes a host with its port too ("[::1]:2323", "host:23"),
            // as the client's targets do; a port given there goes before the port edit's.
            std::string host = ipEdit_->text().trimmed().toStdString();
            std::string port = portEdit_->text().toStdString();
            std::string hostPart;
            std::string portPart;
            bool hasPort = false;
            if (NetSplitHostPort(host, &hostPart, &portPart, &hasPort) &&
                (!hasPort || !portPart.empty())) {
                host = hostPart;
                if (hasPort) port = portPart;
            }
            thePort_->SetWsAddress(host);
            thePort_->SetWsPort(port);
            // Errors of the open itself end it with their exception (shown below); errors of
            // the connection under way (refused, reset, aborted) are shown by thePortWsError.
            thePort_->OnWsError = nullptr;
            thePort_->SetOpen(true);
            thePort_->OnWsError = [this](TDizCustomWinsockPort&, std::int32_t code) {
                thePortWsError(code);
            };
            settings_->WriteString(TelnetSection, "lastIP", ipEdit_->text());
            settings_->WriteString(TelnetSection, "lastPort", portEdit_->text());
            ReportSettingsTrouble();
        }
    });
}

void TForm1::ConnectSerialPort(std::int32_t comNumber) {
    RunConnect([this, comNumber] { OpenSerialPort(comNumber); });
}

void TForm1::RunConnect(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::exception& e) {
        // A device's refusal carries the driver's internal name: the box says it in words.
        const QString port = thePort_->DeviceLayer() == dlWin32
                                 ? QString("COM%1").arg(thePort_->ComNumber())
                                 : QString("The port");
        const QString plain = OpenRefusalText(e, port);
        ShowApplicationError(plain.isEmpty()
                                 ? std::current_exception()
                                 : std::make_exception_ptr(Exception(plain.toStdString())));
        ShowSessionButtons(thePort_->Open());
        return;
    } catch (...) {
        ShowApplicationError(std::current_exception());
        ShowSessionButtons(thePort_->Open());
        return;
    }
    ShowSessionButtons(thePort_->Open());
    FocusTerminal();
    if (thePort_->Open() && SessionStarted) SessionStarted();
}

void TForm1::OpenSerialPort(std::int32_t comNumber) {
    thePort_->SetDeviceLayer(dlWin32);
    thePort_->SetComNumber(static_cast<std::uint16_t>(comNumber));
    thePort_->SetBaud(StrToInt(theBaudRateCombobox_->currentText()));
    if (BeforeSerialOpen) BeforeSerialOpen(*thePort_);
    thePort_->SetOpen(true);
}

void TForm1::ReplacePortList(const std::vector<std::int32_t>& comNumbers,
                             const std::vector<QString>& toolTips) {
    const QString chosen = thePortsComboBox_->currentText();
    const int chosenIndex = thePortsComboBox_->currentIndex();
    thePortsComboBox_->clear();
    portNumbers_.fill(0);
    std::size_t slot = 0;
    for (std::size_t i = 0; i < comNumbers.size() && slot + 1 < portNumbers_.size(); ++i) {
        thePortsComboBox_->addItem(QString("COM%1").arg(comNumbers[i]));
        if (i < toolTips.size() && !toolTips[i].isEmpty()) {
            thePortsComboBox_->setItemData(static_cast<int>(slot), toolTips[i], Qt::ToolTipRole);
        }
        portNumbers_[slot++] = comNumbers[i];
    }
    thePortsComboBox_->addItem(TelnetEntry);
    // A chosen port that vanished leaves no selection (Connect then asks for the port) and is
    // chosen again when it comes back, unless the user picked something else meanwhile.
    const QString wanted = chosen.isEmpty() ? awaitedPort_ : chosen;
    int index = wanted.isEmpty() ? -1 : thePortsComboBox_->findText(wanted);
    if (index < 0 && chosen.isEmpty() && awaitedPort_.isEmpty()) {
        index = chosenIndex >= 0 && chosenIndex < thePortsComboBox_->count() ? chosenIndex : -1;
    }
    awaitedPort_ = index < 0 ? wanted : QString();
    thePortsComboBox_->setCurrentIndex(index);
    if (index >= 0 && index != portIndex_ && !wanted.isEmpty()) {
        // The same port at a new position: remember the position it has now.
        portIndex_ = index;
        settings_->WriteInteger(ComSection, "lastCom", portIndex_);
        ReportSettingsTrouble();
    }
    UpdateTelnetControls();
}

void TForm1::ShowSessionButtons(bool inSession) {
    connectButton_->setEnabled(!inSession);
    disconnectButton_->setEnabled(inSession);
}

void TForm1::ReportSettingsTrouble() {
    const QString trouble = settings_->LastWriteError();
    if (trouble.isEmpty() || settingsTroubleReported_) {
        return;
    }
    // Once: the window works on without its settings, and every later pick would fail the
    // same way.
    settingsTroubleReported_ = true;
    const std::exception_ptr error = std::make_exception_ptr(Exception(trouble.toStdString()));
    QTimer::singleShot(0, this, [error] { ShowApplicationError(error); });
}

void TForm1::DisconnectButtonClick() {
    RunGuarded([this] {
        disconnectButton_->setEnabled(false);
        connectButton_->setEnabled(true);
        thePort_->SetOpen(false);
    });
}

void TForm1::ClearButtonClick() {
    RunGuarded([this] {
        theTerminal_->ClearScreen();
        theTerminal_->ClearAll();
    });
}

void TForm1::thePortWsConnect() {
    savedCaption_ = windowTitle();
    setWindowTitle(savedCaption_ + " - Connected to " + ipEdit_->text());
    if (SessionConnected) SessionConnected();
}

void TForm1::thePortWsDisconnect() {
    setWindowTitle(savedCaption_);
    connectButton_->setEnabled(true);
    disconnectButton_->setEnabled(false);
}

void TForm1::thePortWsError(std::int32_t code) {
    // Shown once the port's own handling of the error is over.
    const std::exception_ptr error = std::make_exception_ptr(EDizSocketException(code));
    QTimer::singleShot(0, this, [error] { ShowApplicationError(error); });
}

void TForm1::FormCloseQuery() {
    if (thePort_->Open()) {
        RunGuarded([this] { thePort_->SetOpen(false); });
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();  // closing is never refused
}

}  // namespace vantor
