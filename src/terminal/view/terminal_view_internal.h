// What the parts of the terminal view (terminal_view*.cpp) share inside the view layer: the
// transfer object of a paste or a file being sent, and the saturating counter addition.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "port/paced_sender.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

// a + b, held at the largest 32-bit value instead of wrapping (the lazy-display counters).
inline std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// The paste or file being sent: the paced sender on the port's output buffer, with local
// echo of what goes out when the view is in half duplex (pastes only).
class TViewTransfer : public TByteSink {
public:
    TViewTransfer(TAdTerminal& view, TDizCustomComPort& port, std::unique_ptr<TSendSource> source,
                  bool paste)
        : view_(view),
          portSink_(port),
          sender_(std::move(source), *this, LineBytesPerSecond(port)),
          paste_(paste) {
        clock_.start();
        timer_.setInterval(20);
    }
    std::int32_t Room() override { return portSink_.Room(); }
    void Write(std::span<const std::uint8_t> bytes) override {
        portSink_.Write(bytes);
        if (paste_ && view_.HalfDuplex()) {
            view_.WriteString({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        }
    }
    TPacedSender& Sender() { return sender_; }
    QTimer& Timer() { return timer_; }
    bool IsPaste() const { return paste_; }
    qint64 Rate() const {
        const qint64 ms = std::max<qint64>(clock_.elapsed(), 1);
        return sender_.Sent() * 1000 / ms;
    }

private:
    TAdTerminal& view_;
    TComPortSink portSink_;
    TPacedSender sender_;
    bool paste_;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace vantor
