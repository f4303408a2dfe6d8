// TessaryInspect digest FILE [ALG]: the Authenticode digest of the file (of any signed format)
// as lowercase hex. For a signed file it is the digest its signatures cover (the signature left
// out); for an unsigned one, what signing would compute (for a PE file with the padding to a
// multiple of 16).
#include <map>

#include "authenticode/image_digest.h"
#include "authenticode/subject_formats.h"
#include "cli/examine/examine_command.h"
#include "util/errors.h"
#include "util/text.h"

namespace tessary::inspect {
namespace {

int Digest(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2 || args[0][0] == '-')
        return FailUsage("digest FILE [ALG]", args);
    static const std::map<std::string, TKvAuthenticodeDigestAlgorithm> algorithms = {
        {"md5", acMD5},       {"sha1", acSHA1},     {"sha224", acSHA224},
        {"sha256", acSHA256}, {"sha384", acSHA384}, {"sha512", acSHA512}};
    const std::string name = args.size() == 2 ? args[1] : "sha256";
    const auto found = algorithms.find(name);
    if (found == algorithms.end())
        return Fail("unknown digest algorithm " + name +
                    " (md5, sha1, sha224, sha256, sha384 or sha512)");
    PrintJsonText("file", args[0]);
    CompleteInterruptedSigning(args[0]);
    const TKvOpenedSubject opened = OpenSignedSubject(args[0], true, spInspect);
    if (opened.Code != 0) return FailCode(opened.Code, opened.Fault);
    TQoSignedSubject& subject = *opened.Subject;
    const ByteArray oid = AuthenticodeDigestAlgorithmToOID(found->second);
    ByteArray digest;
    if (subject.HasSignature()) {
        if (int failed = subject.VerifyingDigest(oid, digest); failed != 0) return FailCode(failed);
    } else if (int failed = subject.SigningDigest(oid, digest); failed != 0) {
        throw EKorvaneError(failed, "The image digest could not be computed");
    }
    std::string hex = BytesToHexText(digest);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    PrintField(name, hex);
    return 0;
}

TESSARY_INSPECT_COMMAND("digest", "digest FILE [ALG]", Digest,
                        "ALG: the Authenticode image digest that signing would compute, in hex.\n"
                        "ALG is md5, sha1, sha224, sha256 (the default), sha384 or sha512.");

}  // namespace
}  // namespace tessary::inspect
