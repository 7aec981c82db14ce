// Exception constructions and the mapping from an error code to its exception class.
#include "errors/exceptions.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "errors/components.h"
#include "errors/error_codes.h"
#include "errors/messages.h"

namespace vantor {

EDizException::EDizException(std::int32_t code)
    // MessageForCode looks up the absolute value itself (and never overflows doing so).
    : Exception(MessageForCode(code)), errorCode_(code) {}

EDizSocketException::EDizSocketException(std::int32_t code)
    : Exception(MessageForCode(code)), errorCode_(code) {}

EDizSocketException EDizSocketException::NotInitialized(std::int32_t startupCode) {
    std::string message = MessageForCode(errWinsockNotInitialized);
    const std::string detail = MessageForCode(startupCode);
    // Plain text replacement: the detail is never read as a format.
    if (const auto at = message.find("%s"); at != std::string::npos) {
        message.replace(at, 2, detail);
    } else {
        message += detail;
    }
    return EDizSocketException(startupCode, std::move(message));
}

namespace {

template <class E>
[[noreturn]] void Raise(std::int32_t code) {
    throw E(code);
}

struct TCodeClass {
    std::int32_t Code;
    void (*RaiseFn)(std::int32_t);
};

// Codes with a class of their own, ascending by code.
constexpr auto codeClasses = std::to_array<TCodeClass>({
    {-13980, &Raise<ERasLoadFail>},
    {-13942, &Raise<ETapiTranslateFail>},
    {-13936, &Raise<ETapiWaveFail>},
    {-13935, &Raise<ETapiVoiceNotSupported>},
    {-13932, &Raise<ETapiGetAddrFail>},
    {-13931, &Raise<ETapiLoadFail>},
    {-13930, &Raise<ETapiNoSelect>},
    {-13929, &Raise<ETapiNotSet>},
    {-13928, &Raise<ETapiBusy>},
    {-13886, &Raise<ETapiNoMultipleInstance>},
    {-13885, &Raise<ETapiInvalFeature>},
    {-13884, &Raise<ETapiBillingRejected>},
    {-13883, &Raise<ETapiAddressBlocked>},
    {-13882, &Raise<ETapiReinit>},
    {-13881, &Raise<ETapiUserUserInfoTooBig>},
    {-13880, &Raise<ETapiUninitialized>},
    {-13879, &Raise<ETapiTargetSelf>},
    {-13878, &Raise<ETapiTargetNotFound>},
    {-13877, &Raise<ETapiStructureTooSmall>},
    {-13876, &Raise<ETapiRequestOverrun>},
    {-13875, &Raise<ETapiResourceUnavail>},
    {-13874, &Raise<ETapiRateUnavail>},
    {-13873, &Raise<ETapiOperationUnavail>},
    {-13872, &Raise<ETapiOperationFailed>},
    {-13871, &Raise<ETapiNotRegistered>},
    {-13870, &Raise<ETapiNotOwner>},
    {-13869, &Raise<ETapiNoRequest>},
    {-13868, &Raise<ETapiNoMem>},
    {-13867, &Raise<ETapiNoDriver>},
    {-13866, &Raise<ETapiNoDevice>},
    {-13865, &Raise<ETapiNoConference>},
    {-13864, &Raise<ETapiLineMapperFailed>},
    {-13863, &Raise<ETapiInvalTransferMode>},
    {-13862, &Raise<ETapiInvalToneMode>},
    {-13861, &Raise<ETapiInvalToneList>},
    {-13860, &Raise<ETapiInvalTone>},
    {-13859, &Raise<ETapiInvalTimeout>},
    {-13858, &Raise<ETapiInvalTerminalMode>},
    {-13857, &Raise<ETapiInvalTerminalID>},
    {-13856, &Raise<ETapiInvalRequestMode>},
    {-13855, &Raise<ETapiInvalRate>},
    {-13854, &Raise<ETapiInvalPrivSelect>},
    {-13853, &Raise<ETapiInvalPointer>},
    {-13852, &Raise<ETapiInvalParkMode>},
    {-13851, &Raise<ETapiInvalParkID>},
    {-13850, &Raise<ETapiInvalParam>},
    {-13848, &Raise<ETapiInvalMessageID>},
    {-13847, &Raise<ETapiInvalMediaMode>},
    {-13846, &Raise<ETapiInvalMediaList>},
    {-13845, &Raise<ETapiInvalLocation>},
    {-13844, &Raise<ETapiInvalLineState>},
    {-13843, &Raise<ETapiInvalLineHandle>},
    {-13842, &Raise<ETapiInvalGroupID>},
    {-13841, &Raise<ETapiInvalExtVersion>},
    {-13840, &Raise<ETapiInvalDigits>},
    {-13839, &Raise<ETapiInvalDigitMode>},
    {-13838, &Raise<ETapiInvalDigitList>},
    {-13837, &Raise<ETapiInvalDialParams>},
    {-13836, &Raise<ETapiInvalDeviceHandle>},
    {-13835, &Raise<ETapiInvalDeviceClass>},
    {-13834, &Raise<ETapiInvalCountryCode>},
    {-13833, &Raise<ETapiInvalConsultCallHandle>},
    {-13832, &Raise<ETapiInvalConfCallHandle>},
    {-13831, &Raise<ETapiInvalCompletionID>},
    {-13830, &Raise<ETapiInvalCard>},
    {-13829, &Raise<ETapiInvalCallStatelist>},
    {-13828, &Raise<ETapiInvalCallState>},
    {-13827, &Raise<ETapiInvalCallSelect>},
    {-13826, &Raise<ETapiInvalCallPrivilege>},
    {-13825, &Raise<ETapiInvalCallParams>},
    {-13824, &Raise<ETapiInvalCallHandle>},
    {-13823, &Raise<ETapiInvalCallComplMode>},
    {-13822, &Raise<ETapiInvalBearerMode>},
    {-13821, &Raise<ETapiInvalAppName>},
    {-13820, &Raise<ETapiInvalAppHandle>},
    {-13819, &Raise<ETapiInvalAddressState>},
    {-13818, &Raise<ETapiInvalAddressMode>},
    {-13817, &Raise<ETapiInvalAddressID>},
    {-13816, &Raise<ETapiInvalAddress>},
    {-13815, &Raise<ETapiInUse>},
    {-13814, &Raise<ETapiIniFileCorrupt>},
    {-13813, &Raise<ETapiIncompatibleExtVersion>},
    {-13812, &Raise<ETapiIncompatibleApiVersion>},
    {-13811, &Raise<ETapiDialQuiet>},
    {-13810, &Raise<ETapiDialPrompt>},
    {-13809, &Raise<ETapiDialDialtone>},
    {-13808, &Raise<ETapiDialBilling>},
    {-13807, &Raise<ETapiConferenceFull>},
    {-13806, &Raise<ETapiCompletionOverrun>},
    {-13805, &Raise<ETapiCallUnavail>},
    {-13803, &Raise<ETapiBearerModeUnavail>},
    {-13802, &Raise<ETapiBadDeviceID>},
    {-13801, &Raise<ETapiAllocated>},
    {-8070, &Raise<EFaxPageError>},
    {-8069, &Raise<EFaxSessionError>},
    {-8068, &Raise<EFaxNoCarrier>},
    {-8067, &Raise<EFaxNoDialTone>},
    {-8066, &Raise<EFaxDataCall>},
    {-8065, &Raise<EFaxVoiceCall>},
    {-8064, &Raise<EFaxBusy>},
    {-8063, &Raise<EFaxInitError>},
    {-8062, &Raise<EFaxTrainError>},
    {-8061, &Raise<EFaxBadModemResult>},
    {-8060, &Raise<EFaxBadMachine>},
    {-8053, &Raise<EInvalidPageNumber>},
    {-8005, &Raise<ECantMakeBitmap>},
    {-8004, &Raise<EUnpackAbort>},
    {-8003, &Raise<EConvertAbort>},
    {-8002, &Raise<EBadGraphicsFormat>},
    {-8001, &Raise<EFaxBadFormat>},
    {-7014, &Raise<EBadFieldForIndex>},
    {-7013, &Raise<EBadFieldList>},
    {-7012, &Raise<EInternal>},
    {-7011, &Raise<EDatabaseEmpty>},
    {-7010, &Raise<EDatabaseFull>},
    {-7008, &Raise<ERecordNotFound>},
    {-7007, &Raise<ERecordExists>},
    {-7006, &Raise<EInternal>},
    {-7005, &Raise<EIniRead>},
    {-7004, &Raise<EIniWrite>},
    {-7003, &Raise<EInternal>},
    {-7002, &Raise<EDataTooLarge>},
    {-7001, &Raise<EKeyTooLong>},
    {-6009, &Raise<EProtocol>},
    {-6008, &Raise<EProtocol>},
    {-6006, &Raise<EProtocol>},
    {-5003, &Raise<EBadTriggerHandle>},
    {-5002, &Raise<ETriggerTooLong>},
    {-5001, &Raise<ENoMoreTriggers>},
    {-4008, &Raise<EModemStatusMismatch>},
    {-4007, &Raise<EModemRejectedCommand>},
    {-4006, &Raise<EModemNotResponding>},
    {-4005, &Raise<EAlreadyDialing>},
    {-4004, &Raise<ENotDialing>},
    {-4003, &Raise<EModemNotDialing>},
    {-4002, &Raise<EModemBusy>},
    {-4001, &Raise<EModemNotStarted>},
    {-3010, &Raise<EBaseAddressNotSet>},
    {-3009, &Raise<ELoggingNotEnabled>},
    {-3008, &Raise<ETracingNotEnabled>},
    {-3007, &Raise<EBufferIsEmpty>},
    {-3006, &Raise<EOutputBufferTooSmall>},
    {-3005, &Raise<EGetBlockFail>},
    {-3004, &Raise<EPutBlockFail>},
    {-3003, &Raise<ERegisterHandlerFailed>},
    {-3001, &Raise<ENullApi>},
    {-2012, &Raise<ENotOpenedByTapi>},
    {-2011, &Raise<ENoPortSelected>},
    {-2010, &Raise<ENoTimers>},
    {-2009, &Raise<ENoHandles>},
    {-2008, &Raise<EAlreadyOpen>},
    {-2007, &Raise<ECommNotOpen>},
    {-2006, &Raise<EMemory>},
    {-2005, &Raise<EHardware>},
    {-2004, &Raise<EDefault>},
    {-2003, &Raise<EByteSize>},
    {-2002, &Raise<EBaudRate>},
    {-2001, &Raise<EBadId>},
    {-1009, &Raise<ECannotUseWithWinSock>},
    {-1008, &Raise<EPhonebookNotAssigned>},
    {-1007, &Raise<EModemNotAssigned>},
    {-1006, &Raise<EInternal>},
    {-1005, &Raise<EPortNotAssigned>},
    {-1004, &Raise<EBufferTooBig>},
    {-1003, &Raise<EGotQuitMsg>},
    {-1002, &Raise<EBadArgument>},
});

constexpr bool CodesAscending() {
    for (std::size_t i = 1; i < codeClasses.size(); ++i) {
        if (codeClasses[i - 1].Code >= codeClasses[i].Code) {
            return false;
        }
    }
    return true;
}
static_assert(CodesAscending(), "code-to-class table must be sorted by code");

}  // namespace

void RaiseForCode(std::int32_t code) {
    if (code >= -162 && code <= -2) {
        if (code == errInsufficientMemory) {
            throw EOutOfMemory();
        }
        throw EInOutError(-code, MessageForCode(code));
    }
    const auto it = std::lower_bound(
        codeClasses.begin(), codeClasses.end(), code,
        [](const TCodeClass& entry, std::int32_t value) { return entry.Code < value; });
    if (it != codeClasses.end() && it->Code == code) {
        it->RaiseFn(code);
    }
    throw EDizException(std::string(GenericDizExceptionText));
}

std::int32_t CheckErrorCode(const TDizBaseComponent* component, std::int32_t code) {
    if (code >= 0) {
        return code;
    }
    if (component != nullptr && component->Loading()) {
        return code;
    }
    RaiseForCode(code);
}

std::int32_t StrToInt(std::string_view text) {
    std::string_view digits = text;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!digits.empty() && isBlank(digits.front())) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && isBlank(digits.back())) {
        digits.remove_suffix(1);
    }
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            digits = {};  // "+-5" is not a number
        }
    }
    std::int32_t value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || ptr != end) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

}  // namespace vantor
