#include "authenticode/msi/compound_file_writer.h"

#include <algorithm>
#include <cstring>

namespace tessary {

namespace {

using namespace compound;
constexpr size_t kBufferSize = 256 * 1024;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t Ceil(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit; }

// Collects writes into large pieces for the stream and pads to a boundary.
class TBufferedOut {
  public:
    explicit TBufferedOut(TQoStream& out) : FOut(out) { FBuffer.reserve(kBufferSize); }
    void Write(ByteView bytes) {
        FWritten += bytes.size();
        while (!bytes.empty()) {
            const size_t n = std::min(bytes.size(), kBufferSize - FBuffer.size());
            FBuffer.insert(FBuffer.end(), bytes.begin(), bytes.begin() + n);
            bytes = bytes.subspan(n);
            if (FBuffer.size() == kBufferSize) Drain();
        }
    }
    // One little-endian 32-bit word, as the FAT, DIFAT and mini FAT hold them.
    void WriteWord(uint32_t v) {
        uint8_t word[4];
        Put32(word, v);
        Write(ByteView(word, sizeof word));
    }
    void PadTo(uint64_t unit) {
        static const uint8_t zeros[4096] = {};
        while (FWritten % unit != 0)
            Write(ByteView(zeros, static_cast<size_t>(
                                      std::min<uint64_t>(sizeof zeros, unit - FWritten % unit))));
    }
    void Drain() {
        if (!FBuffer.empty()) FOut.WriteBytes(FBuffer);
        FBuffer.clear();
    }

  private:
    TQoStream& FOut;
    ByteArray FBuffer;
    uint64_t FWritten = 0;
};

struct TTreeLinks {
    uint32_t Left = kNoStream, Right = kNoStream, Child = kNoStream;
    uint8_t Color = 1;  // black
};

// The children of one storage as a balanced tree, its root returned: the deepest level of an
// incomplete tree red, all else black, which keeps every path's count of black nodes equal.
uint32_t BuildTree(const std::vector<int>& sorted, int lo, int hi, int depth, int height,
                   std::vector<TTreeLinks>& links) {
    if (lo > hi) return kNoStream;
    const int mid = lo + (hi - lo) / 2;
    const auto node = static_cast<uint32_t>(sorted[mid]);
    links[node].Left = BuildTree(sorted, lo, mid - 1, depth + 1, height, links);
    links[node].Right = BuildTree(sorted, mid + 1, hi, depth + 1, height, links);
    links[node].Color = depth > 0 && depth == height - 1 ? 0 : 1;
    return node;
}

std::vector<TTreeLinks> TreeLinks(const std::vector<TKvCompoundEntry>& entries) {
    std::vector<TTreeLinks> links(entries.size());
    std::vector<int> seen(entries.size(), 0);
    for (size_t s = 0; s < entries.size(); ++s) {
        std::vector<int> sorted = entries[s].Children;
        for (int child : sorted)
            if (child <= 0 || static_cast<size_t>(child) >= entries.size() || seen[child]++)
                throw EQoCompoundFileError("the entries to write do not form a tree");
        std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
            return CompareCompoundNames(entries[a].Name, entries[b].Name) < 0;
        });
        for (size_t i = 1; i < sorted.size(); ++i)
            if (CompareCompoundNames(entries[sorted[i - 1]].Name, entries[sorted[i]].Name) == 0)
                throw EQoCompoundFileError("two entries of one storage share a name");
        int height = 0;
        while ((size_t{1} << height) <= sorted.size()) ++height;
        links[s].Child =
            BuildTree(sorted, 0, static_cast<int>(sorted.size()) - 1, 0, height, links);
    }
    for (size_t i = 1; i < entries.size(); ++i)
        if (!seen[i]) throw EQoCompoundFileError("an entry to write is in no storage");
    return links;
}

// Where every sector goes, in file order: the placed streams, FAT, DIFAT, directory, mini
// FAT, mini stream, the other streams.
struct TSectorPlan {
    uint32_t S = 512;    // the sector size
    uint32_t Per = 128;  // words in a sector
    uint64_t Placed = 0, MiniCount = 0, DirSectors = 0, MiniFatSectors = 0, MiniStreamSectors = 0,
             Fat = 0, Difat = 0;
    uint32_t FirstFat = 0, FirstDir = 0, FirstMiniFat = 0, FirstMiniStream = 0;
    std::vector<uint32_t> Start;     // each stream's first (mini) sector
    std::vector<uint32_t> FatTable;  // every sector's successor
};

