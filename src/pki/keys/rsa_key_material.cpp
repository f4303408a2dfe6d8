/*
 * Loads, saves, copies and compares RSA keys held as provider key objects, on top of a base class
 * that also serves other key types. A load strips PEM, brings the data into the form the key
 * object imports and notes whether PKCS#8 was used; a save exports from the key object and applies
 * the wrapping and PEM settings. Each load resets the PEM, key format and store format settings,
 * so set them after loading. FRawPublicKey isn't reset and must be right before LoadPublic, and
 * the passphrase before LoadSecret.
 */
#include "pki/keys/rsa_key_material.h"

#include "asn1/asn1_encoding.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"
#include "crypto/rsa/rsa_primitives.h"
#include "pki/pkcs8/pkcs8_private_key.h"
#include "pki/x509/algorithm_identifier.h"
#include "pki/x509/pem_envelope.h"
#include "util/errors.h"
#include "util/oid.h"
#include "util/secure_memory.h"

namespace tessary {
namespace {

[[noreturn]] void Fail(const char* message) { throw EQoPublicKeyCryptoError(message); }

ByteView AsView(const void* buffer, int32_t size) {
    // A null buffer or a size of zero or less becomes an empty view; a negative size cast to
    // size_t would otherwise turn into a huge length.
    if (buffer == nullptr || size <= 0) return {};
    return ByteView(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
}

// A template so that private keys decode into wiping storage and public ones into a plain array.
// Input that isn't PEM passes unchanged. Otherwise the view is redirected into decoded, which must
// then live as long as input is used.
template <class Decoded>
void DecodePEM(ByteView& input, Decoded& decoded) {
    if (!LooksLikePEM(input)) return;
    std::string label;
    if (PEMDecode(input, decoded, label) != 0) Fail("Invalid PEM data");
    input = ByteView(decoded.data(), decoded.size());
}

// An explicit provider wins, then the manager's default, then the process-wide default, so the
// result is never null.
TQoCustomCryptoProvider* ChooseProvider(TQoCustomCryptoProviderManager* manager,
                                        TQoCustomCryptoProvider* provider) {
    if (provider != nullptr) return provider;
    if (manager != nullptr && manager->DefaultCryptoProvider() != nullptr)
        return manager->DefaultCryptoProvider();
    return &DefaultCryptoProvider();
}

ByteArray BytesOf(const std::string& text) { return ByteArray(text.begin(), text.end()); }

}  // namespace

// ---- public-key material ------------------------------------------------------------------

TQoPublicKeyMaterial::TQoPublicKeyMaterial(TQoCustomCryptoProviderManager* manager,
                                           TQoCustomCryptoProvider* provider)
    : FProvider(ChooseProvider(manager, provider)), FProviderManager(manager) {}

void TQoPublicKeyMaterial::AssignCryptoKey(const TQoCustomCryptoKey& key) {
    // The clone is made by the provider that owns the key, and FProvider follows it so that key
    // and provider stay matched. FProvider changes last: if cloning throws, the old pair is kept.
    TQoCustomCryptoProvider* owner = key.CryptoProvider() ? key.CryptoProvider() : FProvider;
    ReplaceKey(owner->CloneKey(key));
    FProvider = owner;
}

void TQoPublicKeyMaterial::DecodePEMInput(ByteView& input, ByteArray& decoded) {
    DecodePEM(input, decoded);
}

void TQoPublicKeyMaterial::DecodePEMInput(ByteView& input, SecureBytes& decoded) {
    DecodePEM(input, decoded);
}

// FProvider isn't copied here because AssignCryptoKey sets it to the provider that made the clone.
void TQoPublicKeyMaterial::AssignKeyOf(const TQoPublicKeyMaterial& source) {
    FStoreFormat = source.FStoreFormat;
    if (source.FKey) AssignCryptoKey(*source.FKey);
    FProviderManager = source.FProviderManager;
}

SecureBytes TQoPublicKeyMaterial::WrapPKCS8(ByteView algorithmOID, ByteView parameters,
                                            ByteView key) {
    TQoPKCS8PrivateKey pkcs8;
    pkcs8.SetKeyAlgorithm(algorithmOID);
    pkcs8.SetKeyAlgorithmParams(parameters);
    pkcs8.SetKeyMaterial(key);
    // Sized first and written once into wiping storage: a growing stream would free partial
    // copies of the key unwiped.
    int32_t size = 0;
    // This call is meant to fail: "buffer too small" is the answer that carries the size, and any
    // other result, even success, is an error.
    if (pkcs8.SaveToBuffer(nullptr, size, "", false) != PKCS8_ERROR_BUFFER_TOO_SMALL)
        Fail("Invalid key material");
    SecureBytes info(static_cast<size_t>(size));
    if (pkcs8.SaveToBuffer(info.data(), size, "", false) != 0) Fail("Invalid key material");
    return info;
}

// ---- RSA ----------------------------------------------------------------------------------

TQoRSAKeyMaterial::TQoRSAKeyMaterial(TQoCustomCryptoProviderManager* manager,
                                     TQoCustomCryptoProvider* provider)
    : TQoPublicKeyMaterial(manager, provider), FHashAlgorithm(algSHA1) {
    // The key object exists from construction on, because the load and save methods use FKey
    // without testing it.
    ReplaceKey(FProvider->CreateKey(algRSA, 0));
}

TQoRSAKeyMaterial::~TQoRSAKeyMaterial() = default;

void TQoRSAKeyMaterial::LoadPublic(const void* buffer, int32_t size) {
    FPEMEncode = false;
    FKeyFormat = rsaPKCS1;
    FStoreFormat = ksfRaw;
    ByteView input = AsView(buffer, size);
    // Declared at this level, like spki below, because input may point into either of them until
    // the import is done.
    ByteArray decoded;
    DecodePEMInput(input, decoded);
    // The key object takes a SubjectPublicKeyInfo; a bare RSAPublicKey is wrapped first.
    ByteArray spki;
    if (FRawPublicKey) {
        ByteArray n, e;
        if (!RsaParsePublicKey(input, true, n, e)) Fail("Invalid public key");
        spki = RsaBuildPublicKey(n, e, false);
        input = spki;
    }
    FKey->ImportPublic(input.data(), input.size());
}

void TQoRSAKeyMaterial::LoadPublic(ByteView modulus, ByteView exponent) {
    // The structure built here is a SubjectPublicKeyInfo, so raw mode is switched off for the
    // call; otherwise LoadPublic would try to parse it as a bare RSAPublicKey. The caller's
    // setting is put back after the load.
    const bool raw = FRawPublicKey;
    FRawPublicKey = false;
    const ByteArray spki = RsaBuildPublicKey(modulus, exponent, false);
    LoadPublic(spki.data(), static_cast<int32_t>(spki.size()));
    FRawPublicKey = raw;
}

void TQoRSAKeyMaterial::LoadSecret(const void* buffer, int32_t size) {
    FPEMEncode = false;
    FKeyFormat = rsaPKCS1;
    FStoreFormat = ksfRaw;
    ByteView input = AsView(buffer, size);
    SecureBytes decoded;
    DecodePEMInput(input, decoded);
    TQoPKCS8PrivateKey pkcs8;
    // PKCS#8 is tried first. A wrong passphrase ends the load, as the data was recognised; any
    // other error means the input is taken for a bare private key and given to the key object as
    // it is. That path returns with the store format still ksfRaw, so SaveSecret adds no PKCS#8
    // wrapper.
    const int result = pkcs8.LoadFromBuffer(input, FPassphrase);
    if (result == PKCS8_ERROR_INVALID_PASSWORD) Fail("Invalid passphrase");
    if (result != 0) {
        FKey->ImportSecret(input.data(), input.size());
        return;
    }
    const int alg = OIDToKeyAlgorithm(pkcs8.KeyAlgorithm());
    if (alg != certAlgRSAEncryption && alg != certAlgRSAPSS && alg != certAlgRSAOAEP)
        throw EQoPublicKeyCryptoError(0, "Unsupported algorithm: %s",
                                      OidToText(pkcs8.KeyAlgorithm()));
    FKey->ImportSecret(pkcs8.KeyMaterial().data(), pkcs8.KeyMaterial().size());
    if (alg != certAlgRSAEncryption) {
        // The PKCS#8 object yields the OID and parameters separately, so they are joined again
        // into one AlgorithmIdentifier for the parser, which lets LoadParameters serve keys and
        // certificates alike.
        const ByteArray der =
            Asn1WriteSequence({Asn1WriteOID(pkcs8.KeyAlgorithm()), pkcs8.KeyAlgorithmParams()});
        LoadParameters(*TQoAlgorithmIdentifier::CreateFromBuffer(der));
    }
    FStoreFormat = ksfPKCS8;
}

// An identifier that is neither PSS nor OAEP changes nothing, so the format set earlier stays in
// force.
void TQoRSAKeyMaterial::LoadParameters(const TQoAlgorithmIdentifier& algorithm) {
    if (const auto* pss = dynamic_cast<const TQoRSAPSSAlgorithmIdentifier*>(&algorithm)) {
        FKeyFormat = rsaPSS;
        FHashAlgorithm = pss->HashAlgorithm();
        FSaltSize = pss->SaltSize();
        FTrailerField = pss->TrailerField();
        FMGFAlgorithm = pss->MGF();
    } else if (const auto* oaep = dynamic_cast<const TQoRSAOAEPAlgorithmIdentifier*>(&algorithm)) {
        FKeyFormat = rsaOAEP;
        FHashAlgorithm = oaep->HashAlgorithm();
        FMGFAlgorithm = oaep->MGF();
        FStrLabel = oaep->StrLabel();
    }
}

ByteArray TQoRSAKeyMaterial::SavePublic() const {
    ByteArray spki = FKey->ExportPublicBytes();
    if (FRawPublicKey) {
        ByteArray n, e;
        if (!RsaParsePublicKey(spki, false, n, e)) Fail("Invalid public key");
        spki = RsaBuildPublicKey(n, e, true);
    }
    if (!FPEMEncode) return spki;
    // The label has to match the structure: a bare RSAPublicKey and a SubjectPublicKeyInfo have
    // different PEM labels.
    return BytesOf(tessary::PEMEncode(spki, FRawPublicKey ? "RSA PUBLIC KEY" : "PUBLIC KEY"));
}

ByteArray TQoRSAKeyMaterial::SaveSecret() const {
    // The exported key and its PKCS#8 form stay in wiping storage, and the PEM text is wiped once
    // copied. The returned array is the caller's to wipe.
    SecureBytes blob(FKey->ExportSecretBytes());
    if (FStoreFormat == ksfPKCS8)
        blob = WrapPKCS8(OID_RSA_ENCRYPTION, Asn1WriteNull(), blob.View());
    if (!FPEMEncode) return blob.ToByteArray();
    std::string text = tessary::PEMEncode(
        blob.View(), FStoreFormat == ksfPKCS8 ? "PRIVATE KEY" : "RSA PRIVATE KEY");
    ByteArray out = BytesOf(text);
    SecureWipe(text);
    return out;
}

void TQoRSAKeyMaterial::ClearSecret() {
    if (FKey) FKey->ClearSecret();
}

void TQoRSAKeyMaterial::ClearPublic() {
    if (FKey) FKey->ClearPublic();
}

// The type check comes before any change, so a wrong source leaves this object as it was. The
// store format, key and manager follow through AssignKeyOf; a field added to this class needs a
// line here as well.
void TQoRSAKeyMaterial::Assign(const TQoKeyMaterial& source) {
    const auto* rsa = dynamic_cast<const TQoRSAKeyMaterial*>(&source);
    if (rsa == nullptr) Fail("Invalid key material type");
    if (rsa == this) return;
    FPassphrase = rsa->FPassphrase;
    FPEMEncode = rsa->FPEMEncode;
    FKeyFormat = rsa->FKeyFormat;
    FRawPublicKey = rsa->FRawPublicKey;
    FHashAlgorithm = rsa->FHashAlgorithm;
    FSaltSize = rsa->FSaltSize;
    FMGFAlgorithm = rsa->FMGFAlgorithm;
    FTrailerField = rsa->FTrailerField;
    FStrLabel = rsa->FStrLabel;
    AssignKeyOf(*rsa);
}

std::unique_ptr<TQoKeyMaterial> TQoRSAKeyMaterial::Clone() const {
    return CloneAs<TQoRSAKeyMaterial>();
}

bool TQoRSAKeyMaterial::Equals(const TQoKeyMaterial& source, bool publicOnly) const {
    const auto* rsa = dynamic_cast<const TQoRSAKeyMaterial*>(&source);
    if (rsa == nullptr || !FKey || !rsa->FKey) return false;
    if (PublicKey() != rsa->PublicKey()) return false;
    // When both sides have a private key, the key objects decide and the format and MGF are not
    // compared. If only one side has it, the comparison falls back to the public parts, so a key
    // pair can equal its public-only copy even with publicOnly false.
    if (!publicOnly && SecretKey() && rsa->SecretKey()) return FKey->Equals(*rsa->FKey, false);
    return FMGFAlgorithm == rsa->FMGFAlgorithm && FKeyFormat == rsa->FKeyFormat &&
           PublicModulus() == rsa->PublicModulus() && PublicExponent() == rsa->PublicExponent();
}

ByteArray TQoRSAKeyMaterial::PublicModulus() const {
    ByteArray n, e;
    if (!PublicKey() || !RsaParsePublicKey(FKey->ExportPublicBytes(), false, n, e)) return {};
    // A DER INTEGER with its top bit set carries a leading zero byte, so a 2048-bit modulus can
    // take 257 bytes. Stripping it gives 256 and lets Equals compare values rather than encodings.
    return StripLeadingZeroBytes(n);
}

ByteArray TQoRSAKeyMaterial::PublicExponent() const {
    ByteArray n, e;
    if (!PublicKey() || !RsaParsePublicKey(FKey->ExportPublicBytes(), false, n, e)) return {};
    return StripLeadingZeroBytes(e);
}

ByteArray TQoRSAKeyMaterial::PrivateExponent() const {
    // A missing or unparsable private key gives an empty array, so callers must test for that.
    if (!SecretKey()) return {};
    SecureBytes blob(FKey->ExportSecretBytes());
    TKvRSAPrivateKeyParts parts;
    if (!RsaParsePrivateKey(blob.View(), parts)) return {};
    return StripLeadingZeroBytes(parts.D.View());
}

}  // namespace tessary
