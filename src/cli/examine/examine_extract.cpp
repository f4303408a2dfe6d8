// "extract FILE OUT [--pem] [--entry N]": writes a signature of the file (for a PE file the
// WIN_CERTIFICATE entry, the first by default) as it is stored, the DER ContentInfo without
// padding, or that DER in a PEM "PKCS7" block.
#include <string>
#include <vector>

#include "asn1/der_reader.h"
#include "authenticode/authenticode_errors.h"
#include "authenticode/subject_formats.h"
#include "cli/examine/examine_command.h"
#include "cli/examine/examine_file_write.h"
#include "pki/x509/pem_envelope.h"
#include "platform/platform.h"

namespace tessary::inspect {
namespace {

constexpr const char* kUsage = "extract FILE OUT [--pem] [--entry N]";

int Extract(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    bool pem = false;
    size_t entry = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--pem") {
            pem = true;
        } else if (args[i] == "--entry" && i + 1 < args.size()) {
            const std::string& n = args[++i];
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos)
                return FailUsage(kUsage, args);
            entry = std::stoul(n);
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return FailUsage(kUsage, args);
        } else {
            paths.push_back(args[i]);
        }
    }
    if (paths.size() != 2 || entry == 0) return FailUsage(kUsage, args);
    const TKvOpenedSubject opened = OpenSignedSubject(paths[0], true, spVerify);
    if (opened.Code != 0) return FailCode(opened.Code, opened.Fault);
    std::vector<ByteArray> entries;
    if (int read = opened.Subject->ReadSignatures(entries); read != 0) return FailCode(read);
    if (entry > entries.size()) return FailCode(AUTHENTICODE_ERROR_BAD_INDEX);
    ByteView signature;
    try {
        signature = Asn1ReadFirst(entries[entry - 1]).Raw;
    } catch (const EQoASN1Error&) {
        return FailCode(AUTHENTICODE_ERROR_MALFORMED);
    }
    ByteArray output(signature.begin(), signature.end());
    if (pem) {
        const std::string text = PEMEncode(signature, "PKCS7");
        output.assign(text.begin(), text.end());
    }
    WriteFileSafely(paths[1], [&](const std::string& temporary) {
        platform::OpenFileStream(temporary, platform::fmCreate)->WriteBytes(output);
    });
    PrintNumber("entries", static_cast<long long>(entries.size()));
    if (JsonOutput()) {
        PrintJsonNumber("entry", static_cast<long long>(entry));
        PrintJsonText("output", paths[1]);
        PrintJsonNumber("bytes", static_cast<long long>(signature.size()));
        PrintJsonText("format", pem ? "pem" : "der");
    } else {
        PrintField("extracted", std::to_string(signature.size()) + " bytes");
    }
    return 0;
}

TESSARY_INSPECT_COMMAND(
    "extract", kUsage, Extract,
    "Writes the signature of a certificate table entry (the first, or entry N\n"
    "counted from 1) to OUT as it is stored: the DER PKCS#7 ContentInfo without\n"
    "the entry's padding, or with --pem that DER in a PEM \"PKCS7\" block.\n"
    "entries: the number of entries in the table; extracted: the bytes written.");

}  // namespace
}  // namespace tessary::inspect
