// RSA primitives: PKCS#1 v1.5 signing and recovery, and the DER key blobs.
#include "crypto/rsa/rsa_primitives.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "crypto/bigint/big_integer.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/errors.h"

namespace tessary {

namespace {

// Bound on the key material read here: the largest modulus the arithmetic can hold.
constexpr size_t kMaxBlobSize = 8 * size_t(kLIntMaxBytes) + 64;

// The children of the one SEQUENCE that blob holds.
TQoDerReader SequenceOf(ByteView blob) {
    TQoDerReader outer(blob);
    TQoDerReader fields = outer.ReadConstructed(asn1tag::Sequence);
    outer.ExpectEnd();
    return fields;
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
    ByteView values[9];
    int count = 0;
    try {
        TQoDerReader reader = SequenceOf(blob);
        for (; !reader.AtEnd(); ++count) {
            if (count == 9) return false;
            values[count] = reader.Next(asn1tag::Integer).Content;
        }
    } catch (const EQoASN1Error&) {
        return false;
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
    TQoDerWriter<SecureByteVector> out;
    out.AddSequence([&](auto& content) {
        content.AddUint64(0);  // version
        for (const ByteView& value : values) content.AddUnsignedInteger(value);
    });
    const SecureByteVector& der = out.Data();
    ByteArray result;
    result.reserve(der.size());  // one block: the structure holds the key
    result.assign(der.begin(), der.end());
    return result;
}

bool RsaParsePublicKey(ByteView blob, bool raw, ByteArray& n, ByteArray& e) {
    if (blob.size() > kMaxBlobSize) return false;
    try {
        ByteView rsaPublicKey = blob;
        if (!raw) {
            TQoDerReader spki = SequenceOf(blob);
            TQoDerReader alg = spki.ReadConstructed(asn1tag::Sequence);
            rsaPublicKey = spki.ReadBitString();
            spki.ExpectEnd();
            if (!SameBytes(alg.ReadOid(), OID_RSA_ENCRYPTION)) return false;
            if (!alg.AtEnd()) alg.ReadNull();
            alg.ExpectEnd();
        }
        TQoDerReader reader = SequenceOf(rsaPublicKey);
        const ByteView nv = reader.Next(asn1tag::Integer).Content;
        const ByteView ev = reader.Next(asn1tag::Integer).Content;
        reader.ExpectEnd();
        n.assign(nv.begin(), nv.end());
        e.assign(ev.begin(), ev.end());
        return true;
    } catch (const EQoASN1Error&) {
        return false;
    }
}

ByteArray RsaBuildPublicKey(ByteView n, ByteView e, bool raw) {
    const auto rsaPublicKey = [&](auto& w) {
        w.AddSequence([&](auto& key) { key.AddUnsignedInteger(n).AddUnsignedInteger(e); });
    };
    if (raw) return DerBuild(rsaPublicKey);
    return DerBuild([&](auto& w) {
        w.AddSequence([&](auto& spki) {
            spki.AddSequence([](auto& alg) { alg.AddOid(OID_RSA_ENCRYPTION).AddNull(); });
            spki.AddBitString(DerBuild(rsaPublicKey));
        });
    });
}

ByteArray RsaDigestInfo(ByteView oid, ByteView digest, bool nullParameters) {
    return DerBuild([&](auto& w) {
        w.AddSequence([&](auto& info) {
            info.AddSequence([&](auto& alg) {
                alg.AddOid(oid);
                if (nullParameters) alg.AddNull();
            });
            info.AddOctetString(digest);
        });
    });
}

bool RsaParseDigestInfo(ByteView t, ByteArray& oid, ByteArray& digest) {
    try {
        TQoDerReader info = SequenceOf(t);
        TQoDerReader alg = info.ReadConstructed(asn1tag::Sequence);
        const ByteView digestView = info.ReadOctetString();
        info.ExpectEnd();
        const ByteView oidView = alg.ReadOid();
        if (!alg.AtEnd()) alg.Next();  // the parameters, whatever they are
        alg.ExpectEnd();
        oid.assign(oidView.begin(), oidView.end());
        digest.assign(digestView.begin(), digestView.end());
        return true;
    } catch (const EQoASN1Error&) {
        return false;
    }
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
