#include "pki/x509/trust_chain.h"

#include <algorithm>
#include <optional>

#include "asn1/der_reader.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/names/relative_distinguished_name.h"
#include "pki/x509/signature_check.h"

namespace tessary {

namespace {

// Deeper paths than this are not followed: no real hierarchy comes near, and loops end.
constexpr size_t kMaxPathLength = 12;
// Links tried in one search: a signature with many certificates of one name cannot make the
// search run for long.
constexpr int kMaxLinksTried = 2000;
const ByteArray OID_ANY_EXTENDED_KEY_USAGE = TextToOid("2.5.29.37.0");

struct TKvBasicConstraints {
    bool CA = false;
    std::optional<uint32_t> PathLength;
};

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL };
// nothing when the certificate has none or it does not read (then it is no CA).
std::optional<TKvBasicConstraints> BasicConstraintsOf(const TQoX509Certificate& certificate) {
    const TQoCertificateExtensions& extensions = certificate.Extensions();
    if (!extensions.Included(ceBasicConstraints)) return std::nullopt;
    try {
        TQoDerReader outer(extensions.Extension(ceBasicConstraints).Value);
        TQoDerReader fields = outer.ReadConstructed(asn1tag::Sequence);
        outer.ExpectEnd();
        TKvBasicConstraints result;
        result.CA = fields.ReadBooleanOrDefault(asn1tag::Boolean, false);
        if (auto length = fields.NextIf(asn1tag::Integer))
            result.PathLength = Asn1SmallInteger(*length);
        fields.ExpectEnd();
        return result;
    } catch (const EQoASN1Error&) {
        return std::nullopt;
    }
}

// Whether the key usage extension, when there is one, allows the bit (0 digitalSignature,
// 5 keyCertSign). An extension that does not read allows nothing.
bool KeyUsageAllows(const TQoX509Certificate& certificate, int bit) {
    const TQoCertificateExtensions& extensions = certificate.Extensions();
    if (!extensions.Included(ceKeyUsage)) return true;
    try {
        const TKvAsn1Element bits = Asn1ReadExact(extensions.Extension(ceKeyUsage).Value);
        if (!bits.Is(asn1tag::BitString) || bits.Content.empty()) return false;
        const size_t octet = 1 + static_cast<size_t>(bit / 8);
        return octet < bits.Content.size() && (bits.Content[octet] & (0x80 >> (bit % 8))) != 0;
    } catch (const EQoASN1Error&) {
        return false;
    }
}

bool HasPurpose(const TQoX509Certificate& certificate, const ByteArray& purpose) {
    const std::vector<ByteArray>& purposes = certificate.Extensions().ExtendedKeyUsage();
    return std::any_of(purposes.begin(), purposes.end(), [&](const ByteArray& p) {
        return SameBytes(p, purpose) || SameBytes(p, OID_ANY_EXTENDED_KEY_USAGE);
    });
}

bool SelfIssued(const TQoX509Certificate& certificate) {
    return CompareRDN(certificate.IssuerRDN(), certificate.SubjectRDN());
}

std::string Named(const TQoX509Certificate& certificate) {
    const std::string& cn = certificate.SubjectName().CommonName;
    return "\"" + (cn.empty() ? std::string("unnamed") : cn) + "\"";
}

// The extensions the path check reads (constraints, usages), the key identifiers the search
// for issuers and signers reads, and the alternative names, which carry names only. A critical
// extension of any other kind restricts the certificate in a way this check does not know, so
// the certificate cannot be relied on (RFC 5280 4.2).
bool Processed(TKvCertificateExtension kind) {
    switch (kind) {
        case ceBasicConstraints:
        case ceKeyUsage:
        case ceExtendedKeyUsage:
        case ceSubjectKeyIdentifier:
        case ceAuthorityKeyIdentifier:
        case ceSubjectAlternativeName:
        case ceIssuerAlternativeName:
            return true;
        default:
            return false;
    }
}

// Why the certificate itself cannot be part of a path, whatever its place; empty when it can.
std::string CertificateFault(const TQoX509Certificate& certificate) {
    const TQoCertificateExtensions& extensions = certificate.Extensions();
    for (int kind = 0; kind < ceCount; ++kind) {
        const auto k = static_cast<TKvCertificateExtension>(kind);
        if (extensions.Included(k) && extensions.Extension(k).Critical && !Processed(k))
            return "the certificate " + Named(certificate) + " has a critical extension (" +
                   OidToText(extensions.Extension(k).OID) + ") that is not supported";
    }
    for (const TQoCustomExtension& other : extensions.OtherList())
        if (other.Critical)
            return "the certificate " + Named(certificate) +
                   " has an unknown critical extension (" + OidToText(other.OID) + ")";
    return {};
}

// Why the digest under the certificate's signature is not good enough; empty when it is. SHA-1
// stays accepted for certificates: the intermediates and time-stamping chains of many signed
// files still in use were issued with it, and a timestamped signature is judged at its time.
std::string DigestFault(const TQoX509Certificate& certificate) {
    const TQoAlgorithmIdentifier* algorithm = certificate.SignatureAlgorithmIdentifier();
    if (algorithm == nullptr) return {};
    switch (SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(algorithm->AlgorithmOID()))) {
        case algMD2:
        case algMD4:
        case algMD5:
            return "the certificate " + Named(certificate) +
                   " is signed with a digest weaker than SHA-1 (" +
                   OidToText(algorithm->AlgorithmOID()) + ")";
        default:
            return {};
    }
}

