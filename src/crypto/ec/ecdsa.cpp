#include "crypto/ec/ecdsa.h"

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/rfc6979.h"
#include "crypto/provider/algorithm_constants.h"

namespace tessary {

ByteArray EcdsaEncodeSignature(ByteView r, ByteView s) {
    return DerBuild([&](auto& w) {
        w.AddSequence([&](auto& seq) { seq.AddUnsignedInteger(r).AddUnsignedInteger(s); });
    });
}

int EcdsaDecodeSignature(ByteView der, ByteArray& r, ByteArray& s) {
    try {
        TQoDerReader outer(der);
        TQoDerReader fields = outer.ReadConstructed(asn1tag::Sequence);
        outer.ExpectEnd();
        const ByteView rv = fields.ReadUnsignedInteger();
        const ByteView sv = fields.ReadUnsignedInteger();
        fields.ExpectEnd();
        r.assign(rv.begin(), rv.end());
        s.assign(sv.begin(), sv.end());
        return 0;
    } catch (const EQoASN1Error&) {
        return ECC_ERROR_INVALID_SIGNATURE_ENCODING;
    }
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
