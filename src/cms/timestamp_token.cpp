#include "cms/timestamp_token.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "asn1/der_reader.h"
#include "cms/cms_signing_certificate.h"
#include "cms/pkcs7_message.h"
#include "cms/token_counts.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/x509/signature_check.h"
#include "util/errors.h"

namespace tessary {

namespace {

const ByteArray& OidTimeStamping() {
    static const ByteArray oid = TextToOid("1.3.6.1.5.5.7.3.8");
    return oid;
}

std::string Hex(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
    return text;
}

bool SelfIssued(const TQoX509Certificate& certificate) {
    return CompareRDN(certificate.IssuerRDN(), certificate.SubjectRDN());
}

// Whether the certificates chain from signer, each signed by the next, up to a self-issued
// certificate or to the last one present; among several of the issuer's name, one whose
// signature holds continues the chain.
bool Chains(const TQoX509Certificate& signer, const TQoCustomCertStorage& certificates) {
    // Holds the certificates already on the path, compared by content, so that two certificates
    // naming each other as issuer cannot keep the loop running.
    std::vector<const TQoX509Certificate*> seen{&signer};
    for (const TQoX509Certificate* current = &signer; !SelfIssued(*current);) {
        const TQoX509Certificate* next = nullptr;
        bool candidate = false;
        for (int i = 0; i < certificates.Count() && next == nullptr; ++i) {
            const TQoX509Certificate* issuer = certificates.GetCertificates(i);
            if (issuer == nullptr || !CompareRDN(issuer->SubjectRDN(), current->IssuerRDN()) ||
                std::find_if(seen.begin(), seen.end(), [&](const TQoX509Certificate* c) {
                    return c->Equals(*issuer);
                }) != seen.end())
                continue;
            // Tells a missing issuer from a bad one. If the signer's issuer is present and its
            // signature holds, but that issuer's own issuer is absent, the second round finds no
            // candidate and the result is true; if a certificate of the right name is there but no
            // signature holds, the result is false.
            candidate = true;
            if (CheckCertificateSignature(*current, *issuer) == scValid) next = issuer;
        }
        if (next == nullptr) return !candidate;  // the last one present, or a broken link
        seen.push_back(next);
        current = next;
    }
    return true;
}

// Why a certificate cannot sign timestamps at genTime, judged with the certificates that came
// with it; empty when it can.
std::string TimestampAuthorityFault(const TQoX509Certificate& signer,
                                    const TQoCustomCertStorage& certificates, TDateTime genTime) {
    const TQoCertificateExtensions& extensions = signer.Extensions();
    const std::vector<ByteArray>& purposes = extensions.ExtendedKeyUsage();
    if (std::find(purposes.begin(), purposes.end(), OidTimeStamping()) == purposes.end())
        return "the timestamp signer's certificate lacks the time-stamping extended key usage";
    if (!extensions.Extension(ceExtendedKeyUsage).Critical)
        return "the time-stamping extended key usage of the timestamp signer's certificate is "
               "not marked critical";
    if (SelfIssued(signer)) return "the timestamp signer's certificate is self-signed";
    // Both ends of the validity period count as valid. Using genTime rather than the present lets
    // an old token pass after its certificate has expired.
    if (genTime < signer.ValidFrom() || genTime > signer.ValidTo())
        return "the timestamp signer's certificate is not valid at the time of the timestamp";
    if (!Chains(signer, certificates))
        return "the certificate chain of the timestamp signer does not verify";
    return {};
}

// Why the token's certificate set holds one that does not read (a damaged certificate, or
// something else than an X.509 certificate); empty when each one reads. Such a certificate
// would otherwise drop out unseen, and with it a link of the chain judged below.
std::string UnreadableCertificateFault(const TQoPKCS7SignedData& token) {
    const ByteArray& set = token.EncodedCertificates();
    if (set.empty()) return {};
    const auto& unread = token.UnreadCertificates();
    try {
        // The certificates were loaded with the token; only the set's DER form is walked here.
        TQoDerReader reader(set);
        const TKvAsn1Element list = reader.Next();
        TQoDerReader items = reader.Children(list);
        for (int index = 1; !items.AtEnd(); ++index) {
            items.Next();
            if (std::any_of(unread.begin(), unread.end(),
                            [&](const auto& u) { return u.Index == index; }))
                return "certificate " + std::to_string(index) +
                       " of the timestamp token does not read";
        }
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return "the certificates of the timestamp token do not read";
    }
    return {};
}

bool StrongDigest(int32_t algorithm) {
    return algorithm == algSHA256 || algorithm == algSHA384 || algorithm == algSHA512;
}

std::string DigestName(int32_t algorithm) {
    switch (algorithm) {
        case algMD5:
            return "MD5";
        case algSHA1:
            return "SHA-1";
        case algSHA224:
            return "SHA-224";
        default:
            return "an unknown digest";
    }
}

// Whether the ESS certificate identifier names the certificate: its digest, and its issuer
// and serial number when it carries them.
bool Names(const TQoESSCertID& id, const TQoX509Certificate& certificate) {
    try {
        TQoHashFunction hash(id.HashAlgorithm);
        hash.Update(certificate.Binary());
        if (!SameBytes(hash.Finish(), id.HashValue)) return false;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return false;
    }
    return !id.HasIssuerSerial || (CompareRDN(id.Issuer, certificate.IssuerRDN()) &&
                                   SameBytes(id.SerialNumber, certificate.SerialNumber()));
}

// Why the signer's signed attributes are not as a careful verifier wants them: present,
// digested with SHA-256 or stronger, with the ESS signing-certificate attribute (either form)
// whose first identifier names the signer's certificate. Empty when they are.
std::string SignedAttributesFault(const TQoPKCS7Signer& checked, const TQoX509Certificate& signer) {
    const TQoPKCS7Attributes& attributes = checked.AuthenticatedAttributes();
    if (attributes.Count() == 0) return "the timestamp token has no signed attributes";
    const int32_t digest = OIDToDigestAlgorithm(checked.DigestAlgorithm());
    if (!StrongDigest(digest))
        return "the signed attributes of the timestamp token are digested with " +
               DigestName(digest) + ", which is too weak";
    for (const auto& [oid, form] : {std::pair{&OidSigningCertificateV2(), scfESSCertIDv2},
                                    std::pair{&OidSigningCertificate(), scfESSCertID}}) {
        const int index = attributes.FindAttribute(*oid);
        if (index < 0) continue;
        const std::vector<ByteArray>* values = attributes.GetValues(index);
        TQoCMSSigningCertificate essAttribute;
        if (values == nullptr || values->size() != 1 ||
            !essAttribute.LoadFromValue(values->front(), form) || essAttribute.CertIDCount() == 0)
            return "the signing-certificate attribute of the timestamp token does not read";
        if (!Names(essAttribute.GetCertID(0), signer))
            return "the signing-certificate attribute of the timestamp token names another "
                   "certificate than its signer's";
        return {};
    }
    return "the timestamp token has no signing-certificate attribute";
}

// How a token's signatures are checked: DER only, and a token nested in one of its signers
// checked as a kept one, as deep as nesting may go.
TKvSignerCheckSettings TokenSettings(const TKvTimestampTokenCheckOptions& options) {
    TKvSignerCheckSettings settings;
    settings.Local = options.LocalCertificates;
    settings.Options = options.VerificationOptions | voRequireDER;
    settings.VerifyCountersignatures = options.VerifyCountersignatures;
    if (options.Depth < kMaxSignatureNesting)
        settings.CheckToken = [&options](ByteView nested, ByteView stamped, int depth) {
            TKvTimestampTokenCheckOptions inner = options;
            inner.StampedValue = stamped;
            inner.ReceivedAt = 0;
            inner.CertificateMayBeMissing = false;
            inner.IgnoreBadSignature = false;
            inner.Depth = options.Depth + depth;
            return CheckTimestampToken(nested, inner).Result;
        };
    return settings;
}

// Each signer of a verified token judged as a time-stamping authority at genTime (and, for a
// token just received, its signed attributes); the code and reason of the first fault, or 0.
std::pair<int, std::string> SignerFault(const TKvTimestampTokenCheck& check,
                                        const TKvTimestampTokenCheckOptions& options,
                                        TDateTime genTime) {
    TQoPKCS7SignedData& data = *check.Verification.SignedData();
    const TQoPKCS7Signer& last = *check.Verification.Signer(check.Verification.LastSigner);
    for (int i = 0; i < data.SignerCount(); ++i) {
        const TQoPKCS7Issuer& id = data.GetSigner(i)->Issuer();
        const TQoX509Certificate* signer = FindSignerCertificate(id, data.Certificates());
        if (signer == nullptr && options.LocalCertificates != nullptr)
            signer = FindSignerCertificate(id, *options.LocalCertificates);
        if (signer == nullptr)
            return {MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND,
                    "the timestamp signer's certificate is missing"};
        std::string fault =
            options.ReceivedAt != 0 ? SignedAttributesFault(last, *signer) : std::string();
        if (!fault.empty()) return {TSP_ERROR_WEAK_TOKEN, std::move(fault)};
        fault = TimestampAuthorityFault(*signer, data.Certificates(), genTime);
        if (!fault.empty()) return {TSP_ERROR_NOT_AN_AUTHORITY, std::move(fault)};
    }
    return {0, {}};
}

}  // namespace

std::shared_ptr<TQoPKCS7Message> ReadTimestampToken(ByteView token, int* result) {
    CountTokenRead();
    auto message = std::make_shared<TQoPKCS7Message>();
    message->SetContentType(ctSignedData);
    const int loaded =
        CatchToCode(PKCS7_ERROR_INVALID_ASN_DATA, [&] { return message->LoadFromBuffer(token); });
    if (result != nullptr) *result = loaded;
    return loaded == 0 ? message : nullptr;
}

const TQoCustomCertStorage& TKvTimestampTokenCheck::Certificates() const {
    static const TQoMemoryCertStorage none;
    TQoPKCS7SignedData* data = Verification.SignedData();
    return data != nullptr ? data->Certificates() : none;
}

TKvTimestampTokenCheck CheckTimestampToken(ByteView token,
                                           const TKvTimestampTokenCheckOptions& options) {
    CountTokenCheck();
    TKvTimestampTokenCheck check;
    check.Token.assign(token.begin(), token.end());
    const auto fail = [&check](int code, std::string reason) {
        check.Result = code;
        check.Reason = std::move(reason);
        return std::move(check);
    };

    check.Verification = VerifyReadSignedData(ReadTimestampToken(token), TokenSettings(options));
    check.SignatureResult = check.Verification.Result;
    const bool verified = check.SignatureResult == 0;
    if (!verified) {
        const bool tolerated = check.SignatureResult == MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND &&
                               options.CertificateMayBeMissing;
        const std::string why =
            "the timestamp token does not verify (error " + Hex(check.SignatureResult) + ")";
        if (!tolerated && !options.IgnoreBadSignature) return fail(check.SignatureResult, why);
        if (!check.ReadAsDER()) return fail(check.SignatureResult, why);
    }
    TQoPKCS7SignedData& data = *check.Verification.SignedData();
    const ByteArray& content = check.Verification.Content;

    // A token that has just arrived is held to what careful verifiers ask; one kept in a
    // signature is judged as it was made.
    const bool fresh = options.ReceivedAt != 0;
    if (std::string fault = fresh ? UnreadableCertificateFault(data) : std::string();
        !fault.empty())
        return fail(TSP_ERROR_WEAK_TOKEN, std::move(fault));
    if (!SameBytes(data.ContentType(), OID_TSTINFO))
        return fail(TSP_ERROR_BAD_TSTINFO, "the timestamp token holds no timestamp information");
    try {
        check.Info = ReadTSTInfo(content);
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return fail(TSP_ERROR_BAD_TSTINFO,
                    "the timestamp token holds no valid timestamp information");
    }
    const TKvTSTInfo& info = *check.Info;

    if (!options.StampedValue.empty() && !TSTInfoStamps(info, options.StampedValue))
        return fail(TSP_ERROR_IMPRINT_MISMATCH, "the timestamp is for another signature");
    if (options.ReceivedAt != 0 && std::fabs(info.GenTime - options.ReceivedAt) > 1.0)
        return fail(TSP_ERROR_IMPLAUSIBLE_TIME,
                    "the time of the timestamp is more than a day away from the local clock");
    // Only a signer whose signature held can be judged.
    if (verified) {
        auto [code, reason] = SignerFault(check, options, info.GenTime);
        if (code != 0) return fail(code, std::move(reason));
    }
    return check;
}

}  // namespace tessary
