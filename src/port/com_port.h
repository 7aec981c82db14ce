// TDizCustomComPort: the communications port component.
//
// The one object through which programs use a port. It keeps the port's settings as
// properties (getter/setter pairs with the defaults below), creates and opens a dispatcher
// when Open becomes true, applies every setting to it, and frees it again on close. The
// dispatcher's events reach the application as component events (OnTriggerAvail, ...) through
// a hidden window of class "awComWindow", so they always run on the main thread, one at a
// time. Everything here (setters, open, close, the hidden window) runs on the main thread.
//
// Users of the port (the terminal view, the data packets) register in one of two ways and are
// told when the port opens, is about to close and has closed:
//   - AddUserWindow(window): the window gets SendMessage(MsgPortOpened 32264 / MsgPortClosing
//     32266 / MsgPortClosed 32265, wParam 0, lParam 0), on the main thread;
//   - AddUserCallback(proc, owner): proc(owner, port, pcOpened / pcClosing / pcClosed).
// On "opened" a user typically registers a method handler with the port's dispatcher
//   port.Dispatcher()->AddMethodHandler(&MethodTrampoline<&TMyView::OnPortData>, this);
// and reads the announced bytes with GetBlock inside the data-available event (32257). On
// "closing" it removes that handler again (RemoveMethodHandler). A serial port calls method
// handlers on its dispatch thread, a network port on the main thread.
//
// Errors: every negative dispatcher result passes through CheckErrorCode with the port as the
// component, so it becomes an exception of the error family (none while loading). A failed
// open leaves Open false and no dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher/base_dispatcher.h"
#include "errors/components.h"
#include "errors/exceptions.h"
#include "platform/message_loop.h"

namespace vantor {

class TDizCustomComPort;

// ---------------------------------------------------------------------------------------------
// Types of the properties

enum TDeviceLayer : std::uint8_t { dlWin32 = 0, dlWinsock = 1 };
// A set of device layers: bit (1 << layer).
using TDeviceLayers = std::uint8_t;
constexpr TDeviceLayers DeviceLayerBit(TDeviceLayer layer) {
    return static_cast<TDeviceLayers>(1u << layer);
}

enum TParity : std::uint8_t { pNone = 0, pOdd = 1, pEven = 2, pMark = 3, pSpace = 4 };
enum TTapiMode : std::uint8_t { tmNone = 0, tmAuto = 1, tmOn = 2, tmOff = 3 };

// Hardware flow options; THWFlowOptionSet is a set of them (the bits are the members).
enum THWFlowOptions : std::uint8_t {
    hwfUseDTR = 1,
    hwfUseRTS = 2,
    hwfRequireDSR = 4,
    hwfRequireCTS = 8,
};
using THWFlowOptionSet = std::uint8_t;

enum TSWFlowOptions : std::uint8_t { swfNone = 0, swfReceive = 1, swfTransmit = 2, swfBoth = 3 };

enum TTraceLogState : std::uint8_t {
    tlOff = 0,
    tlOn = 1,
    tlDump = 2,
    tlAppend = 3,
    tlClear = 4,
    tlPause = 5,
    tlAppendAndContinue = 6,
};

// ---------------------------------------------------------------------------------------------
// Messages

// Notices of the port to its user windows.
inline constexpr std::uint32_t MsgPortOpened = 32264;
inline constexpr std::uint32_t MsgPortClosed = 32265;
inline constexpr std::uint32_t MsgPortClosing = 32266;
// To the port's own hidden window: finish a close that was deferred (same number as closing).
inline constexpr std::uint32_t MsgFinishClose = 32266;

// The class of the port's hidden window.
inline constexpr const char* ComWindowClass = "awComWindow";

// Limits of the recorder sizes.
inline constexpr std::uint32_t MaxTraceSize = 4000000;
inline constexpr std::uint32_t MaxLogSize = 16000000;

// Option-word bit switched by UseEventWord.
inline constexpr std::uint32_t EventWordOptionBit = 0x10;

// ---------------------------------------------------------------------------------------------
// Users

// Event numbers given to user callbacks.
enum TPortCallbackEvent : int { pcOpened = 0, pcClosing = 1, pcClosed = 2 };
using TPortCallback = void (*)(void* owner, TDizCustomComPort& port, TPortCallbackEvent event);

struct TPortUserRecord {
    TWnd Window = 0;
    TPortCallback Callback = nullptr;
    void* CallbackOwner = nullptr;
    std::uint8_t Flag = 1;
};

// ---------------------------------------------------------------------------------------------
// Events

using TTriggerEvent = std::function<void(TDizCustomComPort& CP, std::uint16_t Msg,
                                         std::uint16_t TriggerHandle, std::uint16_t Data)>;
using TTriggerAvailEvent = std::function<void(TDizCustomComPort& CP, std::uint16_t Count)>;
using TTriggerDataEvent = std::function<void(TDizCustomComPort& CP, std::uint16_t TriggerHandle)>;
using TTriggerStatusEvent = std::function<void(TDizCustomComPort& CP, std::uint16_t TriggerHandle)>;
using TTriggerTimerEvent = std::function<void(TDizCustomComPort& CP, std::uint16_t TriggerHandle)>;
using TTriggerLineErrorEvent =
    std::function<void(TDizCustomComPort& CP, std::uint16_t Error, bool LineBreak)>;
using TPortNotifyEvent = std::function<void(TDizCustomComPort& Sender)>;
using TWaitCharEvent = std::function<void(TDizCustomComPort& CP, char C)>;

// A trigger event of the port: assigning a handler (or nullptr) stores it and updates whether
// the port's hidden window needs to hear of dispatcher events (UpdateHandlerFlags).
template <class Fn>
class TTriggerEventProperty {
public:
    explicit TTriggerEventProperty(TDizCustomComPort& owner) : owner_(owner) {}
    TTriggerEventProperty(const TTriggerEventProperty&) = delete;
    TTriggerEventProperty& operator=(const TTriggerEventProperty&) = delete;

