// "verify FILE [--catalog CAT] [--ca ROOTS | --system-roots [--tsa-ca ROOTS] [--untrusted CERTS]]":
// opens the file (with --catalog: finds the file's hash among the catalog's members, then judges
// the catalog's signatures in its place)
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
#include "cli/examine/catalog_lookup.h"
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

struct TKvTrustArguments {
    std::string File;
    std::string Catalog;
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

TKvVerdict TrustVerdict(const TKvTrustResult& result) {
    return {result.Trusted, result.Reason, std::nullopt, {}};
}

std::string LowerHex(const ByteArray& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What failed in one signature, named as the manual page lists them.
struct TKvSignatureOutcome {
    std::vector<std::string> Failed;
    bool Ok() const { return Failed.empty(); }
};

void ReportDigest(
    TQoAuthenticodeVerifier& verifier, int index,
    const std::function<void(const std::string&, const TKvVerdict&, const std::string&)>& verdict,
    TKvSignatureOutcome& outcome) {
    const ByteArray& expected = verifier.Digest(index);
    const ByteArray& computed = verifier.ActualDigest(index);
    TKvVerdict digest;
    digest.Ok = expected == computed;
    if (!digest.Ok) {
        digest.Reason = "signed " + LowerHex(expected) + ", computed " + LowerHex(computed);
        digest.Code = AUTHENTICODE_ERROR_MALFORMED;
        outcome.Failed.push_back("image digest");
    }
    digest.Details = {{"expected", LowerHex(expected)}, {"computed", LowerHex(computed)}};
    verdict("digest", digest, "mismatch");
}

// The part of the signature a refusal of the signature check names.
std::string SignaturePart(int code, const std::string& reason) {
    if (reason.find("image digest") != std::string::npos) return "image digest";
    if (reason.find("messageDigest attribute does not match") != std::string::npos)
        return "messageDigest";
    if (code == AUTHENTICODE_ERROR_SIGNER_NOT_FOUND) return "signer certificate";
    return "signer signature";
}

// Where the signature sits: its index, its table entry and the signature it is nested in.
void ReportOrigin(TQoAuthenticodeVerifier& verifier, int index, const std::string& prefix) {
    const TKvSignatureOrigin origin = verifier.SignatureOrigin(index);
    if (index > 0 && !JsonOutput())
        PrintField(prefix + "origin", origin.Parent < 0
                                          ? "entry " + std::to_string(origin.Entry + 1)
                                          : "nested in " + std::to_string(origin.Parent + 1));
    PrintJsonNumber("index", index + 1);
    PrintJsonNumber("entry", origin.Entry + 1);
    if (origin.Parent < 0)
        PrintJsonNull("nested-in");
    else
        PrintJsonNumber("nested-in", origin.Parent + 1);
}

// The signer's signature check, the signer and its key.
void ReportSignerSignature(TQoAuthenticodeVerifier& verifier, int index, const std::string& prefix,
                           TKvSignatureOutcome& outcome) {
    TQoPKCS7Signer* signature = verifier.GetSignature(index);
    std::string signatureReason;
    const int signatureResult = verifier.VerifySignature(index, &signatureReason);
    const bool digestFailed = !outcome.Ok();
    if (const std::string part = SignaturePart(signatureResult, signatureReason);
        signatureResult != 0 && !(digestFailed && part == "image digest"))
        outcome.Failed.push_back(part);
    PrintVerdict(prefix + "signature",
                 {signatureResult == 0,
                  signatureReason,
                  signatureResult == 0 ? std::nullopt : std::optional<int>(signatureResult),
                  {}},
                 "invalid");
    const TQoX509Certificate* signer =
        signature ? FindSignerCertificate(signature->Issuer(), *verifier.Certificates(index))
                  : nullptr;
    PrintField(prefix + "signer", signer ? NameText(signer->SubjectRDN()) : "unknown");
    PrintField(prefix + "key", signer ? KeyText(*signer) : "unknown");
}

// The description, the address and the timestamp. A timestamp that is there (a token, else a
// countersignature) must hold; one that does not fails the signature.
void ReportTimestamp(TQoAuthenticodeVerifier& verifier, int index, const std::string& prefix,
                     TKvSignatureOutcome& outcome) {
    std::string description, url;
    TDateTime countersigned = 0;
    std::optional<TKvTSTInfo> token;
    verifier.GetSignatureInfo(index, description, url, countersigned, token);
    PrintField(prefix + "description", description);
    PrintField(prefix + "url", url);
    const std::optional<TKvTimestampTokenCheck> tokenCheck = verifier.CheckTrustedTimestamp(index);
    TKvVerdict timestamp;
    if (tokenCheck && tokenCheck->Result != 0) {
        timestamp = {false, tokenCheck->Reason, tokenCheck->Result, {}};
    } else if (!tokenCheck) {
        if (std::optional<std::string> counter = verifier.CheckCountersignature(index);
            counter && !counter->empty())
            timestamp = {false, *counter, std::nullopt, {}};
    }
    const TDateTime time = token ? token->GenTime : countersigned;
    timestamp.Details = {{"kind", tokenCheck ? "token" : time != 0 ? "countersignature" : "none"}};
    if (time != 0) timestamp.Details.emplace_back("time", IsoTime(time));
    if (!timestamp.Ok) outcome.Failed.push_back("timestamp");
    if (JsonOutput())
        PrintVerdict(prefix + "timestamp", timestamp, "invalid");
    else if (!timestamp.Ok)
        PrintVerdict(prefix + "timestamp", timestamp, "invalid");
    else
        PrintField(prefix + "timestamp", time != 0 ? IsoTime(time) : "none");
}

// Whether the signer's chain, and the timestamp's, lead to a trusted root.
void ReportTrust(TQoAuthenticodeVerifier& verifier, int index, const std::string& prefix,
                 const TKvTrustArguments& trustArguments, TKvSignatureOutcome& outcome) {
    const TKvAuthenticodeTrust trust =
        JudgeAuthenticodeTrust(verifier, index, trustArguments.Options());
    PrintVerdict(prefix + "trust", TrustVerdict(trust.Signer), "untrusted");
    if (!trust.Signer.Trusted) outcome.Failed.push_back("certificate chain");
    if (trust.Timestamp) {
        PrintVerdict(prefix + "timestamp-trust", TrustVerdict(*trust.Timestamp), "untrusted");
        if (!trust.Timestamp->Trusted) outcome.Failed.push_back("timestamp chain");
    } else if (JsonOutput()) {
        PrintJsonNull(prefix + "timestamp-trust");
    } else {
        PrintField(prefix + "timestamp-trust",
                   trust.CountersignatureNotJudged ? "not judged (countersignature)" : "none");
    }
}

// Reports one signature; its lines carry the prefix (empty for the first).
TKvSignatureOutcome ReportSignature(TQoAuthenticodeVerifier& verifier, int index,
                                    const std::string& prefix,
                                    const TKvTrustArguments& trustArguments) {
    TKvSignatureOutcome outcome;
    ReportOrigin(verifier, index, prefix);
    PrintField(prefix + "digest-algorithm", AlgorithmName(verifier.DigestAlgorithm(index)));
    ReportDigest(
        verifier, index,
        [&](const std::string& name, const TKvVerdict& v, const std::string& failed) {
            PrintVerdict(prefix + name, v, failed);
        },
        outcome);
    ReportSignerSignature(verifier, index, prefix, outcome);
    ReportTimestamp(verifier, index, prefix, outcome);
    if (trustArguments.JudgeTrust) ReportTrust(verifier, index, prefix, trustArguments, outcome);
    PrintJsonList("failed", outcome.Failed);
    return outcome;
}

const char* const kVerifyUsage =
    "verify FILE [--catalog CAT] [--ca ROOTS | --system-roots [--tsa-ca ROOTS] [--untrusted "
    "CERTS]]";

// Reads the arguments; an empty text, "usage" when they do not fit the usage, or why they are
// wrong.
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
        if (word == "--catalog") {
            if (i + 1 == args.size() || !out.Catalog.empty()) return "usage";
            out.Catalog = args[++i];
            continue;
        }
        TKvCertificateList* list = word == "--ca"          ? &out.Roots
                                   : word == "--tsa-ca"    ? &out.TimestampRoots
                                   : word == "--untrusted" ? &out.Untrusted
                                                           : nullptr;
        if (list == nullptr) {
            if (!out.File.empty() || word.rfind("--", 0) == 0) return "usage";
            out.File = word;
            continue;
        }
        if (i + 1 == args.size()) return "usage";
        const std::string& path = args[++i];
        if (std::string why = LoadCertificateFile(path, *list); !why.empty())
            return path + ": " + why;
    }
    if (out.File.empty()) return "usage";
    out.JudgeTrust = !out.Roots.empty() || out.SystemRoots;
    out.SeparateTimestampRoots = !out.TimestampRoots.empty();
    if (!out.JudgeTrust && (out.SeparateTimestampRoots || !out.Untrusted.empty()))
        return "--tsa-ca and --untrusted need --ca or --system-roots";
    return {};
}

