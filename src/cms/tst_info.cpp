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
void ReadAccuracy(TQoDerReader fields, TKvTSTInfo& info) {
    info.AccuracySet = true;
    if (const auto seconds = fields.NextIf(tags::INTEGER))
        info.AccuracySec = static_cast<int32_t>(Asn1SmallInteger(*seconds));
    // The two context tags are INTEGERs under implicit tags: read as INTEGERs.
    const auto small = [](TKvAsn1Element e) {
        ByteArray integer = Copy(e.Raw);
        integer[0] = tags::INTEGER;
        return static_cast<int32_t>(Asn1SmallInteger(Asn1ReadExact(integer)));
    };
    if (const auto millis = fields.NextIf(tags::IMPLICIT_0)) info.AccuracyMilli = small(*millis);
    if (const auto micros = fields.NextIf(tags::IMPLICIT_1)) info.AccuracyMicro = small(*micros);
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
    if (const auto ordering = fields.NextIf(tags::BOOLEAN))
        info.Ordering = ordering->Content.size() == 1 && ordering->Content[0] != 0;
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
