#include "cli/sign_file.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "asn1/asn1_limits.h"
#include "authenticode/authenticode_errors.h"
#include "authenticode/authenticode_signer.h"
#include "authenticode/journaled_update.h"
#include "authenticode/table_update.h"
#include "cli/run_lines.h"
#include "cli/signer_check.h"
#include "cli/signer_choice.h"
#include "cli/timestamp_handler.h"
#include "cms/message_verifier.h"
#include "cms/timestamp_token.h"
#include "crypto/pkcs11/pkcs11_errors.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/private_signing_key.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "pki/x509/issuer_chain.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "util/date_time.h"
#include "util/errors.h"

namespace tessary {

namespace {

constexpr double kExpiryWarningDays = 720.0 / 24.0;

std::string Hex8(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    return text;
}

// The lines said about one file, "Error : <file> ...": as text they go out at once; with /json
// they make the file's one outcome object, written when the file is done (unless an exception
// leaves: its catcher says what happened).
class TFileLines {
  public:
    explicit TFileLines(std::string file) { FOutcome.File = std::move(file); }
    ~TFileLines() {
        if (JsonLines() && std::uncaught_exceptions() == FExceptions) WriteFileOutcome(FOutcome);
    }
    TFileLines(const TFileLines&) = delete;
    TFileLines& operator=(const TFileLines&) = delete;

    void Error(const std::string& words) {
        if (JsonLines())
            FOutcome.Reasons.push_back(words);
        else
            WriteRunLine("Error : " + FOutcome.File + " " + words);
    }
    // "Error : <file> <code>" and exit code 1.
    int Code(int code) {
        if (JsonLines())
            FOutcome.Code = code;
        else
            WriteRunLine("Error : " + FOutcome.File + " " + Hex8(code));
        return 1;
    }
    // Said before the code when a file cannot take a certificate table.
    void TooLarge() { Error("is too large to be signed: a signed file must stay below 4 GiB"); }
    TKvFileOutcome& Outcome() { return FOutcome; }

