// One X.509 certificate: its DER bytes, the parsed to-be-signed fields, issuer and subject
// names, the public key as key material and, once attached, the matching private key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/asn1_tree.h"
#include "crypto/provider/crypto_provider.h"
#include "pki/keys/rsa_key_material.h"
#include "pki/names/relative_distinguished_name.h"
#include "pki/x509/algorithm_identifier.h"
#include "util/byte_array.h"
#include "util/date_time.h"
#include "util/secure_memory.h"
#include "util/stream.h"

namespace tessary {

class TQoCustomCertStorage;
class TQoX509CertificateChain;

// Error codes of the certificate class.
constexpr int X509_ERROR_NO_CERTIFICATE = 20488;
constexpr int X509_ERROR_INVALID_DATA = 20493;
constexpr int X509_ERROR_TOO_LONG = 20494;
constexpr int X509_ERROR_INVALID_PUBLIC_KEY = 20496;

constexpr int32_t X509_MAX_CERTIFICATE_SIZE = 0x8000;

// A certificate whose signed part names another signature algorithm than the one beside its
// signature (code 20493, as any malformed certificate): its own class, so that a reader that
// drops the certificate can say why.
TESSARY_DECLARE_ERROR(EQoCertificateAlgorithmsDiffer, EQoCertificateError);

struct TValidity {
    TDateTime NotBefore = 0;
    TDateTime NotAfter = 0;
};

// Well-known name attributes as text (the last occurrence of a type wins).
struct TName {
    std::string Country;
    std::string StateOrProvince;
    std::string Locality;
    std::string Organization;
    std::string OrganizationUnit;
    std::string CommonName;
    std::string EMailAddress;
};

enum TKvCertificateExtension : int {
    ceAuthorityKeyIdentifier,
    ceSubjectKeyIdentifier,
    ceKeyUsage,
    cePrivateKeyUsagePeriod,
    ceCertificatePolicies,
    cePolicyMappings,
    ceSubjectAlternativeName,
    ceIssuerAlternativeName,
    ceBasicConstraints,
    ceNameConstraints,
    cePolicyConstraints,
    ceExtendedKeyUsage,
    ceCRLDistributionPoints,
    ceAuthorityInformationAccess,
    ceNetscapeCertType,
    ceNetscapeBaseURL,
    ceNetscapeRevokeURL,
    ceNetscapeCARevokeURL,
    ceNetscapeRenewalURL,
    ceNetscapeCAPolicyURL,
    ceNetscapeServerName,
    ceNetscapeComment,
    ceCommonName,
    ceSubjectDirectoryAttributes,
    ceCount
};

// An extension as found: its identifier, criticality and the DER of its value.
struct TQoCustomExtension {
    bool Critical = false;
    ByteArray OID;
    ByteArray Value;
};

// The extensions of a certificate. Of the known kinds only the key identifiers are parsed;
// every known kind keeps its critical flag and raw value, unknown kinds go to OtherList.
class TQoCertificateExtensions {
  public:
    void Clear();
    bool Included(TKvCertificateExtension kind) const { return (FIncluded >> kind) & 1u; }
    const TQoCustomExtension& Extension(TKvCertificateExtension kind) const { return FKnown[kind]; }
    const std::vector<TQoCustomExtension>& OtherList() const { return FOtherList; }

    const ByteArray& SubjectKeyIdentifier() const { return FSubjectKeyIdentifier; }
    const ByteArray& AuthorityKeyIdentifier() const { return FAuthorityKeyIdentifier; }
    const ByteArray& AuthorityCertSerial() const { return FAuthorityCertSerial; }
    // The key purposes of the extended key usage extension (OID content octets), empty when
    // the certificate has none or it does not read; its critical flag is in Extension().
    const std::vector<ByteArray>& ExtendedKeyUsage() const { return FExtendedKeyUsage; }

    // Records one extension. A value that does not parse is ignored unless strictMode is set
    // and the extension is critical; in strict mode a critical key identifier, policy
    // mappings or authority information access extension is refused.
    void ParseExtension(const ByteArray& oid, bool critical, const ByteArray& value,
                        bool strictMode);

  private:
    uint32_t FIncluded = 0;
    TQoCustomExtension FKnown[ceCount];
    std::vector<TQoCustomExtension> FOtherList;
    ByteArray FSubjectKeyIdentifier;
    ByteArray FAuthorityKeyIdentifier;
    ByteArray FAuthorityCertSerial;
    std::vector<ByteArray> FExtendedKeyUsage;
};

struct TQoSubjectPublicKeyInfo {
    std::unique_ptr<TQoAlgorithmIdentifier> Algorithm;
    ByteArray RawData;   // BIT STRING content with its unused-bits byte
    ByteArray FullData;  // DER of the whole SubjectPublicKeyInfo
    void Clear() {
        Algorithm.reset();
        RawData.clear();
        FullData.clear();
    }
};

struct TQoTBSCertificate {
    uint8_t Version = 3;
    ByteArray SerialNumber;
    std::unique_ptr<TQoAlgorithmIdentifier> SignatureIdentifier;
    TValidity Validity;
    TQoSubjectPublicKeyInfo SubjectPublicKeyInfo;
    ByteArray IssuerUniqueID;
    ByteArray SubjectUniqueID;
    void Clear();
};

class TQoX509Certificate {
  public:
    TQoX509Certificate();
    ~TQoX509Certificate();
    TQoX509Certificate(const TQoX509Certificate&) = delete;
    TQoX509Certificate& operator=(const TQoX509Certificate&) = delete;

