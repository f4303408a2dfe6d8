#include "authenticode/pe_image.h"

#include <algorithm>
#include <array>

#include "asn1/asn1_limits.h"
#include "authenticode/image_digest.h"
#include "authenticode/journaled_update.h"
#include "crypto/provider/algorithm_constants.h"
#include "platform/platform.h"
#include "util/errors.h"
#include "util/read_ahead.h"

namespace tessary {

namespace {

uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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
    FRecoveryNote.clear();
    std::unique_ptr<platform::TQoFileStream> stream;
    int result = CatchToCode(AUTHENTICODE_ERROR_CANNOT_OPEN_FILE, [&] {
        stream = platform::OpenFileStream(
            path, readOnly ? platform::fmOpenRead : platform::fmOpenReadWrite);
    });
    if (result != 0) return result;
    if (!readOnly) {
        // A final write that a crash cut short is completed (or its stale journal dropped)
        // before anything else looks at the file; the file stays locked meanwhile.
        TKvRecovery recovery = CheckEarlierJournal(path);
        if (recovery.Result == rrNone) recovery = RecoverTableUpdate(*stream, FObserver);
        FRecoveryNote = recovery.Detail;
        if (recovery.Result == rrFailed) return AUTHENTICODE_ERROR_CANNOT_OPEN_FILE;
    }
    FOwnedStream = std::move(stream);
    result = Attach(*FOwnedStream, readOnly, purpose);
    if (result == 0) FPath = path;
    return result;
}

int TQoPEImage::OpenStreamAt(TQoStream& stream, uint32_t headerOffset, uint32_t delta64bit) {
    Close();
    FStream = &stream;
    uint8_t buf[4];
    const bool same = stream.Size() >= int64_t{headerOffset} + 160 + delta64bit &&
                      ReadAt(stream, 60, buf, 4) && GetLE32(buf) == headerOffset &&
                      ReadAt(stream, headerOffset, buf, 4) && GetLE32(buf) == 0x00004550 &&
                      ReadAt(stream, int64_t{headerOffset} + 24, buf, 2) &&
                      GetLE16(buf) == (delta64bit == 16 ? 0x20B : 0x10B);
    if (!same) {
        Close();
        return AUTHENTICODE_ERROR_NOT_PE;
    }
    FHeaderOffset = headerOffset;
    FDelta64bit = delta64bit;
    return AUTHENTICODE_ERROR_SUCCESS;
}

int TQoPEImage::OpenStream(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose) {
    Close();
    return Attach(stream, readOnly, purpose);
}

int TQoPEImage::Attach(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose) {
    FStream = &stream;
    FFileStream = dynamic_cast<platform::TQoFileStream*>(&stream);
    FReadOnly = readOnly;
    int result = CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        // What the file is before the first byte is read: the final write goes ahead only if
        // it is still so.
        FOpenSize = stream.Size();
        if (FFileStream) FOpenState = FFileStream->State();
        return CheckHeader(purpose);
    });
    if (result != 0) Close();
    return result;
}

void TQoPEImage::Close() {
    FStream = nullptr;
    FFileStream = nullptr;
    FOwnedStream.reset();
    FPath.clear();
    FOpenSize = 0;
    FOpenState.reset();
    FSigningPassHash.clear();
    FSigningPassDigest.clear();
    FReadOnly = true;
    FHeaderOffset = 0;
    FDelta64bit = 0;
    FStoredChecksum = 0;
    FCertTableOffset = 0;
    FCertTableSize = 0;
    FHeadersEnd = 0;
    FSectionsEnd = 0;
    FPurpose = ppInspect;
    FSigningPassLength = -1;
    ChecksumInit(FChecksum);
}