bool IsPlaced(const TKvCompoundLayout& layout, size_t i) {
    return i < layout.Placed.size() && layout.Placed[i] != kCompoundNotPlaced;
}

void CheckLayout(const TKvCompoundLayout& layout) {
    const std::vector<TKvCompoundEntry>& entries = layout.Entries;
    if (entries.empty() || entries[0].Type != ceRoot || entries.size() > kCompoundMaxEntries)
        throw EQoCompoundFileError("the entries to write have no root");
    if (layout.MajorVersion != 3 && layout.MajorVersion != 4)
        throw EQoCompoundFileError("only versions 3 and 4 are written");
}

// The small streams' first mini sectors, in a row; the number of mini sectors they fill.
uint64_t PlaceMiniStreams(const std::vector<TKvCompoundEntry>& entries,
                          std::vector<uint32_t>& start) {
    uint64_t miniCount = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        const TKvCompoundEntry& e = entries[i];
        if (e.Type != ceStream || e.Size >= kCompoundMiniStreamCutoff) continue;
        start[i] = e.Size == 0 ? kEndOfChain : static_cast<uint32_t>(miniCount);
        miniCount += Ceil(e.Size, kCompoundMiniSectorSize);
    }
    return miniCount;
}

// The sectors the streams not placed take, checking the placed ones fit.
uint64_t UnplacedStreamSectors(const TKvCompoundLayout& layout, uint32_t S) {
    uint64_t data = 0;
    for (size_t i = 0; i < layout.Entries.size(); ++i) {
        const TKvCompoundEntry& e = layout.Entries[i];
        if (e.Type != ceStream || e.Size < kCompoundMiniStreamCutoff) {
            if (IsPlaced(layout, i)) throw EQoCompoundFileError("a small stream cannot be placed");
        } else if (IsPlaced(layout, i)) {
            if (layout.Placed[i] + Ceil(e.Size, S) > layout.PlacedSectors)
                throw EQoCompoundFileError("a placed stream lies outside the placed sectors");
        } else {
            data += Ceil(e.Size, S);
        }
    }
    return data;
}

// The FAT and DIFAT sectors enough to list data sectors and themselves.
void SizeFat(TSectorPlan& plan, uint64_t data) {
    uint64_t fat = 0, difat = 0;
    for (;;) {
        const uint64_t needFat = Ceil(data + fat + difat, plan.Per);
        const uint64_t needDifat =
            needFat > kHeaderDifatEntries ? Ceil(needFat - kHeaderDifatEntries, plan.Per - 1) : 0;
        if (needFat == fat && needDifat == difat) break;
        fat = needFat;
        difat = needDifat;
    }
    if (data + fat + difat >= 0xFFFFFFF0ull)
        throw EQoCompoundFileError("the file would be too large");
    plan.Fat = fat;
    plan.Difat = difat;
}

TSectorPlan PlanSectors(const TKvCompoundLayout& layout) {
    const std::vector<TKvCompoundEntry>& entries = layout.Entries;
    TSectorPlan plan;
    plan.S = layout.MajorVersion == 4 ? 4096 : 512;
    plan.Per = plan.S / 4;
    plan.Placed = layout.PlacedSectors;
    plan.Start.assign(entries.size(), 0);
    plan.MiniCount = PlaceMiniStreams(entries, plan.Start);
    plan.DirSectors = Ceil(entries.size() * 128, plan.S);
    plan.MiniFatSectors = Ceil(plan.MiniCount * 4, plan.S);
    plan.MiniStreamSectors = Ceil(plan.MiniCount * kCompoundMiniSectorSize, plan.S);
    const uint64_t data = plan.Placed + plan.DirSectors + plan.MiniFatSectors +
                          plan.MiniStreamSectors + UnplacedStreamSectors(layout, plan.S);
    SizeFat(plan, data);
    plan.FirstFat = static_cast<uint32_t>(plan.Placed);
    plan.FirstDir = static_cast<uint32_t>(plan.Placed + plan.Fat + plan.Difat);
    plan.FirstMiniFat = static_cast<uint32_t>(plan.FirstDir + plan.DirSectors);
    plan.FirstMiniStream = static_cast<uint32_t>(plan.FirstMiniFat + plan.MiniFatSectors);
    return plan;
}

