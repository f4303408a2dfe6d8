// Verification of CMS signed data held in a buffer: the message read once, each signer checked
// (signed_data_check.h) and, with voVerifyTimestamps, the signatureTimeStampToken attributes
// checked as timestamp tokens. VerifyMessage returns what it found; the properties below give
// the results of the last Verify for callers that read them afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "cms/pkcs7_attributes.h"
#include "cms/pkcs7_message.h"
#include "cms/signed_data_check.h"
#include "pki/storage/memory_cert_storage.h"
#include "util/byte_array.h"
#include "util/date_time.h"

namespace tessary {

enum TKvMessageSignatureType : int { mstPublicKey, mstMAC };

class TQoMessageVerifier {
  public:
    TQoMessageVerifier();
    ~TQoMessageVerifier();
    TQoMessageVerifier(const TQoMessageVerifier&) = delete;
    TQoMessageVerifier& operator=(const TQoMessageVerifier&) = delete;

    // Reads the input once and verifies its signed data with this verifier's settings.
    TKvMessageVerification VerifyMessage(ByteView input) const;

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
    // for Verify.
    TKvSignerInfoVerification CheckSignerInfo(TQoPKCS7Signer& signer, ByteView content,
                                              const TQoCustomCertStorage& certificates) const;
    // The same as a code.
    int VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                         const TQoCustomCertStorage& certificates) {
        return CheckSignerInfo(signer, content, certificates).Result;
    }

    // Optional local certificates searched after the embedded ones; not owned.
    TQoCustomCertStorage* CertStorage() const { return FCertStorage; }
    void SetCertStorage(TQoCustomCertStorage* v) { FCertStorage = v; }

    // Results of the last Verify.
    TQoMemoryCertStorage& Certificates();
    const TQoMemoryCertStorage& Certificates() const;
    // Signed attributes of the last signer checked.
    const TQoPKCS7Attributes& Attributes() const;
    const TQoPKCS7Attributes& UnsignedAttributes() const;
    int32_t HashAlgorithm() const;
    // One signer identifier per signer of the last message; null out of range.
    const TQoPKCS7Issuer* GetCertIDs(int index) const;
    int CertIDCount() const;
    TDateTime SigningTime() const { return FLast.SigningTime; }
    // The eContentType of the last message verified.
    const ByteArray& ContentType() const;
    TKvMessageSignatureType SignatureType() const { return mstPublicKey; }

    bool VerifyCountersignatures() const { return FVerifyCountersignatures; }
    void SetVerifyCountersignatures(bool v) { FVerifyCountersignatures = v; }
    bool InputIsDigest() const { return FInputIsDigest; }
    void SetInputIsDigest(bool v) { FInputIsDigest = v; }
    TKvVerificationOptions VerificationOptions() const { return FVerificationOptions; }
    void SetVerificationOptions(TKvVerificationOptions v) { FVerificationOptions = v; }

  private:
    TKvSignerCheckSettings Settings() const;
    const TQoPKCS7Signer* LastSigner() const { return FLast.Signer(FLast.LastSigner); }

    TQoCustomCertStorage* FCertStorage = nullptr;
    bool FVerifyCountersignatures = true;
    bool FInputIsDigest = false;
    TKvVerificationOptions FVerificationOptions = kDefaultVerificationOptions;
    TKvMessageVerification FLast;
    TQoMemoryCertStorage FNoCertificates;  // what Certificates() gives before any message
};

}  // namespace tessary