    inline TTriggerEventProperty& operator=(Fn fn);
    explicit operator bool() const { return static_cast<bool>(fn_); }
    const Fn& Get() const { return fn_; }
    template <class... Args>
    void operator()(Args&&... args) const {
        if (fn_) fn_(std::forward<Args>(args)...);
    }

private:
    TDizCustomComPort& owner_;
    Fn fn_;
};

// ---------------------------------------------------------------------------------------------
// The port

class TDizCustomComPort : public TDizBaseComponent {
public:
    enum class TPortState : std::uint8_t { Closed = 0, Closing = 1, Open = 2 };
    using TDispatcherFactory =
        std::function<std::unique_ptr<TDizBaseDispatcher>(TDizCustomComPort& port)>;

    explicit TDizCustomComPort(TDizBaseComponent* owner = nullptr);
    ~TDizCustomComPort() override;

    // ----- platform component properties -----
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    std::intptr_t Tag() const { return tag_; }
    void SetTag(std::intptr_t tag) { tag_ = tag; }

    // ----- published properties -----
    TDeviceLayer DeviceLayer() const { return deviceLayer_; }
    void SetDeviceLayer(TDeviceLayer value);
    std::uint16_t ComNumber() const { return comNumber_; }
    void SetComNumber(std::uint16_t value);
    std::int32_t Baud() const { return baud_; }
    void SetBaud(std::int32_t value);
    TParity Parity() const { return parity_; }
    void SetParity(TParity value);
    std::uint16_t DataBits() const { return dataBits_; }
    void SetDataBits(std::uint16_t value);
    std::uint16_t StopBits() const { return stopBits_; }
    void SetStopBits(std::uint16_t value);
    std::uint16_t InSize() const { return inSize_; }
    void SetInSize(std::uint16_t value);
    std::uint16_t OutSize() const { return outSize_; }
    void SetOutSize(std::uint16_t value);
    bool Open() const { return open_; }
    void SetOpen(bool value);
    bool PromptForPort() const { return promptForPort_; }
    void SetPromptForPort(bool value) { promptForPort_ = value; }
    bool AutoOpen() const { return autoOpen_; }
    void SetAutoOpen(bool value) { autoOpen_ = value; }
    std::uint16_t CommNotificationLevel() const { return commNotificationLevel_; }
    void SetCommNotificationLevel(std::uint16_t value) { commNotificationLevel_ = value; }
    TTapiMode TapiMode() const { return tapiMode_; }
    void SetTapiMode(TTapiMode value) { tapiMode_ = value; }
    bool RS485Mode() const { return rs485Mode_; }
    void SetRS485Mode(bool value);
    bool DTR() const { return dtr_; }
    void SetDTR(bool value);
    bool RTS() const { return rts_; }
    void SetRTS(bool value);
    std::uint16_t BufferFull() const { return bufferFull_; }
    void SetBufferFull(std::uint16_t value);
    std::uint16_t BufferResume() const { return bufferResume_; }
    void SetBufferResume(std::uint16_t value);
    THWFlowOptionSet HWFlowOptions() const { return hwFlowOptions_; }
    void SetHWFlowOptions(THWFlowOptionSet value);
    TSWFlowOptions SWFlowOptions() const { return swFlowOptions_; }
    void SetSWFlowOptions(TSWFlowOptions value);
    std::uint8_t XOnChar() const { return xonChar_; }
    void SetXOnChar(std::uint8_t value);
    std::uint8_t XOffChar() const { return xoffChar_; }
    void SetXOffChar(std::uint8_t value);
    TTraceLogState Tracing() const { return tracing_; }
    void SetTracing(TTraceLogState value);
    std::uint32_t TraceSize() const { return traceSize_; }
    void SetTraceSize(std::uint32_t value);
    const std::string& TraceName() const { return traceName_; }
    void SetTraceName(const std::string& value);
    bool TraceHex() const { return traceHex_; }
    void SetTraceHex(bool value) { traceHex_ = value; }
    bool TraceAllHex() const { return traceAllHex_; }
    void SetTraceAllHex(bool value) { traceAllHex_ = value; }
    TTraceLogState Logging() const { return logging_; }
    void SetLogging(TTraceLogState value);
    std::uint32_t LogSize() const { return logSize_; }
    void SetLogSize(std::uint32_t value);
    const std::string& LogName() const { return logName_; }
    void SetLogName(const std::string& value);
    bool LogHex() const { return logHex_; }
    void SetLogHex(bool value) { logHex_ = value; }
    bool LogAllHex() const { return logAllHex_; }
    void SetLogAllHex(bool value) { logAllHex_ = value; }
    bool UseMSRShadow() const { return useMSRShadow_; }
    // Virtual operation 6; the base ignores the value.
    virtual void SetUseMSRShadow(bool value);
    bool UseEventWord() const { return useEventWord_; }
    void SetUseEventWord(bool value);

