// Fuzz target for the ASN.1 tag tree loader: buffer, single and stream loads, re-encoding,
// and the readers that walk loaded trees (names, strings, times); and for the exact DER reader,
// whose DER is BER too and is read by the tree over the same octets, whose typed getters
// refuse what they cannot read in words, and whose elements the DER writer rebuilds to the
// exact bytes read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "pki/names/relative_distinguished_name.h"
#include "util/errors.h"
#include "util/stream.h"

namespace {

using namespace tessary;

void Walk(const TQoASN1CustomTag& tag) {
    if (const auto* simple = tag.AsSimple()) {
        (void)Asn1ReadString(*simple);
        (void)Asn1ReadInteger(*simple);
        try {
            (void)Asn1ReadTime(*simple);
        } catch (const EConvertError&) {
            // Out-of-range time fields are reported this way.
        }
        return;
    }
    const auto* constrained = tag.AsConstrained();
    TQoRelativeDistinguishedName name;
    if (name.LoadFromTag(tag, false)) {
        const ByteArray der = name.SaveToBytes();
        (void)der;
        (void)name.SaveToDNString();
        (void)CompareRDNAsStrings(name, name);
    }
    for (const auto& child : *constrained) Walk(*child);
}

// Tag numbers of 31 and above keep only their first identifier octet in the tree, so such
// trees do not re-encode to their input.
bool HasLongTagNumber(const TQoASN1CustomTag& tag) {
    if (tag.TagNum() == 0x1F) return true;
    if (const auto* constrained = tag.AsConstrained())
        for (const auto& child : *constrained)
            if (HasLongTagNumber(*child)) return true;
    return false;
}

// The size of the one element input holds under the rules, or -1 when it is not one.
int64_t ExactSize(ByteView input, TKvAsn1Rules rules) {
    try {
        const TKvAsn1Element e = Asn1ReadExact(input, rules);
        if (e.Raw.data() != input.data() || e.Content.size() > e.Raw.size()) std::abort();
        return static_cast<int64_t>(e.Raw.size());
    } catch (const EQoASN1Error&) {
        return -1;
    }
}

// Every typed getter on the element either gives a value or raises the reader's error.
void TryGetters(const TKvAsn1Element& e) {
    const auto attempt = [&](auto&& get) {
        try {
            (void)get();
        } catch (const EQoASN1Error&) {
        }
    };
    attempt([&] { return Asn1Uint64(e, e.Tag()); });
    attempt([&] { return Asn1Integer(e, e.Tag()).size(); });
    attempt([&] { return Asn1UnsignedInteger(e, e.Tag()).size(); });
    attempt([&] { return Asn1Boolean(e, e.Tag()); });
    attempt([&] { return Asn1BitString(e, e.Tag()).size(); });
    attempt([&] { return Asn1Time(e); });
    attempt([&] { return Asn1SmallInteger(e); });
}

// Rebuilds what reader holds with the writer, checking each element's getters on the way.
void Rebuild(TQoDerReader& reader, TQoDerWriter<>& out) {
    while (!reader.AtEnd()) {
        const TKvAsn1Element e = reader.Next();
        TryGetters(e);
        if (!e.Constructed) {
            out.Add(e.Tag(), e.Content);
            continue;
        }
        TQoDerReader children = reader.Children(e);
        out.AddConstructed(e.Tag(), [&](TQoDerWriter<>& inner) { Rebuild(children, inner); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    TQoASN1ConstrainedTag root;
    const bool loaded = root.LoadFromBytes(input);
    root.SetWriteHeader(false);  // the root stands for no element of its own
    Walk(root);
    if (loaded && !HasLongTagNumber(root)) {
        // Saving is a normal form: what a save produces loads and saves to the same bytes.
        const ByteArray first = root.SaveToBytes();
        TQoASN1ConstrainedTag again;
        if (!again.LoadFromBytes(first)) std::abort();
        again.SetWriteHeader(false);
        if (again.SaveToBytes() != first) std::abort();
    }

    const int64_t der = ExactSize(input, arDER);
    if (der >= 0) {
        // DER is BER too, and the lenient tree reads the same one element over the same octets.
        if (der != static_cast<int64_t>(size) || ExactSize(input, arBER) != der) std::abort();
        if (!loaded || root.Count() != 1 || root.GetField(0)->TagSize() != der) std::abort();
        // An accepted element is what the writer makes of its parts, octet for octet.
        TQoDerReader reader(input);
        TQoDerWriter<> rebuilt;
        Rebuild(reader, rebuilt);
        if (!std::ranges::equal(rebuilt.View(), input)) std::abort();
        TQoRelativeDistinguishedName name;
        if (name.LoadFromBytes(input)) (void)name.SaveToBytes();
    }

    TQoASN1ConstrainedTag single;
    const int64_t consumed = single.LoadFromBufferSingle(data, static_cast<int64_t>(size));
    if (consumed > static_cast<int64_t>(size)) std::abort();

    TQoMemoryStream stream(ByteArray(input.begin(), input.end()));
    TQoASN1ConstrainedTag fromStream;
    fromStream.SetMaxSimpleTagLength(16);
    const bool streamLoaded = fromStream.LoadFromStream(stream, 0);
    if (streamLoaded != loaded) std::abort();
    if (streamLoaded) {
        fromStream.SetWriteHeader(false);
        if (fromStream.SaveToBytes() != root.SaveToBytes()) std::abort();
        TQoMemoryStream out;
        fromStream.SaveToStream(out);
    }
    return 0;
}
