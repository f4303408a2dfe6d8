#include "cli/option_words.h"

#include <algorithm>

namespace tessary {

namespace {

// Ours, with the value each one takes (said when it is missing).
struct TKvValueOption {
    std::string_view Word;
    std::string_view Value;
};
constexpr TKvValueOption kValueOptions[] = {
    {"/d", "a description"},
    {"/du", "a URL"},
    {"/f", "a PFX file"},
    {"/p", "a password"},
    {"/pf", "a password file, or - for standard input"},
    {"/k", "a PKCS#11 URI"},
    {"/km", "a PKCS#11 module"},
    {"/c", "a certificate file"},
    {"/ac", "a certificates file"},
    {"/tr", "the URL of an RFC 3161 timestamp server"},
    {"/tc", "a number of timestamp requests"},
    {"/tt", "a number of seconds"},
    {"/tp", "a proxy URL (or \"\" to go direct)"},
    {"/tpf", "a proxy password file, or - for standard input"},
    {"/fl", "a list file"},
    {"/fd", "a digest algorithm (sha256, sha384 or sha512)"},
    {"/td", "a digest algorithm (sha256, sha384 or sha512)"},
    {"/sha1", "a certificate thumbprint"},
    {"/n", "a subject name"},
    {"/s", "a certificate store name"},
    {"/csp", "a cryptographic provider name"},
    {"/kc", "a key container name"},
    {"/xs", "a signer command (its words in quotes)"},
    {"/xt", "a number of seconds"},
    {"/dg", "a folder for the digests to sign"},
    {"/di", "the folder of the digests and their signatures"},
};
constexpr std::string_view kFlags[] = {"/v", "/q", "/as", "/json", "/a", "/sm", "/ds", "/msi-dse"};
// The words that answer a command line of that one word; elsewhere they are passed over.
constexpr std::string_view kInformationWords[] = {"/?", "/h", "/version"};
// Ours whose other-case forms are no options and are passed over, as they always were.
constexpr std::string_view kCaseBlindPassedOver[] = {"/d", "/du", "/f", "/p"};
// Ours whose value may not be empty.
constexpr std::string_view kNeverEmpty[] = {"/tr",  "/tt", "/fd", "/td", "/sha1", "/n", "/s",
                                            "/csp", "/kc", "/xs", "/xt", "/dg",   "/di"};
// The other signing tool's words that are not offered here.
constexpr std::string_view kUnsupported[] = {
    "/ph",    "/nph",   "/i",     "/r",    "/u",     "/uw",         "/dlib", "/dmdf",
    "/dxml",  "/p7",    "/p7ce",  "/p7co", "/rmc",   "/seal",       "/itos", "/tseal",
    "/force", "/fdchw", "/tdchw", "/sa",   "/debug", "/nosealwarn",
};

template <class List>
bool Contains(const List& list, std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

const TKvValueOption* ValueOption(std::string_view word) {
    for (const TKvValueOption& option : kValueOptions)
        if (option.Word == word) return &option;
    return nullptr;
}

// In wiping storage: the word may be a password that looks like an option.
SecureString Lower(std::string_view word) {
    SecureString lower(word);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool KnownWord(std::string_view word) {
    return ValueOption(word) || Contains(kFlags, word) || Contains(kInformationWords, word) ||
           Contains(kUnsupported, word);
}

// A word that reads as an option (slash or dash, then letters and digits).
bool OptionShaped(std::string_view word) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    return std::all_of(word.begin() + 1, word.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (word[0] == '-' && c == '-');
    });
}

std::string_view View(const SecureString& text) { return {text.data(), text.size()}; }

// The refusal of a value option whose value is missing, empty or an option; empty when fine.
// end is where the file arguments begin: an option just before them whose value would be the
// one file was given nothing.
std::string RefuseValue(const TKvValueOption& option, const std::vector<SecureString>& arguments,
                        size_t index, size_t end) {
    const std::string need =
        "Error, " + std::string(option.Word) + " needs " + std::string(option.Value) + " after it";
    if (index + 1 >= end) return need;
    const std::string_view value(arguments[index + 1].data(), arguments[index + 1].size());
    if (value.empty() && Contains(kNeverEmpty, option.Word)) return need;
    if (OptionShaped(value) && (value[0] == '/' || KnownWord("/" + Lower(value.substr(1)))))
        return need + ", not the option " + std::string(value);
    return {};
}

}  // namespace

bool IsOptionWord(std::string_view argument) { return ValueOption(argument) != nullptr; }

bool IsFlagWord(std::string_view argument) { return Contains(kFlags, argument); }

std::string RefuseMisusedOptions(const std::vector<SecureString>& arguments, size_t end) {
    if (arguments.size() > 1) {
        const std::string_view verb = View(arguments.front());
        if (verb == "verify" || verb == "remove")
            return "Error, TessaryCMD.exe signs only: to " + std::string(verb) +
                   " a signature use TessaryInspect " + std::string(verb) + " <file>";
    }
    for (size_t i = 0; i < end && i < arguments.size(); ++i) {
        const std::string_view word = View(arguments[i]);
        if (i == 0 && word == "sign") continue;
        if (const TKvValueOption* option = ValueOption(word)) {
            if (Contains(kCaseBlindPassedOver, word)) {
                // Its value may be anything, the password included; an option word there is
                // read as an option too.
                if (i + 1 < end && !IsOptionWord(View(arguments[i + 1]))) ++i;
                continue;
            }
            if (std::string refusal = RefuseValue(*option, arguments, i, end); !refusal.empty())
                return refusal;
            ++i;  // the value is taken, and is no option
            continue;
        }
        if (IsFlagWord(word) || Contains(kInformationWords, word) || word == "-h" ||
            word == "--help" || word == "--version")
            continue;
        if (!OptionShaped(word)) continue;  // a word that is no option, as it always was
        const SecureString lower = Lower(word);
        // Copied out only for the line that refuses it.
        const std::string_view shown = word;
        if (word[0] == '-') {
            const std::string slashed = "/" + std::string(lower.substr(1));
            if (KnownWord(slashed))
                return "Error, " + std::string(shown) +
                       " is not an option: options begin with / (" + slashed + ")";
            continue;
        }
        if (lower == "/t") return kLegacyTimestampMessage;
        if (Contains(kUnsupported, lower))
            return "Error, the option " + std::string(shown) + " is not supported here";
        if (Contains(kCaseBlindPassedOver, lower)) {
            // "/P secret": no option, but the word after it may well be a secret; it is passed
            // over with it.
            if (i + 1 < end && !IsOptionWord(View(arguments[i + 1]))) ++i;
            continue;
        }
        if (KnownWord(lower))
            return "Error, " + std::string(shown) +
                   " is not an option: options are written in lower case (" + std::string(lower) +
                   ")";
        return "Error, unknown option " + std::string(shown) +
               " (TessaryCMD.exe /? lists the options)";
    }
    return {};
}

}  // namespace tessary
