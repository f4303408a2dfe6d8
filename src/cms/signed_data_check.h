// The checks of signed data that has been read once: each signer's certificate found by its
// identifier, its signature value over the signed attributes exactly as received, its digests,
// countersignatures and timestamp tokens. Every check returns what it found as a value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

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

inline constexpr TKvVerificationOptions kDefaultVerificationOptions =
    voUseEmbeddedCerts | voUseLocalCerts | voVerifyMessageDigests | voVerifyTimestamps;

// Countersignatures of countersignatures and tokens inside tokens are followed this deep.
inline constexpr int kMaxSignatureNesting = 4;

// Checks a signatureTimeStampToken found among a signer's unsigned attributes: the token
// must stamp stampedValue; depth is how deep it lies. 0 or a code.
using TKvNestedTokenCheck = std::function<int(ByteView token, ByteView stampedValue, int depth)>;

// Where signer certificates are looked for and what is followed besides the signature.
struct TKvSignerCheckSettings {
    // The certificates of the signed data the signer is in (looked in first); not owned.
    const TQoCustomCertStorage* Embedded = nullptr;
    // Further local certificates; not owned, may be null.
    const TQoCustomCertStorage* Local = nullptr;
    TKvVerificationOptions Options = kDefaultVerificationOptions;
    bool VerifyCountersignatures = true;
    // Followed with voVerifyTimestamps; tokens are not followed without one.
    TKvNestedTokenCheck CheckToken;
};

// What one verification of signed data found. Message is the signed data as read, the one
// model every check ran over (null when the input did not read); Content its encapsulated
// content.
struct TKvMessageVerification {
    int Result = MV_ERROR_INVALID_MESSAGE;
    std::shared_ptr<TQoPKCS7Message> Message;
    ByteArray Content;
    // The signer whose check ended the verification (the last one when all held); -1 when
    // no signer was checked.
    int LastSigner = -1;
    TDateTime SigningTime = 0;

    // The signed data of Message, or null.
    TQoPKCS7SignedData* SignedData() const;
    // A signer of that index, or null.
    TQoPKCS7Signer* Signer(int index) const;
    // The certificate of the first signer among the signed data's certificates, or null.
    const TQoX509Certificate* FirstSignerCertificate() const;
};

// The outcome of checking one SignerInfo against the content it signs.
struct TKvSignerInfoVerification {
    int Result = 0;
    // The signature value held but the messageDigest attribute does not match the content
    // (both fail as MV_ERROR_DIGEST_MISMATCH).
    bool MessageDigestMismatched = false;
};

// The certificate in storage that a signer identifier names (issuer and serial number, or
// subject key identifier), or null.
const TQoX509Certificate* FindSignerCertificate(const TQoPKCS7Issuer& id,
                                                const TQoCustomCertStorage& storage);

// Verifies the signed data of a message that has been read: every signer, and with
// voVerifyMessageDigests their messageDigest attributes. With inputIsDigest the content is
// taken as every signer's content digest.
TKvMessageVerification VerifyReadSignedData(std::shared_ptr<TQoPKCS7Message> message,
                                            TKvSignerCheckSettings settings,
                                            bool inputIsDigest = false);

// Checks one SignerInfo of signed data read elsewhere against content (the octets its message
// digest covers); settings.Embedded holds the signed data's certificates.
TKvSignerInfoVerification VerifyReadSignerInfo(TQoPKCS7Signer& signer, ByteView content,
                                               const TKvSignerCheckSettings& settings);

}  // namespace tessary
