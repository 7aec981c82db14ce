// TSessionStatus: the session fields of the main frame's status bar. The connection
// ("COM11 115200 8N1", "Telnet 10.0.0.5:23", "Not connected"), lamps for the modem inputs
// CTS, DSR, CD and RI, counts of framing, parity and overrun errors and breaks, and the bytes
// received and sent.
//
// The lamps and error counts follow the dispatcher's status triggers (a modem-status trigger
// and a line-error trigger, re-armed after each hit), heard by a method handler on the dispatch
// thread that passes the news to the main thread, so nothing polls the device and the data
// path does not wait for the main thread. The byte counts are read twice a second while they
// move: the dispatcher's totals watch starts the refresh at the first byte either way, and a
// refresh that finds nothing new stops it (so an idle session costs no timer).
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

class QLabel;
class QStatusBar;
class QTimer;

namespace vantor {

class TDizCustomComPort;
class TDizBaseDispatcher;

struct TSessionCounts {
    std::uint64_t Framing = 0;
    std::uint64_t Parity = 0;
    std::uint64_t Overrun = 0;
    std::uint64_t Breaks = 0;
    std::uint64_t Received = 0;
    std::uint64_t Sent = 0;

    bool operator==(const TSessionCounts&) const = default;
};

class TSessionStatus : public QObject {
    Q_OBJECT

public:
    TSessionStatus(QStatusBar& bar, TDizCustomComPort& port, QObject* parent);
    ~TSessionStatus() override;

    void SetConnectionText(const QString& text);
    QString ConnectionText() const;
    // The port opened (serial: the triggers are set up) or is about to close.
    void PortOpened();
    void PortClosing();
    // A new session starts: the counts return to zero.
    void ResetCounts();

    // The counts so far (the current dispatcher's byte totals included).
    TSessionCounts Counts() const;
    // The modem inputs as the lamps show them (Ms* bits: CTS 0x10, DSR 0x20, RI 0x40, CD 0x80).
    std::uint8_t Lamps() const { return lamps_; }
    // Whether the counts are being refreshed (they moved lately).
    bool CountsRefreshing() const;

private:
    TDizBaseDispatcher* SerialDispatcher() const;
    // The open port's dispatcher whose totals are not yet in counts_ (none while it closes).
    TDizBaseDispatcher* LiveDispatcher() const;
    // On the dispatch thread: every notice of the dispatcher; status triggers are handled.
    void OnDispatcherNotice(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam);
    void ShowLamps(std::uint8_t signals);
    void ShowCounts();
    // The refresh timer's tick: shows the counts, or stops when nothing is new.
    void RefreshCounts();
    // Arms the open dispatcher's totals watch (the refresh is stopped), and starts the refresh
    // when the counts moved meanwhile.
    void WatchCounts();
    // On any thread: a total moved while the refresh was stopped.
    static void OnTotalsMoved(void* object);

    TDizCustomComPort& port_;
    QLabel* connection_;
    QLabel* lampLabels_[4];
    QLabel* errors_;
    QLabel* bytes_;
    QTimer* timer_;
    TDizBaseDispatcher* handlerOwner_ = nullptr;  // the dispatcher the handler is added to
    TDizBaseDispatcher* watchOwner_ = nullptr;    // the dispatcher whose totals are watched
    TSessionCounts shown_;                        // the counts as the labels show them
    std::atomic<std::int32_t> modemTrigger_{0};
    std::atomic<std::int32_t> lineTrigger_{0};
    std::atomic<std::uint8_t> signals_{0};  // as the dispatch thread last saw them
    std::atomic<std::uint64_t> framing_{0};
    std::atomic<std::uint64_t> parity_{0};
    std::atomic<std::uint64_t> overrun_{0};
    std::atomic<std::uint64_t> breaks_{0};
    std::uint8_t lamps_ = 0;
    TSessionCounts counts_;  // the byte totals of dispatchers already closed
    // The dispatcher whose totals went into counts_ as the port began to close it.
    TDizBaseDispatcher* closingDispatcher_ = nullptr;
};

}  // namespace vantor
