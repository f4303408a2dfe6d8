// Access to a PE file for signing and verifying: the header check, the certificate directory
// entry and table, appending and removing the table, and the PE checksum kept right throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "authenticode/authenticode_errors.h"
#include "authenticode/pe_checksum.h"
#include "util/byte_array.h"
#include "util/stream.h"

namespace tessary {

// Largest piece the engine reads from a file at once; files are never loaded whole.
constexpr int64_t kPEReadPieceSize = 16384;
// The two 16-bit fields wRevision 0x0200 and wCertificateType 2 (PKCS#7 signed data), read and
// written together as one little-endian word.
constexpr uint32_t kWinCertificateRevisionAndType = 0x00020200;

// What the file is opened for decides how an existing certificate table is judged.
enum TKvPEOpenPurpose : int {
    ppInspect,  // the table may be present or absent
    ppSign,     // a table present: AUTHENTICODE_ERROR_ALREADY_SIGNED
    ppVerify,   // no table: AUTHENTICODE_ERROR_NO_SIGNATURE
};

class TQoPEImage {
  public:
    TQoPEImage() = default;
    ~TQoPEImage();
    TQoPEImage(const TQoPEImage&) = delete;
    TQoPEImage& operator=(const TQoPEImage&) = delete;

    // Opens the file (read-only or read-write; other writers are denied while it is open) and
    // runs the header check. Returns 0 or an Authenticode code; a failed open leaves nothing
    // open. The platform refusing the file gives AUTHENTICODE_ERROR_CANNOT_OPEN_FILE.
    int OpenFile(const std::string& path, bool readOnly, TKvPEOpenPurpose purpose);
    // Same over a caller's stream, which is never closed by this object.
    int OpenStream(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose);
    void Close();

    bool IsOpen() const noexcept { return FStream != nullptr; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    TQoStream* Stream() const noexcept { return FStream; }
    int64_t FileSize() const;

    // Header values found by the check.
    uint32_t HeaderOffset() const noexcept { return FHeaderOffset; }  // H
    uint32_t Delta64bit() const noexcept { return FDelta64bit; }      // D: 16 for PE32+, else 0
    bool IsPE32Plus() const noexcept { return FDelta64bit != 0; }
    uint32_t StoredChecksum() const noexcept { return FStoredChecksum; }
    uint32_t CertTableOffset() const noexcept { return FCertTableOffset; }  // 0: no table
    uint32_t CertTableSize() const noexcept { return FCertTableSize; }
    // File offsets of the checksum field (4 bytes) and the certificate directory entry (8).
    int64_t ChecksumFieldOffset() const noexcept { return int64_t{FHeaderOffset} + 88; }
    int64_t CertDirectoryOffset() const noexcept {
        return int64_t{FHeaderOffset} + 152 + FDelta64bit;
    }
    // Zero bytes that bring the file to a multiple of 16 before a table is appended.
    const ByteArray& Padding() const noexcept { return FPadding; }

    // The running checksum that the signing pass feeds (everything of the future file except
    // the checksum field, the directory entry and the table) and the append completes.
    TChecksumContext& Checksum() noexcept { return FChecksum; }

    // Reads [from, to) in pieces of at most kPEReadPieceSize bytes, handing each to sink.
    // Returns false when a read came back empty before `to` (the region ended early) or the
    // seek to `from` failed.
    bool ReadRegion(int64_t from, int64_t to, const std::function<void(ByteView)>& sink);
    // The checksum of the file as it stands now (the checksum field counted as zero).
    int ComputeChecksum(uint32_t& checksum);

    // Reads the whole certificate table (CertTableSize bytes at CertTableOffset).
    int ReadCertificateTable(ByteArray& table);
    // Checks a table made of one WIN_CERTIFICATE entry (dwLength equal to the table size,
    // revision 0x0200, type 2, a non-empty body) and returns its bCertificate bytes.
    static int ParseCertificateEntry(ByteView table, ByteView& certificate);

    // Appends the encoded signed data as the one entry of a new certificate table: padding to a
    // multiple of 16 in front, 1 to 8 zero bytes after the blob, the directory entry and the
    // checksum (finished from Checksum()). Write errors raise; the file is then put back as it
    // was before the call.
    void AppendCertificateTable(ByteView signedData);
    // Cuts the table off the end of the file, clears the directory entry and writes the
    // checksum finished from baseChecksum (the sum of everything before the table except the
    // checksum field and the directory entry).
    int RemoveCertificateTable(const TChecksumContext& baseChecksum);

  private:
    int Attach(TQoStream& stream, bool readOnly, TKvPEOpenPurpose purpose);
    int CheckHeader(TKvPEOpenPurpose purpose);
    void WriteHeaderWords(uint32_t checksum, uint32_t tableOffset, uint32_t tableSize);

    std::unique_ptr<TQoStream> FOwnedStream;
    TQoStream* FStream = nullptr;
    bool FReadOnly = true;
    uint32_t FHeaderOffset = 0;
    uint32_t FDelta64bit = 0;
    uint32_t FStoredChecksum = 0;
    uint32_t FCertTableOffset = 0;
    uint32_t FCertTableSize = 0;
    ByteArray FPadding;
    TChecksumContext FChecksum;
};

}  // namespace tessary
