// TessaryInspect digest FILE [ALG]: the image digest that signing would compute for the file as
// it stands (with the padding to a multiple of 16), as lowercase hex.
#include <map>

#include "authenticode/image_digest.h"
#include "cli/examine/examine_command.h"
#include "util/text.h"

namespace tessary::inspect {
namespace {

int Digest(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Fail("usage: digest FILE [ALG]");
    static const std::map<std::string, TKvAuthenticodeDigestAlgorithm> algorithms = {
        {"md5", acMD5},       {"sha1", acSHA1},     {"sha224", acSHA224},
        {"sha256", acSHA256}, {"sha384", acSHA384}, {"sha512", acSHA512}};
    const std::string name = args.size() == 2 ? args[1] : "sha256";
    const auto found = algorithms.find(name);
    if (found == algorithms.end()) return Fail("unknown digest algorithm: " + name);
    CompleteInterruptedSigning(args[0]);
    TQoPEImage image;
    const int result = image.OpenFile(args[0], true, ppInspect);
    if (result != 0) return FailCode(result);
    const ByteArray digest =
        ComputeSigningImageDigest(image, AuthenticodeDigestAlgorithmToOID(found->second));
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
