// RSA primitives: PKCS#1 v1.5 signing and recovery, and the DER key blobs.
#include "crypto/rsa/rsa_primitives.h"

#include <algorithm>
#include <cstring>

#include "asn1/asn1_encoding.h"
#include "asn1/der_view.h"
#include "crypto/bigint/big_integer.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
// Bound on the key material read here: the largest modulus the arithmetic can hold.
constexpr size_t kMaxBlobSize = 8 * size_t(kLIntMaxBytes) + 64;

using DerReader = TQoDerViewReader;

template <class Bytes>
void AppendInteger(Bytes& out, ByteView value) {
    if (value.empty() || (value[0] & 0x80)) {
        SecureBytes padded(1);
        padded.Append(value);
        DerAppendElement(out, kTagInteger, padded.View());
    } else {
        DerAppendElement(out, kTagInteger, value);
    }
}

ByteArray Sequence(ByteView content) {
    ByteArray out;
    out.reserve(content.size() + 6);  // one block: the content may be a private key
    DerAppendElement(out, kTagSequence, content);
    return out;
}

ByteView StripLeadingZeros(ByteView value) {
    size_t i = 0;
    while (i < value.size() && value[i] == 0) ++i;
    return value.subspan(i);
}

// EM = 00 01 FF..FF 00 T with at least minPadding FF bytes; false when em has another form.
bool DecodeEmsa(ByteView em, size_t minPadding, ByteView& t) {
    if (em.size() < 3 || em[0] != 0x00 || em[1] != 0x01) return false;
    size_t i = 2;
    while (i < em.size() && em[i] == 0xFF) ++i;
    if (i == em.size() || em[i] != 0x00 || i - 2 < minPadding) return false;
    t = em.subspan(i + 1);
    return true;
}

// s^e mod n as exactly k bytes (k = length of n without leading zeros); false when the
// signature is not k octets long (RFC 8017 8.2.2 step 1: not one octet more or less), when
// s >= n or when the key is unusable.
bool PublicOperation(ByteView signature, ByteView nBytes, ByteView eBytes, ByteArray& em) {
    const ByteView nStripped = StripLeadingZeros(nBytes);
    if (nStripped.empty() || signature.size() != nStripped.size() ||
        nStripped.size() > size_t(kLIntMaxBytes) ||
        StripLeadingZeros(signature).size() > size_t(kLIntMaxBytes) ||
        eBytes.size() > size_t(kLIntMaxBytes))
        return false;
    TLIntPtr s = BigCreate(), n = BigCreate(), e = BigCreate(), m = BigCreate();
    BigFromBytes(*n, nStripped);
    BigFromBytes(*e, eBytes);
    BigFromBytes(*s, StripLeadingZeros(signature));
    if (BigIsZero(*e) || !BigGreater(*n, *s)) return false;
    BigModPow(*s, *e, *n, true, nullptr, nullptr, *m);
    const ByteArray value = BigToMinimalByteArray(*m);
    em.assign(nStripped.size() - value.size(), 0);
    em.insert(em.end(), value.begin(), value.end());
    return true;
}

bool ExactlyNineIntegers(ByteView blob, TKvRSAPrivateKeyParts& parts) {
    return RsaParsePrivateKey(blob, parts) && parts.Count == 9;
}

}  // namespace

bool RsaParsePrivateKey(ByteView blob, TKvRSAPrivateKeyParts& parts) {
    parts = TKvRSAPrivateKeyParts{};
    if (blob.size() > kMaxBlobSize) return false;
    DerReader outer(blob);
    ByteView content;
    if (!outer.Read(kTagSequence, content) || !outer.AtEnd()) return false;
    DerReader reader(content);
    ByteView values[9];
    int count = 0;
    while (!reader.AtEnd()) {
        if (count == 9 || !reader.Read(kTagInteger, values[count])) return false;
        ++count;
    }
    if (count < 4 || values[0].size() != 1 || values[0][0] != 0) return false;
    auto secret = [&](int i) { return SecureBytes(values[i].data(), values[i].size()); };
    parts.Count = count;
    parts.N.assign(values[1].begin(), values[1].end());
    parts.E.assign(values[2].begin(), values[2].end());
    parts.D = secret(3);
    if (count > 4) parts.P = secret(4);
    if (count > 5) parts.Q = secret(5);
    if (count > 6) parts.DP = secret(6);
    if (count > 7) parts.DQ = secret(7);
    if (count > 8) parts.QInv = secret(8);
    return true;
}

