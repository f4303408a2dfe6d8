// A PE file opened for signing and verifying: its layout read through pe_layout, regions read
// in pieces, and the certificate table appended or removed with the PE checksum kept right.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authenticode/authenticode_errors.h"
#include "authenticode/pe_checksum.h"
#include "authenticode/pe_layout.h"
#include "authenticode/table_update.h"
#include "platform/platform.h"
#include "util/byte_array.h"
#include "util/result.h"
#include "util/stream.h"

namespace tessary {

// Largest piece the engine reads from a file at once; files are never loaded whole. Large
// enough that a read costs little beside hashing it, small enough to stay in the cache.
constexpr int64_t kPEReadPieceSize = 256 * 1024;
// A region longer than one piece is read ahead on a second thread in larger pieces, into this
// many of them: each hand-over between the threads then carries a mebibyte, and the reader can
// stay ahead through a slow read without the hashing thread waiting. The buffer stays at
// 4 MiB whatever the file's size.
constexpr int64_t kPEReadAheadPieceSize = 1024 * 1024;
constexpr int kPEReadAheadSlots = 4;

class TQoPEImage {
  public:
    TQoPEImage() = default;
    ~TQoPEImage();
    TQoPEImage(const TQoPEImage&) = delete;
    TQoPEImage& operator=(const TQoPEImage&) = delete;

    // Opens the file (read-only or read-write; other writers are denied while it is open) and
    // runs the header check. Returns 0 or an Authenticode code; a failed open leaves nothing
    // open. The platform refusing the file gives AUTHENTICODE_ERROR_CANNOT_OPEN_FILE. Opened
    // for writing, the file first gets an interrupted final write completed from its journal
    // (RecoverTableUpdate); a journal that fits but cannot be dealt with also gives
    // AUTHENTICODE_ERROR_CANNOT_OPEN_FILE, with the reason in RecoveryNote().
    int OpenFile(const std::string& path, bool readOnly, TKvPEOpenPurpose purpose);
    // Same over a caller's stream, which is never closed by this object. Final writes into it
    // are undone on failure but have no journal.
    int OpenStream(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose);
    // Takes a stream whose header offset H and directory shift D are known from elsewhere (a
    // journal being replayed), checking only that its header still says so; the certificate
    // table is not looked at. For reading regions; AUTHENTICODE_ERROR_NOT_PE when it differs.
    int OpenStreamAt(TQoStream& stream, uint32_t headerOffset, uint32_t delta64bit);
    void Close();

    // What the recovery at the last OpenFile did, in words; empty when there was no journal.
    const std::string& RecoveryNote() const noexcept { return FRecoveryNote; }
    // Announces every step of the final write (and of a recovery at open) before it is taken.
    void SetUpdateObserver(TKvUpdateObserver observer) { FObserver = std::move(observer); }

