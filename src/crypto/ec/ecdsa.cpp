#include "crypto/ec/ecdsa.h"

#include "asn1/der_view.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/rfc6979.h"
#include "crypto/provider/algorithm_constants.h"

namespace tessary {
namespace {

ByteArray DerInteger(ByteView magnitude) {
    while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
    ByteArray content;
    if (magnitude.empty() || (magnitude[0] & 0x80)) content.push_back(0x00);
    content.insert(content.end(), magnitude.begin(), magnitude.end());
    ByteArray out;
    DerAppendElement(out, 0x02, content);
    return out;
}

// One minimal non-negative INTEGER; its magnitude without the sign octet.
bool ReadInteger(TQoDerViewReader& reader, ByteArray& magnitude) {
    ByteView content;
    if (!reader.Read(0x02, content) || content.empty()) return false;
    if (content[0] & 0x80) return false;                                              // negative
    if (content.size() > 1 && content[0] == 0 && !(content[1] & 0x80)) return false;  // padded
    if (content[0] == 0) content = content.subspan(1);
    magnitude.assign(content.begin(), content.end());
    return true;
}

}  // namespace

ByteArray EcdsaEncodeSignature(ByteView r, ByteView s) {
    ByteArray out;
    DerAppendElement(out, 0x30, JoinBytes(DerInteger(r), DerInteger(s)));
    return out;
}

int EcdsaDecodeSignature(ByteView der, ByteArray& r, ByteArray& s) {
    TQoDerViewReader outer(der);
    ByteView body;
    if (!outer.Read(0x30, body) || !outer.AtEnd()) return ECC_ERROR_INVALID_SIGNATURE_ENCODING;
    TQoDerViewReader fields(body);
    if (!ReadInteger(fields, r) || !ReadInteger(fields, s) || !fields.AtEnd())
        return ECC_ERROR_INVALID_SIGNATURE_ENCODING;
    return 0;
}

int EcdsaSignDigest(TKvECCurve curve, ByteView privateKey, ByteView digest, int hashAlgorithm,
                    ByteView extraEntropy, ByteArray& signature) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    if (info == nullptr) return ECC_ERROR_UNSUPPORTED_CURVE;
    const ByteArray order = ECCurveOrder(curve);
    TQoRFC6979NonceGenerator nonces(RFC6979HmacFor(hashAlgorithm, digest.size()), order,
                                    info->OrderBits, privateKey, digest, extraEntropy);
    for (;;) {
        const SecureBytes k = nonces.Next();
        ByteArray r, s;
        const int result = ECDSASignWithNonce(curve, privateKey, digest, k.View(), r, s);
        if (result == ECC_ERROR_INVALID_NONCE) continue;  // r or s came out zero: next k
        if (result != 0) return result;
        signature = EcdsaEncodeSignature(r, s);
        return 0;
    }
}

int EcdsaVerifyDigest(TKvECCurve curve, ByteView publicPoint, ByteView digest, ByteView signature) {
    if (ECCurveInfo(curve) == nullptr) return ECC_ERROR_UNSUPPORTED_CURVE;
    ByteArray point;
    if (const int result = ECDecodePoint(curve, publicPoint, point); result != 0) return result;
    ByteArray r, s;
    if (const int result = EcdsaDecodeSignature(signature, r, s); result != 0) return result;
    return ECDSAVerifyRaw(curve, point, digest, r, s);
}

}  // namespace tessary
