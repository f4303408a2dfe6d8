// "verify FILE": opens the file read-only as the verifier does and reports on every signature
// in it (each WIN_CERTIFICATE entry and the signatures nested in them): image digest,
// signature value, signer, description, URL and timestamp, then the PE checksum. Exit 0 only
// when digest, signature and the RFC 3161 timestamp (when there is one) of every signature and
// the checksum hold; trust in a root is not judged.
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

// Reports one signature; its lines carry the prefix (empty for the first). True when it holds.
bool ReportSignature(TQoAuthenticodeVerifier& verifier, int index, const std::string& prefix) {
    const auto field = [&](const std::string& name, const std::string& value) {
        PrintField(prefix + name, value);
    };
    if (index > 0 || JsonOutput()) {
        const TKvSignatureOrigin origin = verifier.SignatureOrigin(index);
        field("origin", origin.Parent < 0 ? "entry " + std::to_string(origin.Entry + 1)
                                          : "nested in " + std::to_string(origin.Parent + 1));
    }
    field("digest-algorithm", AlgorithmName(verifier.DigestAlgorithm(index)));
    const bool digestOk = verifier.Digest(index) == verifier.ActualDigest(index);
    field("digest", digestOk ? "ok" : "mismatch");
    TQoPKCS7Signer* signature = verifier.GetSignature(index);
    const int signatureResult = verifier.VerifySignature(index);
    field("signature", signatureResult == 0 ? "ok" : "invalid " + CodeText(signatureResult));
    const TQoX509Certificate* signer =
        signature ? FindSignerCertificate(signature->Issuer(), *verifier.Certificates(index))
                  : nullptr;
    field("signer", signer ? NameText(signer->SubjectRDN()) : "unknown");
    std::string description, url;
    TDateTime countersigned = 0;
    std::optional<TKvTSTInfo> token;
    verifier.GetSignatureInfo(index, description, url, countersigned, token);
    field("description", description);
    field("url", url);
    // A timestamp token that is there must hold; one that does not fails the signature.
    const std::optional<TKvTimestampTokenCheck> tokenCheck = verifier.CheckTrustedTimestamp(index);
    const bool timestampOk = !tokenCheck || tokenCheck->Result == 0;
    const TDateTime time = token ? token->GenTime : countersigned;
    field("timestamp", !timestampOk ? "invalid (" + tokenCheck->Reason + ")"
                       : time != 0  ? IsoTime(time)
                                    : "none");
    return digestOk && signatureResult == 0 && timestampOk;
}

int Verify(const std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("usage: verify FILE");
    TQoAuthenticodeVerifier verifier;
    const int opened = verifier.OpenFile(args[0], true);
    if (opened != 0) return FailCode(opened);
    if (verifier.SignatureCount() == 0) return FailCode(AUTHENTICODE_ERROR_NO_SIGNATURE);
    PrintField("signatures", std::to_string(verifier.SignatureCount()));
    bool allOk = true;
    // The first signature's lines keep their plain names, and the checksum follows them, as
    // for a file with one signature; further ones are named "signature-N-...".
    for (int i = 0; i < verifier.SignatureCount(); ++i) {
        OpenGroup("signature-list");
        const std::string prefix =
            i == 0 || JsonOutput() ? "" : "signature-" + std::to_string(i + 1) + "-";
        allOk = ReportSignature(verifier, i, prefix) && allOk;
        CloseGroup();
        if (i == 0) {
            const bool checksumOk = verifier.Checksum() == verifier.ActualChecksum();
            PrintField("checksum", checksumOk ? "ok" : "mismatch");
            allOk = allOk && checksumOk;
        }
    }
    return allOk ? 0 : 1;
}

TESSARY_INSPECT_JSON_COMMAND("verify", "verify FILE [--json]", Verify);

}  // namespace
}  // namespace tessary::inspect