  private:
    TKvFileOutcome FOutcome;
    const int FExceptions = std::uncaught_exceptions();
};

// Why the file could not be opened for signing, in words; empty where the code says enough.
std::string OpenFailureWords(const std::string& file, int code) {
    switch (code) {
        case AUTHENTICODE_ERROR_CANNOT_OPEN_FILE: {
            if (!platform::FileExists(file)) return "does not exist";
            // The system's reason (permission denied, in use by another program).
            try {
                platform::OpenFileStream(file, platform::fmOpenReadWrite);
            } catch (const platform::EPlatformError& e) {
                return std::string("cannot be opened for writing: ") + e.what();
            }
            return "cannot be opened for writing: another program may hold it";
        }
        case AUTHENTICODE_ERROR_FILE_TOO_SMALL:
        case AUTHENTICODE_ERROR_NOT_MZ:
        case AUTHENTICODE_ERROR_NOT_PE:
            return "is not a PE file (an .exe, .dll or .sys image): it cannot carry a signature";
        case AUTHENTICODE_ERROR_MALFORMED:
            return "is a PE file whose headers do not read: it cannot be signed";
        case AUTHENTICODE_ERROR_ALREADY_SIGNED:
        case AUTHENTICODE_ERROR_TABLE_NOT_AT_END:
            return "carries a signature that cannot be replaced (its certificate table does not "
                   "read or is not at the end of the file)";
        case AUTHENTICODE_ERROR_IO:
            return "could not be read";
        default:
            return {};
    }
}

// Why a signature could not be made, in words, after its code; empty where the code says
// enough (a failed timestamp has said why in its own lines, and its code ends the run).
std::string SignatureFailureWords(int code, const TKvSigningJob& job) {
    if (code == AUTHENTICODE_ERROR_NO_PRIVATE_KEY)
        return job.NoKeyReason.empty() ? "the certificate has no private key to sign with"
                                       : job.NoKeyReason;
    return {};
}

const char* DigestName(TKvAuthenticodeDigestAlgorithm algorithm) {
    switch (algorithm) {
        case acSHA384:
            return "SHA-384";
        case acSHA512:
            return "SHA-512";
        default:
            return "SHA-256";
    }
}

}  // namespace

int TokenDigestAlgorithm(TKvAuthenticodeDigestAlgorithm digest) {
    return digest == acSHA512 ? algSHA512 : digest == acSHA384 ? algSHA384 : algSHA256;
}

bool CertificateExpiresSoon(TDateTime now, TDateTime validTo) {
    const TDateTime limit = now + kExpiryWarningDays;
    if (std::floor(limit) == std::floor(validTo)) return false;
    return limit > validTo;
}

void WarnIfCertificateExpiresSoon(const TQoX509Certificate& certificate) {
    if (CertificateExpiresSoon(platform::NowLocal(), certificate.ValidTo()))
        WriteRunLine("*************** Your certificate will expire in less than 30 days!");
}

namespace {

// The certificates of the /ac files, self-signed roots left out (they go to roots, which
// tells whether the signer's issuer is at hand); false after the error line for a file that
// does not read.
bool LoadAdditionalCertificates(const std::vector<std::string>& files, TKvCertificateList& out,
                                TKvCertificateList& roots) {
    for (const std::string& file : files) {
        TKvCertificateList certificates;
        const std::string error = LoadCertificateFile(file, certificates);
        if (!error.empty()) {
            WriteRunLine("Error, cannot read the certificate file \"" + file + "\": " + error);
            return false;
        }
        for (auto& certificate : certificates)
            (certificate->SelfSigned() ? roots : out).push_back(std::move(certificate));
    }
    return true;
}

}  // namespace

namespace {

// The time the timestamp token names, UTC; empty when there is none or it does not read. The
// check the transport made is read; only a token that came without one is read here.
std::string TokenTime(const TKvTimestampTokenCheck* check, ByteView token) {
    if (check == nullptr && !token.empty()) {
        TKvTimestampTokenCheckOptions options;
        options.CertificateMayBeMissing = true;
        options.IgnoreBadSignature = true;
        const TKvTimestampTokenCheck read = CheckTimestampToken(token, options);
        return TokenTime(&read, {});
    }
    return check && check->Info ? FormatIsoUtcTime(check->Info->GenTime) : std::string();
}

// The line for a file signed: "Signed: FILE" in a batch, and with /v also the certificate,
// the server that gave the timestamp and the time taken; nothing with /q. With /json the
// file's outcome object instead.
void ReportSigned(TFileLines& lines, const TKvSigningJob& job, const std::string& server,
                  const TKvTimestampTokenCheck* check, ByteView token,
                  std::chrono::steady_clock::duration took) {
    const std::string& file = lines.Outcome().File;
    if (JsonLines()) {
        TKvFileOutcome& outcome = lines.Outcome();
        outcome.Ok = true;
        if (job.Certificate) {
            outcome.Signer = SignerName(*job.Certificate);
            outcome.Thumbprint = Thumbprint(*job.Certificate);
        }
        outcome.Digest = DigestName(job.Options.FileDigest);
        outcome.Server = server;
        outcome.Timestamp = TokenTime(check, token);
        return;
    }
    const TKvVerbosity verbosity = job.Options.Verbosity;
    if (verbosity == vbQuiet || (verbosity == vbNormal && job.Timestamps == nullptr)) return;
    std::string line = "Signed: " + file;
    if (verbosity == vbVerbose) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(took).count());
        line +=
            " (" + std::string(DigestName(job.Options.FileDigest)) + ", certificate \"" +
            (job.Certificate ? SignerName(*job.Certificate) + "\" " + Thumbprint(*job.Certificate)
                             : std::string("\"")) +
            ", timestamp from " + server + " (" + DigestName(job.Options.TimestampDigest) + "), " +
            seconds + " s)";
    }
    WriteRunLine(line);
}

}  // namespace

TKvPrepareOptions PrepareOptionsOf(const TKvSigningOptions& options) {
    return {options.FileDigest, options.AppendSignature, nullptr, options.MsiExtendedSignature};
}

