#include "pki/keys/ec_key_material.h"

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "crypto/ec/builtin_ec_crypto_key.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/crypto_provider_manager.h"
#include "pki/pkcs8/pkcs8_private_key.h"
#include "pki/x509/algorithm_identifier.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {
namespace {

[[noreturn]] void Fail(const char* message) { throw EQoPublicKeyCryptoError(message); }

ByteView AsView(const void* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return {};
    return ByteView(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
}

// The curve of namedCurve parameters (the DER of an OBJECT IDENTIFIER).
TKvECCurve CurveOfParameters(ByteView parameters) {
    TKvECCurve curve = eccUnknown;
    try {
        TQoDerReader reader(parameters);
        const ByteView oid = reader.ReadOid();
        if (reader.AtEnd()) curve = ECCurveFromOID(oid);
    } catch (const EQoDERError&) {
        // Parameters that are not one DER OBJECT IDENTIFIER name no curve we know.
    }
    if (curve == eccUnknown) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    return curve;
}

}  // namespace

TQoECKeyMaterial::TQoECKeyMaterial(TQoCustomCryptoProviderManager* manager,
                                   TQoCustomCryptoProvider* provider)
    : TQoPublicKeyMaterial(manager, provider) {
    ReplaceKey(FProvider->CreateKey(algEC, 0));
}

TQoECKeyMaterial::~TQoECKeyMaterial() = default;

void TQoECKeyMaterial::LoadParameters(const TQoAlgorithmIdentifier& algorithm) {
    const auto* ec = dynamic_cast<const TQoECAlgorithmIdentifier*>(&algorithm);
    if (ec == nullptr) Fail("Invalid key material type");
    if (ec->Curve() == eccUnknown) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    SetCurve(ec->Curve());
}

void TQoECKeyMaterial::SetCurve(TKvECCurve curve) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    if (info == nullptr) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    FKey->SetKeyProp(propECCurve, info->OID);
}

TKvECCurve TQoECKeyMaterial::Curve() const {
    return FKey ? ECCurveFromOID(FKey->GetKeyProp(propECCurve)) : eccUnknown;
}

void TQoECKeyMaterial::LoadPublic(const void* buffer, int32_t size) {
    FStoreFormat = ksfRaw;
    ByteView input = AsView(buffer, size);
    ByteArray decoded;
    DecodePEMInput(input, decoded);
    FKey->ImportPublic(input.data(), input.size());
}

void TQoECKeyMaterial::LoadSecret(const void* buffer, int32_t size) {
    FStoreFormat = ksfRaw;
    ByteView input = AsView(buffer, size);
    SecureBytes decoded;
    DecodePEMInput(input, decoded);
    TQoPKCS8PrivateKey pkcs8;
    const int result = pkcs8.LoadFromBuffer(input, FPassphrase);
    if (result == PKCS8_ERROR_INVALID_PASSWORD) Fail("Invalid passphrase");
    if (result != 0) {
        FKey->ImportSecret(input.data(), input.size());
        return;
    }
    if (!SameBytes(pkcs8.KeyAlgorithm(), OID_EC_PUBLIC_KEY))
        throw EQoPublicKeyCryptoError(0, "Unsupported algorithm: %s",
                                      OidToText(pkcs8.KeyAlgorithm()));
    const TKvECCurve named = CurveOfParameters(pkcs8.KeyAlgorithmParams());
    const TKvECCurve current = Curve();
    if (current != eccUnknown && current != named) RaiseECError(ECC_ERROR_CURVE_MISMATCH);
    if (current == eccUnknown) SetCurve(named);
    FKey->ImportSecret(pkcs8.KeyMaterial().data(), pkcs8.KeyMaterial().size());
    FStoreFormat = ksfPKCS8;
}

ByteArray TQoECKeyMaterial::SavePublic() const { return FKey->ExportPublicBytes(); }

ByteArray TQoECKeyMaterial::SaveSecret() const {
    SecureBytes blob(FKey->ExportSecretBytes());
    if (FStoreFormat == ksfPKCS8 && !blob.empty())
        blob = WrapPKCS8(OID_EC_PUBLIC_KEY, Asn1WriteOID(ECCurveInfo(Curve())->OID), blob.View());
    return blob.ToByteArray();
}

void TQoECKeyMaterial::ClearSecret() {
    if (FKey) FKey->ClearSecret();
}

void TQoECKeyMaterial::Assign(const TQoKeyMaterial& source) {
    const auto* ec = dynamic_cast<const TQoECKeyMaterial*>(&source);
    if (ec == nullptr) Fail("Invalid key material type");
    if (ec == this) return;
    FPassphrase = ec->FPassphrase;
    AssignKeyOf(*ec);
}

std::unique_ptr<TQoKeyMaterial> TQoECKeyMaterial::Clone() const {
    return CloneAs<TQoECKeyMaterial>();
}

bool TQoECKeyMaterial::Equals(const TQoKeyMaterial& source, bool publicOnly) const {
    const auto* ec = dynamic_cast<const TQoECKeyMaterial*>(&source);
    if (ec == nullptr || !FKey || !ec->FKey) return false;
    return FKey->Equals(*ec->FKey, publicOnly);
}

bool TQoECKeyMaterial::HedgedNonces() const {
    return FKey && BoolFromPropValue(FKey->GetKeyProp(propECHedgedNonces), false);
}

void TQoECKeyMaterial::SetHedgedNonces(bool value) {
    if (FKey) FKey->SetKeyProp(propECHedgedNonces, BoolPropValue(value));
}

}  // namespace tessary
