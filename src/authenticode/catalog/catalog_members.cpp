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

// Skips the fields before the subject list and returns the reader at the subject algorithm.
TQoDerReader FieldsOf(ByteView ctl, TKvAsn1Element& algorithm) {
    TQoDerReader outer(ctl);
    TQoDerReader list = outer.Children(outer.Next(0x30));
    list.NextIf(0x02);  // version
    TQoDerReader usage = list.Children(list.Next(0x30));
    bool catalog = false;
    while (!usage.AtEnd()) catalog |= SameBytes(usage.Next(0x06).Content, OID_CATALOG_LIST);
    if (!catalog) throw EQoCatalogError("the trust list is not a catalog's list of files");
    list.NextIf(0x04);  // list identifier
    list.NextIf(0x02);  // sequence number
    if (!list.NextIf(0x17) && !list.NextIf(0x18))
        throw EQoCatalogError("the catalog has no time of its last update");
    if (!list.NextIf(0x17)) list.NextIf(0x18);
    algorithm = list.Next(0x30);
    return list;
}

std::string NameValueFile(const TKvAsn1Element& value) {
    TQoDerReader outer(value.Raw);
    TQoDerReader fields = outer.Children(outer.Next(0x30));
    const TKvAsn1Element name = fields.Next(0x1E);
    fields.Next(0x02);
    const TKvAsn1Element text = fields.Next(0x04);
    if (BytesToUtf16(name.Content, true) != u"File") return {};
    std::u16string wide = BytesToUtf16(text.Content, false);
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    return Utf16ToUtf8(wide);
}

TKvCatalogMember MemberOf(TQoDerReader& subject) {
    TKvCatalogMember member;
    const TKvAsn1Element id = subject.Next(0x04);
    member.Identifier.assign(id.Content.begin(), id.Content.end());
    if (subject.AtEnd()) return member;
    TQoDerReader attributes = subject.Children(subject.Next(0x31));
    while (!attributes.AtEnd()) {
        TQoDerReader attribute = attributes.Children(attributes.Next(0x30));
        const TKvAsn1Element type = attribute.Next(0x06);
        TQoDerReader values = attribute.Children(attribute.Next(0x31));
        if (values.AtEnd()) continue;
        const TKvAsn1Element value = values.Next();
        if (SameBytes(type.Content, OID_SPC_INDIRECT))
            member.Hash = ReadIndirectData(value.Raw);
        else if (SameBytes(type.Content, OID_CAT_NAME_VALUE) && value.Is(0x30))
            member.Name = NameValueFile(value);
    }
    subject.ExpectEnd();
    return member;
}

}  // namespace

std::vector<TKvCatalogMember> ReadCatalogMembers(ByteView ctl) {
    std::vector<TKvCatalogMember> members;
    try {
        TKvAsn1Element algorithm;
        TQoDerReader list = FieldsOf(ctl, algorithm);
        if (list.AtEnd() || !list.PeekIs(0x30)) return members;
        TQoDerReader subjects = list.Children(list.Next(0x30));
        while (!subjects.AtEnd()) {
            if (members.size() == kCatalogMaxMembers)
                throw EQoCatalogError("the catalog lists more than " +
                                      std::to_string(kCatalogMaxMembers) + " files");
            TQoDerReader subject = subjects.Children(subjects.Next(0x30));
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
    TKvAsn1Element algorithm;
    FieldsOf(ctl, algorithm);
    TQoDerReader outer(algorithm.Raw);
    TQoDerReader a = outer.Children(outer.Next(0x30));
    return SameBytes(a.Next(0x06).Content, OID_CATALOG_MEMBER2);
}

}  // namespace tessary
