// The signing key a PKCS#11 URI names: the module loaded, the one token and the one private key
// found, the user logged in once, and the certificate (from the token or a file) bound to the
// key, so that it signs like a certificate loaded from a PFX file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crypto/pkcs11/pkcs11_crypto_provider.h"
#include "pki/x509/certificate_bundle.h"
#include "util/secure_allocator.h"

namespace tessary {

// The environment variable that names the module when neither /km nor module-path does.
inline constexpr const char* kPkcs11ModuleVariable = "TESSARY_PKCS11_MODULE";

struct TKvTokenKeyRequest {
    // The key's URI as given (it may carry pin-value, hence the wiping storage).
    SecureString Uri;
    // The module; when empty, module-path of the URI, else the environment variable.
    std::string ModulePath;
    // The PIN; when absent, pin-value, else pin-source of the URI, else the PIN pad.
    std::optional<SecureString> Pin;
    // A certificate file to take the signer's certificate from instead of the token.
    std::string CertificateFile;
    // The digest the signatures will use: the token must sign with it.
    int DigestAlgorithm = 0;
    // Receives the one line that asks the user to type the PIN on the reader.
    std::function<void(const std::string&)> OnMessage;
    // When set and the URI matches several private keys: the key is the one whose certificate
    // on the token this accepts (a choice by thumbprint or subject).
    std::function<bool(const TQoX509Certificate&)> CertificateChosen;
};

// What signing with a token key needs. The provider is declared first so that it outlives the
// key objects inside the certificate; the module is finalised when the last of them goes.
struct TQoTokenSigningKey {
    std::unique_ptr<TQoPkcs11CryptoProvider> Provider;
    // The signer's certificate with the token key attached: PrivateKeyExists is true.
    std::unique_ptr<TQoX509Certificate> Certificate;
    // The certificates from the token or the certificate file that issue the signer, directly
    // or up the chain, signer's issuer first, without the self-signed root.
    TKvCertificateList Chain;
};

// Finds, logs in and binds. Raises EQoPkcs11Error whose message is one line that says what is
// wrong and what was found (never the PIN); a refused PIN is not tried again.
TQoTokenSigningKey OpenTokenSigningKey(const TKvTokenKeyRequest& request);

}  // namespace tessary