ByteArray RsaBuildPrivateKey(std::span<const ByteView> values) {
    SecureBytes content;
    const uint8_t version = 0;
    AppendInteger(content.Bytes(), ByteView(&version, 1));
    for (const ByteView& value : values) AppendInteger(content.Bytes(), StripLeadingZeros(value));
    return Sequence(content.View());
}

bool RsaParsePublicKey(ByteView blob, bool raw, ByteArray& n, ByteArray& e) {
    if (blob.size() > kMaxBlobSize) return false;
    ByteView rsaPublicKey = blob;
    if (!raw) {
        DerReader outer(blob);
        ByteView spki, algorithm, oid, bits, params;
        if (!outer.Read(kTagSequence, spki) || !outer.AtEnd()) return false;
        DerReader fields(spki);
        if (!fields.Read(kTagSequence, algorithm) || !fields.Read(kTagBitString, bits) ||
            !fields.AtEnd())
            return false;
        DerReader alg(algorithm);
        if (!alg.Read(kTagOid, oid) || !SameBytes(oid, OID_RSA_ENCRYPTION)) return false;
        if (!alg.AtEnd() && (!alg.Read(kTagNull, params) || !params.empty() || !alg.AtEnd()))
            return false;
        if (bits.empty() || bits[0] != 0) return false;
        rsaPublicKey = bits.subspan(1);
    }
    DerReader outer(rsaPublicKey);
    ByteView content, nv, ev;
    if (!outer.Read(kTagSequence, content) || !outer.AtEnd()) return false;
    DerReader reader(content);
    if (!reader.Read(kTagInteger, nv) || !reader.Read(kTagInteger, ev) || !reader.AtEnd())
        return false;
    n.assign(nv.begin(), nv.end());
    e.assign(ev.begin(), ev.end());
    return true;
}

ByteArray RsaBuildPublicKey(ByteView n, ByteView e, bool raw) {
    ByteArray rsaPublicKey = Asn1WriteSequence({Asn1WriteInteger(n), Asn1WriteInteger(e)});
    if (raw) return rsaPublicKey;
    return Asn1WriteSequence(
        {Asn1WriteSequence({Asn1WriteOID(OID_RSA_ENCRYPTION), Asn1WriteNull()}),
         Asn1WriteBitString(rsaPublicKey)});
}

ByteArray RsaDigestInfo(ByteView oid, ByteView digest, bool nullParameters) {
    std::vector<ByteArray> algorithm = {Asn1WriteOID(oid)};
    if (nullParameters) algorithm.push_back(Asn1WriteNull());
    return Asn1WriteSequence({Asn1WriteSequence(algorithm), Asn1WriteOctetString(digest)});
}

bool RsaParseDigestInfo(ByteView t, ByteArray& oid, ByteArray& digest) {
    DerReader outer(t);
    ByteView content, algorithm, oidView, params, digestView;
    if (!outer.Read(kTagSequence, content) || !outer.AtEnd()) return false;
    DerReader fields(content);
    if (!fields.Read(kTagSequence, algorithm) || !fields.Read(kTagOctetString, digestView) ||
        !fields.AtEnd())
        return false;
    DerReader alg(algorithm);
    if (!alg.Read(kTagOid, oidView)) return false;
    if (!alg.AtEnd() && (!alg.Read(0, params) || !alg.AtEnd())) return false;
    oid.assign(oidView.begin(), oidView.end());
    digest.assign(digestView.begin(), digestView.end());
    return true;
}

