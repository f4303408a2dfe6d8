// "verify FILE": opens the file read-only as the verifier does and reports on its first
// signature: image digest, signature value, signer and its key, description, URL, timestamp
// and the PE checksum. Exit 0 only when digest, signature, the RFC 3161 timestamp (when there
// is one) and checksum hold; trust in a root is not judged.
#include <cstdio>
#include <string>
#include <vector>

#include "authenticode/authenticode_verifier.h"
#include "cli/examine/examine_command.h"
#include "cms/message_verifier.h"

namespace tessary::inspect {
namespace {

const char* AlgorithmName(TKvAuthenticodeDigestAlgorithm algorithm) {
    static const char* const names[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
    return algorithm >= acMD5 && algorithm <= acSHA512 ? names[algorithm] : "unknown";
}

std::string CodeText(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    return text;
}

int Verify(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("usage: verify FILE");
    CompleteInterruptedSigning(args[0]);
    TQoAuthenticodeVerifier verifier;
    const int opened = verifier.OpenFile(args[0], true);
    if (opened != 0) return FailCode(opened);
    if (verifier.SignatureCount() == 0) return FailCode(AUTHENTICODE_ERROR_NO_SIGNATURE);
    PrintField("signatures", std::to_string(verifier.SignatureCount()));
    PrintField("digest-algorithm", AlgorithmName(verifier.DigestAlgorithm()));
    const bool digestOk = verifier.Digest() == verifier.ActualDigest();
    PrintField("digest", digestOk ? "ok" : "mismatch");
    TQoPKCS7Signer* signature = verifier.GetSignature(0);
    const int signatureResult = verifier.VerifySignature(0);
    PrintField("signature", signatureResult == 0 ? "ok" : "invalid " + CodeText(signatureResult));
    const TQoX509Certificate* signer =
        signature ? FindSignerCertificate(signature->Issuer(), *verifier.Certificates()) : nullptr;
    PrintField("signer", signer ? NameText(signer->SubjectRDN()) : "unknown");
    PrintField("key", signer ? KeyText(*signer) : "unknown");
    std::string description, url;
    TDateTime countersigned = 0;
    std::optional<TKvTSTInfo> token;
    verifier.GetSignatureInfo(0, description, url, countersigned, token);
    PrintField("description", description);
    PrintField("url", url);
    // A timestamp token that is there must hold; one that does not fails the signature.
    const std::optional<TKvTimestampTokenCheck> tokenCheck = verifier.CheckTrustedTimestamp(0);
    const bool timestampOk = !tokenCheck || tokenCheck->Result == 0;
    const TDateTime time = token ? token->GenTime : countersigned;
    PrintField("timestamp", !timestampOk ? "invalid (" + tokenCheck->Reason + ")"
                            : time != 0  ? IsoTime(time)
                                         : "none");
    const bool checksumOk = verifier.Checksum() == verifier.ActualChecksum();
    PrintField("checksum", checksumOk ? "ok" : "mismatch");
    return digestOk && signatureResult == 0 && timestampOk && checksumOk ? 0 : 1;
}

TESSARY_INSPECT_COMMAND(
    "verify", "verify FILE", Verify,
    "The Authenticode signature of the file: signatures, digest-algorithm, digest\n"
    "(ok or mismatch), signature (ok or invalid with its code), signer, description,\n"
    "url, timestamp (UTC, or none) and checksum (ok or mismatch). Exits 0 only when\n"
    "digest, signature and checksum all hold; whether the signer's root is trusted\n"
    "is not judged.");

}  // namespace
}  // namespace tessary::inspect
