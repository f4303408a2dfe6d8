#include "pki/token/token_signing_key.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "crypto/ec/ecdsa.h"
#include "crypto/pkcs11/pkcs11_token.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "pki/keys/ec_key_material.h"
#include "pki/storage/memory_cert_storage.h"
#include "pki/x509/issuer_chain.h"
#include "platform/platform.h"
#include "util/secure_memory.h"

namespace tessary {

using namespace pkcs11;

namespace {

// A pin-source file holds the PIN on its first line; nothing longer is a PIN file.
constexpr int64_t kPinFileMaxSize = 4096;
// No real chain is deeper; the walk stops there whatever the certificates say.

[[noreturn]] void Fail(TKvPkcs11Failure failure, const std::string& message,
                       CK_RV result = CKR_OK) {
    throw EQoPkcs11Error(failure, message, result);
}

std::string JoinDescriptions(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string ModulePathFor(const TKvTokenKeyRequest& request, const TKvPkcs11Uri& uri) {
    if (!request.ModulePath.empty()) return request.ModulePath;
    if (uri.ModulePath && !uri.ModulePath->empty()) return *uri.ModulePath;
    if (const auto variable = platform::EnvironmentVariable(kPkcs11ModuleVariable);
        variable && !variable->empty())
        return std::string(*variable);
    Fail(pkfUri, std::string("no PKCS#11 module is named: give it with /km, with module-path in "
                             "the key URI or in ") +
                     kPkcs11ModuleVariable);
}

// The PIN from a pin-source ("file:" URI or path): the first line of the file.
SecureString ReadPinSource(const std::string& source) {
    std::string path = source;
    if (path.rfind("file://", 0) == 0) {
        path.erase(0, 7);
        // file://host/path: only the local host is meant.
        const size_t slash = path.find('/');
        path.erase(0, slash == std::string::npos ? path.size() : slash);
    } else if (path.rfind("file:", 0) == 0) {
        path.erase(0, 5);
    }
    SecureByteVector bytes;
    try {
        std::unique_ptr<TQoStream> stream = platform::OpenFileStream(path, platform::fmOpenRead);
        const int64_t size = stream->Size();
        if (size < 0 || size > kPinFileMaxSize)
            Fail(pkfPin, "the pin-source file \"" + path + "\" is too large to hold a PIN");
        bytes.resize(static_cast<size_t>(size));
        if (size > 0 && stream->Read(bytes.data(), size) != size)
            Fail(pkfPin, "the pin-source file \"" + path + "\" cannot be read");
    } catch (const platform::EPlatformError& e) {
        Fail(pkfPin, "cannot read the pin-source file: " + std::string(e.what()));
    }
    SecureString pin(bytes.begin(), bytes.end());
    const size_t lineEnd = pin.find_first_of("\r\n");
    if (lineEnd != SecureString::npos) pin.resize(lineEnd);
    return pin;
}

std::optional<SecureString> PinFor(const TKvTokenKeyRequest& request, const TKvPkcs11Uri& uri) {
    if (request.Pin) return request.Pin;
    if (uri.PinValue) return uri.PinValue;
    if (uri.PinSource) return ReadPinSource(*uri.PinSource);
    return std::nullopt;
}

// The one token the URI names.
TKvPkcs11TokenEntry FindToken(const TQoPkcs11Module& module, const TKvPkcs11Uri& uri,
                              const std::string& uriText) {
    const CK_INFO library = module.Info();
    std::vector<TKvPkcs11TokenEntry> matching;
    std::vector<std::string> found;
    for (const TKvPkcs11TokenEntry& entry : ListPkcs11Slots(module)) {
        if (!entry.Initialized()) continue;
        found.push_back(entry.Describe());
        if (Pkcs11TokenMatches(uri, library, entry)) matching.push_back(entry);
    }
    if (matching.empty())
        Fail(pkfToken, "no token matches " + uriText +
                           (found.empty() ? "; the module shows no token"
                                          : "; tokens found: " + JoinDescriptions(found)));
    if (matching.size() > 1) {
        std::vector<std::string> names;
        for (const auto& entry : matching) names.push_back(entry.Describe());
        Fail(pkfToken, std::to_string(matching.size()) + " tokens match " + uriText + ": " +
                           JoinDescriptions(names) + "; name one with token= or serial=");
    }
    return matching.front();
}

// What the token says about its PIN after a refusal. A low count means wrong PINs have been
// entered since the last good login; the final try, that one more locks the PIN.
std::string PinCountWords(CK_FLAGS flags) {
    if (flags & CKF_USER_PIN_LOCKED) return "; the token has now locked the PIN";
    if (flags & CKF_USER_PIN_FINAL_TRY)
        return "; only one more try is left before the token locks the PIN";
    if (flags & CKF_USER_PIN_COUNT_LOW)
        return "; the token reports its PIN count low (wrong PINs since the last good login)";
    return "";
}

void LogIn(TQoPkcs11Session& session, const TKvPkcs11TokenEntry& token,
           const std::optional<SecureString>& pin,
           const std::function<void(const std::string&)>& onMessage) {
    const CK_FLAGS flags = token.TokenInfo.flags;
    if (flags & CKF_USER_PIN_LOCKED)
        Fail(pkfPinLocked, "the PIN of token " + token.Describe() + " is locked");
    if (!(flags & CKF_LOGIN_REQUIRED) && !pin) return;
    const bool pinPad = !pin && (flags & CKF_PROTECTED_AUTHENTICATION_PATH);
    if (!pin && !pinPad)
        Fail(pkfPin, "token " + token.Describe() +
                         " needs a PIN: give it with /p, or with pin-value or pin-source in the "
                         "key URI");
    if (pinPad && onMessage)
        onMessage("Enter the PIN of token " + token.Describe() + " on the reader's PIN pad");
    const CK_RV result = session.Login(CKU_USER, pin ? &*pin : nullptr);
    if (result == CKR_OK) return;
    if (result == CKR_PIN_LOCKED)
        Fail(pkfPinLocked,
             "the PIN of token " + token.Describe() + " is locked: " + Pkcs11ResultText(result),
             result);
    if (result == CKR_PIN_INCORRECT || result == CKR_PIN_INVALID || result == CKR_PIN_LEN_RANGE ||
        result == CKR_PIN_EXPIRED || result == CKR_FUNCTION_CANCELED ||
        result == CKR_FUNCTION_REJECTED) {
        CK_FLAGS after = 0;
        try {
            after = session.Module().TokenInfo(token.Slot).flags;
        } catch (const EQoPkcs11Error&) {
        }
        Fail(after & CKF_USER_PIN_LOCKED ? pkfPinLocked : pkfPin,
             "token " + token.Describe() + " refused the PIN: " + Pkcs11ResultText(result) +
                 PinCountWords(after),
             result);
    }
    Fail(pkfPin, "cannot log in to token " + token.Describe() + ": " + Pkcs11ResultText(result),
         result);
}

std::vector<std::string> Describe(const std::vector<TKvPkcs11ObjectEntry>& objects) {
    std::vector<std::string> names;
    for (const auto& object : objects) names.push_back(object.Describe());
    return names;
}

TKvCertificateList TokenCertificatesFor(const std::vector<TKvPkcs11ObjectEntry>& tokenCertificates,
                                        const TKvPkcs11ObjectEntry& key);

// Of several keys, those whose certificate on the token the request's choice accepts.
std::vector<TKvPkcs11ObjectEntry> ChosenKeys(std::vector<TKvPkcs11ObjectEntry> keys,
                                             const std::vector<TKvPkcs11ObjectEntry>& certificates,
                                             const TKvTokenKeyRequest& request) {
    std::erase_if(keys, [&](const TKvPkcs11ObjectEntry& key) {
        const TKvCertificateList own = TokenCertificatesFor(certificates, key);
        return std::none_of(own.begin(), own.end(),
                            [&](const auto& c) { return request.CertificateChosen(*c); });
    });
    return keys;
}

TKvPkcs11ObjectEntry FindKey(const TQoPkcs11Session& session, const TKvPkcs11TokenEntry& token,
                             const TKvPkcs11Uri& uri, const std::string& uriText,
                             const std::vector<TKvPkcs11ObjectEntry>& certificates,
                             const TKvTokenKeyRequest& request) {
    if (uri.Type && *uri.Type != "private")
        Fail(pkfKey, "the key URI names an object of type " + *uri.Type +
                         "; /k needs the private key (type=private)");
    std::vector<TKvPkcs11ObjectEntry> keys = ListPkcs11Objects(session, CKO_PRIVATE_KEY, &uri);
    if (keys.empty()) {
        const std::vector<std::string> all = Describe(ListPkcs11Objects(session, CKO_PRIVATE_KEY));
        Fail(pkfKey, "no private key on token " + token.Describe() + " matches " + uriText +
                         (all.empty() ? "; the token shows no private key"
                                      : "; private keys found: " + JoinDescriptions(all)));
    }
    if (keys.size() > 1 && request.CertificateChosen) {
        std::vector<TKvPkcs11ObjectEntry> chosen = ChosenKeys(keys, certificates, request);
        if (chosen.empty())
            Fail(pkfKey, "none of the " + std::to_string(keys.size()) + " private keys on token " +
                             token.Describe() + " that match " + uriText +
                             " has a certificate that /sha1 or /n names: " +
                             JoinDescriptions(Describe(keys)));
        keys = std::move(chosen);
    }
    if (keys.size() > 1)
        Fail(pkfKey,
             std::to_string(keys.size()) + " private keys on token " + token.Describe() +
                 " match " + uriText + ": " + JoinDescriptions(Describe(keys)) +
                 "; name one with object= or id=" +
                 (request.CertificateChosen ? "" : ", or its certificate with /sha1 or /n"));
    return std::move(keys.front());
}

ByteArray StrippedModulus(const TQoX509Certificate& certificate, ByteArray* exponent = nullptr) {
    ByteArray n, e;
    if (certificate.KeyMaterial() == nullptr || !certificate.GetRSAParams(n, e)) return {};
    if (exponent) *exponent = e;
    return n;
}

// Takes the signer out of candidates. For an RSA key: the one whose public key is the key's,
// else (when the key's modulus is unknown) the first. For an EC key: the first with an EC key;
// whether it is the token key's own shows at the first signature, which is checked against it.
std::unique_ptr<TQoX509Certificate> TakeSigner(TKvCertificateList& candidates, bool ec,
                                               const ByteArray& keyModulus) {
    auto chosen = candidates.begin();
    if (ec) {
        chosen = std::find_if(candidates.begin(), candidates.end(), [](const auto& c) {
            return dynamic_cast<const TQoECKeyMaterial*>(c->KeyMaterial()) != nullptr;
        });
    } else if (!keyModulus.empty()) {
        auto matching = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
            return StrippedModulus(*c) == keyModulus;
        });
        if (matching != candidates.end()) chosen = matching;
    }
    if (chosen == candidates.end()) return nullptr;
    std::unique_ptr<TQoX509Certificate> signer = std::move(*chosen);
    candidates.erase(chosen);
    return signer;
}

// The certificates on the token with the key's id (else its label).
TKvCertificateList TokenCertificatesFor(const std::vector<TKvPkcs11ObjectEntry>& tokenCertificates,
                                        const TKvPkcs11ObjectEntry& key) {
    TKvCertificateList found;
    for (bool byId : {true, false}) {
        if (byId ? key.Id.empty() : key.Label.empty()) continue;
        for (const auto& object : tokenCertificates)
            if (byId ? object.Id == key.Id : object.Label == key.Label)
                if (auto certificate = ParseCertificate(object.Value))
                    found.push_back(std::move(certificate));
        if (!found.empty()) break;
    }
    return found;
}

std::string CertificateName(const TQoX509Certificate& certificate) {
    const std::string& name = certificate.SubjectName().CommonName;
    return "\"" + Pkcs11PrintableText(name.empty() ? std::string("(no common name)") : name) + "\"";
}

// The certificates of the file /c names (none without one), read before the token is opened:
// a wrong path costs no PIN try.
TKvCertificateList ReadCertificateFile(const std::string& path) {
    TKvCertificateList certificates;
    if (path.empty()) return certificates;
    const std::string error = LoadCertificateFile(path, certificates);
    if (!error.empty())
        Fail(pkfCertificate, "cannot read the certificate file \"" + path + "\": " + error);
    return certificates;
}

// The key's RSA modulus; modules that hide a private key's modulus still show its public half.
ByteArray KeyModulus(TQoPkcs11Session& session, const TKvPkcs11ObjectEntry& key) {
    ByteArray modulus = key.Modulus;
    if (modulus.empty() && !key.Id.empty()) {
        TKvPkcs11Uri sameId;
        sameId.Id = key.Id;
        for (const auto& publicKey : ListPkcs11Objects(session, CKO_PUBLIC_KEY, &sameId))
            if (!publicKey.Modulus.empty()) modulus = publicKey.Modulus;
    }
    return modulus;
}

// The certificate must hold a public key of the key's kind, and an RSA one the key's modulus.
void CheckCertificateFitsKey(const TQoX509Certificate& certificate, bool ec,
                             const ByteArray& keyModulus, const TKvPkcs11ObjectEntry& key) {
    ByteArray exponent;
    const ByteArray certificateModulus = ec ? ByteArray() : StrippedModulus(certificate, &exponent);
    const auto* ecKey = dynamic_cast<const TQoECKeyMaterial*>(certificate.KeyMaterial());
    if (ec ? ecKey == nullptr || !ecKey->PublicKey() : certificateModulus.empty())
        Fail(pkfCertificate, "the certificate " + CertificateName(certificate) +
                                 (ec ? " does not hold an EC public key on P-256, P-384 or P-521"
                                     : " does not hold an RSA public key"));
    if (!keyModulus.empty() && keyModulus != certificateModulus)
        Fail(pkfCertificate, "the certificate " + CertificateName(certificate) +
                                 " does not belong to the key " + key.Describe());
}

// The signing mechanisms the token offers for a key of this kind, narrowed to those the key
// allows (CKA_ALLOWED_MECHANISMS); nothing when the token does not list them.
std::optional<std::vector<CK_MECHANISM_TYPE>> KeyMechanisms(TQoPkcs11Module& module,
                                                            CK_SLOT_ID slot, bool ec,
                                                            const TKvPkcs11Attribute& allowed) {
    std::optional<std::vector<CK_MECHANISM_TYPE>> mechanisms =
        ec ? module.SigningMechanisms(slot, {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA224,
                                             CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512})
           : module.SigningMechanisms(
                 slot, {CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA224_RSA_PKCS, CKM_SHA256_RSA_PKCS,
                        CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS});
    if (allowed.Present && allowed.Value.size() >= sizeof(CK_MECHANISM_TYPE)) {
        std::vector<CK_MECHANISM_TYPE> permitted(allowed.Value.size() / sizeof(CK_MECHANISM_TYPE));
        std::memcpy(permitted.data(), allowed.Value.data(),
                    permitted.size() * sizeof(CK_MECHANISM_TYPE));
        if (!mechanisms)
            mechanisms = permitted;
        else
            std::erase_if(*mechanisms, [&](CK_MECHANISM_TYPE m) {
                return std::find(permitted.begin(), permitted.end(), m) == permitted.end();
            });
    }
    return mechanisms;
}

// What a key that asks for its PIN before each signature logs in with.
std::shared_ptr<TKvPkcs11Credentials> KeyCredentials(
    std::optional<SecureString> pin, const TKvPkcs11TokenEntry& token,
    std::function<void(const std::string&)> onMessage) {
    auto credentials = std::make_shared<TKvPkcs11Credentials>();
    credentials->Pin = std::move(pin);
    const std::string description = token.Describe();
    credentials->OnPinPadLogin = [onMessage = std::move(onMessage), description] {
        if (onMessage)
            onMessage("Enter the PIN of token " + description + " on the reader's PIN pad");
    };
    return credentials;
}

// The key must be able to sign over a digest or to hash and sign with the digest asked for.
void CheckMechanismOffered(const TKvPkcs11KeyObject& object, const TKvPkcs11TokenEntry& token,
                           const TKvPkcs11ObjectEntry& key, int digestAlgorithm) {
    const std::optional<CK_MECHANISM_TYPE> hashAndSign =
        Pkcs11SignMechanism(key.KeyType, false, digestAlgorithm);
    const CK_MECHANISM_TYPE overDigest = key.KeyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS;
    if (!Pkcs11KeyOffers(object, overDigest) &&
        !(hashAndSign && Pkcs11KeyOffers(object, *hashAndSign)))
        Fail(pkfMechanism, "token " + token.Describe() +
                               " offers no mechanism to sign with the key " + key.Describe() +
                               ": it has neither " + Pkcs11MechanismName(overDigest) + " nor " +
                               (hashAndSign ? Pkcs11MechanismName(*hashAndSign)
                                            : std::string("a mechanism that hashes the data")));
}

}  // namespace