    // ----- events -----
    TTriggerEventProperty<TTriggerEvent> OnTrigger{*this};
    TTriggerEventProperty<TTriggerAvailEvent> OnTriggerAvail{*this};
    TTriggerEventProperty<TTriggerDataEvent> OnTriggerData{*this};
    TTriggerEventProperty<TTriggerStatusEvent> OnTriggerStatus{*this};
    TTriggerEventProperty<TTriggerTimerEvent> OnTriggerTimer{*this};
    TTriggerEventProperty<TTriggerLineErrorEvent> OnTriggerLineError{*this};
    TTriggerEventProperty<TPortNotifyEvent> OnTriggerModemStatus{*this};
    TTriggerEventProperty<TPortNotifyEvent> OnTriggerOutbuffFree{*this};
    TTriggerEventProperty<TPortNotifyEvent> OnTriggerOutbuffUsed{*this};
    TTriggerEventProperty<TPortNotifyEvent> OnTriggerOutSent{*this};
    // Declared for completeness; nothing fires it.
    TWaitCharEvent OnWaitChar;
    // Called by NotifyOpened and NotifyClosed after the users were told.
    TPortNotifyEvent OnPortOpen;
    TPortNotifyEvent OnPortClose;

    // ----- operations -----
    // The dispatcher; opens the port first when it is closed, AutoOpen is on and the component
    // is neither loading nor being designed. Null when there is none (the port is closed).
    TDizBaseDispatcher* Dispatcher();
    // The dispatcher as it is, without opening (null while closed).
    TDizBaseDispatcher* CurrentDispatcher() const { return dispatcher_.get(); }
    void PutByte(std::uint8_t c);
    void PutText(std::string_view text);
    void PutBlock(const void* bytes, std::int32_t length);
    std::int32_t AddTimer();
    void ArmTimer(std::int32_t handle, std::int32_t ticks, bool activate);

