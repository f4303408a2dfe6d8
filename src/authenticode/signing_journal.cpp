#include "authenticode/signing_journal.h"

#include <algorithm>

#include "authenticode/pe_image.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"

namespace tessary {

namespace {

// Eight bytes that name the record and its layout; a new layout gets a new name.
constexpr char kMagic[] = "TSJRNL01";
constexpr size_t kMagicSize = 8;
constexpr size_t kSealSize = 32;  // SHA-256
constexpr size_t kMaxOidSize = 32;
constexpr size_t kMaxDigestSize = 64;

class TJournalWriter {
  public:
    void Bytes(ByteView bytes) { FOut.insert(FOut.end(), bytes.begin(), bytes.end()); }
    void U8(uint8_t v) { FOut.push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) FOut.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) FOut.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    ByteArray& Out() { return FOut; }

  private:
    ByteArray FOut;
};

// Reads little-endian fields from a view; every read past the end fails the whole record.
class TJournalReader {
  public:
    explicit TJournalReader(ByteView bytes) : FIn(bytes) {}
    bool Bytes(size_t count, ByteArray& out) {
        if (count > FIn.size() - FAt) return false;
        out.assign(FIn.begin() + static_cast<ptrdiff_t>(FAt),
                   FIn.begin() + static_cast<ptrdiff_t>(FAt + count));
        FAt += count;
        return true;
    }
    bool U8(uint8_t& v) {
        if (FAt >= FIn.size()) return false;
        v = FIn[FAt++];
        return true;
    }
    bool U32(uint32_t& v) {
        uint64_t wide = 0;
        if (!Unsigned(4, wide)) return false;
        v = static_cast<uint32_t>(wide);
        return true;
    }
    bool U64(uint64_t& v) { return Unsigned(8, v); }
    bool I64(int64_t& v) {
        uint64_t wide = 0;
        if (!Unsigned(8, wide) || wide > static_cast<uint64_t>(INT64_MAX)) return false;
        v = static_cast<int64_t>(wide);
        return true;
    }
    bool AtEnd() const { return FAt == FIn.size(); }

  private:
    bool Unsigned(size_t size, uint64_t& v) {
        if (size > FIn.size() - FAt) return false;
        v = 0;
        for (size_t i = 0; i < size; ++i) v |= uint64_t{FIn[FAt + i]} << (8 * i);
        FAt += size;
        return true;
    }
    ByteView FIn;
    size_t FAt = 0;
};

ByteArray Seal(ByteView bytes) {
    TQoHashFunction hash(OID_SHA256);
    hash.Update(bytes);
    return hash.Finish();
}

uint32_t LE32At(ByteView bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// The parts agree: the tail is zero padding up to the table offset followed by one
// WIN_CERTIFICATE of the table size, and everything stays below 4 GiB; or there is no table.
bool Consistent(const TKvSigningJournal& j) {
    if (j.OldSize < j.Base || j.DigestAlgorithm.empty() || j.Digest.empty() ||
        int64_t{j.HeaderOffset} + 160 + j.Delta64bit > j.Base)
        return false;
    if (j.Tail.empty()) return j.TableOffset == 0 && j.TableSize == 0;
    const int64_t padding = int64_t{j.TableOffset} - j.Base;
    if (padding < 0 || padding >= 16 || j.TableOffset % 8 != 0 || j.TableSize <= 8 ||
        static_cast<int64_t>(j.Tail.size()) != padding + j.TableSize ||
        int64_t{j.TableOffset} + j.TableSize > 0xFFFFFFFF)
        return false;
    const ByteView tail(j.Tail);
    const auto pad = static_cast<size_t>(padding);
    return std::all_of(tail.begin(), tail.begin() + static_cast<ptrdiff_t>(pad),
                       [](uint8_t b) { return b == 0; }) &&
           LE32At(tail, pad) == j.TableSize &&
           LE32At(tail, pad + 4) == kWinCertificateRevisionAndType;
}

}  // namespace

ByteArray EncodeSigningJournal(const TKvSigningJournal& journal) {
    TJournalWriter w;
    w.Bytes(ByteView(reinterpret_cast<const uint8_t*>(kMagic), kMagicSize));
    w.U64(journal.Device);
    w.U64(journal.FileId);
    w.U64(static_cast<uint64_t>(journal.OldSize));
    w.U64(static_cast<uint64_t>(journal.Base));
    w.U32(journal.HeaderOffset);
    w.U32(journal.Delta64bit);
    w.U32(journal.Checksum);
    w.U32(journal.TableOffset);
    w.U32(journal.TableSize);
    w.U8(static_cast<uint8_t>(journal.DigestAlgorithm.size()));
    w.Bytes(journal.DigestAlgorithm);
    w.U8(static_cast<uint8_t>(journal.Digest.size()));
    w.Bytes(journal.Digest);
    w.U32(static_cast<uint32_t>(journal.Tail.size()));
    w.Bytes(journal.Tail);
    w.Bytes(Seal(w.Out()));
    return std::move(w.Out());
}

std::optional<TKvSigningJournal> DecodeSigningJournal(ByteView bytes) {
    if (bytes.size() < kMagicSize + kSealSize ||
        !std::equal(bytes.begin(), bytes.begin() + kMagicSize, kMagic))
        return std::nullopt;
    const ByteView body = bytes.first(bytes.size() - kSealSize);
    if (!SameBytes(Seal(body), bytes.last(kSealSize))) return std::nullopt;

    TJournalReader r(body.subspan(kMagicSize));
    TKvSigningJournal j;
    uint8_t oidSize = 0, digestSize = 0;
    uint32_t tailSize = 0;
    const bool read = r.U64(j.Device) && r.U64(j.FileId) && r.I64(j.OldSize) && r.I64(j.Base) &&
                      r.U32(j.HeaderOffset) && r.U32(j.Delta64bit) && r.U32(j.Checksum) &&
                      r.U32(j.TableOffset) && r.U32(j.TableSize) && r.U8(oidSize) &&
                      oidSize <= kMaxOidSize && r.Bytes(oidSize, j.DigestAlgorithm) &&
                      r.U8(digestSize) && digestSize <= kMaxDigestSize &&
                      r.Bytes(digestSize, j.Digest) && r.U32(tailSize) &&
                      tailSize <= kMaxJournalTail && r.Bytes(tailSize, j.Tail) && r.AtEnd();
    if (!read || (j.Delta64bit != 0 && j.Delta64bit != 16) || !Consistent(j)) return std::nullopt;
    return j;
}

std::string SigningJournalPath(const std::string& file) { return file + ".tessary-journal"; }

}  // namespace tessary