int SignOneFile(const std::string& fileToSign, const TKvSigningJob& job) {
    TKvPrepareOptions prepare = PrepareOptionsOf(job.Options);
    prepare.Hashing = job.Hashing;
    return SignPreparedFile(fileToSign, PrepareFileForSigning(fileToSign, prepare), job);
}

namespace {

// The lines for a file that could not be opened for signing; always 1.
int ReportOpenFailure(TFileLines& lines, TQoAuthenticodeSigner& signer,
                      const std::string& fileToSign, int opened) {
    // A journal that could not be dealt with is the reason, said in its own line.
    const bool journalInTheWay = !signer.RecoveryNote().empty();
    if (opened == AUTHENTICODE_ERROR_FILE_TOO_LARGE)
        lines.TooLarge();
    else if (!signer.RecoveryNote().empty())
        lines.Error("an interrupted signing could not be completed: " + signer.RecoveryNote());
    lines.Error("cannot open file for signing. Is it locked? - " + Hex8(opened));
    lines.Outcome().Code = opened;
    signer.CloseFile(false);
    if (opened == AUTHENTICODE_ERROR_BAD_PACKAGE && !signer.OpenFault().empty())
        lines.Error("is an installer package that cannot be signed: " + signer.OpenFault());
    else if (!signer.OpenFault().empty())
        lines.Error(signer.OpenFault());
    else if (const std::string words = OpenFailureWords(fileToSign, opened);
             !words.empty() && !journalInTheWay)
        lines.Error(words);
    return 1;
}

// The code and words for an opened file that cannot take the signature; code 0 when it can.
std::pair<int, std::string> PreparedFileFault(const TKvPreparedFile& prepared) {
    if (prepared.Nested != 0)
        return {prepared.Nested,
                "carries a signature that cannot take a nested one (it does not read as "
                "DER signed data); sign it without /as to replace it"};
    // The image could not be read whole: an unsigned file must not pass for a signed one.
    if (!prepared.Hashed)
        return {AUTHENTICODE_ERROR_IO,
                "could not be read whole (it changed while it was "
                "being read, or a read failed)"};
    return {0, {}};
}

// The servers to ask for a timestamp: the ones given, or the default one for the digest chosen.
std::vector<std::string> TimestampServersFor(const TKvSigningJob& job) {
    std::vector<std::string> servers = job.TimestampServers;
    if (servers.empty() && job.Options.TimestampDigest != acSHA256)
        servers.push_back(
            DefaultTimestampUrlFor(job.Options.TimestampDigest == acSHA512 ? "sha512" : "sha384"));
    return servers;
}

// Connects the timestamp handler to the run's transport, gate and record of its servers, and
// the signer to the handler; token keeps the last token obtained, for the run's report.
void ConnectTimestamps(TQoTimestampHandler& timestamps, TQoAuthenticodeSigner& signer,
                       ByteArray& token, const std::string& fileToSign, const TKvSigningJob& job) {
    timestamps.SetTransport(HttpTimestampTransport(job.Connection));
    timestamps.SetGate(job.Timestamps);
    timestamps.SetVerbose(job.Connection.SayWhichServer || job.Options.Verbosity == vbVerbose);
    // Several files at once: the run's record of its servers, and every line names its file.
    if (job.Health) {
        timestamps.SetHealth(job.Health);
        timestamps.SetSubject(fileToSign);
    }
    signer.SetOnTimestampNeeded([&timestamps, &token](TQoAuthenticodeSigner& sender,
                                                      const ByteArray& request, ByteArray& reply,
                                                      bool& succeeded) {
        timestamps.RequestTimestamp(request, reply, succeeded);
        if (!succeeded) return;
        token = reply;
        // The handler's client checked the token: the signer takes that check.
        sender.SupplyCheckedTimestamp(timestamps.LastCheck());
    });
    signer.SetTimestampDigestAlgorithm(job.Options.TimestampDigest);
}

// The key that signs this file: the job's, or in two steps the file's own one (the one that
// hands the digest out with /dg, or the one that takes the signature made of it with /di).
const TQoSigningKey* FileSigningKey(TQoAuthenticodeSigner& signer, const TKvSigningJob& job,
                                    const std::string& digestFile,
                                    std::optional<TQoExternalSigningKey>& fileKey) {
    const TKvTwoStep& twoStep = job.Options.TwoStep;
    if ((twoStep.Generate || twoStep.Ingest) && job.Certificate) {
        fileKey.emplace(twoStep.Generate ? DigestCaptureKey(*job.Certificate)
                                         : SignatureFileKey(*job.Certificate, digestFile));
        signer.SetSigningTimeIncluded(false);
        return &*fileKey;
    }
    return job.Key;
}

// Writes the digest /dg captured to its file; the file to sign stays as it is. The run's code.
int WriteCapturedDigest(const std::string& fileToSign, const std::string& digestFile,
                        const ByteArray& digest, const TKvSigningJob& job) {
    try {
        WriteDigestFile(digestFile, digest);
    } catch (const platform::EPlatformError& error) {
        WriteRunLine("Error : " + fileToSign + " cannot write its digest to \"" + digestFile +
                     "\": " + error.what());
        return 1;
    }
    if (job.Options.Verbosity != vbQuiet)
        WriteRunLine("Digest: " + fileToSign + " -> " + digestFile);
    return 0;
}

// Writes the signed file out, saying why when it cannot; the write's code, 0 once it is signed.
int WriteSignedFile(TFileLines& lines, TQoAuthenticodeSigner& signer) {
    int written = 0;
    platform::TQoInterruptDeferral deferral;
    try {
        written = signer.CloseFile(true);
    } catch (const EQoFileChangedError& e) {
        lines.Error("changed while it was being signed");
        written = e.ErrorCode();
    } catch (const EQoRestoreFailedError& e) {
        // Never the code of a file left as it was: this one is not.
        lines.Error(e.what() + std::string("; the next run on this file completes the signing"));
        written = e.ErrorCode();
    } catch (const EQoChangedDuringWriteError& e) {
        lines.Error(e.what() + std::string(": it does not hold the signed file; sign it again"));
        written = e.ErrorCode();
    } catch (const EKorvaneError& e) {
        // The journal that could not be written and the write that was undone say why.
        if (dynamic_cast<const EQoJournalError*>(&e) ||
            dynamic_cast<const EQoWriteUndoneError*>(&e))
            lines.Error(e.what());
        written = e.ErrorCode() != 0 ? e.ErrorCode() : AUTHENTICODE_ERROR_IO;
        // A file just below the limit whose new table would carry it past 4 GiB.
        if (written == AUTHENTICODE_ERROR_FILE_TOO_LARGE) lines.TooLarge();
    } catch (const platform::EPlatformError&) {
        written = AUTHENTICODE_ERROR_IO;
    }
    // Ctrl+C or a termination request during the write: the run ends with exit code 1 once the
    // write is over, and says first what the file now is.
    deferral.Release([&] {
        lines.Error(
            "the run was interrupted; " +
            (written == 0 ? std::string("the file is signed")
             : written == AUTHENTICODE_ERROR_RESTORE_FAILED
                 ? std::string("the file is half written, the next run on it completes the signing")
             : written == AUTHENTICODE_ERROR_CHANGED_DURING_WRITE
                 ? std::string("the file is not signed")
                 : std::string("the file is as it was")));
    });
    return written;
}

}  // namespace

