// Helpers of the GUI tests: the application object with the message loop adapter (once per
// test program, on Qt's offscreen platform), waits that run Qt's loop the way the program
// does, a temporary folder, and reading the screen out of a terminal view.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "terminal/terminal_buffer.h"
#include "terminal/view/application_error.h"
#include "terminal/view/qt_message_loop.h"
#include "terminal/view/terminal_view.h"

namespace vantor::guitest {

// Generous limit for waits on something that happens at once on a healthy machine.
inline constexpr int WaitMs = 15000;

// Creates the application and the loop adapter before the first test; the settings and the
// configuration directory point at a temporary folder, never the user's.
class TGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        config_ = std::make_unique<QTemporaryDir>();
        setenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit().constData(), 1);
        app_ = std::make_unique<QApplication>(argc, argv);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_->path());
        loop_ = std::make_unique<TQtMessageLoop>();
    }
    void TearDown() override {
        loop_.reset();
        app_.reset();
        config_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<TQtMessageLoop> loop_;
};

// Runs Qt's event loop (which drives the program's message loop through the adapter) until
// pred() holds or the limit passes.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = WaitMs) {
    if (pred()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    bool result = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        result = pred();
        if (result || elapsed.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    check.start(5);
    loop.exec();
    return result;
}

// Waits for pred() on the main thread without serving its loop (as when the program is busy
// elsewhere), looking every millisecond, until it holds or the limit passes.
inline bool BlockUntil(const std::function<bool()>& pred, int timeoutMs = WaitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets everything pending now run (posted messages, layout, paint).
inline void Settle() {
    int rounds = 0;
    WaitUntil([&] { return ++rounds > 5; });
}

// A view sized like the main window's: 80 x 25 cells of client area, 5000 rows, scrollback on;
// shown.
inline std::unique_ptr<TAdTerminal> MainWindowView() {
    auto view = std::make_unique<TAdTerminal>();
    view->SetScrollback(true);
    view->SetScrollbackRows(5000);
    view->SetClientSize(view->CellWidth() * 80, view->CellHeight() * 25);
    view->show();
    Settle();
    return view;
}

// The text of a buffer row (absolute external row), trailing blanks removed.
inline std::string RowText(const TAdTerminalBuffer& buffer, std::int32_t row) {
    const std::uint8_t* chars = buffer.GetCharRow(row);
    if (chars == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(chars),
                     static_cast<std::size_t>(buffer.ColCount()));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Every row from the oldest scrollback row to the last screen row, joined by line feeds,
// without the blank lines before the first and after the last written one.
inline std::string AllText(const TAdTerminalBuffer& buffer) {
    std::string text;
    for (std::int32_t row = buffer.RowCount() - buffer.SVRowCount() + 1; row <= buffer.RowCount();
         ++row) {
        text += RowText(buffer, row);
        text += '\n';
    }
    text.erase(text.find_last_not_of('\n') + 1);
    text.erase(0, text.find_first_not_of('\n'));
    return text;
}

// Records the messages of the application's error boxes while it lives.
class TErrorBoxRecorder {
public:
    TErrorBoxRecorder() {
        SetApplicationErrorHandler([this](const std::string& m) { messages_.push_back(m); });
    }
    ~TErrorBoxRecorder() { SetApplicationErrorHandler(nullptr); }
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
};

inline std::string ReadFile(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<cannot open>";
    }
    const QByteArray data = file.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

}  // namespace vantor::guitest
