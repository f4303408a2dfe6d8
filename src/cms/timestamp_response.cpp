#include "cms/timestamp_response.h"

#include <optional>

#include "asn1/asn1_parser.h"
#include "asn1/der_reader.h"

namespace tessary {

namespace {

[[noreturn]] void NotAResponse(const char* what) {
    throw EQoDERError(asn1ErrInvalidSequence, std::string("Invalid TimeStampResp: ") + what);
}

uint32_t LastFourOctets(ByteView content) {
    uint32_t value = 0;
    for (size_t i = content.size() > 4 ? content.size() - 4 : 0; i < content.size(); ++i)
        value = value << 8 | content[i];
    return value;
}

}  // namespace

TKvTimeStampResp ReadTimeStampResp(ByteView reply) {
    TKvTimeStampResp out;
    TQoDerReader reader(reply, arBER);
    const TKvAsn1Element response = reader.Next();
    if (!response.Constructed) NotAResponse("not constructed");
    TQoDerReader fields = reader.Children(response);
    if (fields.AtEnd()) NotAResponse("no status");
    const TKvAsn1Element statusInfo = fields.Next();
    if (!statusInfo.Constructed) NotAResponse("status not constructed");

    TQoDerReader status = fields.Children(statusInfo);
    if (status.AtEnd() || !status.PeekIs(asn1tag::Integer)) NotAResponse("no status INTEGER");
    out.Status = LastFourOctets(status.Next().Content);
    // failInfo follows the status, or the statusString when there is one.
    std::optional<TKvAsn1Element> failInfo;
    for (int i = 0; i < 2 && !status.AtEnd() && !failInfo; ++i) {
        const TKvAsn1Element next = status.Next();
        if (!next.Constructed) failInfo = next;
    }
    if (failInfo && failInfo->Is(asn1tag::BitString) && !failInfo->Content.empty())
        out.FailureInfo = static_cast<int32_t>(LastFourOctets(failInfo->Content.subspan(1)));

    const bool oneStatus = statusInfo.Is(asn1tag::Sequence);
    if (fields.AtEnd()) return out;
    const TKvAsn1Element token = fields.Next();
    if (!token.Constructed) return out;
    out.Token = token.Raw;
    out.Plain = response.Is(asn1tag::Sequence) && oneStatus && token.Is(asn1tag::Sequence) &&
                fields.AtEnd() && reader.AtEnd();
    return out;
}

}  // namespace tessary
