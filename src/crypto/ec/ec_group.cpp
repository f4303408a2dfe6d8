/*
 * Turns byte strings into field, scalar and point values for three curves and back. Each operation
 * on a curve hands a generic lambda to WithCurve, which picks the CurveOps instance for the enum
 * value; CurveOps then checks the input, computes on limbs and writes big-endian bytes. Sign and
 * PublicFromPrivate multiply the base point through BaseMul and wipe their secret scalars on
 * return, while Verify goes through DoubleMulPublic, which is for public values. No state is kept
 * here between calls.
 */
#include "crypto/ec/ec_group.h"

#include "crypto/ec/ec_curve_params.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ec_scalar_mult.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/secure_allocator.h"

namespace tessary {
namespace {

using namespace ec;

// Wipes values that held a secret when the scope ends.
template <class T>
struct WipeOnExit {
    // Declare the guarded variable before its guard: destruction runs in reverse order, so the
    // wipe still finds it alive.
    T& Value;
    ~WipeOnExit() { SecureWipe(&Value, sizeof Value); }
};

template <class Curve>
struct CurveOps {
    using F = typename Curve::F;
    using S = typename Curve::S;
    using FE = typename F::Elem;
    using SE = typename S::Elem;
    using Ops = PointOps<Curve>;
    static SE Order() { return Curve::Order::Value; }
    // Coordinates and scalars share one limb count on these curves, and p < 2n.
    static_assert(F::N == S::N);

    // The leftmost OrderBits bits of the digest as an integer, reduced once below n.
    static SE DigestToScalar(ByteView digest) {
        const ByteView head = digest.size() > S::Bytes ? digest.first(S::Bytes) : digest;
        SE z = LimbsFromBytes<S::N>(head);
        // For P-521 a 66-byte head has 528 bits, so excess is 7 and the value moves right by 7; a
        // 64-byte digest gives -9 and stays as it is. Zero must skip the loop too, since a 64-bit
        // limb cannot be shifted by 64. The result is below 2^OrderBits, hence below 2n, so one
        // subtraction is enough.
        const int excess = static_cast<int>(8 * head.size()) - S::Bits;
        if (excess > 0)
            for (size_t i = 0; i < S::N; ++i)
                z[i] = (z[i] >> excess) | (i + 1 < S::N ? z[i + 1] << (64 - excess) : 0);
        return S::ReduceOnce(z);
    }

    // An unsigned big-endian integer in [1, n-1], or false.
    static bool ScalarInRange(ByteView bytes, SE& out) {
        while (!bytes.empty() && bytes[0] == 0) bytes = bytes.subspan(1);
        // Leading zeros are gone by now, so a longer string is a number too large for the limbs.
        if (bytes.size() > S::Bytes) return false;
        out = LimbsFromBytes<S::N>(bytes);
        return S::InRange(out);
    }

    static ByteArray ScalarBytes(const SE& v) {
        ByteArray out(S::Bytes);
        LimbsToBytes(v, out.data(), out.size());
        return out;
    }

    static ByteArray Uncompressed(const FE& x, const FE& y) {
        ByteArray out(1 + 2 * F::Bytes);
        out[0] = 0x04;
        F::ToBytes(x, out.data() + 1);
        F::ToBytes(y, out.data() + 1 + F::Bytes);
        return out;
    }

    static int Decode(ByteView encoded, FE& x, FE& y) {
        if (encoded.size() == 1 && encoded[0] == 0x00) return ECC_ERROR_POINT_AT_INFINITY;
        if (encoded.size() == 1 + 2 * F::Bytes && encoded[0] == 0x04) {
            if (!F::FromBytes(x, encoded.subspan(1, F::Bytes)) ||
                !F::FromBytes(y, encoded.subspan(1 + F::Bytes)))
                return ECC_ERROR_POINT_NOT_ON_CURVE;
            return Ops::IsOnCurve(x, y) ? 0 : ECC_ERROR_POINT_NOT_ON_CURVE;
        }
        if (encoded.size() == 1 + F::Bytes && (encoded[0] == 0x02 || encoded[0] == 0x03)) {
            if (!F::FromBytes(x, encoded.subspan(1))) return ECC_ERROR_POINT_NOT_ON_CURVE;
            FE rhs;
            Ops::CurveRhs(rhs, x);
            // Not every x has a point: when rhs is no square, the root found here does not square
            // back to it and the encoding is refused.
            F::Sqrt(y, rhs);
            FE check;
            F::Sqr(check, y);
            if (F::Equal(check, rhs) == 0) return ECC_ERROR_POINT_NOT_ON_CURVE;
            // p is odd, so y and p - y differ in parity and negating gives the other root, except
            // for y = 0.
            if (F::IsOdd(y) != (encoded[0] == 0x03)) F::Neg(y, y);
            // y = 0 has no odd root: 03 with y = 0 names no point.
            if (F::IsOdd(y) != (encoded[0] == 0x03)) return ECC_ERROR_POINT_NOT_ON_CURVE;
            return 0;
        }
        return ECC_ERROR_INVALID_POINT_ENCODING;
    }

