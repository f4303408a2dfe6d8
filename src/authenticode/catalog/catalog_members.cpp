#include "authenticode/catalog/catalog_members.h"

#include "asn1/der_reader.h"
#include "authenticode/catalog/catalog_file.h"
#include "util/oid.h"
#include "util/text.h"

namespace tessary {

namespace {

const ByteArray OID_SPC_INDIRECT = TextToOid("1.3.6.1.4.1.311.2.1.4");
const ByteArray OID_CAT_NAME_VALUE = TextToOid("1.3.6.1.4.1.311.12.2.1");
const ByteArray OID_CATALOG_MEMBER2 = TextToOid("1.3.6.1.4.1.311.12.1.3");

// Reads the fields before the subject list up to the subject algorithm, whose OID it returns;
// the reader is left at the subject list.
ByteArray SkipToSubjects(TQoDerReader& list) {
    list.ReadOptionalUint64();  // version
    TQoDerReader usage = list.ReadConstructed(asn1tag::Sequence);
    bool catalog = false;
    while (!usage.AtEnd()) catalog |= SameBytes(usage.ReadOid(), OID_CATALOG_LIST);
    if (!catalog) throw EQoCatalogError("the trust list is not a catalog's list of files");
    list.NextIf(asn1tag::OctetString);  // list identifier
    list.NextIf(asn1tag::Integer);      // sequence number
    if (!list.PeekIs(asn1tag::UtcTime) && !list.PeekIs(asn1tag::GeneralizedTime))
        throw EQoCatalogError("the catalog has no time of its last update");
    list.ReadTime();
    if (list.PeekIs(asn1tag::UtcTime) || list.PeekIs(asn1tag::GeneralizedTime)) list.ReadTime();
    TQoDerReader algorithm = list.ReadConstructed(asn1tag::Sequence);
    const ByteView oid = algorithm.ReadOid();
    return ByteArray(oid.begin(), oid.end());
}

std::string NameValueFile(const TKvAsn1Element& value) {
    TQoDerReader outer(value.Raw);
    TQoDerReader fields = outer.ReadConstructed(asn1tag::Sequence);
    const TKvAsn1Element name = fields.Next(asn1tag::BmpString);
    fields.ReadInteger();
    const ByteView text = fields.ReadOctetString();
    if (BytesToUtf16(name.Content, true) != u"File") return {};
    std::u16string wide = BytesToUtf16(text, false);
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    return Utf16ToUtf8(wide);
}

TKvCatalogMember MemberOf(TQoDerReader& subject) {
    TKvCatalogMember member;
    const ByteView id = subject.ReadOctetString();
    member.Identifier.assign(id.begin(), id.end());
    if (subject.AtEnd()) return member;
    TQoDerReader attributes = subject.ReadConstructed(asn1tag::Set);
    while (!attributes.AtEnd()) {
        TQoDerReader attribute = attributes.ReadConstructed(asn1tag::Sequence);
        const ByteView type = attribute.ReadOid();
        TQoDerReader values = attribute.ReadConstructed(asn1tag::Set);
        if (values.AtEnd()) continue;
        const TKvAsn1Element value = values.Next();
        if (SameBytes(type, OID_SPC_INDIRECT))
            member.Hash = ReadIndirectData(value.Raw);
        else if (SameBytes(type, OID_CAT_NAME_VALUE) && value.Is(asn1tag::Sequence))
            member.Name = NameValueFile(value);
    }
    subject.ExpectEnd();
    return member;
}

}  // namespace

std::vector<TKvCatalogMember> ReadCatalogMembers(ByteView ctl) {
    std::vector<TKvCatalogMember> members;
    try {
        TQoDerReader outer(ctl);
        TQoDerReader list = outer.ReadConstructed(asn1tag::Sequence);
        SkipToSubjects(list);
        if (list.AtEnd() || !list.PeekIs(asn1tag::Sequence)) return members;
        TQoDerReader subjects = list.ReadConstructed(asn1tag::Sequence);
        while (!subjects.AtEnd()) {
            if (members.size() == kCatalogMaxMembers)
                throw EQoCatalogError("the catalog lists more than " +
                                      std::to_string(kCatalogMaxMembers) + " files");
            TQoDerReader subject = subjects.ReadConstructed(asn1tag::Sequence);
            members.push_back(MemberOf(subject));
        }
    } catch (const EQoCatalogError&) {
        throw;
    } catch (const EKorvaneError& e) {
        throw EQoCatalogError(std::string("the catalog's list of files does not read: ") +
                              e.what());
    }
    return members;
}

bool CatalogListIsVersion2(ByteView ctl) {
    TQoDerReader outer(ctl);
    TQoDerReader list = outer.ReadConstructed(asn1tag::Sequence);
    return SameBytes(SkipToSubjects(list), OID_CATALOG_MEMBER2);
}

}  // namespace tessary
