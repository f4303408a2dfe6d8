#include "cli/tessary_cmd.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "cli/batch_signing.h"
#include "cli/command_line.h"
#include "cli/file_list.h"
#include "cli/files_to_sign.h"
#include "cli/option_words.h"
#include "cli/password_source.h"
#include "cli/product_info.h"
#include "cli/run_lines.h"
#include "cli/sign_file.h"
#include "cli/timestamp_handler.h"
#include "platform/cert_store.h"
#include "platform/platform.h"
#include "util/secure_memory.h"
#include "util/text.h"

namespace tessary {

TKvSignSettings ParseOptions(TKvCommandLineText commandLine) {
    return ParseOptions(SecureArgumentsUtf8(commandLine));
}

namespace {

// What an option does to the settings with the argument after it (empty after the last one).
struct TOptionRule {
    const char* Name;
    void (*Apply)(TKvSignSettings& settings, const SecureString& value);
};

using S = TKvSignSettings;
using V = const SecureString&;
constexpr TOptionRule kOptionRules[] = {
    {"/tr", [](S& s, V v) { s.TimestampServers.emplace_back(v); }},
    {"/p",
     [](S& s, V v) {
         s.Password = v;
         s.PasswordGiven = true;
     }},
    {"/pf",
     [](S& s, V v) {
         s.PasswordFile = v;
         s.PasswordFileGiven = true;
     }},
    {"/k", [](S& s, V v) { s.TokenKey = v; }},
    {"/ac", [](S& s, V v) { s.AdditionalCertificates.emplace_back(v); }},
    {"/fl", [](S& s, V v) { s.FileLists.emplace_back(v); }},
    {"/tc", [](S& s, V v) { s.TimestampConcurrency = std::string(v); }},
    {"/ds", [](S& s, V) { s.SignDigests = true; }},
    {"/v", [](S& s, V) { s.Verbose = true; }},
    {"/q", [](S& s, V) { s.Quiet = true; }},
    {"/a", [](S& s, V) { s.StoreAutomatic = true; }},
    {"/sm", [](S& s, V) { s.MachineStore = true; }},
    {"/as", [](S& s, V) { s.AppendSignature = true; }},
    {"/msi-dse", [](S& s, V) { s.MsiExtendedSignature = true; }},
    {"/json", [](S& s, V) { s.Json = true; }},
    {"/dg", [](S& s, V v) { s.DigestFolder = std::string(v); }},
    {"/di", [](S& s, V v) { s.IngestFolder = std::string(v); }},
    {"/xt", [](S& s, V v) { s.SignerTimeLimit = std::string(v); }},
    {"/tt", [](S& s, V v) { s.Connection.ExchangeSeconds = std::string(v); }},
    {"/tp", [](S& s, V v) { s.Connection.Proxy = v; }},
    {"/tpf", [](S& s, V v) { s.Connection.ProxyPasswordFile = std::string(v); }},
    {"/d", [](S& s, V v) { s.Description = v; }},
    {"/f", [](S& s, V v) { s.PfxFile = v; }},
    {"/du", [](S& s, V v) { s.Url = v; }},
    {"/km", [](S& s, V v) { s.TokenModule = v; }},
    {"/c", [](S& s, V v) { s.CertificateFile = v; }},
    {"/fd", [](S& s, V v) { s.FileDigest = v; }},
    {"/td", [](S& s, V v) { s.TimestampDigest = v; }},
    {"/sha1", [](S& s, V v) { s.Thumbprint = v; }},
    {"/n", [](S& s, V v) { s.SubjectName = v; }},
    {"/s", [](S& s, V v) { s.StoreName = v; }},
    {"/csp", [](S& s, V v) { s.KeyProvider = v; }},
    {"/kc", [](S& s, V v) { s.KeyContainer = v; }},
    {"/xs", [](S& s, V v) { s.SignerCommand = v; }},
};

}  // namespace

TKvSignSettings ParseOptions(const std::vector<SecureString>& given) {
    // "sign" first is the other tool's verb: the same as without it.
    const bool verb = given.size() > 1 && given.front() == "sign";
    const std::vector<SecureString> arguments(given.begin() + (verb ? 1 : 0), given.end());
    TKvSignSettings settings;
    // Every argument is examined, option values included: "/d /p x" makes "/p" the description
    // and then x the password. Any argument may be the password, so all are kept in wiping
    // storage and only the values of the other options are copied out.
    for (size_t i = 0; i < arguments.size(); ++i) {
        for (const TOptionRule& rule : kOptionRules) {
            if (arguments[i] != rule.Name) continue;
            rule.Apply(settings, i + 1 < arguments.size() ? arguments[i + 1] : SecureString());
            break;
        }
    }
    settings.FileNames = FileArguments(arguments, !settings.FileLists.empty());
    settings.Refusal = RefuseMisusedOptions(given, given.size() - settings.FileNames.size());
    return settings;
}

std::optional<TKvAuthenticodeDigestAlgorithm> ParseDigestOption(const std::string& option,
                                                                const std::string& value,
                                                                std::string& refusal) {
    std::string lower = value;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "sha256") return acSHA256;
    if (lower == "sha384") return acSHA384;
    if (lower == "sha512") return acSHA512;
    if (lower == "sha1")
        refusal = "Error, " + option +
                  " sha1 is refused: SHA-1 signatures and timestamps are no longer trusted "
                  "(use sha256, sha384 or sha512)";
    else
        refusal = "Error, " + option + " takes sha256, sha384 or sha512, not \"" + value + "\"";
    return std::nullopt;
}

