// The PE header facts that signing and verifying rest on, read from bytes the caller took out of
// the file (no I/O here), and the split of a certificate table into its entries.
#pragma once

#include <cstdint>
#include <vector>

#include "util/byte_array.h"
#include "util/result.h"

namespace tessary {

// What the file is opened for decides how an existing certificate table is judged.
enum TKvPEOpenPurpose : int {
    ppInspect,  // the table may be present or absent
    ppSign,     // a table present: AUTHENTICODE_ERROR_ALREADY_SIGNED
    ppVerify,   // no table: AUTHENTICODE_ERROR_NO_SIGNATURE
    // Signing that replaces a table ending the file in the final write: the file is read and
    // hashed as it will be without the table; a table that does not end the file gives
    // AUTHENTICODE_ERROR_TABLE_NOT_AT_END.
    ppReplace,
};

// The two 16-bit fields wRevision 0x0200 and wCertificateType 2 (PKCS#7 signed data), read and
// written together as one little-endian word.
constexpr uint32_t kWinCertificateRevisionAndType = 0x00020200;

// The DOS header, whose last word is the PE header offset H.
constexpr int64_t kPEDosHeaderSize = 64;
// The PE signature and the file header: enough to know how far the headers reach.
constexpr int64_t kPEFileHeaderSize = 24;

struct TKvPELayout {
    uint32_t HeaderOffset = 0;  // H
    uint32_t Delta64bit = 0;    // D: 16 for PE32+, else 0
    uint32_t StoredChecksum = 0;
    uint32_t CertTableOffset = 0;  // 0: no table
    uint32_t CertTableSize = 0;
    // The end of the headers (SizeOfHeaders and the section table) and of the last section's
    // raw data: a table lies after both.
    uint32_t HeadersEnd = 0;
    uint32_t SectionsEnd = 0;

    // File offsets of the checksum field (4 bytes) and the certificate directory entry (8).
    int64_t ChecksumFieldOffset() const noexcept { return int64_t{HeaderOffset} + 88; }
    int64_t CertDirectoryOffset() const noexcept {
        return int64_t{HeaderOffset} + 152 + Delta64bit;
    }
};

// The file's bytes the layout is read from: the first kPEDosHeaderSize (fewer when the file
// is shorter), and from H on as many as PEHeaderWindowSize asks, fewer where the file ends.
struct TKvPEHeaderBytes {
    ByteView Dos;
    ByteView Window;
    int64_t FileSize = 0;
};

// H as the DOS header names it; 0 when fewer than kPEDosHeaderSize bytes are given.
uint32_t PEHeaderOffset(ByteView dos) noexcept;
// How many bytes from H the reader looks at, from the first kPEFileHeaderSize of them: the
// fixed fields and the whole section table (at most some 2.6 MiB, as the format bounds it).
int64_t PEHeaderWindowSize(ByteView fileHeader) noexcept;

// Runs the header check: the signatures, the magic, a certificate directory entry that exists,
// a section table inside the file, and a table (when there is one) that holds at least a
// header, is 8-aligned, lies after the headers and the section data and inside the file; then
// what purpose asks of the table. Bytes missing from the window give AUTHENTICODE_ERROR_IO.
TKvResult<TKvPELayout> ReadPELayout(const TKvPEHeaderBytes& bytes, TKvPEOpenPurpose purpose);

// Splits a table into its WIN_CERTIFICATE entries and returns their bCertificate bytes in
// order. Each entry has revision 0x0200, type 2 and a non-empty body; the next one starts at
// the following multiple of 8, and the last one's zero padding to a multiple of 8 ends the
// table. AUTHENTICODE_ERROR_MALFORMED for anything else.
TKvResult<std::vector<ByteView>> ParseCertificateEntries(ByteView table);

}  // namespace tessary
