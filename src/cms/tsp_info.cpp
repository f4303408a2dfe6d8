#include "cms/tsp_info.h"

#include "asn1/der_reader.h"
#include "crypto/random/random.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr int kNonceSize = 8;

}  // namespace

// ---- general name -----------------------------------------------------------------------------

void TQoGeneralName::Clear() {
    FNameType = gnUnknown;
    FEncoded.clear();
    FDirectoryName.Clear();
    FText.clear();
    FOctets.clear();
}

bool TQoGeneralName::LoadFromBytes(ByteView encoded) {
    Clear();
    try {
        const TKvAsn1Element element = Asn1ReadExact(encoded);
        if (element.Class != tcContextSpecific || element.TagNumber > gnRegisteredID) return false;
        const auto type = static_cast<TKvGeneralNameType>(element.TagNumber);
        switch (type) {
            case gnOtherName:
            case gnX400Address:
            case gnEdiPartyName:
                if (!element.Constructed) return false;
                break;
            case gnDirectoryName: {
                if (!element.Constructed) return false;
                TQoDerReader children(element.Content);
                const TKvAsn1Element name = children.Next(asn1tag::Sequence);
                children.ExpectEnd();
                if (!FDirectoryName.LoadFromBytes(name.Raw)) {
                    FDirectoryName.Clear();
                    return false;
                }
                break;
            }
            case gnRFC822Name:
            case gnDNSName:
            case gnUniformResourceIdentifier:
                if (element.Constructed) return false;
                FText.assign(element.Content.begin(), element.Content.end());
                break;
            case gnIPAddress:
            case gnRegisteredID:
                if (element.Constructed) return false;
                FOctets.assign(element.Content.begin(), element.Content.end());
                break;
            default:
                return false;
        }
        FNameType = type;
        FEncoded.assign(encoded.begin(), encoded.end());
        return true;
    } catch (const EQoASN1Error&) {
        Clear();
        return false;
    }
}

// ---- token information --------------------------------------------------------------------------

TQoTSPInfo::TQoTSPInfo() {
    FNonce = GlobalRandomBytes(kNonceSize);
    // A positive INTEGER whose first octet is not zero, so that it is sent as it is.
    FNonce[0] = static_cast<uint8_t>((FNonce[0] & 0x7F) | 0x01);
}

TQoTSPInfo::TQoTSPInfo(TKvTSTInfo info) { TakeOver(std::move(info)); }

void TQoTSPInfo::Reset() {
    FNonce.clear();
    FInfo = {};
    FTSAName.Clear();
    FTSANameSet = false;
}

void TQoTSPInfo::TakeOver(TKvTSTInfo info) {
    FInfo = std::move(info);
    FTSAName.Clear();
    FTSANameSet = false;
    if (!FInfo.TSAName.empty()) FTSANameSet = FTSAName.LoadFromBytes(FInfo.TSAName);
}

}  // namespace tessary
