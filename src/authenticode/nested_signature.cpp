#include "authenticode/nested_signature.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_parser.h"
#include "asn1/der_reader.h"
#include "authenticode/authenticode_verifier.h"
#include "util/oid.h"

namespace tessary {

namespace {

const ByteArray& SignedDataOid() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.7.2");
    return oid;
}

ByteArray Copy(ByteView bytes) { return ByteArray(bytes.begin(), bytes.end()); }

// The raw children of a constructed element, in order.
std::vector<ByteArray> RawChildren(const TQoDerReader& parent, const TKvAsn1Element& element) {
    std::vector<ByteArray> children;
    TQoDerReader reader = parent.Children(element);
    while (!reader.AtEnd()) children.push_back(Copy(reader.Next().Raw));
    return children;
}

// The order of encodings in a DER SET OF (no encoding is a prefix of another).
bool EncodingBefore(const ByteArray& a, const ByteArray& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i];
    return a.size() < b.size();
}

// A DER SET OF: its elements in the order of their encodings.
ByteArray SortedSet(uint8_t tagId, std::vector<ByteArray> elements) {
    std::sort(elements.begin(), elements.end(), EncodingBefore);
    return Asn1WriteConstructed(tagId, elements);
}

// The unsigned attributes with inner among the nested signatures.
ByteArray WithNested(const std::vector<ByteArray>& attributes, ByteView inner) {
    std::vector<ByteArray> result;
    bool added = false;
    for (const ByteArray& attribute : attributes) {
        TQoDerReader outer(attribute);
        const TKvAsn1Element element = outer.Next(0x30);
        TQoDerReader parts = outer.Children(element);
        const TKvAsn1Element type = parts.Next(0x06);
        const TKvAsn1Element values = parts.Next(0x31);
        parts.ExpectEnd();
        if (added || !SameBytes(type.Content, OID_SPC_NESTED_SIGNATURE)) {
            result.push_back(attribute);
            continue;
        }
        std::vector<ByteArray> nested = RawChildren(parts, values);
        nested.push_back(Copy(inner));
        result.push_back(Asn1WriteSequence({Copy(type.Raw), SortedSet(0x31, std::move(nested))}));
        added = true;
    }
    if (!added)
        result.push_back(Asn1WriteSequence(
            {Asn1WriteOID(OID_SPC_NESTED_SIGNATURE), Asn1WriteSet({Copy(inner)})}));
    return SortedSet(0xA1, std::move(result));
}

// The SignerInfo with inner nested in it.
ByteArray SignerInfoWithNested(const TQoDerReader& parent, const TKvAsn1Element& signerInfo,
                               ByteView inner) {
    std::vector<ByteArray> parts;
    std::vector<ByteArray> unsignedAttributes;
    TQoDerReader reader = parent.Children(signerInfo);
    while (!reader.AtEnd()) {
        const TKvAsn1Element part = reader.Next();
        if (part.Is(0xA1) && reader.AtEnd())
            unsignedAttributes = RawChildren(reader, part);
        else
            parts.push_back(Copy(part.Raw));
    }
    // version, sid, digest algorithm, [signed attributes,] signature algorithm, signature
    if (parts.size() < 5)
        throw EQoDERError(asn1ErrInvalidSequence, "A SignerInfo has too few parts");
    parts.push_back(WithNested(unsignedAttributes, inner));
    return Asn1WriteSequence(parts);
}

}  // namespace

ByteArray NestSignature(ByteView outer, ByteView inner) {
    TQoDerReader top(outer);
    const TKvAsn1Element contentInfo = top.Next(0x30);
    top.ExpectEnd();
    TQoDerReader info = top.Children(contentInfo);
    const TKvAsn1Element type = info.Next(0x06);
    if (!SameBytes(type.Content, SignedDataOid()))
        throw EQoDERError(asn1ErrInvalidSequence, "The signature is not signed data");
    const TKvAsn1Element explicitContent = info.Next(0xA0);
    info.ExpectEnd();
    TQoDerReader wrapper = info.Children(explicitContent);
    const TKvAsn1Element signedData = wrapper.Next(0x30);
    wrapper.ExpectEnd();

    std::vector<ByteArray> parts;
    TQoDerReader reader = wrapper.Children(signedData);
    std::optional<TKvAsn1Element> signerInfos;
    while (!reader.AtEnd()) {
        const TKvAsn1Element part = reader.Next();
        if (reader.AtEnd() && part.Is(0x31))
            signerInfos = part;
        else
            parts.push_back(Copy(part.Raw));
    }
    if (!signerInfos || parts.size() < 3)
        throw EQoDERError(asn1ErrInvalidSequence, "The signed data has no SignerInfo");
    TQoDerReader signers = reader.Children(*signerInfos);
    if (signers.AtEnd())
        throw EQoDERError(asn1ErrInvalidSequence, "The signed data has no SignerInfo");
    // The first SignerInfo takes the nested signature; the others stay as they are, in their
    // places.
    std::vector<ByteArray> signerList;
    signerList.push_back(SignerInfoWithNested(signers, signers.Next(0x30), inner));
    while (!signers.AtEnd()) signerList.push_back(Copy(signers.Next().Raw));
    parts.push_back(Asn1WriteSet(signerList));
    return Asn1WriteSequence({Copy(type.Raw), Asn1WriteExplicit0({Asn1WriteSequence(parts)})});
}

bool CanNestSignature(ByteView outer) {
    try {
        NestSignature(outer, Asn1WriteNull());
        return true;
    } catch (const EKorvaneError&) {
        return false;
    }
}

}  // namespace tessary
