// The PFX (PKCS#12) reader in password-integrity mode: decrypts the safe contents and shrouded
// key bags, checks the MAC, and pairs each private key with the certificate it belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crypto/provider/crypto_provider.h"
#include "pki/keys/private_signing_key.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/storage/memory_crl_storage.h"
#include "pki/x509/certificate_bundle.h"
#include "util/byte_array.h"
#include "util/secure_memory.h"

namespace tessary {

constexpr int PKCS12_ERROR_INVALID_ASN_DATA = 7937;
constexpr int PKCS12_ERROR_NO_DATA = 7938;
constexpr int PKCS12_ERROR_INVALID_DATA = 7939;
constexpr int PKCS12_ERROR_INVALID_VERSION = 7940;
constexpr int PKCS12_ERROR_INVALID_CONTENT = 7941;
constexpr int PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA = 7942;
constexpr int PKCS12_ERROR_INVALID_MAC_DATA = 7943;
constexpr int PKCS12_ERROR_INVALID_SAFE_CONTENTS = 7944;
constexpr int PKCS12_ERROR_INVALID_SAFE_BAG = 7945;
constexpr int PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG = 7946;
constexpr int PKCS12_ERROR_UNKNOWN_PBE_ALGORITHM = 7947;
constexpr int PKCS12_ERROR_INTERNAL_ERROR = 7948;
constexpr int PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS = 7949;
constexpr int PKCS12_ERROR_INVALID_CERT_BAG = 7950;
constexpr int PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE = 7951;
constexpr int PKCS12_ERROR_INVALID_PRIVATE_KEY = 7952;
constexpr int PKCS12_ERROR_INVALID_MAC = 7953;
constexpr int PKCS12_ERROR_NO_CERTIFICATES = 7954;
constexpr int PKCS12_ERROR_INVALID_PASSWORD = 7955;
constexpr int PKCS12_ERROR_BUFFER_TOO_SMALL = 7956;
constexpr int PKCS12_ERROR_INVALID_CRL_BAG = 7957;
constexpr int PKCS12_ERROR_UNSUPPORTED_CRL_TYPE = 7958;
// Given by the certificate's PFX loader in place of the reader's code when the file names more
// iterations than a load may spend (TQoPKCS12Message::IterationLimitReached).
constexpr int PKCS12_ERROR_ITERATION_LIMIT = 7959;

// Iterations one PFX load may spend on key derivations in all: four derivations at the
// highest count a file may name (a legacy bag's key and IV under both empty-password forms).
// Without it, every bag of a large file could name that count.
constexpr int64_t pfxMaxTotalIterations = 4 * static_cast<int64_t>(pbeMaxIterationCount);

// What a PFX holds for one signer, side by side: the certificate as read (without its
// private part), the private key paired with it, bound to it (null when it has none that signs
// here; Certificate is declared first so that it outlives the key), and the file's other
// certificates in their order.
struct TKvPfxContents {
    std::unique_ptr<TQoX509Certificate> Certificate;
    std::unique_ptr<TQoPrivateSigningKey> Key;
    TKvCertificateList Others;
};

// The message text of a PKCS#12 result code.
std::string PKCS12ErrorMessage(int code);

class TKvDerivationsAhead;

class TQoPKCS12Message {
  public:
    TQoPKCS12Message() = default;
    ~TQoPKCS12Message();
    TQoPKCS12Message(const TQoPKCS12Message&) = delete;
    TQoPKCS12Message& operator=(const TQoPKCS12Message&) = delete;

    // Reads a PFX image; 0 or a PKCS#12 code. Previous content is discarded first.
    // Exceptions raised while a contained certificate is parsed leave as exceptions.
    // Iteration counts that are not 1 to pbeMaxIterationCount are refused before any hashing:
    // 7943 in MacData, 7949 for encrypted safe contents, 7946 for a shrouded key bag. With the
    // empty password, the password form that reproduces the MAC is tried first. A derivation
    // that would take the load past MaxTotalIterations is refused with the same codes.
    int LoadFromBuffer(const void* buffer, int32_t size);

    std::string_view Password() const { return FPassword; }
    void SetPassword(std::string_view password);
    int32_t Iterations() const { return FIterations; }
    TQoMemoryCertStorage& Certificates() { return FCertificates; }
    const TQoMemoryCRLStorage& CRLs() const { return FCRLs; }
    bool UseEmptyPasswordWorkaround() const { return FUseEmptyPasswordWorkaround; }
    void SetUseEmptyPasswordWorkaround(bool v) { FUseEmptyPasswordWorkaround = v; }
    // Whether the last load was refused because the file names more iterations than one
    // derivation (pbeMaxIterationCount) or the whole load (MaxTotalIterations) may spend.
    bool IterationLimitReached() const { return FIterationLimitReached; }
    void SetMaxTotalIterations(int64_t v) { FMaxTotalIterations = v; }
    TQoCustomCryptoProviderManager* CryptoProviderManager() const { return FCryptoProviderManager; }
    void SetCryptoProviderManager(TQoCustomCryptoProviderManager* v) { FCryptoProviderManager = v; }

