// One signer of a CMS signed message, of another signature (a countersignature) or of a
// timestamp: the SignerInfo it writes, the typed properties its signed attributes are built
// from, signing with a certificate's private key, and its countersignatures and timestamps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cms/cms_chain_element.h"
#include "cms/cms_content.h"
#include "cms/cms_signing_certificate.h"
#include "cms/pkcs7_attributes.h"
#include "cms/pkcs7_message.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/public_key_crypto.h"
#include "pki/keys/signing_key.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

class TQoCMSTimestamp;
class TQoSignedCMSMessage;
class TQoTSPClass;

enum TKvCMSSigningOption : uint16_t {
    // Signed attributes (with messageDigest) even when no other signed attribute exists.
    csoInsertMessageDigests = 1u << 0,
    csoInsertSigningTime = 1u << 1,
    csoInsertContentType = 1u << 2,
    csoUseGeneralizedTimeFormat = 1u << 3,
    csoIncludeCertToMessage = 1u << 4,
    // The ESS signing-certificate attribute.
    csoIncludeCertToAttributes = 1u << 5,
    // contentType before signingTime; unsigned attributes stay unsorted.
    csoImzagerMIMCompatibility = 1u << 6,
    csoForceSigningCertificateV2Usage = 1u << 7,
    csoAnnexKArchiveTimestampV2Mode = 1u << 8,
    csoDigitPADSSCompatibility = 1u << 9,
    csoCompareRDNAsStrings = 1u << 10,
    // Unsigned attributes stay unsorted.
    csoIgnoreDERReqInArchiveTimestamps = 1u << 11,
    csoSkipEnvContentInfoOnSigArchival = 1u << 12,
    // rsaEncryption as the signature algorithm instead of a digest-specific identifier.
    csoUseGenericSigAlgorithmOIDs = 1u << 13,
    csoUsePlainContentForTimestampHashes = 1u << 14,
    csoUseATSHashIndexV1 = 1u << 15,
};
using TKvCMSSigningOptions = uint16_t;

constexpr TKvCMSSigningOptions kDefaultCMSSigningOptions =
    csoInsertMessageDigests | csoInsertSigningTime | csoInsertContentType |
    csoIncludeCertToMessage | csoIncludeCertToAttributes | csoForceSigningCertificateV2Usage |
    csoAnnexKArchiveTimestampV2Mode | csoCompareRDNAsStrings;

enum TKvCMSSignatureState : int { cssSigned = 0, cssUnsigned = 1 };

class TQoCMSSignature : public TQoCMSChainElement {
  public:
    // Called with the key just before it is asked to sign.
    using TKvBeforeSignEvent = std::function<void(TQoCMSSignature& sender, const TQoSigningKey&)>;
    using TKvProgressEvent =
        std::function<void(TQoCMSSignature& sender, int64_t total, int64_t current, bool& cancel)>;

    // A new unsigned signature of subject (not owned): SHA-1 digest, the default options.
    explicit TQoCMSSignature(TQoCMSChainElement* subject);
    ~TQoCMSSignature() override;
    TQoCMSSignature(const TQoCMSSignature&) = delete;
    TQoCMSSignature& operator=(const TQoCMSSignature&) = delete;

    // Takes a copy of a signer that was read and reads its attributes: the signature is then
    // signed, with the default options less csoForceSigningCertificateV2Usage.
    void LoadFromSigner(const TQoPKCS7Signer& signer);
    // The same over the signer record itself, not a copy: the signature is a face over a record
    // that stays with what was read (it must outlive the signature).
    void ViewSigner(TQoPKCS7Signer& signer);

    // Signs with the private key that certificate holds; chain (may be null) only adds
    // certificates to the message. Raises EQoCMSError 0x2421 without a private key and 0x2423
    // for a countersignature whose parent is not signed.
    void Sign(const TQoX509Certificate& certificate, const TQoCustomCertStorage* chain = nullptr);
    // The same with a key wherever it lives; its certificate is the signer.
    void Sign(const TQoSigningKey& key, const TQoCustomCertStorage* chain = nullptr);

