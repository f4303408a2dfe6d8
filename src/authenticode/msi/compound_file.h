// A reader of compound files (the structured storage that installer packages are made of):
// version 3 (512-byte sectors) and 4 (4096), FAT, mini FAT, DIFAT and the directory tree, every
// structure checked at open against the file's size, loops and shared sectors refused.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/byte_array.h"
#include "util/errors.h"
#include "util/stream.h"

namespace tessary {

// The file is no compound file that reads; the message says what is wrong, in words.
TESSARY_DECLARE_ERROR(EQoCompoundFileError, EKorvaneError);

enum TKvCompoundEntryType : uint8_t { ceStorage = 1, ceStream = 2, ceRoot = 5 };

// Bounds on what a compound file may declare: far above any installer package, low enough that
// memory stays small whatever a file claims.
constexpr size_t kCompoundMaxEntries = 65536;
constexpr uint32_t kCompoundMiniStreamCutoff = 4096;
constexpr uint32_t kCompoundMiniSectorSize = 64;

// The format's own constants, which the reader and the writer share.
namespace compound {
inline constexpr uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;
inline constexpr size_t kEntrySize = 128;
inline constexpr uint32_t kHeaderDifatEntries = 109;
}  // namespace compound

// One directory entry as stored: the metadata that a rewrite keeps, and where its data lies.
struct TKvCompoundEntry {
    std::u16string Name;  // without the terminating zero
    TKvCompoundEntryType Type = ceStream;
    std::array<uint8_t, 16> Clsid{};
    uint32_t StateBits = 0;
    uint64_t Created = 0;
    uint64_t Modified = 0;
    uint64_t Size = 0;  // streams only (the root's is the mini stream's)
    int Parent = -1;    // the storage holding it; -1 for the root
    // The entries of a storage (the root included), in the order of the directory's tree.
    std::vector<int> Children;
};

class TQoCompoundFile {
  public:
    // Reads and checks the whole structure of the file in stream (which must outlive this
    // object and is never closed here); raises EQoCompoundFileError with the fault in words.
    explicit TQoCompoundFile(TQoStream& stream);

    uint16_t MajorVersion() const noexcept { return FMajorVersion; }
    uint32_t SectorSize() const noexcept { return FSectorSize; }
    // Entry 0 is the root storage.
    const std::vector<TKvCompoundEntry>& Entries() const noexcept { return FEntries; }
    // The child of storage with that name (names compared as the directory tree orders them,
    // ignoring case), or -1.
    int Find(int storage, std::u16string_view name) const;

    // Hands the stream's bytes to sink in order, in pieces of at most a few hundred KiB; raises
    // EQoCompoundFileError when the file ends early (it changed since it was opened).
    void ReadStream(int entry, const std::function<void(ByteView)>& sink) const;
    // The whole stream, which must be at most limit bytes (else EQoCompoundFileError).
    ByteArray ReadStreamBytes(int entry, uint64_t limit) const;

  private:
    void ReadHeader();
    void ReadFat();
    void ReadDirectory();
    void WalkTree();
    void CheckStreams();
    std::vector<uint32_t> Chain(uint32_t start, uint64_t count, std::vector<bool>& owned,
                                const char* what) const;
    std::vector<uint32_t> ChainToEnd(uint32_t start, std::vector<bool>& owned,
                                     const char* what) const;
    void ReadAt(int64_t offset, uint8_t* into, size_t count) const;
    ByteArray ReadSector(uint32_t sector) const;
    int64_t SectorOffset(uint32_t sector) const noexcept {
        return (int64_t{sector} + 1) * FSectorSize;
    }

    TQoStream& FStream;
    int64_t FFileSize = 0;
    uint16_t FMajorVersion = 3;
    uint32_t FSectorSize = 512;
    uint32_t FSectorCount = 0;  // sectors that lie, at least in part, in the file
    ByteArray FHeader;
    std::vector<uint32_t> FFat;
    std::vector<uint32_t> FMiniFat;
    std::vector<uint32_t> FMiniStreamChain;  // the root's sectors, holding the mini sectors
    std::vector<TKvCompoundEntry> FEntries;
    std::vector<uint32_t> FStartSectors;               // per entry, as stored
    std::vector<std::array<uint32_t, 3>> FLinks;       // left, right, child per entry
    std::vector<std::vector<uint32_t>> FStreamChains;  // per entry: sectors or mini sectors
    std::vector<bool> FOwned;                          // sectors claimed by a chain
};

// The order of the directory's tree: shorter names first, then code unit by code unit in upper
// case. Negative, zero or positive.
int CompareCompoundNames(std::u16string_view a, std::u16string_view b);

}  // namespace tessary
