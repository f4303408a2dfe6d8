#include "cli/two_step_signing.h"

#include "cli/run_lines.h"
#include "crypto/pkcs11/pkcs11_errors.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/signature_form.h"
#include "platform/platform.h"
#include "util/base64.h"

namespace tessary {

namespace {

// A .dig file is one line of Base64 of a digest; nothing longer is one.
constexpr int64_t kMaxDigestFileSize = 1024;

[[noreturn]] void Fail(const std::string& message) { throw EQoDelegatedSignError(message); }

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole file, or nothing when there is none; at most limit bytes (more is a fault).
std::optional<ByteArray> ReadSmallFile(const std::string& path, int64_t limit) {
    if (!platform::FileExists(path)) return std::nullopt;
    const std::unique_ptr<platform::TQoFileStream> stream =
        platform::OpenFileStream(path, platform::fmOpenRead);
    if (stream->Size() > limit)
        Fail("\"" + path + "\" is larger than any file of its kind (" +
             std::to_string(stream->Size()) + " bytes)");
    return stream->ReadBytes(stream->Size());
}

// The digest of a .dig file, or the reason there is none.
std::optional<ByteArray> ReadDigestFile(const std::string& path, std::string& problem) {
    const std::optional<ByteArray> text = ReadSmallFile(path, kMaxDigestFileSize);
    ByteArray digest;
    if (!text) {
        problem = "there is no such file";
    } else if (Base64DecodeText(
                   std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                   b64Tolerant, digest) != base64Ok ||
               (digest.size() != 32 && digest.size() != 48 && digest.size() != 64)) {
        problem =
            "it holds no digest (one line of Base64 of a SHA-256, SHA-384 or SHA-512 "
            "digest, as /dg writes)";
    } else {
        return digest;
    }
    return std::nullopt;
}

// The key's signature over a digest it is given; none from a token that only signs what it
// hashes itself.
std::optional<ByteArray> SignGivenDigest(const TQoSigningKey& key, int algorithm, ByteView digest) {
    try {
        return key.Sign({algorithm, digest, {}});
    } catch (const EQoPkcs11Error& e) {
        if (e.Failure() != pkfMechanism) throw;
        return std::nullopt;
    }
}

int SignOneDigestFile(const std::string& path, const TQoSigningKey* key) {
    std::string problem;
    try {
        const std::optional<ByteArray> digest = ReadDigestFile(path, problem);
        if (digest) {
            const int algorithm = digest->size() == 32   ? algSHA256
                                  : digest->size() == 48 ? algSHA384
                                                         : algSHA512;
            std::optional<ByteArray> signature;
            if (key) signature = SignGivenDigest(*key, algorithm, *digest);
            if (!signature) {
                problem = "the key cannot sign a digest it is given";
            } else {
                const std::unique_ptr<platform::TQoFileStream> out =
                    platform::OpenFileStream(path + ".signed", platform::fmCreate);
                out->WriteBytes(*signature);
                return 0;
            }
        }
    } catch (const EQoDelegatedSignError& e) {
        problem = e.what();
    } catch (const platform::EPlatformError& e) {
        problem = e.what();
    }
    WriteRunLine("Error : " + path + " was not signed: " + problem);
    return 1;
}

}  // namespace

int SignDigestFiles(const std::vector<std::string>& digestFiles, const TQoSigningKey* key) {
    int failed = 0;
    for (const std::string& file : digestFiles) failed += SignOneDigestFile(file, key);
    return failed == 0 ? 0 : 1;
}

std::string DigestFilePath(const std::string& folder, const std::string& file) {
    if (folder.empty()) return BaseName(file) + ".dig";
    const char last = folder.back();
    const std::string separator = last == '/' || last == '\\' ? "" : "/";
    return folder + separator + BaseName(file) + ".dig";
}

TQoExternalSigningKey OpenTwoStepKey(const std::string& certificateFile) {
    return OpenDelegatedKey(certificateFile, [](const TKvDelegatedDigest&) -> ByteArray {
        throw EQoDelegatedSignError("no signature is made in this step");
    });
}

TQoExternalSigningKey DigestCaptureKey(const TQoX509Certificate& certificate) {
    return BindDelegatedKey(certificate, [](const TKvDelegatedDigest& digest) -> ByteArray {
        throw EQoDigestCaptured(ByteArray(digest.Digest.begin(), digest.Digest.end()));
    });
}

TQoExternalSigningKey SignatureFileKey(const TQoX509Certificate& certificate,
                                       const std::string& digestFile) {
    return BindDelegatedKey(certificate, [digestFile](const TKvDelegatedDigest& digest) {
        const std::optional<ByteArray> text = ReadSmallFile(digestFile, kMaxDigestFileSize);
        if (!text) Fail("there is no digest file \"" + digestFile + "\": make it with /dg");
        ByteArray written;
        if (Base64DecodeText(
                std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                b64Tolerant, written) != base64Ok ||
            written.size() != digest.Digest.size())
            Fail("\"" + digestFile + "\" holds no digest of this kind: make it again with /dg");
        if (!SameBytes(written, digest.Digest))
            Fail(
                "the file, or its options (/d, /du, /fd, /c), changed since /dg: its digest to "
                "sign is not the one in \"" +
                digestFile + "\"; make the digest again with /dg");
        const std::string signatureFile = digestFile + ".signed";
        std::optional<ByteArray> answer =
            ReadSmallFile(signatureFile, static_cast<int64_t>(kMaxSignatureAnswer));
        if (!answer) Fail("there is no signature file \"" + signatureFile + "\"");
        return std::move(*answer);
    });
}

void WriteDigestFile(const std::string& path, ByteView digest) {
    const std::string line = Base64EncodeToText(digest, false) + "\n";
    const std::unique_ptr<platform::TQoFileStream> stream =
        platform::OpenFileStream(path, platform::fmCreate);
    stream->WriteBytes(ByteArray(line.begin(), line.end()));
}

}  // namespace tessary