    // The message at the root of the subject chain; EQoCMSError 0x2442 when the chain holds
    // anything else.
    TQoSignedCMSMessage* GetSignedCMSMessage() const;
    // Rebuilds the message's signed data from its signatures.
    void UpdateCMS();

    // The digest of the message content (or of the parent's signature value, for a
    // countersignature) by the digest algorithm.
    ByteArray HashContent(const TQoCMSContent* content);
    ByteArray HashBuffer(ByteView data);

    // ---- countersignatures and timestamps ----
    // A new unsigned countersignature (contentType not inserted), signed by its own Sign.
    int AddCountersignature();
    // A countersignature read from the DER of one SignerInfo. EQoCMSError 0x240A / 0x240B
    // "Invalid countersignature" when it does not read.
    int AddCountersignature(ByteView signerInfo);
    TQoCMSSignature* GetCountersignature(int index) const;
    int CountersignatureCount() const { return static_cast<int>(FCountersignatures.size()); }
    void RemoveCountersignature(int index);
    void ClearCountersignatures() { FCountersignatures.clear(); }

    // A timestamp read from a token or a whole TimeStampResp; EQoCMSError 0x240E when it
    // does not read.
    int AddTimestamp(ByteView timestamp);
    // Timestamps this signature's value through the client; -1 when the reply was empty.
    int AddTimestamp(TQoTSPClass& client);
    TQoCMSTimestamp* GetTimestamp(int index) const;
    int TimestampCount() const { return static_cast<int>(FTimestamps.size()); }
    void RemoveTimestamp(int index);
    void ClearTimestamps();

    // Rebuilds the unsigned attributes of the wire record from the custom unsigned attributes,
    // the countersignatures and the timestamps, sorted in DER order unless an option says no.
    void WriteUnsignedAttributes();
    // Reads the properties, countersignatures and timestamps from the wire record's
    // attributes; what is not modelled goes to the custom attribute lists.
    void ReadSignedAttributes();

    // ---- properties ----
    TQoPKCS7Signer& PKCS7Signer() { return *FPKCS7Signer; }
    const TQoPKCS7Signer& PKCS7Signer() const { return *FPKCS7Signer; }
    TQoPKCS7Issuer& Signer() { return FPKCS7Signer->Issuer(); }
    TQoCMSChainElement* Subject() const { return FSubject; }
    TQoCMSChainElement* ChainParent() const override { return FSubject; }
    TKvCMSSignatureState State() const { return FState; }
    TKvCMSSigningOptions SigningOptions() const { return FSigningOptions; }
    void SetSigningOptions(TKvCMSSigningOptions v) { FSigningOptions = v; }
    int32_t PublicKeyAlgorithm() const { return FPublicKeyAlgorithm; }
    void SetPublicKeyAlgorithm(int32_t v) { FPublicKeyAlgorithm = v; }
    const ByteArray& ContentType() const { return FContentType; }
    void SetContentType(ByteView oid) { FContentType.assign(oid.begin(), oid.end()); }
    TDateTime SigningTime() const { return FSigningTime; }
    void SetSigningTime(TDateTime v) { FSigningTime = v; }
    const ByteArray& MessageDigest() const { return FMessageDigest; }
    TQoCMSSigningCertificate& SigningCertificate() { return FSigningCertificate; }
    TQoPKCS7Attributes& CustomSignedAttributes() { return FCustomSignedAttributes; }
    TQoPKCS7Attributes& CustomUnsignedAttributes() { return FCustomUnsignedAttributes; }
    int32_t FingerprintAlgorithm() const { return FFingerprintAlgorithm; }
    void SetFingerprintAlgorithm(int32_t v) { FFingerprintAlgorithm = v; }
    bool UseCachedDigests() const { return FUseCachedDigests; }
    void SetUseCachedDigests(bool v) { FUseCachedDigests = v; }
    // The content digest skips the header of the DER element the content begins with.
    bool AuthenticodeMode() const { return FAuthenticodeMode; }
    void SetAuthenticodeMode(bool v) { FAuthenticodeMode = v; }
    bool LiberalMode() const { return FLiberalMode; }
    void SetLiberalMode(bool v) { FLiberalMode = v; }
    // Keeps the unsigned attributes as read instead of rebuilding them at save time.
    bool PreserveUnsignedAttributes() const { return FPreserveUnsignedAttributes; }
    void SetPreserveUnsignedAttributes(bool v) { FPreserveUnsignedAttributes = v; }