// The FAT: the FAT and DIFAT sectors marked, every other run of sectors chained, and the
// large streams' first sectors.
void ChainSectors(TSectorPlan& plan, const TKvCompoundLayout& layout) {
    const std::vector<TKvCompoundEntry>& entries = layout.Entries;
    const uint64_t P = plan.Placed;
    std::vector<uint32_t>& fatTable = plan.FatTable;
    fatTable.assign(static_cast<size_t>(plan.Fat * plan.Per), kFreeSector);
    for (uint64_t i = 0; i < plan.Fat; ++i) fatTable[P + i] = kFatSector;
    for (uint64_t i = plan.Fat; i < plan.Fat + plan.Difat; ++i) fatTable[P + i] = kDifatSector;
    const auto chain = [&](uint64_t first, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i)
            fatTable[first + i] =
                i + 1 == count ? kEndOfChain : static_cast<uint32_t>(first + i + 1);
    };
    for (size_t i = 0; i < entries.size(); ++i)
        if (IsPlaced(layout, i)) {
            plan.Start[i] = layout.Placed[i];
            chain(plan.Start[i], Ceil(entries[i].Size, plan.S));
        }
    chain(plan.FirstDir, plan.DirSectors);
    chain(plan.FirstMiniFat, plan.MiniFatSectors);
    chain(plan.FirstMiniStream, plan.MiniStreamSectors);
    uint64_t next = plan.FirstMiniStream + plan.MiniStreamSectors;
    for (size_t i = 1; i < entries.size(); ++i) {
        const TKvCompoundEntry& e = entries[i];
        if (e.Type != ceStream || e.Size < kCompoundMiniStreamCutoff || IsPlaced(layout, i))
            continue;
        plan.Start[i] = static_cast<uint32_t>(next);
        chain(next, Ceil(e.Size, plan.S));
        next += Ceil(e.Size, plan.S);
    }
}

// The header, one sector long.
ByteArray Header(const TSectorPlan& plan, uint16_t majorVersion) {
    ByteArray header(512, 0);
    std::memcpy(header.data(), kMagic, 8);
    Put16(&header[24], 0x003E);
    Put16(&header[26], majorVersion);
    Put16(&header[28], 0xFFFE);
    Put16(&header[30], majorVersion == 4 ? 12 : 9);
    Put16(&header[32], 6);
    Put32(&header[40], majorVersion == 4 ? static_cast<uint32_t>(plan.DirSectors) : 0);
    Put32(&header[44], static_cast<uint32_t>(plan.Fat));
    Put32(&header[48], plan.FirstDir);
    Put32(&header[56], kCompoundMiniStreamCutoff);
    Put32(&header[60], plan.MiniFatSectors ? plan.FirstMiniFat : kEndOfChain);
    Put32(&header[64], static_cast<uint32_t>(plan.MiniFatSectors));
    Put32(&header[68], plan.Difat ? static_cast<uint32_t>(plan.Placed + plan.Fat) : kEndOfChain);
    Put32(&header[72], static_cast<uint32_t>(plan.Difat));
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        Put32(&header[76 + 4 * i],
              i < plan.Fat ? static_cast<uint32_t>(plan.FirstFat + i) : kFreeSector);
    header.resize(plan.S, 0);
    return header;
}

void WriteFatAndDifat(TBufferedOut& w, const TSectorPlan& plan) {
    for (uint32_t v : plan.FatTable) w.WriteWord(v);
    // The DIFAT lists the FAT sectors beyond the header's 109, each sector ending in the next.
    for (uint64_t d = 0; d < plan.Difat; ++d) {
        for (uint32_t i = 0; i + 1 < plan.Per; ++i) {
            const uint64_t listed = kHeaderDifatEntries + d * (plan.Per - 1) + i;
            w.WriteWord(listed < plan.Fat ? static_cast<uint32_t>(plan.FirstFat + listed)
                                          : kFreeSector);
        }
        w.WriteWord(d + 1 < plan.Difat ? static_cast<uint32_t>(plan.Placed + plan.Fat + d + 1)
                                       : kEndOfChain);
    }
}