// Whether the file is among the catalog's members.
void ReportCatalogMember(const std::string& catalog, const TKvCatalogMatch& match,
                         std::vector<std::string>& failed) {
    PrintJsonText("catalog", catalog);
    TKvVerdict member;
    member.Ok = match.Found;
    member.Reason = match.Found ? "" : "the file's hash is not among the catalog's members";
    if (match.Found) member.Details = {{"member", match.Member}};
    if (!JsonOutput() && match.Found)
        PrintField("catalog-member", match.Member);
    else
        PrintVerdict("catalog-member", member, "not listed");
    if (!match.Found) failed.push_back("catalog member");
}

// Whether the header's checksum is the one the file has.
void ReportChecksum(TQoAuthenticodeVerifier& verifier, std::vector<std::string>& failed) {
    TKvVerdict checksum;
    checksum.Ok = verifier.Checksum() == verifier.ActualChecksum();
    if (!checksum.Ok) {
        checksum.Reason = "header " + Hex32(verifier.Checksum()) + ", computed " +
                          Hex32(verifier.ActualChecksum());
        failed.push_back("checksum");
    }
    checksum.Details = {{"header", Hex32(verifier.Checksum())},
                        {"computed", Hex32(verifier.ActualChecksum())}};
    PrintVerdict("checksum", checksum, "mismatch");
}

