// Event handlers: registration of window, procedure and method handlers, and the delivery of
// a notification to each of them (with the bookkeeping of method calls in progress, so that a
// removal can wait for a call that is running).
#include <algorithm>
#include <exception>
#include <thread>

#include "dispatcher/base_dispatcher.h"
#include "platform/message_loop.h"
#include "platform/scope_exit.h"

namespace vantor {

namespace {

std::int32_t MakeLParam(std::int32_t handle, std::int32_t extra) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(handle) << 16) +
                                     (static_cast<std::uint32_t>(extra) & 0xFFFFu));
}

template <class T>
void EraseDeleted(std::vector<std::unique_ptr<T>>& list) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (list[i]->Deleted) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace

void TDizBaseDispatcher::AddWindowHandler(TWnd window) {
    std::lock_guard guard(dispatcherLock_);
    windowHandlers_.push_back(std::make_unique<TWindowHandler>(TWindowHandler{window, false}));
    handlerServiceNeeded_.store(true);
    RecordLogEvent(7, 17, window);
}

void TDizBaseDispatcher::RemoveWindowHandler(TWnd window) {
    std::lock_guard guard(dispatcherLock_);
    auto it = std::find_if(windowHandlers_.begin(), windowHandlers_.end(),
                           [window](const auto& h) { return h->Window == window && !h->Deleted; });
    if (it == windowHandlers_.end()) {
        UpdateHandlerService(0);
        return;
    }
    RecordLogEvent(8, 17, window);
    if (inNotification_.load()) {
        (*it)->Deleted = true;
        cleanupPending_ = true;
    } else {
        windowHandlers_.erase(it);
        UpdateHandlerService(0);
    }
}

void TDizBaseDispatcher::AddProcHandler(TProcHandlerProc proc) {
    std::lock_guard guard(dispatcherLock_);
    procHandlers_.push_back(std::make_unique<TProcHandler>(TProcHandler{proc, false}));
    handlerServiceNeeded_.store(true);
    RecordLogEvent(7, 18, 0);
}

void TDizBaseDispatcher::RemoveProcHandler(TProcHandlerProc proc) {
    std::lock_guard guard(dispatcherLock_);
    auto it = std::find_if(procHandlers_.begin(), procHandlers_.end(),
                           [proc](const auto& h) { return h->Proc == proc && !h->Deleted; });
    if (it == procHandlers_.end()) {
        UpdateHandlerService(0);
        return;
    }
    RecordLogEvent(8, 18, 0);
    if (inNotification_.load()) {
        (*it)->Deleted = true;
        cleanupPending_ = true;
    } else {
        procHandlers_.erase(it);
        UpdateHandlerService(0);
    }
}

void TDizBaseDispatcher::AddMethodHandler(TMethodProc proc, void* object, bool onMainThread) {
    std::lock_guard guard(dispatcherLock_);
    methodHandlers_.push_back(
        std::make_unique<TMethodHandler>(TMethodHandler{proc, object, false, onMainThread}));
    handlerServiceNeeded_.store(true);
    RecordLogEvent(7, 19, 0);
}

void TDizBaseDispatcher::RemoveMethodHandler(TMethodProc proc, void* object, bool waitForCall) {
    {
        std::lock_guard guard(dispatcherLock_);
        // Both parts of the method are compared: two objects of one class share the procedure,
        // and removing the other one's record would leave a handler for a freed object.
        auto it = std::find_if(methodHandlers_.begin(), methodHandlers_.end(), [&](const auto& h) {
            return h->Proc == proc && h->Object == object && !h->Deleted;
        });
        if (it == methodHandlers_.end()) {
            UpdateHandlerService(0);
        } else {
            RecordLogEvent(8, 19, 0);
            if (inNotification_.load()) {
                (*it)->Deleted = true;
                cleanupPending_ = true;
            } else {
                methodHandlers_.erase(it);
                UpdateHandlerService(0);
            }
        }
    }
    // From here on no new call starts (a delivery checks the record under the dispatcher lock
    // and registers its call before it lets go of it); one already running may still be inside
    // the handler.
    if (waitForCall) {
        WaitForMethodCallsDone(proc, object);
    }
}

