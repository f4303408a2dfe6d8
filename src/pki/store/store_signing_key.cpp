#include "pki/store/store_signing_key.h"

#include <algorithm>
#include <cctype>

#include "crypto/ec/ecdsa.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/ec_key_material.h"
#include "pki/x509/issuer_chain.h"
#include "pki/x509/trust_chain.h"
#include "platform/platform.h"
#include "util/errors.h"
#include "util/text.h"

namespace tessary {

namespace {

const ByteArray kAnyExtendedKeyUsage = TextToOid("2.5.29.37.0");

[[noreturn]] void Fail(const std::string& message) { throw EQoStoreKeyError(message); }

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The thumbprint as bytes; raises when it is no SHA-1 thumbprint.
ByteArray ThumbprintBytes(const std::string& text) {
    std::string hex;
    for (const char c : text)
        if (c != ' ' && c != ':') hex += c;
    ByteArray bytes;
    if (hex.size() != 40 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        Fail("the /sha1 value \"" + text + "\" is no SHA-1 thumbprint (40 hexadecimal digits)");
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Thumbprint(const TQoX509Certificate& certificate) {
    std::string hex = BytesToHexText(certificate.GetHashSHA1());
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::string Listed(const std::vector<const TKvStoreCandidate*>& candidates, TDateTime now) {
    std::string text;
    for (const TKvStoreCandidate* candidate : candidates) {
        const TQoX509Certificate& certificate = *candidate->Certificate;
        const std::string reason = StoreUnusableReason(certificate, now);
        text += (text.empty() ? "" : "; ") +
                ("\"" + StoreSubjectText(certificate) + "\" " + Thumbprint(certificate)) +
                (reason.empty() ? "" : " (" + reason + ")");
    }
    return text;
}

std::string StoreText(const platform::TKvStoreLocation& location) {
    return "the " + std::string(location.Machine ? "machine's" : "current user's") + " \"" +
           location.Name + "\" store";
}

// The key bound to the certificate, which must hold an RSA or EC public key.
TQoStoreSigningKey Bind(std::unique_ptr<TQoX509Certificate> certificate,
                        std::shared_ptr<platform::TQoStoreKey> key) {
    const std::string name = "\"" + StoreSubjectText(*certificate) + "\"";
    if (SigningPublicKey(*certificate).Empty()) {
        if (dynamic_cast<const TQoECKeyMaterial*>(certificate->KeyMaterial()))
            Fail("the certificate " + name +
                 " does not hold an EC public key on P-256, P-384 or "
                 "P-521");
        Fail("the certificate " + name + " holds neither an RSA nor an EC public key");
    }
    return TQoStoreSigningKey(std::move(key), std::move(certificate));
}

TKvCertificateList StorePool(const platform::TKvStoreLocation& location) {
    TKvCertificateList pool;
    for (const char* name : {"CA", "Root"})
        for (const ByteArray& der : platform::StoreCertificates({name, location.Machine}))
            if (auto certificate = ParseCertificate(der)) pool.push_back(std::move(certificate));
    return pool;
}

TQoStoreSigningKey FromStore(const TKvStoreKeyRequest& request) {
    std::vector<TKvStoreCandidate> candidates;
    for (auto& entry : platform::StoreCertificatesWithKeys(request.Location))
        if (auto certificate = ParseCertificate(entry.Certificate))
            candidates.push_back({std::move(certificate), std::move(entry)});
    const size_t chosen = ChooseStoreCertificate(candidates, request, platform::NowUtc());
    std::unique_ptr<TQoX509Certificate> certificate = std::move(candidates[chosen].Certificate);
    std::shared_ptr<platform::TQoStoreKey> key = platform::OpenStoreCertificateKey(
        request.Location, certificate->GetHashSHA1(), request.Pin);
    TQoStoreSigningKey result = Bind(std::move(certificate), std::move(key));
    if (request.StoreChain)
        result.Chain = IssuerChain(result.Certificate(), StorePool(request.Location));
    return result;
}

TQoStoreSigningKey FromContainer(const TKvStoreKeyRequest& request) {
    if (request.CertificateFile.empty())
        Fail("/csp and /kc need the signer's certificate file, given with /f");
    if (request.Container.empty()) Fail("/csp needs the key container, given with /kc");
    TKvCertificateList certificates;
    const std::string error = LoadCertificateFile(request.CertificateFile, certificates);
    if (!error.empty())
        Fail("cannot read the certificate file \"" + request.CertificateFile + "\": " + error);
    if (certificates.empty())
        Fail("the certificate file \"" + request.CertificateFile + "\" holds no certificate");
    std::unique_ptr<TQoX509Certificate> signer = std::move(certificates.front());
    certificates.erase(certificates.begin());
    std::shared_ptr<platform::TQoStoreKey> key = platform::OpenProviderKey(
        request.Provider, request.Container, request.Location.Machine, request.Pin);
    TQoStoreSigningKey result = Bind(std::move(signer), std::move(key));
    if (request.StoreChain) {
        for (auto& certificate : StorePool(request.Location))
            certificates.push_back(std::move(certificate));
        result.Chain = IssuerChain(result.Certificate(), certificates);
    }
    return result;
}

}  // namespace

std::string StoreSubjectText(const TQoX509Certificate& certificate) {
    const TName& name = certificate.SubjectName();
    std::string text;
    for (const auto& [label, value] : {std::pair{"CN", &name.CommonName},
                                       {"OU", &name.OrganizationUnit},
                                       {"O", &name.Organization},
                                       {"L", &name.Locality},
                                       {"S", &name.StateOrProvince},
                                       {"C", &name.Country},
                                       {"E", &name.EMailAddress}})
        if (!value->empty()) text += (text.empty() ? "" : ", ") + std::string(label) + "=" + *value;
    return text;
}

std::string StoreUnusableReason(const TQoX509Certificate& certificate, TDateTime now) {
    if (now > certificate.ValidTo()) return "expired";
    if (now < certificate.ValidFrom()) return "not yet valid";
    const std::vector<ByteArray>& usage = certificate.Extensions().ExtendedKeyUsage();
    if (!usage.empty() &&
        std::find(usage.begin(), usage.end(), OID_KP_CODE_SIGNING) == usage.end() &&
        std::find(usage.begin(), usage.end(), kAnyExtendedKeyUsage) == usage.end())
        return "not for code signing";
    return {};
}

size_t ChooseStoreCertificate(const std::vector<TKvStoreCandidate>& candidates,
                              const TKvStoreKeyRequest& request, TDateTime now) {
    const ByteArray thumbprint =
        request.Thumbprint.empty() ? ByteArray() : ThumbprintBytes(request.Thumbprint);
    const std::string subject = Lower(request.Subject);
    std::vector<const TKvStoreCandidate*> all, matching;
    std::vector<size_t> usable;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const TQoX509Certificate& certificate = *candidates[i].Certificate;
        all.push_back(&candidates[i]);
        if (!thumbprint.empty() && certificate.GetHashSHA1() != thumbprint) continue;
        if (!subject.empty() &&
            Lower(StoreSubjectText(certificate)).find(subject) == std::string::npos)
            continue;
        matching.push_back(&candidates[i]);
        if (StoreUnusableReason(certificate, now).empty()) usable.push_back(i);
    }
    const std::string where = StoreText(request.Location);
    if (usable.empty()) {
        if (!matching.empty())
            Fail("no certificate in " + where +
                 " that matches can sign code: " + Listed(matching, now));
        Fail("no certificate with a private key in " + where + " matches" +
             (all.empty() ? std::string("; the store holds none with a private key")
                          : "; certificates with a private key: " + Listed(all, now)));
    }
    if (usable.size() > 1 && !request.Automatic) {
        std::vector<const TKvStoreCandidate*> several;
        for (const size_t i : usable) several.push_back(&candidates[i]);
        Fail(std::to_string(usable.size()) + " certificates in " + where +
             " match: " + Listed(several, now) +
             "; choose one with /sha1, or let /a take the one valid longest");
    }
    return *std::max_element(usable.begin(), usable.end(), [&](size_t a, size_t b) {
        return candidates[a].Certificate->ValidTo() < candidates[b].Certificate->ValidTo();
    });
}

TQoStoreSigningKey::TQoStoreSigningKey(std::shared_ptr<platform::TQoStoreKey> key,
                                       std::unique_ptr<TQoX509Certificate> certificate)
    : FKey(std::move(key)),
      FCertificate(std::move(certificate)),
      FPublic(SigningPublicKey(*FCertificate)) {}

ByteArray TQoStoreSigningKey::Sign(const TKvSignInput& input) const {
    // The system providers sign a named digest, with the DigestInfo built by them (RSA).
    if (input.DigestAlgorithm == algSHA224 || ShaDigestName(input.DigestAlgorithm)[0] == 0)
        throw EQoStoreKeyError(
            "the system's provider is asked to sign only PKCS#1 v1.5 or ECDSA "
            "over a SHA-1 or SHA-2 digest");
    // The system answers r||s for ECDSA; it goes out as DER.
    const ByteArray answer =
        SystemSign(FPublic.EC() ? platform::skaEcdsa : platform::skaRsa, input);
    std::string why;
    std::optional<ByteArray> signature = CheckedAnswer(FPublic, input, answer, "its", why);
    if (!signature) RaiseNotTheCertificatesKey(why);
    return std::move(*signature);
}

ByteArray TQoStoreSigningKey::SystemSign(platform::TKvStoreKeyAlgorithm algorithm,
                                         const TKvSignInput& input) const {
    try {
        return FKey->SignDigest(algorithm, ShaDigestName(input.DigestAlgorithm), input.Digest);
    } catch (const platform::EPlatformError& e) {
        throw EQoStoreKeyError(e.what());
    }
}

void TQoStoreSigningKey::RaiseNotTheCertificatesKey(const std::string& why) const {
    throw EQoStoreKeyError("the certificate does not belong to " + FKey->Describe() + ": " + why);
}

TQoStoreSigningKey OpenStoreSigningKey(const TKvStoreKeyRequest& request) {
    try {
        return request.Provider.empty() ? FromStore(request) : FromContainer(request);
    } catch (const platform::EPlatformError& e) {
        Fail(e.what());
    }
}

}  // namespace tessary
