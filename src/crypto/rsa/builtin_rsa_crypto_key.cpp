// The built-in provider's RSA key.
#include "crypto/rsa/builtin_rsa_crypto_key.h"

#include <algorithm>

#include "crypto/bigint/big_integer.h"
#include "crypto/rsa/rsa_primitives.h"
#include "util/errors.h"

namespace tessary {

namespace {

// Values of propKeyFormat, held as byte arrays so that no terminating zero takes part in the
// comparison.
constexpr uint8_t kFormatPKCS1[] = {'p', 'k', 'c', 's', '#', '1'};
constexpr uint8_t kFormatOAEP[] = {'o', 'a', 'e', 'p'};
constexpr uint8_t kFormatPSS[] = {'p', 's', 's'};

// Big-endian without leading zeros; zero stays as one zero byte, empty stays empty.
ByteArray StripZeros(ByteView value) {
    // Stopping one short of the end keeps the last byte: 00 00 05 becomes 05, and 00 00 becomes
    // 00.
    size_t i = 0;
    while (i + 1 < value.size() && value[i] == 0) ++i;
    return ByteArray(value.begin() + static_cast<std::ptrdiff_t>(i), value.end());
}

[[noreturn]] void KeyError(int code, const char* message) {
    throw EQoCryptoKeyError(code, message);
}

// A random prime of exactly `bits` bits with its two top bits set (so that a product of two
// has the full length) and p-1 prime to e.
void GeneratePrime(int bits, const TLInt& e, TLInt& p) {
    // Each round draws a new candidate instead of stepping on from the last one. With both top
    // bits set, each prime is at least 0.75 of its range, and 0.75 * 0.75 = 0.5625 is above one
    // half, so the product does not lose its top bit.
    TLIntPtr t = BigCreate(), g = BigCreate(), s = BigCreate();
    for (;;) {
        BigRandomBytes(p, (bits + 7) / 8);
        // Drops the surplus bits of the last whole byte: for 33 bits, 5 bytes are requested and
        // the shift is 7; for a multiple of 8 the shift is 0.
        BigShr(p, (8 - bits % 8) % 8);
        BigSetBit(p, bits - 1, true);
        BigSetBit(p, bits - 2, true);
        BigSetBit(p, 0, true);
        if (!BigIsProbablePrime(p)) continue;
        BigSubWord(p, 1, *t);
        // Without a common divisor of 1 between e and p-1, e would have no inverse modulo phi and
        // Generate could not derive d.
        BigGcdInverse(e, *t, *g, *s);
        if (g->Length == 1 && g->Digits[0] == 1) return;
    }
}

}  // namespace

// The blinding state must exist before the body runs, because Reset calls into it.
TQoBuiltInRSACryptoKey::TQoBuiltInRSACryptoKey(TQoCustomCryptoProvider* provider)
    : TQoBuiltInCryptoKey(provider), FAntiTimingParams(std::make_unique<TQoRSAAntiTimingParams>()) {
    Reset();
}

TQoBuiltInRSACryptoKey::~TQoBuiltInRSACryptoKey() = default;

// Checks the DER private blob, not the separate FM, FE and FD.
bool TQoBuiltInRSACryptoKey::IsValid() const {
    return !FSecretKey || RsaKeyIsConsistent(FKeyBlob.View());
}

// Returns the fields to the same defaults as the member initialisers in the header, so the two
// lists have to agree. FRawPublicKey is cleared as well, which is why ImportPublic saves it first.
void TQoBuiltInRSACryptoKey::Reset() {
    FKeyBlob = SecureBytes();
    FPublicKeyBlob.clear();
    FM.clear();
    FE.clear();
    FD = SecureBytes();
    SecureWipe(FPassphrase);
    FPEMEncode = false;
    FStrLabel.clear();
    FSaltSize = 20;
    FHashAlgorithm = algSHA1;
    FMGFAlgorithm = certAlgMGF1;
    FTrailerField = 1;
    FSecretKey = false;
    FPublicKey = false;
    FKeyFormat = rsaPKCS1;
    FRawPublicKey = false;
    FAntiTimingParams->Reset();
}

// Encodes FM and FE in the form that FRawPublicKey selects. ImportPublic does not need it, since
// it keeps the bytes it was given.
void TQoBuiltInRSACryptoKey::RebuildPublicBlob() {
    FPublicKeyBlob = RsaBuildPublicKey(FM, FE, FRawPublicKey);
}

// Builds all eight numbers of a private key, encodes them and hands the blob to ImportSecret, so
// generated and imported keys fill the fields along one path. The existing key is untouched until
// that call, so an error before it leaves the old key in place.
void TQoBuiltInRSACryptoKey::Generate(int bits, const TKvCryptoProperties&) {
    auto* provider = dynamic_cast<TQoBuiltInCryptoProvider*>(CryptoProvider());
    // A limit of 0, also used when the provider is not the built-in one, means no provider limit;
    // the range check below still applies.
    const int maxBits = provider ? provider->Options().MaxPublicKeySize() : 0;
    if (maxBits > 0 && bits > maxBits)
        KeyError(ERROR_CP_PUBLIC_KEY_TOO_LONG, "Public key is too long");
    if (bits < 64 || bits > kLIntCapacity * 16)
        KeyError(ERROR_CP_KEY_GENERATION_FAILED, "Key generation failed");
    try {
        TLIntPtr e = BigCreate(), p = BigCreate(), q = BigCreate(), n = BigCreate();
        TLIntPtr p1 = BigCreate(), q1 = BigCreate(), phi = BigCreate(), g = BigCreate();
        TLIntPtr d = BigCreate(), dp = BigCreate(), dq = BigCreate(), qinv = BigCreate();
        BigFromHex(*e, "10001");
        // An odd size gives p the extra bit: 1025 splits into 513 and 512. Equal primes are drawn
        // again, because phi = (p-1)(q-1) holds only for distinct ones and q would have no inverse
        // modulo p.
        do {
            GeneratePrime(bits - bits / 2, *e, *p);
            GeneratePrime(bits / 2, *e, *q);
        } while (BigEqual(*p, *q));
        BigMul(*p, *q, *n);
        BigSubWord(*p, 1, *p1);
        BigSubWord(*q, 1, *q1);
        BigMul(*p1, *q1, *phi);
        // With small numbers p = 5, q = 11 and e = 3, phi is 40 and d is 27, since 3 * 27 = 81 = 2
        // * 40 + 1. Then dp = 27 mod 4 = 3, dq = 27 mod 10 = 7 and qinv = 1.
        BigGcdInverse(*e, *phi, *g, *d);
        BigMod(*d, *p1, *dp);
        BigMod(*d, *q1, *dq);
        BigGcdInverse(*q, *p, *g, *qinv);
        // The order is that of the DER RSAPrivateKey: n, e, d, p, q, dp, dq, qinv. The views below
        // point into this array, so it has to live until the blob is built.
        const SecureBytes values[] = {
            SecureBytes(BigToMinimalByteArray(*n)),  SecureBytes(BigToMinimalByteArray(*e)),
            SecureBytes(BigToMinimalByteArray(*d)),  SecureBytes(BigToMinimalByteArray(*p)),
            SecureBytes(BigToMinimalByteArray(*q)),  SecureBytes(BigToMinimalByteArray(*dp)),
            SecureBytes(BigToMinimalByteArray(*dq)), SecureBytes(BigToMinimalByteArray(*qinv))};
        ByteView views[8];
        for (int i = 0; i < 8; ++i) views[i] = values[i].View();
        const SecureBytes blob(RsaBuildPrivateKey(views));
        ImportSecret(blob.data(), blob.size());
    } catch (const EQoMathException&) {
        KeyError(ERROR_CP_KEY_GENERATION_FAILED, "Key generation failed");
    }
}

// Reset runs before parsing, so a failed import leaves an empty key rather than the previous one.
// For the same reason the buffer must not be this key's own KeyBlob(). A null buffer counts as
// empty input.
void TQoBuiltInRSACryptoKey::ImportSecret(const uint8_t* buffer, size_t size,
                                          const TKvCryptoProperties&) {
    Reset();
    const ByteView blob = buffer ? ByteView(buffer, size) : ByteView();
    TKvRSAPrivateKeyParts parts;
    if (!RsaParsePrivateKey(blob, parts) || parts.N.empty() || parts.E.empty() || parts.D.empty())
        KeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid secret key");
    // The blob is stored byte for byte, and ExportSecret later returns exactly these bytes.
    FKeyBlob = SecureBytes(blob.data(), blob.size());
    // Bits() is 8 times the length of FM, so a leading zero byte, such as DER puts before a number
    // whose top bit is set, would turn 1024 bits into 1032.
    FM = StripZeros(parts.N);
    FE = StripZeros(parts.E);
    FD = SecureBytes(StripZeros(parts.D.View()));
    FSecretKey = true;
    FPublicKey = true;
    RebuildPublicBlob();
    FAntiTimingParams->Init(FM, FE);
}

void TQoBuiltInRSACryptoKey::ImportPublic(const uint8_t* buffer, size_t size,
                                          const TKvCryptoProperties&) {
    // The caller sets the raw flag before importing, and it decides how the blob is parsed, so it
    // has to survive Reset.
    const bool raw = FRawPublicKey;
    Reset();
    FRawPublicKey = raw;
    const ByteView blob = buffer ? ByteView(buffer, size) : ByteView();
    ByteArray n, e;
    if (!RsaParsePublicKey(blob, FRawPublicKey, n, e))
        KeyError(ERROR_CP_INVALID_KEY_MATERIAL, "Invalid public key");
    FPublicKeyBlob.assign(blob.begin(), blob.end());
    FM = StripZeros(n);
    FE = StripZeros(e);
    FPublicKey = true;
    FAntiTimingParams->Init(FM, FE);
}

void TQoBuiltInRSACryptoKey::ExportPublic(uint8_t* buffer, size_t& size,
                                          const TKvCryptoProperties&) const {
    // Encoded afresh instead of copied from FPublicKeyBlob, because SetRawPublicKey changes the
    // format without rebuilding that blob.
    const ByteArray blob = RsaBuildPublicKey(FM, FE, FRawPublicKey);
    if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, blob.size())) return;
    std::copy(blob.begin(), blob.end(), buffer);
    size = blob.size();
}

