// The journal of a final write: a small record, kept in one folder for all files and named by
// the file's identity, that holds everything the write puts into the file, what the file held
// there before, which file it is for and what its image must hash to. Encoding and reading only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/byte_array.h"

namespace tessary {

// The largest tail a journal carries: far above any certificate table a signing run makes,
// small enough that reading a journal cannot take much memory.
constexpr size_t kMaxJournalTail = 64u << 20;
// A journal longer than this cannot be one of ours: the tail, the old bytes it covers and the
// fixed parts.
constexpr int64_t kMaxJournalSize = 2 * static_cast<int64_t>(kMaxJournalTail) + 4096;

struct TKvSigningJournal {
    // The file the write is for (device and inode, or volume serial and file index).
    uint64_t Device = 0;
    uint64_t FileId = 0;
    // The file's size before the write, and where the new tail starts (the image ends).
    int64_t OldSize = 0;
    int64_t Base = 0;
    // The PE header offset H and the directory shift D, which say where the header words are.
    uint32_t HeaderOffset = 0;
    uint32_t Delta64bit = 0;
    // The header words after the write (checksum field, certificate directory entry) and before.
    uint32_t Checksum = 0;
    uint32_t TableOffset = 0;
    uint32_t TableSize = 0;
    uint32_t OldChecksum = 0;
    uint32_t OldTableOffset = 0;
    uint32_t OldTableSize = 0;
    // The image digest (regions up to Base and the padding, as signing hashes them) under the
    // hash algorithm with this OID: the file is the one the journal was written for only if
    // its image still hashes to it.
    ByteArray DigestAlgorithm;
    ByteArray Digest;
    // The size of the new tail and SHA-256 digests of the new tail, of the old bytes the new
    // tail covers (Base up to the smaller of the two sizes) and of the old bytes beyond them
    // (cut off when the file shrinks): what the file is before and after, without the bytes.
    int64_t TailSize = 0;
    ByteArray TailDigest;
    ByteArray OldOverlapDigest;
    ByteArray OldBeyondDigest;

    // The file from Base on: zero padding and the WIN_CERTIFICATE entry; empty when the write
    // removes the table. Empty, too, in a journal of which only the fixed part could be read.
    ByteArray Tail;
    // The old bytes the new tail covers, so that a write cut short anywhere can be told from
    // any other change of the file.
    ByteArray OldOverlap;

    int64_t NewSize() const noexcept { return Base + TailSize; }
    int64_t OverlapEnd() const noexcept { return NewSize() < OldSize ? NewSize() : OldSize; }
};

ByteArray EncodeSigningJournal(const TKvSigningJournal& journal);
// Nothing unless bytes are one complete journal whose seal holds and whose parts agree with
// each other (the tail is padding to the table offset and one entry of the table size; no
// tail goes with an empty directory entry; the digests are those of the bytes carried).
std::optional<TKvSigningJournal> DecodeSigningJournal(ByteView bytes);
// What a damaged journal still says: its fixed part (everything but Tail and OldOverlap),
// which is written twice, each copy with a seal of its own, at the start and before the end.
// Nothing when neither copy reads.
std::optional<TKvSigningJournal> DecodeSigningJournalFixedPart(ByteView bytes);

// Where the journal of a file lives: in the platform's journal folder, named by the file's
// device and file id, so that every name of the file (hard links, symbolic links) leads to it.
// Raises platform::EPlatformError when the journal folder is not fit for use.
std::string SigningJournalPath(uint64_t device, uint64_t fileId);
// The same for the file at path (links followed); empty when there is no file there.
std::string SigningJournalPathOf(const std::string& file);

}  // namespace tessary
