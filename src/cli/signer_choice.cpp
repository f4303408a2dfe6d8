#include "cli/signer_choice.h"

#include <algorithm>

#include "cli/password_source.h"
#include "cli/signer_check.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "util/errors.h"
#include "util/secure_allocator.h"
#include "util/text.h"

namespace tessary {

namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The thumbprint without its blanks and colons, in upper case.
std::string PlainThumbprint(std::string_view text) {
    std::string plain;
    for (char c : text)
        if (c != ' ' && c != ':') plain += c;
    return Upper(plain);
}

bool Matches(const TQoX509Certificate& certificate, const TKvSignerChoice& choice) {
    if (!choice.Thumbprint.empty() && Thumbprint(certificate) != PlainThumbprint(choice.Thumbprint))
        return false;
    if (!choice.SubjectName.empty()) {
        const std::string wanted = Upper(choice.SubjectName);
        if (Upper(certificate.SubjectName().CommonName).find(wanted) == std::string::npos &&
            Upper(certificate.SubjectRDN().SaveToDNString()).find(wanted) == std::string::npos)
            return false;
    }
    return true;
}

std::string Describe(const TKvSignerChoice& choice) {
    std::string text;
    if (!choice.Thumbprint.empty()) text = "the thumbprint " + PlainThumbprint(choice.Thumbprint);
    if (!choice.SubjectName.empty())
        text += (text.empty() ? "" : " and ") + std::string("a subject containing \"") +
                choice.SubjectName + "\"";
    return text;
}

std::string List(const std::vector<const TQoX509Certificate*>& certificates) {
    std::string text;
    for (const TQoX509Certificate* certificate : certificates)
        text += (text.empty() ? "" : ", ") + std::string("\"") + SignerName(*certificate) + "\" " +
                Thumbprint(*certificate);
    return text;
}

bool LooksLikePem(ByteView data) {
    size_t i = 0;
    while (i < data.size() &&
           (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n' ||
            data[i] == 0xEF || data[i] == 0xBB || data[i] == 0xBF))
        ++i;
    static constexpr std::string_view kBegin = "-----BEGIN";
    return data.size() - i >= kBegin.size() &&
           std::equal(kBegin.begin(), kBegin.end(), data.begin() + static_cast<std::ptrdiff_t>(i));
}

constexpr const char* kUnknownKeyWords =
    " holds a certificate whose key is of an algorithm that cannot sign here (RSA, and ECDSA on "
    "P-256, P-384 and P-521, can)";

// Where a refused password came from, as the end of its line.
std::string OriginWords(TKvPasswordOrigin origin) {
    const std::string variable = kPasswordVariable;
    switch (origin) {
        case poNone:
            return " (no password was given; give it with /p, /pf or " + variable + ")";
        case poFile:
            return " (it came from the first line of the /pf file)";
        case poStandardInput:
            return " (it came from standard input, /pf -)";
        case poEnvironment:
            return " (it came from the environment variable " + variable +
                   "; give the right one there or with /p)";
        default:
            return {};
    }
}

constexpr const char* kPfxMessage = "Error, cannot open PFX file (check your password!)";

}  // namespace

bool SignerChoiceMatches(const TQoX509Certificate& certificate, const TKvSignerChoice& choice) {
    return Matches(certificate, choice);
}

