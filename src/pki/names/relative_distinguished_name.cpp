#include "pki/names/relative_distinguished_name.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "util/errors.h"
#include "util/oid.h"
#include "util/text.h"

namespace tessary {

namespace {

struct Prefix {
    const char* Name;
    const char* Oid;
};

constexpr std::array<Prefix, 17> kPrefixes = {{{"C", "2.5.4.6"},
                                               {"ST", "2.5.4.8"},
                                               {"L", "2.5.4.7"},
                                               {"O", "2.5.4.10"},
                                               {"OU", "2.5.4.11"},
                                               {"CN", "2.5.4.3"},
                                               {"N", "2.5.4.41"},
                                               {"G", "2.5.4.42"},
                                               {"S", "2.5.4.4"},
                                               {"I", "2.5.4.43"},
                                               {"T", "2.5.4.12"},
                                               {"E", "1.2.840.113549.1.9.1"},
                                               {"Email", "1.2.840.113549.1.9.1"},
                                               {"emailAddress", "1.2.840.113549.1.9.1"},
                                               {"SN", "2.5.4.5"},
                                               {"serialNumber", "2.5.4.5"},
                                               {"DC", "0.9.2342.19200300.100.1.25"}}};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

bool MappedToNothing(char32_t c) {
    return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) ||
           (c >= 0x86 && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x1806 ||
           (c >= 0x180B && c <= 0x180E) || (c >= 0x200B && c <= 0x200D) || c == 0x2060 ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFFC;
}

bool SpaceLike(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool Prohibited(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF) ||
           (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD || c >= 0xF0000;
}

char32_t FoldCase(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Latin Extended-A pairs: even upper/odd lower, shifted by one in 0x139..0x148 and
        // 0x179..0x17E.
        const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if ((c % 2 == 0) != shifted) return c + 1;
    }
    return c;
}

bool HasPartner(const TQoRelativeDistinguishedName& b, ByteView oid, ByteView value, uint8_t tag,
                bool ignoreTags) {
    for (int32_t j = 0; j < b.Count(); ++j)
        if (SameBytes(b.GetOIDs(j), oid) && SameBytes(b.GetValues(j), value) &&
            (ignoreTags || b.GetTags(j) == tag))
            return true;
    return false;
}

bool AllHavePartners(const TQoRelativeDistinguishedName& a, const TQoRelativeDistinguishedName& b) {
    for (int32_t i = 0; i < a.Count(); ++i)
        if (!HasPartner(b, a.GetOIDs(i), a.GetValues(i), a.GetTags(i), false)) return false;
    return true;
}

bool AllHaveTextPartners(const TQoRelativeDistinguishedName& a,
                         const TQoRelativeDistinguishedName& b) {
    for (int32_t i = 0; i < a.Count(); ++i) {
        const std::string text = a.GetNormValues(i);
        bool found = false;
        for (int32_t j = 0; j < b.Count() && !found; ++j)
            found = SameBytes(a.GetOIDs(i), b.GetOIDs(j)) && b.GetNormValues(j) == text;
        if (!found) return false;
    }
    return true;
}

}  // namespace

ByteArray RdnOidCountry() { return TextToOid("2.5.4.6"); }
ByteArray RdnOidStateOrProvince() { return TextToOid("2.5.4.8"); }
ByteArray RdnOidLocality() { return TextToOid("2.5.4.7"); }
ByteArray RdnOidOrganization() { return TextToOid("2.5.4.10"); }
ByteArray RdnOidOrganizationalUnit() { return TextToOid("2.5.4.11"); }
ByteArray RdnOidCommonName() { return TextToOid("2.5.4.3"); }
ByteArray RdnOidEmailAddress() { return TextToOid("1.2.840.113549.1.9.1"); }
ByteArray RdnOidSerialNumber() { return TextToOid("2.5.4.5"); }

void TQoRelativeDistinguishedName::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) throw EKorvaneError(0, "Array index is out of bounds");
}

void TQoRelativeDistinguishedName::SetCount(int32_t value) {
    value = std::max(value, 0);
    while (Count() > value) Remove(Count() - 1);
    while (Count() < value) {
        FTypes.emplace_back();
        FValues.emplace_back();
        FNormValues.emplace_back();
        FTags.push_back(4);
        FGroups.push_back(FGroups.empty() ? 0 : FGroups.back() + 1);
    }
}

