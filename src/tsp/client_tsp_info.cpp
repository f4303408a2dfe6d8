#include "tsp/client_tsp_info.h"

#include "util/errors.h"

namespace tessary {

TQoClientTSPInfo::TQoClientTSPInfo() = default;
TQoClientTSPInfo::~TQoClientTSPInfo() = default;

void TQoClientTSPInfo::Reset() {
    TQoTSPInfo::Reset();
    FCMS.clear();
    FCheck.reset();
}

void TQoClientTSPInfo::ClearToken() {
    ByteArray nonce = FNonce;
    Reset();
    FNonce = std::move(nonce);
    FLastValidationResult = 0;
    FLastValidationReason.clear();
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
    options.LocalCertificates = FCertStorage;
    TakeOverCheck(
        std::make_shared<const TKvTimestampTokenCheck>(CheckTimestampToken(token, options)));
    return FCheck->Result;
}

void TQoClientTSPInfo::TakeOverCheck(std::shared_ptr<const TKvTimestampTokenCheck> check) {
    ByteArray nonce = FNonce;
    TQoTSPInfo::Reset();
    FNonce = std::move(nonce);
    FCheck = std::move(check);
    FCMS = FCheck->Token;
    FLastValidationReason = FCheck->Reason;
    if (!FCheck->Info) {
        FLastValidationResult =
            FCheck->Result == TSP_ERROR_BAD_TSTINFO ? TSP_VALIDATION_BAD_TSTINFO : FCheck->Result;
        return;
    }
    TakeOver(*FCheck->Info);
    // A signature failure that was let through stays visible.
    FLastValidationResult = FCheck->Result != 0 ? FCheck->Result : FCheck->SignatureResult;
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

TQoMemoryCertStorage& TQoClientTSPInfo::Certificates() {
    TQoPKCS7SignedData* data = FCheck ? FCheck->Verification.SignedData() : nullptr;
    return data != nullptr ? data->Certificates() : FNoCertificates;
}

const TQoMemoryCertStorage& TQoClientTSPInfo::Certificates() const {
    TQoPKCS7SignedData* data = FCheck ? FCheck->Verification.SignedData() : nullptr;
    return data != nullptr ? data->Certificates() : FNoCertificates;
}

const TQoX509Certificate* TQoClientTSPInfo::GetSignerCertificate() const {
    return FCheck ? FCheck->SignerCertificate() : nullptr;
}

}  // namespace tessary
