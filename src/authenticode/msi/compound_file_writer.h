// Writes a compound file from a tree of entries in one sequential pass: the FAT, DIFAT,
// directory (each storage's entries as a balanced red-black tree) and mini FAT first, then the
// mini stream and the other streams, each stream's bytes asked for in order, never held whole.
#pragma once

#include <functional>
#include <vector>

#include "authenticode/msi/compound_file.h"
#include "util/stream.h"

namespace tessary {

struct TKvCompoundLayout {
    // Entry 0 is the root; every other entry is in the Children of exactly one storage. The
    // metadata (names, CLSIDs, state bits, times) is written as given, streams with Size bytes.
    std::vector<TKvCompoundEntry> Entries;
    uint16_t MajorVersion = 3;  // 3: 512-byte sectors, 4: 4096
    // Hands the bytes of stream entry to put, in order, Size bytes in all.
    std::function<void(int entry, const std::function<void(ByteView)>& put)> Content;
    // Streams already written into out (at or above the mini stream cutoff, each in sectors
    // that follow one another): per entry its first sector, or kCompoundNotPlaced. They take
    // the first PlacedSectors sectors after the header; the rest of the file follows them, and
    // the header is written last. Empty: nothing is placed.
    std::vector<uint32_t> Placed;
    uint32_t PlacedSectors = 0;
};

constexpr uint32_t kCompoundNotPlaced = 0xFFFFFFFF;

// Writes the file from out's current position (an empty stream); raises EQoCompoundFileError
// when the layout is not a tree, a stream gives another number of bytes than its Size, or the
// file would be larger than the version can address, and the stream's errors.
void WriteCompoundFile(TQoStream& out, const TKvCompoundLayout& layout);

}  // namespace tessary