std::optional<int> ParseTimestampConcurrency(const std::string& value) {
    if (value.size() > 2) return std::nullopt;
    const std::optional<uint32_t> number = DecimalValue(value, kMaxTimestampConcurrency + 1);
    if (!number || *number < 1 || *number > kMaxTimestampConcurrency) return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<int> ParseSignerTimeLimit(const std::string& value) {
    if (value.size() > 4) return std::nullopt;
    const std::optional<uint32_t> number = DecimalValue(value, kMaxSignerSeconds + 1);
    if (!number || *number < 1 || *number > kMaxSignerSeconds) return std::nullopt;
    return static_cast<int>(*number);
}

namespace {

// The signer-command road: /xs names the command, /c the certificate, /xt its time; false after
// the message when another key is given too or /xt does not read.
bool ExternalSignerRequest(const TKvSignSettings& settings, TKvExternalSignerRequest& signer) {
    if (!settings.PfxFile.empty() || !settings.TokenKey.empty()) {
        WriteRunLine(
            "Error, /xs cannot be used with /f or /k: sign with one key, a PFX file, a key on a "
            "token or a signer command");
        return false;
    }
    signer.Command = settings.SignerCommand;
    signer.CertificateFile = settings.CertificateFile;
    if (settings.SignerTimeLimit) {
        const std::optional<int> seconds = ParseSignerTimeLimit(*settings.SignerTimeLimit);
        if (!seconds) {
            WriteRunLine(
                "Error, /xt takes the seconds the signer command may take for one signature, "
                "from 1 to " +
                std::to_string(kMaxSignerSeconds));
            return false;
        }
        signer.TimeLimit = std::chrono::seconds(*seconds);
    }
    return true;
}

// The token road: /k names the key, /km its module, /p its PIN and /c its certificate; false
// after the message when /f is given too.
bool TokenKeyRequest(const TKvSignSettings& settings, TKvTokenKeyRequest& key) {
    if (!settings.PfxFile.empty()) {
        WriteRunLine(
            "Error, /f and /k cannot be used together: sign with a PFX file or with a key on a "
            "token");
        return false;
    }
    key.Uri = settings.TokenKey;
    key.ModulePath = settings.TokenModule;
    if (!settings.Password.empty()) key.Pin = settings.Password;
    key.CertificateFile = settings.CertificateFile;
    return true;
}

// Whether the key comes from the certificate store or a named provider: /csp or /kc, or a
// store option (/sha1, /n, /a, /s, /sm) without a PFX file or a token key.
bool UsesStoreKey(const TKvSignSettings& settings) {
    if (!settings.KeyProvider.empty() || !settings.KeyContainer.empty()) return true;
    const bool storeOption = !settings.Thumbprint.empty() || !settings.SubjectName.empty() ||
                             settings.StoreAutomatic || !settings.StoreName.empty() ||
                             settings.MachineStore;
    // A signer command or the two steps bring their own key.
    const bool otherKey = !settings.SignerCommand.empty() || settings.DigestFolder ||
                          settings.IngestFolder || settings.SignDigests;
    return storeOption && !otherKey && settings.PfxFile.empty() && settings.TokenKey.empty();
}

// The line that refuses the store road here, or its options misused; empty when none.
std::string StoreRoadRefusal(const TKvSignSettings& settings) {
    if (const std::string missing = platform::CertificateStoresMissing(); !missing.empty())
        return "Error, " + missing;
    if (!settings.TokenKey.empty())
        return "Error, /csp and /kc cannot be used with /k: name a key container or a token key";
    if (settings.KeyProvider.empty() != settings.KeyContainer.empty())
        return "Error, /csp and /kc go together: the provider and its key container";
    return {};
}

TKvStoreKeyRequest StoreKeyRequest(const TKvSignSettings& settings) {
    TKvStoreKeyRequest key;
    key.Thumbprint = settings.Thumbprint;
    key.Subject = settings.SubjectName;
    key.Automatic = settings.StoreAutomatic;
    if (!settings.StoreName.empty()) key.Location.Name = settings.StoreName;
    key.Location.Machine = settings.MachineStore;
    key.Provider = settings.KeyProvider;
    key.Container = settings.KeyContainer;
    key.CertificateFile =
        settings.CertificateFile.empty() ? settings.PfxFile : settings.CertificateFile;
    // A PIN for providers that take one; none asks the provider to prompt, as it does.
    if (!settings.Password.empty()) key.Pin = settings.Password;
    key.StoreChain = settings.AdditionalCertificates.empty();
    return key;
}

int SignWithTokenKey(const TKvSignSettings& settings, const TKvSigningOptions& options,
                     const TKvKeyOptions& keyOptions) {
    TKvTokenKeyRequest key;
    if (!TokenKeyRequest(settings, key)) return 1;
    return SignFileWithTokenKey(settings.FileToSign, key, settings.Description, settings.Url,
                                settings.TimestampServers, settings.AdditionalCertificates, options,
                                keyOptions, settings.TimestampConnection);
}

// The one file of the command line, signed with the key use is given; it is hashed while the
// key is made ready.
TKvUseSigningKey SignTheFileOf(const TKvSignSettings& settings, const TKvSigningOptions& options) {
    auto headStart =
        std::make_shared<TQoFileHeadStart>(settings.FileToSign, PrepareOptionsOf(options));
    return
        [&settings, options, headStart](const TQoX509Certificate& certificate,
                                        const TQoSigningKey* key, const TKvCertificateList& extra) {
            TKvSigningJob job{&certificate,         key,          &extra,
                              settings.Description, settings.Url, settings.TimestampServers};
            job.Options = options;
            job.Connection = settings.TimestampConnection;
            return SignPreparedFile(settings.FileToSign, headStart->Take(), job);
        };
}

int SignWithExternalSigner(const TKvSignSettings& settings, const TKvSigningOptions& options,
                           const TKvKeyOptions& keyOptions) {
    TKvExternalSignerRequest signer;
    if (!ExternalSignerRequest(settings, signer)) return 1;
    return SignFileWithExternalSigner(
        settings.FileToSign, signer, settings.Description, settings.Url, settings.TimestampServers,
        settings.AdditionalCertificates, options, keyOptions, settings.TimestampConnection);
}

}  // namespace

std::vector<std::string> UsageLines() {
    return {
        "",
        std::string("Usage : ") + kProductExeName + " [options] <file-to-sign>",
        "",
        "Options : ",
        "",
        "/d <desc>  Provide a description of the signed file.",
        "",
        "/du <URL>  Provide a URL with more information about the signed file.",
        "",
        "/f <PFX File>  Provide the path and name of your PFX file.",
        "",
        "/p <PFX Password>  Provide the password for your PFX file (if encrypted).",
        "",
        "Description and URL are optional but recommended.",
        "",
        "PFX Password can only be blank if the PFX file is not protected.",
        "",
        "Remember to use the full paths to the file to sign and PFX file ",
        "and to surrond any path names that contain spaces with a double quote.",
        "",
        "All signatures are automatically timestamped by the Comodo timestamp server",
        "",
        "For more information (including the license agreement), visit",
        kProductInfoUrl,
        "",
    };
}

std::vector<std::string> HelpLines() {
    // Each paragraph, and an empty line after it.
    const std::vector<std::string> paragraphs = {
        "More options : ",
        "/tr <URL>  Ask this RFC 3161 timestamp server (http: only); give it several times to "
        "name servers asked in turn.",
        "/pf <file>  Read the PFX password or token PIN from the first line of a file; "
        "/pf - reads it from standard input.",
        "/k \"<pkcs11 URI>\"  Sign with the key on a PKCS#11 token, named by its RFC 7512 URI.",
        "/km <module>  The PKCS#11 module that reaches the token.",
        "/c <certificate file>  The signer certificate, from a file.",
        "/xs \"<command> <arguments>\"  Sign with a key held elsewhere: the command gets each "
        "digest in hex on standard input (" +
            std::string(kSignerDigestVariable) + " and " + kSignerKeyTypeVariable +
            " name the digest and the key type) and prints the signature; /c gives the "
            "certificate. The command is run directly, never through a shell.",
        "/xt <seconds>  The time the /xs command may take for one signature (1 to 3600, "
        "default 60).",
        "/dg <folder>  Write the digest each file's signature needs to <folder>\\<file>.dig "
        "(Base64) and sign nothing; /c gives the certificate of the key that will sign them.",
        "/ds  Sign the digest files of /dg named on the command line with the key of /f or /k, "
        "each into <file>.signed.",
        "/di <folder>  Sign each file with <folder>\\<file>.dig.signed, the signature made "
        "elsewhere of its .dig, given with the same /c, /d, /du and /fd as /dg.",
        "/ac <certificates file>  Additional certificates of the chain.",
        "/fl <list file>  Sign the files named in a list file too, one path a line (UTF-8).",
        "/tc <n>  When signing several files, ask for at most n timestamps at a time (1 to 64, "
        "default 4).",
        "/fd <alg>  The file digest: sha256 (default), sha384 or sha512 (sha1 is refused).",
        "/td <alg>  The timestamp digest: sha256 (default), sha384 or sha512.",
        "/as  Append the new signature, nested in the file's first one, instead of replacing it.",
        "/msi-dse  An installer package also gets the pre-hash of its metadata "
        "(MsiDigitalSignatureEx).",
        "/sha1 <hash>  Sign with the certificate of this SHA-1 thumbprint (PFX or token).",
        "/n <name>  Sign with the certificate whose subject contains this name.",
        "/a, /s <store>, /sm  (Windows) Sign with a certificate of the certificate store: "
        "without /f and /k, /sha1 and /n choose in the user's store (/s names it, My by "
        "default; /sm takes the machine's), and /a takes the one valid longest.",
        "/csp <provider> /kc <container>  (Windows) Sign with the key of this CSP or key "
        "storage provider and key container, for the certificate file of /f.",
        "/v  One line per file signed: certificate, timestamp server, time taken.",
        "/q  Nothing but errors.",
        "/json  Every line as one JSON object: per file {\"file\", \"ok\", \"signer\", "
        "\"thumbprint\", \"digest\", \"server\", \"timestamp\"} or {\"file\", \"ok\": false, "
        "\"code\", \"reason\"}, other lines {\"message\"}.",
        "sign as the first word changes nothing; /t (legacy timestamps) and the other signing "
        "tool's options not offered here are refused with a line saying so.",
        "/tt <seconds>  Time allowed for one timestamp exchange, connection and answer (1 to "
        "3600, default 60).",
        "/tp <URL>  Reach the timestamp servers through this HTTP proxy "
        "(http://[user[:password]@]host[:port]); /tp \"\" goes direct.",
        "/tpf <file>  Read the proxy password from the first line of a file (- for standard "
        "input).",
        "Several files to sign may end the command line; each is signed on its own, with one "
        "load of the key.",
        "Environment : ",
        std::string(kPasswordVariable) +
            "  The PFX password or token PIN when neither /p nor /pf is given.",
        "http_proxy, HTTP_PROXY  The HTTP proxy when /tp is not given; no_proxy, NO_PROXY the "
        "hosts reached directly (names, .domains, addresses, * for all).",
        "Without /tr the timestamp server is " + DefaultTimestampUrl(),
        "/? or --help shows this text; --version shows the version and source revision.",
    };
    std::vector<std::string> lines = UsageLines();
    for (const std::string& paragraph : paragraphs) {
        lines.push_back(paragraph);
        lines.push_back("");
    }
    return lines;
}

namespace {

// Answers a command line of one word that asks for help or the version; false for any other.
bool AnswerInformationRequest(const SecureU16String& commandLine) {
    if (ArgumentCount(commandLine) != 1) return false;
    const std::string word = ArgumentTextUtf8(commandLine, 1);
    if (word == "/?" || word == "/h" || word == "-h" || word == "--help") {
        for (const auto& line : HelpLines()) WriteRunLine(line);
        return true;
    }
    if (word == "--version" || word == "/version") {
        WriteRunLine(VersionLine("TessaryCMD"));
        return true;
    }
    return false;
}

// The choices of /fd, /td, /as, /v, /q, /sha1 and /n; false after the line that refuses them.
bool ResolveSigningOptions(const TKvSignSettings& settings, TKvSigningOptions& options,
                           TKvKeyOptions& keyOptions) {
    std::string refusal;
    const auto digest = [&](const char* option, const std::string& value,
                            TKvAuthenticodeDigestAlgorithm& target) {
        if (value.empty()) return true;
        const auto parsed = ParseDigestOption(option, value, refusal);
        if (parsed) target = *parsed;
        return parsed.has_value();
    };
    if (!digest("/fd", settings.FileDigest, options.FileDigest) ||
        !digest("/td", settings.TimestampDigest, options.TimestampDigest)) {
        WriteRunLine(refusal);
        return false;
    }
    if (settings.Verbose && settings.Quiet) {
        WriteRunLine("Error, /v and /q cannot be used together");
        return false;
    }
    if (!settings.Thumbprint.empty() && !ThumbprintReads(settings.Thumbprint)) {
        WriteRunLine(
            "Error, /sha1 takes the certificate's SHA-1 thumbprint, 40 "
            "hexadecimal digits, not \"" +
            settings.Thumbprint + "\"");
        return false;
    }
    if (settings.DigestFolder || settings.IngestFolder) {
        if (settings.DigestFolder && settings.IngestFolder) {
            WriteRunLine(
                "Error, /dg and /di are two runs: write the digests with /dg, sign them "
                "elsewhere, then give their folder to /di");
            return false;
        }
        if (!settings.PfxFile.empty() || !settings.TokenKey.empty() ||
            !settings.SignerCommand.empty()) {
            WriteRunLine(
                "Error, /dg and /di sign with a key held elsewhere: give its certificate with /c, "
                "not /f, /k or /xs");
            return false;
        }
        const std::string& folder =
            settings.DigestFolder ? *settings.DigestFolder : *settings.IngestFolder;
        if (const auto state = platform::PathState(folder); !state || state->Regular) {
            WriteRunLine("Error, the folder \"" + folder + "\" of " +
                         (settings.DigestFolder ? "/dg" : "/di") + " does not exist");
            return false;
        }
        options.TwoStep = {settings.DigestFolder.has_value(), settings.IngestFolder.has_value(),
                           folder};
    }
    options.AppendSignature = settings.AppendSignature;
    options.MsiExtendedSignature = settings.MsiExtendedSignature;
    options.Verbosity = settings.Verbose ? vbVerbose : settings.Quiet ? vbQuiet : vbNormal;
    keyOptions.Choice = {settings.Thumbprint, settings.SubjectName};
    keyOptions.Quiet = settings.Quiet;
    return true;
}

// The password from /pf or TESSARY_PASSWORD when /p did not give it; false, after the message,
// when it came two ways.
bool ResolvePassword(TKvSignSettings& settings, TKvKeyOptions& keyOptions) {
    if (settings.PasswordGiven && settings.PasswordFileGiven) {
        WriteRunLine(kPasswordTwiceMessage);
        return false;
    }
    if (settings.PasswordFileGiven) {
        settings.Password = ReadPasswordFrom(settings.PasswordFile);
        keyOptions.PasswordOrigin = settings.PasswordFile == "-" ? poStandardInput : poFile;
    } else if (!settings.PasswordGiven) {
        keyOptions.PasswordOrigin = poNone;
        if (auto fromEnvironment = PasswordFromEnvironment()) {
            settings.Password = *fromEnvironment;
            keyOptions.PasswordOrigin = poEnvironment;
        }
    }
    // Read or not, the password leaves the environment: nothing started later inherits it.
    platform::ClearEnvironmentVariable(kPasswordVariable);
    return true;
}

// Several files (or a list, or a pattern): one key load, then every file on its own.
int SignSeveralFiles(TKvSignSettings& settings, const std::vector<std::string>& listed,
                     int timestampConcurrency, const TKvSigningOptions& options,
                     TKvKeyOptions keyOptions) {
    std::vector<std::string> names(settings.FileNames.begin(), settings.FileNames.end());
    const std::vector<TKvFileToSign> entries = CollectFilesToSign(names, listed);
    if (!ResolvePassword(settings, keyOptions)) return 1;
    std::string noKeyReason;
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [](const TKvFileToSign& e) { return e.Problem.empty(); });
    // Without a file to sign the key is not opened (no PIN is asked for nothing).
    if (first == entries.end()) {
        TKvSigningJob none;
        none.Options = options;
        return SignFiles(entries, none, timestampConcurrency);
    }
    // The first file is hashed while the key is made ready.
    TQoFileHeadStart headStart(first->Path, PrepareOptionsOf(options));
    const TKvUseSigningKey signAll = [&](const TQoX509Certificate& certificate,
                                         const TQoSigningKey* key,
                                         const TKvCertificateList& extra) {
        TKvSigningJob job{&certificate,         key,          &extra,
                          settings.Description, settings.Url, settings.TimestampServers};
        job.Options = options;
        job.NoKeyReason = noKeyReason;
        job.Connection = settings.TimestampConnection;
        return SignFiles(entries, job, timestampConcurrency, &headStart);
    };
    if (options.TwoStep.Generate || options.TwoStep.Ingest)
        return WithTwoStepKey(settings.CertificateFile, settings.AdditionalCertificates, signAll,
                              keyOptions);
    if (!settings.SignerCommand.empty()) {
        TKvExternalSignerRequest signer;
        if (!ExternalSignerRequest(settings, signer)) return 1;
        return WithExternalSigner(signer, settings.AdditionalCertificates, signAll, keyOptions);
    }
    if (UsesStoreKey(settings))
        return WithStoreKey(StoreKeyRequest(settings), settings.AdditionalCertificates, signAll,
                            keyOptions);
    if (settings.TokenKey.empty())
        return WithPfxKey(settings.PfxFile, settings.Password, settings.AdditionalCertificates,
                          signAll, keyOptions, &noKeyReason);
    TKvTokenKeyRequest key;
    if (!TokenKeyRequest(settings, key)) return 1;
    key.DigestAlgorithm = TokenDigestAlgorithm(options.FileDigest);
    return WithTokenKey(std::move(key), settings.AdditionalCertificates, signAll, keyOptions);
}

// /ds: the digest files named, signed with the key of /f or /k.
int SignDigests(TKvSignSettings& settings, const std::vector<std::string>& listed,
                TKvKeyOptions keyOptions) {
    std::vector<std::string> files;
    for (const SecureString& name : settings.FileNames) {
        // "/p secret" at the end leaves the password where a file would be: it is no file.
        if (settings.PasswordGiven && name == settings.Password) continue;
        const std::string text(name);
        if (auto expanded = platform::ExpandFilePattern(text))
            files.insert(files.end(), expanded->begin(), expanded->end());
        else
            files.push_back(text);
    }
    files.insert(files.end(), listed.begin(), listed.end());
    if (files.empty()) {
        WriteRunLine("Error, /ds signs the digest files of /dg: name them");
        return 1;
    }
    if (!settings.SignerCommand.empty() || settings.DigestFolder || settings.IngestFolder) {
        WriteRunLine(
            "Error, /ds signs digests with a PFX file or a key on a token (/f or /k), in a run "
            "of its own");
        return 1;
    }
    if (!ResolvePassword(settings, keyOptions)) return 1;
    const TKvUseSigningKey sign = [&files](const TQoX509Certificate&, const TQoSigningKey* key,
                                           const TKvCertificateList&) {
        return SignDigestFiles(files, key);
    };
    if (settings.TokenKey.empty())
        return WithPfxKey(settings.PfxFile, settings.Password, settings.AdditionalCertificates,
                          sign, keyOptions);
    TKvTokenKeyRequest key;
    if (!TokenKeyRequest(settings, key)) return 1;
    return WithTokenKey(std::move(key), settings.AdditionalCertificates, sign, keyOptions);
}

// The paths of the /fl lists, in order; false after the message when one cannot be used (one
// that cannot be opened raises the platform's error).
bool ReadFileLists(const TKvSignSettings& settings, std::vector<std::string>& listed) {
    for (const std::string& list : settings.FileLists) {
        try {
            for (std::string& path : ReadFileList(list)) listed.push_back(std::move(path));
        } catch (const EQoFileListError& e) {
            WriteRunLine("Error, cannot use the file list \"" + list + "\": " + e.what());
            return false;
        }
    }
    return true;
}

// After "No file to sign specified": what the last argument names, unless it may be a secret
// (the value of an option, or the password itself) or is an option word.
void SayWhyNoFile(const std::vector<SecureString>& arguments, const std::string& path,
                  const SecureString& password) {
    if (path.empty()) {
        WriteRunLine("Error, name the file to sign as the last argument");
        return;
    }
    const size_t count = arguments.size();
    if (count >= 2 &&
        IsOptionWord(std::string_view(arguments[count - 2].data(), arguments[count - 2].size())))
        return;
    if (std::string_view(path) == std::string_view(password.data(), password.size())) return;
    // An option word there ("app.exe /d") says nothing more than the line before.
    if (LooksLikeOption(path)) return;
    const std::optional<platform::TKvFileState> state = platform::PathState(path);
    WriteRunLine("Error : " + path + (state ? " is not a regular file" : " does not exist"));
}

// The checks of the settings before anything is read or signed, and the options they give;
// false after the line that says what is wrong.
bool SettingsHold(TKvSignSettings& settings, TKvSigningOptions& options, TKvKeyOptions& keyOptions,
                  int& timestampConcurrency) {
    if (!settings.Refusal.empty()) {
        WriteRunLine(settings.Refusal);
        return false;
    }
    // Said before a PIN is asked for a key that cannot be reached here.
    if (UsesStoreKey(settings))
        if (const std::string refusal = StoreRoadRefusal(settings); !refusal.empty()) {
            WriteRunLine(refusal);
            return false;
        }
    if (!ResolveSigningOptions(settings, options, keyOptions)) return false;
    timestampConcurrency = kDefaultTimestampConcurrency;
    if (settings.TimestampConcurrency) {
        const std::optional<int> given = ParseTimestampConcurrency(*settings.TimestampConcurrency);
        if (!given) {
            WriteRunLine("Error, /tc takes the number of timestamp requests at a time, from 1 to " +
                         std::to_string(kMaxTimestampConcurrency));
            return false;
        }
        timestampConcurrency = *given;
    }
    if (settings.PasswordFileGiven && settings.PasswordFile == "-" &&
        settings.Connection.ProxyPasswordFile == "-") {
        WriteRunLine("Error, /pf - and /tpf - cannot both read standard input");
        return false;
    }
    if (std::string error =
            ChooseTimestampConnection(settings.Connection, settings.TimestampConnection);
        !error.empty()) {
        WriteRunLine(error);
        return false;
    }
    return true;
}

// One file signed with the key the settings name.
int SignTheOneFile(TKvSignSettings& settings, const TKvSigningOptions& options,
                   const TKvKeyOptions& keyOptions) {
    if (options.TwoStep.Generate || options.TwoStep.Ingest)
        return WithTwoStepKey(settings.CertificateFile, settings.AdditionalCertificates,
                              SignTheFileOf(settings, options), keyOptions);
    if (!settings.SignerCommand.empty())
        return SignWithExternalSigner(settings, options, keyOptions);
    if (UsesStoreKey(settings))
        return SignFileWithStoreKey(settings.FileToSign, StoreKeyRequest(settings),
                                    settings.Description, settings.Url, settings.TimestampServers,
                                    settings.AdditionalCertificates, options, keyOptions,
                                    settings.TimestampConnection);
    if (settings.TokenKey.empty())
        return SignFile(settings.FileToSign, settings.PfxFile, settings.Description, settings.Url,
                        settings.Password, settings.TimestampServers,
                        settings.AdditionalCertificates, options, keyOptions,
                        settings.TimestampConnection);
    return SignWithTokenKey(settings, options, keyOptions);
}

}  // namespace

