#include "authenticode/pe_image.h"

#include <algorithm>
#include <array>

#include "platform/platform.h"
#include "util/errors.h"

namespace tessary {

namespace {

uint32_t GetLE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::array<uint8_t, 4> PutLE32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Reads exactly count bytes at offset; false on a seek that misses or a short read.
bool ReadAt(TQoStream& stream, int64_t offset, uint8_t* buffer, int64_t count) {
    if (stream.Seek(offset, soBeginning) != offset) return false;
    return stream.Read(buffer, count) == count;
}

}  // namespace

TQoPEImage::~TQoPEImage() = default;

int64_t TQoPEImage::FileSize() const { return FStream ? FStream->Size() : 0; }

int TQoPEImage::OpenFile(const std::string& path, bool readOnly, TKvPEOpenPurpose purpose) {
    Close();
    std::unique_ptr<TQoStream> stream;
    int result = CatchToCode(AUTHENTICODE_ERROR_CANNOT_OPEN_FILE, [&] {
        stream = platform::OpenFileStream(
            path, readOnly ? platform::fmOpenRead : platform::fmOpenReadWrite);
    });
    if (result != 0) return result;
    FOwnedStream = std::move(stream);
    return Attach(*FOwnedStream, readOnly, purpose);
}

int TQoPEImage::OpenStream(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose) {
    Close();
    return Attach(stream, readOnly, purpose);
}

int TQoPEImage::Attach(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose) {
    FStream = &stream;
    FReadOnly = readOnly;
    int result = CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] { return CheckHeader(purpose); });
    if (result != 0) Close();
    return result;
}

void TQoPEImage::Close() {
    FStream = nullptr;
    FOwnedStream.reset();
    FReadOnly = true;
    FHeaderOffset = 0;
    FDelta64bit = 0;
    FStoredChecksum = 0;
    FCertTableOffset = 0;
    FCertTableSize = 0;
    FPadding.clear();
    ChecksumInit(FChecksum);
}

int TQoPEImage::CheckHeader(TKvPEOpenPurpose purpose) {
    TQoStream& s = *FStream;
    const int64_t size = s.Size();
    if (size < 64) return AUTHENTICODE_ERROR_FILE_TOO_SMALL;
    // The PE format stores offsets and sizes as 32-bit values, and the header comparisons are
    // made on them; file positions stay 64-bit so that a wrapped sum never reads elsewhere.
    const uint32_t size32 = size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);

    uint8_t buf[8];
    if (!ReadAt(s, 0, buf, 2)) return AUTHENTICODE_ERROR_IO;
    if (buf[0] != 'M' || buf[1] != 'Z') return AUTHENTICODE_ERROR_NOT_MZ;
    if (!ReadAt(s, 60, buf, 4)) return AUTHENTICODE_ERROR_IO;
    const uint32_t h = GetLE32(buf);
    if (size32 < static_cast<uint32_t>(h + 160)) return AUTHENTICODE_ERROR_NOT_PE;
    if (!ReadAt(s, h, buf, 4)) return AUTHENTICODE_ERROR_IO;
    if (GetLE32(buf) != 0x00004550) return AUTHENTICODE_ERROR_NOT_PE;
    if (static_cast<uint32_t>(h + 24) >= size32) return AUTHENTICODE_ERROR_IO;
    if (!ReadAt(s, int64_t{h} + 24, buf, 2)) return AUTHENTICODE_ERROR_IO;
    FHeaderOffset = h;
    FDelta64bit = (buf[0] | buf[1] << 8) == 0x20B ? 16 : 0;
    if (!ReadAt(s, ChecksumFieldOffset(), buf, 4)) return AUTHENTICODE_ERROR_IO;
    FStoredChecksum = GetLE32(buf);
    if (!ReadAt(s, CertDirectoryOffset(), buf, 8)) return AUTHENTICODE_ERROR_IO;
    uint32_t tableOffset = GetLE32(buf);
    uint32_t tableSize = GetLE32(buf + 4);
    if (tableOffset == 0) {
        tableSize = 0;
    } else if (tableSize == 0 || int64_t{tableOffset} + tableSize > size) {
        // Summed in 64 bits: a wrapped 32-bit sum would let a table claim most of 4 GiB.
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    FCertTableOffset = tableOffset;
    FCertTableSize = tableSize;

    if (purpose == ppSign && tableOffset != 0) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == ppVerify && tableOffset == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    FPadding.assign(size % 16 == 0 ? 0 : static_cast<size_t>(16 - size % 16), 0);
    ChecksumInit(FChecksum);
    return AUTHENTICODE_ERROR_SUCCESS;
}

bool TQoPEImage::ReadRegion(int64_t from, int64_t to, const std::function<void(ByteView)>& sink) {
    if (!FStream) return false;
    if (to <= from) return true;
    if (FStream->Seek(from, soBeginning) != from) return false;
    std::array<uint8_t, kPEReadPieceSize> piece;
    int64_t position = from;
    while (position < to) {
        int64_t want = std::min<int64_t>(kPEReadPieceSize, to - position);
        int64_t got = FStream->Read(piece.data(), want);
        if (got <= 0) return false;
        sink(ByteView(piece.data(), static_cast<size_t>(got)));
        position += got;
    }
    return true;
}