int TQoPEImage::CheckHeader(TKvPEOpenPurpose purpose) {
    TQoStream& s = *FStream;
    FPurpose = purpose;
    const int64_t size = s.Size();
    if (size < 64) return AUTHENTICODE_ERROR_FILE_TOO_SMALL;
    // The PE format stores offsets and sizes as 32-bit values, and the header comparisons are
    // made on them; file positions stay 64-bit so that a wrapped sum never reads elsewhere.
    const uint32_t size32 = size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);

    uint8_t buf[24];
    if (!ReadAt(s, 0, buf, 2)) return AUTHENTICODE_ERROR_IO;
    if (buf[0] != 'M' || buf[1] != 'Z') return AUTHENTICODE_ERROR_NOT_MZ;
    if (!ReadAt(s, 60, buf, 4)) return AUTHENTICODE_ERROR_IO;
    const uint32_t h = GetLE32(buf);
    if (size32 < static_cast<uint32_t>(h + 160)) return AUTHENTICODE_ERROR_NOT_PE;
    if (!ReadAt(s, h, buf, 4)) return AUTHENTICODE_ERROR_IO;
    if (GetLE32(buf) != 0x00004550) return AUTHENTICODE_ERROR_NOT_PE;
    if (static_cast<uint32_t>(h + 24) >= size32) return AUTHENTICODE_ERROR_IO;
    if (!ReadAt(s, int64_t{h} + 24, buf, 2)) return AUTHENTICODE_ERROR_IO;
    const uint16_t magic = GetLE16(buf);
    if (magic != 0x10B && magic != 0x20B) return AUTHENTICODE_ERROR_NOT_PE;
    FHeaderOffset = h;
    FDelta64bit = magic == 0x20B ? 16 : 0;

    // The certificate entry is the fifth data directory. A header with fewer directories, or
    // an optional header too small to hold those it counts, has no entry to read or write:
    // what lies at its place belongs to the section table.
    if (!ReadAt(s, int64_t{h} + 4, buf, 20)) return AUTHENTICODE_ERROR_IO;
    const uint32_t optionalSize = GetLE16(buf + 16);
    if (!ReadAt(s, int64_t{h} + 116 + FDelta64bit, buf + 20, 4)) return AUTHENTICODE_ERROR_IO;
    const uint32_t directories = GetLE32(buf + 20);
    const uint32_t directoriesAt = 96 + FDelta64bit;  // within the optional header
    if (directories < 5 || optionalSize < directoriesAt + 8 * std::min<uint32_t>(directories, 16))
        return purpose == ppVerify ? AUTHENTICODE_ERROR_NO_SIGNATURE : AUTHENTICODE_ERROR_NOT_PE;
    if (int result = CheckSections(size32); result != 0) return result;

    if (!ReadAt(s, ChecksumFieldOffset(), buf, 4)) return AUTHENTICODE_ERROR_IO;
    FStoredChecksum = GetLE32(buf);
    if (!ReadAt(s, CertDirectoryOffset(), buf, 8)) return AUTHENTICODE_ERROR_IO;
    uint32_t tableOffset = GetLE32(buf);
    uint32_t tableSize = GetLE32(buf + 4);
    if (tableOffset == 0) {
        tableSize = 0;
    } else if (tableSize < 8 || int64_t{tableOffset} + tableSize > size || tableOffset % 8 != 0 ||
               tableOffset < FHeadersEnd || tableOffset < FSectionsEnd) {
        // A table holds at least one WIN_CERTIFICATE header, is 8-aligned and lies after the
        // headers and the section data, so that neither removal nor the digest can take a
        // piece of the image for it. Summed in 64 bits: a wrapped 32-bit sum would let a table
        // claim most of 4 GiB.
        return AUTHENTICODE_ERROR_MALFORMED;
    }
    FCertTableOffset = tableOffset;
    FCertTableSize = tableSize;

    // A new table goes after the headers and the section data; an image cut short before
    // their end cannot take one that a verifier would accept.
    if ((purpose == ppSign || purpose == ppReplace) && tableOffset == 0 &&
        (size < FHeadersEnd || size < FSectionsEnd))
        return AUTHENTICODE_ERROR_NOT_PE;
    if (purpose == ppSign && tableOffset != 0) return AUTHENTICODE_ERROR_ALREADY_SIGNED;
    if (purpose == ppVerify && tableOffset == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    if (purpose == ppReplace && tableOffset != 0 && int64_t{tableOffset} + tableSize != size)
        return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
    if (purpose == ppSign || purpose == ppReplace) {
        // A table starts at a multiple of 16 and holds at least its 8-byte header and 8 bytes
        // of signed data and padding, all below 4 GiB: refused now rather than after hashing
        // and timestamping the whole file.
        const int64_t base = purpose == ppReplace && tableOffset != 0 ? tableOffset : size;
        if ((base + 15) / 16 * 16 + 16 > 0xFFFFFFFF) return AUTHENTICODE_ERROR_FILE_TOO_LARGE;
    }
    ChecksumInit(FChecksum);
    return AUTHENTICODE_ERROR_SUCCESS;
}

