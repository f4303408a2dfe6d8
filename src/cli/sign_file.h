// The signing procedure behind the command line: signs the file in place with the PFX's
// certificate, has the signature timestamped, reports on the console and returns the exit code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "authenticode/image_digest.h"
#include "cli/file_head_start.h"
#include "cli/signer_choice.h"
#include "cli/timestamp_handler.h"
#include "cli/two_step_signing.h"
#include "pki/external/external_signing_key.h"
#include "pki/store/store_signing_key.h"
#include "pki/token/token_signing_key.h"
#include "util/counting_gate.h"
#include "util/date_time.h"

namespace tessary {

// The algorithm constant a token must sign with for the file digest.
int TokenDigestAlgorithm(TKvAuthenticodeDigestAlgorithm digest);

// Whether the expiry warning is due: now + 720 hours lies after validTo on another calendar day.
bool CertificateExpiresSoon(TDateTime now, TDateTime validTo);
// Prints the expiry warning when it is due.
void WarnIfCertificateExpiresSoon(const TQoX509Certificate& certificate);

// How much a run says: only errors (/q), one line per file and the certificate (the default
// for several files), or also the certificate, the timestamp server and the time taken (/v).
enum TKvVerbosity : int { vbQuiet = 0, vbNormal = 1, vbVerbose = 2 };

// The choices of a run beyond the key and the texts.
struct TKvSigningOptions {
    TKvAuthenticodeDigestAlgorithm FileDigest = acSHA256;       // /fd
    TKvAuthenticodeDigestAlgorithm TimestampDigest = acSHA256;  // /td
    // /as: the new signature is nested in the file's first one instead of replacing it.
    bool AppendSignature = false;
    // /msi-dse: an installer package also gets the pre-hash of its metadata beside the
    // signature; other formats take no notice.
    bool MsiExtendedSignature = false;
    TKvVerbosity Verbosity = vbNormal;
    // /dg or /di: the step of a signature made elsewhere, whose signed attributes then carry
    // no signing time (both steps must make the same ones).
    TKvTwoStep TwoStep{};
};

// How the key is found besides its file or token: which certificate (/sha1, /n), where the
// password came from (said when it is refused), and whether warnings are said.
struct TKvKeyOptions {
    TKvSignerChoice Choice;
    TKvPasswordOrigin PasswordOrigin = poCommandLine;
    bool Quiet = false;
};

// What every file of a run is signed with: the certificate and its key, loaded once, and what
// each signature carries besides.
struct TKvSigningJob {
    const TQoX509Certificate* Certificate = nullptr;
    // The certificate's key; none when it has no usable one (the signer then says so).
    const TQoSigningKey* Key = nullptr;
    const TKvCertificateList* ExtraCertificates = nullptr;
    std::string Description;
    std::string Url;
    // Asked in order; the build's default server when empty.
    std::vector<std::string> TimestampServers;
    // When several files are signed at once, the gates that bound those being hashed and the
    // timestamp requests in flight; none for a single file.
    TQoCountingGate* Hashing = nullptr;
    TQoCountingGate* Timestamps = nullptr;
    TKvSigningOptions Options{};
    // Why the certificate has no usable private key, said after the signer's code for it.
    std::string NoKeyReason{};
    // How the timestamp servers are reached (time limits, proxy, whether to say which is asked).
    TKvTimestampConnection Connection{};
    // In a run of several files, what it has learnt of its servers; none for a single file.
    TQoServerHealth* Health = nullptr;
};

// Signs one file in place with the job's key, under the rules of SignFile below, without the
// expiry warning (which a run gives once). 0 when signed, else 1 after the file's error line
// (a key held elsewhere that gives no valid signature included: the line says why).
// Errors of a key on a token (EQoPkcs11Error) pass to the caller.
int SignOneFile(const std::string& file, const TKvSigningJob& job);
// The same for a file opened and hashed ahead (file_head_start.h): what opening or hashing it
// gave is said only now, once the key is in hand.
int SignPreparedFile(const std::string& file, TKvPreparedFile prepared, const TKvSigningJob& job);
// The options a file of the run is prepared with.
TKvPrepareOptions PrepareOptionsOf(const TKvSigningOptions& options);

// Given the certificate, its key (none when it has no usable one) and the further
// certificates, signs and returns the exit code.
using TKvUseSigningKey =
    std::function<int(const TQoX509Certificate& certificate, const TQoSigningKey* key,
                      const TKvCertificateList& extra)>;
// Loads the PFX with its password and the /ac files, once, and hands them to use; the extra
// certificates are the PFX's chain for the signer, up to but not including a self-signed root,
// then those of the /ac files. Returns 1 after the error lines when the PFX does not open (the
// platform's error is raised when the file cannot be opened at all), the chosen certificate is
// not there, cannot sign usefully (expired, not yet valid, not for code signing), or an /ac
// file does not read, else what use returns. Before use it gives the expiry warning when due,
// and a warning when the signer's issuer is neither in the PFX nor among the /ac certificates.
// noKeyReason receives why the certificate has no usable key, when it has none.
int WithPfxKey(const std::string& pfxFile, std::string_view password,
               const std::vector<std::string>& additionalCertificates, const TKvUseSigningKey& use,
               const TKvKeyOptions& options = {}, std::string* noKeyReason = nullptr);
// The same with a key on a PKCS#11 token, opened with one login; its errors, and those of
// the token while use signs, are one "Error, ..." line each, and the result is 1. The extra
// certificates are the chain the token or the certificate file holds for the signer, up to but
// not including the root, then those of the /ac files.
int WithTokenKey(TKvTokenKeyRequest key, const std::vector<std::string>& additionalCertificates,
                 const TKvUseSigningKey& use, const TKvKeyOptions& options = {});
// The same with a key of the Windows certificate store or of a named provider: the extra
// certificates are the store's issuers of the signer (none when /ac files are given), then
// those of the /ac files.
int WithStoreKey(TKvStoreKeyRequest key, const std::vector<std::string>& additionalCertificates,
                 const TKvUseSigningKey& use, const TKvKeyOptions& options = {});

// The same with a key a signer command holds: the certificate file read and the command bound
// to its key; a command that does not split or a certificate that does not read is one
// "Error, ..." line and the result 1. The extra certificates are the certificate file's chain
// for the signer, then those of the /ac files. A failed signature is the file's own error.
int WithExternalSigner(const TKvExternalSignerRequest& signer,
                       const std::vector<std::string>& additionalCertificates,
                       const TKvUseSigningKey& use, const TKvKeyOptions& options = {});

// The same for the two steps of /dg and /di: the certificate of the /c file, whose key each
// file replaces with its own (see two_step_signing.h).
int WithTwoStepKey(const std::string& certificateFile,
                   const std::vector<std::string>& additionalCertificates,
                   const TKvUseSigningKey& use, const TKvKeyOptions& options = {});

// Signs fileToSign in place. The file is written only once the new signature and its timestamp
// are in hand, and only if it is still the file that was opened: any failure before leaves it
// byte-identical, an old signature included. The final write goes through a journal (a crash
// leaves a state the next run completes) and a failed one puts every byte back, or says that
// it could not (00002417). Returns 0 when signed, else 1 after its message.
// timestampServers: asked in order; the build's default server when empty.
// additionalCertificates: files (PEM, DER, PKCS#7) whose certificates join the signature,
// self-signed roots left out.
int SignFile(const std::string& fileToSign, const std::string& pfxFile,
             const std::string& description, const std::string& url, std::string_view password,
             const std::vector<std::string>& timestampServers = {},
             const std::vector<std::string>& additionalCertificates = {},
             const TKvSigningOptions& options = {}, const TKvKeyOptions& keyOptions = {},
             const TKvTimestampConnection& connection = {});

// The same with a key on a PKCS#11 token: the key (its URI, module, PIN and certificate file)
// is opened first, with one login; its errors are one "Error, ..." line each. The signature
// carries the chain the token or the certificate file holds for the signer, up to but not
// including the root, and the certificates of additionalCertificates.
int SignFileWithTokenKey(const std::string& fileToSign, TKvTokenKeyRequest key,
                         const std::string& description, const std::string& url,
                         const std::vector<std::string>& timestampServers,
                         const std::vector<std::string>& additionalCertificates,
                         const TKvSigningOptions& options = {},
                         const TKvKeyOptions& keyOptions = {},
                         const TKvTimestampConnection& connection = {});

// The same with a key of the certificate store or of a named provider (WithStoreKey).
int SignFileWithStoreKey(const std::string& fileToSign, TKvStoreKeyRequest key,
                         const std::string& description, const std::string& url,
                         const std::vector<std::string>& timestampServers,
                         const std::vector<std::string>& additionalCertificates,
                         const TKvSigningOptions& options = {},
                         const TKvKeyOptions& keyOptions = {},
                         const TKvTimestampConnection& connection = {});
// The same with a key a signer command holds (WithExternalSigner).
int SignFileWithExternalSigner(const std::string& fileToSign,
                               const TKvExternalSignerRequest& signer,
                               const std::string& description, const std::string& url,
                               const std::vector<std::string>& timestampServers,
                               const std::vector<std::string>& additionalCertificates,
                               const TKvSigningOptions& options = {},
                               const TKvKeyOptions& keyOptions = {},
                               const TKvTimestampConnection& connection = {});

}  // namespace tessary
