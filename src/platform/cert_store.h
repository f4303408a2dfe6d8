// The Windows certificate stores and the key providers they link private keys to: the
// certificates of a store that have a key, and a key (CNG, or a legacy CSP's) that signs a
// digest we computed. Elsewhere there are no stores: the functions that open one raise
// EPlatformError saying they are Windows-only, and StoreCertificates finds none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/byte_array.h"
#include "util/secure_allocator.h"

namespace tessary::platform {

// Where a certificate store is: the current user's (default) or the machine's.
struct TKvStoreLocation {
    std::string Name = "My";
    bool Machine = false;
};

// Empty where the stores exist (Windows); elsewhere the line that says the options that use
// them are Windows-only.
std::string CertificateStoresMissing();

// A certificate of a store with the private key the store links it to.
struct TKvStoreCertificate {
    ByteArray Certificate;      // DER
    std::string Provider;       // the key's provider name ("" when the store does not say)
    std::string Container;      // its key container or key name
    bool Cng = false;           // a key storage provider's key, not a legacy CSP's
    uint32_t ProviderType = 0;  // a CSP's type (0 for a key storage provider)
    uint32_t KeyKind = 0;       // which key of a CSP's container
    bool MachineKey = false;    // the key is the machine's, not the user's
};

// The certificates of the store that have a private key linked to them. Raises
// EPlatformError when the store cannot be opened.
std::vector<TKvStoreCertificate> StoreCertificatesWithKeys(const TKvStoreLocation& location);
// Every certificate of the store (for the intermediate and root certificates), as DER; an
// empty list when the store cannot be opened.
std::vector<ByteArray> StoreCertificates(const TKvStoreLocation& location);

enum TKvStoreKeyAlgorithm : int { skaRsa, skaEcdsa };

// A private key held by a provider of the system. It signs digests only; the caller checks
// every signature against the certificate.
class TQoStoreKey {
  public:
    virtual ~TQoStoreKey() = default;
    // RSA: the PKCS#1 v1.5 signature (big-endian, as long as the modulus) over the digest of
    // the named algorithm ("SHA1", "SHA256", "SHA384", "SHA512"). ECDSA: r||s. Raises
    // EPlatformError with the provider's reason.
    virtual ByteArray SignDigest(TKvStoreKeyAlgorithm algorithm, const std::string& digestName,
                                 ByteView digest) = 0;
    // "the key container \"X\" of Y" and the like, for messages.
    virtual std::string Describe() const = 0;
};

// The key the store links to the certificate whose SHA-1 thumbprint is given; the PIN, when
// given, goes to the provider before it signs.
std::unique_ptr<TQoStoreKey> OpenStoreCertificateKey(const TKvStoreLocation& location,
                                                     ByteView thumbprint,
                                                     const std::optional<SecureString>& pin);
// The signature key (else the exchange key) of a CSP's key container, or a key storage
// provider's named key when provider is one.
std::unique_ptr<TQoStoreKey> OpenProviderKey(const std::string& provider,
                                             const std::string& container, bool machine,
                                             const std::optional<SecureString>& pin);

}  // namespace tessary::platform