TQoTokenSigningKey OpenTokenSigningKey(const TKvTokenKeyRequest& request) {
    TKvPkcs11Uri uri;
    const std::string uriError = ParsePkcs11Uri(request.Uri, uri);
    if (!uriError.empty()) Fail(pkfUri, "the key URI is not a PKCS#11 URI: " + uriError);
    const std::string uriText = FormatPkcs11Uri(uri);

    // The certificate file is read first: a wrong path costs no PIN try.
    TKvCertificateList fileCertificates = ReadCertificateFile(request.CertificateFile);

    std::shared_ptr<TQoPkcs11Module> module = TQoPkcs11Module::Load(ModulePathFor(request, uri));
    const TKvPkcs11TokenEntry token = FindToken(*module, uri, uriText);
    auto session = std::make_shared<TQoPkcs11Session>(module, token.Slot);
    std::optional<SecureString> pin = PinFor(request, uri);
    LogIn(*session, token, pin, request.OnMessage);

    const std::vector<TKvPkcs11ObjectEntry> tokenCertificates =
        ListPkcs11Objects(*session, CKO_CERTIFICATE);
    const TKvPkcs11ObjectEntry key =
        FindKey(*session, token, uri, uriText, tokenCertificates, request);
    const bool ec = key.KeyType == CKK_EC;
    if (key.KeyType != CKK_RSA && !ec)
        Fail(pkfKey, "the key " + key.Describe() +
                         " is neither an RSA nor an EC key; the tool signs with those");
    const std::vector<TKvPkcs11Attribute> use = session->Attributes(
        key.Handle, {CKA_SIGN, CKA_ALWAYS_AUTHENTICATE, CKA_ALLOWED_MECHANISMS});
    if (!Pkcs11Bool(use[0], true))
        Fail(pkfKey, "the key " + key.Describe() + " is not allowed to sign (CKA_SIGN is false)");
    const ByteArray keyModulus = KeyModulus(*session, key);

    TKvCertificateList candidates = request.CertificateFile.empty()
                                        ? TokenCertificatesFor(tokenCertificates, key)
                                        : std::move(fileCertificates);
    std::unique_ptr<TQoX509Certificate> certificate = TakeSigner(candidates, ec, keyModulus);
    if (certificate == nullptr)
        Fail(pkfCertificate, "token " + token.Describe() + " holds no certificate for the key " +
                                 key.Describe() + ": give the certificate with /c");
    CheckCertificateFitsKey(*certificate, ec, keyModulus, key);

    auto object = std::make_shared<TKvPkcs11KeyObject>();
    object->Session = session;
    object->Handle = key.Handle;
    object->KeyType = key.KeyType;
    object->Bits = certificate->GetPublicKeySize();
    object->Label = Pkcs11PrintableText(key.Label);
    object->Id = key.Id;
    object->AlwaysAuthenticate = Pkcs11Bool(use[1], false);
    object->Mechanisms = KeyMechanisms(*module, token.Slot, ec, use[2]);
    CheckMechanismOffered(*object, token, key, request.DigestAlgorithm);
    if (object->AlwaysAuthenticate)
        object->Credentials = KeyCredentials(std::move(pin), token, request.OnMessage);

    TQoTokenSigningKey result(std::move(object), std::move(certificate));
    TKvCertificateList pool = std::move(candidates);
    for (const auto& object : tokenCertificates)
        if (auto parsed = ParseCertificate(object.Value)) pool.push_back(std::move(parsed));
    result.Chain = IssuerChain(result.Certificate(), pool);
    return result;
}

