// The thread wrapper on std::thread, which both systems' C++ libraries provide.
#include <stdexcept>
#include <thread>

#include "platform/sync.h"

namespace vantor {

TThread::TThread(std::function<void()> body) {
    Start(std::move(body));
}

TThread::~TThread() {
    if (!thread_.joinable()) return;
    // A thread that drops its own wrapper cannot join itself: let it run out.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

TThread& TThread::operator=(TThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void TThread::Start(std::function<void()> body) {
    if (thread_.joinable()) throw std::logic_error("thread already started");
    thread_ = std::thread(std::move(body));
}

void TThread::Join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void TThread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

std::thread::id CurrentThreadId() {
    return std::this_thread::get_id();
}

}  // namespace vantor
