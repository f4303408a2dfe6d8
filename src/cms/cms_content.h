// The content of a CMS signed message as an ordered list of data sources (memory copies or
// ranges of a caller's stream, read in bounded pieces), with digests already known for it.
#pragma once

#include <cstdint>
#include <vector>

#include "asn1/asn1_tree.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

class TQoPKCS7SignedData;

// A digest of the content that the caller already has.
struct TQoCMSHash {
    int32_t HashAlgorithm = algUnknown;
    ByteArray HashAlgorithmParams;
    ByteArray HashValue;
};

class TQoCMSContent {
  public:
    TQoCMSContent() = default;
    // One memory source per content part of the signed data, and its raw content when the
    // content was read from a constructed element.
    explicit TQoCMSContent(const TQoPKCS7SignedData& signedData);
    TQoCMSContent(const TQoCMSContent&) = delete;
    TQoCMSContent& operator=(const TQoCMSContent&) = delete;

    // One source over that stream range; the stream must stay readable while the content is
    // used. Size 0 means up to the end of the stream.
    void Init(TQoStream& stream, int64_t offset, int64_t size);
    // One source holding a copy of the bytes.
    void Init(const void* buffer, int64_t size);
    void Init(ByteView bytes) { Init(bytes.data(), static_cast<int64_t>(bytes.size())); }
    // Appends a source holding a copy of the bytes.
    void AddSource(ByteView bytes);

    // Copies up to size bytes from offset on (across the sources); returns the bytes copied.
    int64_t Read(uint8_t* buffer, int64_t size, int64_t offset) const;
    // The whole content in memory (read in bounded pieces).
    ByteArray ToBuffer() const;
    void Clear();

    int64_t Size() const;
    int SourceCount() const { return static_cast<int>(FSources.size()); }
    const TQoASN1DataSource& GetSource(int index) const { return FSources.at(index); }

    bool ContentIsHash() const { return FContentIsHash; }
    void SetContentIsHash(bool v) { FContentIsHash = v; }
    const ByteArray& RawContent() const { return FRawContent; }
    void SetRawContent(ByteView v) { FRawContent.assign(v.begin(), v.end()); }

    int AddKnownHash();
    int AddKnownHash(int32_t algorithm, ByteView hashAlgParams, ByteView hash);
    void RemoveKnownHash(int index);
    void ClearKnownHashes() { FKnownHashes.clear(); }
    TQoCMSHash& GetKnownHash(int index) { return FKnownHashes.at(index); }
    const TQoCMSHash& GetKnownHash(int index) const { return FKnownHashes.at(index); }
    int KnownHashCount() const { return static_cast<int>(FKnownHashes.size()); }

  private:
    std::vector<TQoASN1DataSource> FSources;
    bool FContentIsHash = false;
    ByteArray FRawContent;
    std::vector<TQoCMSHash> FKnownHashes;
};

// Digests of the message content already computed, one per digest algorithm constant.
class TQoCMSContentHash {
  public:
    // The stored value, or an empty array.
    ByteArray GetHash(int32_t algorithm) const;
    void SetHash(int32_t algorithm, ByteView value);
    void Clear();

  private:
    std::vector<int32_t> FHashAlgorithms;
    std::vector<ByteArray> FHashValues;
};

}  // namespace tessary
