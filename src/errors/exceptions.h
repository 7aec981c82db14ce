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

// The leaf classes of the families, one per code with a class of its own (generated from
// errors/error_table.inc): class <class> : public <base> { using <base>::<base>; };
#define VANTOR_ERROR(code, constant, name, base, text) \
    class name : public base {                         \
    public:                                            \
        using base::base;                              \
    };
#define VANTOR_CLASS(code, name, base) VANTOR_ERROR(code, , name, base, )
#include "errors/error_table.inc"

// The EPacket family's one class has no code of its own, so it has no row in the table.
class EInvalidProperty : public EPacket {
public:
    using EPacket::EPacket;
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