class TQoPathSearch {
  public:
    TQoPathSearch(const std::vector<const TQoX509Certificate*>& intermediates,
                  const std::vector<const TQoX509Certificate*>& roots, const TKvTrustPolicy& policy)
        : FIntermediates(intermediates), FRoots(roots), FPolicy(policy) {}

    TKvTrustResult Run(const TQoX509Certificate& leaf) {
        if (std::string fault = CertificateFault(leaf); !fault.empty()) return {false, fault, {}};
        if (std::string fault = LeafFault(leaf); !fault.empty()) return {false, fault, {}};
        FPath = {&leaf};
        if (Extend()) return {true, {}, FPath};
        return {false, FBestReason.empty() ? "no chain to a trusted root" : FBestReason, {}};
    }

  private:
    std::string ValidityFault(const TQoX509Certificate& certificate) const {
        if (FPolicy.At < certificate.ValidFrom())
            return "the certificate " + Named(certificate) + " is not yet valid";
        if (FPolicy.At > certificate.ValidTo())
            return "the certificate " + Named(certificate) + " has expired";
        return {};
    }

    std::string LeafFault(const TQoX509Certificate& leaf) const {
        if (!HasPurpose(leaf, FPolicy.Purpose))
            return "the certificate " + Named(leaf) + " lacks the " + FPolicy.PurposeName +
                   " extended key usage";
        if (!KeyUsageAllows(leaf, 0))
            return "the key usage of " + Named(leaf) + " does not allow digital signatures";
        return ValidityFault(leaf);
    }

    // Why issuer cannot issue the next certificate of the path; empty when it can.
    std::string IssuerFault(const TQoX509Certificate& issuer) const {
        const TQoX509Certificate& subject = *FPath.back();
        if (std::string fault = CertificateFault(issuer); !fault.empty()) return fault;
        if (std::string fault = DigestFault(subject); !fault.empty()) return fault;
        if (CheckCertificateSignature(subject, issuer) != scValid)
            return "the signature of " + Named(subject) + " does not verify";
        const std::optional<TKvBasicConstraints> constraints = BasicConstraintsOf(issuer);
        // A version 1 certificate predates the extensions and is a CA only as a root.
        const bool v1Root = issuer.Version() < 3 && IsRoot(issuer);
        if (!v1Root && (!constraints || !constraints->CA))
            return "the certificate " + Named(issuer) + " is not a CA";
        if (constraints && constraints->PathLength) {
            // The CAs below this one in the path, not counting self-issued ones.
            size_t below = 0;
            for (size_t i = 1; i < FPath.size(); ++i)
                if (!SelfIssued(*FPath[i])) ++below;
            if (below > *constraints->PathLength)
                return "the path length constraint of " + Named(issuer) + " is exceeded";
        }
        if (!KeyUsageAllows(issuer, 5))
            return "the key usage of " + Named(issuer) + " does not allow signing certificates";
        if (issuer.Extensions().Included(ceExtendedKeyUsage) &&
            !HasPurpose(issuer, FPolicy.Purpose))
            return "the certificate " + Named(issuer) + " does not allow the " +
                   FPolicy.PurposeName + " extended key usage";
        return ValidityFault(issuer);
    }

    bool IsRoot(const TQoX509Certificate& certificate) const {
        return std::any_of(FRoots.begin(), FRoots.end(),
                           [&](const TQoX509Certificate* r) { return r->Equals(certificate); });
    }

    bool InPath(const TQoX509Certificate& certificate) const {
        return std::any_of(FPath.begin(), FPath.end(),
                           [&](const TQoX509Certificate* c) { return c->Equals(certificate); });
    }

    void Note(std::string reason) {
        if (FPath.size() >= FBestDepth) {
            FBestDepth = FPath.size();
            FBestReason = std::move(reason);
        }
    }

    bool Extend() {
        const TQoX509Certificate& current = *FPath.back();
        if (IsRoot(current)) return true;
        if (FPath.size() >= kMaxPathLength) return false;
        bool issuerFound = false;
        for (const auto* list : {&FRoots, &FIntermediates}) {
            for (const TQoX509Certificate* issuer : *list) {
                if (!CompareRDN(issuer->SubjectRDN(), current.IssuerRDN()) || InPath(*issuer))
                    continue;
                issuerFound = true;
                if (++FLinksTried > kMaxLinksTried) {
                    Note("too many candidate certificates");
                    return false;
                }
                if (std::string fault = IssuerFault(*issuer); !fault.empty()) {
                    Note(fault);
                    continue;
                }
                FPath.push_back(issuer);
                if (Extend()) return true;
                FPath.pop_back();
            }
        }
        if (!issuerFound)
            Note(SelfIssued(current) ? "the root " + Named(current) + " is not trusted"
                                     : "the issuer of " + Named(current) + " is not at hand");
        return false;
    }

    const std::vector<const TQoX509Certificate*>& FIntermediates;
    const std::vector<const TQoX509Certificate*>& FRoots;
    const TKvTrustPolicy& FPolicy;
    std::vector<const TQoX509Certificate*> FPath;
    std::string FBestReason;
    size_t FBestDepth = 0;
    int FLinksTried = 0;
};

}  // namespace

TKvTrustResult BuildTrustChain(const TQoX509Certificate& leaf,
                               const std::vector<const TQoX509Certificate*>& intermediates,
                               const std::vector<const TQoX509Certificate*>& roots,
                               const TKvTrustPolicy& policy) {
    return TQoPathSearch(intermediates, roots, policy).Run(leaf);
}

}  // namespace tessary
