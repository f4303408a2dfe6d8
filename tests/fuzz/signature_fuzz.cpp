// Fuzz target for reading what a signature covers: the input is the signature of a signed PE
// file (its ContentInfo, as the certificate table holds it). Whenever the signature is accepted
// (it reads as DER, and every signer verifies over the content as the Authenticode verifier
// checks it), writing the message again from what was read must give the input back octet for
// octet: a reader that dropped or normalised anything would let bytes pass that the signature
// does not cover. The same holds for a timestamp token of the first signer that passes the
// token check. Seeds are signatures written here and by osslsigncode; built with libFuzzer, or
// with the regression main that replays the seed folder.
#include <cstdint>
#include <cstdlib>

#include "asn1/der_reader.h"
#include "authenticode/authenticode_content.h"
#include "authenticode/signer_info_check.h"
#include "cms/pkcs7_message.h"
#include "cms/timestamp_token.h"
#include "util/errors.h"

namespace {

using namespace tessary;

// When input is one DER message that accept takes, writing it again must give input back.
template <class Accept>
void ExpectRewrittenAsRead(ByteView input, Accept&& accept) {
    if (!Asn1IsDER(input)) return;
    TQoPKCS7Message message;
    if (message.LoadFromBuffer(input) != 0 || !message.ReceivedAsDER() ||
        message.ContentType() != ctSignedData || !accept(message.SignedData()))
        return;
    message.SignedData().SetPreserveCachedContent(true);
    message.SignedData().SetPreserveCachedElements(true);
    if (!SameBytes(message.Encode(), input)) std::abort();
}

bool SignersVerify(TQoPKCS7SignedData& data) {
    if (data.SignerCount() == 0 || !data.IsMultipart()) return false;
    const ByteArray content = data.Content();
    ByteView covered;
    try {
        covered = Asn1ReadExact(content).Content;
    } catch (const EQoASN1Error&) {
        return false;
    }
    for (int i = 0; i < data.SignerCount(); ++i)
        if (VerifySignerInfo(*data.GetSigner(i), covered, data.Certificates(), nullptr) != 0)
            return false;
    return true;
}

// The first value of the first RFC 3161 timestamp attribute of the first signer.
ByteArray FirstToken(TQoPKCS7Signer& signer) {
    const TQoPKCS7Attributes& attributes = signer.UnauthenticatedAttributes();
    const int index = attributes.FindAttribute(TextToOid(kRFC3161TimestampAttribute));
    if (index < 0 || attributes.GetValues(index)->empty()) return {};
    return attributes.GetValues(index)->front();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    ByteArray token, stamped;
    ExpectRewrittenAsRead(input, [&](TQoPKCS7SignedData& signedData) {
        if (!SignersVerify(signedData)) return false;
        token = FirstToken(*signedData.GetSigner(0));
        stamped = signedData.GetSigner(0)->EncryptedDigest();
        return true;
    });
    if (token.empty()) return 0;
    TQoMessageVerifier verifier;
    TKvTimestampTokenCheckOptions options;
    options.StampedValue = stamped;
    if (CheckTimestampToken(verifier, token, options).Result != 0) return 0;
    ExpectRewrittenAsRead(token, [](TQoPKCS7SignedData&) { return true; });
    return 0;
}
