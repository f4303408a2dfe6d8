#include "authenticode/cab/cabinet_layout.h"

#include <algorithm>
#include <cstring>

#include "authenticode/cab/cabinet_fields.h"

namespace tessary {

namespace {

ByteArray ReadExactly(TQoStream& stream, int64_t offset, int64_t count) {
    stream.SetPosition(offset);
    ByteArray bytes = stream.ReadBytes(count);
    if (static_cast<int64_t>(bytes.size()) != count)
        throw EQoCabinetError("the cabinet could not be read: the file ended early");
    return bytes;
}

void CheckSignatureReserve(TKvCabinetLayout& cab, ByteView reserve) {
    if (reserve.size() != kCabSignatureReserveSize ||
        std::memcmp(reserve.data(), kCabSignatureReserveMarker, 4) != 0)
        throw EQoCabinetError("the cabinet's header reserve (" + std::to_string(reserve.size()) +
                              " bytes) is used by another program and cannot hold a signature");
    cab.HasSignatureReserve = true;
    cab.SignatureOffset = CabU32(reserve, 4);
    cab.SignatureLength = CabU32(reserve, 8);
    if (cab.SignatureLength == 0) return;
    if (cab.SignatureOffset != cab.CabinetSize ||
        cab.SignatureLength > cab.FileSize - cab.SignatureOffset)
        throw EQoCabinetError("the cabinet's signature place (offset " +
                              std::to_string(cab.SignatureOffset) + ", " +
                              std::to_string(cab.SignatureLength) +
                              " bytes) does not lie right after its data inside the file");
    if (cab.SignatureOffset + cab.SignatureLength != cab.FileSize)
        throw EQoCabinetError("the file has data after the cabinet's signature");
}

void CheckFolders(const TKvCabinetLayout& cab) {
    const size_t entry = 8 + cab.FolderReserve;
    for (uint16_t i = 0; i < cab.FolderCount; ++i) {
        const int64_t start = CabU32(cab.Prefix, cab.FolderTable + i * entry);
        if (start < cab.PrefixEnd || start > cab.CabinetSize)
            throw EQoCabinetError("folder " + std::to_string(i) + " of the cabinet starts at " +
                                  std::to_string(start) + ", outside its data (" +
                                  std::to_string(cab.PrefixEnd) + " to " +
                                  std::to_string(cab.CabinetSize) + ")");
    }
}

}  // namespace

bool LooksLikeCabinet(ByteView head) noexcept {
    return head.size() >= kCabHeaderSize && std::memcmp(head.data(), "MSCF", 4) == 0 &&
           CabU32(head, kCabReserved1) == 0;
}

TKvCabinetLayout ReadCabinetLayout(TQoStream& stream) {
    TKvCabinetLayout cab;
    cab.FileSize = stream.Size();
    if (cab.FileSize < kCabHeaderSize) throw EQoCabinetError("the file is too short for a cabinet");
    ByteArray head = ReadExactly(stream, 0, kCabHeaderSize);
    if (!LooksLikeCabinet(head)) throw EQoCabinetError("the file is not a cabinet");
    if (head[kCabVersionMajor] != 1)
        throw EQoCabinetError("the cabinet's format version " +
                              std::to_string(head[kCabVersionMajor]) + "." +
                              std::to_string(head[kCabVersionMinor]) + " is not known");
    cab.Flags = CabU16(head, kCabFlags);
    if (cab.Flags & (kCabFlagPrevCabinet | kCabFlagNextCabinet))
        throw EQoCabinetError(
            "the cabinet is part of a multi-cabinet set (it continues another cabinet or is "
            "continued in one); such sets cannot be signed");
    cab.CabinetSize = CabU32(head, kCabSize);
    if (cab.CabinetSize > cab.FileSize || cab.CabinetSize < kCabHeaderSize)
        throw EQoCabinetError("the cabinet's header gives a size of " +
                              std::to_string(cab.CabinetSize) + " bytes, but the file has " +
                              std::to_string(cab.FileSize));
    cab.FolderCount = CabU16(head, kCabFolderCount);
    int64_t headerEnd = kCabHeaderSize;
    uint16_t headerReserve = 0;
    if (cab.Flags & kCabFlagReservePresent) {
        ByteArray sizes = ReadExactly(stream, kCabHeaderSize, 4);
        headerReserve = CabU16(sizes, 0);
        cab.FolderReserve = sizes[2];
        cab.DataReserve = sizes[3];
        headerEnd += 4 + headerReserve;
    }
    cab.FolderTable = headerEnd;
    cab.PrefixEnd = headerEnd + int64_t{cab.FolderCount} * (8 + cab.FolderReserve);
    const int64_t filesOffset = CabU32(head, kCabFilesOffset);
    if (cab.PrefixEnd > cab.CabinetSize || cab.PrefixEnd > kCabMaxPrefixSize ||
        filesOffset < cab.PrefixEnd || filesOffset > cab.CabinetSize)
        throw EQoCabinetError("the cabinet's folder and file tables lie outside the cabinet");
    cab.Prefix = ReadExactly(stream, 0, cab.PrefixEnd);
    if (headerReserve > 0)
        CheckSignatureReserve(cab, ByteView(cab.Prefix).subspan(kCabHeaderSize + 4, headerReserve));
    if (!cab.Signed() && cab.CabinetSize != cab.FileSize)
        throw EQoCabinetError("the file has " + std::to_string(cab.FileSize - cab.CabinetSize) +
                              " bytes after the cabinet's end");
    CheckFolders(cab);
    return cab;
}

}  // namespace tessary
