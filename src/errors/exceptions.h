// The exception classes of the communications stack and the mapping from an error code to its
// class.
//
// Exception (the root, holds the message)
//   EDizException (adds the error code): eleven family classes, each with its leaves
//   EDizSocketException (adds the error code; the socket layer and the network port)
//   EInOutError (I/O error with a positive error code), EOutOfMemory, EConvertError
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vantor {

class TDizBaseComponent;

// Root of every exception of the system; holds the message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An error of the communications stack.
class EDizException : public Exception {
public:
    // From a code: the error code as given, the message the text of the code.
    explicit EDizException(std::int32_t code);
    // From a text: error code 0, the message the text.
    explicit EDizException(const std::string& text) : Exception(text), errorCode_(0) {}
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// The families. Only EProtocol is ever raised itself.
class EGeneral : public EDizException {
public:
    using EDizException::EDizException;
};

class EOpenComm : public EDizException {
public:
    using EDizException::EDizException;
};

class ESerialIO : public EDizException {
public:
    using EDizException::EDizException;
};

class EModem : public EDizException {
public:
    using EDizException::EDizException;
};

class ETrigger : public EDizException {
public:
    using EDizException::EDizException;
};

class EPacket : public EDizException {
public:
    using EDizException::EDizException;
};

class EProtocol : public EDizException {
public:
    using EDizException::EDizException;
};

class EINI : public EDizException {
public:
    using EDizException::EDizException;
};

class EFax : public EDizException {
public:
    using EDizException::EDizException;
};

class ETapi : public EDizException {
public:
    using EDizException::EDizException;
};

class ERas : public EDizException {
public:
    using EDizException::EDizException;
};

// EGeneral family.
class EBadArgument : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class EGotQuitMsg : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class EBufferTooBig : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class EPortNotAssigned : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class EInternal : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class EModemNotAssigned : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class EPhonebookNotAssigned : public EGeneral {
public:
    using EGeneral::EGeneral;
};
class ECannotUseWithWinSock : public EGeneral {
public:
    using EGeneral::EGeneral;
};

// EOpenComm family.
class EBadId : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class EBaudRate : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class EByteSize : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class EDefault : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class EHardware : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class EMemory : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class ECommNotOpen : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class EAlreadyOpen : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class ENoHandles : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class ENoTimers : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class ENoPortSelected : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};
class ENotOpenedByTapi : public EOpenComm {
public:
    using EOpenComm::EOpenComm;
};

// ESerialIO family.
class ENullApi : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class ERegisterHandlerFailed : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class EPutBlockFail : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class EGetBlockFail : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class EOutputBufferTooSmall : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class EBufferIsEmpty : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class ETracingNotEnabled : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class ELoggingNotEnabled : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};
class EBaseAddressNotSet : public ESerialIO {
public:
    using ESerialIO::ESerialIO;
};

// EModem family.
class EModemNotStarted : public EModem {
public:
    using EModem::EModem;
};
class EModemBusy : public EModem {
public:
    using EModem::EModem;
};
class EModemNotDialing : public EModem {
public:
    using EModem::EModem;
};
class ENotDialing : public EModem {
public:
    using EModem::EModem;
};
class EAlreadyDialing : public EModem {
public:
    using EModem::EModem;
};
class EModemNotResponding : public EModem {
public:
    using EModem::EModem;
};
class EModemRejectedCommand : public EModem {
public:
    using EModem::EModem;
};
class EModemStatusMismatch : public EModem {
public:
    using EModem::EModem;
};

// ETrigger family.
class ENoMoreTriggers : public ETrigger {
public:
    using ETrigger::ETrigger;
};
class ETriggerTooLong : public ETrigger {
public:
    using ETrigger::ETrigger;
};
class EBadTriggerHandle : public ETrigger {
public:
    using ETrigger::ETrigger;
};

// EPacket family.
class EInvalidProperty : public EPacket {
public:
    using EPacket::EPacket;
};

// EINI family.
class EKeyTooLong : public EINI {
public:
    using EINI::EINI;
};
class EDataTooLarge : public EINI {
public:
    using EINI::EINI;
};
class EIniWrite : public EINI {
public:
    using EINI::EINI;
};
class EIniRead : public EINI {
public:
    using EINI::EINI;
};
class ERecordExists : public EINI {
public:
    using EINI::EINI;
};
class ERecordNotFound : public EINI {
public:
    using EINI::EINI;
};
class EDatabaseFull : public EINI {
public:
    using EINI::EINI;
};
class EDatabaseEmpty : public EINI {
public:
    using EINI::EINI;
};
class EBadFieldList : public EINI {
public:
    using EINI::EINI;
};
class EBadFieldForIndex : public EINI {
public:
    using EINI::EINI;
};