    int PrivateKeyCount() const { return static_cast<int>(FPrivateKeys.size()); }
    // After a load: takes the certificate at index (of Certificates()), its key and the other
    // certificates out of the message, none of them parsed again. The message is then empty.
    TKvPfxContents TakeContents(int index);
    const ByteArray& PrivateKeyAlgorithm(int index) const {
        return FPrivateKeyAlgorithms.at(index);
    }

  private:
    // One way of feeding the password to a key derivation.
    struct TKvPasswordForm {
        bool UseEmptyPasswordTerminator;
    };

    void ClearContent();
    std::vector<TKvPasswordForm> PasswordForms() const;
    int ReadAuthenticatedSafe(ByteView bytes);
    int ReadSafeContents(ByteView bytes);
    int ReadEncryptedSafeContents(const ByteArray& algorithm, const ByteArray& params,
                                  const ByteArray& ciphertext);
    // source: the bytes the bag's tree was read from, whose spans its elements record.
    int ReadSafeBag(const TQoASN1ConstrainedTag& bag, ByteView source);
    int ReadShroudedKeyBag(const TQoASN1ConstrainedTag& info, ByteView source);
    int ReadCertBag(const TQoASN1ConstrainedTag& bag);
    int ReadCRLBag(const TQoASN1ConstrainedTag& bag);
    int ReadPrivateKeyInfo(ByteView bytes);
    // Reads MacData's digest, salt and iteration count; CheckMAC then derives the key and
    // compares the MAC of the authenticated safe.
    int ReadMacData(ByteView macData);
    int CheckMAC(ByteView authenticatedSafe);
    // The digest of the MAC read, or algUnknown when the reader cannot compute that MAC.
    int32_t MacHash() const;
    // Starts on threads of their own the derivations the load will ask for (the MAC's key and
    // each encrypted bag's), within what is left of the iteration budget, so that they run
    // side by side; the readers then take them by name.
    void StartDerivationsAhead(bool withMac, ByteView authenticatedSafe);
    void OfferDecryptionAhead(const ByteArray& algorithm, const ByteArray& params, int64_t& budget);
    void OfferAhead(const std::string& name, int64_t iterations, int64_t& budget,
                    std::function<ByteArray()> work);
    // The PKCS#12 derivation over the password, taken from those started ahead when it was.
    SecureBytes DerivePKCS12Key(ByteView salt, int id, size_t length, int32_t iterations,
                                int32_t hash, bool useEmptyPasswordTerminator);
    ByteView PasswordBytes() const;
    // Takes iterations from what is left of this load's budget; false, taking nothing, when
    // too little is left.
    bool Spend(int64_t iterations);
    // Decrypts with the scheme named by algorithm, trying each password form; badSchemeCode
    // is returned for a PKCS#12-style identifier whose parameters do not read.
    // A password form whose output does not pass reads is passed over while another form
    // decrypts to something that does.
    int Decrypt(const ByteArray& algorithm, const ByteArray& params, const ByteArray& ciphertext,
                int badParamsCode, bool (*reads)(ByteView), SecureBytes& plaintext);
    void PairKeysWithCertificates();
    // The EC keys' public points (curve and uncompressed point) with their first index.
    struct TKvECKeyTable {
        bool Built = false;
        std::unordered_map<std::string, size_t> Points;
    };
    size_t FindECKey(const TQoX509Certificate& certificate, TKvECKeyTable& table) const;

    std::vector<SecureBytes> FPrivateKeys;
    // The index in FPrivateKeys of the key paired with each certificate that has one.
    std::unordered_map<const TQoX509Certificate*, size_t> FKeyOfCertificate;
    std::vector<ByteArray> FPrivateKeyParams;
    std::vector<ByteArray> FPrivateKeyAlgorithms;
    ByteArray FDigestAlgorithm;
    ByteArray FDigestAlgorithmParams;
    ByteArray FDigest;
    ByteArray FSalt;
    SecureString FPassword;
    int32_t FIterations = 1;
    // The password form that reproduced the MAC: -1 none yet, 0 without, 1 with the empty
    // password's terminator.
    int FMacForm = -1;
    TQoMemoryCertStorage FCertificates;
    TQoMemoryCRLStorage FCRLs;
    bool FUseEmptyPasswordWorkaround = true;
    int64_t FMaxTotalIterations = pfxMaxTotalIterations;
    int64_t FIterationsLeft = 0;
    bool FIterationLimitReached = false;
    TQoCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
    // The derivations started ahead by the load under way; null outside a load.
    TKvDerivationsAhead* FAhead = nullptr;
};

// Picks the certificate a PFX file is about: the only one; else the start of the first chain;
// else the first with a private key; else the first whose subject issued no stored
// certificate; else the first. Null for an empty storage.
const TQoX509Certificate* ChooseCertificateFromPFX(TQoMemoryCertStorage& storage);

}  // namespace tessary