int SignPreparedFile(const std::string& fileToSign, TKvPreparedFile prepared,
                     const TKvSigningJob& job) {
    TFileLines lines(fileToSign);
    const auto fail = [&](int code, std::string words) {
        lines.Code(code);
        if (!words.empty()) lines.Error(words);
        return 1;
    };
    TQoAuthenticodeSigner& signer = *prepared.Signer;
    if (prepared.Opened != 0) return ReportOpenFailure(lines, signer, fileToSign, prepared.Opened);
    if (auto [code, words] = PreparedFileFault(prepared); code != 0) {
        signer.CloseFile(false);
        return fail(code, std::move(words));
    }
    TQoTimestampHandler timestamps(TimestampServersFor(job));
    ByteArray token;  // the last token obtained, for the run's report
    ConnectTimestamps(timestamps, signer, token, fileToSign, job);
    const TKvAuthenticodeDigestAlgorithm digest = job.Options.FileDigest;
    const std::string digestFile = DigestFilePath(job.Options.TwoStep.Folder, fileToSign);
    std::optional<TQoExternalSigningKey> fileKey;
    const TQoSigningKey* key = FileSigningKey(signer, job, digestFile, fileKey);
    int signedResult = 0;
    try {
        // Without a key the signer gives its code for a certificate that has none.
        signedResult =
            key ? signer.AddSignature(job.Description, job.Url, digest, *key, true, true, true)
                : signer.AddSignature(job.Description, job.Url, digest, job.Certificate, true, true,
                                      true);
    } catch (const EQoDigestCaptured& e) {
        // /dg: the file stays as it is; the digest goes to its file.
        signer.CloseFile(false);
        return WriteCapturedDigest(fileToSign, digestFile, e.Digest(), job);
    } catch (const EQoDelegatedSignError& e) {
        // The file is untouched: nothing is written before the signature is in hand.
        WriteRunLine("Error : " + fileToSign + " was not signed: " + e.what());
        signer.CloseFile(false);
        return 1;
    }
    if (signedResult != 0) {
        signer.CloseFile(false);
        return fail(signedResult, SignatureFailureWords(signedResult, job));
    }
    if (job.ExtraCertificates)
        for (const auto& extra : *job.ExtraCertificates) signer.AddCertificate(*extra);
    if (const int written = WriteSignedFile(lines, signer); written != 0) {
        signer.CloseFile(false);
        return lines.Code(written);
    }
    ReportSigned(lines, job, timestamps.AnsweringServer(), timestamps.LastCheck().get(), token,
                 std::chrono::steady_clock::now() - prepared.Started);
    return 0;
}

