#include "crypto/ec/ec_private_key.h"

#include "asn1/der_view.h"
#include "crypto/ec/ec_errors.h"

namespace tessary {

int ReadECPrivateKey(ByteView der, TKvECPrivateKey& key) {
    key = TKvECPrivateKey{};
    TQoDerViewReader outer(der);
    ByteView body, version, d;
    if (!outer.Read(0x30, body) || !outer.AtEnd()) return ECC_ERROR_INVALID_PRIVATE_KEY;
    TQoDerViewReader fields(body);
    if (!fields.Read(0x02, version) || version.size() != 1 || version[0] != 1 ||
        !fields.Read(0x04, d) || d.empty())
        return ECC_ERROR_INVALID_PRIVATE_KEY;
    if (fields.PeekTag() == 0xA0) {
        ByteView parameters, oid;
        fields.Read(0xA0, parameters);
        TQoDerViewReader inner(parameters);
        if (inner.PeekTag() != 0x06) return ECC_ERROR_UNSUPPORTED_CURVE;  // explicit or implicit
        if (!inner.Read(0x06, oid) || !inner.AtEnd()) return ECC_ERROR_INVALID_PRIVATE_KEY;
        key.Curve = ECCurveFromOID(oid);
        if (key.Curve == eccUnknown) return ECC_ERROR_UNSUPPORTED_CURVE;
    }
    if (fields.PeekTag() == 0xA1) {
        ByteView wrapped, bits;
        fields.Read(0xA1, wrapped);
        TQoDerViewReader inner(wrapped);
        if (!inner.Read(0x03, bits) || !inner.AtEnd() || bits.empty() || bits[0] != 0)
            return ECC_ERROR_INVALID_PRIVATE_KEY;
        key.PublicKey.assign(bits.begin() + 1, bits.end());
    }
    if (!fields.AtEnd()) return ECC_ERROR_INVALID_PRIVATE_KEY;
    key.D = SecureBytes(d);
    return 0;
}

SecureBytes WriteECPrivateKey(TKvECCurve curve, ByteView d, ByteView publicPoint) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    const size_t length = info != nullptr ? info->OrderBytes : d.size();
    while (d.size() > length && d[0] == 0) d = d.subspan(1);
    SecureBytes padded(length > d.size() ? length - d.size() : 0);
    padded.Append(d);
    SecureByteVector body;
    const uint8_t version = 1;
    DerAppendElement(body, 0x02, ByteView(&version, 1));
    DerAppendElement(body, 0x04, padded.View());
    if (info != nullptr) {
        ByteArray oid;
        DerAppendElement(oid, 0x06, info->OID);
        DerAppendElement(body, 0xA0, oid);
    }
    if (!publicPoint.empty()) {
        ByteArray bits{0x00}, wrapped;
        bits.insert(bits.end(), publicPoint.begin(), publicPoint.end());
        DerAppendElement(wrapped, 0x03, bits);
        DerAppendElement(body, 0xA1, wrapped);
    }
    SecureByteVector out;
    out.reserve(body.size() + 8);  // one block: the structure holds the key
    DerAppendElement(out, 0x30, ByteView(body.data(), body.size()));
    return SecureBytes(std::move(out));
}

}  // namespace tessary
