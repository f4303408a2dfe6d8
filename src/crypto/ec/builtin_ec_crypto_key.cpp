#include "crypto/ec/builtin_ec_crypto_key.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_reader.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ec_private_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/random/random.h"

namespace tessary {

namespace {

// The point and curve of a SubjectPublicKeyInfo for id-ecPublicKey with a named curve; false
// when the bytes are not one.
bool ParseSubjectPublicKeyInfo(ByteView spki, TKvECCurve& curve, ByteView& point) {
    ByteView curveOid;
    try {
        TQoDerReader outer(spki);
        TQoDerReader fields = outer.ReadConstructed(asn1tag::Sequence);
        outer.ExpectEnd();
        TQoDerReader alg = fields.ReadConstructed(asn1tag::Sequence);
        const TKvAsn1Element bits = fields.Next(asn1tag::BitString);
        fields.ExpectEnd();
        if (!SameBytes(alg.ReadOid(), OID_EC_PUBLIC_KEY)) return false;
        if (!alg.PeekIs(asn1tag::Oid)) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);  // explicit
        curveOid = alg.ReadOid();
        alg.ExpectEnd();
        point = Asn1BitString(bits);
    } catch (const EQoASN1Error&) {
        return false;
    }
    curve = ECCurveFromOID(curveOid);
    if (curve == eccUnknown) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    return true;
}

void Export(ByteView bytes, uint8_t* buffer, size_t& size) {
    if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, bytes.size())) return;
    std::memcpy(buffer, bytes.data(), bytes.size());
    size = bytes.size();
}

}  // namespace

const char* ECErrorMessage(int code) noexcept {
    switch (code) {
        case ECC_ERROR_UNSUPPORTED_CURVE:
            return "Unsupported elliptic curve";
        case ECC_ERROR_CURVE_MISMATCH:
            return "The key belongs to another curve";
        case ECC_ERROR_INVALID_POINT_ENCODING:
            return "Invalid point encoding";
        case ECC_ERROR_POINT_NOT_ON_CURVE:
            return "The point is not on the curve";
        case ECC_ERROR_POINT_AT_INFINITY:
            return "The point at infinity is not a public key";
        case ECC_ERROR_INVALID_PRIVATE_KEY:
            return "Invalid EC private key";
        case ECC_ERROR_INVALID_SIGNATURE_ENCODING:
            return "Invalid ECDSA signature encoding";
        case ECC_ERROR_SIGNATURE_OUT_OF_RANGE:
            return "ECDSA signature value out of range";
        case ECC_ERROR_SIGNATURE_MISMATCH:
            return "Invalid signature";
        case ECC_ERROR_INVALID_NONCE:
            return "Invalid ECDSA nonce";
        default:
            return "Elliptic curve error";
    }
}

void RaiseECError(int code) { throw EQoECError(code, ECErrorMessage(code)); }

TQoBuiltInECCryptoKey::TQoBuiltInECCryptoKey(TQoCustomCryptoProvider* provider)
    : TQoBuiltInCryptoKey(provider) {}

TQoBuiltInECCryptoKey::~TQoBuiltInECCryptoKey() = default;

int TQoBuiltInECCryptoKey::Bits() const {
    const TKvECCurveInfo* info = ECCurveInfo(FCurve);
    return info != nullptr ? info->FieldBits : 0;
}

int TQoBuiltInECCryptoKey::Algorithm() const { return algEC; }

void TQoBuiltInECCryptoKey::Reset() {
    FPublicPoint.clear();
    FD = SecureBytes();
}

void TQoBuiltInECCryptoKey::Generate(int bits, const TKvCryptoProperties&) {
    const TKvECCurve curve = bits == 256   ? eccP256
                             : bits == 384 ? eccP384
                             : bits == 521 ? eccP521
                                           : eccUnknown;
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    if (info == nullptr) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    FCurve = curve;
    Reset();
    // Uniform in [1, n-1] by rejection: the top bits beyond the order's length are cleared.
    const int spare = static_cast<int>(8 * info->OrderBytes) - info->OrderBits;
    for (;;) {
        SecureBytes d(info->OrderBytes);
        GlobalRandomGenerate(d.data(), d.size());
        d[0] &= static_cast<uint8_t>(0xFF >> spare);
        ByteArray point;
        if (ECPublicFromPrivate(curve, d.View(), point) != 0) continue;  // 0 or >= n
        FD = std::move(d);
        FPublicPoint = std::move(point);
        return;
    }
}