namespace {

// Refuses a signer that cannot sign usefully, gives the expiry warning when it is due, and
// warns when its issuer is nowhere at hand; false after the refusal line.
bool SignerUsable(const TQoX509Certificate& signer, const TKvCertificateList& available,
                  const TKvKeyOptions& options) {
    if (const std::string reason = UnusableSignerReason(signer, platform::NowUtc());
        !reason.empty()) {
        WriteRunLine(reason);
        return false;
    }
    WarnIfCertificateExpiresSoon(signer);
    if (!options.Quiet && !IssuerAvailable(signer, available))
        WriteRunLine(MissingIssuerWarning(signer));
    return true;
}

}  // namespace

int WithPfxKey(const std::string& pfxFile, std::string_view password,
               const std::vector<std::string>& additionalCertificates, const TKvUseSigningKey& use,
               const TKvKeyOptions& options, std::string* noKeyReason) {
    // A PFX that cannot be opened raises the platform's error, which the top level reports.
    std::unique_ptr<TQoStream> pfx = platform::OpenFileStream(pfxFile, platform::fmOpenRead);
    // The size is checked before anything is read: a PFX above the reader's limit fails as a
    // PFX that does not read, without first taking the whole file into memory.
    const int64_t size = pfx->Size();
    ByteArray bytes;
    if (size > 0 && size <= asn1MaxBufferLength) bytes = pfx->ReadBytes(size);
    pfx.reset();
    TKvPfxSigner loaded =
        LoadPfxSigner(bytes, pfxFile, password, options.PasswordOrigin, options.Choice);
    if (!loaded.Problem.empty()) {
        for (const std::string& line : loaded.Problem) WriteRunLine(line);
        return 1;
    }
    if (noKeyReason) *noKeyReason = loaded.NoKeyReason;
    const TQoX509Certificate& certificate = *loaded.Contents.Certificate;
    TKvCertificateList& inPfx = loaded.Contents.Others;
    // The PFX's certificates that issue the signer go into the signature, so that a verifier
    // without the intermediates can build the chain; then those of /ac.
    TKvCertificateList extra = IssuerChain(certificate, inPfx);
    const size_t fromPfx = extra.size();
    TKvCertificateList& available = inPfx;
    if (!LoadAdditionalCertificates(additionalCertificates, extra, available)) return 1;
    for (size_t i = fromPfx; i < extra.size(); ++i) available.push_back(CopyCertificate(*extra[i]));
    if (!SignerUsable(certificate, available, options)) return 1;
    return use(certificate, loaded.Contents.Key.get(), extra);
}

