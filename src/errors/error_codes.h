// Numeric error codes of the communications stack.
//
// 0 is success; negative numbers are errors of the stack; positive numbers are counts,
// handles, status or text numbers, or the socket layer's own codes (9002 .. 9021) and the
// Winsock error numbers (10004 .. 11004), which travel in EDizSocketException.
#pragma once

#include <cstdint>

namespace vantor {

inline constexpr std::int32_t errNone = 0;

// File and device I/O errors of the operating system (-2 .. -162).
inline constexpr std::int32_t errFileNotFound = -2;
inline constexpr std::int32_t errPathNotFound = -3;
inline constexpr std::int32_t errTooManyOpenFiles = -4;
inline constexpr std::int32_t errFileAccessDenied = -5;
inline constexpr std::int32_t errInvalidFileHandle = -6;
inline constexpr std::int32_t errInsufficientMemory = -8;
inline constexpr std::int32_t errInvalidDrive = -15;
inline constexpr std::int32_t errNoMoreFiles = -18;
inline constexpr std::int32_t errReadBeyondEnd = -100;
inline constexpr std::int32_t errDiskFull = -101;
inline constexpr std::int32_t errFileNotAssigned = -102;
inline constexpr std::int32_t errFileNotOpen = -103;
inline constexpr std::int32_t errNotOpenForInput = -104;
inline constexpr std::int32_t errNotOpenForOutput = -105;
inline constexpr std::int32_t errWriteProtected = -150;
inline constexpr std::int32_t errUnknownDiskUnit = -151;
inline constexpr std::int32_t errDriveNotReady = -152;
inline constexpr std::int32_t errUnknownCommand = -153;
inline constexpr std::int32_t errDataError = -154;
inline constexpr std::int32_t errBadRequestLength = -155;
inline constexpr std::int32_t errSeekError = -156;
inline constexpr std::int32_t errUnknownMediaType = -157;
inline constexpr std::int32_t errSectorNotFound = -158;
inline constexpr std::int32_t errOutOfPaper = -159;
inline constexpr std::int32_t errDeviceWriteFault = -160;
inline constexpr std::int32_t errDeviceReadFault = -161;
inline constexpr std::int32_t errGeneralFailure = -162;

// General (-1001 .. -1009).
inline constexpr std::int32_t errBadHandle = -1001;
inline constexpr std::int32_t errBadArgument = -1002;
inline constexpr std::int32_t errGotQuitMessage = -1003;
inline constexpr std::int32_t errBufferTooBig = -1004;
inline constexpr std::int32_t errPortNotAssigned = -1005;
inline constexpr std::int32_t errInternal = -1006;
inline constexpr std::int32_t errModemNotAssigned = -1007;
inline constexpr std::int32_t errPhonebookNotAssigned = -1008;
inline constexpr std::int32_t errNotWithWinsock = -1009;

// Opening a port (-2001 .. -2012).
inline constexpr std::int32_t errBadPortId = -2001;
inline constexpr std::int32_t errBadBaudRate = -2002;
inline constexpr std::int32_t errBadByteSize = -2003;
inline constexpr std::int32_t errBadDefaults = -2004;
inline constexpr std::int32_t errPortInUse = -2005;
inline constexpr std::int32_t errNoQueueMemory = -2006;
inline constexpr std::int32_t errPortNotOpen = -2007;
inline constexpr std::int32_t errPortAlreadyOpen = -2008;
inline constexpr std::int32_t errNoMoreHandles = -2009;
inline constexpr std::int32_t errNoTimers = -2010;
inline constexpr std::int32_t errNoPortSelected = -2011;
inline constexpr std::int32_t errNotOpenedByTapi = -2012;

// Serial I/O, buffers, trace and log (-3001 .. -3010).
inline constexpr std::int32_t errNoDeviceLayer = -3001;
inline constexpr std::int32_t errNotSupported = -3002;
inline constexpr std::int32_t errRegisterHandlerFailed = -3003;
inline constexpr std::int32_t errPutBlockFailed = -3004;
inline constexpr std::int32_t errGetBlockFailed = -3005;
inline constexpr std::int32_t errOutputBufferTooSmall = -3006;
inline constexpr std::int32_t errBufferEmpty = -3007;
inline constexpr std::int32_t errTracingNotEnabled = -3008;
inline constexpr std::int32_t errLoggingNotEnabled = -3009;
inline constexpr std::int32_t errBaseAddressNotSet = -3010;

// Triggers (-5001 .. -5003).
inline constexpr std::int32_t errNoMoreTriggers = -5001;
inline constexpr std::int32_t errTriggerTooLong = -5002;
inline constexpr std::int32_t errBadTriggerHandle = -5003;

// Data packets (-5501 .. -5506).
inline constexpr std::int32_t errStartStringEmpty = -5501;
inline constexpr std::int32_t errPacketSizeTooSmall = -5502;
inline constexpr std::int32_t errNoEndCondition = -5503;
inline constexpr std::int32_t errEndStringEmpty = -5504;
inline constexpr std::int32_t errPacketSizeZero = -5505;
inline constexpr std::int32_t errPacketTooLong = -5506;

// Socket component (positive).
inline constexpr std::int32_t errWinsockLoadFailed = 9002;
inline constexpr std::int32_t errWinsockWrongVersion = 9003;
inline constexpr std::int32_t errWinsockNotInitialized = 9004;
inline constexpr std::int32_t errInvalidNetPort = 9005;
inline constexpr std::int32_t errSocketConnected = 9006;
inline constexpr std::int32_t errCannotResolveAddress = 9007;

// SOCKS negotiation (positive).
inline constexpr std::int32_t errSocksRequestFailed = 9008;
inline constexpr std::int32_t errSocksIdentUnreachable = 9009;
inline constexpr std::int32_t errSocksIdentMismatch = 9010;
inline constexpr std::int32_t errSocksFailure = 9011;
inline constexpr std::int32_t errSocksGeneralFailure = 9012;
inline constexpr std::int32_t errSocksNotAllowed = 9013;
inline constexpr std::int32_t errSocksNetUnreachable = 9014;
inline constexpr std::int32_t errSocksHostUnreachable = 9015;
inline constexpr std::int32_t errSocksConnRefused = 9016;
inline constexpr std::int32_t errSocksTtlExpired = 9017;
inline constexpr std::int32_t errSocksBadCommand = 9018;
inline constexpr std::int32_t errSocksBadAddressType = 9019;
inline constexpr std::int32_t errSocksIPv6Address = 9020;
inline constexpr std::int32_t errSocksUnknownAddressType = 9021;

// Winsock error numbers (the published values and names).
inline constexpr std::int32_t wsaEINTR = 10004;
inline constexpr std::int32_t wsaEBADF = 10009;
inline constexpr std::int32_t wsaEACCES = 10013;
inline constexpr std::int32_t wsaEFAULT = 10014;
inline constexpr std::int32_t wsaEINVAL = 10022;
inline constexpr std::int32_t wsaEMFILE = 10024;
inline constexpr std::int32_t wsaEWOULDBLOCK = 10035;
inline constexpr std::int32_t wsaEINPROGRESS = 10036;
inline constexpr std::int32_t wsaEALREADY = 10037;
inline constexpr std::int32_t wsaENOTSOCK = 10038;
inline constexpr std::int32_t wsaEDESTADDRREQ = 10039;
inline constexpr std::int32_t wsaEMSGSIZE = 10040;
inline constexpr std::int32_t wsaEPROTOTYPE = 10041;
inline constexpr std::int32_t wsaENOPROTOOPT = 10042;
inline constexpr std::int32_t wsaEPROTONOSUPPORT = 10043;
inline constexpr std::int32_t wsaESOCKTNOSUPPORT = 10044;
inline constexpr std::int32_t wsaEOPNOTSUPP = 10045;
inline constexpr std::int32_t wsaEPFNOSUPPORT = 10046;
inline constexpr std::int32_t wsaEAFNOSUPPORT = 10047;
inline constexpr std::int32_t wsaEADDRINUSE = 10048;
inline constexpr std::int32_t wsaEADDRNOTAVAIL = 10049;
inline constexpr std::int32_t wsaENETDOWN = 10050;
inline constexpr std::int32_t wsaENETUNREACH = 10051;
inline constexpr std::int32_t wsaENETRESET = 10052;
inline constexpr std::int32_t wsaECONNABORTED = 10053;
inline constexpr std::int32_t wsaECONNRESET = 10054;
inline constexpr std::int32_t wsaENOBUFS = 10055;
inline constexpr std::int32_t wsaEISCONN = 10056;
inline constexpr std::int32_t wsaENOTCONN = 10057;
inline constexpr std::int32_t wsaESHUTDOWN = 10058;
inline constexpr std::int32_t wsaETOOMANYREFS = 10059;
inline constexpr std::int32_t wsaETIMEDOUT = 10060;
inline constexpr std::int32_t wsaECONNREFUSED = 10061;
inline constexpr std::int32_t wsaELOOP = 10062;
inline constexpr std::int32_t wsaENAMETOOLONG = 10063;
inline constexpr std::int32_t wsaEHOSTDOWN = 10064;
inline constexpr std::int32_t wsaEHOSTUNREACH = 10065;
inline constexpr std::int32_t wsaENOTEMPTY = 10066;
inline constexpr std::int32_t wsaEPROCLIM = 10067;
inline constexpr std::int32_t wsaEUSERS = 10068;
inline constexpr std::int32_t wsaEDQUOT = 10069;
inline constexpr std::int32_t wsaESTALE = 10070;
inline constexpr std::int32_t wsaEREMOTE = 10071;
inline constexpr std::int32_t wsaSYSNOTREADY = 10091;
inline constexpr std::int32_t wsaVERNOTSUPPORTED = 10092;
inline constexpr std::int32_t wsaNOTINITIALISED = 10093;
inline constexpr std::int32_t wsaEDISCON = 10101;
inline constexpr std::int32_t wsaHOST_NOT_FOUND = 11001;
inline constexpr std::int32_t wsaTRY_AGAIN = 11002;
inline constexpr std::int32_t wsaNO_RECOVERY = 11003;
inline constexpr std::int32_t wsaNO_DATA = 11004;

// Numbers of the fixed texts that the log dump prints (looked up with MessageForCode).
inline constexpr std::int32_t msgLogEventKindBase = 15001;     // + event kind (0 .. 20)
inline constexpr std::int32_t msgLogEventSubKindBase = 15100;  // + sub-kind (1 .. 256)
inline constexpr std::int32_t msgLogHeaderColumns = 15501;
inline constexpr std::int32_t msgLogHeaderRule = 15502;
inline constexpr std::int32_t msgModemStatusBitBase = 15601;  // + bit (0 .. 7)
inline constexpr std::int32_t msgTelnetOptionBase = 15700;    // + option (0 .. 42)

}  // namespace vantor
