/*
 * Derives ECDSA nonces from an HMAC generator whose state is the key in FKey and the value V in
 * FV. The constructor mixes the private key, the reduced digest and any extra input into both;
 * Next() then stretches V to the order's length and draws until a candidate is in range. FHmac
 * holds a pointer to FKey, and Mac() resets it before each message, which is how a key set by
 * Rekey() takes effect. The RFC fixes the order of these updates: changing it gives other nonces.
 */
#include "crypto/ec/rfc6979.h"

#include <algorithm>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/provider/builtin_crypto_provider.h"

namespace tessary {
namespace {

// bits2int of RFC 6979 2.3.2 as big-endian bytes of the order's length: the leftmost qlen bits
// of b as an integer.
SecureBytes Bits2Int(ByteView b, int qlen) {
    const size_t rlen = static_cast<size_t>(qlen + 7) / 8;
    SecureBytes out(rlen);
    const size_t take = std::min(b.size(), rlen);
    // The first take bytes, right-aligned.
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(take),
              out.begin() + static_cast<std::ptrdiff_t>(rlen - take));
    // For a 521-bit order, 66 bytes taken give an excess of 7 and a shift, while a 64-byte digest
    // gives -9 and keeps its value. rlen is qlen rounded up to whole bytes, so excess is at most
    // 7.
    const int excess = static_cast<int>(8 * take) - qlen;
    if (excess > 0) {  // drop the low bits beyond qlen
        // Goes from the last byte to the first, so that out[i - 1] is still unshifted when its low
        // bits move down.
        for (size_t i = rlen; i-- > 0;) {
            const unsigned hi = i > 0 ? out[i - 1] : 0;
            out[i] = static_cast<uint8_t>((out[i] >> excess) | (hi << (8 - excess)));
        }
    }
    return out;
}

// a < b for big-endian values of equal length.
bool Below(ByteView a, ByteView b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool IsZero(ByteView a) {
    return std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0; });
}

// a -= b for big-endian values of equal length, a >= b.
void SubtractInPlace(SecureBytes& a, ByteView b) {
    int borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const int d = int(a[i]) - int(b[i]) - borrow;
        a[i] = static_cast<uint8_t>(d & 0xFF);
        borrow = d < 0 ? 1 : 0;
    }
}

}  // namespace

int RFC6979HmacFor(int hashAlgorithm, size_t digestLength) noexcept {
    const int byHash = DigestToHMACAlgorithm(hashAlgorithm);
    switch (byHash) {
        case algHMACSHA1:
        case algHMACSHA224:
        case algHMACSHA256:
        case algHMACSHA384:
        case algHMACSHA512:
            return byHash;
        default:
            break;
    }
    // Also reached when the hash maps to an HMAC outside the list above; a 32-byte digest takes
    // the default.
    switch (digestLength) {
        case 20:
            return algHMACSHA1;
        case 28:
            return algHMACSHA224;
        case 48:
            return algHMACSHA384;
        case 64:
            return algHMACSHA512;
        default:
            return algHMACSHA256;
    }
}

TQoRFC6979NonceGenerator::TQoRFC6979NonceGenerator(int hmacAlgorithm, ByteView order, int orderBits,
                                                   ByteView privateKey, ByteView digest,
                                                   ByteView extra)
    : FOrder(order.begin(), order.end()),
      FOrderBits(orderBits),
      FOrderBytes(static_cast<size_t>(orderBits + 7) / 8),
      FKey(&BuiltInCryptoProviderInstance()) {
    FHmac = std::make_unique<TQoBuiltInHashFunction>(hmacAlgorithm, &FKey);
    const size_t hlen =
        static_cast<size_t>(DigestBitLength(HMACToDigestAlgorithm(hmacAlgorithm))) / 8;
    // int2octets(x) and bits2octets(h1).
    SecureBytes x(FOrderBytes);
    // Right-aligns d: a 30-byte key under a 32-byte order gets two leading zero bytes.
    const size_t keyLength = std::min(privateKey.size(), FOrderBytes);
    std::copy(privateKey.end() - static_cast<std::ptrdiff_t>(keyLength), privateKey.end(),
              x.end() - static_cast<std::ptrdiff_t>(keyLength));
    SecureBytes h = Bits2Int(digest, FOrderBits);
    // h is below 2^qlen and n has exactly qlen bits, so h is below 2n and one subtraction is
    // enough.
    if (!Below(h.View(), FOrder)) SubtractInPlace(h, FOrder);

    FV = SecureBytes(hlen, 0x01);
    Rekey(ByteArray(hlen, 0x00));
    const uint8_t zero = 0x00, one = 0x01;
    Rekey(Mac(FV.View(), ByteView(&zero, 1), x.View(), h.View(), extra));
    FV = SecureBytes(Mac(FV.View()));
    Rekey(Mac(FV.View(), ByteView(&one, 1), x.View(), h.View(), extra));
    FV = SecureBytes(Mac(FV.View()));
}

TQoRFC6979NonceGenerator::~TQoRFC6979NonceGenerator() = default;

ByteArray TQoRFC6979NonceGenerator::Mac(ByteView a, ByteView b, ByteView c, ByteView d,
                                        ByteView e) {
    FHmac->Reset();
    for (ByteView part : {a, b, c, d, e})
        if (!part.empty()) FHmac->Update(part.data(), part.size());
    return FHmac->Finish();
}

void TQoRFC6979NonceGenerator::Rekey(ByteView newKey) { FKey.SetValue(newKey); }

SecureBytes TQoRFC6979NonceGenerator::Next() {
    const uint8_t zero = 0x00;
    // The first call uses the state the constructor left. A later one means the caller turned the
    // last k down, so the key and V advance just as after an out-of-range candidate.
    if (!FFirst) {
        Rekey(SecureBytes(Mac(FV.View(), ByteView(&zero, 1))).View());
        FV = SecureBytes(Mac(FV.View()));
    }
    FFirst = false;
    for (;;) {
        SecureBytes t;
        // A 66-byte order with HMAC-SHA-512 takes two rounds: 128 bytes, of which Bits2Int uses
        // the first 66.
        while (t.size() < FOrderBytes) {
            FV = SecureBytes(Mac(FV.View()));
            t.Append(FV.View());
        }
        SecureBytes k = Bits2Int(t.View(), FOrderBits);
        // A candidate out of range is dropped, not reduced mod n, since reduction would make small
        // values of k more likely.
        if (!IsZero(k.View()) && Below(k.View(), FOrder)) return k;
        Rekey(SecureBytes(Mac(FV.View(), ByteView(&zero, 1))).View());
        FV = SecureBytes(Mac(FV.View()));
    }
}

}  // namespace tessary
