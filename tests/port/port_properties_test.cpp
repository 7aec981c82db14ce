// Port component behaviour that needs no real device: property defaults and setters closed
// and open, the open and close sequences, users, the prompt hook, Loaded and Assign. The open
// port runs on the scripted device layer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errors/error_codes.h"
#include "port/winsock_port.h"
#include "port_test_support.h"

namespace vantor::porttest {
namespace {

using TPortState = TDizCustomComPort::TPortState;

class PortProperties : public TPortTest {};

// Each default is read into one table of int64 values, with enums and bools widened, so a failing
// row is named by its property through the streamed name; the string defaults and the handler and
// dispatcher checks follow the table.
TEST_F(PortProperties, DefaultsMatchThePublishedValues) {
    TDizWinsockPort port;
    struct TRow {
        const char* name;
        std::int64_t actual;
        std::int64_t expected;
    };
    const TRow rows[] = {
        {"DeviceLayer", port.DeviceLayer(), dlWin32},
        {"ComNumber", port.ComNumber(), 0},
        {"Baud", port.Baud(), 19200},
        {"Parity", port.Parity(), pNone},
        {"DataBits", port.DataBits(), 8},
        {"StopBits", port.StopBits(), 1},
        {"InSize", port.InSize(), 4096},
        {"OutSize", port.OutSize(), 4096},
        {"Open", port.Open(), false},
        {"PromptForPort", port.PromptForPort(), true},
        {"AutoOpen", port.AutoOpen(), true},
        {"CommNotificationLevel", port.CommNotificationLevel(), 10},
        {"TapiMode", port.TapiMode(), tmAuto},
        {"RS485Mode", port.RS485Mode(), false},
        {"DTR", port.DTR(), true},
        {"RTS", port.RTS(), true},
        {"BufferFull", port.BufferFull(), 0},
        {"BufferResume", port.BufferResume(), 0},
        {"HWFlowOptions", port.HWFlowOptions(), 0},
        {"SWFlowOptions", port.SWFlowOptions(), swfNone},
        {"XOnChar", port.XOnChar(), 17},
        {"XOffChar", port.XOffChar(), 19},
        {"Tracing", port.Tracing(), tlOff},
        {"TraceSize", port.TraceSize(), 10000},
        {"TraceHex", port.TraceHex(), true},
        {"TraceAllHex", port.TraceAllHex(), false},
        {"Logging", port.Logging(), tlOff},
        {"LogSize", port.LogSize(), 10000},
        {"LogHex", port.LogHex(), true},
        {"LogAllHex", port.LogAllHex(), false},
        {"UseMSRShadow", port.UseMSRShadow(), true},
        {"UseEventWord", port.UseEventWord(), true},
        {"WsLocalAddressIndex", port.WsLocalAddressIndex(), 0},
        {"WsMode", port.WsMode(), wsClient},
        {"WsTelnet", port.WsTelnet(), true},
        {"SocksPort", port.WsSocksServerInfo().Port(), 0},
        {"SocksVersion", port.WsSocksServerInfo().SocksVersion(), svNone},
        {"AvailLength", port.AvailLength(), 1},
    };
    // Streaming row.name into the failure message tells which property differs, since every row
    // shares one EXPECT.
    for (const TRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
    EXPECT_EQ(port.TraceName(), "DADE.TRC");
    EXPECT_EQ(port.LogName(), "DADE.LOG");
    EXPECT_EQ(port.WsPort(), "telnet");
    EXPECT_EQ(port.WsAddress(), "");
    EXPECT_EQ(port.Version(), "v4.07");
    // A new port has no OnTriggerAvail handler and no dispatcher, because nothing has opened it
    // yet.
    EXPECT_FALSE(port.OnTriggerAvail);
    EXPECT_EQ(port.CurrentDispatcher(), nullptr);
}

// Setters on a closed port: each row changes something and checks the stored result.
TEST_F(PortProperties, ClosedSettersClampAndAdjust) {
    // Each row pairs a change with a check, so a row can set several properties in order and then
    // look at what the setters derived.
    struct TRow {
        const char* name;
        std::function<void(TDizWinsockPort&)> change;
        std::function<void(TDizWinsockPort&)> check;
    };
    const std::vector<TRow> rows = {
        {"BufferFull above InSize is cut to 90 %", [](auto& p) { p.SetBufferFull(5000); },
         [](auto& p) { EXPECT_EQ(p.BufferFull(), 4500); }},
        {"BufferResume above BufferFull becomes 10 % of it",
         [](auto& p) {
             // BufferFull is set first so the 3000 asked for resume is above it; 10 % of 2000
             // gives 200.
             p.SetBufferFull(2000);
             p.SetBufferResume(3000);
         },
         [](auto& p) { EXPECT_EQ(p.BufferResume(), 200); }},
        {"TraceSize is at most 4000000", [](auto& p) { p.SetTraceSize(5000000); },
         [](auto& p) { EXPECT_EQ(p.TraceSize(), 4000000u); }},
        {"LogSize is at most 16000000", [](auto& p) { p.SetLogSize(20000000); },
         [](auto& p) { EXPECT_EQ(p.LogSize(), 16000000u); }},
        {"RS485Mode drops RTS flow and CTS handshaking and RTS",
         [](auto& p) {
             // RS485 mode removes hwfUseRTS and hwfRequireCTS but keeps hwfUseDTR and
             // hwfRequireDSR, and it lowers RTS as well.
             p.SetHWFlowOptions(hwfUseDTR | hwfUseRTS | hwfRequireCTS | hwfRequireDSR);
             p.SetRS485Mode(true);
         },
         [](auto& p) {
             EXPECT_EQ(p.HWFlowOptions(), hwfUseDTR | hwfRequireDSR);
             EXPECT_FALSE(p.RTS());
             EXPECT_TRUE(p.RS485Mode());
         }},
        {"RTS flow ends RS485Mode",
         [](auto& p) {
             // The order matters: RS485 goes on first, then RTS flow control switches it off
             // again.
             p.SetRS485Mode(true);
             p.SetHWFlowOptions(hwfUseRTS);
         },
         [](auto& p) { EXPECT_FALSE(p.RS485Mode()); }},
        {"hardware flow defaults the thresholds to 90 % and 10 %",
         [](auto& p) { p.SetHWFlowOptions(hwfUseDTR); },
         [](auto& p) {
             // With InSize 4096, 90 % is 3686.4 and 10 % is 409.6, and both are cut down to whole
             // numbers.
             EXPECT_EQ(p.BufferFull(), 3686);
             EXPECT_EQ(p.BufferResume(), 409);
         }},
        {"software flow defaults the thresholds to 75 % and 25 %",
         [](auto& p) { p.SetSWFlowOptions(swfBoth); },
         [](auto& p) {
             // With InSize 4096, 75 % gives 3072 and 25 % gives 1024, with no rounding needed.
             EXPECT_EQ(p.BufferFull(), 3072);
             EXPECT_EQ(p.BufferResume(), 1024);
         }},
        {"closed Tracing stores only tlOn and tlOff",
         [](auto& p) {
             // On a closed port tlPause is stored as tlOff, while tlOn for logging is kept as
             // given.
             p.SetTracing(tlPause);
             p.SetLogging(tlOn);
         },
         [](auto& p) {
             EXPECT_EQ(p.Tracing(), tlOff);
             EXPECT_EQ(p.Logging(), tlOn);
         }},
        {"dlWinsock turns telephony and the modem shadow off",
         [](auto& p) { p.SetDeviceLayer(dlWinsock); },
         [](auto& p) {
             EXPECT_EQ(p.DeviceLayer(), dlWinsock);
             EXPECT_EQ(p.TapiMode(), tmOff);
             EXPECT_FALSE(p.UseMSRShadow());
         }},
        {"back to dlWin32 gives TapiMode tmAuto",
         [](auto& p) {
             // Going back to dlWin32 sets TapiMode to tmAuto even though the earlier switch to
             // dlWinsock had set it to tmOff.
             p.SetDeviceLayer(dlWinsock);
             p.SetDeviceLayer(dlWin32);
         },
         [](auto& p) { EXPECT_EQ(p.TapiMode(), tmAuto); }},
        {"network texts are trimmed",
         [](auto& p) {
             // Leading and trailing spaces and tabs are removed from both the address and the port
             // text.
             p.SetWsAddress("  example.org \t");
             p.SetWsPort(" 2323 ");
         },
         [](auto& p) {
             EXPECT_EQ(p.WsAddress(), "example.org");
             EXPECT_EQ(p.WsPort(), "2323");
         }},
        {"file names keep at most 255 characters",
         [](auto& p) { p.SetTraceName(std::string(300, 'x')); },
         [](auto& p) { EXPECT_EQ(p.TraceName().size(), 255u); }},
    };
    // Every row gets a new port, so settings from one row cannot leak into the next, and
    // SCOPED_TRACE labels any failure with the row name.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TDizWinsockPort port;
        row.change(port);
        row.check(port);
    }
}

TEST_F(PortProperties, SerialOnlyPortRefusesTheNetworkLayer) {
    // The base class takes no network layer, so asking for dlWinsock leaves dlWin32 in place.
    TDizCustomComPort port;
    port.SetDeviceLayer(dlWinsock);
    EXPECT_EQ(port.DeviceLayer(), dlWin32);
    // A layer this class cannot open is refused at open time as well.
    TDizCustomComPort other;
    // A ComNumber is set so the failure cannot come from an unset port, and the null factory
    // leaves no layer that tmOn could use.
    other.SetComNumber(1);
    other.SetDispatcherFactory(nullptr);
    other.SetTapiMode(tmOn);
    EXPECT_EQ(RaisedCode([&] { other.SetOpen(true); }), errNoDeviceLayer);
    // The refused open leaves Open false.
    EXPECT_FALSE(other.Open());
}

// Setters on an open port reach the dispatcher.
TEST_F(PortProperties, OpenSettersReachTheDispatcher) {
    struct TRow {
        const char* name;
        // act receives the open port and the TFakeDeviceLayer that the factory made for it, so it
        // can compare property values with what reached the layer.
        std::function<void(TDizWinsockPort&, TFakeDeviceLayer&)> act;
    };
    const std::vector<TRow> rows = {
        {"DTR is refused while it is under hardware flow control",
         [](auto& p, auto& layer) {
             p.SetHWFlowOptions(hwfUseDTR);
             // The number of line calls is counted before the refused SetDTR, so the check
             // afterwards proves no line call was made.
             const auto calls = layer.LineFunctionCalls().size();
             p.SetDTR(false);
             EXPECT_TRUE(p.DTR());
             EXPECT_EQ(layer.LineFunctionCalls().size(), calls);
         }},
        {"DTR off without flow control lowers the line",
         [](auto& p, auto& layer) {
             p.SetDTR(false);
             EXPECT_FALSE(p.DTR());
             ASSERT_FALSE(layer.LineFunctionCalls().empty());
             // Only the last line call is checked, because opening the port may already have made
             // earlier ones.
             EXPECT_EQ(layer.LineFunctionCalls().back(), LineClrDTR);
         }},
        {"Baud reaches the line settings",
         [](auto& p, auto& layer) {
             p.SetBaud(9600);
             // The layer stores the baud as a code, and BaudFromCode turns it back into 9600.
             EXPECT_EQ(BaudFromCode(layer.DeviceSettings().BaudRate), 9600u);
         }},
        {"UseEventWord switches option bit 4",
         [](auto& p, auto& layer) {
             // The bit is already set right after open, since UseEventWord defaults to true.
             EXPECT_NE(layer.OptionWord() & EventWordOptionBit, 0u);
             p.SetUseEventWord(false);
             EXPECT_EQ(layer.OptionWord() & EventWordOptionBit, 0u);
         }},
        {"trace commands: on, pause, resume, clear, off",
         [](auto& p, auto& layer) {
             // Pause keeps tlPause as the property but stops the layer's trace. Clear is a
             // command, not a state, so the property goes back to tlOn. Off ends both.
             p.SetTracing(tlOn);
             EXPECT_TRUE(layer.Tracing());
             p.SetTracing(tlPause);
             EXPECT_EQ(p.Tracing(), tlPause);
             EXPECT_FALSE(layer.Tracing());
             p.SetTracing(tlOn);
             EXPECT_TRUE(layer.Tracing());
             p.SetTracing(tlClear);
             EXPECT_EQ(p.Tracing(), tlOn);
             p.SetTracing(tlOff);
             EXPECT_EQ(p.Tracing(), tlOff);
             EXPECT_FALSE(layer.Tracing());
         }},
        {"a paused trace stays off after a new TraceSize",
         [](auto& p, auto& layer) {
             p.SetTracing(tlOn);
             p.SetTracing(tlPause);
             // A new TraceSize on a paused trace drops it to tlOff instead of resuming it.
             p.SetTraceSize(500);
             EXPECT_EQ(p.Tracing(), tlOff);
             EXPECT_FALSE(layer.Tracing());
         }},
        {"a running log restarts with a new LogSize",
         [](auto& p, auto& layer) {
             // Unlike the paused trace above, a running log is turned on again after the size
             // change.
             p.SetLogging(tlOn);
             p.SetLogSize(500);
             EXPECT_EQ(p.Logging(), tlOn);
             EXPECT_TRUE(layer.Logging());
         }},
        {"network settings cannot change while open; the same value is fine",
         [](auto& p, auto&) {
             EXPECT_EQ(RaisedCode([&] { p.SetWsAddress("elsewhere"); }), errSocketConnected);
             EXPECT_EQ(RaisedCode([&] { p.SetWsPort("99"); }), errSocketConnected);
             EXPECT_EQ(RaisedCode([&] { p.SetWsMode(wsServer); }), errSocketConnected);
             // Setting the address to the value it already has raises nothing, so only real
             // changes are refused while open.
             EXPECT_EQ(RaisedCode([&] { p.SetWsAddress(p.WsAddress()); }), NothingRaised);
         }},
        {"DeviceLayer is ignored while open",
         [](auto& p, auto&) {
             p.SetDeviceLayer(dlWinsock);
             EXPECT_EQ(p.DeviceLayer(), dlWin32);
         }},
    };
    // Every row opens COM3 on a new port with its own factory and closes it at the end. A failing
    // ASSERT inside the loop ends the whole test, so later rows are skipped.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TDizWinsockPort port;
        TFakeLayerFactory factory(port);
        port.SetComNumber(3);
        port.SetOpen(true);
        ASSERT_TRUE(port.Open());
        ASSERT_NE(factory.Last(), nullptr);
        row.act(port, *factory.Last());
        port.SetOpen(false);
        EXPECT_FALSE(port.Open());
    }
}

TEST_F(PortProperties, OpenAndCloseTellTheUsersInOrder) {
    TDizWinsockPort port;
    TFakeLayerFactory factory(port);
    port.SetComNumber(4);

    std::vector<std::string> heard;
    // The callback and the window procedure capture nothing, so they reach the list through this
    // static pointer, which is set to null again at the end.
    static std::vector<std::string>* record = nullptr;
    record = &heard;
    const TPortCallback callback = [](void* owner, TDizCustomComPort&, TPortCallbackEvent event) {
        record->push_back(std::string(static_cast<const char*>(owner)) + ":" +
                          std::to_string(event));
    };
    // The owner pointer "cb" comes back as the first argument, so each callback entry reads "cb:"
    // followed by the event number.
    port.AddUserCallback(callback, const_cast<char*>("cb"));
    RegisterWindowClass("PortTestUser", [](TWnd, std::uint32_t msg, TWParam, TLParam) {
        // Messages outside the port's open to closing range are ignored, so only port notices
        // reach the list.
        if (msg >= MsgPortOpened && msg <= MsgPortClosing)
            record->push_back("wnd:" + std::to_string(msg));
        return TLResult{0};
    });
    const TWnd window = CreateWindowOfClass("PortTestUser");
    port.AddUserWindow(window);
    port.OnPortOpen = [&](TDizCustomComPort&) { heard.push_back("opened"); };
    port.OnPortClose = [&](TDizCustomComPort&) { heard.push_back("closed"); };

    port.SetOpen(true);
    // The factory count of 1 shows that the second SetOpen(true) made no new layer.
    port.SetOpen(true);  // a second true opens nothing
    EXPECT_EQ(factory.Created(), 1);
    // ComNumber 4 is opened through the device path form of the name.
    EXPECT_EQ(factory.Last()->OpenedName(), "\\\\.\\COM4");
    port.SetOpen(false);
    port.SetOpen(false);  // nothing to close
    // Users are told last to first; the port's own event comes after them.
    const std::vector<std::string> expected = {"wnd:32264", "cb:0",      "opened", "wnd:32266",
                                               "cb:1",      "wnd:32265", "cb:2",   "closed"};
    // On open there is one notice per user, window first because it was added last, then
    // OnPortOpen. On close each user gets two notices in turn before OnPortClose.
    EXPECT_EQ(heard, expected);

    port.RemoveUserWindow(window);
    // The callback is removed with a null owner although it was added with "cb", and UserCount 0
    // shows it is still found.
    port.RemoveUserCallback(callback, nullptr);
    EXPECT_EQ(port.UserCount(), 0u);
    DestroyWindow(window);
    // The static is cleared so it does not point at a vector that is about to be destroyed.
    record = nullptr;
}

TEST_F(PortProperties, FailedOpensLeaveThePortClosed) {
    struct TRow {
        const char* name;
        std::int32_t result;
        std::int32_t systemError;
        std::int32_t expected;
    };
    // Each row gives the result and system error the layer reports at open, and the error code the
    // port is expected to raise for them.
    const TRow rows[] = {
        {"in use", -1, 5, errPortAlreadyOpen},
        {"no such device", -1, 2, errBadPortId},
        {"no such path", -1, 3, errBadPortId},
        {"out of memory", -8, 8, errInsufficientMemory},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        TDizWinsockPort port;
        TFakeLayerFactory factory(port);
        // prepare_ runs on each layer the factory creates, so here every open fails in the way the
        // row asks.
        factory.prepare_ = [&](TFakeDeviceLayer& layer) {
            layer.FailOpen(row.result, row.systemError);
        };
        port.SetComNumber(5);
        bool raised = false;
        try {
            port.SetOpen(true);
        } catch (const EDizException& e) {
            raised = true;
            EXPECT_EQ(e.ErrorCode(), row.expected);
        } catch (const std::exception&) {
            // Only the out-of-memory row may arrive as a plain std::exception, which is why the
            // check compares with errInsufficientMemory.
            raised = true;  // the I/O family for the system errors
            EXPECT_EQ(row.expected, errInsufficientMemory);
        }
        EXPECT_TRUE(raised);
        EXPECT_FALSE(port.Open());
        EXPECT_EQ(port.PortState(), TPortState::Closed);
        // After a failed open the state is Closed and no dispatcher remains.
        EXPECT_EQ(port.CurrentDispatcher(), nullptr);
        // A second attempt starts from scratch.
        factory.prepare_ = nullptr;
        // With prepare_ cleared the open succeeds. A count of 2 shows the failed layer was created
        // and then thrown away.
        port.SetOpen(true);
        EXPECT_TRUE(port.Open());
        EXPECT_EQ(factory.Created(), 2);
    }
}

TEST_F(PortProperties, PromptForPortHook) {
    struct TRow {
        const char* name;
        bool promptForPort;
        std::function<bool(int&)> prompt;
        std::int32_t expectedCode;  // NothingRaised: opens
        std::uint16_t expectedCom;
    };
    // Every row leaves ComNumber at 0, so whether the port opens depends only on the prompt.
    const std::vector<TRow> rows = {
        {"no prompt wanted", false, nullptr, errNoPortSelected, 0},
        {"no dialog installed acts as cancelled", true, nullptr, errNoPortSelected, 0},
        {"the user cancels", true, [](int&) { return false; }, errNoPortSelected, 0},
        {"the user picks COM12", true,
         [](int& n) {
             n = 12;
             return true;
         },
         NothingRaised, 12},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The prompt hook applies to every port, and nullptr means no dialog is installed.
        SetPortSelectPrompt(row.prompt);
        TDizWinsockPort port;
        TFakeLayerFactory factory(port);
        port.SetPromptForPort(row.promptForPort);
        // RaisedCode returns NothingRaised when SetOpen throws nothing, which is how the last row
        // expects an open.
        const std::int32_t code = RaisedCode([&] { port.SetOpen(true); });
        EXPECT_EQ(code, row.expectedCode);
        EXPECT_EQ(port.Open(), row.expectedCode == NothingRaised);
        // The number the user picks is kept in ComNumber, and stays 0 when no port is chosen.
        EXPECT_EQ(port.ComNumber(), row.expectedCom);
        if (row.expectedCode == NothingRaised) {
            EXPECT_EQ(factory.Last()->OpenedName(), "\\\\.\\COM12");
        } else {
            // When no port is chosen no layer is created at all.
            EXPECT_EQ(factory.Created(), 0);
        }
    }
    // The text the user sees for a refused prompt.
    SetPortSelectPrompt(nullptr);
    // A new port has ComNumber 0 and PromptForPort true, so with no dialog the open raises
    // ENoPortSelected.
    TDizWinsockPort port;
    try {
        port.SetOpen(true);
        ADD_FAILURE() << "no exception";
    } catch (const ENoPortSelected& e) {
        EXPECT_STREQ(e.what(), "The ComNumber property of the ZEzaDarAzev has not been set");
    }
    // A dialog confirmed with nothing chosen raises its conversion error; the port stays closed.
    SetPortSelectPrompt(
        [](int&) -> bool { throw EConvertError("'' is not a valid integer value"); });
    // An exception thrown by the dialog passes through SetOpen unchanged, and the port stays
    // closed.
    EXPECT_THROW(port.SetOpen(true), EConvertError);
    EXPECT_FALSE(port.Open());
}

TEST_F(PortProperties, DispatcherOpensOnDemandOnlyWithAutoOpen) {
    TDizWinsockPort port;
    TFakeLayerFactory factory(port);
    port.SetComNumber(6);
    port.SetAutoOpen(false);
    // With AutoOpen off, Dispatcher() returns null instead of opening the port.
    EXPECT_EQ(port.Dispatcher(), nullptr);
    EXPECT_EQ(RaisedCode([&] { port.PutByte('x'); }), errPortNotOpen);
    // Empty text returns before the port is needed, so no errPortNotOpen is raised.
    EXPECT_NO_THROW(port.PutText(""));  // nothing to send
    port.SetAutoOpen(true);
    // With AutoOpen on, asking for the dispatcher opens the port.
    EXPECT_NE(port.Dispatcher(), nullptr);
    EXPECT_TRUE(port.Open());
    port.PutText("hi");
    port.PutByte('!');
    // PutText and PutByte write to the same layer, and the bytes arrive in the order they were
    // sent.
    EXPECT_EQ(factory.Last()->WrittenText(), "hi!");
}

TEST_F(PortProperties, LoadedOpensWhatWasStoredAsOpen) {
    // The recorder collects the error messages that are shown instead of raised, and it is checked
    // after the second block.
    TExceptionRecorder errors;
    {
        TDizWinsockPort port;
        TFakeLayerFactory factory(port);
        port.SetLoading(true);
        port.SetComNumber(7);
        // While loading, SetOpen(true) only records the wish, so no dispatcher exists yet.
        port.SetOpen(true);
        EXPECT_EQ(port.CurrentDispatcher(), nullptr);  // only recorded while loading
        // Ending the load carries out the open that was recorded.
        port.SetLoading(false);
        EXPECT_TRUE(port.Open());
        EXPECT_NE(port.CurrentDispatcher(), nullptr);
    }
    {
        // A failing open in Loaded is shown, not raised; the port stays closed.
        TDizWinsockPort port;
        TFakeLayerFactory factory(port);
        // This is the same failure as the "in use" row of the failed-open test.
        factory.prepare_ = [](TFakeDeviceLayer& layer) { layer.FailOpen(-1, 5); };
        port.SetLoading(true);
        port.SetComNumber(7);
        port.SetOpen(true);
        port.SetLoading(false);
        EXPECT_FALSE(port.Open());
        // The failed open produces exactly one message and no exception.
        ASSERT_EQ(errors.Messages().size(), 1u);
    }
}

TEST_F(PortProperties, AssignCopiesTheSettings) {
    TDizWinsockPort source;
    source.SetComNumber(9);
    source.SetBaud(57600);
    source.SetParity(pEven);
    source.SetDataBits(7);
    source.SetStopBits(2);
    source.SetHWFlowOptions(hwfUseRTS);
    source.SetTraceName("x.trc");
    source.SetLogging(tlOn);
    source.SetAutoOpen(false);
    source.SetCommNotificationLevel(3);
    source.SetTapiMode(tmOff);
    // A trigger handler and a user are added so that the copy can be checked for both.
    source.OnTriggerAvail = [](TDizCustomComPort&, std::uint16_t) {};
    source.AddUserCallback([](void*, TDizCustomComPort&, TPortCallbackEvent) {}, nullptr);

    TDizWinsockPort copy;
    copy.Assign(source);
    EXPECT_EQ(copy.ComNumber(), 9);
    EXPECT_EQ(copy.Baud(), 57600);
    EXPECT_EQ(copy.Parity(), pEven);
    EXPECT_EQ(copy.DataBits(), 7);
    EXPECT_EQ(copy.StopBits(), 2);
    EXPECT_EQ(copy.HWFlowOptions(), hwfUseRTS);
    // BufferFull was set from the hardware-flow defaults, and the copy must hold the same value.
    EXPECT_EQ(copy.BufferFull(), source.BufferFull());
    EXPECT_EQ(copy.TraceName(), "x.trc");
    EXPECT_EQ(copy.Logging(), tlOn);
    EXPECT_FALSE(copy.AutoOpen());
    EXPECT_EQ(copy.TapiMode(), tmOff);
    EXPECT_TRUE(static_cast<bool>(copy.OnTriggerAvail));
    EXPECT_EQ(copy.UserCount(), 1u);
    EXPECT_EQ(copy.CommNotificationLevel(), 10);  // not copied
    // Assign copies settings only and does not open the copy.
    EXPECT_FALSE(copy.Open());
}

TEST_F(PortProperties, TraceAndLogAreWrittenWhenThePortCloses) {
    TTempDir dir;
    TDizWinsockPort port;
    TFakeLayerFactory factory(port);
    port.SetComNumber(8);
    port.SetTraceName(dir.File("port.trc"));
    port.SetLogName(dir.File("port.log"));
    // Both are switched on while the port is closed, where tlOn is kept.
    port.SetTracing(tlOn);
    port.SetLogging(tlOn);
    port.SetOpen(true);
    port.PutText("AB");
    // Closing writes both files and turns Tracing and Logging back to tlOff.
    port.SetOpen(false);
    EXPECT_EQ(port.Tracing(), tlOff);
    EXPECT_EQ(port.Logging(), tlOff);
    const std::string trace = ReadFile(dir.File("port.trc"));
    // The trace holds a transmit entry with the sent text.
    EXPECT_NE(trace.find("Transmit:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("AB"), std::string::npos) << trace;
    EXPECT_FALSE(ReadFile(dir.File("port.log")).empty());

    // A trace file that cannot be written does not keep the port open.
    port.SetTraceName(dir.File("missing/folder/port.trc"));
    // Tracing has to be switched on again because the close above turned it off.
    port.SetTracing(tlOn);
    port.SetOpen(true);
    port.PutText("CD");
    // Writing the trace fails and the close throws, yet the port still ends closed with no
    // dispatcher.
    EXPECT_ANY_THROW(port.SetOpen(false));
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.CurrentDispatcher(), nullptr);
}

TEST_F(PortProperties, TimersAndTriggerEventsThroughTheWindow) {
    TDizWinsockPort port;
    TFakeLayerFactory factory(port);
    port.SetComNumber(10);
    port.SetOpen(true);
    std::vector<std::uint16_t> fired;
    std::vector<std::uint16_t> messages;
    port.OnTrigger = [&](TDizCustomComPort&, std::uint16_t msg, std::uint16_t, std::uint16_t) {
        messages.push_back(msg);
    };
    port.OnTriggerTimer = [&](TDizCustomComPort&, std::uint16_t handle) {
        fired.push_back(handle);
    };
    // A handle greater than 0 means AddTimer succeeded.
    const std::int32_t timer = port.AddTimer();
    ASSERT_GT(timer, 0);
    port.ArmTimer(timer, 1, true);
    TFakeDeviceLayer& layer = *factory.Last();
    // Each poll runs a timer status pass of the layer, because the timer fires only when such a
    // pass notices it.
    EXPECT_TRUE(WaitUntil([&] {
        layer.TimerStatusPass();
        return !fired.empty();
    }));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], timer);
    // The timer is reported to OnTrigger as MsgTriggerTimer as well as to OnTriggerTimer.
    EXPECT_EQ(messages, std::vector<std::uint16_t>{MsgTriggerTimer});
    // Arming handle 1 is expected to be refused with errBadTriggerHandle.
    EXPECT_EQ(RaisedCode([&] { port.ArmTimer(1, 1, true); }), errBadTriggerHandle);

    // Received bytes announced to OnTriggerAvail, read inside the event.
    std::string got;
    port.OnTriggerAvail = [&](TDizCustomComPort& p, std::uint16_t count) {
        std::string bytes(count, '\0');
        // The count announced must be fully readable inside the event. An ASSERT here only returns
        // from the handler.
        ASSERT_EQ(p.Dispatcher()->GetBlock(bytes.data(), count), count);
        got += bytes;
    };
    layer.PushReceived("hello");
    // One service pass delivers the pushed bytes to OnTriggerAvail, so "hello" can be checked
    // right away.
    layer.ServicePass();
    EXPECT_EQ(got, "hello");
}

}  // namespace
}  // namespace vantor::porttest
