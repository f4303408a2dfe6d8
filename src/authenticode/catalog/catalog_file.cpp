#include "authenticode/catalog/catalog_file.h"

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"

namespace tessary {

namespace {

const ByteArray OID_SIGNED_DATA = TextToOid("1.2.840.113549.1.7.2");

struct TKvCatalogParts {
    ByteView EncapsulatedContent;  // the ContentInfo inside the SignedData
    ByteView Ctl;
    int SignerCount = 0;
};

TKvCatalogParts PartsOf(ByteView file) {
    TQoDerReader outer(file);
    const TKvAsn1Element info = outer.Next(0x30);
    outer.ExpectEnd();
    TQoDerReader contentInfo = outer.Children(info);
    if (!SameBytes(contentInfo.Next(0x06).Content, OID_SIGNED_DATA))
        throw EQoCatalogError("the file is not signed data");
    TQoDerReader explicit0 = contentInfo.Children(contentInfo.Next(0xA0));
    TQoDerReader signedData = explicit0.Children(explicit0.Next(0x30));
    signedData.Next(0x02);
    signedData.Next(0x31);
    TKvCatalogParts parts;
    const TKvAsn1Element encap = signedData.Next(0x30);
    parts.EncapsulatedContent = encap.Raw;
    TQoDerReader content = signedData.Children(encap);
    if (!SameBytes(content.Next(0x06).Content, OID_CTL))
        throw EQoCatalogError("the signed data holds no certificate trust list");
    TQoDerReader ctl = content.Children(content.Next(0xA0));
    parts.Ctl = ctl.Next(0x30).Raw;
    ctl.ExpectEnd();
    content.ExpectEnd();
    signedData.NextIf(0xA0);
    signedData.NextIf(0xA1);
    TQoDerReader signers = signedData.Children(signedData.Next(0x31));
    while (!signers.AtEnd()) {
        signers.Next(0x30);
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