void WriteDirectory(TBufferedOut& w, const TSectorPlan& plan,
                    const std::vector<TKvCompoundEntry>& entries,
                    const std::vector<TTreeLinks>& links) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const TKvCompoundEntry& e = entries[i];
        ByteArray d(128, 0);
        if (e.Name.size() > 31) throw EQoCompoundFileError("an entry's name is too long");
        for (size_t c = 0; c < e.Name.size(); ++c) Put16(&d[2 * c], e.Name[c]);
        Put16(&d[64], static_cast<uint16_t>(2 * (e.Name.size() + 1)));
        d[66] = e.Type;
        d[67] = i == 0 ? 1 : links[i].Color;
        Put32(&d[68], i == 0 ? kNoStream : links[i].Left);
        Put32(&d[72], i == 0 ? kNoStream : links[i].Right);
        Put32(&d[76], e.Type == ceStream ? kNoStream : links[i].Child);
        std::memcpy(&d[80], e.Clsid.data(), 16);
        Put32(&d[96], e.StateBits);
        Put64(&d[100], e.Created);
        Put64(&d[108], e.Modified);
        if (i == 0) {
            Put32(&d[116], plan.MiniStreamSectors ? plan.FirstMiniStream : kEndOfChain);
            Put64(&d[120], plan.MiniCount * kCompoundMiniSectorSize);
        } else if (e.Type == ceStream) {
            Put32(&d[116], plan.Start[i]);
            Put64(&d[120], e.Size);
        }
        w.Write(d);
    }
    ByteArray unused(128, 0);
    Put32(&unused[68], kNoStream);
    Put32(&unused[72], kNoStream);
    Put32(&unused[76], kNoStream);
    for (uint64_t i = entries.size(); i < plan.DirSectors * (plan.S / 128); ++i) w.Write(unused);
}

// The mini FAT: each small stream's mini sectors chained in a row.
void WriteMiniFat(TBufferedOut& w, const TSectorPlan& plan,
                  const std::vector<TKvCompoundEntry>& entries) {
    uint64_t written = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        const TKvCompoundEntry& e = entries[i];
        if (e.Type != ceStream || e.Size >= kCompoundMiniStreamCutoff || e.Size == 0) continue;
        const uint64_t count = Ceil(e.Size, kCompoundMiniSectorSize);
        for (uint64_t k = 0; k < count; ++k)
            w.WriteWord(k + 1 == count ? kEndOfChain
                                       : static_cast<uint32_t>(plan.Start[i] + k + 1));
        written += count;
    }
    for (; written < plan.MiniFatSectors * plan.Per; ++written) w.WriteWord(kFreeSector);
}

// The mini stream, then the large streams not placed, each padded to its unit.
void WriteStreams(TBufferedOut& w, const TSectorPlan& plan, const TKvCompoundLayout& layout) {
    const std::vector<TKvCompoundEntry>& entries = layout.Entries;
    const auto copy = [&](size_t i, uint64_t unit) {
        uint64_t got = 0;
        layout.Content(static_cast<int>(i), [&](ByteView piece) {
            got += piece.size();
            if (got > entries[i].Size)
                throw EQoCompoundFileError("a stream gave more bytes than its size");
            w.Write(piece);
        });
        if (got != entries[i].Size)
            throw EQoCompoundFileError("a stream gave fewer bytes than its size");
        w.PadTo(unit);
    };
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].Type == ceStream && entries[i].Size > 0 &&
            entries[i].Size < kCompoundMiniStreamCutoff)
            copy(i, kCompoundMiniSectorSize);
    w.PadTo(plan.S);
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].Type == ceStream && entries[i].Size >= kCompoundMiniStreamCutoff &&
            !IsPlaced(layout, i))
            copy(i, plan.S);
}

}  // namespace

void WriteCompoundFile(TQoStream& out, const TKvCompoundLayout& layout) {
    CheckLayout(layout);
    const std::vector<TTreeLinks> links = TreeLinks(layout.Entries);
    TSectorPlan plan = PlanSectors(layout);
    ChainSectors(plan, layout);
    const bool placing = !layout.Placed.empty();
    TBufferedOut w(out);
    const ByteArray header = Header(plan, layout.MajorVersion);
    // With streams placed, the rest follows them and the header comes last, in the place the
    // placed streams' writer left for it.
    if (!placing)
        w.Write(header);
    else
        out.SetPosition(static_cast<int64_t>((plan.Placed + 1) * plan.S));
    WriteFatAndDifat(w, plan);
    WriteDirectory(w, plan, layout.Entries, links);
    WriteMiniFat(w, plan, layout.Entries);
    WriteStreams(w, plan, layout);
    w.Drain();
    if (placing) {
        out.SetPosition(0);
        out.WriteBytes(header);
    }
}

}  // namespace tessary
