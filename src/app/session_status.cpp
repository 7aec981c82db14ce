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
    // A permanent field: the bar's passing messages (capture, paste, transfers) are shown
    // beside the connection, never instead of it.
    bar.addPermanentWidget(connection_);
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
    connect(timer_, &QTimer::timeout, this, [this] { RefreshCounts(); });

    ShowLamps(0);
    ShowCounts();
}

TSessionStatus::~TSessionStatus() {
    if (handlerOwner_ != nullptr && port_.Open() && port_.CurrentDispatcher() == handlerOwner_) {
        handlerOwner_->RemoveMethodHandler(&MethodTrampoline<&TSessionStatus::OnDispatcherNotice>,
                                           this, true);
    }
    if (watchOwner_ != nullptr && port_.Open() && port_.CurrentDispatcher() == watchOwner_) {
        watchOwner_->SetTotalsWatch(nullptr, nullptr);
    }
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

TDizBaseDispatcher* TSessionStatus::LiveDispatcher() const {
    TDizBaseDispatcher* d = port_.Open() ? port_.CurrentDispatcher() : nullptr;
    return d != closingDispatcher_ ? d : nullptr;
}

void TSessionStatus::PortOpened() {
    closingDispatcher_ = nullptr;
    modemTrigger_ = 0;
    lineTrigger_ = 0;
    if (TDizBaseDispatcher* d = SerialDispatcher()) {
        const auto signals = static_cast<std::uint8_t>(d->ReadModemStatus(0xFF) & ModemInputs);
        signals_ = signals;
        ShowLamps(signals);
        const std::int32_t modem = d->AddStatusTrigger(StatusModem);
        const std::int32_t line = d->AddStatusTrigger(StatusLine);
        if (modem > 0) modemTrigger_ = modem;
        if (line > 0) lineTrigger_ = line;
        handlerOwner_ = d;
        d->AddMethodHandler(&MethodTrampoline<&TSessionStatus::OnDispatcherNotice>, this);
        if (modem > 0) {
            d->SetStatusTrigger(modem, static_cast<std::uint16_t>(signals | ModemInputs << 8),
                                true);
        }
        if (line > 0) d->SetStatusTrigger(line, AllLineErrors, true);
    }
    ShowCounts();
    timer_->stop();
    watchOwner_ = LiveDispatcher();
    if (watchOwner_ != nullptr) watchOwner_->SetTotalsWatch(&TSessionStatus::OnTotalsMoved, this);
    WatchCounts();
}

void TSessionStatus::PortClosing() {
    if (TDizBaseDispatcher* d = port_.CurrentDispatcher()) {
        if (d == handlerOwner_) {
            d->RemoveMethodHandler(&MethodTrampoline<&TSessionStatus::OnDispatcherNotice>, this,
                                   true);
        }
        // The totals of this dispatcher are kept; the next one starts from zero. From here on
        // they count only once: the port is still open while it closes.
        if (d != closingDispatcher_) {
            counts_.Received += d->ReceivedTotal();
            counts_.Sent += d->SentTotal();
            closingDispatcher_ = d;
        }
    }
    if (watchOwner_ != nullptr) {
        // Stopped before the dispatcher goes; a call in progress has returned afterwards.
        if (port_.CurrentDispatcher() == watchOwner_) watchOwner_->SetTotalsWatch(nullptr, nullptr);
        watchOwner_ = nullptr;
    }
    handlerOwner_ = nullptr;
    modemTrigger_ = 0;
    lineTrigger_ = 0;
    timer_->stop();
    ShowLamps(0);
    ShowCounts();
}

void TSessionStatus::ResetCounts() {
    counts_ = TSessionCounts{};
    framing_ = 0;
    parity_ = 0;
    overrun_ = 0;
    breaks_ = 0;
    // Bytes the open dispatcher already counted are not part of the new session (the sums
    // wrap back to zero).
    if (TDizBaseDispatcher* d = LiveDispatcher()) {
        counts_.Received = 0 - d->ReceivedTotal();
        counts_.Sent = 0 - d->SentTotal();
    }
    ShowCounts();
}

TSessionCounts TSessionStatus::Counts() const {
    TSessionCounts out = counts_;
    out.Framing = framing_.load();
    out.Parity = parity_.load();
    out.Overrun = overrun_.load();
    out.Breaks = breaks_.load();
    if (TDizBaseDispatcher* d = LiveDispatcher()) {
        out.Received += d->ReceivedTotal();
        out.Sent += d->SentTotal();
    }
    return out;
}

void TSessionStatus::OnDispatcherNotice(std::uint32_t msg, std::uint32_t wParam,
                                        std::int32_t /*lParam*/) {
    if (msg != MsgTriggerStatus || wParam == 0) return;
    TDizBaseDispatcher* d = handlerOwner_;
    if (d == nullptr) return;
    const auto handle = static_cast<std::int32_t>(wParam & 0xFFFF);
    if (handle == lineTrigger_.load()) {
        // Every error kind present is counted, then the bits are taken and the trigger is
        // armed for the next error.
        const std::uint32_t bits = d->LineErrorBits();
        if ((bits & LeFraming) != 0) ++framing_;
        if ((bits & LeParity) != 0) ++parity_;
        if ((bits & (LeOverrun | LeRxOverflow)) != 0) ++overrun_;
        if ((bits & LeBreak) != 0) ++breaks_;
        d->TakeLineBreak();
        d->TakeLineError();
        d->SetStatusTrigger(handle, AllLineErrors, true);
    } else if (handle == modemTrigger_.load()) {
        const auto signals = static_cast<std::uint8_t>(d->ModemStatus() & ModemInputs);
        signals_ = signals;
        d->SetStatusTrigger(handle, static_cast<std::uint16_t>(signals | ModemInputs << 8), true);
    } else {
        return;
    }
    // The labels belong to the main thread; the call is dropped if this object is gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (handlerOwner_ == nullptr) return;
            ShowLamps(signals_.load());
            ShowCounts();
        },
        Qt::QueuedConnection);
}