int32_t TQoRelativeDistinguishedName::Add(ByteView oid, ByteView value, uint8_t tag) {
    const int32_t group = FGroups.empty() ? 0 : FGroups.back() + 1;
    FTypes.emplace_back(oid.begin(), oid.end());
    FValues.emplace_back(value.begin(), value.end());
    FNormValues.emplace_back();
    FTags.push_back(tag == 0 ? 4 : tag);
    FGroups.push_back(group);
    return Count() - 1;
}

void TQoRelativeDistinguishedName::Remove(int32_t index) {
    if (index < 0 || index >= Count()) return;
    FTypes.erase(FTypes.begin() + index);
    FValues.erase(FValues.begin() + index);
    FNormValues.erase(FNormValues.begin() + index);
    FTags.erase(FTags.begin() + index);
    FGroups.erase(FGroups.begin() + index);
}

void TQoRelativeDistinguishedName::Clear() noexcept {
    FTypes.clear();
    FValues.clear();
    FNormValues.clear();
    FTags.clear();
    FGroups.clear();
}

const ByteArray& TQoRelativeDistinguishedName::GetOIDs(int32_t index) const {
    CheckIndex(index);
    return FTypes[size_t(index)];
}

void TQoRelativeDistinguishedName::SetOIDs(int32_t index, ByteView value) {
    CheckIndex(index);
    FTypes[size_t(index)].assign(value.begin(), value.end());
}

const ByteArray& TQoRelativeDistinguishedName::GetValues(int32_t index) const {
    CheckIndex(index);
    return FValues[size_t(index)];
}

void TQoRelativeDistinguishedName::SetValues(int32_t index, ByteView value) {
    CheckIndex(index);
    FValues[size_t(index)].assign(value.begin(), value.end());
    FNormValues[size_t(index)].clear();
}

uint8_t TQoRelativeDistinguishedName::GetTags(int32_t index) const {
    CheckIndex(index);
    return FTags[size_t(index)];
}

void TQoRelativeDistinguishedName::SetTags(int32_t index, uint8_t value) {
    CheckIndex(index);
    FTags[size_t(index)] = value;
    FNormValues[size_t(index)].clear();
}

int32_t TQoRelativeDistinguishedName::GetGroup(int32_t index) const {
    CheckIndex(index);
    return FGroups[size_t(index)];
}

void TQoRelativeDistinguishedName::SetGroup(int32_t index, int32_t value) {
    CheckIndex(index);
    FGroups[size_t(index)] = value;
}

std::string TQoRelativeDistinguishedName::GetNormValues(int32_t index) const {
    CheckIndex(index);
    // One signing certificate's names are compared by several signing threads at once, and
    // filling the cache writes: one lock for every name's cache.
    static std::mutex cacheLock;
    std::lock_guard lock(cacheLock);
    std::string& cached = FNormValues[size_t(index)];
    if (cached.empty())
        cached = PrepareRDNText(RDNValueText(FValues[size_t(index)], FTags[size_t(index)]));
    return cached;
}

void TQoRelativeDistinguishedName::SetNormValues(int32_t index, std::string value) {
    CheckIndex(index);
    FNormValues[size_t(index)] = std::move(value);
}

int32_t TQoRelativeDistinguishedName::IndexOf(ByteView oid) const noexcept {
    for (int32_t i = 0; i < Count(); ++i)
        if (SameBytes(FTypes[size_t(i)], oid)) return i;
    return -1;
}

void TQoRelativeDistinguishedName::GetValuesByOID(ByteView oid, TQoByteArrayList* values) const {
    if (!values) return;
    values->Clear();
    for (int32_t i = 0; i < Count(); ++i)
        if (SameBytes(FTypes[size_t(i)], oid)) values->Add(FValues[size_t(i)]);
}

ByteArray TQoRelativeDistinguishedName::GetFirstValueByOID(ByteView oid) const {
    const int32_t i = IndexOf(oid);
    return i < 0 ? ByteArray() : FValues[size_t(i)];
}

std::string TQoRelativeDistinguishedName::GetStringValuesByOID(ByteView oid,
                                                               std::string_view separator,
                                                               bool encodeSpecialChars) const {
    std::string out;
    bool first = true;
    for (int32_t i = 0; i < Count(); ++i) {
        if (!SameBytes(FTypes[size_t(i)], oid)) continue;
        if (!first) out += separator;
        first = false;
        const std::string text = RDNValueText(FValues[size_t(i)], FTags[size_t(i)]);
        out += encodeSpecialChars ? EscapeRDNText(text) : text;
    }
    return out;
}

