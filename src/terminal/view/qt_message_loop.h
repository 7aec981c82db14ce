// Runs the program's message loop inside Qt's event loop.
//
// The windows, posted messages, timers and descriptor watches of platform/message_loop and
// Qt's own events share one loop on the main thread: a socket notifier on LoopFd() wakes us
// when the loop has work, and a single-shot timer, re-armed each time Qt is about to sleep,
// wakes us when the loop's next window timer is due. Waits on the main thread (the components
// process messages while they wait) pump Qt's events through the external event pump, so the
// windows keep painting during them.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QSocketNotifier;

namespace vantor {

class TQtMessageLoop : public QObject {
    Q_OBJECT

public:
    // Needs a QCoreApplication. Makes the calling thread the loop's main thread.
    explicit TQtMessageLoop(QObject* parent = nullptr);
    ~TQtMessageLoop() override;
    TQtMessageLoop(const TQtMessageLoop&) = delete;
    TQtMessageLoop& operator=(const TQtMessageLoop&) = delete;

    // Dispatches what the loop has pending now (bounded per call; the rest follows on the
    // next turn of Qt's loop).
    void Drain();

private:
    void ArmTimer();
    static void PumpQtEvents();

    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer wakeTimer_;      // the loop's next window timer
    QTimer continueTimer_;  // more work was pending after a bounded drain
    std::chrono::steady_clock::time_point armedFor_{};
    bool armed_ = false;
};

}  // namespace vantor
