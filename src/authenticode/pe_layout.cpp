#include "authenticode/pe_layout.h"

#include <algorithm>
#include <optional>

#include "authenticode/authenticode_errors.h"

namespace tessary {

namespace {

std::optional<uint32_t> LE16At(ByteView bytes, int64_t at) {
    if (at < 0 || at + 2 > static_cast<int64_t>(bytes.size())) return std::nullopt;
    const uint8_t* p = bytes.data() + at;
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

std::optional<uint32_t> LE32At(ByteView bytes, int64_t at) {
    if (at < 0 || at + 4 > static_cast<int64_t>(bytes.size())) return std::nullopt;
    const uint8_t* p = bytes.data() + at;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

TKvError Fault(int code, const char* reason) { return {code, efAuthenticode, reason}; }

TKvError Unreadable() { return Fault(AUTHENTICODE_ERROR_IO, "the headers end before the file"); }

// The PE format stores offsets and sizes as 32-bit values, and the header comparisons are made
// on them; file positions stay 64-bit so that a wrapped sum never reads elsewhere.
uint32_t Size32(int64_t size) {
    return size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// The DOS and PE signatures and the optional header's magic: H and D.
std::optional<TKvError> CheckSignatures(const TKvPEHeaderBytes& bytes, TKvPELayout& layout) {
    if (bytes.FileSize < kPEDosHeaderSize)
        return Fault(AUTHENTICODE_ERROR_FILE_TOO_SMALL, "shorter than a DOS header");
    if (bytes.Dos.size() < kPEDosHeaderSize) return Unreadable();
    if (bytes.Dos[0] != 'M' || bytes.Dos[1] != 'Z')
        return Fault(AUTHENTICODE_ERROR_NOT_MZ, "no DOS signature");
    const uint32_t size32 = Size32(bytes.FileSize);
    const uint32_t h = PEHeaderOffset(bytes.Dos);
    if (size32 < static_cast<uint32_t>(h + 160))
        return Fault(AUTHENTICODE_ERROR_NOT_PE, "too short for a PE header");
    const auto signature = LE32At(bytes.Window, 0);
    if (!signature) return Unreadable();
    if (*signature != 0x00004550) return Fault(AUTHENTICODE_ERROR_NOT_PE, "no PE signature");
    if (static_cast<uint32_t>(h + 24) >= size32) return Unreadable();
    const auto magic = LE16At(bytes.Window, 24);
    if (!magic) return Unreadable();
    if (*magic != 0x10B && *magic != 0x20B)
        return Fault(AUTHENTICODE_ERROR_NOT_PE, "neither a PE32 nor a PE32+ optional header");
    layout.HeaderOffset = h;
    layout.Delta64bit = *magic == 0x20B ? 16 : 0;
    return std::nullopt;
}

// The certificate entry is the fifth data directory. A header with fewer directories, or an
// optional header too small to hold those it counts, has no entry to read or write: what lies
// at its place belongs to the section table.
std::optional<TKvError> CheckDirectories(ByteView window, uint32_t delta,
                                         TKvPEOpenPurpose purpose) {
    const auto optionalSize = LE16At(window, 20);
    const auto directories = LE32At(window, 116 + delta);
    if (!optionalSize || !directories) return Unreadable();
    const uint32_t directoriesAt = 96 + delta;  // within the optional header
    if (*directories < 5 ||
        *optionalSize < directoriesAt + 8 * std::min<uint32_t>(*directories, 16))
        return purpose == ppVerify
                   ? Fault(AUTHENTICODE_ERROR_NO_SIGNATURE, "no certificate directory entry")
                   : Fault(AUTHENTICODE_ERROR_NOT_PE, "no certificate directory entry");
    return std::nullopt;
}

// HeadersEnd and SectionsEnd from SizeOfHeaders and the section table.
std::optional<TKvError> ReadSections(const TKvPEHeaderBytes& bytes, TKvPELayout& layout) {
    const auto sections = LE16At(bytes.Window, 6);
    const auto optionalSize = LE16At(bytes.Window, 20);
    if (!sections || !optionalSize) return Unreadable();
    const int64_t tableAt = 24 + int64_t{*optionalSize};  // from H
    const int64_t tableEnd = tableAt + 40 * int64_t{*sections};
    if (layout.HeaderOffset + tableEnd > Size32(bytes.FileSize))
        return Fault(AUTHENTICODE_ERROR_NOT_PE, "the section table ends after the file");
    const auto sizeOfHeaders = LE32At(bytes.Window, 84);
    if (!sizeOfHeaders || tableEnd > static_cast<int64_t>(bytes.Window.size())) return Unreadable();
    int64_t rawEnd = 0;
    for (int64_t at = tableAt; at < tableEnd; at += 40) {
        const int64_t rawSize = *LE32At(bytes.Window, at + 16);
        const int64_t rawPointer = *LE32At(bytes.Window, at + 20);
        if (rawSize != 0) rawEnd = std::max(rawEnd, rawPointer + rawSize);
    }
    const auto clamp = [](int64_t v) {
        return static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFF));
    };
    layout.HeadersEnd = clamp(std::max<int64_t>(*sizeOfHeaders, layout.HeaderOffset + tableEnd));
    layout.SectionsEnd = clamp(rawEnd);
    return std::nullopt;
}

// The checksum and the certificate directory entry, and the table's place.
std::optional<TKvError> ReadTableEntry(const TKvPEHeaderBytes& bytes, TKvPELayout& layout) {
    const auto checksum = LE32At(bytes.Window, 88);
    const auto offset = LE32At(bytes.Window, 152 + layout.Delta64bit);
    const auto size = LE32At(bytes.Window, 156 + layout.Delta64bit);
    if (!checksum || !offset || !size) return Unreadable();
    layout.StoredChecksum = *checksum;
    if (*offset == 0) return std::nullopt;
    // A table holds at least one WIN_CERTIFICATE header, is 8-aligned and lies after the
    // headers and the section data, so that neither removal nor the digest can take a piece of
    // the image for it. Summed in 64 bits: a wrapped 32-bit sum would let a table claim most of
    // 4 GiB.
    if (*size < 8 || int64_t{*offset} + *size > bytes.FileSize || *offset % 8 != 0 ||
        *offset < layout.HeadersEnd || *offset < layout.SectionsEnd)
        return Fault(AUTHENTICODE_ERROR_MALFORMED, "the certificate table is out of place");
    layout.CertTableOffset = *offset;
    layout.CertTableSize = *size;
    return std::nullopt;
}

std::optional<TKvError> CheckPurpose(const TKvPELayout& layout, int64_t size,
                                     TKvPEOpenPurpose purpose) {
    const bool signing = purpose == ppSign || purpose == ppReplace;
    const int64_t table = layout.CertTableOffset;
    // A new table goes after the headers and the section data; an image cut short before their
    // end cannot take one that a verifier would accept.
    if (signing && table == 0 && (size < layout.HeadersEnd || size < layout.SectionsEnd))
        return Fault(AUTHENTICODE_ERROR_NOT_PE, "the image ends before its sections");
    if (purpose == ppSign && table != 0)
        return Fault(AUTHENTICODE_ERROR_ALREADY_SIGNED, "the file is signed already");
    if (purpose == ppVerify && table == 0)
        return Fault(AUTHENTICODE_ERROR_NO_SIGNATURE, "the file has no certificate table");
    if (purpose == ppReplace && table != 0 && table + layout.CertTableSize != size)
        return Fault(AUTHENTICODE_ERROR_TABLE_NOT_AT_END, "data follows the certificate table");
    // A table starts at a multiple of 16 and holds at least its 8-byte header and 8 bytes of
    // signed data and padding, all below 4 GiB: refused now rather than after hashing and
    // timestamping the whole file.
    const int64_t base = purpose == ppReplace && table != 0 ? table : size;
    if (signing && (base + 15) / 16 * 16 + 16 > 0xFFFFFFFF)
        return Fault(AUTHENTICODE_ERROR_FILE_TOO_LARGE, "a signed file must stay below 4 GiB");
    return std::nullopt;
}

}  // namespace

uint32_t PEHeaderOffset(ByteView dos) noexcept { return LE32At(dos, 60).value_or(0); }

int64_t PEHeaderWindowSize(ByteView fileHeader) noexcept {
    constexpr int64_t kFixedFields = 176;  // up to the PE32+ certificate directory entry
    const auto sections = LE16At(fileHeader, 6);
    const auto optionalSize = LE16At(fileHeader, 20);
    if (!sections || !optionalSize) return kFixedFields;
    return std::max(kFixedFields, 24 + int64_t{*optionalSize} + 40 * int64_t{*sections});
}

TKvResult<TKvPELayout> ReadPELayout(const TKvPEHeaderBytes& bytes, TKvPEOpenPurpose purpose) {
    TKvPELayout layout;
    if (auto fault = CheckSignatures(bytes, layout)) return *fault;
    if (auto fault = CheckDirectories(bytes.Window, layout.Delta64bit, purpose)) return *fault;
    if (auto fault = ReadSections(bytes, layout)) return *fault;
    if (auto fault = ReadTableEntry(bytes, layout)) return *fault;
    if (auto fault = CheckPurpose(layout, bytes.FileSize, purpose)) return *fault;
    return layout;
}

TKvResult<std::vector<ByteView>> ParseCertificateEntries(ByteView table) {
    const TKvError malformed =
        Fault(AUTHENTICODE_ERROR_MALFORMED, "the certificate table does not read");
    std::vector<ByteView> found;
    size_t at = 0;
    while (at < table.size()) {
        if (table.size() - at < 8) return malformed;
        const size_t length = *LE32At(table, static_cast<int64_t>(at));
        if (length <= 8 || length > table.size() - at ||
            *LE32At(table, static_cast<int64_t>(at + 4)) != kWinCertificateRevisionAndType)
            return malformed;
        found.push_back(table.subspan(at + 8, length - 8));
        // Entries start on multiples of 8; the gap before the next one (or the end) is zeros.
        const size_t next = std::min(table.size(), (at + length + 7) & ~size_t{7});
        const ByteView gap = table.subspan(at + length, next - (at + length));
        if (std::any_of(gap.begin(), gap.end(), [](uint8_t b) { return b != 0; })) return malformed;
        at = next;
    }
    if (found.empty()) return malformed;
    return found;
}

}  // namespace tessary
