#include "cms/tsp_info.h"

#include "asn1/asn1_encoding.h"
#include "asn1/tag_access.h"
#include "cms/timestamp_token.h"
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
    FLastValidationReason.clear();
    FHashAlgorithm = 0;
    FHashedData.clear();
    TQoCustomCertStorage* local = FVerifier->CertStorage();
    FVerifier = std::make_unique<TQoMessageVerifier>();
    FVerifier->SetCertStorage(local);
}

int TQoClientTSPInfo::ParseCMS(ByteView token, bool noOuterInfo) {
    ClearToken();
    FCMS.assign(token.begin(), token.end());
    if (noOuterInfo) return ParseTSTInfo(token);

    TKvTimestampTokenCheckOptions options;
    options.ReceivedAt = FReceivedAt;
    // A token signed by a certificate it does not carry is acceptable when the certificate
    // was not asked for.
    options.CertificateMayBeMissing = !FIncludeCertificates;
    options.IgnoreBadSignature = FIgnoreBadSignature;
    const TKvTimestampTokenCheck check = CheckTimestampToken(*FVerifier, token, options);
    FLastValidationReason = check.Reason;
    if (!check.Info) {
        FLastValidationResult =
            check.Result == TSP_ERROR_BAD_TSTINFO ? TSP_VALIDATION_BAD_TSTINFO : check.Result;
        return check.Result;
    }
    TakeOver(*check.Info);
    // A signature failure that was let through stays visible.
    FLastValidationResult = check.Result != 0 ? check.Result : check.SignatureResult;
    return check.Result;
}

int TQoClientTSPInfo::ParseTSTInfo(ByteView tstInfo) {
    FLastValidationResult = TSP_VALIDATION_BAD_TSTINFO;
    try {
        TakeOver(ReadTSTInfo(tstInfo));
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return TSP_ERROR_BAD_TSTINFO;
    }
    FLastValidationResult = 0;
    return 0;
}

void TQoClientTSPInfo::TakeOver(const TKvTSTInfo& info) {
    FMessageImprint = info.MessageImprint;
    FHashAlgorithm = info.HashAlgorithm;
    FHashedData = info.HashedMessage;
    FSerialNumber = info.SerialNumber;
    FTime = info.GenTime;
    FAccuracySet = info.AccuracySet;
    FAccuracySec = info.AccuracySec;
    FAccuracyMilli = info.AccuracyMilli;
    FAccuracyMicro = info.AccuracyMicro;
    FResponseNonce = info.Nonce;
    FTSANameSet = false;
    if (!info.TSAName.empty()) {
        TQoASN1ConstrainedTag root;
        if (tags::LoadSingle(root, info.TSAName) && FTSAName.LoadFromTag(*root.GetField(0)))
            FTSANameSet = true;
    }
}

const TQoX509Certificate* TQoClientTSPInfo::GetSignerCertificate() const {
    const TQoPKCS7Issuer* id = FVerifier->GetCertIDs(0);
    return id != nullptr ? FindSignerCertificate(*id, FVerifier->Certificates()) : nullptr;
}

}  // namespace tessary
