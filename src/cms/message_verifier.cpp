#include "cms/message_verifier.h"

#include <algorithm>
#include <cstring>

#include "asn1/asn1_encoding.h"
#include "asn1/tag_access.h"
#include "cms/timestamp_token.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/x509/signature_check.h"
#include "util/errors.h"

namespace tessary {

namespace {

const ByteArray& OidMessageDigest() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.4");
    return oid;
}
const ByteArray& OidSigningTime() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.5");
    return oid;
}
const ByteArray& OidCounterSignature() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.6");
    return oid;
}
const ByteArray& OidTimeStampToken() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.16.2.14");
    return oid;
}

// Countersignatures of countersignatures and tokens inside tokens are followed this deep.
constexpr int kMaxNesting = 4;

// The digest of data by the algorithm of a digest OID; false when it cannot be computed.
bool DigestOf(ByteView digestOid, ByteView data, ByteArray& digest) {
    const int alg = OIDToDigestAlgorithm(digestOid);
    if (alg == algUnknown) return false;
    return CatchToCode(1, [&] { digest = TQoHashFunction::Hash(alg, data); }) == 0;
}

// The first value of an attribute as one primitive element: its content and identifier.
bool FirstPrimitiveValue(const TQoPKCS7Attributes& attributes, ByteView oid, ByteArray& content,
                         uint8_t& tagId) {
    const int index = attributes.FindAttribute(oid);
    if (index < 0) return false;
    const std::vector<ByteArray>* values = attributes.GetValues(index);
    if (values == nullptr || values->empty()) return false;
    content = Asn1ParseSimple(values->front(), tagId);
    return tagId != 0;
}

}  // namespace

TQoMessageVerifier::TQoMessageVerifier() = default;
TQoMessageVerifier::~TQoMessageVerifier() = default;

const TQoPKCS7Issuer* TQoMessageVerifier::GetCertIDs(int index) const {
    if (index < 0 || index >= CertIDCount()) return nullptr;
    return FCertIDs[static_cast<size_t>(index)].get();
}

void TQoMessageVerifier::ResetResults() {
    FCertificates.Clear();
    FAttributes.Clear();
    FUnsignedAttributes.Clear();
    FAlgorithm = 0;
    FCertIDs.clear();
    FSignatureType = mstPublicKey;
    FSigningTime = 0;
    FContentType.clear();
    FMessageDigestMismatched = false;
}

int TQoMessageVerifier::Verify(const void* inBuffer, int32_t inSize, void* outBuffer,
                               int32_t& outSize) {
    if (outSize < inSize) {
        outSize = inSize;
        return MV_ERROR_BUFFER_TOO_SMALL;
    }
    ResetResults();
    if (inBuffer == nullptr || inSize <= 0) return MV_ERROR_INVALID_MESSAGE;

    TQoPKCS7Message message;
    if (FVerificationOptions & voNoOuterContentInfo) {
        message.SetNoOuterContentInfo(true);
        message.SetContentType(ctSignedData);
    }
    int loaded = CatchToCode(MV_ERROR_INVALID_MESSAGE,
                             [&] { return message.LoadFromBuffer(inBuffer, inSize); });
    if (loaded != 0) return MV_ERROR_INVALID_MESSAGE;
    if ((FVerificationOptions & voRequireDER) && !message.ReceivedAsDER())
        return MV_ERROR_INVALID_MESSAGE;
    if (message.ContentType() != ctSignedData) return MV_ERROR_UNSUPPORTED_CONTENT_TYPE;
    FContentType = message.SignedData().ContentType();

    ByteArray content;
    // Anything the checks raise on hostile input (other than fatal errors) is a bad message.
    const int result = CatchToCode(MV_ERROR_INVALID_MESSAGE,
                                   [&] { return VerifySignedData(message.SignedData(), content); });
    if (result != 0) return result;
    if (outBuffer == nullptr || static_cast<int64_t>(content.size()) > outSize) {
        outSize = static_cast<int32_t>(content.size());
        return MV_ERROR_BUFFER_TOO_SMALL;
    }
    if (!content.empty()) std::memcpy(outBuffer, content.data(), content.size());
    outSize = static_cast<int32_t>(content.size());
    return 0;
}

int TQoMessageVerifier::Verify(ByteView input, ByteArray& content) {
    content.clear();
    if (input.size() > static_cast<size_t>(INT32_MAX)) return MV_ERROR_INVALID_MESSAGE;
    const int32_t inSize = static_cast<int32_t>(input.size());
    content.resize(input.size());
    int32_t size = inSize;
    const int result = Verify(input.data(), inSize, content.data(), size);
    content.resize(result == 0 ? static_cast<size_t>(size) : 0);
    return result;
}

