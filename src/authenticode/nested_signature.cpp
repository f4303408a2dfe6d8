#include "authenticode/nested_signature.h"

#include <optional>
#include <vector>

#include "asn1/asn1_parser.h"
#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "authenticode/authenticode_verifier.h"
#include "util/oid.h"

namespace tessary {

namespace {

const ByteArray& SignedDataOid() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.7.2");
    return oid;
}

using TKvWriter = TQoDerWriter<>;

// The unsigned attributes ([1] IMPLICIT SET OF Attribute) with inner among the nested
// signatures; every other attribute and every nested signature already there stay as received.
void WriteWithNested(TKvWriter& w, const std::vector<ByteView>& attributes, ByteView inner) {
    w.AddSetOf(
        [&](TKvWriter& set) {
            bool added = false;
            for (const ByteView attribute : attributes) {
                TQoDerReader outer(attribute);
                TQoDerReader parts = outer.ReadConstructed(asn1tag::Sequence);
                const TKvAsn1Element type = parts.Next(asn1tag::Oid);
                const TKvAsn1Element values = parts.Next(asn1tag::Set);
                parts.ExpectEnd();
                if (added || !SameBytes(type.Content, OID_SPC_NESTED_SIGNATURE)) {
                    set.AddRaw(attribute);
                    continue;
                }
                TQoDerReader nested = parts.Children(values);
                set.AddSequence([&](TKvWriter& a) {
                    a.AddRaw(type.Raw);
                    a.AddSetOf([&](TKvWriter& v) {
                        while (!nested.AtEnd()) v.AddRaw(nested.Next().Raw);
                        v.AddRaw(inner);
                    });
                });
                added = true;
            }
            if (!added)
                set.AddSequence([&](TKvWriter& a) {
                    a.AddOid(OID_SPC_NESTED_SIGNATURE);
                    a.AddSetOf([&](TKvWriter& v) { v.AddRaw(inner); });
                });
        },
        TKvAsn1Tag::ContextConstructed(1));
}

// The SignerInfo with inner nested in it.
void WriteSignerInfoWithNested(TKvWriter& w, const TQoDerReader& parent,
                               const TKvAsn1Element& signerInfo, ByteView inner) {
    std::vector<ByteView> parts;
    std::vector<ByteView> unsignedAttributes;
    TQoDerReader reader = parent.Children(signerInfo);
    while (!reader.AtEnd()) {
        const TKvAsn1Element part = reader.Next();
        if (part.Is(0xA1) && reader.AtEnd()) {
            TQoDerReader attributes = reader.Children(part);
            while (!attributes.AtEnd()) unsignedAttributes.push_back(attributes.Next().Raw);
        } else {
            parts.push_back(part.Raw);
        }
    }
    // version, sid, digest algorithm, [signed attributes,] signature algorithm, signature
    if (parts.size() < 5)
        throw EQoDERError(asn1ErrInvalidSequence, "A SignerInfo has too few parts");
    w.AddSequence([&](TKvWriter& s) {
        for (const ByteView part : parts) s.AddRaw(part);
        WriteWithNested(s, unsignedAttributes, inner);
    });
}

}  // namespace

ByteArray NestSignature(ByteView outer, ByteView inner) {
    TQoDerReader top(outer);
    const TKvAsn1Element contentInfo = top.Next(asn1tag::Sequence);
    top.ExpectEnd();
    TQoDerReader info = top.Children(contentInfo);
    const TKvAsn1Element type = info.Next(asn1tag::Oid);
    if (!SameBytes(type.Content, SignedDataOid()))
        throw EQoDERError(asn1ErrInvalidSequence, "The signature is not signed data");
    const TKvAsn1Element explicitContent = info.Next(TKvAsn1Tag::ContextConstructed(0));
    info.ExpectEnd();
    TQoDerReader wrapper = info.Children(explicitContent);
    const TKvAsn1Element signedData = wrapper.Next(asn1tag::Sequence);
    wrapper.ExpectEnd();

    std::vector<ByteView> parts;
    TQoDerReader reader = wrapper.Children(signedData);
    std::optional<TKvAsn1Element> signerInfos;
    while (!reader.AtEnd()) {
        const TKvAsn1Element part = reader.Next();
        if (reader.AtEnd() && part.Is(asn1tag::Set))
            signerInfos = part;
        else
            parts.push_back(part.Raw);
    }
    if (!signerInfos || parts.size() < 3)
        throw EQoDERError(asn1ErrInvalidSequence, "The signed data has no SignerInfo");
    TQoDerReader signers = reader.Children(*signerInfos);
    if (signers.AtEnd())
        throw EQoDERError(asn1ErrInvalidSequence, "The signed data has no SignerInfo");
    // The first SignerInfo takes the nested signature; the others stay as they are, in their
    // places.
    return DerBuild([&](TKvWriter& w) {
        w.AddSequence([&](TKvWriter& ci) {
            ci.AddRaw(type.Raw);
            ci.AddConstructed(TKvAsn1Tag::ContextConstructed(0), [&](TKvWriter& e) {
                e.AddSequence([&](TKvWriter& sd) {
                    for (const ByteView part : parts) sd.AddRaw(part);
                    sd.AddConstructed(asn1tag::Set, [&](TKvWriter& set) {
                        WriteSignerInfoWithNested(set, signers, signers.Next(asn1tag::Sequence),
                                                  inner);
                        while (!signers.AtEnd()) set.AddRaw(signers.Next().Raw);
                    });
                });
            });
        });
    });
}

bool CanNestSignature(ByteView outer) {
    try {
        NestSignature(outer, DerBuild([](TKvWriter& w) { w.AddNull(); }));
        return true;
    } catch (const EKorvaneError&) {
        return false;
    }
}

}  // namespace tessary
