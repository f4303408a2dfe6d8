#include "cms/signed_data_check.h"

#include <optional>
#include <string>
#include <vector>

#include "asn1/der_reader.h"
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

// The digest of data by the algorithm of a digest OID; false when it cannot be computed.
bool DigestOf(ByteView digestOid, ByteView data, ByteArray& digest) {
    const int alg = OIDToDigestAlgorithm(digestOid);
    if (alg == algUnknown) return false;
    return CatchToCode(1, [&] { digest = TQoHashFunction::Hash(alg, data); }) == 0;
}

// A value that is exactly one primitive element, read as DER; nothing otherwise.
std::optional<TKvAsn1Element> PrimitiveValue(ByteView value) {
    try {
        const TKvAsn1Element element = Asn1ReadExact(value);
        if (!element.Constructed) return element;
    } catch (const EQoASN1Error&) {
    }
    return std::nullopt;
}

// The first value of an attribute as one primitive element.
std::optional<TKvAsn1Element> FirstPrimitiveValue(const TQoPKCS7Attributes& attributes,
                                                  ByteView oid) {
    const int index = attributes.FindAttribute(oid);
    if (index < 0) return std::nullopt;
    const std::vector<ByteArray>* values = attributes.GetValues(index);
    if (values == nullptr || values->empty()) return std::nullopt;
    return PrimitiveValue(values->front());
}

// The signingTime attribute's time; 0 when there is none or it does not read.
TDateTime SigningTimeOf(const TQoPKCS7Attributes& attributes) {
    TDateTime time = 0;
    const auto value = FirstPrimitiveValue(attributes, OidSigningTime());
    const bool utc = value && value->Is(asn1tag::UtcTime);
    if (utc || (value && value->Is(asn1tag::GeneralizedTime))) {
        const std::string text(value->Content.begin(), value->Content.end());
        CatchToCode(0,
                    [&] { time = utc ? ParseUtcTime(text, false) : ParseGeneralizedTime(text); });
    }
    return time;
}

const TQoX509Certificate* FindCertificate(const TQoPKCS7Issuer& id,
                                          const TKvSignerCheckSettings& settings) {
    if ((settings.Options & voUseEmbeddedCerts) && settings.Embedded != nullptr) {
        if (const TQoX509Certificate* c = FindSignerCertificate(id, *settings.Embedded)) return c;
    }
    if ((settings.Options & voUseLocalCerts) && settings.Local != nullptr)
        return FindSignerCertificate(id, *settings.Local);
    return nullptr;
}

// Whether the signer's signed attributes, when it has any, carry digest as its one message
// digest value.
bool MessageDigestMatches(const TQoPKCS7Signer& signer, ByteView digest) {
    const TQoPKCS7Attributes& attributes = signer.AuthenticatedAttributes();
    if (attributes.Count() == 0) return true;
    const std::vector<ByteArray>* values =
        attributes.GetValues(attributes.FindAttribute(OidMessageDigest()));
    if (values == nullptr || values->size() != 1) return false;
    const auto value = PrimitiveValue(values->front());
    return value && value->Is(asn1tag::OctetString) && SameBytes(value->Content, digest);
}

int VerifySigner(TQoPKCS7Signer& signer, ByteView contentDigest,
                 const TKvSignerCheckSettings& settings, int depth);

int VerifyCountersignaturesOf(TQoPKCS7Signer& signer, const TKvSignerCheckSettings& settings,
                              int depth) {
    const TQoPKCS7Attributes& attributes = signer.UnauthenticatedAttributes();
    for (int a = 0; a < attributes.Count(); ++a) {
        if (!SameBytes(attributes.GetAttribute(a), OidCounterSignature())) continue;
        if (depth >= kMaxSignatureNesting) return MV_ERROR_COUNTERSIGNATURE_INVALID;
        for (const ByteArray& value : *attributes.GetValues(a)) {
            TQoPKCS7Signer counter;
            if (counter.LoadFromBytes(value) != 0) return MV_ERROR_COUNTERSIGNATURE_INVALID;

            ByteArray digest;
            if (!DigestOf(counter.DigestAlgorithm(), signer.EncryptedDigest(), digest))
                return MV_ERROR_COUNTERSIGNATURE_INVALID;
            if (VerifySigner(counter, digest, settings, depth + 1) != 0 ||
                !MessageDigestMatches(counter, digest))
                return MV_ERROR_COUNTERSIGNATURE_INVALID;
        }
    }
    return 0;
}

int VerifyTokensOf(const TQoPKCS7Signer& signer, const TKvSignerCheckSettings& settings,
                   int depth) {
    const TQoPKCS7Attributes& attributes = signer.UnauthenticatedAttributes();
    for (int a = 0; a < attributes.Count(); ++a) {
        if (!SameBytes(attributes.GetAttribute(a), OidTimeStampToken())) continue;
        for (const ByteArray& token : *attributes.GetValues(a))
            if (int r = settings.CheckToken(token, signer.EncryptedDigest(), depth + 1); r != 0)
                return r;
    }
    return 0;
}