bool ThumbprintReads(std::string_view text) {
    const std::string plain = PlainThumbprint(text);
    return plain.size() == 40 && std::all_of(plain.begin(), plain.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

std::string Thumbprint(const TQoX509Certificate& certificate) {
    return BytesToHexText(certificate.GetHashSHA1());
}

int ChooseSigner(const std::vector<const TQoX509Certificate*>& candidates,
                 const TKvSignerChoice& choice, const std::string& where, std::string& problem) {
    std::vector<int> found;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (Matches(*candidates[i], choice)) found.push_back(static_cast<int>(i));
    if (found.size() == 1) return found.front();
    if (found.empty()) {
        problem = "Error, no certificate in " + where + " has " + Describe(choice) + " (it holds " +
                  (candidates.empty() ? "none" : List(candidates)) + ")";
    } else {
        std::vector<const TQoX509Certificate*> matching;
        for (int i : found) matching.push_back(candidates[static_cast<size_t>(i)]);
        problem = "Error, " + std::to_string(found.size()) + " certificates in " + where +
                  " have " + Describe(choice) + ": name one with /sha1 (" + List(matching) + ")";
    }
    return -1;
}

namespace {

// Why a PFX that was loaded with result cannot be used, in words; empty when it loaded.
std::string PfxLoadFailureWords(const TQoPKCS12Message& message, int result,
                                const std::string& pfxName, TKvPasswordOrigin origin) {
    // A count refused for its size is no question of the password.
    if (result != 0 && message.IterationLimitReached())
        return "Error, " + pfxName +
               " asks for more key derivation iterations than this tool spends (" +
               std::to_string(pbeMaxIterationCount) +
               " per derivation), so the password was not tried";
    if (result == PKCS12_ERROR_INVALID_MAC || result == PKCS12_ERROR_INVALID_PASSWORD)
        return "Error, the password is wrong for " + pfxName + OriginWords(origin);
    if (result != 0)
        return "Error, " + pfxName + " is not a PFX (PKCS#12) file that can be read (" +
               PKCS12ErrorMessage(result) + ")";
    return {};
}

// The index of the signer among the PFX's certificates: the one the choice names, or the one
// the PFX's key belongs to; -1 after the problem is set in outcome.
int PickPfxCertificate(TQoMemoryCertStorage& storage, const TKvSignerChoice& choice,
                       const std::string& pfxName, TKvPfxSigner& outcome) {
    std::vector<const TQoX509Certificate*> all;
    for (int i = 0; i < storage.Count(); ++i) all.push_back(storage.GetCertificates(i));
    if (choice.Given()) {
        std::string problem;
        const int index = ChooseSigner(all, choice, pfxName, problem);
        if (index < 0) outcome.Problem = {problem};
        return index;
    }
    const TQoX509Certificate* chosen = ChooseCertificateFromPFX(storage);
    if (chosen == nullptr) {
        outcome.Problem = {"No certificate found", "Error, " + pfxName + " holds no certificate"};
        return -1;
    }
    return static_cast<int>(std::find(all.begin(), all.end(), chosen) - all.begin());
}

// Why the PFX's signer comes without a key that can sign.
std::string NoPrivateKeyReason(const TQoPKCS12Message& message, const std::string& pfxName,
                               const TQoX509Certificate& certificate) {
    return message.PrivateKeyCount() == 0
               ? pfxName + " holds no private key for the certificate \"" +
                     SignerName(certificate) + "\": export the PFX again with its private key"
               : "the private key in " + pfxName +
                     " is of an algorithm or curve that cannot sign here (RSA, and ECDSA on "
                     "P-256, P-384 and P-521, can)";
}

}  // namespace

TKvPfxSigner LoadPfxSigner(ByteView pfx, const std::string& pfxName, std::string_view password,
                           TKvPasswordOrigin origin, const TKvSignerChoice& choice) {
    TKvPfxSigner outcome;
    const auto fail = [&](std::string words) {
        outcome.Problem = {kPfxMessage, std::move(words)};
        return std::move(outcome);
    };
    if (LooksLikePem(pfx))
        return fail("Error, " + pfxName +
                    " is PEM text, not a PFX (PKCS#12) file: make one with openssl pkcs12 "
                    "-export -in certificate.pem -inkey key.pem -out signer.pfx");
    TQoPKCS12Message message;
    message.SetPassword(password);
    int result = 0;
    try {
        result = message.LoadFromBuffer(pfx.data(), static_cast<int32_t>(pfx.size()));
    } catch (const EQoAlgorithmIdentifierError& e) {
        // A certificate whose key is of an algorithm this engine does not know (Ed25519).
        outcome.Problem = {e.what(), "Error, " + pfxName + kUnknownKeyWords};
        return outcome;
    }
    if (const std::string words = PfxLoadFailureWords(message, result, pfxName, origin);
        !words.empty())
        return fail(words);
    const int index = PickPfxCertificate(message.Certificates(), choice, pfxName, outcome);
    if (index < 0) return outcome;
    outcome.Contents = message.TakeContents(index);
    if (!outcome.Contents.Key)
        outcome.NoKeyReason = NoPrivateKeyReason(message, pfxName, *outcome.Contents.Certificate);
    return outcome;
}

}  // namespace tessary
