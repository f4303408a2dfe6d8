// The signing key of the Windows certificate store (/sha1, /n, /a, /s, /sm) or of a named
// provider and key container (/csp, /kc with the certificate file): the certificate chosen, its
// key bound through the system's provider, and the store's issuers of the signer. Every
// signature is checked with the certificate's public key before anyone sees it, so a
// certificate that belongs to another key never signs a file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "pki/keys/signing_key.h"
#include "pki/x509/certificate_bundle.h"
#include "platform/cert_store.h"
#include "util/date_time.h"
#include "util/secure_allocator.h"

namespace tessary {

// A system key that failed or that does not belong to its certificate; the message is one
// line that says which key and why.
class EQoStoreKeyError : public EQoCryptoProviderError {
  public:
    explicit EQoStoreKeyError(const std::string& message)
        : EQoCryptoProviderError(ERROR_CP_PRIMITIVE_FAILED, message) {}
    const char* ClassName() const noexcept override { return "EQoStoreKeyError"; }
};

struct TKvStoreKeyRequest {
    // The SHA-1 thumbprint in hex (blanks and colons allowed); empty for any.
    std::string Thumbprint;
    // Text the subject name must hold (case ignored); empty for any.
    std::string Subject;
    // Take the usable certificate valid longest when several match.
    bool Automatic = false;
    platform::TKvStoreLocation Location;
    // A provider and key container that hold the key of the certificate in CertificateFile;
    // when Provider is empty the store is searched.
    std::string Provider;
    std::string Container;
    std::string CertificateFile;
    std::optional<SecureString> Pin;
    // Whether the store's intermediate certificates that issue the signer go with it.
    bool StoreChain = true;
};

// A key of the system's providers with its certificate and the issuers that go with it.
class TQoStoreSigningKey final : public TQoSigningKey {
  public:
    TQoStoreSigningKey(std::shared_ptr<platform::TQoStoreKey> key,
                       std::unique_ptr<TQoX509Certificate> certificate);

    const TQoX509Certificate& Certificate() const override { return *FCertificate; }
    // PKCS#1 v1.5 or ECDSA over a SHA-1 or SHA-2 digest, by the system's provider. Raises
    // EQoStoreKeyError.
    ByteArray Sign(const TKvSignInput& input) const override;

    // The store's (or the certificate file's) issuers of the signer, nearest first, without
    // the self-signed root.
    TKvCertificateList Chain;

  private:
    ByteArray SystemSign(platform::TKvStoreKeyAlgorithm algorithm, const TKvSignInput& input) const;
    [[noreturn]] void RaiseNotTheCertificatesKey(const std::string& why) const;

    std::shared_ptr<platform::TQoStoreKey> FKey;
    std::unique_ptr<TQoX509Certificate> FCertificate;
    TKvSigningPublicKey FPublic;
};

// A store certificate that has a key, read.
struct TKvStoreCandidate {
    std::unique_ptr<TQoX509Certificate> Certificate;
    platform::TKvStoreCertificate Entry;
};

// "CN=..., O=..." of the certificate's subject, for matching and for messages.
std::string StoreSubjectText(const TQoX509Certificate& certificate);
// Why the certificate cannot sign code at now (expired, not yet valid, no code-signing use);
// empty when it can.
std::string StoreUnusableReason(const TQoX509Certificate& certificate, TDateTime now);
// The index of the candidate the request selects. Raises EQoStoreKeyError, listing the
// candidates' subjects and thumbprints, when none or (without Automatic) several match.
size_t ChooseStoreCertificate(const std::vector<TKvStoreCandidate>& candidates,
                              const TKvStoreKeyRequest& request, TDateTime now);

// Chooses, opens and binds. Raises EQoStoreKeyError with one line that says what is wrong
// (never the PIN); the platform's errors come as the same.
TQoStoreSigningKey OpenStoreSigningKey(const TKvStoreKeyRequest& request);

}  // namespace tessary