std::string TQoRelativeDistinguishedName::GetFirstStringValueByOID(ByteView oid,
                                                                   bool encodeSpecialChars) const {
    const int32_t i = IndexOf(oid);
    if (i < 0) return {};
    const std::string text = RDNValueText(FValues[size_t(i)], FTags[size_t(i)]);
    return encodeSpecialChars ? EscapeRDNText(text) : text;
}

bool TQoRelativeDistinguishedName::Contains(const TQoRelativeDistinguishedName& rdn,
                                            bool ignoreTags) const {
    for (int32_t i = 0; i < rdn.Count(); ++i)
        if (!HasPartner(*this, rdn.FTypes[size_t(i)], rdn.FValues[size_t(i)], rdn.FTags[size_t(i)],
                        ignoreTags))
            return false;
    return true;
}

bool TQoRelativeDistinguishedName::LoadFromTag(const TQoASN1CustomTag& tag,
                                               bool ignoreTopSequence) {
    const TQoASN1ConstrainedTag* name = tag.AsConstrained();
    if (!name || (!ignoreTopSequence && tag.TagId() != 0x30)) return false;
    Clear();
    try {
        for (int32_t group = 0; group < name->Count(); ++group) {
            const TQoASN1ConstrainedTag* set = name->GetConstrained(group, 0x31);
            if (!set) return false;
            for (int32_t k = 0; k < set->Count(); ++k) {
                const TQoASN1ConstrainedTag* pair = set->GetConstrained(k, 0x30);
                if (!pair || pair->Count() != 2) return false;
                const TQoASN1SimpleTag* oid = pair->GetSimple(0, 0x06);
                if (!oid) return false;
                const TQoASN1CustomTag* value = pair->GetField(1);
                const int32_t index = Add(oid->Content(), {}, 4);
                FTags[size_t(index)] = value->TagId();
                if (const TQoASN1SimpleTag* simple = value->AsSimple()) {
                    FValues[size_t(index)] = simple->Content();
                } else {
                    // A constructed value (rare in names): its children's encodings.
                    ByteArray& bytes = FValues[size_t(index)];
                    for (const auto& child : *value->AsConstrained()) {
                        const ByteArray encoded = child->SaveToBytes();
                        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
                    }
                }
                FGroups[size_t(index)] = group;
            }
        }
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return false;
    }
    return true;
}

bool TQoRelativeDistinguishedName::SaveToTag(TQoASN1ConstrainedTag& tag) const {
    tag.Clear();
    tag.SetTagId(0x30);
    TQoASN1ConstrainedTag* set = nullptr;
    for (int32_t i = 0; i < Count(); ++i) {
        if (i == 0 || FGroups[size_t(i)] != FGroups[size_t(i - 1)]) set = &tag.AddConstrained(0x31);
        auto& pair = set->AddConstrained(0x30);
        pair.AddSimple(0x06, FTypes[size_t(i)]);
        pair.AddSimple(FTags[size_t(i)], FValues[size_t(i)]);
    }
    return true;
}

ByteArray TQoRelativeDistinguishedName::SaveToBytes() const {
    TQoASN1ConstrainedTag tag;
    SaveToTag(tag);
    return tag.SaveToBytes();
}

bool TQoRelativeDistinguishedName::LoadFromBytes(ByteView der) {
    Clear();
    try {
        // Each value is kept as received: its identifier octet and content octets.
        TQoDerReader input(der);
        TQoDerReader name = input.ReadConstructed(asn1tag::Sequence);
        input.ExpectEnd();
        for (int32_t group = 0; !name.AtEnd(); ++group) {
            TQoDerReader set = name.ReadConstructed(asn1tag::Set);
            while (!set.AtEnd()) {
                TQoDerReader pair = set.ReadConstructed(asn1tag::Sequence);
                const ByteView oid = pair.ReadOid();
                const TKvAsn1Element value = pair.Next();
                pair.ExpectEnd();
                const int32_t index = Add(oid, value.Content, value.TagId());
                FGroups[size_t(index)] = group;
            }
        }
    } catch (const EQoASN1Error&) {
        return false;  // the attributes read so far stay
    }
    return true;
}

std::string TQoRelativeDistinguishedName::SaveToDNString() const {
    std::string out;
    for (int32_t i = 0; i < Count(); ++i) {
        std::string prefix;
        for (const Prefix& p : kPrefixes)
            if (SameBytes(TextToOid(p.Oid), FTypes[size_t(i)])) {
                prefix = p.Name;
                break;
            }
        if (prefix.empty()) prefix = OidToText(FTypes[size_t(i)]);
        out += "/" + prefix + "=" + RDNValueText(FValues[size_t(i)], FTags[size_t(i)]);
    }
    return out;
}

