#include "cli/examine/catalog_lookup.h"

#include <map>
#include <optional>

#include "authenticode/authenticode_content.h"
#include "authenticode/catalog/catalog_file.h"
#include "authenticode/catalog/catalog_members.h"
#include "authenticode/subject_formats.h"
#include "crypto/hash/hash_function.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tessary::inspect {

namespace {

ByteArray ReadCatalog(const std::string& path) {
    auto stream = platform::OpenFileStream(path, platform::fmOpenRead);
    if (stream->Size() > kCatalogMaxSize)
        throw EQoCatalogError("the catalog is larger than 256 MiB");
    return stream->ReadBytes(stream->Size());
}

// The file's digests, each computed once: the PE image digest (when the file is a PE image)
// and the hash of the whole file, per hash algorithm.
class TQoFileDigests {
  public:
    explicit TQoFileDigests(std::string path) : FPath(std::move(path)) {}
    std::optional<ByteArray> Of(const TKvIndirectData& hash) {
        const bool image = SameBytes(hash.DataType, OID_SPC_PE_IMAGE_DATA);
        const auto key = std::make_pair(image, hash.DigestAlgorithmOID);
        auto known = FDigests.find(key);
        if (known == FDigests.end())
            known = FDigests.emplace(key, Compute(image, hash.DigestAlgorithmOID)).first;
        return known->second;
    }

  private:
    std::optional<ByteArray> Compute(bool image, const ByteArray& oid) {
        if (!TQoHashFunction::IsAlgorithmSupported(oid)) return std::nullopt;
        if (!image) {
            auto stream = platform::OpenFileStream(FPath, platform::fmOpenRead);
            TQoHashFunction hash(oid);
            hash.UpdateStream(*stream, 0);
            return hash.Finish();
        }
        TKvOpenedSubject opened = OpenSignedSubject(FPath, true, spInspect);
        ByteArray digest;
        if (opened.Code != 0 || opened.Subject->Format() != sfPE ||
            opened.Subject->VerifyingDigest(oid, digest) != 0)
            return std::nullopt;
        return digest;
    }

    std::string FPath;
    std::map<std::pair<bool, ByteArray>, std::optional<ByteArray>> FDigests;
};

std::string TagText(const ByteArray& identifier) {
    std::u16string wide = BytesToUtf16(identifier, false);
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    return Utf16ToUtf8(wide);
}

}  // namespace

TKvCatalogMatch FindInCatalog(const std::string& file, const std::string& catalog) {
    TKvCatalogMatch match;
    try {
        const TKvCatalogFile read = ReadCatalogFile(ReadCatalog(catalog));
        TQoFileDigests digests(file);
        for (const TKvCatalogMember& member : ReadCatalogMembers(read.Ctl)) {
            if (!member.Hash) continue;
            const std::optional<ByteArray> digest = digests.Of(*member.Hash);
            if (digest && SameBytes(*digest, member.Hash->Digest)) {
                match.Found = true;
                match.Member = member.Name.empty() ? TagText(member.Identifier) : member.Name;
                return match;
            }
        }
    } catch (const EQoCatalogError& e) {
        match.Fault = e.what();
    } catch (const platform::EPlatformError& e) {
        match.Fault = e.what();
    }
    return match;
}

}  // namespace tessary::inspect
