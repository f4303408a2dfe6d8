// The parts of a cabinet file that signing touches: the header with its reserve area, the folder
// table whose data offsets move when the reserve grows, and the signature's place after the data.
#pragma once

#include <cstdint>

#include "util/byte_array.h"
#include "util/errors.h"
#include "util/stream.h"

namespace tessary {

// A cabinet that cannot be read or signed; the message says why in words.
TESSARY_DECLARE_ERROR(EQoCabinetError, EKorvaneError);

// The header reserve that holds the signature's place: 20 bytes starting with this marker,
// then the signature's offset and length (little-endian) and 8 zero bytes.
inline constexpr uint16_t kCabSignatureReserveSize = 20;
inline constexpr uint8_t kCabSignatureReserveMarker[4] = {0x00, 0x00, 0x10, 0x00};
// A header, reserve and folder table larger than this is refused (a reserve of 64 KiB and the
// most folders the format counts fit well below it).
inline constexpr int64_t kCabMaxPrefixSize = 32 * 1024 * 1024;

struct TKvCabinetLayout {
    // The header and the folder table as read; everything up to PrefixEnd.
    ByteArray Prefix;
    int64_t PrefixEnd = 0;    // where the folder table ends and the rest is copied unchanged
    int64_t CabinetSize = 0;  // cbCabinet: the cabinet without any signature after it
    int64_t FileSize = 0;
    uint16_t Flags = 0;
    uint16_t FolderCount = 0;
    uint8_t FolderReserve = 0;  // cbCFFolder
    uint8_t DataReserve = 0;    // cbCFData
    int64_t FolderTable = 0;    // offset of the first CFFOLDER
    bool HasSignatureReserve = false;
    // The signature after the data (zero length when there is none).
    int64_t SignatureOffset = 0;
    int64_t SignatureLength = 0;
    bool Signed() const noexcept { return SignatureLength > 0; }
};

// True when the bytes start like a cabinet ("MSCF" and a zero word after it).
bool LooksLikeCabinet(ByteView head) noexcept;

// Reads and checks the header and folder table from the stream (its position is moved).
// Raises EQoCabinetError for anything that is not a single cabinet whose offsets lie inside the
// file: multi-cabinet sets, a reserve used by another program, offsets past the end.
TKvCabinetLayout ReadCabinetLayout(TQoStream& stream);

}  // namespace tessary