    static int DecodePoint(ByteView encoded, ByteArray& uncompressed) {
        FE x, y;
        const int result = Decode(encoded, x, y);
        if (result == 0) uncompressed = Uncompressed(x, y);
        return result;
    }

    static ByteArray Compress(ByteView uncompressed) {
        if (uncompressed.size() != 1 + 2 * F::Bytes) return {};
        ByteArray out(uncompressed.begin(), uncompressed.begin() + 1 + F::Bytes);
        // The last byte of big-endian Y holds its parity. Only the length is checked here, so the
        // point must already be decoded.
        out[0] = (uncompressed.back() & 1) ? 0x03 : 0x02;
        return out;
    }

    static int PublicFromPrivate(ByteView dBytes, ByteArray& uncompressed) {
        SE d;
        WipeOnExit<SE> wipe{d};
        if (!ScalarInRange(dBytes, d)) return ECC_ERROR_INVALID_PRIVATE_KEY;
        FE x, y;
        // d in [1, n-1] keeps d·G off the neutral element, whose Z = 0 has no inverse.
        Ops::ToAffine(x, y, BaseMul<Curve>(d));
        uncompressed = Uncompressed(x, y);
        return 0;
    }

    static int Sign(ByteView dBytes, ByteView digest, ByteView kBytes, ByteArray& r, ByteArray& s) {
        SE d, k, kInv, t;
        // kInv and t are as secret as d and k: with the public r, s and digest, kInv gives k and
        // so d, and t = r·d + z gives d directly.
        WipeOnExit<SE> w1{d}, w2{k}, w3{kInv}, w4{t};
        if (!ScalarInRange(dBytes, d)) return ECC_ERROR_INVALID_PRIVATE_KEY;
        if (!ScalarInRange(kBytes, k)) return ECC_ERROR_INVALID_NONCE;
        FE x, y;
        Ops::ToAffine(x, y, BaseMul<Curve>(k));
        const SE rv = S::ReduceOnce(x);  // x < p < 2n
        if (IsZeroMask(rv) != 0) return ECC_ERROR_INVALID_NONCE;
        S::Mul(t, rv, d);
        S::Add(t, t, DigestToScalar(digest));
        S::Inv(kInv, k);
        SE sv;
        S::Mul(sv, kInv, t);
        if (IsZeroMask(sv) != 0) return ECC_ERROR_INVALID_NONCE;
        // The outputs are written only after both zero checks, so a refused nonce leaves the
        // caller's r and s untouched.
        r = ScalarBytes(rv);
        s = ScalarBytes(sv);
        return 0;
    }

