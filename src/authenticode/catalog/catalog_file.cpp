#include "authenticode/catalog/catalog_file.h"

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"

namespace tessary {

namespace {

const ByteArray OID_SIGNED_DATA = TextToOid("1.2.840.113549.1.7.2");

struct TKvCatalogParts {
    ByteView Ctl;
    int SignerCount = 0;
};

TKvCatalogParts PartsOf(ByteView file) {
    TQoDerReader outer(file);
    TQoDerReader contentInfo = outer.ReadConstructed(asn1tag::Sequence);
    outer.ExpectEnd();
    if (!SameBytes(contentInfo.ReadOid(), OID_SIGNED_DATA))
        throw EQoCatalogError("the file is not signed data");
    TQoDerReader explicit0 = contentInfo.ReadConstructed(TKvAsn1Tag{0xA0});
    TQoDerReader signedData = explicit0.ReadConstructed(asn1tag::Sequence);
    signedData.ReadUint64();
    signedData.Next(asn1tag::Set);
    TKvCatalogParts parts;
    TQoDerReader content = signedData.ReadConstructed(asn1tag::Sequence);
    if (!SameBytes(content.ReadOid(), OID_CTL))
        throw EQoCatalogError("the signed data holds no certificate trust list");
    TQoDerReader ctl = content.ReadConstructed(TKvAsn1Tag{0xA0});
    parts.Ctl = ctl.Next(asn1tag::Sequence).Raw;
    ctl.ExpectEnd();
    content.ExpectEnd();
    signedData.NextIf(TKvAsn1Tag{0xA0});
    signedData.NextIf(TKvAsn1Tag{0xA1});
    TQoDerReader signers = signedData.ReadConstructed(asn1tag::Set);
    while (!signers.AtEnd()) {
        signers.Next(asn1tag::Sequence);
        ++parts.SignerCount;
    }
    signedData.ExpectEnd();
    return parts;
}

}  // namespace

bool LooksLikeCatalog(ByteView head) noexcept {
    // SEQUENCE, the signedData OID, [0], SEQUENCE, version, digest algorithms, then the
    // content type: look for the trust list's OID among the first bytes.
    if (head.size() < 32 || head[0] != 0x30) return false;
    const ByteArray oid = Asn1WriteOID(OID_CTL);
    const ByteView window = head.subspan(0, std::min<size_t>(head.size(), 128));
    return std::search(window.begin(), window.end(), oid.begin(), oid.end()) != window.end();
}

TKvCatalogFile ReadCatalogFile(ByteView file) {
    if (static_cast<int64_t>(file.size()) > kCatalogMaxSize)
        throw EQoCatalogError("the catalog is larger than 256 MiB");
    try {
        const TKvCatalogParts parts = PartsOf(file);
        TKvCatalogFile catalog;
        catalog.Ctl.assign(parts.Ctl.begin(), parts.Ctl.end());
        catalog.SignerCount = parts.SignerCount;
        return catalog;
    } catch (const EQoCatalogError&) {
        throw;
    } catch (const EKorvaneError& e) {
        throw EQoCatalogError(std::string("the catalog does not read as DER signed data: ") +
                              e.what());
    }
}

ByteArray UnsignedCatalog(const TKvCatalogFile& catalog) {
    const ByteArray encap =
        Asn1WriteSequence({Asn1WriteOID(OID_CTL), Asn1WriteExplicit0({catalog.Ctl})});
    const ByteArray signedData =
        Asn1WriteSequence({Asn1WriteUInt32(1), Asn1WriteSet({}), encap, Asn1WriteSet({})});
    return Asn1WriteSequence({Asn1WriteOID(OID_SIGNED_DATA), Asn1WriteExplicit0({signedData})});
}

}  // namespace tessary
