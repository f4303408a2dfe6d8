// "verify FILE [--ca ROOTS | --system-roots [--tsa-ca ROOTS] [--untrusted CERTS]]": opens the file
// read-only as the verifier does and reports on every signature in it (each WIN_CERTIFICATE entry
// and the signatures nested in them): image digest, signature value, signer and its key,
// description, URL and timestamp, then the PE checksum. With --ca each signature's trust is judged
// as well: its signer's chain to those roots (or the system's, on Windows) and its timestamp's
// chain to the --tsa-ca roots (the --ca ones when not given). Exit 0 only when everything
// reported holds.
#include <cstdio>
#include <string>
#include <vector>

#include "authenticode/authenticode_trust.h"
#include "authenticode/authenticode_verifier.h"
#include "cli/examine/examine_command.h"
#include "cms/message_verifier.h"
#include "pki/x509/certificate_bundle.h"
#include "platform/platform.h"
#include "platform/system_roots.h"
#include "util/errors.h"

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

struct TKvTrustArguments {
    std::string File;
    TKvCertificateList Roots, TimestampRoots, Untrusted;
    bool JudgeTrust = false;
    bool SystemRoots = false;
    bool SeparateTimestampRoots = false;

    TKvAuthenticodeTrustOptions Options() const {
        TKvAuthenticodeTrustOptions options;
        for (const auto& c : Roots) options.Roots.push_back(c.get());
        for (const auto& c : SeparateTimestampRoots ? TimestampRoots : Roots)
            options.TimestampRoots.push_back(c.get());
        for (const auto& c : Untrusted) options.Untrusted.push_back(c.get());
        options.Now = platform::NowUtc();
        return options;
    }
};

std::string TrustText(const TKvTrustResult& result) {
    return result.Trusted ? "ok" : "untrusted (" + result.Reason + ")";
}

// Reports one signature; its lines carry the prefix (empty for the first). True when it holds.
bool ReportSignature(TQoAuthenticodeVerifier& verifier, int index, const std::string& prefix,
                     const TKvTrustArguments& trustArguments) {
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
    std::string signatureReason;
    const int signatureResult = verifier.VerifySignature(index, &signatureReason);
    field("signature", signatureResult == 0
                           ? "ok"
                           : "invalid " + CodeText(signatureResult) + " (" + signatureReason + ")");
    const TQoX509Certificate* signer =
        signature ? FindSignerCertificate(signature->Issuer(), *verifier.Certificates(index))
                  : nullptr;
    field("signer", signer ? NameText(signer->SubjectRDN()) : "unknown");
    field("key", signer ? KeyText(*signer) : "unknown");
    std::string description, url;
    TDateTime countersigned = 0;
    std::optional<TKvTSTInfo> token;
    verifier.GetSignatureInfo(index, description, url, countersigned, token);
    field("description", description);
    field("url", url);
    // A timestamp that is there (a token, else a countersignature) must hold; one that does
    // not fails the signature.
    const std::optional<TKvTimestampTokenCheck> tokenCheck = verifier.CheckTrustedTimestamp(index);
    std::optional<std::string> timestampFault;
    if (tokenCheck && tokenCheck->Result != 0)
        timestampFault = tokenCheck->Reason;
    else if (!tokenCheck)
        if (std::optional<std::string> counter = verifier.CheckCountersignature(index);
            counter && !counter->empty())
            timestampFault = *counter;
    const bool timestampOk = !timestampFault;
    const TDateTime time = token ? token->GenTime : countersigned;
    field("timestamp", !timestampOk ? "invalid (" + *timestampFault + ")"
                       : time != 0  ? IsoTime(time)
                                    : "none");
    bool trusted = true;
    if (trustArguments.JudgeTrust) {
        const TKvAuthenticodeTrust trust =
            JudgeAuthenticodeTrust(verifier, index, trustArguments.Options());
        field("trust", TrustText(trust.Signer));
        field("timestamp-trust", trust.Timestamp                   ? TrustText(*trust.Timestamp)
                                 : trust.CountersignatureNotJudged ? "not judged (countersignature)"
                                                                   : "none");
        trusted = trust.Signer.Trusted && (!trust.Timestamp || trust.Timestamp->Trusted);
    }
    return digestOk && signatureResult == 0 && timestampOk && trusted;
}