const TQoX509Certificate* FindSignerCertificate(const TQoPKCS7Issuer& id,
                                                const TQoCustomCertStorage& storage) {
    for (int i = 0; i < storage.Count(); ++i) {
        const TQoX509Certificate* c = storage.GetCertificates(i);
        if (c == nullptr) continue;
        if (id.IssuerType() == itSubjectKeyIdentifier) {
            if (!id.SubjectKeyIdentifier().empty() &&
                SameBytes(id.SubjectKeyIdentifier(), c->Extensions().SubjectKeyIdentifier()))
                return c;
        } else if (CompareRDN(c->IssuerRDN(), id.Issuer()) &&
                   SerialNumberMatches(*c, id.SerialNumber())) {
            return c;
        }
    }
    return nullptr;
}

const TQoX509Certificate* TQoMessageVerifier::FindCertificate(const TQoPKCS7Issuer& id) const {
    if (FVerificationOptions & voUseEmbeddedCerts) {
        if (const TQoX509Certificate* c = FindSignerCertificate(id, *FEmbedded)) return c;
    }
    if ((FVerificationOptions & voUseLocalCerts) && FCertStorage != nullptr)
        return FindSignerCertificate(id, *FCertStorage);
    return nullptr;
}

int TQoMessageVerifier::VerifySignerInfo(TQoPKCS7Signer& signer, ByteView content,
                                         const TQoCustomCertStorage& certificates) {
    ResetResults();
    // The message's own certificates are the caller's here, for this call only.
    struct TLookIn {
        const TQoCustomCertStorage*& Embedded;
        const TQoCustomCertStorage* Own;
        ~TLookIn() { Embedded = Own; }
    } restore{FEmbedded, FEmbedded};
    FEmbedded = &certificates;
    return CatchToCode(MV_ERROR_INVALID_MESSAGE, [&] {
        if (FindCertificate(signer.Issuer()) == nullptr)
            return MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND;
        ByteArray digest;
        if (!DigestOf(signer.DigestAlgorithm(), content, digest))
            return MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM;
        if (int r = VerifySigner(signer, digest, 0); r != 0) return r;
        if ((FVerificationOptions & voVerifyMessageDigests) &&
            !MessageDigestMatches(signer, digest)) {
            FMessageDigestMismatched = true;
            return MV_ERROR_DIGEST_MISMATCH;
        }
        return 0;
    });
}

bool TQoMessageVerifier::MessageDigestMatches(const TQoPKCS7Signer& signer, ByteView digest) {
    const TQoPKCS7Attributes& attributes = signer.AuthenticatedAttributes();
    if (attributes.Count() == 0) return true;
    const std::vector<ByteArray>* values =
        attributes.GetValues(attributes.FindAttribute(OidMessageDigest()));
    if (values == nullptr || values->size() != 1) return false;
    uint8_t tagId = 0;
    const ByteArray value = Asn1ParseSimple(values->front(), tagId);
    return tagId == tags::OCTET_STRING && SameBytes(value, digest);
}

int TQoMessageVerifier::VerifySignedData(TQoPKCS7SignedData& data, ByteArray& content) {
    for (int i = 0; i < data.Certificates().Count(); ++i)
        FCertificates.Add(data.Certificates().GetCertificates(i), false);
    for (int i = 0; i < data.SignerCount(); ++i) {
        auto id = std::make_unique<TQoPKCS7Issuer>();
        id->Assign(data.GetSigner(i)->Issuer());
        FCertIDs.push_back(std::move(id));
    }
    content = data.Content();

    // The content digest of every signer; empty where the algorithm cannot be computed.
    std::vector<ByteArray> contentDigests(static_cast<size_t>(data.SignerCount()));
    for (int i = 0; i < data.SignerCount(); ++i) {
        if (FInputIsDigest)
            contentDigests[static_cast<size_t>(i)] = content;
        else
            DigestOf(data.GetSigner(i)->DigestAlgorithm(), content,
                     contentDigests[static_cast<size_t>(i)]);
    }

    if (data.SignerCount() == 0) return MV_ERROR_INVALID_MESSAGE;
    for (int i = 0; i < data.SignerCount(); ++i) {
        TQoPKCS7Signer& signer = *data.GetSigner(i);
        FAttributes.Clear();
        FUnsignedAttributes.Clear();
        signer.AuthenticatedAttributes().Copy(&FAttributes);
        signer.UnauthenticatedAttributes().Copy(&FUnsignedAttributes);
        FAlgorithm = OIDToDigestAlgorithm(signer.DigestAlgorithm());
        int r = VerifySigner(signer, contentDigests[static_cast<size_t>(i)], 0);
        if (r != 0) return r;
    }

    if (FVerificationOptions & voVerifyMessageDigests) {
        for (int i = 0; i < data.SignerCount(); ++i) {
            const TQoPKCS7Signer& signer = *data.GetSigner(i);
            if (signer.AuthenticatedAttributes().Count() == 0) continue;
            if (signer.AuthenticatedAttributes().FindAttribute(OidMessageDigest()) < 0)
                return MV_ERROR_NO_MESSAGE_DIGEST;
            const ByteArray& digest = contentDigests[static_cast<size_t>(i)];
            if (digest.empty()) return MV_ERROR_UNSUPPORTED_SIGNATURE_ALGORITHM;
            if (!MessageDigestMatches(signer, digest)) return MV_ERROR_DIGEST_MISMATCH;
        }
    }

    ByteArray timeValue;
    uint8_t timeTag = 0;
    if (FirstPrimitiveValue(FAttributes, OidSigningTime(), timeValue, timeTag) &&
        (timeTag == tags::UTC_TIME || timeTag == tags::GENERALIZED_TIME)) {
        const std::string text(timeValue.begin(), timeValue.end());
        CatchToCode(0, [&] {
            FSigningTime =
                timeTag == tags::UTC_TIME ? ParseUtcTime(text, false) : ParseGeneralizedTime(text);
        });
    }
    return 0;
}

