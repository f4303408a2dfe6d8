// The library exception with its two codes, the error class hierarchy, and the process-wide
// exception filter that decides which exceptions a catch-all may turn into a result code.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessary {

// One argument of a formatted message: "%d" (and "%x", "%u") take integers, "%s" takes text.
using TKvFormatArg = std::variant<long long, std::string>;

// A small printf-like formatter over integer and text arguments; unknown directives stay as
// written and missing arguments format as nothing.
std::string FormatMessageText(const std::string& format, const std::vector<TKvFormatArg>& args);

namespace detail {
template <class T>
TKvFormatArg ToFormatArg(const T& value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return static_cast<long long>(value);
    else
        return std::string(value);
}
}  // namespace detail

class EKorvaneError : public std::runtime_error {
  public:
    explicit EKorvaneError(const std::string& message) : std::runtime_error(message) {}
    EKorvaneError(int errorCode, const std::string& message)
        : std::runtime_error(message), FErrorCode(errorCode) {}
    EKorvaneError(int errorCode, int supplErrorCode, const std::string& message)
        : std::runtime_error(message), FErrorCode(errorCode), FSupplErrorCode(supplErrorCode) {}

    // ErrorCode with a message formatted from one to four parameters.
    template <class A, class... Rest>
    EKorvaneError(int errorCode, const char* format, const A& first, const Rest&... rest)
        : std::runtime_error(FormatMessageText(
              format, {detail::ToFormatArg(first), detail::ToFormatArg(rest)...})),
          FErrorCode(errorCode) {}

    // ErrorCode and SupplErrorCode with a message formatted from one or two parameters.
    template <class A, class... Rest>
    EKorvaneError(int errorCode, int supplErrorCode, const char* format, const A& first,
                  const Rest&... rest)
        : std::runtime_error(FormatMessageText(
              format, {detail::ToFormatArg(first), detail::ToFormatArg(rest)...})),
          FErrorCode(errorCode),
          FSupplErrorCode(supplErrorCode) {}

    // Message followed by " (error code is N)".
    EKorvaneError(const std::string& message, int code) : EKorvaneError(message, code, true) {}
    EKorvaneError(const std::string& message, int code, bool insertCodeToErrorMessage)
        : std::runtime_error(insertCodeToErrorMessage
                                 ? message + " (error code is " + std::to_string(code) + ")"
                                 : message),
          FErrorCode(code) {}

    int ErrorCode() const noexcept { return FErrorCode; }
    int SupplErrorCode() const noexcept { return FSupplErrorCode; }
    // The name of the error's class, for messages that report it.
    virtual const char* ClassName() const noexcept { return "EKorvaneError"; }

  private:
    int FErrorCode = 0;
    int FSupplErrorCode = 0;
};

#define TESSARY_DECLARE_ERROR(Name, Parent)                               \
    class Name : public Parent {                                          \
      public:                                                             \
        using Parent::Parent;                                             \
        const char* ClassName() const noexcept override { return #Name; } \
    }

TESSARY_DECLARE_ERROR(EQoOIDError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoUnicodeError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoEncryptionError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoNonCatchableError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoASN1Error, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoASN1ReadError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoASN1RestrictionViolationError, EQoASN1Error);
TESSARY_DECLARE_ERROR(EQoCMSError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoPKCS7Error, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoX509Error, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoCertificateError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoAlgorithmIdentifierError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoCertStorageError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoDuplicateCertError, EQoCertStorageError);
TESSARY_DECLARE_ERROR(EQoPKCS5Error, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoPKCS5InternalError, EQoPKCS5Error);
TESSARY_DECLARE_ERROR(EQoPKCS5InvalidParameterError, EQoPKCS5Error);
TESSARY_DECLARE_ERROR(EQoPKCS5InvalidPasswordError, EQoPKCS5Error);
TESSARY_DECLARE_ERROR(EQoPKCS5UnsupportedError, EQoPKCS5Error);
TESSARY_DECLARE_ERROR(EQoPKCS8Error, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoPKCS12Error, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoSymmetricCryptoError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoCryptoProviderError, EKorvaneError);
TESSARY_DECLARE_ERROR(EQoCryptoKeyError, EQoCryptoProviderError);
TESSARY_DECLARE_ERROR(EQoCryptoProviderInvalidSignatureError, EQoCryptoProviderError);
TESSARY_DECLARE_ERROR(EQoCryptoProviderManagerError, EQoCryptoProviderError);
TESSARY_DECLARE_ERROR(EQoBuiltInCryptoProviderError, EQoCryptoProviderError);
TESSARY_DECLARE_ERROR(EQoHashFunctionError, EQoCryptoProviderError);
TESSARY_DECLARE_ERROR(EQoHashFunctionUnsupportedError, EQoHashFunctionError);
TESSARY_DECLARE_ERROR(EQoPublicKeyCryptoError, EKorvaneError);

// Raised by the big-integer arithmetic; carries no code.
class EQoMathException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The platform's conversion error (hexadecimal digits, impossible dates).
class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decides whether an exception must travel on (true) or may become a result code (false).
class TQoCustomExceptionHandler {
  public:
    virtual ~TQoCustomExceptionHandler() = default;
    virtual bool HandleException(const std::exception& e) const;
};

// Lets fatal errors pass: out of memory, bad casts, calls through empty function objects and
// every EQoNonCatchableError.
class TQoStandardExceptionHandler : public TQoCustomExceptionHandler {
  public:
    bool HandleException(const std::exception& e) const override;
};

// The process-wide filter, created on first use.
const TQoCustomExceptionHandler& ExceptionFilter();

// The catch-all pattern: runs work; an exception the filter lets go becomes failCode, any
// other exception (including ones not derived from std::exception) travels on unchanged.
// work may return an int result code or nothing (success is then 0).
template <class Work>
int CatchToCode(int failCode, Work&& work) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
            std::forward<Work>(work)();
            return 0;
        } else {
            return std::forward<Work>(work)();
        }
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return failCode;
    }
}

}  // namespace tessary
