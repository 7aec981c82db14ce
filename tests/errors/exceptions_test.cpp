// The exception tree and the mapping from an error code to its class.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "errors/components.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "errors/messages.h"

namespace vantor {
namespace {

// What CheckErrorCode raised for a code (with a component that is not loading).
struct Raised {
    // typeid(void) marks that nothing was raised.
    std::type_index type = typeid(void);
    std::int32_t errorCode = 0;  // for the classes that carry one
    std::string message;
};

// Catches the two classes that carry an error code first, then any other Exception with code 0;
// EInOutError needs its own clause because it is not under EDizException, and a type outside
// Exception escapes and fails the test.
Raised RaisedFor(std::int32_t code) {
    const TDizBaseComponent port;
    try {
        CheckErrorCode(&port, code);
    } catch (const EDizException& e) {
        return {typeid(e), e.ErrorCode(), e.Message()};
    } catch (const EInOutError& e) {
        return {typeid(e), e.ErrorCode(), e.Message()};
    } catch (const Exception& e) {
        return {typeid(e), 0, e.Message()};
    }
    ADD_FAILURE() << "code " << code << " raised nothing";
    return {};
}

TEST(CheckErrorCode, CodeToClass) {
    struct Case {
        std::int32_t code;
        std::type_index type;
        std::int32_t errorCode;
        std::optional<std::string> message;  // none: the system's text (checked elsewhere)
    };
    // Codes without a class of their own raise EDizException with this text and error code 0.
    const std::string generic(GenericDizExceptionText);
    // Several codes share a class and keep their own number, such as -7003 and -7012 as EInternal;
    // the I/O family carries the code with its sign flipped, -7 giving 7.
    const Case cases[] = {
        {errPortInUse, typeid(EHardware), -2005, "ie_Hardware - Specified comport in use"},
        {errNoPortSelected, typeid(ENoPortSelected), -2011,
         "The ComNumber property of the ZEzaDarAzev has not been set"},
        {errBadArgument, typeid(EBadArgument), -1002, "Bad argument passed to function"},
        {errNotWithWinsock, typeid(ECannotUseWithWinSock), -1009, std::nullopt},
        {errBaseAddressNotSet, typeid(EBaseAddressNotSet), -3010, "Base address not set"},
        {errBadTriggerHandle, typeid(EBadTriggerHandle), -5003, "Bad trigger handle"},
        {errInternal, typeid(EInternal), -1006, "Internal error creating window class"},
        {-7003, typeid(EInternal), -7003, std::nullopt},
        {-7012, typeid(EInternal), -7012, std::nullopt},
        {-4008, typeid(EModemStatusMismatch), -4008, std::nullopt},
        {-7014, typeid(EBadFieldForIndex), -7014, std::nullopt},
        {-8070, typeid(EFaxPageError), -8070, std::nullopt},
        {-6006, typeid(EProtocol), -6006, std::nullopt},
        {-6008, typeid(EProtocol), -6008, std::nullopt},
        {-6009, typeid(EProtocol), -6009, std::nullopt},
        {-13801, typeid(ETapiAllocated), -13801, std::nullopt},
        {-13803, typeid(ETapiBearerModeUnavail), -13803, std::nullopt},
        {-13805, typeid(ETapiCallUnavail), -13805, std::nullopt},
        {-13848, typeid(ETapiInvalMessageID), -13848, std::nullopt},
        {-13850, typeid(ETapiInvalParam), -13850, std::nullopt},
        {-13886, typeid(ETapiNoMultipleInstance), -13886, std::nullopt},
        {-13928, typeid(ETapiBusy), -13928, std::nullopt},
        {-13942, typeid(ETapiTranslateFail), -13942, std::nullopt},
        {-13980, typeid(ERasLoadFail), -13980, std::nullopt},
        // The I/O family: positive error code; -8 is out of memory.
        {errFileAccessDenied, typeid(EInOutError), 5, "File access denied"},
        {errPathNotFound, typeid(EInOutError), 3, "Path not found"},
        {errGeneralFailure, typeid(EInOutError), 162, "General failure"},
        {-7, typeid(EInOutError), 7, MessageForCode(7)},
        {errInsufficientMemory, typeid(EOutOfMemory), 0, std::nullopt},
        // No class of their own: the generic exception, error code 0.
        {-1, typeid(EDizException), 0, generic},
        {errBadHandle, typeid(EDizException), 0, generic},
        {-163, typeid(EDizException), 0, generic},
        {errNotSupported, typeid(EDizException), 0, generic},
        {-4009, typeid(EDizException), 0, generic},
        {errStartStringEmpty, typeid(EDizException), 0, generic},
        {-6001, typeid(EDizException), 0, generic},
        {-13804, typeid(EDizException), 0, generic},
        {-13849, typeid(EDizException), 0, generic},
        {-13887, typeid(EDizException), 0, generic},
        {INT32_MIN, typeid(EDizException), 0, generic},
    };
    for (const Case& c : cases) {
        const Raised r = RaisedFor(c.code);
        // The type's name is printed so a wrong mapping shows which class came instead.
        EXPECT_EQ(r.type, c.type) << "code " << c.code << " raised " << r.type.name();
        EXPECT_EQ(r.errorCode, c.errorCode) << "code " << c.code;
        // Cases with no message check only class and code.
        if (c.message) {
            EXPECT_EQ(r.message, *c.message) << "code " << c.code;
        }
    }
}

// Reports whether the exception raised for the code is caught as Family; catch (...) turns any
// other type into false instead of letting it escape.
template <class Family>
bool CaughtAs(std::int32_t code) {
    try {
        RaiseForCode(code);
    } catch (const Family&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A leaf is caught by its family, by EDizException, by Exception and by std::exception, but not by
// an unrelated family; the I/O and memory classes reach Exception without passing through
// EDizException.
TEST(CheckErrorCode, FamiliesCatchTheirLeaves) {
    struct Case {
        std::int32_t code;
        bool (*caught)(std::int32_t);
        bool expected;
        const char* what;
    };
    const Case cases[] = {
        {errPortInUse, &CaughtAs<EOpenComm>, true, "EHardware as EOpenComm"},
        {errPortInUse, &CaughtAs<EDizException>, true, "EHardware as EDizException"},
        {errPortInUse, &CaughtAs<Exception>, true, "EHardware as Exception"},
        {errPortInUse, &CaughtAs<std::exception>, true, "EHardware as std::exception"},
        {errPortInUse, &CaughtAs<EGeneral>, false, "EHardware is not EGeneral"},
        {errBadArgument, &CaughtAs<EGeneral>, true, "EBadArgument as EGeneral"},
        {errPutBlockFailed, &CaughtAs<ESerialIO>, true, "EPutBlockFail as ESerialIO"},
        {-4001, &CaughtAs<EModem>, true, "EModemNotStarted as EModem"},
        {errNoMoreTriggers, &CaughtAs<ETrigger>, true, "ENoMoreTriggers as ETrigger"},
        {-6008, &CaughtAs<EProtocol>, true, "EProtocol"},
        {-7001, &CaughtAs<EINI>, true, "EKeyTooLong as EINI"},
        {-8001, &CaughtAs<EFax>, true, "EFaxBadFormat as EFax"},
        {-13942, &CaughtAs<ETapi>, true, "ETapiTranslateFail as ETapi"},
        {-13980, &CaughtAs<ERas>, true, "ERasLoadFail as ERas"},
        {errFileNotFound, &CaughtAs<EDizException>, false, "EInOutError is outside the tree"},
        {errInsufficientMemory, &CaughtAs<EDizException>, false, "EOutOfMemory is outside"},
        {errFileNotFound, &CaughtAs<Exception>, true, "EInOutError as Exception"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.caught(c.code), c.expected) << c.what;
    }
    // Checked at compile time: EInvalidProperty sits under EPacket, and the socket class is an
    // Exception outside the EDizException tree.
    static_assert(std::is_base_of_v<EPacket, EInvalidProperty>);
    static_assert(std::is_base_of_v<Exception, EDizSocketException>);
    static_assert(!std::is_base_of_v<EDizException, EDizSocketException>);
}

// The telephony leaves take -13801, -13802, -13803, -13805 .. -13848, -13850 .. -13886 in order,
// then eight single codes; each code gets its own leaf.
TEST(CheckErrorCode, TelephonyCodeSequence) {
    std::vector<std::int32_t> codes;
    // -13801 down to -13886 is 86 codes; leaving out the two gaps gives 84, and the eight single
    // codes bring the list to 92.
    for (std::int32_t code = -13801; code >= -13886; --code) {
        if (code != -13804 && code != -13849) {
            codes.push_back(code);
        }
    }
    ASSERT_EQ(codes.size(), 84u);
    for (std::int32_t code : {-13928, -13929, -13930, -13931, -13932, -13935, -13936, -13942}) {
        codes.push_back(code);
    }
    std::set<std::type_index> leaves;
    for (std::int32_t code : codes) {
        EXPECT_TRUE(CaughtAs<ETapi>(code)) << "code " << code;
        const Raised r = RaisedFor(code);
        // Each code raises a leaf, never the family class itself, and keeps its own number as the
        // error code.
        EXPECT_NE(r.type, std::type_index(typeid(ETapi))) << "code " << code;
        EXPECT_EQ(r.errorCode, code);
        leaves.insert(r.type);
    }
    // 92 distinct types for 92 codes means no two codes share a leaf.
    EXPECT_EQ(leaves.size(), 92u);
}

// Every negative code raises, and together they reach every leaf that the mapping names (all
// leaves but EInvalidProperty), EProtocol, the generic class and the two platform classes.
TEST(CheckErrorCode, EveryNegativeCodeRaises) {
    std::set<std::type_index> classes;
    // Runs all 32768 codes from -1 to -32768; only Exception is caught, so any other thrown type
    // fails the test.
    for (std::int32_t code = -1; code >= -32768; --code) {
        try {
            RaiseForCode(code);
        } catch (const Exception& e) {
            classes.insert(typeid(e));
        }
    }
    EXPECT_EQ(classes.size(), 160u + 4u);
    // EInvalidProperty can still be built directly, as the construction test does, but no code
    // reaches it.
    EXPECT_EQ(classes.count(typeid(EInvalidProperty)), 0u);
}

// A code comes back unchanged without raising when it is zero or positive, or when the component
// is loading whatever the code; with no component, only a negative code raises.
TEST(CheckErrorCode, ReturnsWithoutRaising) {
    TDizBaseComponent port;
    TDizBaseComponent loadingPort;
    loadingPort.SetLoading(true);
    struct Case {
        const TDizBaseComponent* component;
        std::int32_t code;
    };
    const Case cases[] = {
        {&port, 0},          {&port, 5},
        {nullptr, 0},        {nullptr, 9004},
        {&port, wsaENOBUFS}, {&port, INT32_MAX},
        {&loadingPort, 5},   {&loadingPort, errPortInUse},
        {&loadingPort, -8},  {&loadingPort, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckErrorCode(c.component, c.code), c.code) << "code " << c.code;
    }
    EXPECT_THROW(CheckErrorCode(nullptr, errPortInUse), EHardware);
    loadingPort.SetLoading(false);
    // Ending the load makes the same code raise again, so the loading state is read on each call.
    EXPECT_THROW(CheckErrorCode(&loadingPort, errPortInUse), EHardware);
}

// Catch order matters: EDizException first, then the socket and I/O classes, which are not under
// it; a case that throws nothing is reported through ADD_FAILURE.
TEST(Exceptions, Constructions) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::int32_t errorCode;
        std::string message;
    };
    // A code picks its text from the message table while a string keeps its text with error code
    // 0; NotInitialized puts "Winsock not initialized - " before the code's own text, even when
    // that text already begins with those words.
    const Case cases[] = {
        {"from a code", [] { throw EDizException(errBadPortId); }, -2001,
         "ie_BadId - Specified comport doesn't exist"},
        {"from a text", [] { throw EDizException(std::string("custom text")); }, 0, "custom text"},
        {"leaf from a code", [] { throw EInvalidProperty(errPacketSizeZero); }, -5505,
         "Packet size cannot be zero"},
        {"socket code", [] { throw EDizSocketException(wsaECONNREFUSED); }, 10061,
         "The attempt to connect was forcibly refused"},
        {"socket code of this layer", [] { throw EDizSocketException(errInvalidNetPort); }, 9005,
         "Specified port is not valid"},
        {"SOCKS code", [] { throw EDizSocketException(errSocksFailure); }, 9011,
         MessageForCode(9011)},
        {"not initialized", [] { throw EDizSocketException::NotInitialized(wsaSYSNOTREADY); },
         10091, "Winsock not initialized - Network subsystem unusable"},
        {"not initialized, library",
         [] { throw EDizSocketException::NotInitialized(errWinsockLoadFailed); }, 9002,
         "Winsock not initialized - Error loading Winsock DLL"},
        {"not initialized, placeholder text",
         [] { throw EDizSocketException::NotInitialized(errWinsockNotInitialized); }, 9004,
         "Winsock not initialized - Winsock not initialized - %s"},
        {"I/O error", [] { throw EInOutError(2, "File not found"); }, 2, "File not found"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.what << ": nothing raised";
        } catch (const EDizException& e) {
            EXPECT_EQ(e.ErrorCode(), c.errorCode) << c.what;
            EXPECT_EQ(e.Message(), c.message) << c.what;
            // For this class what() returns the same text as Message().
            EXPECT_STREQ(e.what(), c.message.c_str()) << c.what;
        } catch (const EDizSocketException& e) {
            EXPECT_EQ(e.ErrorCode(), c.errorCode) << c.what;
            EXPECT_EQ(e.Message(), c.message) << c.what;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), c.errorCode) << c.what;
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
    }
}

// StrToInt takes surrounding blanks and one sign over the full 32-bit range; overflow, empty or
// blank text, letters, a second sign, an inner space and a hex prefix all raise EConvertError
// naming the text in quotes.
TEST(StrToInt, NumbersAndNonNumbers) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"23", 23},
        {" -5 ", -5},
        {"+7", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", {}},
        {"", {}},
        {"  ", {}},
        {"telnet", {}},
        {"12a", {}},
        {"+-1", {}},
        {"1 2", {}},
        {"0x10", {}},
    };
    // A case with a value must convert; one without must raise, and ADD_FAILURE marks a text that
    // was taken as a number.
    for (const Case& c : cases) {
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value) << c.text;
            continue;
        }
        try {
            // Only EConvertError is caught, so any other exception escapes and fails the test.
            StrToInt(c.text);
            ADD_FAILURE() << "\"" << c.text << "\" was taken as a number";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
        }
    }
}

}  // namespace
}  // namespace vantor
