#include "crypto/ec/ec_private_key.h"

#include <optional>

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "crypto/ec/ec_errors.h"

namespace tessary {

namespace {

int ReadFields(TQoDerReader& fields, TKvECPrivateKey& key) {
    const ByteView version = fields.ReadInteger();
    const ByteView d = fields.ReadOctetString();
    if (version.size() != 1 || version[0] != 1 || d.empty()) return ECC_ERROR_INVALID_PRIVATE_KEY;
    if (std::optional<TQoDerReader> parameters =
            fields.ReadOptionalConstructed(TKvAsn1Tag::ContextConstructed(0))) {
        // Explicit parameters (a SEQUENCE) and implicitly named ones (NULL) are not supported.
        if (!parameters->PeekIs(asn1tag::Oid)) return ECC_ERROR_UNSUPPORTED_CURVE;
        key.Curve = ECCurveFromOID(parameters->ReadOid());
        parameters->ExpectEnd();
        if (key.Curve == eccUnknown) return ECC_ERROR_UNSUPPORTED_CURVE;
    }
    if (std::optional<TQoDerReader> wrapped =
            fields.ReadOptionalConstructed(TKvAsn1Tag::ContextConstructed(1))) {
        const ByteView point = wrapped->ReadBitString();
        wrapped->ExpectEnd();
        key.PublicKey.assign(point.begin(), point.end());
    }
    fields.ExpectEnd();
    key.D = SecureBytes(d);
    return 0;
}

}  // namespace

int ReadECPrivateKey(ByteView der, TKvECPrivateKey& key) {
    key = TKvECPrivateKey{};
    try {
        TQoDerReader outer(der);
        TQoDerReader fields = outer.ReadConstructed(asn1tag::Sequence);
        outer.ExpectEnd();
        const int result = ReadFields(fields, key);
        if (result != 0) key = TKvECPrivateKey{};
        return result;
    } catch (const EQoASN1Error&) {
        key = TKvECPrivateKey{};
        return ECC_ERROR_INVALID_PRIVATE_KEY;
    }
}

SecureBytes WriteECPrivateKey(TKvECCurve curve, ByteView d, ByteView publicPoint) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    const size_t length = info != nullptr ? info->OrderBytes : d.size();
    while (d.size() > length && d[0] == 0) d = d.subspan(1);
    SecureBytes padded(length > d.size() ? length - d.size() : 0);
    padded.Append(d);
    TQoDerWriter<SecureByteVector> out;
    out.AddSequence([&](auto& body) {
        body.AddUint64(1);  // version
        body.AddOctetString(padded.View());
        if (info != nullptr)
            body.AddConstructed(TKvAsn1Tag::ContextConstructed(0),
                                [&](auto& p) { p.AddOid(info->OID); });
        if (!publicPoint.empty())
            body.AddConstructed(TKvAsn1Tag::ContextConstructed(1),
                                [&](auto& p) { p.AddBitString(publicPoint); });
    });
    return SecureBytes(std::move(out).Take());
}

}  // namespace tessary