void TSessionStatus::ShowLamps(std::uint8_t signals) {
    lamps_ = signals;
    for (int i = 0; i < 4; ++i) {
        const bool lit = (signals & LampTable[i].Bit) != 0;
        lampLabels_[i]->setProperty("lit", lit);
        lampLabels_[i]->setStyleSheet(lit ? "color: #00a000; font-weight: bold" : "color: #808080");
    }
}

bool TSessionStatus::CountsRefreshing() const {
    return timer_->isActive();
}

void TSessionStatus::RefreshCounts() {
    if (Counts() != shown_) {
        ShowCounts();
        return;
    }
    // A whole period without news: no refresh until the next byte either way.
    timer_->stop();
    WatchCounts();
}

void TSessionStatus::WatchCounts() {
    if (watchOwner_ == nullptr) return;
    watchOwner_->ArmTotalsWatch();
    // What moved before the watch was armed may not call it: look once more.
    if (Counts() != shown_ && !timer_->isActive()) timer_->start();
}

void TSessionStatus::OnTotalsMoved(void* object) {
    // On the thread that moved the count, under the dispatcher's watch mutex, which
    // PortClosing and the destructor take before this object goes.
    auto* self = static_cast<TSessionStatus*>(object);
    QMetaObject::invokeMethod(
        self,
        [self] {
            if (self->watchOwner_ != nullptr && !self->timer_->isActive()) self->timer_->start();
        },
        Qt::QueuedConnection);
}

void TSessionStatus::ShowCounts() {
    const TSessionCounts c = Counts();
    shown_ = c;
    errors_->setText(QString("FE %1  PE %2  OE %3  BRK %4")
                         .arg(c.Framing)
                         .arg(c.Parity)
                         .arg(c.Overrun)
                         .arg(c.Breaks));
    bytes_->setText(QString("Rx %1  Tx %2").arg(c.Received).arg(c.Sent));
}

}  // namespace vantor
