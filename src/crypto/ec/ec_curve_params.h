// The domain parameters of NIST P-256, P-384 and P-521 (FIPS 186-4 D.1.2, a = -3): the field,
// the group order, b and the base point, as compile-time limbs for the arithmetic templates.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/ec/ec_field.h"
#include "crypto/ec/ec_scalar.h"

namespace tessary::ec {

// Big-endian hexadecimal text to limbs, at compile time.
template <size_t N>
constexpr Limbs<N> HexLimbs(std::string_view hex) {
    // Digits are taken from the right, so the last one lands in the low bits of limb 0 and the
    // limbs run from least to most significant. A short text leaves the high bits zero. The text
    // must hold hex digits alone, at most 16 for each limb.
    Limbs<N> r{};
    size_t bit = 0;
    for (size_t i = hex.size(); i-- > 0;) {
        const char c = hex[i];
        const u64 v = c >= '0' && c <= '9'   ? u64(c - '0')
                      : c >= 'A' && c <= 'F' ? u64(c - 'A' + 10)
                                             : u64(c - 'a' + 10);
        // Counting from zero at the right, digit 15 goes to bit 60 of limb 0 and digit 16 to bit 0
        // of limb 1. As 4 divides 64, no digit straddles two limbs.
        r[bit / 64] |= v << (bit % 64);
        bit += 4;
    }
    return r;
}

struct P256Curve {
    using F = Field<P256Prime>;
    // The group order is a different modulus from the field prime and slightly smaller, so a
    // coordinate can be a valid field element and still need reducing before it serves as a
    // scalar.
    struct Order {
        static constexpr size_t N = 4;
        static constexpr int Bits = 256;
        static constexpr Limbs<4> Value =
            HexLimbs<4>("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    };
    using S = Scalar<Order>;
    // The coefficient and base point are plain residues below p, the form Field works on, so they
    // need no conversion before use.
    static constexpr Limbs<4> B =
        HexLimbs<4>("5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B");
    static constexpr Limbs<4> Gx =
        HexLimbs<4>("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296");
    static constexpr Limbs<4> Gy =
        HexLimbs<4>("4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
};

struct P384Curve {
    using F = Field<P384Prime>;
    struct Order {
        static constexpr size_t N = 6;
        static constexpr int Bits = 384;
        static constexpr Limbs<6> Value = HexLimbs<6>(
            "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
            "581A0DB248B0A77AECEC196ACCC52973");
    };
    using S = Scalar<Order>;
    // The adjacent literals join before HexLimbs sees them: 64 + 32 digits make 384 bits, exactly
    // six limbs.
    static constexpr Limbs<6> B = HexLimbs<6>(
        "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875A"
        "C656398D8A2ED19D2A85C8EDD3EC2AEF");
    static constexpr Limbs<6> Gx = HexLimbs<6>(
        "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A38"
        "5502F25DBF55296C3A545E3872760AB7");
    static constexpr Limbs<6> Gy = HexLimbs<6>(
        "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C0"
        "0A60B1CE1D7E819D7A431D7C90EA0E5F");
};

struct P521Curve {
    using F = Field<P521Prime>;
    // Nine limbs have room for 576 bits, but the order fills 521, so the top limb holds only 521 -
    // 512 = 9 bits.
    struct Order {
        static constexpr size_t N = 9;
        static constexpr int Bits = 521;
        static constexpr Limbs<9> Value = HexLimbs<9>(
            "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA"
            "51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409");
    };
    using S = Scalar<Order>;
    // The leading zeros pad the text to 132 digits, or 66 whole octets; they do not change the
    // value.
    static constexpr Limbs<9> B = HexLimbs<9>(
        "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF1"
        "09E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C34F1EF451FD46B503F00");
    static constexpr Limbs<9> Gx = HexLimbs<9>(
        "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D"
        "3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66");
    static constexpr Limbs<9> Gy = HexLimbs<9>(
        "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E"
        "662C97EE72995EF42640C550B9013FAD0761353C7086A272C24088BE94769FD16650");
};

}  // namespace tessary::ec