    // The digest algorithm constant of the record's digest identifier.
    int32_t DigestAlgorithm() const;
    void SetDigestAlgorithm(int32_t algorithm);
    const ByteArray& EncryptedDigest() const { return FPKCS7Signer->EncryptedDigest(); }
    // The signature algorithm constant of the record's signature identifier.
    int32_t SignatureAlgorithm() const;
    bool SignedAttributesPresent() const {
        return FPKCS7Signer->AuthenticatedAttributes().Count() > 0;
    }
    // The complete SignerInfo as read (empty for a signature made here).
    const ByteArray& Content() const { return FPKCS7Signer->EncodedValue(); }

    TKvBeforeSignEvent OnBeforeSign;
    TKvProgressEvent OnProgress;

  private:
    // The steps of ReadSignedAttributes: the unsigned attributes, then the signed ones.
    void ReadUnsignedAttributeValues();
    void ReadSignedAttributeValues();
    void BuildSignedAttributes();
    void ComputeSignature(const TQoSigningKey& key);
    void SetSignerIdentifier(const TQoX509Certificate& certificate);
    // The message at the root of the chain, or null when the chain ends elsewhere.
    TQoCMSChainElement* FindRootMessage() const;
    void ReportProgress(int64_t total, int64_t current);
    std::unique_ptr<TQoHashFunction> CreateHashFunction() const;

    // The wire record: owned, or (ViewSigner) the one read.
    std::unique_ptr<TQoPKCS7Signer> FOwnedSigner;
    TQoPKCS7Signer* FPKCS7Signer;
    std::vector<std::unique_ptr<TQoCMSSignature>> FCountersignatures;
    std::vector<std::unique_ptr<TQoCMSTimestamp>> FTimestamps;
    TQoPKCS7Attributes FCustomSignedAttributes;
    TQoPKCS7Attributes FCustomUnsignedAttributes;
    TQoCMSChainElement* FSubject;
    TKvCMSSignatureState FState = cssUnsigned;
    int32_t FPublicKeyAlgorithm = algUnknown;
    TKvCMSSigningOptions FSigningOptions = kDefaultCMSSigningOptions;
    ByteArray FContentType;
    TDateTime FSigningTime = 0;
    TQoCMSSigningCertificate FSigningCertificate;
    ByteArray FMessageDigest;
    bool FUseCachedDigests = false;
    int32_t FFingerprintAlgorithm = algSHA1;
    bool FAuthenticodeMode = false;
    bool FLiberalMode = true;
    bool FPreserveUnsignedAttributes = false;
};

// Attribute types the signature builds or recognises.
const ByteArray& OidContentTypeAttribute();       // 1.2.840.113549.1.9.3
const ByteArray& OidMessageDigestAttribute();     // 1.2.840.113549.1.9.4
const ByteArray& OidSigningTimeAttribute();       // 1.2.840.113549.1.9.5
const ByteArray& OidCounterSignatureAttribute();  // 1.2.840.113549.1.9.6
const ByteArray& OidTimeStampTokenAttribute();    // 1.2.840.113549.1.9.16.2.14

}  // namespace tessary
