// Failures reported by PKCS#11 modules and tokens: the CKR_ return values by name and in words,
// and the error the token road raises, whose message is one line a user can act on.
#pragma once

#include <string>

#include "crypto/pkcs11/pkcs11_interface.h"
#include "util/errors.h"

namespace tessary {

// What went wrong, so that callers and tests can tell the cases apart without reading text.
enum TKvPkcs11Failure : int {
    pkfModule,       // the module cannot be loaded or is not a PKCS#11 module
    pkfUri,          // the key's URI does not read, or names no module
    pkfToken,        // no token, or several, match the URI
    pkfKey,          // no private key, or several, match the URI
    pkfPin,          // no PIN, or the PIN was refused, or it has expired
    pkfPinLocked,    // the token has locked its PIN
    pkfMechanism,    // the token cannot sign in any way the tool knows
    pkfCertificate,  // no certificate for the key, or it belongs to another key
    pkfOperation,    // the module failed while it worked
};

// The return value's name ("CKR_PIN_INCORRECT"), or "CKR_VENDOR_DEFINED+0x..." /
// "0x..." for values the standard does not name.
std::string Pkcs11ResultName(pkcs11::CK_RV result);
// What it means, in a few words ("the PIN is incorrect").
std::string Pkcs11ResultWords(pkcs11::CK_RV result);
// "CKR_PIN_INCORRECT (the PIN is incorrect)".
std::string Pkcs11ResultText(pkcs11::CK_RV result);

class EQoPkcs11Error : public EQoCryptoProviderError {
  public:
    EQoPkcs11Error(TKvPkcs11Failure failure, const std::string& message,
                   pkcs11::CK_RV result = pkcs11::CKR_OK)
        : EQoCryptoProviderError(ERROR_PKCS11_FAILURE, static_cast<int>(result), message),
          FFailure(failure),
          FResult(result) {}
    const char* ClassName() const noexcept override { return "EQoPkcs11Error"; }

    TKvPkcs11Failure Failure() const noexcept { return FFailure; }
    // The module's return value (CKR_OK when the failure is not one of its answers).
    pkcs11::CK_RV Result() const noexcept { return FResult; }

    static constexpr int ERROR_PKCS11_FAILURE = 88200;

  private:
    TKvPkcs11Failure FFailure;
    pkcs11::CK_RV FResult;
};

// Raises pkfOperation with "<function> failed: CKR_... (words)" unless result is CKR_OK.
void CheckPkcs11(pkcs11::CK_RV result, const char* function,
                 TKvPkcs11Failure failure = pkfOperation);

}  // namespace tessary