// Checks one SignerInfo against the digest of what it signs (the content, or for a
// countersignature the parent's signature value).
int VerifySigner(TQoPKCS7Signer& signer, ByteView contentDigest,
                 const TKvSignerCheckSettings& settings, int depth) {
    const TQoX509Certificate* certificate = FindCertificate(signer.Issuer(), settings);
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

    if (settings.VerifyCountersignatures) {
        if (int r = VerifyCountersignaturesOf(signer, settings, depth); r != 0) return r;
    }
    if ((settings.Options & voVerifyTimestamps) && settings.CheckToken &&
        depth < kMaxSignatureNesting)
        return VerifyTokensOf(signer, settings, depth);
    return 0;
}

int VerifySigners(TQoPKCS7SignedData& data, TKvMessageVerification& out,
                  const TKvSignerCheckSettings& settings, bool inputIsDigest) {
    // The content digest of every signer; empty where the algorithm cannot be computed.
    std::vector<ByteArray> contentDigests(static_cast<size_t>(data.SignerCount()));
    for (int i = 0; i < data.SignerCount(); ++i) {
        if (inputIsDigest)
            contentDigests[static_cast<size_t>(i)] = out.Content;
        else
            DigestOf(data.GetSigner(i)->DigestAlgorithm(), out.Content,
                     contentDigests[static_cast<size_t>(i)]);
    }

    if (data.SignerCount() == 0) return MV_ERROR_INVALID_MESSAGE;
    for (int i = 0; i < data.SignerCount(); ++i) {
        out.LastSigner = i;
        if (int r = VerifySigner(*data.GetSigner(i), contentDigests[static_cast<size_t>(i)],
                                 settings, 0);
            r != 0)
            return r;
    }

    if (settings.Options & voVerifyMessageDigests) {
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
    out.SigningTime = SigningTimeOf(data.GetSigner(out.LastSigner)->AuthenticatedAttributes());
    return 0;
}

}  // namespace

TQoPKCS7SignedData* TKvMessageVerification::SignedData() const {
    return Message && Message->ContentType() == ctSignedData ? &Message->SignedData() : nullptr;
}

TQoPKCS7Signer* TKvMessageVerification::Signer(int index) const {
    TQoPKCS7SignedData* data = SignedData();
    return data != nullptr ? data->GetSigner(index) : nullptr;
}

const TQoX509Certificate* TKvMessageVerification::FirstSignerCertificate() const {
    const TQoPKCS7Signer* first = Signer(0);
    return first != nullptr ? FindSignerCertificate(first->Issuer(), SignedData()->Certificates())
                            : nullptr;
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

TKvMessageVerification VerifyReadSignedData(std::shared_ptr<TQoPKCS7Message> message,
                                            TKvSignerCheckSettings settings, bool inputIsDigest) {
    TKvMessageVerification out;
    out.Message = std::move(message);
    if (!out.Message) return out;
    if ((settings.Options & voRequireDER) && !out.Message->ReceivedAsDER()) return out;
    TQoPKCS7SignedData* data = out.SignedData();
    if (data == nullptr) {
        out.Result = MV_ERROR_UNSUPPORTED_CONTENT_TYPE;
        return out;
    }
    out.Content = data->Content();
    settings.Embedded = &data->Certificates();
    // Anything the checks raise on hostile input (other than fatal errors) is a bad message.
    out.Result = CatchToCode(MV_ERROR_INVALID_MESSAGE,
                             [&] { return VerifySigners(*data, out, settings, inputIsDigest); });
    return out;
}

TKvSignerInfoVerification VerifyReadSignerInfo(TQoPKCS7Signer& signer, ByteView content,
                                               const TKvSignerCheckSettings& settings) {
    TKvSignerInfoVerification out;
    out.Result = CatchToCode(MV_ERROR_INVALID_MESSAGE, [&] {
        if (FindCertificate(signer.Issuer(), settings) == nullptr)
            return MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND;
        ByteArray digest;
        if (!DigestOf(signer.DigestAlgorithm(), content, digest))
            return MV_ERROR_UNSUPPORTED_DIGEST_ALGORITHM;
        if (int r = VerifySigner(signer, digest, settings, 0); r != 0) return r;
        if ((settings.Options & voVerifyMessageDigests) && !MessageDigestMatches(signer, digest)) {
            out.MessageDigestMismatched = true;
            return MV_ERROR_DIGEST_MISMATCH;
        }
        return 0;
    });
    return out;
}

}  // namespace tessary