int TQoPEImage::ComputeChecksum(uint32_t& checksum) {
    checksum = 0;
    if (!FStream) return AUTHENTICODE_ERROR_NOT_OPEN;
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        const int64_t size = FStream->Size();
        TChecksumContext context;
        auto feed = [&](ByteView piece) { ChecksumUpdate(context, piece); };
        const int64_t field = ChecksumFieldOffset();
        if (!ReadRegion(0, field, feed) || !ReadRegion(field + 4, size, feed))
            return AUTHENTICODE_ERROR_IO;
        checksum = ChecksumFinish(context, static_cast<uint32_t>(size));
        return AUTHENTICODE_ERROR_SUCCESS;
    });
}

int TQoPEImage::ReadCertificateTable(ByteArray& table) {
    table.clear();
    if (!FStream) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FCertTableOffset == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        // The header check bounded the table by the file size.
        table.resize(FCertTableSize);
        if (!ReadAt(*FStream, FCertTableOffset, table.data(), FCertTableSize)) {
            table.clear();
            return AUTHENTICODE_ERROR_IO;
        }
        return AUTHENTICODE_ERROR_SUCCESS;
    });
}

int TQoPEImage::ParseCertificateEntry(ByteView table, ByteView& certificate) {
    certificate = {};
    if (table.size() < 8) return AUTHENTICODE_ERROR_MALFORMED;
    if (GetLE32(table.data()) != table.size() ||
        GetLE32(table.data() + 4) != kWinCertificateRevisionAndType || table.size() <= 8)
        return AUTHENTICODE_ERROR_MALFORMED;
    certificate = table.subspan(8);
    return AUTHENTICODE_ERROR_SUCCESS;
}

void TQoPEImage::WriteHeaderWords(uint32_t checksum, uint32_t tableOffset, uint32_t tableSize) {
    // The checksum field and the directory entry go out in one write of the bytes between
    // them, so a failing write cannot leave one changed without the other.
    const int64_t from = ChecksumFieldOffset();
    const int64_t directory = CertDirectoryOffset() - from;
    ByteArray header(static_cast<size_t>(directory + 8));
    if (!ReadAt(*FStream, from, header.data(), static_cast<int64_t>(header.size())))
        throw platform::EPlatformError("Read error in the PE header");
    auto put = [&](int64_t at, uint32_t value) {
        auto bytes = PutLE32(value);
        std::copy(bytes.begin(), bytes.end(), header.begin() + at);
    };
    put(0, checksum);
    put(directory, tableOffset);
    put(directory + 4, tableSize);
    if (FStream->Seek(from, soBeginning) != from)
        throw platform::EPlatformError("Seek error in the PE header");
    FStream->WriteBytes(header);
}

void TQoPEImage::AppendCertificateTable(ByteView signedData) {
    if (!FStream) throw EKorvaneError(AUTHENTICODE_ERROR_NOT_OPEN, "No file is open");
    TQoStream& s = *FStream;
    const int64_t originalSize = s.Size();
    const uint64_t m = signedData.size();
    const uint64_t n = m + (8 - (m + 8) % 8);
    if (n + 8 > 0xFFFFFFFFu || originalSize + FPadding.size() > 0xFFFFFFFFu)
        throw EKorvaneError(AUTHENTICODE_ERROR_GENERAL, "The signed file would exceed 4 GiB");

    try {
        s.Seek(0, soEnd);
        s.WriteBytes(FPadding);
        const int64_t tableOffset = s.Position();
        const uint32_t tableSize = static_cast<uint32_t>(n + 8);
        auto head = PutLE32(tableSize);
        auto type = PutLE32(kWinCertificateRevisionAndType);
        ByteArray body(signedData.begin(), signedData.end());
        body.resize(n, 0);
        for (ByteView part : {ByteView(head), ByteView(type), ByteView(body)}) {
            s.WriteBytes(part);
            ChecksumUpdate(FChecksum, part);
        }
        ChecksumUpdate(FChecksum, PutLE32(static_cast<uint32_t>(tableOffset)));
        ChecksumUpdate(FChecksum, head);
        const uint32_t checksum = ChecksumFinish(FChecksum, static_cast<uint32_t>(s.Size()));
        WriteHeaderWords(checksum, static_cast<uint32_t>(tableOffset), tableSize);
        FStoredChecksum = checksum;
        FCertTableOffset = static_cast<uint32_t>(tableOffset);
        FCertTableSize = tableSize;
        FPadding.clear();
    } catch (...) {
        // Only the tail was written when a header write fails: cutting it off restores the file.
        try {
            s.SetSize(originalSize);
        } catch (...) {
        }
        throw;
    }
}

int TQoPEImage::RemoveCertificateTable(const TChecksumContext& baseChecksum) {
    if (FStream && FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!FStream) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FCertTableOffset == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    return CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        TQoStream& s = *FStream;
        const int64_t tableOffset = FCertTableOffset;
        if (s.Size() > tableOffset + FCertTableSize) return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
        if (s.Seek(tableOffset, soBeginning) != tableOffset) return AUTHENTICODE_ERROR_IO;
        const uint32_t checksum = ChecksumFinish(baseChecksum, static_cast<uint32_t>(tableOffset));
        // The header is rewritten before the cut; when the cut fails the old header goes back,
        // so the file keeps its table and stays consistent.
        WriteHeaderWords(checksum, 0, 0);
        try {
            s.SetSize(tableOffset);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            WriteHeaderWords(FStoredChecksum, FCertTableOffset, FCertTableSize);
            return AUTHENTICODE_ERROR_CANNOT_REMOVE;
        }
        FCertTableOffset = 0;
        FCertTableSize = 0;
        FStoredChecksum = checksum;
        return AUTHENTICODE_ERROR_SUCCESS;
    });
}

}  // namespace tessary
