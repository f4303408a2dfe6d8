/*
 * Reads an RFC 3161 token and ties it to one signature value in three steps, each needed for the
 * next. The token must parse as signed TSTInfo, its imprint must equal the digest of the signature
 * value, and every signer in it must verify over the TSTInfo content. The loaded message stays
 * with the caller of ReadTimestampToken, which is how the last step reaches the signers and
 * certificates.
 */
#include "authenticode/authenticode_timestamp.h"

#include "asn1/asn1_encoding.h"
#include "authenticode/signer_info_check.h"
#include "crypto/hash/hash_function.h"
#include "asn1/tag_access.h"
#include "util/errors.h"

namespace tessary {

bool ReadTimestampToken(ByteView token, TQoPKCS7Message& message, TKvTimestampTokenInfo& info) {
    info = TKvTimestampTokenInfo{};
    try {
        if (token.empty() || message.LoadFromBuffer(token) != 0 ||
            message.ContentType() != ctSignedData)
            return false;
        TQoPKCS7SignedData& data = message.SignedData();
        if (!SameBytes(data.ContentType(), OID_TSTINFO) || data.SignerCount() < 1) return false;
        TQoASN1ConstrainedTag root;
        if (!tags::LoadSingle(root, data.Content())) return false;
        // Fields are taken by position in TSTInfo: 0 version, 1 policy, 2 imprint, 3 serial
        // number, 4 time. A field of another type at its place makes the token unreadable.
        const auto* tst = tags::Constructed(&root, 0, tags::SEQUENCE);
        const auto* version = tags::Primitive(tst, 0, tags::INTEGER);
        if (version == nullptr || !SameBytes(version->ContentView(), ByteArray{0x01})) return false;
        const auto* policy = tags::Primitive(tst, 1, tags::OBJECT_ID);
        const auto* imprint = tags::Constructed(tst, 2, tags::SEQUENCE);
        const auto* algorithm =
            tags::Primitive(tags::Constructed(imprint, 0, tags::SEQUENCE), 0, tags::OBJECT_ID);
        const auto* hashed = tags::Primitive(imprint, 1, tags::OCTET_STRING);
        const auto* serial = tags::Primitive(tst, 3, tags::INTEGER);
        const auto* time = tags::Primitive(tst, 4, tags::GENERALIZED_TIME);
        if (policy == nullptr || algorithm == nullptr || hashed == nullptr || serial == nullptr ||
            time == nullptr)
            return false;
        info.Policy = policy->Content();
        info.HashAlgorithmOID = algorithm->Content();
        info.HashedMessage = hashed->Content();
        info.SerialNumber = serial->Content();
        info.Time = Asn1ReadTime(*time);
        // A time of 0 counts as failure although the other fields are already set, so info may be
        // used only after a true return.
        return info.Time != 0;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        info = TKvTimestampTokenInfo{};
        return false;
    }
}

bool TimestampStamps(const TKvTimestampTokenInfo& info, ByteView signatureValue) {
    // An unsupported algorithm is answered with false before a hash object is made for it.
    if (!TQoHashFunction::IsAlgorithmSupported(info.HashAlgorithmOID)) return false;
    TQoHashFunction hash(info.HashAlgorithmOID);
    hash.Update(signatureValue);
    return SameBytes(hash.Finish(), info.HashedMessage);
}

bool CheckTimestampToken(ByteView token, ByteView signatureValue, TQoCustomCertStorage* extra,
                         TKvTimestampTokenInfo& info) {
    TQoPKCS7Message message;
    if (!ReadTimestampToken(token, message, info) || !TimestampStamps(info, signatureValue))
        return false;
    TQoPKCS7SignedData& data = message.SignedData();
    const ByteArray content = data.Content();
    // ReadTimestampToken refused tokens without a signer, so this loop checks at least one
    // signature before true is returned.
    for (int i = 0; i < data.SignerCount(); ++i)
        if (VerifySignerInfo(*data.GetSigner(i), content, data.Certificates(), extra) != 0)
            return false;
    return true;
}

}  // namespace tessary
