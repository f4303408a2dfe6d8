#include "cms/message_verifier.h"

#include <cstring>

#include "cms/timestamp_token.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/errors.h"

namespace tessary {

namespace {

const TQoPKCS7Attributes& NoAttributes() {
    static const TQoPKCS7Attributes none;
    return none;
}

}  // namespace

TQoMessageVerifier::TQoMessageVerifier() = default;
TQoMessageVerifier::~TQoMessageVerifier() = default;

TKvSignerCheckSettings TQoMessageVerifier::Settings() const {
    TKvSignerCheckSettings settings;
    settings.Local = FCertStorage;
    settings.Options = FVerificationOptions;
    settings.VerifyCountersignatures = FVerifyCountersignatures;
    // A nested token is checked with the settings of the message it is in.
    settings.CheckToken = [local = FCertStorage, options = FVerificationOptions,
                           countersignatures = FVerifyCountersignatures](
                              ByteView token, ByteView stamped, int depth) {
        TKvTimestampTokenCheckOptions check;
        check.StampedValue = stamped;
        check.LocalCertificates = local;
        check.VerificationOptions = options & ~voNoOuterContentInfo;
        check.VerifyCountersignatures = countersignatures;
        check.Depth = depth;
        return CheckTimestampToken(token, check).Result;
    };
    return settings;
}

TKvMessageVerification TQoMessageVerifier::VerifyMessage(ByteView input) const {
    if (input.empty() || input.size() > static_cast<size_t>(INT32_MAX)) return {};
    auto message = std::make_shared<TQoPKCS7Message>();
    if (FVerificationOptions & voNoOuterContentInfo) {
        message->SetNoOuterContentInfo(true);
        message->SetContentType(ctSignedData);
    }
    const int loaded =
        CatchToCode(MV_ERROR_INVALID_MESSAGE, [&] { return message->LoadFromBuffer(input); });
    if (loaded != 0) return {};
    return VerifyReadSignedData(std::move(message), Settings(), FInputIsDigest);
}

int TQoMessageVerifier::Verify(const void* inBuffer, int32_t inSize, void* outBuffer,
                               int32_t& outSize) {
    if (outSize < inSize) {
        outSize = inSize;
        return MV_ERROR_BUFFER_TOO_SMALL;
    }
    FLast = {};
    if (inBuffer == nullptr || inSize <= 0) return MV_ERROR_INVALID_MESSAGE;
    FLast = VerifyMessage(ByteView(static_cast<const uint8_t*>(inBuffer), size_t(inSize)));
    if (FLast.Result != 0) return FLast.Result;
    const ByteArray& content = FLast.Content;
    if (outBuffer == nullptr || static_cast<int64_t>(content.size()) > outSize) {
        outSize = static_cast<int32_t>(content.size());
        return MV_ERROR_BUFFER_TOO_SMALL;
    }
    if (!content.empty()) std::memcpy(outBuffer, content.data(), content.size());
    outSize = static_cast<int32_t>(content.size());
    return 0;
}

int TQoMessageVerifier::Verify(ByteView input, ByteArray& content) {
    content.clear();
    if (input.size() > static_cast<size_t>(INT32_MAX)) return MV_ERROR_INVALID_MESSAGE;
    const int32_t inSize = static_cast<int32_t>(input.size());
    content.resize(input.size());
    int32_t size = inSize;
    const int result = Verify(input.data(), inSize, content.data(), size);
    content.resize(result == 0 ? static_cast<size_t>(size) : 0);
    return result;
}

TKvSignerInfoVerification TQoMessageVerifier::CheckSignerInfo(
    TQoPKCS7Signer& signer, ByteView content, const TQoCustomCertStorage& certificates) const {
    TKvSignerCheckSettings settings = Settings();
    settings.Embedded = &certificates;
    return VerifyReadSignerInfo(signer, content, settings);
}

TQoMemoryCertStorage& TQoMessageVerifier::Certificates() {
    TQoPKCS7SignedData* data = FLast.SignedData();
    return data != nullptr ? data->Certificates() : FNoCertificates;
}

const TQoMemoryCertStorage& TQoMessageVerifier::Certificates() const {
    TQoPKCS7SignedData* data = FLast.SignedData();
    return data != nullptr ? data->Certificates() : FNoCertificates;
}

const TQoPKCS7Attributes& TQoMessageVerifier::Attributes() const {
    const TQoPKCS7Signer* signer = LastSigner();
    return signer != nullptr ? signer->AuthenticatedAttributes() : NoAttributes();
}

const TQoPKCS7Attributes& TQoMessageVerifier::UnsignedAttributes() const {
    const TQoPKCS7Signer* signer = LastSigner();
    return signer != nullptr ? signer->UnauthenticatedAttributes() : NoAttributes();
}

int32_t TQoMessageVerifier::HashAlgorithm() const {
    const TQoPKCS7Signer* signer = LastSigner();
    return signer != nullptr ? OIDToDigestAlgorithm(signer->DigestAlgorithm()) : 0;
}

const TQoPKCS7Issuer* TQoMessageVerifier::GetCertIDs(int index) const {
    const TQoPKCS7Signer* signer = FLast.Signer(index);
    return signer != nullptr ? &signer->Issuer() : nullptr;
}

int TQoMessageVerifier::CertIDCount() const {
    const TQoPKCS7SignedData* data = FLast.SignedData();
    return data != nullptr ? data->SignerCount() : 0;
}

const ByteArray& TQoMessageVerifier::ContentType() const {
    static const ByteArray none;
    const TQoPKCS7SignedData* data = FLast.SignedData();
    return data != nullptr ? data->ContentType() : none;
}

}  // namespace tessary