TQoTokenSigningKey::TQoTokenSigningKey(std::shared_ptr<TKvPkcs11KeyObject> object,
                                       std::unique_ptr<TQoX509Certificate> certificate)
    : FObject(std::move(object)),
      FCertificate(std::move(certificate)),
      FPublic(SigningPublicKey(*FCertificate)) {}

ByteArray TQoTokenSigningKey::Sign(const TKvSignInput& input) const {
    const TKvPkcs11KeyObject& key = *FObject;
    // The token is given the digest when it signs digests, else the bytes to hash itself.
    std::optional<CK_MECHANISM_TYPE> mechanism =
        Pkcs11SignMechanism(key.KeyType, true, input.DigestAlgorithm);
    bool overDigest = mechanism && Pkcs11KeyOffers(key, *mechanism);
    if (!overDigest) {
        mechanism = Pkcs11SignMechanism(key.KeyType, false, input.DigestAlgorithm);
        if (input.SignedBytes.empty() || !mechanism || !Pkcs11KeyOffers(key, *mechanism))
            throw EQoPkcs11Error(
                pkfMechanism, "the token offers no mechanism to sign with the key \"" + key.Label +
                                  "\" over this digest");
    }
    // CKM_RSA_PKCS is given the DigestInfo; CKM_ECDSA the digest, and it answers r||s (as
    // its hashing siblings do), which goes out as the DER Ecdsa-Sig-Value.
    const ByteArray digestInfo =
        FPublic.EC() ? ByteArray()
                     : RsaDigestInfo(DigestAlgorithmToOID(input.DigestAlgorithm), input.Digest);
    const ByteView tokenInput = !overDigest    ? input.SignedBytes
                                : FPublic.EC() ? input.Digest
                                               : ByteView(digestInfo);
    const size_t size = FPublic.EC() ? 2 * ECCurveInfo(FPublic.Curve)->OrderBytes
                                     : (static_cast<size_t>(FPublic.Bits) + 7) / 8;
    const ByteArray answer = Pkcs11KeySign(key, *mechanism, tokenInput, size);
    std::string why;
    std::optional<ByteArray> signature = CheckedAnswer(FPublic, input, answer, "the token's", why);
    if (!signature) RaiseNotTheCertificatesKey(why);
    return std::move(*signature);
}

void TQoTokenSigningKey::RaiseNotTheCertificatesKey(const std::string& why) const {
    throw EQoPkcs11Error(pkfCertificate, "the certificate does not belong to the key \"" +
                                             FObject->Label + "\": " + why);
}

}  // namespace tessary
