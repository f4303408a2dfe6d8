#include "cli/tessary_cmd.h"

#include <algorithm>
#include <exception>

#include "cli/batch_signing.h"
#include "cli/command_line.h"
#include "cli/file_list.h"
#include "cli/files_to_sign.h"
#include "cli/password_source.h"
#include "cli/product_info.h"
#include "cli/sign_file.h"
#include "cli/timestamp_handler.h"
#include "platform/platform.h"
#include "util/secure_memory.h"
#include "util/text.h"

namespace tessary {

TKvSignSettings ParseOptions(TKvCommandLineText commandLine) {
    return ParseOptions(SecureArgumentsUtf8(commandLine));
}

TKvSignSettings ParseOptions(const std::vector<SecureString>& arguments) {
    TKvSignSettings settings;
    // Every argument is examined, option values included: "/d /p x" makes "/p" the description
    // and then x the password. Any argument may be the password, so all are kept in wiping
    // storage and only the values of the other options are copied out.
    const auto valueAfter = [&](size_t i) {
        return i + 1 < arguments.size() ? arguments[i + 1] : SecureString();
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const SecureString& argument = arguments[i];
        if (argument == "/tr") {
            settings.TimestampServers.emplace_back(valueAfter(i));
            continue;
        }
        if (argument == "/p") {
            settings.Password = valueAfter(i);
            settings.PasswordGiven = true;
            continue;
        }
        if (argument == "/pf") {
            settings.PasswordFile = valueAfter(i);
            settings.PasswordFileGiven = true;
            continue;
        }
        if (argument == "/k") {
            settings.TokenKey = valueAfter(i);
            continue;
        }
        if (argument == "/ac") {
            settings.AdditionalCertificates.emplace_back(valueAfter(i));
            continue;
        }
        if (argument == "/fl") {
            settings.FileLists.emplace_back(valueAfter(i));
            continue;
        }
        if (argument == "/tc") {
            settings.TimestampConcurrency = std::string(valueAfter(i));
            continue;
        }
        if (argument == "/xt") {
            settings.SignerTimeLimit = std::string(valueAfter(i));
            continue;
        }
        std::string* target = argument == "/d"    ? &settings.Description
                              : argument == "/f"  ? &settings.PfxFile
                              : argument == "/du" ? &settings.Url
                              : argument == "/km" ? &settings.TokenModule
                              : argument == "/c"  ? &settings.CertificateFile
                              : argument == "/xs" ? &settings.SignerCommand
                                                  : nullptr;
        if (target) *target = valueAfter(i);
    }
    settings.FileNames = FileArguments(arguments, !settings.FileLists.empty());
    return settings;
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
        platform::WriteConsoleLine(
            "Error, /xs cannot be used with /f or /k: sign with one key, a PFX file, a key on a "
            "token or a signer command");
        return false;
    }
    signer.Command = settings.SignerCommand;
    signer.CertificateFile = settings.CertificateFile;
    if (settings.SignerTimeLimit) {
        const std::optional<int> seconds = ParseSignerTimeLimit(*settings.SignerTimeLimit);
        if (!seconds) {
            platform::WriteConsoleLine(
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
        platform::WriteConsoleLine(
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

int SignWithTokenKey(const TKvSignSettings& settings) {
    TKvTokenKeyRequest key;
    if (!TokenKeyRequest(settings, key)) return 1;
    return SignFileWithTokenKey(settings.FileToSign, key, settings.Description, settings.Url,
                                settings.TimestampServers, settings.AdditionalCertificates);
}

int SignWithExternalSigner(const TKvSignSettings& settings) {
    TKvExternalSignerRequest signer;
    if (!ExternalSignerRequest(settings, signer)) return 1;
    return SignFileWithExternalSigner(settings.FileToSign, signer, settings.Description,
                                      settings.Url, settings.TimestampServers,
                                      settings.AdditionalCertificates);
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
    std::vector<std::string> lines = UsageLines();
    const std::vector<std::string> more = {
        "More options : ",
        "",
        "/tr <URL>  Ask this RFC 3161 timestamp server (http: only); give it several times to "
        "name servers asked in turn.",
        "",
        "/pf <file>  Read the PFX password or token PIN from the first line of a file; "
        "/pf - reads it from standard input.",
        "",
        "/k \"<pkcs11 URI>\"  Sign with the key on a PKCS#11 token, named by its RFC 7512 URI.",
        "",
        "/km <module>  The PKCS#11 module that reaches the token.",
        "",
        "/c <certificate file>  The signer certificate, from a file.",
        "",
        "/xs \"<command> <arguments>\"  Sign with a key held elsewhere: the command gets each "
        "digest in hex on standard input (" +
            std::string(kSignerDigestVariable) + " and " + kSignerKeyTypeVariable +
            " name the digest and the key type) and prints the signature; /c gives the "
            "certificate. The command is run directly, never through a shell.",
        "",
        "/xt <seconds>  The time the /xs command may take for one signature (1 to 3600, "
        "default 60).",
        "",
        "/ac <certificates file>  Additional certificates of the chain.",
        "",
        "/fl <list file>  Sign the files named in a list file too, one path a line (UTF-8).",
        "",
        "/tc <n>  When signing several files, ask for at most n timestamps at a time (1 to 64, "
        "default 4).",
        "",
        "Several files to sign may end the command line; each is signed on its own, with one "
        "load of the key.",
        "",
        "Environment : ",
        "",
        std::string(kPasswordVariable) +
            "  The PFX password or token PIN when neither /p nor /pf is given.",
        "",
        "Without /tr the timestamp server is " + DefaultTimestampUrl(),
        "",
        "/? or --help shows this text; --version shows the version and source revision.",
        "",
    };
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

namespace {

// Answers a command line of one word that asks for help or the version; false for any other.
bool AnswerInformationRequest(const SecureU16String& commandLine) {
    if (ArgumentCount(commandLine) != 1) return false;
    const std::string word = ArgumentTextUtf8(commandLine, 1);
    if (word == "/?" || word == "/h" || word == "-h" || word == "--help") {
        for (const auto& line : HelpLines()) platform::WriteConsoleLine(line);
        return true;
    }
    if (word == "--version" || word == "/version") {
        platform::WriteConsoleLine(VersionLine("TessaryCMD"));
        return true;
    }
    return false;
}

// The password from /pf or TESSARY_PASSWORD when /p did not give it; false, after the message,
// when it came two ways.
bool ResolvePassword(TKvSignSettings& settings) {
    if (settings.PasswordGiven && settings.PasswordFileGiven) {
        platform::WriteConsoleLine(kPasswordTwiceMessage);
        return false;
    }
    if (settings.PasswordFileGiven)
        settings.Password = ReadPasswordFrom(settings.PasswordFile);
    else if (!settings.PasswordGiven)
        if (auto fromEnvironment = PasswordFromEnvironment()) settings.Password = *fromEnvironment;
    // Read or not, the password leaves the environment: nothing started later inherits it.
    platform::ClearEnvironmentVariable(kPasswordVariable);
    return true;
}

// Several files (or a list, or a pattern): one key load, then every file on its own.
int SignSeveralFiles(TKvSignSettings& settings, const std::vector<std::string>& listed,
                     int timestampConcurrency) {
    std::vector<std::string> names(settings.FileNames.begin(), settings.FileNames.end());
    const std::vector<TKvFileToSign> entries = CollectFilesToSign(names, listed);
    if (!ResolvePassword(settings)) return 1;
    const bool anyFile = std::any_of(entries.begin(), entries.end(),
                                     [](const TKvFileToSign& e) { return e.Problem.empty(); });
    const TKvUseSigningKey signAll = [&](const TQoX509Certificate& certificate,
                                         const TKvCertificateList& extra) {
        WarnIfCertificateExpiresSoon(certificate);
        const TKvSigningJob job{&certificate, &extra, settings.Description, settings.Url,
                                settings.TimestampServers};
        return SignFiles(entries, job, timestampConcurrency);
    };
    // Without a file to sign the key is not opened (no PIN is asked for nothing).
    if (!anyFile) return SignFiles(entries, TKvSigningJob{}, timestampConcurrency);
    if (!settings.SignerCommand.empty()) {
        TKvExternalSignerRequest signer;
        if (!ExternalSignerRequest(settings, signer)) return 1;
        return WithExternalSigner(signer, settings.AdditionalCertificates, signAll);
    }
    if (settings.TokenKey.empty())
        return WithPfxKey(settings.PfxFile, settings.Password, settings.AdditionalCertificates,
                          signAll);
    TKvTokenKeyRequest key;
    if (!TokenKeyRequest(settings, key)) return 1;
    return WithTokenKey(std::move(key), settings.AdditionalCertificates, signAll);
}

// The paths of the /fl lists, in order; false after the message when one cannot be used (one
// that cannot be opened raises the platform's error).
bool ReadFileLists(const TKvSignSettings& settings, std::vector<std::string>& listed) {
    for (const std::string& list : settings.FileLists) {
        try {
            for (std::string& path : ReadFileList(list)) listed.push_back(std::move(path));
        } catch (const EQoFileListError& e) {
            platform::WriteConsoleLine("Error, cannot use the file list \"" + list +
                                       "\": " + e.what());
            return false;
        }
    }
    return true;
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
            for (const auto& line : UsageLines()) platform::WriteConsoleLine(line);
            return 0;
        }
        if (AnswerInformationRequest(commandLine)) return 0;
        const std::vector<SecureString> arguments = SecureArgumentsUtf8(commandLine);
        settings = ParseOptions(arguments);
        int timestampConcurrency = kDefaultTimestampConcurrency;
        if (settings.TimestampConcurrency) {
            const std::optional<int> given =
                ParseTimestampConcurrency(*settings.TimestampConcurrency);
            if (!given) {
                platform::WriteConsoleLine(
                    "Error, /tc takes the number of timestamp requests at a time, from 1 to " +
                    std::to_string(kMaxTimestampConcurrency));
                return 1;
            }
            timestampConcurrency = *given;
        }
        std::vector<std::string> listed;
        if (!ReadFileLists(settings, listed)) return 1;
        // The one name of the command line may be the password itself ("/p secret" with no
        // file): its copy is wiped.
        std::string path =
            settings.FileNames.size() == 1 ? std::string(settings.FileNames[0]) : std::string();
        const TKvWipeOnExit wipePath(path);
        if (listed.size() == 1 && settings.FileNames.empty()) path = listed.front();
        // One file named, and no pattern that may stand for several: the run as it always was.
        const size_t names = settings.FileNames.size() + listed.size();
        if (names > 1 || (names == 1 && listed.empty() && platform::ExpandFilePattern(path)))
            return SignSeveralFiles(settings, listed, timestampConcurrency);
        if (path.empty() || !platform::FileExists(path)) {
            platform::WriteConsoleLine("No file to sign specified");
        } else if (ResolvePassword(settings)) {
            settings.FileToSign = path;
            exitCode = !settings.SignerCommand.empty() ? SignWithExternalSigner(settings)
                       : settings.TokenKey.empty()
                           ? SignFile(settings.FileToSign, settings.PfxFile, settings.Description,
                                      settings.Url, settings.Password, settings.TimestampServers,
                                      settings.AdditionalCertificates)
                           : SignWithTokenKey(settings);
        }
    } catch (const std::exception& e) {
        platform::WriteConsoleLine(e.what());
        exitCode = 1;
    }
    return exitCode;
}

}  // namespace tessary