int TQoPEImage::CheckSections(uint32_t size32) {
    TQoStream& s = *FStream;
    uint8_t buf[24];
    if (!ReadAt(s, int64_t{FHeaderOffset} + 4, buf, 20)) return AUTHENTICODE_ERROR_IO;
    const uint32_t sections = GetLE16(buf + 2);
    const int64_t tableAt = int64_t{FHeaderOffset} + 24 + GetLE16(buf + 16);
    const int64_t tableEnd = tableAt + 40 * int64_t{sections};
    if (tableEnd > size32) return AUTHENTICODE_ERROR_NOT_PE;
    if (!ReadAt(s, int64_t{FHeaderOffset} + 84, buf, 4)) return AUTHENTICODE_ERROR_IO;
    const int64_t sizeOfHeaders = GetLE32(buf);
    int64_t rawEnd = 0;
    // At most 65535 headers of 40 bytes, all inside the file: read in bounded pieces.
    ByteArray headers(40 * 64);
    for (uint32_t first = 0; first < sections; first += 64) {
        const uint32_t count = std::min<uint32_t>(64, sections - first);
        if (!ReadAt(s, tableAt + 40 * int64_t{first}, headers.data(), 40 * int64_t{count}))
            return AUTHENTICODE_ERROR_IO;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* section = headers.data() + 40 * i;
            const int64_t rawSize = GetLE32(section + 16);
            const int64_t rawPointer = GetLE32(section + 20);
            if (rawSize != 0) rawEnd = std::max(rawEnd, rawPointer + rawSize);
        }
    }
    const auto clamp = [](int64_t v) {
        return static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFF));
    };
    FHeadersEnd = clamp(std::max(sizeOfHeaders, tableEnd));
    FSectionsEnd = clamp(rawEnd);
    return AUTHENTICODE_ERROR_SUCCESS;
}

int64_t TQoPEImage::SignedLength() const {
    if (!FStream) return 0;
    if (FPurpose == ppReplace && FCertTableOffset != 0) return FCertTableOffset;
    return FStream->Size();
}

ByteArray TQoPEImage::Padding() const {
    const int64_t length = SignedLength();
    return ByteArray(length % 16 == 0 ? 0 : static_cast<size_t>(16 - length % 16), 0);
}