void TQoBuiltInRSACryptoKey::ExportSecret(uint8_t* buffer, size_t& size,
                                          const TKvCryptoProperties&) const {
    if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, FKeyBlob.size())) return;
    std::copy(FKeyBlob.data(), FKeyBlob.data() + FKeyBlob.size(), buffer);
    size = FKeyBlob.size();
}

// Meant for a newly made target: without withSecret, the target's FKeyBlob and FD are not cleared,
// only left as they are.
void TQoBuiltInRSACryptoKey::CopyTo(TQoBuiltInRSACryptoKey& target, bool withSecret) const {
    target.FMode = FMode;
    target.FIV = FIV;
    target.FValue = FValue;
    if (withSecret) {
        target.FKeyBlob = FKeyBlob;
        target.FD = FD;
    }
    target.FPublicKeyBlob = FPublicKeyBlob;
    target.FM = FM;
    target.FE = FE;
    target.FPassphrase = FPassphrase;
    target.FPEMEncode = FPEMEncode;
    target.FStrLabel = FStrLabel;
    target.FSaltSize = FSaltSize;
    target.FHashAlgorithm = FHashAlgorithm;
    target.FMGFAlgorithm = FMGFAlgorithm;
    target.FTrailerField = FTrailerField;
    target.FSecretKey = withSecret && FSecretKey;
    target.FPublicKey = FPublicKey;
    target.FKeyFormat = FKeyFormat;
    target.FRawPublicKey = FRawPublicKey;
    // The blinding state is not shared or copied; the target sets up its own from the same modulus
    // and exponent.
    if (!FM.empty() && !FE.empty()) target.FAntiTimingParams->Init(FM, FE);
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInRSACryptoKey::Clone(
    const TKvCryptoProperties&) const {
    auto copy = std::make_unique<TQoBuiltInRSACryptoKey>(CryptoProvider());
    CopyTo(*copy, true);
    return copy;
}

// The copy has neither the private blob nor d and reports IsSecret() false, so SignInit refuses
// it.
std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInRSACryptoKey::ClonePublic(
    const TKvCryptoProperties&) const {
    auto copy = std::make_unique<TQoBuiltInRSACryptoKey>(CryptoProvider());
    CopyTo(*copy, false);
    return copy;
}

// The modulus, the exponent and the public flag stay, so the key can still verify. ClearPublic, by
// contrast, resets everything.
void TQoBuiltInRSACryptoKey::ClearSecret() {
    FKeyBlob = SecureBytes();
    FD = SecureBytes();
    FSecretKey = false;
}

// The private exponent leaves here as an ordinary ByteArray, so its holder is responsible for
// wiping it; Equals wraps it in SecureBytes for that. An unknown property gives defaultValue.
ByteArray TQoBuiltInRSACryptoKey::GetKeyProp(ByteView propID, ByteView defaultValue) const {
    if (SameBytes(propID, propKeyFormat)) {
        switch (FKeyFormat) {
            case rsaOAEP:
                return ByteArray(std::begin(kFormatOAEP), std::end(kFormatOAEP));
            case rsaPSS:
                return ByteArray(std::begin(kFormatPSS), std::end(kFormatPSS));
            default:
                return ByteArray(std::begin(kFormatPKCS1), std::end(kFormatPKCS1));
        }
    }
    if (SameBytes(propID, propHashAlgorithm)) return DigestAlgorithmToOID(FHashAlgorithm);
    if (SameBytes(propID, propMGFAlgorithm)) return AlgorithmToOID(FMGFAlgorithm);
    if (SameBytes(propID, propTrailerField)) return IntegerPropValue(FTrailerField);
    if (SameBytes(propID, propSaltSize)) return IntegerPropValue(FSaltSize);
    if (SameBytes(propID, propStrLabel)) return FStrLabel;
    if (SameBytes(propID, propRSARawKey)) return BoolPropValue(FRawPublicKey);
    if (SameBytes(propID, propRSAModulus)) return FM;
    if (SameBytes(propID, propRSAPublicExponent)) return FE;
    if (SameBytes(propID, propRSAPrivateExponent)) return FD.ToByteArray();
    return ByteArray(defaultValue.begin(), defaultValue.end());
}

// An unrecognised format value selects PKCS#1, and an unknown property is ignored without an
// error.
void TQoBuiltInRSACryptoKey::SetKeyProp(ByteView propID, ByteView value) {
    if (SameBytes(propID, propKeyFormat)) {
        if (SameBytes(value, kFormatOAEP))
            FKeyFormat = rsaOAEP;
        else if (SameBytes(value, kFormatPSS))
            FKeyFormat = rsaPSS;
        else
            FKeyFormat = rsaPKCS1;
    } else if (SameBytes(propID, propHashAlgorithm)) {
        FHashAlgorithm = OIDToDigestAlgorithm(value);
    } else if (SameBytes(propID, propMGFAlgorithm)) {
        FMGFAlgorithm = OIDToAlgorithm(value, false);
    } else if (SameBytes(propID, propTrailerField)) {
        FTrailerField = IntegerFromPropValue(value, FTrailerField);
    } else if (SameBytes(propID, propSaltSize)) {
        FSaltSize = IntegerFromPropValue(value, FSaltSize);
    } else if (SameBytes(propID, propStrLabel)) {
        FStrLabel.assign(value.begin(), value.end());
    } else if (SameBytes(propID, propRSARawKey)) {
        FRawPublicKey = BoolFromPropValue(value, FRawPublicKey);
    } else if (SameBytes(propID, propRSAModulus) || SameBytes(propID, propRSAPublicExponent)) {
        (SameBytes(propID, propRSAModulus) ? FM : FE) = StripZeros(value);
        // Modulus and exponent arrive in separate calls, in either order. After the first of them
        // the key is not yet public; the second completes it and starts the blinding state.
        FPublicKey = !FM.empty() && !FE.empty();
        RebuildPublicBlob();
        if (FPublicKey) FAntiTimingParams->Init(FM, FE);
    } else if (SameBytes(propID, propRSAPrivateExponent)) {
        FD = SecureBytes(StripZeros(value));
        // This flag is worked out only here, so the private exponent has to be set after the
        // modulus and the public exponent.
        FSecretKey = !FM.empty() && !FE.empty() && !FD.empty();
    }
}

// Reads the other key through GetKeyProp, so it need not be of this class. The numbers are
// compared as bytes: a source that returns 00 C5 does not match C5. Hash, salt size and label play
// no part in the result.
bool TQoBuiltInRSACryptoKey::Equals(const TQoCustomCryptoKey& source, bool publicOnly,
                                    const TKvCryptoProperties&) const {
    if (source.Algorithm() != algRSA) return false;
    if (!SameBytes(source.GetKeyProp(propMGFAlgorithm), GetKeyProp(propMGFAlgorithm)) ||
        !SameBytes(source.GetKeyProp(propKeyFormat), GetKeyProp(propKeyFormat)) ||
        !SameBytes(source.GetKeyProp(propRSAModulus), FM) ||
        !SameBytes(source.GetKeyProp(propRSAPublicExponent), FE))
        return false;
    if (publicOnly) return true;
    SecureBytes d(source.GetKeyProp(propRSAPrivateExponent));
    return SameBytes(d.View(), FD.View());
}

}  // namespace tessary
