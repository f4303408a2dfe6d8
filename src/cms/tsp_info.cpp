#include "cms/tsp_info.h"

#include "asn1/asn1_encoding.h"
#include "asn1/tag_access.h"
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

bool TQoGeneralName::LoadFromTag(const TQoASN1CustomTag& tag) {
    Clear();
    const uint8_t id = tag.TagId();
    if ((id & 0xC0) != 0x80 || tag.TagNum() > gnRegisteredID) return false;
    const auto type = static_cast<TKvGeneralNameType>(tag.TagNum());
    const bool constructed = tag.IsConstrained();
    switch (type) {
        case gnOtherName:
        case gnX400Address:
        case gnEdiPartyName:
            if (!constructed) return false;
            break;
        case gnDirectoryName: {
            const TQoASN1ConstrainedTag* name = tags::Constructed(tag.AsConstrained(), 0, 0x30);
            if (name == nullptr || tag.AsConstrained()->Count() != 1 ||
                !FDirectoryName.LoadFromTag(*name)) {
                FDirectoryName.Clear();
                return false;
            }
            break;
        }
        case gnRFC822Name:
        case gnDNSName:
        case gnUniformResourceIdentifier: {
            if (constructed) return false;
            const ByteArray text = tag.AsSimple()->Content();
            FText.assign(text.begin(), text.end());
            break;
        }
        case gnIPAddress:
        case gnRegisteredID:
            if (constructed) return false;
            FOctets = tag.AsSimple()->Content();
            break;
        default:
            return false;
    }
    FNameType = type;
    FEncoded = tags::Encode(tag);
    return true;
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
    if (!FInfo.TSAName.empty()) {
        TQoASN1ConstrainedTag root;
        if (tags::LoadSingle(root, FInfo.TSAName) && FTSAName.LoadFromTag(*root.GetField(0)))
            FTSANameSet = true;
    }
}

}  // namespace tessary