const char* const kVerifyUsage =
    "usage: verify FILE [--ca ROOTS] [--system-roots] [--tsa-ca ROOTS] [--untrusted CERTS] "
    "[--json]";

// Reads the arguments; an empty text, or why they are wrong.
std::string ReadArguments(const std::vector<std::string>& args, TKvTrustArguments& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--system-roots") {
            // Roots the system holds but this reader cannot read are left out.
            for (const ByteArray& der : platform::SystemRootCertificates()) {
                auto root = std::make_unique<TQoX509Certificate>();
                try {
                    root->LoadFromBuffer(der);
                } catch (const std::exception& e) {
                    if (ExceptionFilter().HandleException(e)) throw;
                    continue;
                }
                out.Roots.push_back(std::move(root));
            }
            out.SystemRoots = true;
            continue;
        }
        TKvCertificateList* list = word == "--ca"          ? &out.Roots
                                   : word == "--tsa-ca"    ? &out.TimestampRoots
                                   : word == "--untrusted" ? &out.Untrusted
                                                           : nullptr;
        if (list == nullptr) {
            if (!out.File.empty() || word.rfind("--", 0) == 0) return kVerifyUsage;
            out.File = word;
            continue;
        }
        if (i + 1 == args.size()) return kVerifyUsage;
        const std::string& path = args[++i];
        if (std::string why = LoadCertificateFile(path, *list); !why.empty())
            return path + ": " + why;
    }
    if (out.File.empty()) return kVerifyUsage;
    out.JudgeTrust = !out.Roots.empty() || out.SystemRoots;
    out.SeparateTimestampRoots = !out.TimestampRoots.empty();
    if (!out.JudgeTrust && (out.SeparateTimestampRoots || !out.Untrusted.empty()))
        return "--tsa-ca and --untrusted need --ca or --system-roots";
    return {};
}

int Verify(const std::vector<std::string>& args) {
    TKvTrustArguments trustArguments;
    if (std::string why = ReadArguments(args, trustArguments); !why.empty()) return Fail(why);
    CompleteInterruptedSigning(trustArguments.File);
    TQoAuthenticodeVerifier verifier;
    const int opened = verifier.OpenFile(trustArguments.File, true);
    if (opened != 0 && !verifier.OpenFault().empty())
        return Fail(CodeText(opened) + " (" + verifier.OpenFault() + ")");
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
        allOk = ReportSignature(verifier, i, prefix, trustArguments) && allOk;
        CloseGroup();
        if (i == 0) {
            const bool checksumOk = verifier.Checksum() == verifier.ActualChecksum();
            PrintField("checksum", checksumOk ? "ok" : "mismatch");
            allOk = allOk && checksumOk;
        }
    }
    return allOk ? 0 : 1;
}

TESSARY_INSPECT_JSON_COMMAND(
    "verify",
    "verify FILE [--ca ROOTS | --system-roots [--tsa-ca ROOTS] [--untrusted CERTS]] [--json]",
    Verify,
    "The Authenticode signatures of the file (each entry of its certificate table and the\n"
    "signatures nested in them): digest-algorithm, digest (ok or mismatch), signature (ok or\n"
    "invalid with its code), signer, key, description, url, timestamp (UTC, none, or invalid\n"
    "with the reason), then checksum (ok or mismatch). With --ca (or --system-roots) also\n"
    "trust and timestamp-trust: the signer's chain to those roots and the timestamp's to the\n"
    "--tsa-ca roots (the --ca ones when not given), with --untrusted certificates as extra\n"
    "intermediates. Exits 0 only when everything reported holds.");

}  // namespace
}  // namespace tessary::inspect
