#include "cms/tst_info.h"

#include <string_view>

#include "asn1/asn1_parser.h"
#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "cms/token_counts.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

namespace {

[[noreturn]] void NotATSTInfo(const char* what) {
    throw EQoDERError(asn1ErrInvalidSequence, std::string("Invalid TSTInfo: ") + what);
}

ByteArray Copy(ByteView bytes) { return ByteArray(bytes.begin(), bytes.end()); }

// Accuracy ::= SEQUENCE { seconds INTEGER OPTIONAL, millis [0] INTEGER OPTIONAL,
//     micros [1] INTEGER OPTIONAL }
// A non-negative INTEGER of at most four content octets under the tag given, or 0 when the
// optional field is absent.
int32_t OptionalSmallInteger(TQoDerReader& fields, TKvAsn1Tag tag) {
    const auto element = fields.NextIf(tag);
    if (!element) return 0;
    const uint64_t value = Asn1Uint64(*element, tag);
    if (element->Content.size() > 4) NotATSTInfo("accuracy out of range");
    return static_cast<int32_t>(value);
}

void ReadAccuracy(TQoDerReader fields, TKvTSTInfo& info) {
    info.AccuracySet = true;
    info.AccuracySec = OptionalSmallInteger(fields, asn1tag::Integer);
    info.AccuracyMilli = OptionalSmallInteger(fields, TKvAsn1Tag::ContextPrimitive(0));
    info.AccuracyMicro = OptionalSmallInteger(fields, TKvAsn1Tag::ContextPrimitive(1));
    fields.ExpectEnd();
}

}  // namespace

TKvTSTInfo ReadTSTInfo(ByteView tstInfo) {
    CountTSTInfoRead();
    TKvTSTInfo info;
    TQoDerReader reader(tstInfo);
    const TKvAsn1Element element = reader.Next(tags::SEQUENCE);
    reader.ExpectEnd();
    info.Raw = Copy(element.Raw);
    TQoDerReader fields = reader.Children(element);

    if (Asn1SmallInteger(fields.Next(tags::INTEGER)) != 1) NotATSTInfo("version other than 1");
    info.Policy = Copy(fields.Next(tags::OBJECT_ID).Content);

    const TKvAsn1Element imprint = fields.Next(tags::SEQUENCE);
    info.MessageImprint = Copy(imprint.Raw);
    TQoDerReader imprintFields = fields.Children(imprint);
    TQoDerReader algorithm = imprintFields.Children(imprintFields.Next(tags::SEQUENCE));
    info.HashAlgorithmOID = Copy(algorithm.Next(tags::OBJECT_ID).Content);
    if (!algorithm.AtEnd()) algorithm.Next();  // the parameters, if any
    algorithm.ExpectEnd();
    info.HashedMessage = Copy(imprintFields.Next(tags::OCTET_STRING).Content);
    imprintFields.ExpectEnd();
    info.HashAlgorithm = OIDToDigestAlgorithm(info.HashAlgorithmOID);

    info.SerialNumber = Copy(fields.Next(tags::INTEGER).Content);
    const ByteView time = fields.Next(tags::GENERALIZED_TIME).Content;
    info.GenTime = ParseGeneralizedTime(
        std::string_view(reinterpret_cast<const char*>(time.data()), time.size()));
    if (info.GenTime == 0) NotATSTInfo("genTime that does not read");

    if (const auto accuracy = fields.NextIf(tags::SEQUENCE))
        ReadAccuracy(fields.Children(*accuracy), info);
    info.Ordering = fields.ReadBooleanOrDefault(asn1tag::Boolean, false);
    if (const auto nonce = fields.NextIf(tags::INTEGER)) info.Nonce = Copy(nonce->Content);
    if (const auto tsa = fields.NextIf(tags::CONTEXT_0)) {
        TQoDerReader name = fields.Children(*tsa);
        info.TSAName = Copy(name.Next().Raw);
        name.ExpectEnd();
    }
    fields.NextIf(tags::CONTEXT_1);  // extensions: none is understood, none is required
    fields.ExpectEnd();
    return info;
}

bool TSTInfoStamps(const TKvTSTInfo& info, ByteView value) {
    if (info.HashAlgorithm == algUnknown ||
        !TQoHashFunction::IsAlgorithmSupported(info.HashAlgorithm))
        return false;
    return SameBytes(TQoHashFunction::Hash(info.HashAlgorithm, value), info.HashedMessage);
}

}  // namespace tessary
