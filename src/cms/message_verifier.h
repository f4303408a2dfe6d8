// Verification of CMS signed data held in a buffer: finds each signer's certificate, checks its
// signature (CheckSignature: by the certificate's key type) over the signed attributes exactly
// as received, the digests, the countersignatures and the timestamp tokens, and hands out the
// content.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cms/pkcs7_attributes.h"
#include "cms/pkcs7_message.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

// Result codes of the verifier (0 is success).
constexpr int MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND = 0x2002;
constexpr int MV_ERROR_BUFFER_TOO_SMALL = 0x2004;
constexpr int MV_ERROR_INVALID_MESSAGE = 0x2006;
constexpr int MV_ERROR_UNSUPPORTED_SIGNATURE_ALGORITHM = 0x2008;
constexpr int MV_ERROR_UNSUPPORTED_CONTENT_TYPE = 0x200B;
constexpr int MV_ERROR_INVALID_SIGNATURE = 0x200C;
constexpr int MV_ERROR_DIGEST_MISMATCH = 0x200D;
constexpr int MV_ERROR_DIGESTS_NOT_COMPUTED = 0x200F;
constexpr int MV_ERROR_COUNTERSIGNATURE_INVALID = 0x2012;
constexpr int MV_ERROR_NO_MESSAGE_DIGEST = 0x2013;
constexpr int MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM = 0x2014;

enum TKvMessageSignatureType : int { mstPublicKey, mstMAC };

// The certificate in storage that a signer identifier names (issuer and serial number, or
// subject key identifier), or null.
const TQoX509Certificate* FindSignerCertificate(const TQoPKCS7Issuer& id,
                                                const TQoCustomCertStorage& storage);

enum TKvVerificationOption : uint32_t {
    voUseEmbeddedCerts = 1u << 0,
    voUseLocalCerts = 1u << 1,
    voVerifyMessageDigests = 1u << 2,
    voVerifyTimestamps = 1u << 3,
    voNoOuterContentInfo = 1u << 4,
    voLiberalMode = 1u << 5,
    // The whole message must have been received as DER (timestamp tokens, Authenticode).
    voRequireDER = 1u << 6,
};
using TKvVerificationOptions = uint32_t;

class TQoMessageVerifier {
  public:
    TQoMessageVerifier();
    ~TQoMessageVerifier();
    TQoMessageVerifier(const TQoMessageVerifier&) = delete;
    TQoMessageVerifier& operator=(const TQoMessageVerifier&) = delete;

    // Verifies the signed data in the input and copies its encapsulated content out.
    // outSize enters as the room in outBuffer; below inSize it receives inSize and the result
    // is MV_ERROR_BUFFER_TOO_SMALL without the input being read. Otherwise the message is
    // verified and, when it fits, the content copied and outSize set to its length.
    int Verify(const void* inBuffer, int32_t inSize, void* outBuffer, int32_t& outSize);
    // Both calls of the size protocol in one; content receives the encapsulated content.
    int Verify(ByteView input, ByteArray& content);
    // Checks one SignerInfo of signed data read elsewhere: its certificate among certificates
    // (then CertStorage()), its signature, and its message digest attribute against the digest
    // of content (the octets that digest covers). Countersignatures and tokens are followed as
    // for Verify. 0 or a verifier code.
    int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                         const TQoCustomCertStorage& certificates);

    // Optional local certificates searched after the embedded ones; not owned.
    TQoCustomCertStorage* CertStorage() const { return FCertStorage; }
    void SetCertStorage(TQoCustomCertStorage* v) { FCertStorage = v; }

    // Results of the last verification.
    TQoMemoryCertStorage& Certificates() { return FCertificates; }
    const TQoMemoryCertStorage& Certificates() const { return FCertificates; }
    // Signed attributes of the last signer checked.
    const TQoPKCS7Attributes& Attributes() const { return FAttributes; }
    const TQoPKCS7Attributes& UnsignedAttributes() const { return FUnsignedAttributes; }
    int32_t HashAlgorithm() const { return FAlgorithm; }
    // One signer identifier per signer of the last message; null out of range.
    const TQoPKCS7Issuer* GetCertIDs(int index) const;
    int CertIDCount() const { return static_cast<int>(FCertIDs.size()); }
    TDateTime SigningTime() const { return FSigningTime; }
    // The eContentType of the last message verified.
    const ByteArray& ContentType() const { return FContentType; }
    TKvMessageSignatureType SignatureType() const { return FSignatureType; }

    bool VerifyCountersignatures() const { return FVerifyCountersignatures; }
    void SetVerifyCountersignatures(bool v) { FVerifyCountersignatures = v; }
    bool InputIsDigest() const { return FInputIsDigest; }
    void SetInputIsDigest(bool v) { FInputIsDigest = v; }
    TKvVerificationOptions VerificationOptions() const { return FVerificationOptions; }
    void SetVerificationOptions(TKvVerificationOptions v) { FVerificationOptions = v; }

    // After VerifySignerInfo: the signature value held but the messageDigest attribute does
    // not match the content (both fail as MV_ERROR_DIGEST_MISMATCH).
    bool MessageDigestMismatched() const noexcept { return FMessageDigestMismatched; }

  private:
    void ResetResults();
    int VerifySignedData(TQoPKCS7SignedData& data, ByteArray& content);
    const TQoX509Certificate* FindCertificate(const TQoPKCS7Issuer& id) const;
    int VerifySigner(TQoPKCS7Signer& signer, ByteView contentDigest, int depth);
    // Whether the signer's signed attributes, when it has any, carry digest as its one
    // message digest value.
    static bool MessageDigestMatches(const TQoPKCS7Signer& signer, ByteView digest);
    int VerifyCountersignaturesOf(TQoPKCS7Signer& signer, int depth);

    TQoCustomCertStorage* FCertStorage = nullptr;
    TQoMemoryCertStorage FCertificates;
    // Where the signer certificates of the message being checked are looked up first.
    const TQoCustomCertStorage* FEmbedded = &FCertificates;
    TQoPKCS7Attributes FAttributes;
    TQoPKCS7Attributes FUnsignedAttributes;
    int32_t FAlgorithm = 0;
    bool FVerifyCountersignatures = true;
    bool FInputIsDigest = false;
    std::vector<std::unique_ptr<TQoPKCS7Issuer>> FCertIDs;
    TKvMessageSignatureType FSignatureType = mstPublicKey;
    TKvVerificationOptions FVerificationOptions =
        voUseEmbeddedCerts | voUseLocalCerts | voVerifyMessageDigests | voVerifyTimestamps;
    TDateTime FSigningTime = 0;
    ByteArray FContentType;
    bool FMessageDigestMismatched = false;
};

}  // namespace tessary
