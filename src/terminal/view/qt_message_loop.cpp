#include "terminal/view/qt_message_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/message_loop.h"
#include "terminal/view/application_error.h"

namespace vantor {

namespace {

// Messages dispatched per turn before Qt gets its events again.
constexpr int DrainBatch = 256;
// A turn also ends once it has taken this long: a message may carry much work (a view
// interpreting a full queue of received bytes), and while bytes keep coming a turn of
// DrainBatch such messages would keep Qt from painting and taking input for seconds.
constexpr auto DrainTurn = std::chrono::milliseconds(15);
// A main-thread wait lets Qt process its events at most this often; more often costs time on
// the data path without painting any sooner.
constexpr auto PumpInterval = std::chrono::milliseconds(15);

bool inPump = false;
std::chrono::steady_clock::time_point lastPump{};

}  // namespace

TQtMessageLoop::TQtMessageLoop(QObject* parent) : QObject(parent) {
    InitMainThread();
    notifier_ = std::make_unique<QSocketNotifier>(LoopFd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });

    wakeTimer_.setSingleShot(true);
    wakeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&wakeTimer_, &QTimer::timeout, this, [this] {
        armed_ = false;
        Drain();
    });
    continueTimer_.setSingleShot(true);
    continueTimer_.setInterval(0);
    connect(&continueTimer_, &QTimer::timeout, this, [this] { Drain(); });

    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { ArmTimer(); });
    }
    SetExternalEventPump(&TQtMessageLoop::PumpQtEvents);
    // Whatever was posted before we existed.
    continueTimer_.start();
}

TQtMessageLoop::~TQtMessageLoop() {
    SetExternalEventPump({});
    notifier_->setEnabled(false);
}

void TQtMessageLoop::Drain() {
    const auto turnEnd = std::chrono::steady_clock::now() + DrainTurn;
    int handled = 0;
    bool more = true;
    bool outOfTime = false;
    while (more && handled < DrainBatch && !outOfTime) {
        // A window procedure that raises ends its own message only; the error is shown and
        // the loop carries on.
        RunGuarded([&more] { more = ProcessOneMessage(); });
        ++handled;
        outOfTime = std::chrono::steady_clock::now() >= turnEnd;
    }
    if (handled == DrainBatch || (more && outOfTime)) {
        continueTimer_.start();
    }
    ArmTimer();
}

void TQtMessageLoop::ArmTimer() {
    const int delay = NextTimerDelayMs();
    if (delay < 0) {
        if (armed_) {
            wakeTimer_.stop();
            armed_ = false;
        }
        return;
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    // Re-arming on every turn of Qt's loop would cost a timer restart each time; keep the
    // armed timer when it fires at the same moment (within a millisecond) or earlier.
    if (armed_ && wakeTimer_.isActive() && armedFor_ <= due + std::chrono::milliseconds(1)) {
        return;
    }
    armedFor_ = due;
    armed_ = true;
    wakeTimer_.start(delay);
}

void TQtMessageLoop::PumpQtEvents() {
    if (inPump) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump < PumpInterval) {
        return;
    }
    lastPump = now;
    inPump = true;
    // The loop's own descriptor is left out: the wait that called us is processing the loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    lastPump = std::chrono::steady_clock::now();
    inPump = false;
}

}  // namespace vantor
