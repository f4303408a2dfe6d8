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

// Up to count bytes at offset: fewer where the file ends or the seek misses.
ByteArray ReadUpTo(TQoStream& stream, int64_t offset, int64_t count) {
    ByteArray bytes(static_cast<size_t>(std::max<int64_t>(count, 0)));
    int64_t got = 0;
    if (!bytes.empty() && stream.Seek(offset, soBeginning) == offset) {
        while (got < count) {
            const int64_t n = stream.Read(bytes.data() + got, count - got);
            if (n <= 0) break;
            got += n;
        }
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

TKvError NotOpen() { return {AUTHENTICODE_ERROR_NOT_OPEN, efAuthenticode, "no file is open"}; }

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
    FLayout.HeaderOffset = headerOffset;
    FLayout.Delta64bit = delta64bit;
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
    FLayout = {};
    FPurpose = ppInspect;
    FSigningPassLength = -1;
    ChecksumInit(FChecksum);
}

int TQoPEImage::CheckHeader(TKvPEOpenPurpose purpose) {
    TQoStream& s = *FStream;
    FPurpose = purpose;
    const int64_t size = s.Size();
    const ByteArray dos = ReadUpTo(s, 0, std::min(size, kPEDosHeaderSize));
    const int64_t h = PEHeaderOffset(dos);
    // The headers from H on: the file header first, which says how far they reach.
    const int64_t left = std::max<int64_t>(0, size - h);
    ByteArray window = ReadUpTo(s, h, std::min(left, kPEFileHeaderSize));
    window = ReadUpTo(s, h, std::min(left, PEHeaderWindowSize(window)));
    const TKvResult<TKvPELayout> layout = ReadPELayout({dos, window, size}, purpose);
    if (!layout) return layout.Code();
    FLayout = layout.Value();
    ChecksumInit(FChecksum);
    return AUTHENTICODE_ERROR_SUCCESS;
}

int64_t TQoPEImage::SignedLength() const {
    if (!FStream) return 0;
    if (FPurpose == ppReplace && FLayout.CertTableOffset != 0) return FLayout.CertTableOffset;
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
        return ReadAhead(*FStream, to - from, kPEReadAheadPieceSize, kPEReadAheadSlots, FReadBuffer,
                         sink, early);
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

TKvResult<uint32_t> TQoPEImage::ComputeChecksum() {
    if (!FStream) return NotOpen();
    uint32_t checksum = 0;
    const int result = CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        const int64_t size = FStream->Size();
        TChecksumContext context;
        auto feed = [&](ByteView piece) { ChecksumUpdate(context, piece); };
        const int64_t field = ChecksumFieldOffset();
        if (!ReadRegion(0, field, feed) || !ReadRegion(field + 4, size, feed))
            return AUTHENTICODE_ERROR_IO;
        checksum = ChecksumFinish(context, static_cast<uint32_t>(size));
        return AUTHENTICODE_ERROR_SUCCESS;
    });
    if (result != 0) return TKvError{result, efAuthenticode, "the file could not be read"};
    return checksum;
}

TKvResult<ByteArray> TQoPEImage::ReadCertificateTable() {
    if (!FStream) return NotOpen();
    if (FLayout.CertTableOffset == 0)
        return TKvError{AUTHENTICODE_ERROR_NO_SIGNATURE, efAuthenticode,
                        "the file has no certificate table"};
    // Larger bodies could not be read as a signature anyway.
    if (FLayout.CertTableSize > asn1MaxBufferLength + 8)
        return TKvError{AUTHENTICODE_ERROR_MALFORMED, efAuthenticode,
                        "the certificate table is larger than any signature"};
    ByteArray table;
    const int result = CatchToCode(AUTHENTICODE_ERROR_GENERAL, [&] {
        // The header check bounded the table by the file size.
        table.resize(FLayout.CertTableSize);
        return ReadAt(*FStream, FLayout.CertTableOffset, table.data(), FLayout.CertTableSize)
                   ? AUTHENTICODE_ERROR_SUCCESS
                   : AUTHENTICODE_ERROR_IO;
    });
    if (result != 0)
        return TKvError{result, efAuthenticode, "the certificate table could not be read"};
    return table;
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
    FLayout.StoredChecksum = update.Checksum;
    FLayout.CertTableOffset = update.TableOffset;
    FLayout.CertTableSize = tableSize;
    FSigningPassLength = -1;
    FChecksum = checksumContext;
    FOpenSize = update.NewSize();
    if (FFileStream) FOpenState = FFileStream->State();
}

int TQoPEImage::RemoveCertificateTable(const TChecksumContext& baseChecksum) {
    if (FStream && FReadOnly) return AUTHENTICODE_ERROR_CANNOT_REMOVE;
    if (!FStream) return AUTHENTICODE_ERROR_NOT_OPEN;
    if (FLayout.CertTableOffset == 0) return AUTHENTICODE_ERROR_NO_SIGNATURE;
    try {
        TQoStream& s = *FStream;
        const int64_t tableOffset = FLayout.CertTableOffset;
        if (s.Size() > tableOffset + FLayout.CertTableSize)
            return AUTHENTICODE_ERROR_TABLE_NOT_AT_END;
        TKvTableUpdate update;
        update.Base = tableOffset;
        update.OldSize = s.Size();
        update.ChecksumFieldAt = ChecksumFieldOffset();
        update.DirectoryAt = CertDirectoryOffset();
        update.Checksum = ChecksumFinish(baseChecksum, static_cast<uint32_t>(tableOffset));
        WriteUpdate(update);
        FLayout.CertTableOffset = 0;
        FLayout.CertTableSize = 0;
        FLayout.StoredChecksum = update.Checksum;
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
