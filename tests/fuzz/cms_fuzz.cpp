// Fuzz target for the CMS message objects. The first input byte picks the reader (0: a signed
// message opened, its signatures, countersignatures and attributes read, saved and opened
// again; 1: a timestamp token or TimeStampResp; 2: a countersignature SignerInfo); the rest
// is the input. Built with libFuzzer, or with the regression main that replays seed folders.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "cms/cms_message.h"
#include "cms/cms_signature.h"
#include "cms/cms_timestamp.h"
#include "util/errors.h"

namespace {

using namespace tessary;

// Walks everything a signature holds, as a verifier would.
void Walk(TQoCMSSignature& signature, int depth) {
    if (depth > 8) return;
    (void)signature.DigestAlgorithm();
    (void)signature.SignatureAlgorithm();
    (void)signature.SigningTime();
    if (signature.State() != cssSigned) std::abort();  // read signatures are signed
    for (int i = 0; i < signature.CountersignatureCount(); ++i)
        Walk(*signature.GetCountersignature(i), depth + 1);
    for (int i = 0; i < signature.TimestampCount(); ++i) {
        TQoCMSTimestamp& timestamp = *signature.GetTimestamp(i);
        for (int j = 0; j < timestamp.SignatureCount(); ++j)
            Walk(*timestamp.GetSignature(j), depth + 1);
    }
}

void FuzzMessage(const uint8_t* data, size_t size) {
    TQoSignedCMSMessage message;
    message.Open(ByteView(data, size));
    for (int i = 0; i < message.SignatureCount(); ++i) {
        TQoCMSSignature& signature = *message.GetSignature(i);
        Walk(signature, 0);
        signature.SetAuthenticodeMode(i % 2 == 0);
        try {
            signature.HashContent(message.Content());
        } catch (const EQoHashFunctionError&) {
            // Digest algorithms the engine does not have.
        }
    }
    TQoMemoryCertStorage all;
    message.ExtractAllCertificates(all);
    const ByteArray written = message.SaveToBytes();
    // Reading back what was written must be safe; it need not succeed.
    TQoSignedCMSMessage again;
    try {
        again.Open(written);
    } catch (const EQoCMSError&) {
    }
}

void FuzzTimestamp(const uint8_t* data, size_t size) {
    TQoCMSTimestamp timestamp(nullptr, ByteView(data, size));
    if (timestamp.CMS() != ByteArray(data, data + size)) std::abort();  // kept unchanged
    for (int i = 0; i < timestamp.SignatureCount(); ++i) Walk(*timestamp.GetSignature(i), 0);
}

void FuzzCountersignature(const uint8_t* data, size_t size) {
    TQoCMSSignature parent(nullptr);
    parent.AddCountersignature(ByteView(data, size));
    parent.WriteUnsignedAttributes();
    Walk(*parent.GetCountersignature(0), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t selector = data[0] % 3;
    ++data;
    --size;
    try {
        switch (selector) {
            case 0:
                FuzzMessage(data, size);
                break;
            case 1:
                FuzzTimestamp(data, size);
                break;
            default:
                FuzzCountersignature(data, size);
                break;
        }
    } catch (const EKorvaneError&) {
        // Documented failures of the object-model operations.
    } catch (const EConvertError&) {
        // Impossible calendar dates in certificates.
    }
    return 0;
}
