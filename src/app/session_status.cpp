#include "app/session_status.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "dispatcher/base_dispatcher.h"
#include "port/com_port.h"

namespace vantor {

namespace {

constexpr int CountRefreshMs = 500;
constexpr std::uint8_t ModemInputs = MsCTS | MsDSR | MsRI | MsDCD;
constexpr std::uint16_t AllLineErrors = LeRxOverflow | LeOverrun | LeParity | LeFraming | LeBreak;

struct TLamp {
    const char* Name;
    const char* Text;
    std::uint8_t Bit;
};
constexpr TLamp LampTable[4] = {{"CtsLamp", "CTS", MsCTS},
                                {"DsrLamp", "DSR", MsDSR},
                                {"CdLamp", "CD", MsDCD},
                                {"RiLamp", "RI", MsRI}};

}  // namespace

TSessionStatus::TSessionStatus(QStatusBar& bar, TDizCustomComPort& port, QObject* parent)
    : QObject(parent), port_(port) {
    connection_ = new QLabel("Not connected", &bar);
    connection_->setObjectName("ConnectionStatus");
    bar.addWidget(connection_, 1);
    for (int i = 0; i < 4; ++i) {
        lampLabels_[i] = new QLabel(LampTable[i].Text, &bar);
        lampLabels_[i]->setObjectName(LampTable[i].Name);
        bar.addPermanentWidget(lampLabels_[i]);
    }
    errors_ = new QLabel(&bar);
    errors_->setObjectName("LineErrorCounts");
    errors_->setToolTip("Framing errors, parity errors, overruns, breaks");
    bar.addPermanentWidget(errors_);
    bytes_ = new QLabel(&bar);
    bytes_->setObjectName("ByteCounts");
    bytes_->setToolTip("Bytes received and sent");
    bar.addPermanentWidget(bytes_);
    timer_ = new QTimer(this);
    timer_->setInterval(CountRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { ShowCounts(); });

    port_.OnTriggerStatus = [this](TDizCustomComPort&, std::uint16_t handle) {
        OnStatusTrigger(handle);
    };
    port_.OnTriggerModemStatus = [this](TDizCustomComPort&) { OnModemStatus(); };
    port_.OnTriggerLineError = [this](TDizCustomComPort&, std::uint16_t, bool) { OnLineError(); };
    ShowLamps(0);
    ShowCounts();
}

TSessionStatus::~TSessionStatus() {
    port_.OnTriggerStatus = nullptr;
    port_.OnTriggerModemStatus = nullptr;
    port_.OnTriggerLineError = nullptr;
}

void TSessionStatus::SetConnectionText(const QString& text) {
    connection_->setText(text);
}
QString TSessionStatus::ConnectionText() const {
    return connection_->text();
}

TDizBaseDispatcher* TSessionStatus::SerialDispatcher() const {
    if (!port_.Open() || port_.DeviceLayer() != dlWin32) return nullptr;
    return port_.CurrentDispatcher();
}

void TSessionStatus::PortOpened() {
    modemTrigger_ = 0;
    lineTrigger_ = 0;
    if (TDizBaseDispatcher* d = SerialDispatcher()) {
        const std::uint8_t signals = d->ReadModemStatus(0xFF) & ModemInputs;
        ShowLamps(signals);
        const std::int32_t modem = d->AddStatusTrigger(StatusModem);
        if (modem > 0 &&
            d->SetStatusTrigger(modem, static_cast<std::uint16_t>(signals | ModemInputs << 8),
                                true) == 0) {
            modemTrigger_ = modem;
        }
        const std::int32_t line = d->AddStatusTrigger(StatusLine);
        if (line > 0 && d->SetStatusTrigger(line, AllLineErrors, true) == 0) lineTrigger_ = line;
    }
    timer_->start();
    ShowCounts();
}

void TSessionStatus::PortClosing() {
    if (TDizBaseDispatcher* d = port_.CurrentDispatcher()) {
        // The totals of this dispatcher are kept; the next one starts from zero.
        counts_.Received += d->ReceivedTotal();
        counts_.Sent += d->SentTotal();
    }
    modemTrigger_ = 0;
    lineTrigger_ = 0;
    timer_->stop();
    ShowLamps(0);
    ShowCounts();
}

void TSessionStatus::ResetCounts() {
    counts_ = TSessionCounts{};
    // Bytes the open dispatcher already counted are not part of the new session (the sums
    // wrap back to zero).
    if (TDizBaseDispatcher* d = port_.Open() ? port_.CurrentDispatcher() : nullptr) {
        counts_.Received = 0 - d->ReceivedTotal();
        counts_.Sent = 0 - d->SentTotal();
    }
    ShowCounts();
}

TSessionCounts TSessionStatus::Counts() const {
    TSessionCounts out = counts_;
    if (TDizBaseDispatcher* d = port_.Open() ? port_.CurrentDispatcher() : nullptr) {
        out.Received += d->ReceivedTotal();
        out.Sent += d->SentTotal();
    }
    return out;
}

void TSessionStatus::OnStatusTrigger(std::uint16_t handle) {
    TDizBaseDispatcher* d = SerialDispatcher();
    if (d == nullptr || handle == 0 || handle != lineTrigger_) return;
    // Every error kind present is counted here, before the port takes the bits.
    const std::uint32_t bits = d->LineErrorBits();
    if ((bits & LeFraming) != 0) ++counts_.Framing;
    if ((bits & LeParity) != 0) ++counts_.Parity;
    if ((bits & (LeOverrun | LeRxOverflow)) != 0) ++counts_.Overrun;
    if ((bits & LeBreak) != 0) ++counts_.Breaks;
}

void TSessionStatus::OnModemStatus() {
    TDizBaseDispatcher* d = SerialDispatcher();
    if (d == nullptr || modemTrigger_ == 0) return;
    const std::uint8_t signals = d->ModemStatus() & ModemInputs;
    ShowLamps(signals);
    d->SetStatusTrigger(modemTrigger_, static_cast<std::uint16_t>(signals | ModemInputs << 8),
                        true);
}

void TSessionStatus::OnLineError() {
    TDizBaseDispatcher* d = SerialDispatcher();
    if (d == nullptr || lineTrigger_ == 0) return;
    ShowCounts();
    d->SetStatusTrigger(lineTrigger_, AllLineErrors, true);
}

void TSessionStatus::ShowLamps(std::uint8_t signals) {
    lamps_ = signals;
    for (int i = 0; i < 4; ++i) {
        const bool lit = (signals & LampTable[i].Bit) != 0;
        lampLabels_[i]->setProperty("lit", lit);
        lampLabels_[i]->setStyleSheet(lit ? "color: #00a000; font-weight: bold" : "color: #808080");
    }
}

void TSessionStatus::ShowCounts() {
    const TSessionCounts c = Counts();
    errors_->setText(QString("FE %1  PE %2  OE %3  BRK %4")
                         .arg(c.Framing)
                         .arg(c.Parity)
                         .arg(c.Overrun)
                         .arg(c.Breaks));
    bytes_->setText(QString("Rx %1  Tx %2").arg(c.Received).arg(c.Sent));
}

}  // namespace vantor