// The run's result: what failed, or ok; the exit code.
int ReportResult(const std::vector<std::string>& failed) {
    if (JsonOutput()) {
        PrintJsonList("failed", failed);
    } else {
        std::string parts;
        for (const std::string& part : failed) parts += (parts.empty() ? "" : ", ") + part;
        PrintField("result", failed.empty() ? "ok" : "failed (" + parts + ")");
    }
    return failed.empty() ? 0 : 1;
}

int Verify(const std::vector<std::string>& args) {
    TKvTrustArguments trustArguments;
    if (std::string why = ReadArguments(args, trustArguments); !why.empty())
        return why == "usage" ? FailUsage(kVerifyUsage, args) : Fail(why);
    PrintJsonText("file", trustArguments.File);
    CompleteInterruptedSigning(trustArguments.File);
    std::vector<std::string> failed;
    if (!trustArguments.Catalog.empty()) {
        const TKvCatalogMatch match = FindInCatalog(trustArguments.File, trustArguments.Catalog);
        if (!match.Fault.empty()) return Fail(trustArguments.Catalog + ": " + match.Fault);
        ReportCatalogMember(trustArguments.Catalog, match, failed);
    }
    const std::string& signedFile =
        trustArguments.Catalog.empty() ? trustArguments.File : trustArguments.Catalog;
    TQoAuthenticodeVerifier verifier;
    const int opened = verifier.OpenFile(signedFile, true);
    if (opened != 0 && !verifier.OpenFault().empty())
        return Fail(ResultText(opened) + ": " + verifier.OpenFault(), opened);
    if (opened != 0) return FailCode(opened);
    if (verifier.SignatureCount() == 0) return FailCode(AUTHENTICODE_ERROR_NO_SIGNATURE);
    if (!JsonOutput()) PrintNumber("signatures", verifier.SignatureCount());
    // The first signature's lines keep their plain names, and the checksum follows them, as
    // for a file with one signature; further ones are named "signature-N-...".
    for (int i = 0; i < verifier.SignatureCount(); ++i) {
        OpenGroup("signatures");
        const std::string prefix =
            i == 0 || JsonOutput() ? "" : "signature-" + std::to_string(i + 1) + "-";
        const TKvSignatureOutcome outcome = ReportSignature(verifier, i, prefix, trustArguments);
        for (const std::string& part : outcome.Failed)
            failed.push_back(i == 0 ? part : "signature " + std::to_string(i + 1) + " " + part);
        CloseGroup();
        if (i == 0 && verifier.HasChecksum()) ReportChecksum(verifier, failed);
    }
    return ReportResult(failed);
}

TESSARY_INSPECT_COMMAND(
    "verify", kVerifyUsage, Verify,
    "Checks every Authenticode signature of the file (each entry of its certificate table\n"
    "and the signatures nested in them): digest-algorithm, digest (ok, or mismatch with the\n"
    "signed and the computed digest), signature (ok, or invalid with the reason and code),\n"
    "signer, key, description, url, timestamp (UTC, none, or invalid with the reason), then\n"
    "checksum (ok or mismatch) and result (ok, or failed with the parts that failed).\n"
    "  --ca ROOTS         also judge trust: the signer's chain to these roots (PEM, DER or\n"
    "                     PKCS#7 certificates; may be repeated): trust and timestamp-trust\n"
    "  --system-roots     judge trust against the system's root store (Windows)\n"
    "  --tsa-ca ROOTS     the roots of the timestamp's chain (the --ca ones when not given)\n"
    "  --untrusted CERTS  further intermediates, never trusted themselves\n"
    "  --catalog CAT      find the file among the members of the catalog CAT (its PE image\n"
    "                     digest or the hash of the whole file, as the member states it):\n"
    "                     catalog-member, then the catalog's signatures are checked\n"
    "Exits 0 only when everything reported holds.");

}  // namespace
}  // namespace tessary::inspect