void TDizBaseDispatcher::WaitForMethodCallsDone(TMethodProc proc, void* object) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(callsLock_);
    // A call on this very thread is the caller's own frame further up: it cannot be waited for.
    callsDone_.wait(lock, [&] {
        return std::none_of(callsInProgress_.begin(), callsInProgress_.end(),
                            [&](const TMethodCall& c) {
                                return c.Proc == proc && c.Object == object && c.Thread != self;
                            });
    });
}

std::int32_t TDizBaseDispatcher::HandlerCount() const {
    auto& self = const_cast<TDizBaseDispatcher&>(*this);
    std::lock_guard guard(self.dispatcherLock_);
    return static_cast<std::int32_t>(windowHandlers_.size() + procHandlers_.size() +
                                     methodHandlers_.size());
}

void TDizBaseDispatcher::UpdateHandlerService(std::int32_t reason) {
    std::lock_guard guard(dispatcherLock_);
    const bool any =
        windowHandlers_.size() > 1 || !procHandlers_.empty() || !methodHandlers_.empty();
    switch (reason) {
        case 0:
            handlerServiceNeeded_.store(any || portWindowInstalled_.load());
            break;
        case 1:
            portWindowInstalled_.store(true);
            handlerServiceNeeded_.store(true);
            break;
        case 2:
            portWindowInstalled_.store(false);
            handlerServiceNeeded_.store(any);
            break;
        default:
            break;
    }
}

// Calls one handler without any dispatcher lock held. list: 0 method, 1 procedure, 2 window.
bool TDizBaseDispatcher::DeliverToHandler(std::uint32_t msg, std::uint32_t wParam,
                                          std::int32_t lParam, std::size_t index, int list) {
    TMethodHandler method;
    TProcHandler procedure;
    TWindowHandler window;
    bool callRegistered = false;
    {
        std::lock_guard guard(dispatcherLock_);
        if (list == 0) {
            if (index >= methodHandlers_.size()) return false;
            method = *methodHandlers_[index];
            if (!method.Deleted && method.Proc != nullptr &&
                !(method.OnMainThread && !IsMainThread())) {
                // Registered while the record is known to be live: a removal that waits for
                // calls either sees this one or has marked the record before it was read.
                std::lock_guard callsGuard(callsLock_);
                callsInProgress_.push_back(
                    TMethodCall{method.Proc, method.Object, std::this_thread::get_id()});
                callRegistered = true;
            }
        } else if (list == 1) {
            if (index >= procHandlers_.size()) return false;
            procedure = *procHandlers_[index];
        } else {
            if (index >= windowHandlers_.size()) return false;
            window = *windowHandlers_[index];
        }
    }
    if (list == 0) {
        if (method.Deleted || method.Proc == nullptr) return false;
        if (method.OnMainThread && !IsMainThread()) {
            TDizDispatcherThread* dispatch = ThreadRef(TThreadRole::Dispatch);
            if (dispatch != nullptr && dispatch->ThreadId() == std::this_thread::get_id()) {
                dispatch->CallHandlerOnMainThread(msg, wParam, method.Proc, method.Object, lParam);
            } else {
                std::exception_ptr error;
                vantor::RunOnMainThread([&] {
                    try {
                        method.Proc(method.Object, msg, wParam, lParam);
                    } catch (...) {
                        error = std::current_exception();
                    }
                });
                if (error) std::rethrow_exception(error);
            }
        } else {
            const auto callEnd = OnScopeExit([this, callRegistered] {
                if (callRegistered) EndMethodCall();
            });
            method.Proc(method.Object, msg, wParam, lParam);
        }
    } else if (list == 1) {
        if (procedure.Deleted || procedure.Proc == nullptr) return false;
        procedure.Proc(msg, wParam, lParam);
    } else {
        if (window.Deleted) return false;
        // A window handler that does not answer within the limit is skipped this time.
        TLResult ignored = 0;
        SendMessageTimeout(window.Window, msg, static_cast<TWParam>(wParam),
                           static_cast<TLParam>(lParam), WindowHandlerTimeoutMs, &ignored);
    }
    return true;
}