bool RsaSignPkcs1(ByteView t, ByteView privateBlob, TQoRSAAntiTimingParams* blinding,
                  ByteArray& signature) {
    TKvRSAPrivateKeyParts parts;
    if (!ExactlyNineIntegers(privateBlob, parts)) return false;
    const ByteView nBytes = StripLeadingZeros(parts.N);
    const size_t k = nBytes.size();
    if (k < 11 || k - 11 < t.size()) return false;

    SecureBytes em(ByteArray(k, 0xFF));
    em.data()[0] = 0x00;
    em.data()[1] = 0x01;
    em.data()[k - t.size() - 1] = 0x00;
    std::copy(t.begin(), t.end(), em.data() + (k - t.size()));

    try {
        TLIntPtr n = BigCreate(), m = BigCreate(), vi = BigCreate(), vf = BigCreate();
        TLIntPtr p = BigCreate(), q = BigCreate(), dp = BigCreate(), dq = BigCreate();
        TLIntPtr qinv = BigCreate(), m1 = BigCreate(), m2 = BigCreate(), h = BigCreate();
        TLIntPtr s = BigCreate(), t1 = BigCreate();
        BigFromBytes(*n, nBytes);
        BigFromBytes(*m, em.View());
        BigFromBytes(*p, StripLeadingZeros(parts.P.View()));
        BigFromBytes(*q, StripLeadingZeros(parts.Q.View()));
        BigFromBytes(*dp, StripLeadingZeros(parts.DP.View()));
        BigFromBytes(*dq, StripLeadingZeros(parts.DQ.View()));
        BigFromBytes(*qinv, StripLeadingZeros(parts.QInv.View()));
        if (BigIsZero(*n) || BigIsZero(*p) || BigIsZero(*q)) return false;

        // A fresh record holds 1: without blinding both factors stay neutral.
        if (blinding && blinding->Initialized()) {
            blinding->GetNextBlindingPair(*vi, *vf);
            BigMul(*m, *vi, *t1);
            BigMod(*t1, *n, *m);
        }

        BigModPowSecretPair(*m, *dp, *p, *m, *dq, *q, *m1, *m2);
        // h = (m1 - m2)·qInv mod p, the difference taken non-negative.
        BigSub(*m1, *m2, *h);
        BigMod(*h, *p, *t1);
        if (h->Sign == 0 && !BigIsZero(*t1)) BigSub(*p, *t1, *t1);
        BigMul(*t1, *qinv, *h);
        BigMod(*h, *p, *h);
        BigMul(*h, *q, *t1);
        BigAdd(*t1, *m2, *s);

        BigMul(*s, *vf, *t1);
        BigMod(*t1, *n, *s);

        // Always k octets: a verifier refuses a signature of any other length.
        const ByteArray value = BigToMinimalByteArray(*s);
        signature.assign(k - value.size(), 0);
        signature.insert(signature.end(), value.begin(), value.end());
    } catch (const EQoMathException&) {
        return false;
    }
    return true;
}

bool RsaCheckPkcs1(ByteView t, ByteView privateBlob, ByteView signature) {
    TKvRSAPrivateKeyParts parts;
    if (!RsaParsePrivateKey(privateBlob, parts)) return false;
    parts.D = SecureBytes();
    ByteArray em;
    ByteView recovered;
    if (!PublicOperation(signature, parts.N, parts.E, em) || !DecodeEmsa(em, 0, recovered))
        return false;
    return std::equal(recovered.begin(), recovered.end(), t.begin(), t.end());
}

bool RsaRecoverPkcs1(ByteView signature, ByteView n, ByteView e, uint8_t* output, size_t& size) {
    if (!output || size < n.size()) {
        size = n.size();
        return false;
    }
    ByteArray em;
    ByteView t;
    if (!PublicOperation(signature, n, e, em) || !DecodeEmsa(em, 8, t)) return false;
    std::copy(t.begin(), t.end(), output);
    size = t.size();
    return true;
}

bool RsaRecoverPkcs1(ByteView signature, ByteView n, ByteView e, ByteArray& t) {
    ByteArray out(std::max<size_t>(n.size(), 1));
    size_t size = out.size();
    if (!RsaRecoverPkcs1(signature, n, e, out.data(), size)) return false;
    out.resize(size);
    t = std::move(out);
    return true;
}

bool RsaKeyIsConsistent(ByteView privateBlob) {
    TKvRSAPrivateKeyParts parts;
    if (!ExactlyNineIntegers(privateBlob, parts)) return false;
    try {
        TLIntPtr n = BigCreate(), e = BigCreate(), d = BigCreate(), p = BigCreate(),
                 q = BigCreate(), t = BigCreate(), p1 = BigCreate(), q1 = BigCreate(),
                 g = BigCreate(), lambda = BigCreate();
        BigFromBytes(*n, StripLeadingZeros(parts.N));
        BigFromBytes(*e, StripLeadingZeros(parts.E));
        BigFromBytes(*d, StripLeadingZeros(parts.D.View()));
        BigFromBytes(*p, StripLeadingZeros(parts.P.View()));
        BigFromBytes(*q, StripLeadingZeros(parts.Q.View()));
        if (!BigIsProbablePrime(*p) || !BigIsProbablePrime(*q)) return false;
        BigMul(*p, *q, *t);
        if (!BigEqual(*t, *n)) return false;
        // d may be an inverse of e modulo lcm(p-1, q-1) rather than (p-1)(q-1).
        BigSubWord(*p, 1, *p1);
        BigSubWord(*q, 1, *q1);
        BigGcdInverse(*p1, *q1, *g, *t);
        BigMul(*p1, *q1, *t);
        BigDivMod(*t, *g, lambda.get(), nullptr);
        BigMul(*e, *d, *t);
        BigMod(*t, *lambda, *t);
        return t->Length == 1 && t->Digits[0] == 1;
    } catch (const EQoMathException&) {
        return false;
    }
}

}  // namespace tessary
