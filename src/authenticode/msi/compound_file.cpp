#include "authenticode/msi/compound_file.h"

#include <algorithm>
#include <cstring>

#include "util/read_ahead.h"

namespace tessary {

namespace {

using namespace compound;
// Contiguous sectors are read together, up to this many bytes at once.
constexpr uint64_t kReadPiece = 256 * 1024;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

[[noreturn]] void Fault(const std::string& words) {
    throw EQoCompoundFileError("the compound file does not read: " + words);
}

// Takes sector at for one chain: it must be in the file and in no chain yet.
void Claim(uint32_t at, const std::vector<uint32_t>& table, std::vector<bool>& owned,
           const char* what) {
    if (at >= owned.size() || at >= table.size())
        Fault(std::string("the ") + what + "'s sector chain leaves the file");
    if (owned[at]) Fault(std::string("the ") + what + "'s sector chain loops or is shared");
    owned[at] = true;
}

char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    // Latin-1 letters; the multiplication sign's place holds the division sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}

}  // namespace

int CompareCompoundNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

TQoCompoundFile::TQoCompoundFile(TQoStream& stream) : FStream(stream) {
    FFileSize = FStream.Size();
    ReadHeader();
    ReadFat();
    ReadDirectory();
    WalkTree();
    CheckStreams();
}

void TQoCompoundFile::ReadAt(int64_t offset, uint8_t* into, size_t count) const {
    if (offset < 0 || offset > FFileSize || static_cast<int64_t>(count) > FFileSize - offset)
        Fault("a sector lies past the end of the file");
    FStream.SetPosition(offset);
    int64_t got = 0;
    while (got < static_cast<int64_t>(count)) {
        const int64_t n = FStream.Read(into + got, static_cast<int64_t>(count) - got);
        if (n <= 0) Fault("the file ends early");
        got += n;
    }
}

ByteArray TQoCompoundFile::ReadSector(uint32_t sector) const {
    if (sector >= FSectorCount) Fault("a sector lies past the end of the file");
    ByteArray bytes(FSectorSize, 0);
    // The last sector may be cut short; what is missing reads as zeros.
    const int64_t at = SectorOffset(sector);
    ReadAt(at, bytes.data(), static_cast<size_t>(std::min<int64_t>(FSectorSize, FFileSize - at)));
    return bytes;
}

void TQoCompoundFile::ReadHeader() {
    FHeader.assign(512, 0);
    if (FFileSize < 512) Fault("it is shorter than its header");
    ReadAt(0, FHeader.data(), 512);
    const uint8_t* h = FHeader.data();
    if (std::memcmp(h, kMagic, 8) != 0) Fault("it does not start with the compound file signature");
    FMajorVersion = Le16(h + 26);
    const uint16_t shift = Le16(h + 30);
    if (Le16(h + 28) != 0xFFFE) Fault("its byte order mark is wrong");
    if (!(FMajorVersion == 3 && shift == 9) && !(FMajorVersion == 4 && shift == 12))
        Fault("version " + std::to_string(FMajorVersion) + " with sectors of 2^" +
              std::to_string(shift) + " bytes is not a compound file version");
    if (Le16(h + 32) != 6) Fault("its mini sectors are not 64 bytes");
    if (Le32(h + 56) != kCompoundMiniStreamCutoff) Fault("its mini stream cutoff is not 4096");
    FSectorSize = uint32_t{1} << shift;
    if (FFileSize < FSectorSize) Fault("it is shorter than its header");
    const uint64_t sectors =
        (static_cast<uint64_t>(FFileSize) - FSectorSize + FSectorSize - 1) / FSectorSize;
    if (sectors > kMaxRegularSector) Fault("it is larger than a compound file can be");
    FSectorCount = static_cast<uint32_t>(sectors);
    FOwned.assign(FSectorCount, false);
}

void TQoCompoundFile::ReadFat() {
    const uint8_t* h = FHeader.data();
    const uint32_t fatSectors = Le32(h + 44);
    const uint32_t perSector = FSectorSize / 4;
    // Each FAT sector describes perSector sectors, which must lie in the file.
    if (fatSectors > FSectorCount || fatSectors == 0)
        Fault("it declares " + std::to_string(fatSectors) + " FAT sectors in a file of " +
              std::to_string(FSectorCount) + " sectors");
    std::vector<uint32_t> fatList;
    for (size_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i)
        fatList.push_back(Le32(h + 76 + 4 * i));
    // Further FAT sectors are listed in the DIFAT chain, each sector's last entry the next.
    uint32_t difat = Le32(h + 68);
    uint32_t difatLeft = Le32(h + 72);
    while (fatList.size() < fatSectors) {
        if (difatLeft-- == 0 || difat >= FSectorCount)
            Fault("its DIFAT ends before it lists every FAT sector");
        if (FOwned[difat]) Fault("its DIFAT chain loops");
        FOwned[difat] = true;
        const ByteArray sector = ReadSector(difat);
        for (uint32_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
            fatList.push_back(Le32(sector.data() + 4 * i));
        difat = Le32(sector.data() + FSectorSize - 4);
    }
    FFat.reserve(static_cast<size_t>(fatSectors) * perSector);
    for (uint32_t sector : fatList) {
        if (sector >= FSectorCount) Fault("a FAT sector lies past the end of the file");
        if (FOwned[sector]) Fault("a FAT sector is listed twice");
        FOwned[sector] = true;
        const ByteArray bytes = ReadSector(sector);
        for (uint32_t i = 0; i < perSector; ++i) FFat.push_back(Le32(bytes.data() + 4 * i));
    }
}

std::vector<uint32_t> TQoCompoundFile::Chain(uint32_t start, uint64_t count,
                                             std::vector<bool>& owned, const char* what) const {
    std::vector<uint32_t> chain;
    const std::vector<uint32_t>& table = &owned == &FOwned ? FFat : FMiniFat;
    if (count > owned.size()) Fault(std::string("the ") + what + " is larger than the file");
    chain.reserve(static_cast<size_t>(count));
    uint32_t at = start;
    for (uint64_t i = 0; i < count; ++i) {
        Claim(at, table, owned, what);
        chain.push_back(at);
        at = table[at];
    }
    return chain;
}

std::vector<uint32_t> TQoCompoundFile::ChainToEnd(uint32_t start, std::vector<bool>& owned,
                                                  const char* what) const {
    std::vector<uint32_t> chain;
    for (uint32_t at = start; at != kEndOfChain; at = FFat[at]) {
        Claim(at, FFat, owned, what);
        chain.push_back(at);
    }
    return chain;
}

void TQoCompoundFile::ReadDirectory() {
    const uint8_t* h = FHeader.data();
    const std::vector<uint32_t> chain = ChainToEnd(Le32(h + 48), FOwned, "directory");
    if (chain.empty()) Fault("it has no directory");
    const size_t perSector = FSectorSize / kEntrySize;
    if (chain.size() * perSector > kCompoundMaxEntries)
        Fault("its directory holds more than " + std::to_string(kCompoundMaxEntries) + " entries");
    for (uint32_t sector : chain) {
        const ByteArray bytes = ReadSector(sector);
        for (size_t i = 0; i < perSector; ++i) {
            const uint8_t* e = bytes.data() + i * kEntrySize;
            TKvCompoundEntry entry;
            const uint16_t nameBytes = Le16(e + 64);
            const uint8_t type = e[66];
            if (type == 1 || type == 2 || type == 5) {
                if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0 ||
                    Le16(e + nameBytes - 2) != 0)
                    Fault("directory entry " + std::to_string(FEntries.size()) +
                          " has a name of a wrong length");
                for (int c = 0; c + 2 < nameBytes; c += 2)
                    entry.Name.push_back(static_cast<char16_t>(Le16(e + c)));
                entry.Type = static_cast<TKvCompoundEntryType>(type);
            } else {
                entry.Type = static_cast<TKvCompoundEntryType>(0);
            }
            std::memcpy(entry.Clsid.data(), e + 80, 16);
            entry.StateBits = Le32(e + 96);
            entry.Created = Le64(e + 100);
            entry.Modified = Le64(e + 108);
            // Version 3 files may leave garbage in the size's upper half.
            entry.Size = FMajorVersion == 3 ? Le32(e + 120) : Le64(e + 120);
            FStartSectors.push_back(Le32(e + 116));
            FLinks.push_back({Le32(e + 68), Le32(e + 72), Le32(e + 76)});
            FEntries.push_back(std::move(entry));
        }
    }
    if (FEntries[0].Type != ceRoot) Fault("its first directory entry is not the root");
}

void TQoCompoundFile::WalkTree() {
    std::vector<bool> seen(FEntries.size(), false);
    seen[0] = true;
    // Each storage's tree, walked in order with an explicit stack: no recursion a hostile
    // depth could exhaust.
    std::vector<int> storages{0};
    while (!storages.empty()) {
        const int storage = storages.back();
        storages.pop_back();
        std::vector<uint32_t> pending;
        uint32_t at = FLinks[storage][2];
        while (at != kNoStream || !pending.empty()) {
            while (at != kNoStream) {
                if (at >= FEntries.size()) Fault("a directory link points past the directory");
                if (seen[at]) Fault("the directory tree loops or shares an entry");
                seen[at] = true;
                const auto type = FEntries[at].Type;
                if (type != ceStorage && type != ceStream)
                    Fault("the directory tree reaches an entry that is no stream or storage");
                pending.push_back(at);
                at = FLinks[at][0];
            }
            const uint32_t node = pending.back();
            pending.pop_back();
            FEntries[node].Parent = storage;
            FEntries[storage].Children.push_back(static_cast<int>(node));
            if (FEntries[node].Type == ceStorage) storages.push_back(static_cast<int>(node));
            at = FLinks[node][1];
        }
        const auto& children = FEntries[storage].Children;
        for (size_t i = 1; i < children.size(); ++i)
            if (CompareCompoundNames(FEntries[children[i - 1]].Name, FEntries[children[i]].Name) >=
                0)
                Fault("the entries of a storage are out of order or share a name");
    }
}

void TQoCompoundFile::CheckStreams() {
    const uint8_t* h = FHeader.data();
    const std::vector<uint32_t> miniFatChain = ChainToEnd(Le32(h + 60), FOwned, "mini FAT");
    if (miniFatChain.size() != Le32(h + 64) && !(miniFatChain.empty() && Le32(h + 64) == 0))
        Fault("its mini FAT is not as long as the header says");
    for (uint32_t sector : miniFatChain) {
        const ByteArray bytes = ReadSector(sector);
        for (uint32_t i = 0; i < FSectorSize / 4; ++i)
            FMiniFat.push_back(Le32(bytes.data() + 4 * i));
    }
    const TKvCompoundEntry& root = FEntries[0];
    const uint64_t miniSectors = (root.Size + FSectorSize - 1) / FSectorSize;
    FMiniStreamChain = Chain(FStartSectors[0], miniSectors, FOwned, "mini stream");
    // The last sector of a chain may be the file's last, cut short: what the stream needs of
    // it must still be there.
    const auto endsInFile = [&](const std::vector<uint32_t>& chain, uint64_t size) {
        if (chain.empty()) return;
        const uint64_t inLast = size - (chain.size() - 1) * uint64_t{FSectorSize};
        if (SectorOffset(chain.back()) + static_cast<int64_t>(inLast) > FFileSize)
            Fault("a stream's last sector lies past the end of the file");
    };
    endsInFile(FMiniStreamChain, root.Size);
    std::vector<bool> miniOwned(static_cast<size_t>(
        std::min<uint64_t>(root.Size / kCompoundMiniSectorSize, FMiniFat.size())));
    FStreamChains.resize(FEntries.size());
    for (size_t i = 1; i < FEntries.size(); ++i) {
        const TKvCompoundEntry& entry = FEntries[i];
        if (entry.Type != ceStream || (entry.Parent < 0)) continue;
        if (entry.Size < kCompoundMiniStreamCutoff) {
            const uint64_t count =
                (entry.Size + kCompoundMiniSectorSize - 1) / kCompoundMiniSectorSize;
            FStreamChains[i] = Chain(FStartSectors[i], count, miniOwned, "mini stream entry");
        } else {
            const uint64_t count = (entry.Size + FSectorSize - 1) / FSectorSize;
            FStreamChains[i] = Chain(FStartSectors[i], count, FOwned, "stream");
            endsInFile(FStreamChains[i], entry.Size);
        }
    }
}

int TQoCompoundFile::Find(int storage, std::u16string_view name) const {
    for (int child : FEntries.at(static_cast<size_t>(storage)).Children)
        if (CompareCompoundNames(FEntries[child].Name, name) == 0) return child;
    return -1;
}

void TQoCompoundFile::ReadStream(int entry, const std::function<void(ByteView)>& sink) const {
    const TKvCompoundEntry& e = FEntries.at(static_cast<size_t>(entry));
    if (e.Type != ceStream) return;
    const std::vector<uint32_t>& chain = FStreamChains[entry];
    const bool mini = e.Size < kCompoundMiniStreamCutoff;
    const uint64_t unit = mini ? kCompoundMiniSectorSize : FSectorSize;
    // The file offset of the unit'th piece of the chain.
    const auto offsetOf = [&](uint32_t sector) -> int64_t {
        if (!mini) return SectorOffset(sector);
        const uint64_t inMini = uint64_t{sector} * kCompoundMiniSectorSize;
        return SectorOffset(FMiniStreamChain[inMini / FSectorSize]) +
               static_cast<int64_t>(inMini % FSectorSize);
    };
    ByteArray buffer;
    uint64_t left = e.Size;
    size_t i = 0;
    while (left > 0) {
        // A run of pieces that follow one another in the file, read in pieces with the next
        // one read ahead on a second thread while sink takes the current one.
        const int64_t start = offsetOf(chain[i]);
        uint64_t run = std::min(unit, left);
        size_t j = i + 1;
        while (j < chain.size() && run < left &&
               offsetOf(chain[j]) == start + static_cast<int64_t>(run)) {
            run += std::min(unit, left - run);
            ++j;
        }
        if (start + static_cast<int64_t>(run) > FFileSize) Fault("the file ends early");
        if (run <= kReadPiece) {
            buffer.resize(static_cast<size_t>(run));
            ReadAt(start, buffer.data(), buffer.size());
            sink(buffer);
        } else {
            FStream.SetPosition(start);
            // Two slots: one piece hashed while the next is read.
            if (!ReadAhead(FStream, static_cast<int64_t>(run), kReadPiece, 2, buffer, sink))
                Fault("the file ends early");
        }
        left -= run;
        i = j;
    }
}

ByteArray TQoCompoundFile::ReadStreamBytes(int entry, uint64_t limit) const {
    const TKvCompoundEntry& e = FEntries.at(static_cast<size_t>(entry));
    if (e.Size > limit)
        throw EQoCompoundFileError("the stream \"" + std::to_string(entry) + "\" is larger than " +
                                   std::to_string(limit) + " bytes");
    ByteArray bytes;
    bytes.reserve(static_cast<size_t>(e.Size));
    ReadStream(entry,
               [&](ByteView piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

}  // namespace tessary
