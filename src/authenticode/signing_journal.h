// The journal of a final write: a small file beside the signed file that holds everything the
// write puts into it (the new tail and header words), which file it is meant for and what its
// image must hash to, sealed by a SHA-256 over the whole record. Encoding and reading only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/byte_array.h"

namespace tessary {

// The largest tail a journal carries: far above any certificate table a signing run makes,
// small enough that reading a journal cannot take much memory.
constexpr size_t kMaxJournalTail = 64u << 20;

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
    // The new header words: checksum field and certificate directory entry.
    uint32_t Checksum = 0;
    uint32_t TableOffset = 0;
    uint32_t TableSize = 0;
    // The image digest (regions up to Base and the padding, as signing hashes them) under the
    // hash algorithm with this OID: the file is the one the journal was written for only if
    // its image still hashes to it.
    ByteArray DigestAlgorithm;
    ByteArray Digest;
    // The file from Base on: zero padding and the WIN_CERTIFICATE entry; empty when the write
    // removes the table.
    ByteArray Tail;
};

ByteArray EncodeSigningJournal(const TKvSigningJournal& journal);
// Nothing unless bytes are one complete journal whose seal holds and whose parts agree with
// each other (the tail is padding to the table offset and one entry of the table size; no
// tail goes with an empty directory entry).
std::optional<TKvSigningJournal> DecodeSigningJournal(ByteView bytes);

// Where the journal of a file lives: beside it, with a suffix of its own.
std::string SigningJournalPath(const std::string& file);

}  // namespace tessary