    bool IsOpen() const noexcept { return FStream != nullptr; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    TQoStream* Stream() const noexcept { return FStream; }
    int64_t FileSize() const;

    // Header values found by the check (see TKvPELayout).
    uint32_t HeaderOffset() const noexcept { return FLayout.HeaderOffset; }
    uint32_t Delta64bit() const noexcept { return FLayout.Delta64bit; }
    uint32_t StoredChecksum() const noexcept { return FLayout.StoredChecksum; }
    uint32_t CertTableOffset() const noexcept { return FLayout.CertTableOffset; }
    uint32_t CertTableSize() const noexcept { return FLayout.CertTableSize; }
    int64_t ChecksumFieldOffset() const noexcept { return FLayout.ChecksumFieldOffset(); }
    int64_t CertDirectoryOffset() const noexcept { return FLayout.CertDirectoryOffset(); }
    // End of the image data a new table follows: the file size, or in ppReplace mode the
    // offset of the table that will be replaced. Taken from the file as it is now.
    int64_t SignedLength() const;
    // Zero bytes that bring SignedLength() to a multiple of 16 before a table is appended.
    ByteArray Padding() const;
    uint32_t HeadersEnd() const noexcept { return FLayout.HeadersEnd; }
    uint32_t SectionsEnd() const noexcept { return FLayout.SectionsEnd; }

    // The running checksum that the signing pass feeds (everything of the future file except
    // the checksum field, the directory entry and the table) and the append completes.
    TChecksumContext& Checksum() noexcept { return FChecksum; }

    // Reads [from, to) in pieces of at most kPEReadAheadPieceSize bytes, handing each to early
    // (when given) and then to sink. In a region longer than kPEReadPieceSize the next pieces
    // are read on a second thread meanwhile, and early runs there: it must not share state with
    // sink. Returns false when a read came back short before `to` (the region ended early) or the
    // seek to `from` failed.
    bool ReadRegion(int64_t from, int64_t to, const std::function<void(ByteView)>& sink,
                    const std::function<void(ByteView)>& early = {});
    // The checksum of the file as it stands now (the checksum field counted as zero).
    TKvResult<uint32_t> ComputeChecksum();

    // Reads the whole certificate table (CertTableSize bytes at CertTableOffset). A table
    // whose body is larger than any signature the ASN.1 reader takes is not read:
    // AUTHENTICODE_ERROR_MALFORMED, so that memory stays bounded whatever the table's size.
    // ParseCertificateEntries (pe_layout) splits it into its entries.
    TKvResult<ByteArray> ReadCertificateTable();

    // Marks the end of a signing pass: Checksum() now covers the future file up to the table,
    // and digest (under hashOID) identifies the image the table is for.
    void SetSigningPass(int64_t length, ByteArray hashOID, ByteArray digest);

    // Raises EQoFileChangedError (AUTHENTICODE_ERROR_IO) when the file is no longer what was
    // opened: another size, or for a file another identity, modification or change time, or
    // another file (or none) at its path.
    void ConfirmUnchanged();

    // Appends the encoded signed data as the one entry of a new certificate table: padding to a
    // multiple of 16 in front (from the file as it is now), 1 to 8 zero bytes after the blob,
    // the directory entry and the checksum (finished from Checksum()). In ppReplace mode the
    // old table is cut off in the same step. A file that changed since it was opened raises
    // EQoFileChangedError before anything is written; a file opened by path is written
    // through a journal (ApplyTableUpdateJournaled). Write errors raise; the file is then put
    // back byte for byte as it was, or EQoRestoreFailedError says that it could not be.
    void AppendCertificateTable(ByteView signedData);
    // Cuts the table off the end of the file, clears the directory entry and writes the
    // checksum finished from baseChecksum (the sum of everything before the table except the
    // checksum field and the directory entry), in the same safe way. Returns 0 or a code
    // (AUTHENTICODE_ERROR_CANNOT_REMOVE when the cut failed, ..._RESTORE_FAILED, ..._IO for
    // a file that changed).
    int RemoveCertificateTable(const TChecksumContext& baseChecksum);

  private:
    int Attach(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose);
    int CheckHeader(TKvPEOpenPurpose purpose);
    // The final write of an update built from the file as it is now.
    void WriteUpdate(const TKvTableUpdate& update);
    // Raises EQoChangedDuringWriteError unless, after the write, the file has the new size,
    // reads back as expectedHead and the new tail through the handle, and its path still leads
    // to it: what another program did meanwhile shows here, since a lock on POSIX only keeps
    // out the programs that ask for it.
    void ConfirmWritten(const TKvTableUpdate& update, const ByteArray& expectedHead);

    std::unique_ptr<TQoStream> FOwnedStream;
    TQoStream* FStream = nullptr;
    platform::TQoFileStream* FFileStream = nullptr;  // FStream when it is a file
    std::string FPath;                               // set by OpenFile
    // What the file was when opened, checked again before the final write.
    int64_t FOpenSize = 0;
    std::optional<platform::TKvFileState> FOpenState;
    std::string FRecoveryNote;
    TKvUpdateObserver FObserver;
    bool FReadOnly = true;
    TKvPELayout FLayout;
    TKvPEOpenPurpose FPurpose = ppInspect;
    int64_t FSigningPassLength = -1;
    ByteArray FSigningPassHash;  // OID and image digest of the signing pass
    ByteArray FSigningPassDigest;
    TChecksumContext FChecksum;
    // Reused for every region: up to one piece, or the read-ahead slots for a long region.
    ByteArray FReadBuffer;
};

}  // namespace tessary