// Checks one SignerInfo against the digest of what it signs (the content, or for a
// countersignature the parent's signature value).
int TQoMessageVerifier::VerifySigner(TQoPKCS7Signer& signer, ByteView contentDigest, int depth) {
    const TQoX509Certificate* certificate = FindCertificate(signer.Issuer());
    if (certificate == nullptr) return MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND;

    ByteArray digest;
    if (signer.AuthenticatedAttributes().Count() > 0) {
        // The attributes exactly as they came (a signer made here has not come from anywhere:
        // its own encoding), and they must be DER whatever the message around them is.
        const ByteArray& attributes = signer.AuthenticatedAttributesAsReceived().empty()
                                          ? signer.AuthenticatedAttributesPlain()
                                          : signer.AuthenticatedAttributesAsReceived();
        if (!Asn1IsDER(attributes)) return MV_ERROR_INVALID_MESSAGE;
        if (!DigestOf(signer.DigestAlgorithm(), attributes, digest))
            return MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM;
    } else {
        if (contentDigest.empty()) return MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM;
        digest.assign(contentDigest.begin(), contentDigest.end());
    }
    switch (CheckSignature(*certificate, signer.DigestEncryptionAlgorithm(),
                           OIDToDigestAlgorithm(signer.DigestAlgorithm()), digest,
                           signer.EncryptedDigest())) {
        case scValid:
            break;
        case scUnsupported:
            return MV_ERROR_UNSUPPORTED_SIGNATURE_ALGORITHM;
        case scMalformed:
            return MV_ERROR_INVALID_SIGNATURE;
        case scMismatch:
            return MV_ERROR_DIGEST_MISMATCH;
    }

    if (FVerifyCountersignatures) {
        int r = VerifyCountersignaturesOf(signer, depth);
        if (r != 0) return r;
    }

    if ((FVerificationOptions & voVerifyTimestamps) && depth < kMaxNesting) {
        const TQoPKCS7Attributes& attributes = signer.UnauthenticatedAttributes();
        for (int a = 0; a < attributes.Count(); ++a) {
            if (!SameBytes(attributes.GetAttribute(a), OidTimeStampToken())) continue;
            for (const ByteArray& token : *attributes.GetValues(a)) {
                TQoMessageVerifier nested;
                nested.SetCertStorage(FCertStorage);
                nested.SetVerificationOptions(FVerificationOptions & ~voNoOuterContentInfo);
                nested.SetVerifyCountersignatures(FVerifyCountersignatures);
                TKvTimestampTokenCheckOptions options;
                options.StampedValue = signer.EncryptedDigest();
                const TKvTimestampTokenCheck checked = CheckTimestampToken(nested, token, options);
                if (checked.Result != 0) return checked.Result;
            }
        }
    }
    return 0;
}

int TQoMessageVerifier::VerifyCountersignaturesOf(TQoPKCS7Signer& signer, int depth) {
    const TQoPKCS7Attributes& attributes = signer.UnauthenticatedAttributes();
    for (int a = 0; a < attributes.Count(); ++a) {
        if (!SameBytes(attributes.GetAttribute(a), OidCounterSignature())) continue;
        if (depth >= kMaxNesting) return MV_ERROR_COUNTERSIGNATURE_INVALID;
        for (const ByteArray& value : *attributes.GetValues(a)) {
            TQoPKCS7Signer counter;
            if (counter.LoadFromBytes(value) != 0) return MV_ERROR_COUNTERSIGNATURE_INVALID;

            ByteArray digest;
            if (!DigestOf(counter.DigestAlgorithm(), signer.EncryptedDigest(), digest))
                return MV_ERROR_COUNTERSIGNATURE_INVALID;
            if (VerifySigner(counter, digest, depth + 1) != 0 ||
                !MessageDigestMatches(counter, digest))
                return MV_ERROR_COUNTERSIGNATURE_INVALID;
        }
    }
    return 0;
}

}  // namespace tessary