namespace {

// For a key whose certificate came with it (a token, a store, a certificate file): the /sha1
// or /n choice must name that certificate; false after the line that says it does not.
bool ChoiceNames(const TQoX509Certificate& signer, const TKvKeyOptions& options,
                 const std::string& where) {
    if (!options.Choice.Given()) return true;
    std::string problem;
    if (ChooseSigner({&signer}, options.Choice, where, problem) >= 0) return true;
    WriteRunLine(problem);
    return false;
}

// The key's chain, then the /ac certificates, go into the signature; they and the /ac roots
// are the issuers at hand for the signer's checks, which come before use.
int UseWithChain(const TQoSigningKey& key, TKvCertificateList chain, TKvCertificateList extra,
                 TKvCertificateList roots, const TKvKeyOptions& options,
                 const TKvUseSigningKey& use) {
    for (auto& certificate : extra) chain.push_back(std::move(certificate));
    for (const auto& certificate : chain) roots.push_back(CopyCertificate(*certificate));
    if (!SignerUsable(key.Certificate(), roots, options)) return 1;
    return use(key.Certificate(), &key, chain);
}

}  // namespace

int WithTokenKey(TKvTokenKeyRequest key, const std::vector<std::string>& additionalCertificates,
                 const TKvUseSigningKey& use, const TKvKeyOptions& options) {
    // The /ac files are read before the token is touched: a wrong path costs no PIN try.
    TKvCertificateList extra, roots;
    if (!LoadAdditionalCertificates(additionalCertificates, extra, roots)) return 1;
    if (key.DigestAlgorithm == 0) key.DigestAlgorithm = algSHA256;
    key.OnMessage = [](const std::string& line) { WriteRunLine(line); };
    if (options.Choice.Given())
        key.CertificateChosen = [choice = options.Choice](const TQoX509Certificate& certificate) {
            return SignerChoiceMatches(certificate, choice);
        };
    try {
        TQoTokenSigningKey token = OpenTokenSigningKey(key);
        // The key the URI names (and, of several, the choice) must have that certificate.
        if (!ChoiceNames(token.Certificate(), options, "the token for the key the URI names"))
            return 1;
        return UseWithChain(token, std::move(token.Chain), std::move(extra), std::move(roots),
                            options, use);
    } catch (const EQoPkcs11Error& e) {
        // The file was not written: the signer writes only once everything is in hand.
        WriteRunLine("Error, " + std::string(e.what()));
        return 1;
    }
}

int WithStoreKey(TKvStoreKeyRequest key, const std::vector<std::string>& additionalCertificates,
                 const TKvUseSigningKey& use, const TKvKeyOptions& options) {
    TKvCertificateList extra, roots;
    if (!LoadAdditionalCertificates(additionalCertificates, extra, roots)) return 1;
    try {
        TQoStoreSigningKey store = OpenStoreSigningKey(key);
        return UseWithChain(store, std::move(store.Chain), std::move(extra), std::move(roots),
                            options, use);
    } catch (const EQoStoreKeyError& e) {
        // The file was not written: the signer writes only once everything is in hand.
        WriteRunLine("Error, " + std::string(e.what()));
        return 1;
    }
}

namespace {

// A key held elsewhere, opened by open: the /ac files, the signer's choice and its checks, then
// use.
int WithDelegatedKey(const std::function<TQoExternalSigningKey()>& open,
                     const std::vector<std::string>& additionalCertificates,
                     const TKvUseSigningKey& use, const TKvKeyOptions& options) {
    TKvCertificateList extra, roots;
    if (!LoadAdditionalCertificates(additionalCertificates, extra, roots)) return 1;
    std::optional<TQoExternalSigningKey> key;
    try {
        key.emplace(open());
    } catch (const EQoDelegatedSignError& e) {
        WriteRunLine("Error, " + std::string(e.what()));
        return 1;
    }
    if (!ChoiceNames(key->Certificate(), options, "the certificate file")) return 1;
    return UseWithChain(*key, std::move(key->Chain), std::move(extra), std::move(roots), options,
                        use);
}

}  // namespace