    // Parses a DER certificate (or Base64 text of one) and replaces the content; raises
    // EQoCertificateError 20493 on malformed data (EQoCertificateAlgorithmsDiffer when the two
    // signature algorithm identifiers differ) and EQoX509Error 20494 above 32768 bytes.
    void LoadFromBuffer(const void* buffer, int32_t size);
    void LoadFromBuffer(ByteView bytes) {
        LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Reads count bytes (all remaining when 0) from the stream and loads them.
    void LoadFromStream(TQoStream& stream, int64_t count = 0);
    void SaveToStream(TQoStream& stream) const;

    // Loads certificate and private key from a PFX image; 0 or a PKCS#12 result code. When
    // others is given it receives the DER of the PFX's other certificates (its chain, say).
    int LoadFromBufferPFX(const void* buffer, int32_t size, std::string_view password,
                          std::vector<ByteArray>* others = nullptr);
    int LoadFromStreamPFX(TQoStream& stream, std::string_view password, int64_t count = 0,
                          std::vector<ByteArray>* others = nullptr);

    // The private key as a raw blob (for RSA the DER RSAPrivateKey); false without one.
    bool SaveKeyToBuffer(void* buffer, int32_t& size) const;
    // Attaches a private key (raw or PKCS#8); nothing happens without public key material.
    void LoadKeyFromBuffer(const void* buffer, int32_t size);
    void LoadKeyFromStream(TQoStream& stream, int64_t count = 0);

    // Copies the certificate into dest (re-parsed), with or without its private key.
    void Clone(TQoX509Certificate* dest, bool copyPrivateKey) const;
    bool Equals(const TQoX509Certificate& other) const;

    ByteArray GetHashSHA1() const;
    ByteArray GetHashMD5() const;
    bool GetRSAParams(ByteArray& modulus, ByteArray& publicExponent) const;
    const ByteArray& GetPublicKeyBlob() const { return FPublicKeyBlob; }
    ByteArray GetFullPublicKeyInfo() const { return FTBS.SubjectPublicKeyInfo.FullData; }
    int GetPublicKeySize() const;
    ByteArray WriteSerialNumber() const;
    bool IsKeyValid() const;

    const uint8_t* CertificateBinary() const { return FPData.data(); }
    int32_t CertificateSize() const { return FAllSize; }
    ByteView Binary() const { return ByteView(FPData.data(), static_cast<size_t>(FAllSize)); }
    // The tbsCertificate element exactly as received: the bytes the issuer's signature covers.
    // Empty when no certificate is loaded.
    ByteView TBSBinary() const {
        if (FCertificateSize <= 0 || FCertificateOffset + FCertificateSize > FAllSize) return {};
        return Binary().subspan(static_cast<size_t>(FCertificateOffset),
                                static_cast<size_t>(FCertificateSize));
    }
    // The issuer Name, the subject Name and the SubjectPublicKeyInfo exactly as received (empty
    // when no certificate is loaded): what name matching and key comparisons read.
    ByteView RawIssuer() const { return RawPart(FRawIssuer); }
    ByteView RawSubject() const { return RawPart(FRawSubject); }
    ByteView RawSubjectPublicKeyInfo() const { return RawPart(FRawPublicKeyInfo); }
    int32_t SignatureAlgorithm() const;
    const TQoAlgorithmIdentifier* SignatureAlgorithmIdentifier() const {
        return FSignatureAlgorithm.get();
    }
    const ByteArray& Signature() const { return FSignatureValue; }
    uint8_t Version() const { return FTBS.Version; }
    void SetVersion(uint8_t v) { FTBS.Version = v; }
    const ByteArray& SerialNumber() const { return FTBS.SerialNumber; }
    void SetSerialNumber(ByteView serial) {
        FTBS.SerialNumber.assign(serial.begin(), serial.end());
    }
    TDateTime ValidFrom() const { return FTBS.Validity.NotBefore; }
    TDateTime ValidTo() const { return FTBS.Validity.NotAfter; }
    void SetValidFrom(TDateTime t) { FTBS.Validity.NotBefore = t; }
    void SetValidTo(TDateTime t) { FTBS.Validity.NotAfter = t; }
    int32_t BelongsTo() const { return FBelongsTo; }
    void SetBelongsTo(int32_t v) { FBelongsTo = v; }
    const ByteArray& IssuerUniqueID() const { return FTBS.IssuerUniqueID; }
    const ByteArray& SubjectUniqueID() const { return FTBS.SubjectUniqueID; }
    int32_t PublicKeyAlgorithm() const;
    const TQoAlgorithmIdentifier* PublicKeyAlgorithmIdentifier() const {
        return FTBS.SubjectPublicKeyInfo.Algorithm.get();
    }
    bool PrivateKeyExists() const;
    bool SelfSigned() const;
    const TName& IssuerName() const { return FIssuerName; }
    const TName& SubjectName() const { return FSubjectName; }
    const TQoRelativeDistinguishedName& IssuerRDN() const { return FIssuerRDN; }
    const TQoRelativeDistinguishedName& SubjectRDN() const { return FSubjectRDN; }
    const TQoCertificateExtensions& Extensions() const { return FExtensions; }
    bool CanEncrypt() const;
    bool CanSign() const;
    // The public key (RSA or EC key material) with, once attached, its private part; null when
    // the certificate's key is of another family or could not be read.
    TQoPublicKeyMaterial* KeyMaterial() const { return FKeyMaterial.get(); }
    bool NegativeSerial() const { return FNegativeSerial; }

    bool StrictMode() const { return FStrictMode; }
    void SetStrictMode(bool v) { FStrictMode = v; }
    bool IgnoreVersion() const { return FIgnoreVersion; }
    void SetIgnoreVersion(bool v) { FIgnoreVersion = v; }
    const std::string& StorageName() const { return FStorageName; }
    void SetStorageName(const std::string& v) { FStorageName = v; }
    TQoX509CertificateChain* Chain() const { return FChain; }
    void SetChain(TQoX509CertificateChain* v) { FChain = v; }
    TQoCustomCertStorage* CertStorage() const { return FCertStorage; }
    void SetCertStorage(TQoCustomCertStorage* v) { FCertStorage = v; }
    TQoCustomCryptoProvider* CryptoProvider() const { return FCryptoProvider; }
    void SetCryptoProvider(TQoCustomCryptoProvider* v) { FCryptoProvider = v; }
    TQoCustomCryptoProviderManager* CryptoProviderManager() const { return FCryptoProviderManager; }
    void SetCryptoProviderManager(TQoCustomCryptoProviderManager* v) { FCryptoProviderManager = v; }

    // Forgets the loaded certificate, its names and its key material.
    void ClearData();

  private:
    // Where a part lies in the certificate's bytes.
    struct TKvRawSpan {
        int32_t Offset = 0;
        int32_t Size = 0;
    };
    ByteView RawPart(TKvRawSpan span) const {
        if (span.Size <= 0 || span.Offset + span.Size > FAllSize) return {};
        return Binary().subspan(static_cast<size_t>(span.Offset), static_cast<size_t>(span.Size));
    }
    void Parse();
    void ParseTBS(const TQoASN1ConstrainedTag& tbs);
    void ParseSubjectPublicKeyInfo(const TQoASN1ConstrainedTag& spki);
    void ParseExtensions(const TQoASN1ConstrainedTag& extensions);
    void BuildKeyMaterial();

    TQoTBSCertificate FTBS;
    std::unique_ptr<TQoAlgorithmIdentifier> FSignatureAlgorithm;
    TQoCustomCryptoProvider* FCryptoProvider = nullptr;
    TQoCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
    ByteArray FSignatureValue;
    TName FIssuerName;
    TName FSubjectName;
    bool FNegativeSerial = false;
    uint8_t FErrorCode = 0;
    ByteArray FPData;
    int32_t FAllSize = 0;
    int32_t FCertificateSize = 0;
    int32_t FCertificateOffset = 0;
    TKvRawSpan FRawIssuer, FRawSubject, FRawPublicKeyInfo;
    TQoCertificateExtensions FExtensions;
    TQoRelativeDistinguishedName FIssuerRDN;
    TQoRelativeDistinguishedName FSubjectRDN;
    bool FStrictMode = false;
    std::unique_ptr<TQoPublicKeyMaterial> FKeyMaterial;
    ByteArray FPublicKeyBlob;
    bool FIgnoreVersion = false;
    TQoCustomCertStorage* FCertStorage = nullptr;
    int32_t FBelongsTo = 0;
    std::string FStorageName;
    TQoX509CertificateChain* FChain = nullptr;
};

// The serial number as encoded in DER (without the 00 put in front of a negative serial).
ByteArray GetOriginalSerialNumber(const TQoX509Certificate& certificate);
// Whether serial (as encoded in DER) is the certificate's serial number.
bool SerialNumberMatches(const TQoX509Certificate& certificate, ByteView serial);

// Base64 text detection and decoding shared by the certificate and PKCS#7 loaders: returns
// true and the decoded bytes when data is Base64 text (8-bit, or UTF-16LE when wide).
bool LooksLikeBase64(ByteView data);
bool DecodeBase64Input(ByteView data, ByteArray& decoded);
bool DecodeBase64Input(ByteView data, SecureByteVector& decoded);

}  // namespace tessary
