/*
 * Turns an exception that left an event handler into text and shows it. ApplicationErrorText maps
 * the exception to a message; ShowApplicationError gives that message to the installed handler or
 * else to a modal box; RunGuarded stops any exception of its function there.
 */
#include "terminal/view/application_error.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <new>

namespace vantor {

namespace {

// One function-local handler, built on first use and shared by every call.
std::function<void(const std::string&)>& Handler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

}  // namespace

std::string ApplicationErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void ShowApplicationError(const std::exception_ptr& error) {
    const std::string text = ApplicationErrorText(error);
    if (auto& handler = Handler()) {
        handler(text);
        return;
    }
    // Without a widget application no box can be shown, and the error is dropped.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    QWidget* parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok, parent);
    box.exec();
}

void SetApplicationErrorHandler(std::function<void(const std::string& message)> handler) {
    Handler() = std::move(handler);
}

bool RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        ShowApplicationError(std::current_exception());
        return false;
    }
}

}  // namespace vantor
