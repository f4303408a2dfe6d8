// The TessaryCMD run: command-line options, the usage text, the file check, the hand-over to
// SignFile and the top-level handler that turns errors into one console line and exit code 1.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "authenticode/image_digest.h"
#include "cli/command_line.h"
#include "cli/timestamp_connection.h"
#include "util/secure_allocator.h"

namespace tessary {

// The longest /xt allows, in seconds.
inline constexpr int kMaxSignerSeconds = 3600;

// The settings collected from the command line.
struct TKvSignSettings {
    std::string FileToSign;
    std::string PfxFile;
    std::string Description;
    std::string Url;
    // Wiped whenever the settings go, on every exit of the run.
    SecureString Password;
    // Timestamp servers from /tr, in the order given (any number of them).
    std::vector<std::string> TimestampServers;
    // /k: the PKCS#11 URI of a key on a token; it may carry the PIN, hence the wiping storage.
    SecureString TokenKey;
    // /km: the PKCS#11 module of that token.
    std::string TokenModule;
    // /c: the signer's certificate, for a key on a token.
    std::string CertificateFile;
    // /ac: files whose certificates join the signature, in the order given.
    std::vector<std::string> AdditionalCertificates;
    // Whether /p was given (its value may be empty), and the argument of /pf ("-" for standard
    // input) when that was given: a password may come one way only.
    bool PasswordGiven = false;
    bool PasswordFileGiven = false;
    std::string PasswordFile{};
    // The file arguments (see FileArguments), in order; wiping storage, since a lone last
    // argument may be the password ("/p secret" with no file).
    std::vector<SecureString> FileNames{};
    // /fl: list files whose paths are signed too, in the order given.
    std::vector<std::string> FileLists{};
    // /tc: how many timestamp requests may be in flight at once, as given.
    std::optional<std::string> TimestampConcurrency{};
    // /fd and /td as given (empty when not given).
    std::string FileDigest{};
    std::string TimestampDigest{};
    // /as: nest the new signature in the first one instead of replacing it.
    bool AppendSignature = false;
    // /msi-dse: an installer package also gets the pre-hash of its metadata
    // (\005MsiDigitalSignatureEx) beside its signature.
    bool MsiExtendedSignature = false;
    // /sha1 and /n: which certificate signs.
    std::string Thumbprint{};
    std::string SubjectName{};
    // The certificate store: /a (the certificate valid longest), /s (the store, "My" by
    // default) and /sm (the machine's store); /csp and /kc name a provider and key container
    // for the certificate file of /f.
    bool StoreAutomatic = false;
    std::string StoreName{};
    bool MachineStore = false;
    std::string KeyProvider{};
    std::string KeyContainer{};
    // /v and /q.
    bool Verbose = false;
    bool Quiet = false;
    // /json: the run's lines as JSON objects.
    bool Json = false;
    // The line that refuses the command line (an unknown or unsupported option, a missing
    // value); empty when there is none.
    std::string Refusal{};
    // /tt, /tp and /tpf: how the timestamp servers are reached.
    TKvConnectionOptions Connection{};
    // What they come to, once checked.
    TKvTimestampConnection TimestampConnection{};
    // /xs: the command that signs each digest (with /c the signer's certificate).
    std::string SignerCommand{};
    // /xt: the seconds the command may take for one signature, as given.
    std::optional<std::string> SignerTimeLimit{};
    // /dg and /di: the folder of the digests to sign and of their signatures.
    std::optional<std::string> DigestFolder{};
    std::optional<std::string> IngestFolder{};
    // /ds: the file arguments are digest files of /dg, to be signed with the key.
    bool SignDigests = false;
};

// Reads the options /d, /du, /f, /p, /pf, /tr, /k, /km, /c, /ac, /tc, /tt, /tp, /tpf, /fl, /fd,
// /td, /sha1, /n, /s, /csp, /kc, /a, /sm, /v, /q, /as, /json, /xs, /xt, /dg, /di and /ds (exact,
// case-sensitive) from every argument of the command line; a repeated option keeps its last
// value, except /tr, /ac and /fl, whose values all count. Then the file arguments, and the
// refusal of a misused option word. "sign" as the first word is passed over. FileToSign is left
// empty, and so is Password for /pf (it is read once the files are known).
TKvSignSettings ParseOptions(TKvCommandLineText commandLine);
// The same over the arguments after the program name.
TKvSignSettings ParseOptions(const std::vector<SecureString>& arguments);

// The usage text, one entry per line.
std::vector<std::string> UsageLines();
// The answer to /? (and /h, -h, --help): the usage text, then the options beyond it.
std::vector<std::string> HelpLines();
// The number of timestamp requests at a time that /tc gives (1 to 64); nothing when the value
// is anything else.
std::optional<int> ParseTimestampConcurrency(const std::string& value);
// The /xt value: whole seconds from 1 to 3600; nothing for anything else.
std::optional<int> ParseSignerTimeLimit(const std::string& value);
// The message when the password comes more than one way (/p and /pf).
constexpr const char* kPasswordTwiceMessage =
    "Error, the password is given more than once (use one of /p and /pf)";

// The digest algorithm /fd or /td names (sha256, sha384, sha512, case ignored); nothing after
// setting refusal to the line that says why not.
std::optional<TKvAuthenticodeDigestAlgorithm> ParseDigestOption(const std::string& option,
                                                                const std::string& value,
                                                                std::string& refusal);

// The whole run over the process's command line; returns the exit code.
int RunTessaryCmd();

}  // namespace tessary
