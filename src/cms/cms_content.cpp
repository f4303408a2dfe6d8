/*
 * Presents a list of byte sources as one continuous run addressed by a single offset. Init
 * replaces the list and AddSource extends it; Size adds up the lengths, Read finds the sources an
 * offset falls in, and ToBuffer loops over Read. Known digests are kept beside the bytes and are
 * not compared with them here.
 */
#include "cms/cms_content.h"

#include <algorithm>

#include "cms/pkcs7_message.h"

namespace tessary {

namespace {
// Limits each growth step of ToBuffer: a total of 100000 bytes is read as 65536 and then 34464.
constexpr int64_t kPiece = 65536;
}

TQoCMSContent::TQoCMSContent(const TQoPKCS7SignedData& signedData) {
    for (int i = 0; i < signedData.ContentPartCount(); ++i)
        AddSource(*signedData.GetContentPart(i));
    if (!signedData.RawMultipartContent().empty()) FRawContent = signedData.RawMultipartContent();
}

void TQoCMSContent::Init(TQoStream& stream, int64_t offset, int64_t size) {
    Clear();
    FSources.emplace_back();
    FSources.back().Init(stream, offset, size);
}

void TQoCMSContent::Init(const void* buffer, int64_t size) {
    Clear();
    FSources.emplace_back();
    // A null buffer or a negative size becomes a source of zero bytes, so SourceCount is 1 even
    // then.
    FSources.back().Init(buffer, buffer != nullptr && size > 0 ? size : 0);
}

void TQoCMSContent::AddSource(ByteView bytes) {
    FSources.emplace_back();
    FSources.back().Init(bytes);
}

// With sources of 10 and 5 bytes, a read of 4 at offset 8 takes 2 bytes from the first source,
// which moves offset to 10, then 2 from the start of the second.
int64_t TQoCMSContent::Read(uint8_t* buffer, int64_t size, int64_t offset) const {
    if (buffer == nullptr || size <= 0 || offset < 0) return 0;
    int64_t copied = 0;
    int64_t start = 0;
    for (const TQoASN1DataSource& source : FSources) {
        if (copied >= size) break;
        const int64_t sourceSize = source.Size();
        const int64_t end = start + sourceSize;
        if (end > offset) {
            const int64_t got = source.Read(buffer + copied, size - copied, offset - start);
            copied += got;
            offset += got;
            // A source that gives less than it claims ends the walk: the bytes after it would
            // land at the wrong offset.
            if (offset < end) break;
        }
        start = end;
    }
    return copied;
}

ByteArray TQoCMSContent::ToBuffer() const {
    ByteArray out;
    const int64_t total = Size();
    int64_t done = 0;
    while (done < total) {
        const int64_t want = std::min(kPiece, total - done);
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(want));
        const int64_t got = Read(out.data() + at, want, done);
        // Cuts the buffer back to what was really read, so a short source gives a shorter result
        // and no zero padding; the check below then ends a loop that makes no progress.
        out.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got <= 0) break;
        done += got;
    }
    return out;
}

// FContentIsHash keeps its value here, and so it does through Init.
void TQoCMSContent::Clear() {
    FSources.clear();
    FRawContent.clear();
    FKnownHashes.clear();
}

int64_t TQoCMSContent::Size() const {
    int64_t total = 0;
    for (const TQoASN1DataSource& source : FSources) total += source.Size();
    return total;
}

int TQoCMSContent::AddKnownHash() {
    FKnownHashes.emplace_back();
    return KnownHashCount() - 1;
}

int TQoCMSContent::AddKnownHash(int32_t algorithm, ByteView hashAlgParams, ByteView hash) {
    TQoCMSHash entry;
    entry.HashAlgorithm = algorithm;
    entry.HashAlgorithmParams.assign(hashAlgParams.begin(), hashAlgParams.end());
    entry.HashValue.assign(hash.begin(), hash.end());
    FKnownHashes.push_back(std::move(entry));
    return KnownHashCount() - 1;
}

// Entries after the removed one move down by one, so indexes returned earlier by AddKnownHash may
// no longer fit.
void TQoCMSContent::RemoveKnownHash(int index) {
    if (index < 0 || index >= KnownHashCount()) return;
    FKnownHashes.erase(FKnownHashes.begin() + index);
}

ByteArray TQoCMSContentHash::GetHash(int32_t algorithm) const {
    for (size_t i = 0; i < FHashAlgorithms.size(); ++i)
        if (FHashAlgorithms[i] == algorithm) return FHashValues[i];
    return {};
}

void TQoCMSContentHash::SetHash(int32_t algorithm, ByteView value) {
    for (size_t i = 0; i < FHashAlgorithms.size(); ++i) {
        if (FHashAlgorithms[i] == algorithm) {
            FHashValues[i].assign(value.begin(), value.end());
            return;
        }
    }
    // Both lists grow together, since a value is found by the position of its algorithm.
    FHashAlgorithms.push_back(algorithm);
    FHashValues.emplace_back(value.begin(), value.end());
}

void TQoCMSContentHash::Clear() {
    FHashAlgorithms.clear();
    FHashValues.clear();
}

}  // namespace tessary
