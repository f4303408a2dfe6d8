// Fuzz target for reading what a signature covers: the input is the signature of a signed PE
// file (its ContentInfo, as the certificate table holds it). Whenever the signature is accepted
// (it reads as DER, and every signer verifies over the content as the Authenticode verifier
// checks it), writing the message again from what was read must give the input back octet for
// octet: a reader that dropped or normalised anything would let bytes pass that the signature
// does not cover. Every signer so accepted (as the Authenticode verifier accepts it: its
// signature, and the rules of its SignerInfo) must also pass a second, separately written check
// of the rules over its signed attributes as received: present, in DER SET OF order, one
// contentType and one messageDigest of one value each. The same round trip holds for a
// timestamp token of the first signer that passes the token check. Seeds are signatures written
// here and by osslsigncode; built with libFuzzer, or with the regression main that replays the
// seed folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "authenticode/authenticode_content.h"
#include "authenticode/signer_info_check.h"
#include "cms/pkcs7_message.h"
#include "cms/signer_info_rules.h"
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

// DER's SET OF order, from X.690 11.6 directly: the encodings compared as octet strings, the
// shorter one padded at its end with zero octets.
bool PaddedLess(ByteView a, ByteView b) {
    ByteArray x(a.begin(), a.end()), y(b.begin(), b.end());
    x.resize(std::max(x.size(), y.size()), 0);
    y.resize(x.size(), 0);
    return x < y;
}

// The rules of the signed attributes, read again from the received octets: aborts when an
// accepted signer breaks one.
void ExpectAttributeRules(const TQoPKCS7Signer& signer) {
    const ByteArray& received = signer.AuthenticatedAttributesAsReceived();
    if (received.empty()) std::abort();
    TQoDerReader outer(received);
    TQoDerReader list = outer.Children(outer.Next(tags::SET));
    std::vector<ByteView> encodings;
    int contentTypes = 0, messageDigests = 0;
    while (!list.AtEnd()) {
        const TKvAsn1Element attribute = list.Next(tags::SEQUENCE);
        encodings.push_back(attribute.Raw);
        TQoDerReader fields = list.Children(attribute);
        const ByteView type = fields.Next(tags::OBJECT_ID).Content;
        TQoDerReader values = fields.Children(fields.Next(tags::SET));
        int count = 0;
        for (; !values.AtEnd(); values.Next()) ++count;
        const bool contentType = SameBytes(type, OID_CONTENT_TYPE);
        const bool messageDigest = SameBytes(type, OID_MESSAGE_DIGEST);
        if ((contentType || messageDigest) && count != 1) std::abort();
        contentTypes += contentType;
        messageDigests += messageDigest;
    }
    if (contentTypes != 1 || messageDigests != 1) std::abort();
    if (!std::is_sorted(encodings.begin(), encodings.end(), PaddedLess)) std::abort();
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
    static const TKvSignerInfoRules rules{{OID_SPC_INDIRECT_DATA, OID_PKCS7_DATA}};
    for (int i = 0; i < data.SignerCount(); ++i) {
        TQoPKCS7Signer& signer = *data.GetSigner(i);
        if (VerifySignerInfo(signer, covered, data.Certificates(), nullptr) != 0 ||
            !SignerInfoRulesFault(signer, rules).empty())
            return false;
        ExpectAttributeRules(signer);
    }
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
    TKvTimestampTokenCheckOptions options;
    options.StampedValue = stamped;
    if (CheckTimestampToken(token, options).Result != 0) return 0;
    ExpectRewrittenAsRead(token, [](TQoPKCS7SignedData&) { return true; });
    return 0;
}