    static int Verify(ByteView publicPoint, ByteView digest, ByteView rBytes, ByteView sBytes) {
        FE qx, qy;
        if (const int result = Decode(publicPoint, qx, qy); result != 0) return result;
        SE r, s;
        if (!ScalarInRange(rBytes, r) || !ScalarInRange(sBytes, s))
            return ECC_ERROR_SIGNATURE_OUT_OF_RANGE;
        SE w, u1, u2;
        // The range check has excluded s = 0, so the inverse exists. With w = 1/s, R = (z·w)·G +
        // (r·w)·Q.
        S::Inv(w, s);
        S::Mul(u1, DigestToScalar(digest), w);
        S::Mul(u2, r, w);
        const Point<Curve> R = DoubleMulPublic<Curve>(u1, u2, Ops::FromAffine(qx, qy));
        // This must come before the comparison: the neutral element has X = Z = 0, so X == r·Z
        // would hold for any r.
        if (Ops::IsIdentity(R)) return ECC_ERROR_SIGNATURE_MISMATCH;
        // x(R) mod n == r without an inversion: X == r·Z, or X == (r + n)·Z when r + n < p.
        FE t;
        F::Mul(t, r, R.Z);
        if (F::Equal(t, R.X) != 0) return 0;
        // Signing reduced x mod n, so an x in [n, p) arrives as x - n. With toy values p = 23 and
        // n = 19, r = 2 may also stand for x = 21, while r = 5 would need 24 and has no second
        // candidate. A carry out of the limbs also rules it out.
        FE rn;
        if (AddLimbs(rn, r, Curve::Order::Value) == 0 && LessThanMask(rn, F::Modulus) != 0) {
            F::Mul(t, rn, R.Z);
            if (F::Equal(t, R.X) != 0) return 0;
        }
        return ECC_ERROR_SIGNATURE_MISMATCH;
    }
};

// Runs fn with the arithmetic of the curve; unknown curves give ECC_ERROR_UNSUPPORTED_CURVE.
template <class Fn>
int WithCurve(TKvECCurve curve, Fn&& fn) {
    // The argument is an empty object that carries only a type, so fn is compiled once per curve.
    // A new curve needs a case here and a row in kCurves.
    switch (curve) {
        case eccP256:
            return fn(CurveOps<P256Curve>{});
        case eccP384:
            return fn(CurveOps<P384Curve>{});
        case eccP521:
            return fn(CurveOps<P521Curve>{});
        default:
            return ECC_ERROR_UNSUPPORTED_CURVE;
    }
}

// Byte lengths round up: 521 bits take 66 bytes.
const TKvECCurveInfo kCurves[] = {
    {eccP256, "P-256", OID_EC_CURVE_P256, 256, 32, 256, 32},
    {eccP384, "P-384", OID_EC_CURVE_P384, 384, 48, 384, 48},
    {eccP521, "P-521", OID_EC_CURVE_P521, 521, 66, 521, 66},
};

}  // namespace

// The pointer leads into a static table, so the caller must not free it.
const TKvECCurveInfo* ECCurveInfo(TKvECCurve curve) noexcept {
    for (const auto& info : kCurves)
        if (info.Curve == curve) return &info;
    return nullptr;
}

// For an unknown curve the lambda does not run and order stays empty; its return value only
// satisfies WithCurve.
ByteArray ECCurveOrder(TKvECCurve curve) {
    ByteArray order;
    WithCurve(curve, [&](auto ops) {
        order = ops.ScalarBytes(decltype(ops)::Order());
        return 0;
    });
    return order;
}

TKvECCurve ECCurveFromOID(ByteView oid) noexcept {
    for (const auto& info : kCurves)
        if (SameBytes(oid, info.OID)) return info.Curve;
    return eccUnknown;
}

int ECDecodePoint(TKvECCurve curve, ByteView encoded, ByteArray& uncompressed) {
    return WithCurve(curve, [&](auto ops) { return ops.DecodePoint(encoded, uncompressed); });
}

ByteArray ECCompressPoint(TKvECCurve curve, ByteView uncompressed) {
    ByteArray out;
    WithCurve(curve, [&](auto ops) {
        out = ops.Compress(uncompressed);
        return 0;
    });
    return out;
}

int ECPublicFromPrivate(TKvECCurve curve, ByteView d, ByteArray& uncompressed) {
    return WithCurve(curve, [&](auto ops) { return ops.PublicFromPrivate(d, uncompressed); });
}

int ECDSASignWithNonce(TKvECCurve curve, ByteView d, ByteView digest, ByteView k, ByteArray& r,
                       ByteArray& s) {
    return WithCurve(curve, [&](auto ops) { return ops.Sign(d, digest, k, r, s); });
}

int ECDSAVerifyRaw(TKvECCurve curve, ByteView publicPoint, ByteView digest, ByteView r,
                   ByteView s) {
    return WithCurve(curve, [&](auto ops) { return ops.Verify(publicPoint, digest, r, s); });
}

}  // namespace tessary
