#include "cms/tsp_info.h"

#include "asn1/asn1_encoding.h"
#include "cms/pkcs7_message.h"
#include "crypto/random/random.h"
#include "asn1/tag_access.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr int kNonceSize = 8;

// The INTEGER content read as a signed 32-bit count (accuracy fields are small).
int32_t SmallInteger(const TQoASN1SimpleTag& tag) {
    return static_cast<int32_t>(Asn1ReadInteger(tag));
}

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

void TQoTSPInfo::Reset() {
    FNonce.clear();
    FSerialNumber.clear();
    FTime = 0;
    FAccuracySet = false;
    FAccuracySec = FAccuracyMilli = FAccuracyMicro = 0;
    FTSAName.Clear();
    FTSANameSet = false;
}

TQoClientTSPInfo::TQoClientTSPInfo() : FVerifier(std::make_unique<TQoMessageVerifier>()) {}
TQoClientTSPInfo::~TQoClientTSPInfo() = default;

void TQoClientTSPInfo::Reset() {
    TQoTSPInfo::Reset();
    FMessageImprint.clear();
    FResponseNonce.clear();
    FCMS.clear();
}

void TQoClientTSPInfo::ClearToken() {
    ByteArray nonce = FNonce;
    Reset();
    FNonce = std::move(nonce);
    FLastValidationResult = 0;
    FHashAlgorithm = 0;
    FHashedData.clear();
    TQoCustomCertStorage* local = FVerifier->CertStorage();
    FVerifier = std::make_unique<TQoMessageVerifier>();
    FVerifier->SetCertStorage(local);
}

ByteArray TQoClientTSPInfo::UnverifiedContent(ByteView token) {
    TQoPKCS7Message message;
    ByteArray content;
    CatchToCode(0, [&] {
        if (message.LoadFromBuffer(token) == 0 && message.ContentType() == ctSignedData)
            content = message.SignedData().Content();
    });
    return content;
}

int TQoClientTSPInfo::ParseCMS(ByteView token, bool noOuterInfo) {
    ClearToken();
    FCMS.assign(token.begin(), token.end());
    if (noOuterInfo) return ParseTSTInfo(token);
    if (token.size() > static_cast<size_t>(INT32_MAX)) {
        FLastValidationResult = MV_ERROR_INVALID_MESSAGE;
        return FLastValidationResult;
    }

    const auto inSize = static_cast<int32_t>(token.size());
    int32_t size = 0;
    int r = FVerifier->Verify(token.data(), inSize, nullptr, size);
    if (r != MV_ERROR_BUFFER_TOO_SMALL) {
        FLastValidationResult = r;
        return r;
    }
    ByteArray content(static_cast<size_t>(size));
    r = FVerifier->Verify(token.data(), inSize, content.data(), size);
    FLastValidationResult = r;
    if (r == 0) {
        content.resize(static_cast<size_t>(size));
    } else {
        // A token signed by a certificate it does not carry is acceptable when the
        // certificate was not asked for.
        const bool tolerated = r == MV_ERROR_SIGNER_CERTIFICATE_NOT_FOUND && !FIncludeCertificates;
        if (!FIgnoreBadSignature && !tolerated) return r;
        content = UnverifiedContent(token);
    }
    const int parsed = ParseTSTInfo(content);
    // A signature failure that was let through stays visible.
    if (parsed == 0) FLastValidationResult = r;
    return parsed;
}

int TQoClientTSPInfo::ParseTSTInfo(ByteView tstInfo) {
    FLastValidationResult = TSP_VALIDATION_BAD_TSTINFO;
    // Malformed times and the like raise; any such failure is a token that does not read.
    if (CatchToCode(1, [&] { return ReadTSTInfo(tstInfo) ? 0 : 1; }) != 0)
        return TSP_ERROR_BAD_TSTINFO;
    FLastValidationResult = 0;
    return 0;
}

bool TQoClientTSPInfo::ReadTSTInfo(ByteView tstInfo) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, tstInfo)) return false;
    const auto* info = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (info == nullptr || info->Count() <= 4) return false;

    const auto* version = tags::Primitive(info, 0, tags::INTEGER);
    if (version == nullptr || !SameBytes(version->ContentView(), ByteArray{0x01})) return false;
    if (tags::Primitive(info, 1, tags::OBJECT_ID) == nullptr) return false;

    const auto* imprint = tags::Constructed(info, 2, tags::SEQUENCE);
    if (imprint == nullptr) return false;
    FMessageImprint = tags::Encode(*imprint);
    FHashAlgorithm = algUnknown;
    const auto* algOid =
        tags::Primitive(tags::Constructed(imprint, 0, tags::SEQUENCE), 0, tags::OBJECT_ID);
    const auto* digest = tags::Primitive(imprint, 1, tags::OCTET_STRING);
    if (algOid != nullptr && digest != nullptr) {
        FHashAlgorithm = OIDToDigestAlgorithm(algOid->Content());
        FHashedData = digest->Content();
    }

    const auto* serial = tags::Primitive(info, 3, tags::INTEGER);
    const auto* genTime = tags::Primitive(info, 4, tags::GENERALIZED_TIME);
    if (serial == nullptr || genTime == nullptr) return false;
    FSerialNumber = serial->Content();
    FTime = Asn1ReadTime(*genTime);

    int index = 5;
    if (const auto* accuracy = tags::Constructed(info, index, tags::SEQUENCE)) {
        FAccuracySet = true;
        int a = 0;
        if (const auto* t = tags::Primitive(accuracy, a, tags::INTEGER)) {
            FAccuracySec = SmallInteger(*t);
            ++a;
        }
        if (const auto* t = tags::Primitive(accuracy, a, tags::IMPLICIT_0)) {
            FAccuracyMilli = SmallInteger(*t);
            ++a;
        }
        if (const auto* t = tags::Primitive(accuracy, a, tags::IMPLICIT_1))
            FAccuracyMicro = SmallInteger(*t);
        ++index;
    }
    if (tags::Primitive(info, index, tags::BOOLEAN) != nullptr) ++index;  // ordering
    if (const auto* nonce = tags::Primitive(info, index, tags::INTEGER)) {
        FResponseNonce = nonce->Content();
        ++index;
    }
    if (const auto* tsa = tags::Constructed(info, index, tags::CONTEXT_0)) {
        const TQoASN1CustomTag* name = tsa->GetField(0);
        if (name != nullptr && FTSAName.LoadFromTag(*name)) FTSANameSet = true;
    }
    return true;
}

const TQoX509Certificate* TQoClientTSPInfo::GetSignerCertificate() const {
    const TQoPKCS7Issuer* id = FVerifier->GetCertIDs(0);
    return id != nullptr ? FindSignerCertificate(*id, FVerifier->Certificates()) : nullptr;
}

}  // namespace tessary
