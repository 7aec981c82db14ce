// The dispatcher threads, the service passes and the bridge to the main thread.
#include <cstdio>
#include <mutex>
#include <utility>

#include "dispatcher/base_dispatcher.h"
#include "dispatcher/io_queue.h"
#include "errors/exceptions.h"

namespace vantor {

namespace {

// Holds the installed display callback with the mutex that guards it, because the callback is set
// and read from different threads.
struct TDisplayState {
    std::mutex mutex;
    TThreadExceptionDisplay display;
};

// A function-local static is built on first call, and the language makes that construction
// thread-safe.
TDisplayState& DisplayState() {
    static TDisplayState state;
    return state;
}

}  // namespace

// Replaces the callback under the lock. An empty callback makes DisplayThreadException fall back
// to writing on stderr.
void SetThreadExceptionDisplay(TThreadExceptionDisplay display) {
    TDisplayState& state = DisplayState();
    std::lock_guard guard(state.mutex);
    state.display = std::move(display);
}

// A null pointer returns at once. Otherwise the error is rethrown to get its text: the library
// Exception gives Message(), a standard exception gives what(), and anything else gives a fixed
// text.
void DisplayThreadException(std::exception_ptr error) {
    if (!error) {
        return;
    }
    std::string message;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    // The callback is copied under the lock and called outside it, so a display that calls
    // SetThreadExceptionDisplay does not lock the non-recursive mutex a second time.
    TThreadExceptionDisplay display;
    {
        TDisplayState& state = DisplayState();
        std::lock_guard guard(state.mutex);
        display = state.display;
    }
    if (display) {
        display(message);
    } else {
        std::fprintf(stderr, "Vantor: %s\n", message.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// TDizDispatcherThread

TDizDispatcherThread::TDizDispatcherThread(TDizBaseDispatcher& owner) : owner_(owner) {}

// A thread cannot join itself without waiting forever, so the thread object is detached when
// destroyed from its own thread and joined from any other thread.
TDizDispatcherThread::~TDizDispatcherThread() {
    if (thread_.Joinable()) {
        if (thread_.Id() == std::this_thread::get_id()) {
            thread_.Detach();
        } else {
            thread_.Join();
        }
    }
}

void TDizDispatcherThread::Start() {
    thread_.Start([this] { Run(); });
}

// The id is stored before Execute, so comparisons against ThreadId() made during the body see this
// thread. finished_ is set only after any escaped exception has been shown.
void TDizDispatcherThread::Run() {
    threadId_.store(std::this_thread::get_id());
    try {
        Execute();
    } catch (...) {
        // Bodies keep result codes instead of raising; anything that still escapes is shown.
        DisplayThreadException(std::current_exception());
    }
    finished_.store(true);
}

// The call is stored in the bridge fields first. With a null proc only those fields change. An
// exception raised on the main thread is captured there and rethrown here, on the dispatcher
// thread.
void TDizDispatcherThread::CallHandlerOnMainThread(std::uint32_t msg, std::uint32_t wParam,
                                                   TMethodProc proc, void* object,
                                                   std::int32_t lParam) {
    bridgeMsg_ = msg;
    bridgeWParam_ = wParam;
    bridgeLParam_ = lParam;
    bridgeProc_ = proc;
    bridgeObject_ = object;
    if (proc == nullptr) {
        return;
    }
    std::exception_ptr error;
    vantor::RunOnMainThread([this, &error] {
        try {
            bridgeProc_(bridgeObject_, bridgeMsg_, bridgeWParam_, bridgeLParam_);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) {
        std::rethrow_exception(error);
    }
}

// The same capture-and-rethrow pattern applies: an exception from fn resurfaces on the calling
// thread.
void TDizDispatcherThread::RunOnMainThread(const std::function<void()>& fn) {
    std::exception_ptr error;
    vantor::RunOnMainThread([&fn, &error] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) {
        std::rethrow_exception(error);
    }
}

// A null proc does nothing. With a thread, the call goes through its member, which rethrows.
// Without one, it goes directly to the free RunOnMainThread with no capture.
void TDizDispatcherThread::RunOnMainThread(TDizDispatcherThread* thread, void (*proc)(void*),
                                           void* arg) {
    if (proc == nullptr) {
        return;
    }
    if (thread != nullptr) {
        thread->RunOnMainThread([proc, arg] { proc(arg); });
    } else {
        vantor::RunOnMainThread([proc, arg] { proc(arg); });
    }
}

// ---------------------------------------------------------------------------------------------
// TDispThread

void TDispThread::Execute() {
    // ThreadStarted runs before the loop. Each round waits, leaves at once on kill or terminate,
    // and otherwise runs a service pass and then a timer pass. The start ack is set only when the
    // loop ends by its condition, not by the kill check after a wait.
    TDizBaseDispatcher& owner = Owner();
    owner.ThreadStarted(*this);
    std::exception_ptr error;
    try {
        bool killed = false;
        do {
            owner.WaitForWork();
            if (owner.KillFlag() || Terminated()) {
                killed = true;
                break;
            }
            owner.ServicePass();
            owner.TimerStatusPass();
        } while (!owner.KillFlag() && !owner.DeferredClose() && !Terminated());
        if (!killed) {
            if (TEvent* ack = owner.StartAckEvent()) {
                ack->Set();
            }
        }
    } catch (...) {
        // The error is held rather than shown at once, so the release flag and ThreadEnded are
        // still applied before it is displayed.
        error = std::current_exception();
    }
    owner.SetReleaseOnDispatchEnd(owner.DeferredClose() || owner.KillFlag());
    owner.ThreadEnded(*this);
    if (error) {
        DisplayThreadException(error);
    }
}

// ---------------------------------------------------------------------------------------------
// Service passes

void TDizBaseDispatcher::WaitForWork() {
    // The full state is read under bufferLock_, and the lock is let go before any wait.
    bool full = false;
    {
        std::lock_guard bufferGuard(bufferLock_);
        full = dispatchBuffer_ != nullptr && dbFull_;
    }
    TEvent* nudge = dispatchNudge_.load();
    if (full && nudge != nullptr && !availNoticeWanted_.load()) {
        // Records waiting in the input queue would end the queue wait at once, again and
        // again, while there is no room to take them: wait for room (or a notice request)
        // instead, still at most one slice, so timers and status go on.
        nudge->Wait(DispatchWaitMs);
        return;
    }
    // Queued records mean work is already there, so the wait is skipped.
    if (InputQueue().Count() > 0) {
        return;
    }
    // Sleep until a record or a nudge (a trigger armed, the kill flag, room, a notice
    // request), and no longer than a slice while something must be looked at regularly.
    const bool timed = nudge == nullptr || NeedsTimedPass();
    InputQueue().WaitForItem(timed ? DispatchWaitMs : Infinite, nudge);
}

// Returns true for a pending close or kill, any active timer, or any armed status trigger. Armed
// modem or line triggers are the exception: they need no timed pass while status changes are
// queued.
bool TDizBaseDispatcher::NeedsTimedPass() {
    if (deferredClose_.load() || kill_.load()) {
        return true;
    }
    const bool queued = StatusChangesQueued();
    std::lock_guard guard(dispatcherLock_);
    for (const auto& timer : timerTriggers_) {
        if (timer->Active != 0) {
            return true;
        }
    }
    for (const auto& trigger : statusTriggers_) {
        if (trigger->Armed == 0) {
            continue;
        }
        const bool recorded =
            trigger->StatusKind == StatusModem || trigger->StatusKind == StatusLine;
        if (!recorded || !queued) {
            return true;
        }
    }
    return false;
}

// Repeats CheckStatus until it reports nothing, and returns true once a deferred close has been
// set.
bool TDizBaseDispatcher::StatusLoopStopped() {
    while (CheckStatus()) {
        if (deferredClose_.load()) {
            return true;
        }
    }
    return deferredClose_.load();
}

// Peek marks the head busy. A status record is popped and its mask used. A data record is made not
// busy again and left in place. An empty queue gives eventWord 0, so only the fill and the checks
// below run.
void TDizBaseDispatcher::ServicePass() {
    std::uint32_t eventWord = 0;
    if (TIOBuffer* head = inputQueue_->Peek()) {
        if (auto* status = dynamic_cast<TStatusBuffer*>(head)) {
            eventWord = status->EventMask();
            inputQueue_->Pop();  // frees the status record
        } else {
            head->SetBusy(false);  // a data record stays for ReadCom
        }
    }
    lastEventWord_.store(eventWord);

    // A ring bit latches ringFlag_.
    if ((eventWord & (EvRing | EvRingTe)) != 0) {
        ringFlag_.store(true);
    }
    if ((eventWord & (EvCTS | EvDSR | EvRLSD | EvRing | EvRingTe)) != 0) {
        UpdateModemDeltas();
        // Status triggers are checked only when no handler notification is in progress.
        if (!inNotification_.load()) {
            if (StatusLoopStopped()) {
                return;
            }
            if (statusHit_.load()) {
                ResetStatusHits();
            }
        }
    }
    if ((eventWord & (EvBreak | EvErr)) != 0) {
        RefreshLineErrors();
        if (!inNotification_.load()) {
            if (StatusLoopStopped()) {
                return;
            }
            if (statusHit_.load()) {
                ResetStatusHits();
            }
        }
    }

    FillDispatchBuffer();

    if (!inNotification_.load()) {
        const std::uint8_t status = ReadModemStatus(0xF0);
        {
            // The modem status is stored under dispatcherLock_, the lock its readers hold.
            std::lock_guard guard(dispatcherLock_);
            modemStatus_ = status;
        }
        if (StatusLoopStopped()) {
            return;
        }
        // Availability and data triggers are re-checked until none fire, stopping early on a
        // deferred close.
        while (CheckAvailAndData()) {
            if (deferredClose_.load()) {
                return;
            }
        }
        if (deferredClose_.load()) {
            return;
        }
    }
    if (statusHit_.load()) {
        ResetStatusHits();
    }
    // Each completed pass signals the processed event to anyone waiting for one.
    if (TEvent* processed = statusProcessed_.load()) {
        processed->Set();
    }
}

// The pass is skipped during a close or a notification. statusHit_ is cleared so that only hits
// from this pass cause a reset, and the status and timer checks repeat until both report nothing.
void TDizBaseDispatcher::TimerStatusPass() {
    if (deferredClose_.load() || inNotification_.load()) {
        return;
    }
    statusHit_.store(false);
    while ((CheckStatus() || CheckTimers()) && !deferredClose_.load()) {
    }
    if (statusHit_.load()) {
        ResetStatusHits();
    }
}

void TDizBaseDispatcher::CreateDispatcherWindow() {
    // The window stays hidden: windows of this loop are never shown.
    dispatcherWindow_ = CreateWindowOfClass("awDispatch");
}

}  // namespace vantor
