// TDizCustomComPort: properties, open and close, the hidden window, users and Assign.
#include "port/com_port.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "devices/serial_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "platform/scope_exit.h"
#include "platform/serial.h"
#include "port/data_packet.h"
#include "port/port_hooks.h"

namespace vantor {

namespace {

// Sets a flag until the end of the scope, then puts its earlier value back.
auto SetFlagForScope(bool& flag, bool value) {
    // The lambda keeps a reference to flag, so flag must outlive the returned guard. Callers bind
    // the guard to a named local (as in `const auto force = ...`), so the old value comes back
    // when that local leaves its scope, even if an exception leaves it.
    const bool old = flag;
    flag = value;
    return OnScopeExit([&flag, old] { flag = old; });
}

// For example, 3 gives "COM3". This is only the description handed to the dispatcher;
// OpenDispatcher opens the path from ComDeviceName instead.
std::string ComName(std::uint16_t number) {
    return "COM" + std::to_string(number);
}

// The result of writing a trace or log file is 0 or an I/O error code; an error code that
// arrives with the wrong sign still counts as the failure it is.
std::int32_t FileResult(std::int32_t result) {
    // Positive results are negated and the others pass unchanged: 5 becomes -5, while -5 and 0
    // stay as they are. Callers pass the result on to Check.
    return result > 0 ? -result : result;
}

// The longest text a TPassString holds.
std::string PassString(const std::string& text) {
    // A text longer than 255 characters keeps only its first 255; a shorter one is stored whole.
    return text.substr(0, 255);
}

// The class procedure answers every message with 0. Each window's real routing is the lambda that
// ManageComWindow passes to CreateWindowOfClass.
TLResult ComWindowClassProc(TWnd, std::uint32_t, TWParam, TLParam) {
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TDizCustomComPort::TDizCustomComPort(TDizBaseComponent* owner) : TDizBaseComponent(owner) {}

// destroying_ is set first. During teardown it makes RemoveUserWindow and RemoveUserCallback
// return without touching users_, and it keeps FinishClose from reopening the port.
TDizCustomComPort::~TDizCustomComPort() {
    destroying_ = true;
    if (portState_ == TPortState::Open) {
        // An exception from the close goes to HandleComponentException instead of leaving the
        // destructor.
        try {
            CloseNow();
        } catch (...) {
            HandleComponentException(std::current_exception());
        }
    }
    // A close that was still finishing from the window: finish it here.
    if (comWindow_ != 0) ManageComWindow(false);
    // The order is: window gone, then dispatcher freed, then data packets released from this port,
    // then users and saved triggers dropped.
    FreeDispatcher();
    // Data packets that watch this port let go of it.
    TDizDataPacketManagerList::PortRemoved(this);
    users_.clear();
    TDizBaseDispatcher::FreeSavedTriggers(saveArea_);
}

// Gives null when the component is not a TDizCustomComPort.
TDizCustomComPort* FindComPort(TDizBaseComponent* component) {
    return dynamic_cast<TDizCustomComPort*>(component);
}

// ---------------------------------------------------------------------------------------------
// Simple properties

void TDizCustomComPort::SetDeviceLayer(TDeviceLayer value) {
    // A change asked for while the port is Open or Closing is dropped without an error.
    if (portState_ != TPortState::Closed) return;  // ignored while open or closing
    if (value == deviceLayer_) return;
    // A layer whose bit is missing from allowedLayers_ is ignored without an error.
    // DeviceLayerChanged runs only when the value really changes.
    if ((allowedLayers_ & DeviceLayerBit(value)) != 0) {
        deviceLayer_ = value;
        DeviceLayerChanged();
    }
}

void TDizCustomComPort::SetComNumber(std::uint16_t value) {
    // Like every setter here, this returns early on an equal value unless force_ is raised.
    // OpenNow and the buffer-threshold setters raise force_ to push stored values to the
    // dispatcher again.
    if (value == comNumber_ && !force_) return;
    const bool wasOpen = portState_ == TPortState::Open;
    // Both states are captured before the close, because CloseNow dumps the recorders and leaves
    // them tlOff. While the port is closed, SetTracing keeps only tlOn, so a paused recorder comes
    // back off after the reopen.
    TTraceLogState oldTracing = tracing_;
    TTraceLogState oldLogging = logging_;
    if (wasOpen) {
        // The saved triggers and copyTriggers_ make the following open restore them into the new
        // dispatcher.
        dispatcher_->SaveTriggers(saveArea_);
        copyTriggers_ = true;
        SetOpen(false);
    }
    // If the reopen below throws, the new number stays stored and the port stays closed.
    comNumber_ = value;
    if (wasOpen) {
        SetTracing(oldTracing);
        SetLogging(oldLogging);
        // The open restores the saved triggers into the new dispatcher before the users hear
        // of it, so timers the users add on "opened" are kept.
        SetOpen(true);
    }
}

void TDizCustomComPort::SetBaud(std::int32_t value) {
    if (value == baud_ && !force_) return;
    baud_ = value;
    // The four line parameters are always sent together, so a change to any of them resends all
    // four. The new value is stored before the call, whatever the call returns.
    if (IsOpenState()) Check(dispatcher_->SetLineParams(baud_, parity_, dataBits_, stopBits_));
}

void TDizCustomComPort::SetParity(TParity value) {
    if (value == parity_ && !force_) return;
    parity_ = value;
    if (IsOpenState()) Check(dispatcher_->SetLineParams(baud_, parity_, dataBits_, stopBits_));
}

void TDizCustomComPort::SetDataBits(std::uint16_t value) {
    if (value == dataBits_ && !force_) return;
    dataBits_ = value;
    if (IsOpenState()) Check(dispatcher_->SetLineParams(baud_, parity_, dataBits_, stopBits_));
}

void TDizCustomComPort::SetStopBits(std::uint16_t value) {
    if (value == stopBits_ && !force_) return;
    stopBits_ = value;
    if (IsOpenState()) Check(dispatcher_->SetLineParams(baud_, parity_, dataBits_, stopBits_));
}

void TDizCustomComPort::SetInSize(std::uint16_t value) {
    if (value == inSize_ && !force_) return;
    inSize_ = value;
    // The dispatcher keeps its own sizes and buffers until the next open.
    if (IsOpenState()) (void)dispatcher_->SizeDeviceQueues(inSize_, outSize_);
}

void TDizCustomComPort::SetOutSize(std::uint16_t value) {
    if (value == outSize_ && !force_) return;
    outSize_ = value;
    if (IsOpenState()) (void)dispatcher_->SizeDeviceQueues(inSize_, outSize_);
}

void TDizCustomComPort::SetRS485Mode(bool value) {
    if (value == rs485Mode_ && !force_) return;
    // The dispatcher is told before rs485Mode_ changes. Turning the mode off only records it and
    // sends it.
    if (IsOpenState()) dispatcher_->SetRS485Mode(value);
    rs485Mode_ = value;
    if (value) {
        // The line turns around by RTS: RTS flow control and CTS handshaking cannot be used.
        SetHWFlowOptions(hwFlowOptions_ &
                         static_cast<THWFlowOptionSet>(~(hwfUseRTS | hwfRequireCTS)));
        // Without force_ this does nothing when rts_ is already false.
        SetRTS(false);
    }
}

void TDizCustomComPort::SetDTR(bool value) {
    if (value == dtr_ && !force_) return;
    if (IsOpenState()) {
        // 1: DTR is under hardware flow control and keeps its state.
        if (Check(dispatcher_->SetDTR(value)) == 0) dtr_ = value;
    } else {
        // While closed, the value is only stored. OpenDispatcher passes it as OpenOptDTR, and
        // OpenNow sends it again.
        dtr_ = value;
    }
}

void TDizCustomComPort::SetRTS(bool value) {
    if (value == rts_ && !force_) return;
    if (IsOpenState()) {
        // rts_ changes only when Check gives 0, so a refused change keeps the old state.
        if (Check(dispatcher_->SetRTS(value)) == 0) rts_ = value;
    } else {
        rts_ = value;
    }
}

// Only a threshold that is zero or out of range is replaced; a user value in range is kept. With
// inSize_ 4096, the hardware percents give full 3686 and resume 409, and the software percents
// give 3072 and 1024. Resume is checked against the full value just computed.
void TDizCustomComPort::ApplyFlowThresholds(bool hardware) {
    const std::uint32_t fullPercent = hardware ? 90 : 75;
    const std::uint32_t resumePercent = hardware ? 10 : 25;
    if (bufferFull_ == 0 || bufferFull_ > inSize_) {
        bufferFull_ = static_cast<std::uint16_t>(inSize_ * fullPercent / 100);
    }
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) {
        bufferResume_ = static_cast<std::uint16_t>(inSize_ * resumePercent / 100);
    }
}

void TDizCustomComPort::SetBufferFull(std::uint16_t value) {
    if (value == bufferFull_ && !force_) return;
    // An oversized value becomes 90% of itself, not of inSize_. With inSize_ 1000, 2000 becomes
    // 1800; if flow options are set, ApplyFlowThresholds then finds 1800 above inSize_ and
    // replaces it with 900.
    if (value > inSize_) value = static_cast<std::uint16_t>(value * 90u / 100u);
    bufferFull_ = value;
    // force_ is raised so both flow setters resend the new thresholds even though the options are
    // unchanged.
    const auto force = SetFlagForScope(force_, true);
    SetHWFlowOptions(hwFlowOptions_);
    SetSWFlowOptions(swFlowOptions_);
}

void TDizCustomComPort::SetBufferResume(std::uint16_t value) {
    if (value == bufferResume_ && !force_) return;
    // With bufferFull_ 900, a value of 1000 becomes 90.
    if (value > bufferFull_) value = static_cast<std::uint16_t>(bufferFull_ * 10u / 100u);
    bufferResume_ = value;
    const auto force = SetFlagForScope(force_, true);
    SetHWFlowOptions(hwFlowOptions_);
    SetSWFlowOptions(swFlowOptions_);
}

void TDizCustomComPort::SetHWFlowOptions(THWFlowOptionSet value) {
    if (value == hwFlowOptions_ && !force_) return;
    // The thresholds are filled in before they are sent. With no hardware options set, the stored
    // thresholds are sent as they are.
    if (value != 0) ApplyFlowThresholds(true);
    if (IsOpenState()) Check(dispatcher_->SetHardwareFlow(bufferFull_, bufferResume_, value));
    hwFlowOptions_ = value;
    // RTS or CTS handshaking excludes RS485 turnaround. SetRS485Mode(false) leaves the flow
    // options alone, so this does not recurse.
    if ((value & (hwfUseRTS | hwfRequireCTS)) != 0) SetRS485Mode(false);
}

void TDizCustomComPort::SetSWFlowOptions(TSWFlowOptions value) {
    if (value == swFlowOptions_ && !force_) return;
    // Software flow fills missing thresholds with 75/25 percents. Values already set by hardware
    // flow are in range and stay.
    if (value != swfNone) ApplyFlowThresholds(false);
    if (IsOpenState()) {
        switch (value) {
            case swfNone:
                Check(dispatcher_->SoftwareFlowOff());
                break;
            case swfReceive:
                Check(dispatcher_->SetSoftwareFlow(bufferFull_, bufferResume_, SwFlowReceive));
                break;
            case swfTransmit:
                Check(dispatcher_->SetSoftwareFlow(bufferFull_, bufferResume_, SwFlowTransmit));
                break;
            case swfBoth:
                // swfBoth ORs both direction flags into a single call.
                Check(dispatcher_->SetSoftwareFlow(bufferFull_, bufferResume_,
                                                   SwFlowReceive | SwFlowTransmit));
                break;
        }
    }
    swFlowOptions_ = value;
}

void TDizCustomComPort::SetXOnChar(std::uint8_t value) {
    if (value == xonChar_ && !force_) return;
    xonChar_ = value;
    if (IsOpenState()) Check(dispatcher_->SetFlowChars(xonChar_, xoffChar_));
}

void TDizCustomComPort::SetXOffChar(std::uint8_t value) {
    if (value == xoffChar_ && !force_) return;
    xoffChar_ = value;
    if (IsOpenState()) Check(dispatcher_->SetFlowChars(xonChar_, xoffChar_));
}

// The argument is ignored and nothing is stored.
void TDizCustomComPort::SetUseMSRShadow(bool /*value*/) {}

void TDizCustomComPort::SetUseEventWord(bool value) {
    if (value == useEventWord_ && !force_) return;
    useEventWord_ = value;
    if (IsOpenState()) {
        if (value) {
            // While closed, only useEventWord_ is stored; OpenNow applies it later with force_
            // raised.
            dispatcher_->SetOptionBits(EventWordOptionBit);
        } else {
            dispatcher_->ClearOptionBits(EventWordOptionBit);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tracing and logging

void TDizCustomComPort::SetTracing(TTraceLogState value) {
    if (value == tracing_ && !force_) return;
    // Any command other than tlOn stores tlOff while closed (pause, dump, clear and the rest), so
    // only tlOn leads to recording at the next open.
    if (!IsOpenState()) {
        tracing_ = value == tlOn ? tlOn : tlOff;
        return;
    }
    TraceCommand(value);
}

// tracing_ holds only tlOff, tlOn or tlPause; the other values are commands. Inside OpenNow,
// SetTracing(tlOn) with force_ raised arrives here with tracing_ already tlOn, and BeginTrace
// starts a new trace because it is not paused.
void TDizCustomComPort::TraceCommand(TTraceLogState value) {
    TDizBaseDispatcher& d = *dispatcher_;
    const bool on = tracing_ == tlOn;
    const bool paused = tracing_ == tlPause;
    switch (value) {
        case tlOff:
            if (on || paused) {
                d.DiscardTrace();
                tracing_ = tlOff;
            }
            break;
        case tlOn:
            // From a pause the existing buffer carries on; otherwise a fresh trace of traceSize_
            // begins.
            if (paused) {
                d.ResumeTrace();
            } else {
                Check(d.BeginTrace(traceSize_));
            }
            tracing_ = tlOn;
            break;
        // tlAppend appends to the file and tlDump does not. Both write and then turn tracing off.
        // With tracing already off, both do nothing.
        case tlDump:
        case tlAppend:
            if (on || paused) {
                d.ResumeTrace();
                Check(FileResult(
                    d.WriteTraceFile(traceName_, value == tlAppend, traceHex_, traceAllHex_)));
                tracing_ = tlOff;
            }
            break;
        case tlClear:
            // Clearing empties the buffer and leaves the state as it is.
            if (on || paused) Check(d.EmptyTrace());
            break;
        case tlPause:
            // Only a running trace can be paused.
            if (on) {
                d.PauseTrace();
                tracing_ = tlPause;
            }
            break;
        // Appends to the file and leaves tracing on.
        case tlAppendAndContinue:
            if (on || paused) {
                d.ResumeTrace();
                Check(FileResult(d.WriteTraceFile(traceName_, true, traceHex_, traceAllHex_)));
                tracing_ = tlOn;
            }
            break;
    }
}

void TDizCustomComPort::SetLogging(TTraceLogState value) {
    if (value == logging_ && !force_) return;
    if (!IsOpenState()) {
        logging_ = value == tlOn ? tlOn : tlOff;
        return;
    }
    LogCommand(value);
}

// This mirrors TraceCommand for the log. Here the results of BeginLog and EmptyLog are not passed
// to Check.
void TDizCustomComPort::LogCommand(TTraceLogState value) {
    TDizBaseDispatcher& d = *dispatcher_;
    const bool on = logging_ == tlOn;
    const bool paused = logging_ == tlPause;
    switch (value) {
        case tlOff:
            if (on || paused) {
                d.DiscardLog();
                logging_ = tlOff;
            }
            break;
        case tlOn:
            if (paused) {
                d.ResumeLog();
            } else {
                d.BeginLog(logSize_);
            }
            logging_ = tlOn;
            break;
        case tlDump:
        case tlAppend:
            if (on || paused) {
                d.ResumeLog();
                Check(FileResult(d.WriteLogFile(logName_, value == tlAppend, logHex_, logAllHex_)));
                logging_ = tlOff;
            }
            break;
        case tlClear:
            if (on || paused) d.EmptyLog();
            break;
        case tlPause:
            if (on) {
                d.PauseLog();
                logging_ = tlPause;
            }
            break;
        case tlAppendAndContinue:
            if (on || paused) {
                d.ResumeLog();
                Check(FileResult(d.WriteLogFile(logName_, true, logHex_, logAllHex_)));
                logging_ = tlOn;
            }
            break;
    }
}

void TDizCustomComPort::SetTraceSize(std::uint32_t value) {
    // The value is clamped before the comparison. A request above MaxTraceSize therefore does
    // nothing when traceSize_ already holds the maximum.
    value = std::min(value, MaxTraceSize);
    if (value == traceSize_ && !force_) return;
    traceSize_ = value;
    if (IsOpenState() && (tracing_ == tlOn || tracing_ == tlPause)) {
        // A running trace restarts with the new size; a paused one stays off.
        const TTraceLogState old = tracing_;
        // Turning the trace off discards what it recorded without writing it.
        SetTracing(tlOff);
        SetTracing(old);
    }
}

void TDizCustomComPort::SetLogSize(std::uint32_t value) {
    // The value is clamped to MaxLogSize, and a running log restarts with its entries discarded,
    // as in SetTraceSize.
    value = std::min(value, MaxLogSize);
    if (value == logSize_ && !force_) return;
    logSize_ = value;
    if (IsOpenState() && (logging_ == tlOn || logging_ == tlPause)) {
        const TTraceLogState old = logging_;
        SetLogging(tlOff);
        SetLogging(old);
    }
}

void TDizCustomComPort::SetTraceName(const std::string& value) {
    // The name is used at the next write; an open port is not touched.
    traceName_ = PassString(value);
}

void TDizCustomComPort::SetLogName(const std::string& value) {
    logName_ = PassString(value);
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TDizCustomComPort::SetOpen(bool value) {
    // forceOpen_ records that an open was asked for; Loaded opens from it.
    if (Designing() || Loading()) {
        // Recorded only; the open happens in Loaded.
        if (value != open_) {
            open_ = value;
            if (value) forceOpen_ = true;
        }
        return;
    }
    if (openInProgress_) {
        // The open sequence is still running (waiting for a proxy, a prompt ...): a close
        // asked for meanwhile runs when it ends.
        closeAfterOpen_ = !value;
        return;
    }
    if (portState_ == TPortState::Closing) {
        // A close is finishing from the window: open again once it has.
        openPending_ = value;
        return;
    }
    // This compares open_, not portState_. An open request goes ahead only from Closed.
    if (value == open_) return;
    if (!value) {
        CloseNow();
    } else if (portState_ == TPortState::Closed) {
        OpenNow();
    }
}

void TDizCustomComPort::CheckComNumber() {
    // 0 means no port is chosen. A chosen number must be between 1 and 65535. During an open
    // portState_ is Closed, so SetComNumber only stores the number.
    if (comNumber_ != 0) return;
    if (!promptForPort_) RaiseForCode(errNoPortSelected);
    int chosen = 0;
    if (!RunPortSelectPrompt(chosen)) RaiseForCode(errNoPortSelected);
    if (chosen <= 0 || chosen > 0xFFFF) RaiseForCode(errBadPortId);
    SetComNumber(static_cast<std::uint16_t>(chosen));
}

std::unique_ptr<TDizBaseDispatcher> TDizCustomComPort::CreateDispatcher() {
    // A factory takes precedence over both device-layer checks, including the tmOn check.
    if (factory_) return factory_(*this);
    if (deviceLayer_ != dlWin32) RaiseForCode(errNoDeviceLayer);
    // No telephony device layer exists in this system.
    if (tapiMode_ == tmOn) RaiseForCode(errNoDeviceLayer);
    return std::make_unique<TDizWin32Dispatcher>(this);
}

std::int32_t TDizCustomComPort::OpenDispatcher() {
    // The opening DTR and RTS states and the hardware-flow use of DTR and RTS are packed as option
    // bits.
    std::uint8_t options = 0;
    if (dtr_) options |= OpenOptDTR;
    if (rts_) options |= OpenOptRTS;
    if ((hwFlowOptions_ & hwfUseDTR) != 0) options |= OpenOptHwDTR;
    if ((hwFlowOptions_ & hwfUseRTS) != 0) options |= OpenOptHwRTS;
    return dispatcher_->OpenPort(ComDeviceName(comNumber_), baud_, parity_, dataBits_, stopBits_,
                                 inSize_, outSize_, options);
}

void TDizCustomComPort::OpenNow() {
    // The guard keeps openInProgress_ raised for the whole open, including the rethrow, so SetOpen
    // and CloseNow only record a close meanwhile.
    const auto opening = SetFlagForScope(openInProgress_, true);
    closeAfterOpen_ = false;
    // With tmOn, no port number is checked or prompted for.
    if (tapiMode_ != tmOn) CheckComNumber();
    try {
        dispatcher_ = CreateDispatcher();
        if (!dispatcher_) RaiseForCode(errNoDeviceLayer);
        dispatcher_->SetPortDescription(ComName(comNumber_));
        std::int32_t r = OpenDispatcher();
        // Open errors are turned into port errors: access denied becomes errPortAlreadyOpen, and
        // file or path not found becomes errBadPortId.
        if (r == errFileAccessDenied) {
            r = errPortAlreadyOpen;
        } else if (r == errFileNotFound || r == errPathNotFound) {
            r = errBadPortId;
        }
        if (r != 0) {
            // A permission problem gets a text that tells the user what to do.
            if (auto* serial = dynamic_cast<TDizWin32Dispatcher*>(dispatcher_.get());
                serial != nullptr && r == -SysErrPermissionDenied) {
                throw EInOutError(SysErrPermissionDenied, serial->LastOpenErrorHint());
            }
            Check(r);
            // If Check returns for a code, RaiseForCode still gets it.
            RaiseForCode(r);
        }
        // The state is Open before the replay below. With force_ raised, each setter passes its
        // own stored value past the equality check and sends it to the new dispatcher.
        portState_ = TPortState::Open;
        UpdateHandlerFlags();
        {
            const auto force = SetFlagForScope(force_, true);
            SetTracing(tracing_);
            SetLogging(logging_);
            // Hardware flow runs before software flow, so missing thresholds get the hardware
            // percents. RS485 comes after DTR and RTS, so turning it on drops RTS again.
            SetHWFlowOptions(hwFlowOptions_);
            SetSWFlowOptions(swFlowOptions_);
            SetXOnChar(xonChar_);
            SetXOffChar(xoffChar_);
            dispatcher_->SetAvailLength(availLength_);
            SetDTR(dtr_);
            SetRTS(rts_);
            SetUseEventWord(useEventWord_);
            SetRS485Mode(rs485Mode_);
            dispatcher_->SetThreadBoost(threadBoost_);
        }
        // open_ is set only after the device is open and configured, and before the window and the
        // users are involved.
        open_ = true;
        ManageComWindow(true);
        if (copyTriggers_) {
            copyTriggers_ = false;
            dispatcher_->RestoreTriggers(saveArea_);
        }
        NotifyOpened();
    } catch (...) {
        // A failure at any step undoes everything up to that step and rethrows. The guard then
        // restores openInProgress_.
        open_ = false;
        portState_ = TPortState::Closed;
        closeAfterOpen_ = false;
        if (comWindow_ != 0) ManageComWindow(false);
        FreeDispatcher();
        throw;
    }
    // A close asked for during the open, for example from an opened handler, runs here.
    // openInProgress_ is lowered by hand first, or CloseNow would only defer again.
    if (closeAfterOpen_) {
        closeAfterOpen_ = false;
        openInProgress_ = false;
        CloseNow();
    }
}

void TDizCustomComPort::CloseNow() {
    // Only an Open port closes; Closing and Closed return at once.
    if (portState_ != TPortState::Open) return;
    if (openInProgress_) {
        closeAfterOpen_ = true;
        return;
    }
    // The recorders are written to their files; a failing write does not keep the port
    // open: the close completes and the error is raised afterwards.
    std::exception_ptr error;
    try {
        SetTracing(tlDump);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        SetLogging(tlDump);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // The state becomes Closing before the users are told. From then on PutByte and the other
    // operations return quietly, and ComWindowProc drops every message except MsgFinishClose.
    portState_ = TPortState::Closing;
    try {
        NotifyClosing();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // The triggers are saved here so the next open of this port restores them.
    dispatcher_->SaveTriggers(saveArea_);
    copyTriggers_ = true;
    // The handle goes in the high word, where ComWindowProc reads the registry index: handle 3
    // gives 0x30000, and (0x30000 >> 16) & 0xFFFF is 3.
    const std::uint32_t handleWord = static_cast<std::uint32_t>(dispatcher_->Handle()) << 16;
    const auto finishParam = static_cast<TLParam>(handleWord);
    if (firingEvents_ > 0 && dispatcher_->InNotification() &&
        dispatcher_->ThreadRef(TThreadRole::Dispatch) != nullptr) {
        // Asked for from one of the port's events, which the dispatch thread waits for:
        // closing the device now would wait for that thread, which waits for us. The window
        // closes the device as soon as the event has returned and then finishes the close.
        closePortPending_ = true;
        PostMessage(comWindow_, MsgFinishClose, 0, finishParam);
        // On the main thread, one pending message is processed at once.
        if (IsMainThread()) ProcessOneMessage();
    } else if (dispatcher_->ClosePort(), dispatcher_->InNotification()) {
        // A notification began meanwhile: the dispatcher releases when it ends.
        PostMessage(comWindow_, MsgFinishClose, 0, finishParam);
        if (IsMainThread()) ProcessOneMessage();
    } else {
        // In the direct path the close completes here; both posted paths leave the state Closing
        // until FinishClose runs.
        if (comWindow_ != 0) ManageComWindow(false);
        FreeDispatcher();
        portState_ = TPortState::Closed;
        open_ = false;
    }
    try {
        // NotifyClosed runs in all three paths, even while the close is still pending from the
        // window.
        NotifyClosed();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // Only the first error is raised, after every step has run.
    if (error) std::rethrow_exception(error);
}

void TDizCustomComPort::FreeDispatcher() {
    dispatcher_.reset();
}

void TDizCustomComPort::FinishClose() {
    // This is the end of each posted close path, and ComWindowProc calls it outside the registry
    // lock.
    closePortPending_ = false;
    if (comWindow_ != 0) ManageComWindow(false);
    FreeDispatcher();
    portState_ = TPortState::Closed;
    open_ = false;
    // A reopen asked for during Closing runs now, unless the port is being destroyed.
    if (openPending_ && !destroying_) {
        openPending_ = false;
        OpenNow();
    }
    // openPending_ is cleared in every case. It is also cleared before OpenNow, so a failed reopen
    // is not tried again.
    openPending_ = false;
}

void TDizCustomComPort::ManageComWindow(bool create) {
    if (create) {
        RegisterWindowClass(ComWindowClass, ComWindowClassProc);
        // Messages go to windowHook_ when one is set, and otherwise to ComWindowProc.
        comWindow_ = CreateWindowOfClass(
            ComWindowClass, [this](TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam) {
                return windowHook_ ? windowHook_(wnd, msg, wParam, lParam)
                                   : ComWindowProc(wnd, msg, wParam, lParam);
            });
        if (comWindow_ == 0) RaiseForCode(errRegisterHandlerFailed);
        if (dispatcher_) dispatcher_->AddWindowHandler(comWindow_);
    } else {
        // comWindow_ is zeroed before teardown, and windowHook_ is reset with the window.
        const TWnd window = comWindow_;
        comWindow_ = 0;
        if (dispatcher_) dispatcher_->RemoveWindowHandler(window);
        windowHook_ = nullptr;
        DestroyWindow(window);
    }
}

bool TDizCustomComPort::IsTriggerMessage(std::uint32_t msg) {
    // These are the only five messages that ComWindowProc acts on.
    return msg == MsgTriggerAvail || msg == MsgTriggerData || msg == MsgTriggerTimer ||
           msg == MsgTriggerStatus || msg == MsgFinishClose;
}

TLResult TDizCustomComPort::ComWindowProc(TWnd /*wnd*/, std::uint32_t msg, TWParam wParam,
                                          TLParam lParam) {
    if (!IsTriggerMessage(msg)) return 0;
    bool finish = false;
    try {
        // The lock is held while the dispatcher is looked up and while every event fires.
        std::lock_guard lock(TDizBaseDispatcher::RegistryLock());
        // The high word of lParam is the dispatcher handle that CloseNow and the dispatcher post.
        const auto index =
            static_cast<std::int32_t>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF);
        // An index outside the registry is ignored.
        if (index >= TDizBaseDispatcher::RegistryCount()) return 0;
        TDizBaseDispatcher* d = TDizBaseDispatcher::DispatcherByHandle(index);
        // An entry of another port (a stale message whose slot was reused) is not ours.
        if (d == nullptr || d->Owner() != this || d != dispatcher_.get()) return 0;
        // A port that is closing tells its application nothing more.
        if (msg != MsgFinishClose && (portState_ != TPortState::Open || eventsHeld_)) return 0;
        // Only the low word of wParam is used.
        const auto w = static_cast<std::uint16_t>(wParam);
        // firingEvents_ counts the events in progress, and CloseNow reads it to choose the
        // deferred close. The scope guard lowers it even when a handler throws.
        ++firingEvents_;
        const auto firing = OnScopeExit([this] { --firingEvents_; });
        // For an Avail message the data is w, the count; for the others it is the low word of
        // lParam.
        const auto data = msg == MsgTriggerAvail
                              ? w
                              : static_cast<std::uint16_t>(static_cast<std::uint32_t>(lParam));
        // FireTrigger runs for every trigger message, before the specific event.
        FireTrigger(static_cast<std::uint16_t>(msg), w, data);
        switch (msg) {
            case MsgTriggerAvail:
                FireTriggerAvail(w);
                break;
            case MsgTriggerData:
                FireTriggerData(w);
                break;
            case MsgTriggerTimer:
                FireTriggerTimer(w);
                break;
            case MsgTriggerStatus:
                FireTriggerStatus(w);
                // The kind of status is in the low three bits of w.
                switch (w & 7) {
                    case StatusModem:
                        FireTriggerModemStatus();
                        break;
                    case StatusLine: {
                        bool lineBreak = false;
                        std::uint16_t error = 0;
                        // The line break and line error are taken only while the port is open;
                        // otherwise zeroes are reported.
                        if (IsOpenState() && dispatcher_) {
                            lineBreak = dispatcher_->TakeLineBreak();
                            error = static_cast<std::uint16_t>(dispatcher_->TakeLineError());
                        }
                        FireTriggerLineError(error, lineBreak);
                        break;
                    }
                    case StatusOutFree:
                        FireTriggerOutbuffFree();
                        break;
                    case StatusOutUsed:
                        FireTriggerOutbuffUsed();
                        break;
                    case StatusOutSent:
                        FireTriggerOutSent();
                        break;
                    default:
                        break;
                }
                break;
            case MsgFinishClose:
                if (closePortPending_) {
                    // A notification is still running, so the message is posted again and the
                    // device is closed on a later pass.
                    if (d->InNotification()) {
                        PostMessage(comWindow_, MsgFinishClose, 0, lParam);
                        break;
                    }
                    closePortPending_ = false;
                    d->ClosePort();
                }
                // The message is reposted until the dispatcher is inactive, and then the close is
                // finished.
                if (d->DispatcherActive()) {
                    PostMessage(comWindow_, MsgFinishClose, 0, lParam);
                } else {
                    finish = true;
                }
                break;
            default:
                break;
        }
    } catch (...) {
        // Exceptions are reported only on the main thread; on other threads they are swallowed.
        if (IsMainThread()) HandleComponentException(std::current_exception());
        return 0;
    }
    // The dispatcher is freed (and maybe a new one opened) outside the registry lock.
    if (finish) {
        try {
            FinishClose();
        } catch (...) {
            if (IsMainThread()) HandleComponentException(std::current_exception());
        }
    }
    return 0;
}

void TDizCustomComPort::Loaded() {
    TDizBaseComponent::Loaded();
    if (Designing()) return;
    // forceOpen_, set by SetOpen during loading, makes the port open here.
    if (forceOpen_) open_ = true;
    if (open_) {
        forceOpen_ = false;
        // Open is recorded as true; the open sequence starts from the closed state.
        open_ = false;
        try {
            OpenNow();
        } catch (...) {
            // A failed open leaves the port closed and reports the exception; it does not throw.
            open_ = false;
            HandleComponentException(std::current_exception());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Events

void TDizCustomComPort::UpdateHandlerFlags() {
    // This runs from OpenNow once per open; a handler assigned later does not call it.
    if (!IsOpenState() || !dispatcher_) return;
    const bool any = static_cast<bool>(OnTrigger) || static_cast<bool>(OnTriggerAvail) ||
                     static_cast<bool>(OnTriggerData) || static_cast<bool>(OnTriggerStatus) ||
                     static_cast<bool>(OnTriggerTimer) || static_cast<bool>(OnTriggerLineError) ||
                     static_cast<bool>(OnTriggerModemStatus) ||
                     static_cast<bool>(OnTriggerOutbuffFree) ||
                     static_cast<bool>(OnTriggerOutbuffUsed) || static_cast<bool>(OnTriggerOutSent);
    // 1 is passed when at least one of the ten trigger handlers is set, and 2 when none is.
    dispatcher_->UpdateHandlerService(any ? 1 : 2);
}

// Each Fire method passes this port as the first argument to its handler.
void TDizCustomComPort::FireTrigger(std::uint16_t msg, std::uint16_t triggerHandle,
                                    std::uint16_t data) {
    OnTrigger(*this, msg, triggerHandle, data);
}
void TDizCustomComPort::FireTriggerAvail(std::uint16_t count) {
    OnTriggerAvail(*this, count);
}
void TDizCustomComPort::FireTriggerData(std::uint16_t triggerHandle) {
    OnTriggerData(*this, triggerHandle);
}
void TDizCustomComPort::FireTriggerStatus(std::uint16_t triggerHandle) {
    OnTriggerStatus(*this, triggerHandle);
}
void TDizCustomComPort::FireTriggerTimer(std::uint16_t triggerHandle) {
    OnTriggerTimer(*this, triggerHandle);
}
void TDizCustomComPort::FireTriggerLineError(std::uint16_t error, bool lineBreak) {
    OnTriggerLineError(*this, error, lineBreak);
}
void TDizCustomComPort::FireTriggerModemStatus() {
    OnTriggerModemStatus(*this);
}
void TDizCustomComPort::FireTriggerOutbuffFree() {
    OnTriggerOutbuffFree(*this);
}
void TDizCustomComPort::FireTriggerOutbuffUsed() {
    OnTriggerOutbuffUsed(*this);
}
void TDizCustomComPort::FireTriggerOutSent() {
    OnTriggerOutSent(*this);
}
void TDizCustomComPort::FireWaitChar(char c) {
    // The handler is called only when one is set.
    if (OnWaitChar) OnWaitChar(*this, c);
}

void TDizCustomComPort::ProcessCommunications() {
    // A closing port does nothing; otherwise Dispatcher() may open it automatically first.
    if (portState_ == TPortState::Closing) return;
    TDizBaseDispatcher* d = Dispatcher();
    if (d == nullptr) RaiseForCode(errPortNotOpen);
    Check(d->ServiceNow());
}

// ---------------------------------------------------------------------------------------------
// Operations

TDizBaseDispatcher* TDizCustomComPort::Dispatcher() {
    // A port opens itself on first use only when autoOpen_ is set and it is fully closed, not
    // designing, loading or opening. An open that fails throws from here.
    if (!dispatcher_ && !Designing() && !Loading() && !open_ && autoOpen_ &&
        portState_ == TPortState::Closed && !openInProgress_) {
        SetOpen(true);
    }
    return dispatcher_.get();
}

void TDizCustomComPort::PutByte(std::uint8_t c) {
    if (portState_ == TPortState::Closing) return;
    TDizBaseDispatcher* d = Dispatcher();
    if (d == nullptr) RaiseForCode(errPortNotOpen);
    Check(d->PutByte(c));
}

void TDizCustomComPort::PutText(std::string_view text) {
    // The size is cast to std::int32_t before it is passed on.
    PutBlock(text.data(), static_cast<std::int32_t>(text.size()));
}

void TDizCustomComPort::PutBlock(const void* bytes, std::int32_t length) {
    // An empty or negative length returns before any automatic open.
    if (portState_ == TPortState::Closing || length <= 0) return;
    TDizBaseDispatcher* d = Dispatcher();
    if (d == nullptr) RaiseForCode(errPortNotOpen);
    Check(d->PutBlock(bytes, length));
}

std::int32_t TDizCustomComPort::AddTimer() {
    if (portState_ == TPortState::Closing) return 0;
    TDizBaseDispatcher* d = Dispatcher();
    if (d == nullptr) RaiseForCode(errPortNotOpen);
    // The result, after Check, is the handle of the new timer; a closing port gives 0.
    return Check(d->AddTimer());
}

void TDizCustomComPort::ArmTimer(std::int32_t handle, std::int32_t ticks, bool activate) {
    if (portState_ == TPortState::Closing) return;
    TDizBaseDispatcher* d = Dispatcher();
    if (d == nullptr) RaiseForCode(errPortNotOpen);
    // The handle is cut to 16 bits for the dispatcher.
    Check(d->ArmTimer(static_cast<std::uint16_t>(handle), ticks, activate));
}

// ---------------------------------------------------------------------------------------------
// Users

std::int32_t TDizCustomComPort::AddUserWindow(TWnd window) {
    auto record = std::make_unique<TPortUserRecord>();
    record->Window = window;
    users_.push_back(std::move(record));
    // The index is the position at the time of adding; removing earlier records shifts it.
    return static_cast<std::int32_t>(users_.size() - 1);
}

std::int32_t TDizCustomComPort::AddUserCallback(TPortCallback callback, void* owner) {
    auto record = std::make_unique<TPortUserRecord>();
    record->Callback = callback;
    record->CallbackOwner = owner;
    users_.push_back(std::move(record));
    return static_cast<std::int32_t>(users_.size() - 1);
}

void TDizCustomComPort::RemoveUserWindow(TWnd window) {
    if (destroying_) return;
    // The loop walks backwards so that erasing does not skip the next record.
    for (std::size_t i = users_.size(); i-- > 0;) {
        // Only window records are removed; a record with a callback is kept even if its window
        // matches.
        if (users_[i]->Window == window && users_[i]->Callback == nullptr) {
            users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void TDizCustomComPort::RemoveUserCallback(TPortCallback callback, void* /*owner*/) {
    if (destroying_) return;
    for (std::size_t i = users_.size(); i-- > 0;) {
        // The owner is ignored: every record with this callback goes, whatever its owner.
        if (users_[i]->Callback == callback) {
            users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void TDizCustomComPort::NotifyUsers(std::uint32_t msg, TPortCallbackEvent event) {
    // Last to first; a user may remove itself (or others) while it is told.
    for (std::size_t i = users_.size(); i-- > 0;) {
        // Removals during a notification can shorten the list, and indices that are gone are
        // skipped.
        if (i >= users_.size()) continue;
        // The record is copied before the call, so a user that removes itself does not leave a
        // dangling reference.
        const TPortUserRecord record = *users_[i];
        if (record.Callback != nullptr) {
            record.Callback(record.CallbackOwner, *this, event);
        } else if (record.Window != 0) {
            SendMessage(record.Window, msg, 0, 0);
        }
    }
}

void TDizCustomComPort::NotifyOpened() {
    NotifyUsers(MsgPortOpened, pcOpened);
    if (OnPortOpen) OnPortOpen(*this);
}

void TDizCustomComPort::NotifyClosed() {
    NotifyUsers(MsgPortClosed, pcClosed);
    if (OnPortClose) OnPortClose(*this);
}

// Unlike the opened and closed notices, closing reaches only the users and fires no event.
void TDizCustomComPort::NotifyClosing() {
    NotifyUsers(MsgPortClosing, pcClosing);
}

// ---------------------------------------------------------------------------------------------
// Assign

void TDizCustomComPort::Assign(const TDizCustomComPort& source) {
    if (&source == this) return;
    // Each user record is copied into a new record of this port.
    users_.clear();
    for (const auto& record : source.users_) {
        users_.push_back(std::make_unique<TPortUserRecord>(*record));
    }
    // Triggers of an open source are saved into this port's area and restored at this port's next
    // open.
    if (source.portState_ == TPortState::Open && source.dispatcher_) {
        source.dispatcher_->SaveTriggers(saveArea_);
        copyTriggers_ = true;
    }
    // The source's force_ decides whether the setters below skip equal values.
    force_ = source.force_;
    SetDeviceLayer(source.deviceLayer_);
    // If this port is open, a different number closes and reopens it.
    SetComNumber(source.comNumber_);
    SetBaud(source.baud_);
    SetParity(source.parity_);
    SetDataBits(source.dataBits_);
    SetStopBits(source.stopBits_);
    SetInSize(source.inSize_);
    SetOutSize(source.outSize_);
    if (portState_ == TPortState::Closed) open_ = false;
    autoOpen_ = source.autoOpen_;
    promptForPort_ = source.promptForPort_;
    SetRS485Mode(source.rs485Mode_);
    threadBoost_ = source.threadBoost_;
    SetDTR(source.dtr_);
    SetRTS(source.rts_);
    SetBufferFull(source.bufferFull_);
    SetBufferResume(source.bufferResume_);
    SetHWFlowOptions(source.hwFlowOptions_);
    SetSWFlowOptions(source.swFlowOptions_);
    SetXOnChar(source.xonChar_);
    SetXOffChar(source.xoffChar_);
    // Tracing is set before its size, so on an open port a size change restarts the trace with the
    // new size.
    SetTracing(source.tracing_);
    SetTraceSize(source.traceSize_);
    SetTraceName(source.traceName_);
    traceHex_ = source.traceHex_;
    traceAllHex_ = source.traceAllHex_;
    SetLogging(source.logging_);
    SetLogSize(source.logSize_);
    SetLogName(source.logName_);
    logHex_ = source.logHex_;
    logAllHex_ = source.logAllHex_;
    availLength_ = source.availLength_;
    // Only these five trigger handlers are copied; the other five keep this port's values.
    OnTrigger = source.OnTrigger.Get();
    OnTriggerAvail = source.OnTriggerAvail.Get();
    OnTriggerData = source.OnTriggerData.Get();
    OnTriggerStatus = source.OnTriggerStatus.Get();
    OnTriggerTimer = source.OnTriggerTimer.Get();
    OnPortOpen = source.OnPortOpen;
    OnPortClose = source.OnPortClose;
    tapiMode_ = source.tapiMode_;
}

}  // namespace vantor
