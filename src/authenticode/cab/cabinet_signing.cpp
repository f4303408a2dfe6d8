#include "authenticode/cab/cabinet_signing.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_reader.h"
#include "authenticode/cab/cabinet_fields.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"

namespace tessary {

namespace {

constexpr int64_t kPiece = 1 << 16;
// The signature's place keeps the length padded to this multiple.
constexpr int64_t kSignatureAlignment = 8;

// The fixed header, the reserve sizes and, with withReserve, the signature's reserve holding
// its length (the offset is filled in once the cabinet's new size is known).
ByteArray HeaderFor(const TKvCabinetLayout& cab, bool withReserve, uint32_t signatureLength) {
    const ByteView old(cab.Prefix);
    ByteArray header;
    header.reserve(old.size() + 4 + kCabSignatureReserveSize);
    header.assign(old.begin(), old.begin() + kCabHeaderSize);
    uint16_t flags = static_cast<uint16_t>(cab.Flags & ~kCabFlagReservePresent);
    if (withReserve || cab.FolderReserve != 0 || cab.DataReserve != 0) {
        flags |= kCabFlagReservePresent;
        const uint16_t headerReserve = withReserve ? kCabSignatureReserveSize : 0;
        for (uint8_t b :
             {static_cast<uint8_t>(headerReserve), static_cast<uint8_t>(headerReserve >> 8),
              cab.FolderReserve, cab.DataReserve})
            header.push_back(b);
    }
    if (withReserve) {
        ByteArray reserve(kCabSignatureReserveSize, 0);
        std::copy(std::begin(kCabSignatureReserveMarker), std::end(kCabSignatureReserveMarker),
                  reserve.begin());
        PutCabU32(reserve, 8, signatureLength);
        for (uint8_t b : reserve) header.push_back(b);
    }
    PutCabU16(header, kCabFlags, flags);
    return header;
}

// The header and folder table in the form asked for: with the signature's reserve or with no
// header reserve at all. Every offset behind the header moves by the difference in size, and
// the signature's place (when it has a length) is right after the data.
ByteArray PrefixFor(const TKvCabinetLayout& cab, bool withReserve, uint32_t signatureLength) {
    ByteArray prefix = HeaderFor(cab, withReserve, signatureLength);
    const int64_t folderTable = static_cast<int64_t>(prefix.size());
    const int64_t shift = folderTable - cab.FolderTable;
    prefix.insert(prefix.end(), cab.Prefix.begin() + cab.FolderTable, cab.Prefix.end());
    const int64_t size = cab.CabinetSize + shift;
    if (size + signatureLength > UINT32_MAX)
        throw EQoCabinetError("the signed cabinet would grow beyond 4 GiB");
    PutCabU32(prefix, kCabSize, static_cast<uint32_t>(size));
    if (signatureLength > 0) PutCabU32(prefix, kCabHeaderSize + 8, static_cast<uint32_t>(size));
    PutCabU32(prefix, kCabFilesOffset,
              static_cast<uint32_t>(CabU32(prefix, kCabFilesOffset) + shift));
    const int64_t entry = 8 + cab.FolderReserve;
    for (int64_t i = 0; i < cab.FolderCount; ++i) {
        const int64_t at = folderTable + i * entry;
        PutCabU32(prefix, at, static_cast<uint32_t>(CabU32(prefix, at) + shift));
    }
    return prefix;
}

// Copies (or hashes) the stream's bytes from begin to end in pieces.
template <class Sink>
void ForEachPiece(TQoStream& in, int64_t begin, int64_t end, Sink&& sink) {
    in.SetPosition(begin);
    ByteArray buffer(static_cast<size_t>(std::min(kPiece, std::max<int64_t>(end - begin, 1))));
    for (int64_t at = begin; at < end;) {
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer.size()), end - at);
        const int64_t got = in.Read(buffer.data(), want);
        if (got <= 0) throw EQoCabinetError("the cabinet could not be read: the file ended early");
        sink(ByteView(buffer.data(), static_cast<size_t>(got)));
        at += got;
    }
}

}  // namespace

ByteArray CabinetDigest(TQoStream& stream, const TKvCabinetLayout& cab, ByteView hashOID) {
    const ByteArray prefix = PrefixFor(cab, true, 0);
    TQoHashFunction hash(hashOID);
    const ByteView p(prefix);
    // Left out: the reserved word (4..8), the header reserve's size (36..38) and the reserve,
    // which holds the signature's place (40..60).
    hash.Update(p.subspan(0, 4));
    hash.Update(p.subspan(8, kCabHeaderSize - 8));
    hash.Update(p.subspan(kCabHeaderSize + 2, 2));
    hash.Update(p.subspan(kCabHeaderSize + 4 + kCabSignatureReserveSize));
    ForEachPiece(stream, cab.PrefixEnd, cab.CabinetSize,
                 [&](ByteView piece) { hash.Update(piece); });
    return hash.Finish();
}

ByteArray BuildCabinetIndirectData(ByteView hashOID, ByteView digest) {
    return BuildIndirectData(OID_SPC_CAB_DATA, ObsoleteFileLink(), hashOID, digest);
}

ByteArray CabinetSignature(TQoStream& stream, const TKvCabinetLayout& cab) {
    if (!cab.Signed()) return {};
    if (cab.SignatureLength > 64 * 1024 * 1024)
        throw EQoCabinetError("the cabinet's signature is larger than 64 MiB");
    stream.SetPosition(cab.SignatureOffset);
    const ByteArray place = stream.ReadBytes(cab.SignatureLength);
    if (static_cast<int64_t>(place.size()) != cab.SignatureLength)
        throw EQoCabinetError("the cabinet could not be read: the file ended early");
    ByteView element;
    try {
        element = Asn1ReadFirst(place, arBER).Raw;
    } catch (const EKorvaneError&) {
        throw EQoCabinetError("the cabinet's signature place holds no signature");
    }
    const ByteView rest = ByteView(place).subspan(element.size());
    if (rest.size() >= kSignatureAlignment ||
        std::any_of(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; }))
        throw EQoCabinetError("the cabinet's signature is followed by other data");
    return ByteArray(element.begin(), element.end());
}

void WriteCabinet(TQoStream& in, const TKvCabinetLayout& cab, ByteView signature, TQoStream& out) {
    const int64_t padded = (static_cast<int64_t>(signature.size()) + kSignatureAlignment - 1) /
                           kSignatureAlignment * kSignatureAlignment;
    if (padded > UINT32_MAX) throw EQoCabinetError("the signature is larger than 4 GiB");
    out.WriteBytes(PrefixFor(cab, !signature.empty(), static_cast<uint32_t>(padded)));
    ForEachPiece(in, cab.PrefixEnd, cab.CabinetSize,
                 [&](ByteView piece) { out.WriteBytes(piece); });
    if (signature.empty()) return;
    out.WriteBytes(signature);
    const ByteArray zeros(static_cast<size_t>(padded) - signature.size(), 0);
    out.WriteBytes(zeros);
}

}  // namespace tessary
