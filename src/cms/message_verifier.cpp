#include "cms/message_verifier.h"

namespace tessary {

TQoMessageVerifier::TQoMessageVerifier() = default;
TQoMessageVerifier::~TQoMessageVerifier() = default;

const TQoPKCS7Issuer* TQoMessageVerifier::GetCertIDs(int index) const {
    if (index < 0 || index >= CertIDCount()) return nullptr;
    return FCertIDs[static_cast<size_t>(index)].get();
}

int TQoMessageVerifier::Verify(const void*, int32_t inSize, void*, int32_t& outSize) {
    if (outSize < inSize) {
        outSize = inSize;
        return MV_ERROR_BUFFER_TOO_SMALL;
    }
    return MV_ERROR_INVALID_MESSAGE;
}

int TQoMessageVerifier::Verify(ByteView, ByteArray& content) {
    content.clear();
    return MV_ERROR_INVALID_MESSAGE;
}

}  // namespace tessary
