#include "authenticode/signing_journal.h"

#include <algorithm>
#include <cstdio>

#include "authenticode/pe_image.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "platform/platform.h"

namespace tessary {

namespace {

// Eight bytes that name the record and its layout; a new layout gets a new name.
constexpr char kMagic[] = "TSJRNL02";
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
    size_t At() const { return FAt; }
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

ByteArray Sha256(ByteView bytes) {
    TQoHashFunction hash(OID_SHA256);
    hash.Update(bytes);
    return hash.Finish();
}

uint32_t LE32At(ByteView bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// The fixed part with its own seal: everything but the two byte runs.
ByteArray EncodeFixedPart(const TKvSigningJournal& j) {
    TJournalWriter w;
    w.Bytes(ByteView(reinterpret_cast<const uint8_t*>(kMagic), kMagicSize));
    w.U64(j.Device);
    w.U64(j.FileId);
    w.U64(static_cast<uint64_t>(j.OldSize));
    w.U64(static_cast<uint64_t>(j.Base));
    w.U32(j.HeaderOffset);
    w.U32(j.Delta64bit);
    w.U32(j.Checksum);
    w.U32(j.TableOffset);
    w.U32(j.TableSize);
    w.U32(j.OldChecksum);
    w.U32(j.OldTableOffset);
    w.U32(j.OldTableSize);
    w.U8(static_cast<uint8_t>(j.DigestAlgorithm.size()));
    w.Bytes(j.DigestAlgorithm);
    w.U8(static_cast<uint8_t>(j.Digest.size()));
    w.Bytes(j.Digest);
    w.U64(static_cast<uint64_t>(j.TailSize));
    w.Bytes(j.TailDigest);
    w.Bytes(j.OldOverlapDigest);
    w.Bytes(j.OldBeyondDigest);
    w.Bytes(Sha256(w.Out()));
    return std::move(w.Out());
}

// The parts of the fixed part agree: the tail is zero padding up to the table offset followed
// by one WIN_CERTIFICATE of the table size, everything stays below 4 GiB; or there is no table.
bool FixedPartConsistent(const TKvSigningJournal& j) {
    if (j.OldSize < j.Base || j.DigestAlgorithm.empty() || j.Digest.empty() ||
        (j.Delta64bit != 0 && j.Delta64bit != 16) ||
        int64_t{j.HeaderOffset} + 160 + j.Delta64bit > j.Base || j.TailSize < 0 ||
        j.TailSize > static_cast<int64_t>(kMaxJournalTail))
        return false;
    if (j.TailSize == 0) return j.TableOffset == 0 && j.TableSize == 0;
    const int64_t padding = int64_t{j.TableOffset} - j.Base;
    return padding >= 0 && padding < 16 && j.TableOffset % 8 == 0 && j.TableSize > 8 &&
           j.TailSize == padding + j.TableSize &&
           int64_t{j.TableOffset} + j.TableSize <= 0xFFFFFFFF;
}

// Reads a fixed part from the start of bytes; consumed is its length with the seal.
std::optional<TKvSigningJournal> DecodeFixedPart(ByteView bytes, size_t& consumed) {
    if (bytes.size() < kMagicSize || !std::equal(bytes.begin(), bytes.begin() + kMagicSize, kMagic))
        return std::nullopt;
    TJournalReader r(bytes.subspan(kMagicSize));
    TKvSigningJournal j;
    uint8_t oidSize = 0, digestSize = 0;
    ByteArray seal;
    const bool read =
        r.U64(j.Device) && r.U64(j.FileId) && r.I64(j.OldSize) && r.I64(j.Base) &&
        r.U32(j.HeaderOffset) && r.U32(j.Delta64bit) && r.U32(j.Checksum) && r.U32(j.TableOffset) &&
        r.U32(j.TableSize) && r.U32(j.OldChecksum) && r.U32(j.OldTableOffset) &&
        r.U32(j.OldTableSize) && r.U8(oidSize) && oidSize <= kMaxOidSize &&
        r.Bytes(oidSize, j.DigestAlgorithm) && r.U8(digestSize) && digestSize <= kMaxDigestSize &&
        r.Bytes(digestSize, j.Digest) && r.I64(j.TailSize) && r.Bytes(kSealSize, j.TailDigest) &&
        r.Bytes(kSealSize, j.OldOverlapDigest) && r.Bytes(kSealSize, j.OldBeyondDigest);
    if (!read) return std::nullopt;
    const size_t body = kMagicSize + r.At();
    if (!r.Bytes(kSealSize, seal) || !SameBytes(Sha256(bytes.first(body)), seal) ||
        !FixedPartConsistent(j))
        return std::nullopt;
    consumed = body + kSealSize;
    return j;
}

// The byte runs agree with the fixed part.
bool RunsConsistent(const TKvSigningJournal& j) {
    if (static_cast<int64_t>(j.Tail.size()) != j.TailSize ||
        static_cast<int64_t>(j.OldOverlap.size()) != j.OverlapEnd() - j.Base ||
        !SameBytes(Sha256(j.Tail), j.TailDigest) ||
        !SameBytes(Sha256(j.OldOverlap), j.OldOverlapDigest))
        return false;
    if (j.Tail.empty()) return true;
    const ByteView tail(j.Tail);
    const auto pad = static_cast<size_t>(int64_t{j.TableOffset} - j.Base);
    return std::all_of(tail.begin(), tail.begin() + static_cast<ptrdiff_t>(pad),
                       [](uint8_t b) { return b == 0; }) &&
           LE32At(tail, pad) == j.TableSize &&
           LE32At(tail, pad + 4) == kWinCertificateRevisionAndType;
}

}  // namespace

// Layout: fixed part (sealed), tail, old overlap (each with a 32-bit length), the fixed part
// again with its length, and a seal over everything.
ByteArray EncodeSigningJournal(const TKvSigningJournal& journal) {
    const ByteArray fixed = EncodeFixedPart(journal);
    TJournalWriter w;
    w.Bytes(fixed);
    w.U32(static_cast<uint32_t>(journal.Tail.size()));
    w.Bytes(journal.Tail);
    w.U32(static_cast<uint32_t>(journal.OldOverlap.size()));
    w.Bytes(journal.OldOverlap);
    w.Bytes(fixed);
    w.U32(static_cast<uint32_t>(fixed.size()));
    w.Bytes(Sha256(w.Out()));
    return std::move(w.Out());
}

std::optional<TKvSigningJournal> DecodeSigningJournal(ByteView bytes) {
    if (bytes.size() < kMagicSize + kSealSize) return std::nullopt;
    const ByteView body = bytes.first(bytes.size() - kSealSize);
    if (!SameBytes(Sha256(body), bytes.last(kSealSize))) return std::nullopt;
    size_t fixedSize = 0;
    std::optional<TKvSigningJournal> j = DecodeFixedPart(body, fixedSize);
    if (!j) return std::nullopt;
    TJournalReader r(body.subspan(fixedSize));
    uint32_t tailSize = 0, overlapSize = 0, copySize = 0;
    ByteArray copy;
    const bool read = r.U32(tailSize) && tailSize <= kMaxJournalTail &&
                      r.Bytes(tailSize, j->Tail) && r.U32(overlapSize) &&
                      overlapSize <= kMaxJournalTail && r.Bytes(overlapSize, j->OldOverlap) &&
                      r.Bytes(fixedSize, copy) && r.U32(copySize) && r.AtEnd();
    if (!read || copySize != fixedSize || !SameBytes(copy, body.first(fixedSize)) ||
        !RunsConsistent(*j))
        return std::nullopt;
    return j;
}

std::optional<TKvSigningJournal> DecodeSigningJournalFixedPart(ByteView bytes) {
    size_t consumed = 0;
    if (auto first = DecodeFixedPart(bytes, consumed)) return first;
    // The copy before the end: its length sits between it and the final seal.
    if (bytes.size() < kSealSize + 4) return std::nullopt;
    const size_t lengthAt = bytes.size() - kSealSize - 4;
    const uint32_t length = LE32At(bytes, lengthAt);
    if (length > lengthAt) return std::nullopt;
    auto second = DecodeFixedPart(bytes.subspan(lengthAt - length, length), consumed);
    if (!second || consumed != length) return std::nullopt;
    return second;
}

std::string SigningJournalPath(uint64_t device, uint64_t fileId) {
    char name[64];
    std::snprintf(name, sizeof name, "tessary-journal-%016llx-%016llx",
                  static_cast<unsigned long long>(device), static_cast<unsigned long long>(fileId));
    return platform::JournalDirectory() + name;
}

std::string SigningJournalPathOf(const std::string& file) {
    const auto state = platform::PathState(file);
    if (!state) return {};
    return SigningJournalPath(state->Device, state->FileId);
}

}  // namespace tessary
