// The signing key a PKCS#11 URI names: the module loaded, the one token and the one private key
// found, the user logged in once, and the certificate (from the token or a file) it is bound to.
// Every signature the token returns is checked with that certificate's public key before anyone
// sees it, so a certificate that belongs to another key never signs a file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crypto/pkcs11/pkcs11_key_object.h"
#include "pki/keys/signing_key.h"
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

// A key on a token with its certificate and chain. The module is finalised when the last key
// object of it goes.
class TQoTokenSigningKey final : public TQoSigningKey {
  public:
    TQoTokenSigningKey(std::shared_ptr<TKvPkcs11KeyObject> object,
                       std::unique_ptr<TQoX509Certificate> certificate);

    const TQoX509Certificate& Certificate() const override { return *FCertificate; }
    // Over the digest (CKM_RSA_PKCS around its DigestInfo, CKM_ECDSA) when the token offers
    // it, else over the signed bytes with a mechanism that hashes them (CKM_SHA256_RSA_PKCS,
    // CKM_ECDSA_SHA256 and their siblings). Raises EQoPkcs11Error.
    ByteArray Sign(const TKvSignInput& input) const override;

    // The certificates from the token or the certificate file that issue the signer, directly
    // or up the chain, signer's issuer first, without the self-signed root.
    TKvCertificateList Chain;

  private:
    [[noreturn]] void RaiseNotTheCertificatesKey(const std::string& why) const;

    std::shared_ptr<TKvPkcs11KeyObject> FObject;
    std::unique_ptr<TQoX509Certificate> FCertificate;
    TKvSigningPublicKey FPublic;
};

// Finds, logs in and binds. Raises EQoPkcs11Error whose message is one line that says what is
// wrong and what was found (never the PIN); a refused PIN is not tried again.
TQoTokenSigningKey OpenTokenSigningKey(const TKvTokenKeyRequest& request);

}  // namespace tessary