int RunTessaryCmd() {
    // The command line and the settings hold the password in wiping storage: it is cleared on
    // every way out, an exception included.
    TKvSignSettings settings;
    int exitCode = 1;
    try {
        const SecureU16String commandLine = platform::CommandLineText();
        if (PlatformArgumentCount(commandLine) == 0) {
            for (const auto& line : UsageLines()) WriteRunLine(line);
            return 0;
        }
        if (AnswerInformationRequest(commandLine)) return 0;
        const std::vector<SecureString> arguments = SecureArgumentsUtf8(commandLine);
        settings = ParseOptions(arguments);
        SetJsonLines(settings.Json);
        TKvSigningOptions options;
        TKvKeyOptions keyOptions;
        int timestampConcurrency = kDefaultTimestampConcurrency;
        if (!SettingsHold(settings, options, keyOptions, timestampConcurrency)) return 1;
        std::vector<std::string> listed;
        if (!ReadFileLists(settings, listed)) return 1;
        // The one name of the command line may be the password itself ("/p secret" with no
        // file): its copy is wiped.
        std::string path =
            settings.FileNames.size() == 1 ? std::string(settings.FileNames[0]) : std::string();
        const TKvWipeOnExit wipePath(path);
        if (listed.size() == 1 && settings.FileNames.empty()) path = listed.front();
        if (settings.SignDigests) return SignDigests(settings, listed, keyOptions);
        // One file named, and no pattern that may stand for several: the run as it always was.
        const size_t names = settings.FileNames.size() + listed.size();
        if (names > 1 || (names == 1 && listed.empty() && platform::ExpandFilePattern(path)))
            return SignSeveralFiles(settings, listed, timestampConcurrency, options, keyOptions);
        if (path.empty() || !platform::FileExists(path)) {
            WriteRunLine("No file to sign specified");
            SayWhyNoFile(arguments, path, settings.Password);
        } else if (ResolvePassword(settings, keyOptions)) {
            settings.FileToSign = path;
            exitCode = SignTheOneFile(settings, options, keyOptions);
        }
    } catch (const std::exception& e) {
        WriteRunLine(e.what());
        exitCode = 1;
    }
    return exitCode;
}

}  // namespace tessary