// EFax family.
class EFaxBadFormat : public EFax {
public:
    using EFax::EFax;
};
class EBadGraphicsFormat : public EFax {
public:
    using EFax::EFax;
};
class EConvertAbort : public EFax {
public:
    using EFax::EFax;
};
class EUnpackAbort : public EFax {
public:
    using EFax::EFax;
};
class ECantMakeBitmap : public EFax {
public:
    using EFax::EFax;
};
class EInvalidPageNumber : public EFax {
public:
    using EFax::EFax;
};
class EFaxBadMachine : public EFax {
public:
    using EFax::EFax;
};
class EFaxBadModemResult : public EFax {
public:
    using EFax::EFax;
};
class EFaxTrainError : public EFax {
public:
    using EFax::EFax;
};
class EFaxInitError : public EFax {
public:
    using EFax::EFax;
};
class EFaxBusy : public EFax {
public:
    using EFax::EFax;
};
class EFaxVoiceCall : public EFax {
public:
    using EFax::EFax;
};
class EFaxDataCall : public EFax {
public:
    using EFax::EFax;
};
class EFaxNoDialTone : public EFax {
public:
    using EFax::EFax;
};
class EFaxNoCarrier : public EFax {
public:
    using EFax::EFax;
};
class EFaxSessionError : public EFax {
public:
    using EFax::EFax;
};
class EFaxPageError : public EFax {
public:
    using EFax::EFax;
};

// ETapi family.
class ETapiAllocated : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiBadDeviceID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiBearerModeUnavail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiCallUnavail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiCompletionOverrun : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiConferenceFull : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiDialBilling : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiDialDialtone : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiDialPrompt : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiDialQuiet : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiIncompatibleApiVersion : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiIncompatibleExtVersion : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiIniFileCorrupt : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInUse : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalAddress : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalAddressID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalAddressMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalAddressState : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalAppHandle : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalAppName : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalBearerMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallComplMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallHandle : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallParams : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallPrivilege : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallSelect : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallState : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCallStatelist : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCard : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCompletionID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalConfCallHandle : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalConsultCallHandle : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalCountryCode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalDeviceClass : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalDeviceHandle : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalDialParams : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalDigitList : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalDigitMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalDigits : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalExtVersion : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalGroupID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalLineHandle : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalLineState : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalLocation : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalMediaList : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalMediaMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalMessageID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalParam : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalParkID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalParkMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalPointer : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalPrivSelect : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalRate : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalRequestMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalTerminalID : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalTerminalMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalTimeout : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalTone : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalToneList : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalToneMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalTransferMode : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiLineMapperFailed : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoConference : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoDevice : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoDriver : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoMem : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoRequest : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNotOwner : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNotRegistered : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiOperationFailed : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiOperationUnavail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiRateUnavail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiResourceUnavail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiRequestOverrun : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiStructureTooSmall : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiTargetNotFound : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiTargetSelf : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiUninitialized : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiUserUserInfoTooBig : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiReinit : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiAddressBlocked : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiBillingRejected : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiInvalFeature : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoMultipleInstance : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiBusy : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNotSet : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiNoSelect : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiLoadFail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiGetAddrFail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiVoiceNotSupported : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiWaveFail : public ETapi {
public:
    using ETapi::ETapi;
};
class ETapiTranslateFail : public ETapi {
public:
    using ETapi::ETapi;
};

// ERas family.
class ERasLoadFail : public ERas {
public:
    using ERas::ERas;
};
// The only exception of the socket layer and the network port; codes are positive.
class EDizSocketException : public Exception {
public:
    // From any code: the error code as given, the message the text of the code.
    explicit EDizSocketException(std::int32_t code);
    // The socket library could not be started: the error code is the start-up code and the
    // message "Winsock not initialized - " followed by the text of the start-up code.
    static EDizSocketException NotInitialized(std::int32_t startupCode);
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    EDizSocketException(std::int32_t code, std::string message)
        : Exception(std::move(message)), errorCode_(code) {}
    std::int32_t errorCode_;
};

// A file or device I/O error; the error code is positive (the system's number).
class EInOutError : public Exception {
public:
    EInOutError(std::int32_t positiveCode, std::string message)
        : Exception(std::move(message)), errorCode_(positiveCode) {}
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    explicit EOutOfMemory(std::string message) : Exception(std::move(message)) {}
};

// A text that should hold a number does not.
class EConvertError : public Exception {
public:
    explicit EConvertError(std::string message) : Exception(std::move(message)) {}
};

// The message of the generic EDizException raised for codes without a class of their own.
inline constexpr std::string_view GenericDizExceptionText = "Dade exception";

// Raises the exception that the code maps to and does not return: -8 EOutOfMemory; -2 .. -162
// EInOutError with the positive code; a code with a class of its own that class; any other
// code (including 0 and positive codes) EDizException with the text "Dade exception".
[[noreturn]] void RaiseForCode(std::int32_t code);

// Returns code when it is 0 or positive, or while component is loading (nullptr counts as not
// loading); otherwise raises as RaiseForCode does.
std::int32_t CheckErrorCode(const TDizBaseComponent* component, std::int32_t code);

// The decimal number in text (optional blanks around it, optional sign, 32-bit range);
// raises EConvertError "'<text>' is not a valid integer value" otherwise.
std::int32_t StrToInt(std::string_view text);

}  // namespace vantor
