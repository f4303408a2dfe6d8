#include "cli/signer_check.h"

#include <algorithm>
#include <cstdio>

#include "pki/names/relative_distinguished_name.h"
#include "util/oid.h"

namespace tessary {

namespace {

const ByteArray& CodeSigningPurpose() {
    static const ByteArray oid = TextToOid("1.3.6.1.5.5.7.3.3");
    return oid;
}

std::string FormatMoment(TDateTime value) {
    const TKvDateTimeParts p = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second);
    return text;
}

}  // namespace

std::string SignerName(const TQoX509Certificate& signer) {
    if (!signer.SubjectName().CommonName.empty()) return signer.SubjectName().CommonName;
    return signer.SubjectRDN().SaveToDNString();
}

std::string UnusableSignerReason(const TQoX509Certificate& signer, TDateTime nowUtc) {
    const std::string who = "the certificate \"" + SignerName(signer) + "\"";
    if (nowUtc > signer.ValidTo())
        return "Error, " + who + " expired on " + FormatMoment(signer.ValidTo()) +
               ": a signature made with it is refused by every verifier; renew the certificate";
    if (nowUtc < signer.ValidFrom())
        return "Error, " + who + " is not valid before " + FormatMoment(signer.ValidFrom()) +
               ": a signature made with it is refused by every verifier; check the clock or "
               "wait until then";
    const TQoCertificateExtensions& extensions = signer.Extensions();
    if (extensions.Included(ceExtendedKeyUsage)) {
        const auto& purposes = extensions.ExtendedKeyUsage();
        if (std::find(purposes.begin(), purposes.end(), CodeSigningPurpose()) == purposes.end())
            return "Error, " + who +
                   " is not for code signing (its extended key usage lacks code signing, "
                   "1.3.6.1.5.5.7.3.3): verifiers refuse its signatures; use a code-signing "
                   "certificate";
    }
    return {};
}

bool IssuerAvailable(const TQoX509Certificate& signer, const TKvCertificateList& available) {
    if (CompareRDNAsStrings(signer.IssuerRDN(), signer.SubjectRDN())) return true;
    return std::any_of(available.begin(), available.end(), [&](const auto& certificate) {
        return CompareRDNAsStrings(certificate->SubjectRDN(), signer.IssuerRDN());
    });
}

std::string MissingIssuerWarning(const TQoX509Certificate& signer) {
    std::string issuer = signer.IssuerName().CommonName;
    if (issuer.empty()) issuer = signer.IssuerRDN().SaveToDNString();
    return "Warning, the issuer of the certificate (\"" + issuer +
           "\") is neither in the PFX file, on the token, nor given with /ac: verifiers will "
           "need it to check the signature";
}

}  // namespace tessary