void TDizBaseDispatcher::EndMethodCall() {
    {
        std::lock_guard callsGuard(callsLock_);
        const std::thread::id self = std::this_thread::get_id();
        // The latest call of this thread is the one ending (calls nest only on one thread).
        for (std::size_t i = callsInProgress_.size(); i-- > 0;) {
            if (callsInProgress_[i].Thread == self) {
                callsInProgress_.erase(callsInProgress_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    callsDone_.notify_all();
}

bool TDizBaseDispatcher::NotifyHandlers(std::uint32_t msg, std::uint32_t wParam,
                                        std::int32_t extra) {
    if (!handlerServiceNeeded_.load()) {
        return true;
    }
    {
        std::lock_guard guard(dispatcherLock_);
        inNotification_.store(true);
    }
    const bool dataEvent = msg == MsgTriggerAvail || msg == MsgTriggerData;
    {
        std::lock_guard bufferGuard(bufferLock_);
        largestReadCount_ = 0;
        handlerReadCount_ = 0;
        eventTracedCount_ = tracedAhead_;
        inDataEvent_ = dataEvent;
    }
    const std::int32_t lParam = MakeLParam(handle_, extra);
    bool result = true;

    const auto finish = OnScopeExit([this] { FinishNotification(); });

    auto listSize = [this](int list) {
        std::lock_guard guard(dispatcherLock_);
        return list == 0 ? methodHandlers_.size()
                         : (list == 1 ? procHandlers_.size() : windowHandlers_.size());
    };

    for (int list = 0; list < 3; ++list) {
        const std::size_t count = listSize(list);
        if (list == 2 && !(count > 1 || portWindowInstalled_.load())) {
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            {
                std::lock_guard bufferGuard(bufferLock_);
                handlerReadCount_ = 0;
            }
            DeliverToHandler(msg, wParam, lParam, i, list);
            if (deferredClose_.load()) {
                return false;
            }
            std::lock_guard bufferGuard(bufferLock_);
            largestReadCount_ = std::max(largestReadCount_, handlerReadCount_);
        }
    }

    if (dataEvent) {
        std::lock_guard bufferGuard(bufferLock_);
        inDataEvent_ = false;
        if (dispatchBuffer_) {
            const std::int32_t consumed = std::min(largestReadCount_, FillCountLocked());
            tracedAhead_ = std::max(0, eventTracedCount_ - consumed);
            dbRead_ += consumed;
            if (dbRead_ >= DispatchBufferSize) {
                dbRead_ -= DispatchBufferSize;
            }
            if (largestReadCount_ != 0) {
                dbFull_ = false;
            }
        }
        if (msg == MsgTriggerAvail && largestReadCount_ != static_cast<std::int32_t>(wParam)) {
            result = false;
        }
    }
    return result;
}

void TDizBaseDispatcher::FinishNotification() {
    {
        std::lock_guard guard(dispatcherLock_);
        inNotification_.store(false);
        if (cleanupPending_) {
            EraseDeleted(windowHandlers_);
            EraseDeleted(procHandlers_);
            EraseDeleted(methodHandlers_);
            cleanupPending_ = false;
            UpdateHandlerService(0);
        }
    }
    std::lock_guard bufferGuard(bufferLock_);
    handlerReadCount_ = 0;
    // A notification cut short (deferred close, or a handler that raised) must not leave later
    // reads counting as reads inside an event: they would never consume anything.
    inDataEvent_ = false;
}

}  // namespace vantor