bool TQoPEImage::ReadRegion(int64_t from, int64_t to, const std::function<void(ByteView)>& sink,
                            const std::function<void(ByteView)>& early) {
    if (!FStream) return false;
    if (to <= from) return true;
    if (FStream->Seek(from, soBeginning) != from) return false;
    // A large region reads its next piece on a second thread while this one goes to the sink.
    if (to - from > kPEReadPieceSize)
        return ReadAhead(*FStream, to - from, kPEReadPieceSize, FReadBuffer, sink, early);
    // The buffer grows to the largest region read so far, up to one piece: small files and
    // header regions do not pay for a full piece each time.
    const auto need = static_cast<size_t>(std::min<int64_t>(kPEReadPieceSize, to - from));
    if (FReadBuffer.size() < need) FReadBuffer.resize(need);
    int64_t position = from;
    while (position < to) {
        int64_t want = std::min<int64_t>(static_cast<int64_t>(FReadBuffer.size()), to - position);
        int64_t got = FStream->Read(FReadBuffer.data(), want);
        if (got <= 0) return false;
        const ByteView view(FReadBuffer.data(), static_cast<size_t>(got));
        if (early) early(view);
        sink(view);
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
    // Larger bodies could not be read as a signature anyway.
    if (FCertTableSize > asn1MaxBufferLength + 8) return AUTHENTICODE_ERROR_MALFORMED;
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

int TQoPEImage::ParseCertificateEntries(ByteView table, std::vector<ByteView>& certificates) {
    certificates.clear();
    std::vector<ByteView> found;
    size_t at = 0;
    while (at < table.size()) {
        if (table.size() - at < 8) return AUTHENTICODE_ERROR_MALFORMED;
        const size_t length = GetLE32(table.data() + at);
        if (length <= 8 || length > table.size() - at ||
            GetLE32(table.data() + at + 4) != kWinCertificateRevisionAndType)
            return AUTHENTICODE_ERROR_MALFORMED;
        found.push_back(table.subspan(at + 8, length - 8));
        // Entries start on multiples of 8; the gap before the next one (or the end) is zeros.
        const size_t next = std::min(table.size(), (at + length + 7) & ~size_t{7});
        const ByteView gap = table.subspan(at + length, next - (at + length));
        if (std::any_of(gap.begin(), gap.end(), [](uint8_t b) { return b != 0; }))
            return AUTHENTICODE_ERROR_MALFORMED;
        at = next;
    }
    if (found.empty()) return AUTHENTICODE_ERROR_MALFORMED;
    certificates = std::move(found);
    return AUTHENTICODE_ERROR_SUCCESS;
}

void TQoPEImage::SetSigningPass(int64_t length, ByteArray hashOID, ByteArray digest) {
    FSigningPassLength = length;
    FSigningPassHash = std::move(hashOID);
    FSigningPassDigest = std::move(digest);
}

void TQoPEImage::ConfirmUnchanged() {
    bool same = FStream && FStream->Size() == FOpenSize;
    if (same && FFileStream && FOpenState) {
        // The open handle and the path must still lead to the file that was opened, with the
        // same size and times: a change through another handle, a rename over the path or a
        // removal all show here.
        try {
            const platform::TKvFileState now = FFileStream->State();
            same = now == *FOpenState;
            if (same && !FPath.empty()) {
                const auto atPath = platform::PathState(FPath);
                same = atPath && *atPath == now;
            }
        } catch (const platform::EPlatformError&) {
            same = false;
        }
    }
    if (!same)
        throw EQoFileChangedError(AUTHENTICODE_ERROR_IO,
                                  "The file changed while it was being signed");
}

void TQoPEImage::ConfirmWritten(const TKvTableUpdate& update, const ByteArray& expectedHead) {
    std::string problem;
    try {
        TQoStream& s = *FStream;
        const auto readBack = [&s](int64_t at, size_t count) {
            ByteArray bytes(count);
            if (count > 0 &&
                (s.Seek(at, soBeginning) != at ||
                 s.Read(bytes.data(), static_cast<int64_t>(count)) != static_cast<int64_t>(count)))
                bytes.clear();
            return bytes;
        };
        const int64_t size = s.Size();
        if (size != update.NewSize()) {
            problem = "it is " + std::to_string(size) + " bytes long, not the " +
                      std::to_string(update.NewSize()) + " written";
        } else if (readBack(0, expectedHead.size()) != expectedHead) {
            problem = "its headers do not read back as written";
        } else if (readBack(update.Base, update.Tail.size()) != update.Tail) {
            problem = "its certificate table does not read back as written";
        } else if (FFileStream && !FPath.empty()) {
            const platform::TKvFileState now = FFileStream->State();
            const auto atPath = platform::PathState(FPath);
            if (!atPath)
                problem = "its name no longer leads to a file (it was removed or renamed)";
            else if (!atPath->SameFile(now))
                problem = "its name now leads to another file";
            else if (atPath->Size != update.NewSize())
                problem = "the file at its name is " + std::to_string(atPath->Size) +
                          " bytes long, not the " + std::to_string(update.NewSize()) + " written";
        }
    } catch (const platform::EPlatformError& e) {
        problem = e.what();
    }
    if (!problem.empty())
        throw EQoChangedDuringWriteError(AUTHENTICODE_ERROR_CHANGED_DURING_WRITE,
                                         "was changed by another program while it was being "
                                         "written (" +
                                             problem + ")");
}

void TQoPEImage::WriteUpdate(const TKvTableUpdate& update) {
    // The headers as they must read after the write: as now, with the new header words.
    ByteArray head(static_cast<size_t>(std::min<int64_t>(update.Base, 4096)));
    if (FStream->Seek(0, soBeginning) != 0 ||
        FStream->Read(head.data(), static_cast<int64_t>(head.size())) !=
            static_cast<int64_t>(head.size()))
        throw EKorvaneError(AUTHENTICODE_ERROR_IO, "The headers could not be read");
    const auto put = [&head](int64_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            if (at + i < static_cast<int64_t>(head.size()))
                head[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(update.ChecksumFieldAt, update.Checksum);
    put(update.DirectoryAt, update.TableOffset);
    put(update.DirectoryAt + 4, update.TableSize);
    const auto confirmWritten = [this, &update, &head] { ConfirmWritten(update, head); };

    if (!FFileStream || FPath.empty()) {
        ConfirmUnchanged();
        ApplyTableUpdate(*FStream, update, FObserver);
        confirmWritten();
        return;
    }
    // The journal names the image by its digest; a write without a signing pass before it (a
    // removal) hashes the image here.
    TKvImageFingerprint image{FSigningPassHash, FSigningPassDigest};
    if (FSigningPassLength != update.Base || image.Digest.empty()) {
        image.DigestAlgorithm = OID_SHA256;
        if (int result =
                ComputeImageDigestUpTo(*this, image.DigestAlgorithm, update.Base, image.Digest);
            result != 0)
            throw EKorvaneError(result, "The image could not be read");
    }
    ConfirmUnchanged();
    ApplyTableUpdateJournaled(
        *FFileStream, update, image, [this] { ConfirmUnchanged(); }, confirmWritten, FObserver);
}

void TQoPEImage::AppendCertificateTable(ByteView signedData) {
    if (!FStream) throw EKorvaneError(AUTHENTICODE_ERROR_NOT_OPEN, "No file is open");
    if (FReadOnly) throw EKorvaneError(AUTHENTICODE_ERROR_CANNOT_REMOVE, "The file is read-only");
    // Before anything is built from the file as it is now.
    ConfirmUnchanged();
    const int64_t base = SignedLength();
    const ByteArray padding = Padding();
    const uint64_t m = signedData.size();
    const uint64_t n = m + (8 - (m + 8) % 8);
    const int64_t tableOffset = base + static_cast<int64_t>(padding.size());
    if (n + 8 > 0xFFFFFFFFu || tableOffset + n + 8 > 0xFFFFFFFFu)
        throw EKorvaneError(AUTHENTICODE_ERROR_FILE_TOO_LARGE,
                            "The signed file would be 4 GiB or larger");

    const uint32_t tableSize = static_cast<uint32_t>(n + 8);
    const auto head = PutLE32(tableSize);
    const auto type = PutLE32(kWinCertificateRevisionAndType);
    TKvTableUpdate update;
    update.Base = base;
    update.OldSize = FStream->Size();
    update.Tail = padding;
    update.Tail.insert(update.Tail.end(), head.begin(), head.end());
    update.Tail.insert(update.Tail.end(), type.begin(), type.end());
    update.Tail.insert(update.Tail.end(), signedData.begin(), signedData.end());
    update.Tail.resize(padding.size() + 8 + n, 0);
    update.ChecksumFieldAt = ChecksumFieldOffset();
    update.DirectoryAt = CertDirectoryOffset();
    TChecksumContext checksumContext = FChecksum;  // the padding is part of it already
    ChecksumUpdate(checksumContext, ByteView(update.Tail).subspan(padding.size()));
    ChecksumUpdate(checksumContext, PutLE32(static_cast<uint32_t>(tableOffset)));
    ChecksumUpdate(checksumContext, head);
    update.Checksum = ChecksumFinish(checksumContext, static_cast<uint32_t>(update.NewSize()));
    update.TableOffset = static_cast<uint32_t>(tableOffset);
    update.TableSize = tableSize;

    WriteUpdate(update);
    FStoredChecksum = update.Checksum;
    FCertTableOffset = update.TableOffset;
    FCertTableSize = tableSize;
    FSigningPassLength = -1;
    FChecksum = checksumContext;
    FOpenSize = update.NewSize();
    if (FFileStream) FOpenState = FFileStream->State();
}

int TQoPEImage::RemoveCertificateTable(const TChecksumContext& baseChecksum) {
    if (FStream && FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!FStream) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FCertTableOffset == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        TQoStream& s = *FStream;
        const int64_t tableOffset = FCertTableOffset;
        if (s.Size() > tableOffset + FCertTableSize) return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
        TKvTableUpdate update;
        update.Base = tableOffset;
        update.OldSize = s.Size();
        update.ChecksumFieldAt = ChecksumFieldOffset();
        update.DirectoryAt = CertDirectoryOffset();
        update.Checksum = ChecksumFinish(baseChecksum, static_cast<uint32_t>(tableOffset));
        WriteUpdate(update);
        FCertTableOffset = 0;
        FCertTableSize = 0;
        FStoredChecksum = update.Checksum;
        FOpenSize = update.NewSize();
        if (FFileStream) FOpenState = FFileStream->State();
        return AUTHENTICODE_ERROR_SUCCESS;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        // The code of the step that failed: a cut that failed, a file that changed, a restore
        // that failed; anything else in general.
        const auto* known = dynamic_cast<const EKorvaneError*>(&e);
        return known && known->ErrorCode() != 0 ? known->ErrorCode() : AUTHENTICODE_ERROR_GENERAL;
    }
}

}  // namespace tessary