int WithExternalSigner(const TKvExternalSignerRequest& signer,
                       const std::vector<std::string>& additionalCertificates,
                       const TKvUseSigningKey& use, const TKvKeyOptions& options) {
    return WithDelegatedKey([&] { return OpenExternalSigningKey(signer); }, additionalCertificates,
                            use, options);
}

int WithTwoStepKey(const std::string& certificateFile,
                   const std::vector<std::string>& additionalCertificates,
                   const TKvUseSigningKey& use, const TKvKeyOptions& options) {
    return WithDelegatedKey([&] { return OpenTwoStepKey(certificateFile); }, additionalCertificates,
                            use, options);
}

namespace {

// The single-file road: the file is opened and hashed while the key is made ready, and what
// that gave is said once the key is in hand (a key that fails leaves the file unsaid and
// untouched).
TKvUseSigningKey SignTheFile(const std::string& fileToSign, const std::string& description,
                             const std::string& url,
                             const std::vector<std::string>& timestampServers,
                             const TKvSigningOptions& options, const std::string* noKeyReason,
                             const TKvTimestampConnection& connection) {
    auto headStart = std::make_shared<TQoFileHeadStart>(fileToSign, PrepareOptionsOf(options));
    return [=](const TQoX509Certificate& certificate, const TQoSigningKey* key,
               const TKvCertificateList& extra) {
        TKvSigningJob job{&certificate, key, &extra, description, url, timestampServers};
        job.Options = options;
        if (noKeyReason) job.NoKeyReason = *noKeyReason;
        job.Connection = connection;
        return SignPreparedFile(fileToSign, headStart->Take(), job);
    };
}

}  // namespace

int SignFile(const std::string& fileToSign, const std::string& pfxFile,
             const std::string& description, const std::string& url, std::string_view password,
             const std::vector<std::string>& timestampServers,
             const std::vector<std::string>& additionalCertificates,
             const TKvSigningOptions& options, const TKvKeyOptions& keyOptions,
             const TKvTimestampConnection& connection) {
    std::string noKeyReason;
    return WithPfxKey(pfxFile, password, additionalCertificates,
                      SignTheFile(fileToSign, description, url, timestampServers, options,
                                  &noKeyReason, connection),
                      keyOptions, &noKeyReason);
}

int SignFileWithTokenKey(const std::string& fileToSign, TKvTokenKeyRequest key,
                         const std::string& description, const std::string& url,
                         const std::vector<std::string>& timestampServers,
                         const std::vector<std::string>& additionalCertificates,
                         const TKvSigningOptions& options, const TKvKeyOptions& keyOptions,
                         const TKvTimestampConnection& connection) {
    key.DigestAlgorithm = TokenDigestAlgorithm(options.FileDigest);
    return WithTokenKey(
        std::move(key), additionalCertificates,
        SignTheFile(fileToSign, description, url, timestampServers, options, nullptr, connection),
        keyOptions);
}

int SignFileWithStoreKey(const std::string& fileToSign, TKvStoreKeyRequest key,
                         const std::string& description, const std::string& url,
                         const std::vector<std::string>& timestampServers,
                         const std::vector<std::string>& additionalCertificates,
                         const TKvSigningOptions& options, const TKvKeyOptions& keyOptions,
                         const TKvTimestampConnection& connection) {
    return WithStoreKey(
        std::move(key), additionalCertificates,
        SignTheFile(fileToSign, description, url, timestampServers, options, nullptr, connection),
        keyOptions);
}

int SignFileWithExternalSigner(const std::string& fileToSign,
                               const TKvExternalSignerRequest& signer,
                               const std::string& description, const std::string& url,
                               const std::vector<std::string>& timestampServers,
                               const std::vector<std::string>& additionalCertificates,
                               const TKvSigningOptions& options, const TKvKeyOptions& keyOptions,
                               const TKvTimestampConnection& connection) {
    return WithExternalSigner(
        signer, additionalCertificates,
        SignTheFile(fileToSign, description, url, timestampServers, options, nullptr, connection),
        keyOptions);
}

}  // namespace tessary
