#include "authenticode/authenticode_trust.h"

#include <string>
#include <vector>

#include "cms/signed_data_check.h"
#include "cms/timestamp_token.h"

namespace tessary {

namespace {

// The list is taken by value, so the caller's options stay unchanged. The added pointers are
// borrowed and hold only while storage lives.
std::vector<const TQoX509Certificate*> WithStorage(std::vector<const TQoX509Certificate*> list,
                                                   const TQoCustomCertStorage& storage) {
    for (int i = 0; i < storage.Count(); ++i)
        if (const TQoX509Certificate* c = storage.GetCertificates(i)) list.push_back(c);
    return list;
}

// The token's signer chained to a time-stamping root at the token's time; nothing in
// *genTime unless the token itself holds. The token was checked once by the verifier.
TKvTrustResult JudgeTimestamp(const TKvTimestampTokenCheck& check,
                              const TKvAuthenticodeTrustOptions& options, TDateTime& genTime) {
    genTime = 0;
    if (check.Result != 0 || !check.Info) return {false, check.Reason, {}};
    // A time to come would make certificates that are not valid yet pass for valid.
    if (TimestampIsLate(check.Info->GenTime, options.Now))
        return {false, "the time of the timestamp is later than this machine's clock", {}};
    const TQoX509Certificate* signer = check.SignerCertificate();
    if (signer == nullptr) return {false, "the timestamp signer's certificate is missing", {}};
    TKvTrustPolicy policy;
    policy.Purpose = OID_KP_TIME_STAMPING;
    policy.PurposeName = "time-stamping";
    policy.At = check.Info->GenTime;
    TKvTrustResult result =
        BuildTrustChain(*signer, WithStorage(options.Untrusted, check.Certificates()),
                        options.TimestampRoots, policy);
    // The path points into the token's certificates, which the caller does not keep.
    result.Path.clear();
    if (result.Trusted) genTime = check.Info->GenTime;
    return result;
}

// A certificate that dropped out of the signature for a fault of its own may have been the
// signer's: the fault is said beside the missing signer.
std::string MissingSigner(const std::vector<TQoPKCS7SignedData::TKvUnreadCertificate>* unread) {
    std::string reason = "the signer's certificate is missing";
    if (unread != nullptr)
        for (const auto& u : *unread)
            reason += "; certificate " + std::to_string(u.Index) +
                      " of the signature is refused: " + u.Reason;
    return reason;
}

}  // namespace

TKvAuthenticodeTrust JudgeAuthenticodeTrust(TQoAuthenticodeVerifier& verifier, int index,
                                            const TKvAuthenticodeTrustOptions& options) {
    TKvAuthenticodeTrust trust;
    trust.At = options.Now;
    const TQoPKCS7Signer* signature = verifier.GetSignature(index);
    if (signature == nullptr) {
        trust.Signer = {false, "no such signature", {}};
        return trust;
    }
    if (const auto check = verifier.TimestampTokenCheck(index)) {
        TDateTime genTime = 0;
        trust.Timestamp = JudgeTimestamp(*check, options, genTime);
        if (genTime != 0) trust.At = genTime;
    } else {
        trust.CountersignatureNotJudged = verifier.GetTimestamp(index) != 0;
    }
    const TQoCustomCertStorage& certificates = *verifier.Certificates(index);
    const TQoX509Certificate* signer = FindSignerCertificate(signature->Issuer(), certificates);
    if (signer == nullptr) {
        trust.Signer = {false, MissingSigner(verifier.UnreadCertificates(index)), {}};
        return trust;
    }
    TKvTrustPolicy policy;
    policy.Purpose = OID_KP_CODE_SIGNING;
    policy.PurposeName = "code-signing";
    policy.At = trust.At;
    trust.Signer = BuildTrustChain(*signer, WithStorage(options.Untrusted, certificates),
                                   options.Roots, policy);
    return trust;
}

}  // namespace tessary
