// Fuzz target for the EC readers. The first input byte picks the reader and the curve (bits
// 0-1: P-256, P-384, P-521; bits 2-4: 0 point, 1 ECDSA signature against a fixed key,
// 2 ECPrivateKey, 3 EC key material from bytes (ECPrivateKey, PKCS#8 or PEM), 4 the public key
// of a certificate through the provider's key); the rest is the input. Invariants that must hold
// for any input abort when broken: a decoded point decodes again to itself and compresses and
// decompresses to itself, a signature read is written back to the same bytes, a private key
// read gives a public key on the curve. Built with libFuzzer, or with the replay main
// (TESSARY_FUZZ_REPLAY) that runs the seed files.
#include <cstdint>
#include <exception>

#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ec_group.h"
#include "crypto/ec/ec_private_key.h"
#include "crypto/ec/ecdsa.h"
#include "fuzz_check.h"
#include "pki/keys/ec_key_material.h"
#include "util/errors.h"

namespace {

using namespace tessary;

void FuzzPoint(TKvECCurve curve, ByteView input) {
    ByteArray point;
    if (ECDecodePoint(curve, input, point) != 0) return;
    ByteArray again;
    FUZZ_CHECK(ECDecodePoint(curve, point, again) == 0 && again == point);
    const ByteArray compressed = ECCompressPoint(curve, point);
    FUZZ_CHECK(ECDecodePoint(curve, compressed, again) == 0 && again == point);
}

void FuzzSignature(TKvECCurve curve, ByteView input) {
    ByteArray r, s;
    if (EcdsaDecodeSignature(input, r, s) == 0)
        FUZZ_CHECK(EcdsaEncodeSignature(r, s) == ByteArray(input.begin(), input.end()));
    // A fixed key: d = 2.
    ByteArray q;
    FUZZ_CHECK(ECPublicFromPrivate(curve, ByteArray{2}, q) == 0);
    const ByteArray digest(32, 0x42);
    const int result = EcdsaVerifyDigest(curve, q, digest, input);
    FUZZ_CHECK(result == 0 || result == ECC_ERROR_INVALID_SIGNATURE_ENCODING ||
               result == ECC_ERROR_SIGNATURE_OUT_OF_RANGE ||
               result == ECC_ERROR_SIGNATURE_MISMATCH);
}

void FuzzPrivateKey(TKvECCurve curve, ByteView input) {
    TKvECPrivateKey key;
    if (ReadECPrivateKey(input, key) != 0) return;
    const TKvECCurve used = key.Curve != eccUnknown ? key.Curve : curve;
    ByteArray q, again;
    if (ECPublicFromPrivate(used, key.D.View(), q) != 0) return;
    FUZZ_CHECK(ECDecodePoint(used, q, again) == 0 && again == q);
}

void FuzzKeyMaterial(TKvECCurve curve, ByteView input, bool publicKey) {
    try {
        TQoECKeyMaterial key;
        key.SetCurve(curve);
        key.SetPassphrase("fuzz");
        if (publicKey)
            key.LoadPublic(input.data(), static_cast<int32_t>(input.size()));
        else
            key.LoadSecret(input.data(), static_cast<int32_t>(input.size()));
        if (key.SecretKey()) {
            const ByteArray saved = key.SaveSecret();
            TQoECKeyMaterial copy;
            copy.LoadSecret(saved.data(), static_cast<int32_t>(saved.size()));
            FUZZ_CHECK(copy.Equals(key, false));
        }
    } catch (const EKorvaneError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const TKvECCurve curves[] = {eccP256, eccP384, eccP521, eccP256};
    const TKvECCurve curve = curves[data[0] & 3];
    const ByteView input(data + 1, size - 1);
    switch ((data[0] >> 2) & 7) {
        case 0:
            FuzzPoint(curve, input);
            break;
        case 1:
            FuzzSignature(curve, input);
            break;
        case 2:
            FuzzPrivateKey(curve, input);
            break;
        case 3:
            FuzzKeyMaterial(curve, input, false);
            break;
        default:
            FuzzKeyMaterial(curve, input, true);
            break;
    }
    return 0;
}