bool TQoRelativeDistinguishedName::LoadFromDNString(std::string_view text, bool liberalMode) {
    TQoRelativeDistinguishedName parsed;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = Trim(text.substr(start, end - start));
        start = end + 1;
        const size_t eq = part.find('=');
        if (part.empty() || eq == std::string_view::npos) continue;
        const std::string_view name = Trim(part.substr(0, eq));
        ByteArray oid;
        for (const Prefix& p : kPrefixes)
            if (name == p.Name) {
                oid = TextToOid(p.Oid);
                break;
            }
        if (oid.empty()) {
            try {
                oid = TextToOid(name);
            } catch (const EQoOIDError&) {
                if (liberalMode) continue;
                return false;
            }
        }
        parsed.Add(oid, BytesFromText(part.substr(eq + 1)), 4);
    }
    *this = std::move(parsed);
    return true;
}

bool CompareRDN(const TQoRelativeDistinguishedName& a, const TQoRelativeDistinguishedName& b) {
    return a.Count() == b.Count() && AllHavePartners(a, b);
}

std::string RDNMatchKey(const TQoRelativeDistinguishedName& name, bool withTags) {
    // Each attribute becomes the length-prefixed OID and value (and the tag); sorted and
    // joined, the parts give the same text for the same attributes in any order.
    auto append = [](std::string& out, ByteView bytes) {
        const size_t n = bytes.size();
        const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        out.append(length, 4);
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    std::vector<std::string> parts;
    parts.reserve(static_cast<size_t>(name.Count()));
    for (int32_t i = 0; i < name.Count(); ++i) {
        std::string part;
        append(part, name.GetOIDs(i));
        append(part, name.GetValues(i));
        if (withTags) part.push_back(static_cast<char>(name.GetTags(i)));
        parts.push_back(std::move(part));
    }
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (const std::string& part : parts) {
        const size_t n = part.size();
        const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        key.append(length, 4);
        key += part;
    }
    return key;
}

bool NonstrictCompareRDN(const TQoRelativeDistinguishedName& a,
                         const TQoRelativeDistinguishedName& b) {
    return AllHavePartners(a, b);
}

bool CompareRDNAsStrings(const TQoRelativeDistinguishedName& a,
                         const TQoRelativeDistinguishedName& b) {
    return a.Count() == b.Count() && AllHaveTextPartners(a, b);
}

bool NonstrictCompareRDNAsStrings(const TQoRelativeDistinguishedName& a,
                                  const TQoRelativeDistinguishedName& b) {
    return AllHaveTextPartners(a, b);
}

std::string RDNValueText(ByteView value, uint8_t tag) { return Asn1DecodeString(value, tag); }

std::string EscapeRDNText(std::string_view text) {
    // Leading and trailing characters at or below U+0020 are escaped too.
    size_t lead = 0;
    while (lead < text.size() && static_cast<unsigned char>(text[lead]) <= 0x20) ++lead;
    size_t trail = text.size();
    while (trail > lead && static_cast<unsigned char>(text[trail - 1]) <= 0x20) --trail;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || i < lead || i >= trail) {
            out += '\\';
            out += BytesToHexText(ByteArray{c});
        } else if ((i == 0 && c == '#') || c == '"' || c == '+' || c == ',' || c == ';' ||
                   c == '<' || c == '=' || c == '>' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string PrepareRDNText(std::string_view utf8) {
    std::u32string mapped;
    for (char32_t c : Utf8ToUtf32(utf8)) {
        if (MappedToNothing(c) || Prohibited(c)) continue;
        mapped.push_back(SpaceLike(c) ? U' ' : FoldCase(c));
    }
    // Insignificant spaces: empty stays empty; otherwise one space at each end and every inner
    // run of spaces as two.
    size_t first = mapped.find_first_not_of(U' ');
    if (mapped.empty()) return {};
    if (first == std::u32string::npos) return " ";
    const size_t last = mapped.find_last_not_of(U' ');
    std::u32string out = U" ";
    for (size_t i = first; i <= last; ++i) {
        if (mapped[i] == U' ') {
            while (mapped[i + 1] == U' ') ++i;
            out += U"  ";
        } else {
            out.push_back(mapped[i]);
        }
    }
    out.push_back(U' ');
    return Utf32ToUtf8(out);
}

}  // namespace tessary