    std::int32_t AddUserWindow(TWnd window);
    std::int32_t AddUserCallback(TPortCallback callback, void* owner);
    void RemoveUserWindow(TWnd window);
    // Removes every record with this procedure (the owner is not compared).
    void RemoveUserCallback(TPortCallback callback, void* owner);
    std::size_t UserCount() const { return users_.size(); }

    // Copies the settings of another port (see the implementation for what is copied).
    void Assign(const TDizCustomComPort& source);

    // The terminal view that answers host queries (not owned; claimed by the views).
    void* ReplyTerminal() const { return replyTerminal_; }
    void SetReplyTerminal(void* terminal) { replyTerminal_ = terminal; }

    // Creates the dispatcher instead of the device layers (tests: a scripted device layer).
    void SetDispatcherFactory(TDispatcherFactory factory) { factory_ = std::move(factory); }

    // ----- state -----
    TPortState PortState() const { return portState_; }
    bool OpenPending() const { return openPending_; }
    TWnd ComWindow() const { return comWindow_; }
    TDeviceLayers AllowedDeviceLayers() const { return allowedLayers_; }
    std::int32_t AvailLength() const { return availLength_; }
    std::uint8_t ThreadBoost() const { return threadBoost_; }
    void SetThreadBoost(std::uint8_t boost) { threadBoost_ = boost; }
    const TTriggerSaveArea& SavedTriggers() const { return saveArea_; }

    // ----- virtual operations, in slot order -----
    virtual std::unique_ptr<TDizBaseDispatcher> CreateDispatcher();
    virtual void DeviceLayerChanged() {}
    virtual std::int32_t OpenDispatcher();
    virtual void ManageComWindow(bool create);
    virtual void CheckComNumber();
    virtual void FireTrigger(std::uint16_t msg, std::uint16_t triggerHandle, std::uint16_t data);
    virtual void FireTriggerAvail(std::uint16_t count);
    virtual void FireTriggerData(std::uint16_t triggerHandle);
    virtual void FireTriggerStatus(std::uint16_t triggerHandle);
    virtual void FireTriggerTimer(std::uint16_t triggerHandle);
    virtual void UpdateHandlerFlags();
    virtual void FireTriggerLineError(std::uint16_t error, bool lineBreak);
    virtual void FireTriggerModemStatus();
    virtual void FireTriggerOutbuffFree();
    virtual void FireTriggerOutbuffUsed();
    virtual void FireTriggerOutSent();
    virtual void FireWaitChar(char c);
    virtual void CloseNow();
    virtual void ProcessCommunications();

    // Notifications and the open sequence (overridden by the network port).
    virtual void NotifyOpened();
    virtual void NotifyClosed();
    virtual void NotifyClosing();
    virtual void OpenNow();

protected:
    void Loaded() override;

    // The procedure of the hidden window: dispatcher events and the deferred close.
    TLResult ComWindowProc(TWnd wnd, std::uint32_t msg, TWParam wParam, TLParam lParam);
    // Replaces the procedure of the hidden window (the network port's hook). The hook passes
    // what it does not handle to ComWindowProc. Cleared when the window is destroyed.
    void SetComWindowHook(std::function<TLResult(TWnd, std::uint32_t, TWParam, TLParam)> hook) {
        windowHook_ = std::move(hook);
    }