void TQoBuiltInECCryptoKey::ImportPublic(const uint8_t* buffer, size_t size,
                                         const TKvCryptoProperties&) {
    const ByteView input(buffer, buffer != nullptr ? size : 0);
    TKvECCurve curve = FCurve;
    ByteView point = input;
    if (!input.empty() && input[0] == 0x30) {
        if (!ParseSubjectPublicKeyInfo(input, curve, point))
            RaiseECError(ECC_ERROR_INVALID_POINT_ENCODING);
    }
    if (curve == eccUnknown) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    ByteArray decoded;
    if (const int result = ECDecodePoint(curve, point, decoded); result != 0) RaiseECError(result);
    Reset();
    FCurve = curve;
    FPublicPoint = std::move(decoded);
}

void TQoBuiltInECCryptoKey::SetPrivate(ByteView d, ByteView expectedPoint) {
    const TKvECCurveInfo* info = ECCurveInfo(FCurve);
    ByteArray point;
    if (ECPublicFromPrivate(FCurve, d, point) != 0) RaiseECError(ECC_ERROR_INVALID_PRIVATE_KEY);
    if (!expectedPoint.empty()) {
        ByteArray expected;
        if (ECDecodePoint(FCurve, expectedPoint, expected) != 0 || expected != point)
            RaiseECError(ECC_ERROR_INVALID_PRIVATE_KEY);
    }
    while (d.size() > info->OrderBytes && d[0] == 0) d = d.subspan(1);
    SecureBytes padded(info->OrderBytes - d.size());
    padded.Append(d);
    FD = std::move(padded);
    FPublicPoint = std::move(point);
}

void TQoBuiltInECCryptoKey::ImportSecret(const uint8_t* buffer, size_t size,
                                         const TKvCryptoProperties&) {
    TKvECPrivateKey key;
    if (const int result = ReadECPrivateKey(ByteView(buffer, buffer != nullptr ? size : 0), key);
        result != 0)
        RaiseECError(result);
    if (key.Curve != eccUnknown && FCurve != eccUnknown && key.Curve != FCurve)
        RaiseECError(ECC_ERROR_CURVE_MISMATCH);
    const TKvECCurve curve = key.Curve != eccUnknown ? key.Curve : FCurve;
    if (curve == eccUnknown) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
    Reset();
    FCurve = curve;
    SetPrivate(key.D.View(), key.PublicKey);
}

void TQoBuiltInECCryptoKey::ExportPublic(uint8_t* buffer, size_t& size,
                                         const TKvCryptoProperties&) const {
    Export(FPublicPoint, buffer, size);
}

void TQoBuiltInECCryptoKey::ExportSecret(uint8_t* buffer, size_t& size,
                                         const TKvCryptoProperties&) const {
    const SecureBytes blob =
        FD.empty() ? SecureBytes() : WriteECPrivateKey(FCurve, FD.View(), FPublicPoint);
    Export(blob.View(), buffer, size);
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInECCryptoKey::Clone(const TKvCryptoProperties&) const {
    auto copy = std::make_unique<TQoBuiltInECCryptoKey>(CryptoProvider());
    copy->FCurve = FCurve;
    copy->FPublicPoint = FPublicPoint;
    copy->FD = FD;
    copy->FHedgedNonces = FHedgedNonces;
    copy->FMode = FMode;
    return copy;
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInECCryptoKey::ClonePublic(
    const TKvCryptoProperties& params) const {
    auto copy = Clone(params);
    copy->ClearSecret();
    return copy;
}

ByteArray TQoBuiltInECCryptoKey::GetKeyProp(ByteView propID, ByteView defaultValue) const {
    if (SameBytes(propID, propECCurve)) {
        const TKvECCurveInfo* info = ECCurveInfo(FCurve);
        return info != nullptr ? info->OID : ByteArray();
    }
    if (SameBytes(propID, propECHedgedNonces)) return BoolPropValue(FHedgedNonces);
    return ByteArray(defaultValue.begin(), defaultValue.end());
}

void TQoBuiltInECCryptoKey::SetKeyProp(ByteView propID, ByteView value) {
    if (SameBytes(propID, propECCurve)) {
        const TKvECCurve curve = ECCurveFromOID(value);
        if (curve == eccUnknown) RaiseECError(ECC_ERROR_UNSUPPORTED_CURVE);
        if (curve != FCurve) Reset();
        FCurve = curve;
    } else if (SameBytes(propID, propECHedgedNonces)) {
        FHedgedNonces = BoolFromPropValue(value, FHedgedNonces);
    }
}

bool TQoBuiltInECCryptoKey::Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                                   const TKvCryptoProperties&) const {
    const auto* other = dynamic_cast<const TQoBuiltInECCryptoKey*>(&source);
    if (other == nullptr || other->FCurve != FCurve || other->FPublicPoint != FPublicPoint)
        return false;
    if (publicOnly || FD.empty() || other->FD.empty()) return true;
    return FD == other->FD;
}

}  // namespace tessary
