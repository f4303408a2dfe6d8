#include "authenticode/indirect_data.h"

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "util/text.h"

namespace tessary {

ByteArray BuildIndirectData(ByteView dataType, ByteView value, ByteView hashOID, ByteView digest) {
    std::vector<ByteArray> data{Asn1WriteOID(dataType)};
    if (!value.empty()) data.emplace_back(value.begin(), value.end());
    const ByteArray digestInfo =
        Asn1WriteSequence({Asn1WriteSequence({Asn1WriteOID(hashOID), Asn1WriteNull()}),
                           Asn1WriteOctetString(digest)});
    return Asn1WriteSequence({Asn1WriteSequence(data), digestInfo});
}

TKvIndirectData ReadIndirectData(ByteView content) {
    TKvIndirectData result;
    TQoDerReader outer(content);
    TQoDerReader top = outer.ReadConstructed(asn1tag::Sequence);
    outer.ExpectEnd();
    TQoDerReader data = top.ReadConstructed(asn1tag::Sequence);
    const ByteView type = data.ReadOid();
    result.DataType.assign(type.begin(), type.end());
    if (!data.AtEnd()) {
        const TKvAsn1Element value = data.Next();
        result.Value.assign(value.Raw.begin(), value.Raw.end());
    }
    data.ExpectEnd();
    TQoDerReader digestInfo = top.ReadConstructed(asn1tag::Sequence);
    TQoDerReader algorithm = digestInfo.ReadConstructed(asn1tag::Sequence);
    const ByteView oid = algorithm.ReadOid();
    result.DigestAlgorithmOID.assign(oid.begin(), oid.end());
    const ByteView digest = digestInfo.ReadOctetString();
    result.Digest.assign(digest.begin(), digest.end());
    digestInfo.ExpectEnd();
    top.ExpectEnd();
    return result;
}

ByteArray ObsoleteFileLink() {
    return Asn1WriteConstructed(0xA2,
                                {Asn1WritePrimitive(0x80, Utf16ToBytes(u"<<<Obsolete>>>", true))});
}

ByteArray BuildSipInfo(ByteView sipGuid, uint32_t version) {
    std::vector<ByteArray> fields{Asn1WriteUInt32(version), Asn1WriteOctetString(sipGuid)};
    for (int i = 0; i < 5; ++i) fields.push_back(Asn1WriteUInt32(0));
    return Asn1WriteSequence(fields);
}

}  // namespace tessary