    void SetPortState(TPortState state) { portState_ = state; }
    // While held, dispatcher events do not reach the application (the bytes stay for the
    // port's other users): the network port holds them while it negotiates with a proxy.
    void HoldEvents(bool hold) { eventsHeld_ = hold; }
    void AllowDeviceLayer(TDeviceLayer layer) { allowedLayers_ |= DeviceLayerBit(layer); }
    bool IsOpenState() const { return portState_ == TPortState::Open; }
    bool Force() const { return force_; }
    // The raw store behind UseMSRShadow, for the setter overrides.
    void StoreUseMSRShadow(bool value) { useMSRShadow_ = value; }
    // True while the open sequence runs (a close asked for meanwhile waits for its end).
    bool OpenInProgress() const { return openInProgress_; }
    // A close was asked for while the open sequence runs.
    bool CloseAfterOpen() const { return closeAfterOpen_; }
    // Raises the exception of a negative code (none while loading); returns the code.
    std::int32_t Check(std::int32_t code) const { return CheckErrorCode(this, code); }

private:
    void ApplyFlowThresholds(bool hardware);
    void TraceCommand(TTraceLogState value);
    void LogCommand(TTraceLogState value);
    void FinishClose();
    void FreeDispatcher();
    void RunDeferredOpen();
    void NotifyUsers(std::uint32_t msg, TPortCallbackEvent event);
    static bool IsTriggerMessage(std::uint32_t msg);

    std::string name_;
    std::intptr_t tag_ = 0;

    TDeviceLayer deviceLayer_ = dlWin32;
    std::uint16_t comNumber_ = 0;
    std::int32_t baud_ = 19200;
    TParity parity_ = pNone;
    std::uint16_t dataBits_ = 8;
    std::uint16_t stopBits_ = 1;
    std::uint16_t inSize_ = 4096;
    std::uint16_t outSize_ = 4096;
    bool open_ = false;
    bool promptForPort_ = true;
    bool autoOpen_ = true;
    std::uint16_t commNotificationLevel_ = 10;
    TTapiMode tapiMode_ = tmAuto;
    bool rs485Mode_ = false;
    bool dtr_ = true;
    bool rts_ = true;
    std::uint16_t bufferFull_ = 0;
    std::uint16_t bufferResume_ = 0;
    THWFlowOptionSet hwFlowOptions_ = 0;
    TSWFlowOptions swFlowOptions_ = swfNone;
    std::uint8_t xonChar_ = 17;
    std::uint8_t xoffChar_ = 19;
    TTraceLogState tracing_ = tlOff;
    std::uint32_t traceSize_ = 10000;
    std::string traceName_ = "DADE.TRC";
    bool traceHex_ = true;
    bool traceAllHex_ = false;
    TTraceLogState logging_ = tlOff;
    std::uint32_t logSize_ = 10000;
    std::string logName_ = "DADE.LOG";
    bool logHex_ = true;
    bool logAllHex_ = false;
    bool useMSRShadow_ = true;
    bool useEventWord_ = true;

    TPortState portState_ = TPortState::Closed;
    bool force_ = false;
    bool openPending_ = false;
    bool forceOpen_ = false;
    bool openInProgress_ = false;
    bool closeAfterOpen_ = false;
    bool closePortPending_ = false;
    int firingEvents_ = 0;
    bool eventsHeld_ = false;
    bool destroying_ = false;
    std::unique_ptr<TDizBaseDispatcher> dispatcher_;
    TWnd comWindow_ = 0;
    std::function<TLResult(TWnd, std::uint32_t, TWParam, TLParam)> windowHook_;
    TDeviceLayers allowedLayers_ = DeviceLayerBit(dlWin32);
    std::vector<std::unique_ptr<TPortUserRecord>> users_;
    TTriggerSaveArea saveArea_;
    bool copyTriggers_ = false;
    std::int32_t availLength_ = 1;
    std::uint8_t threadBoost_ = 0;
    void* replyTerminal_ = nullptr;
    TDispatcherFactory factory_;
};

template <class Fn>
TTriggerEventProperty<Fn>& TTriggerEventProperty<Fn>::operator=(Fn fn) {
    fn_ = std::move(fn);
    owner_.UpdateHandlerFlags();
    return *this;
}

// The first port found in the component or, when the component is not a port, nothing (the
// components of this system keep no list of what they own).
TDizCustomComPort* FindComPort(TDizBaseComponent* component);

}  // namespace vantor
