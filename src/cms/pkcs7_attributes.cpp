#include "cms/pkcs7_attributes.h"

#include <algorithm>
#include <numeric>

#include "asn1/der_writer.h"
#include "asn1/tag_access.h"
#include "pki/pkcs7/pkcs7_content.h"
#include "pki/x509/x509_certificate.h"

namespace tessary {

namespace {

// DER SET OF order: byte by byte, the shorter encoding padded with zero bytes at its end.
bool RawLess(const ByteArray& a, const ByteArray& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < a.size() ? a[i] : 0;
        uint8_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

// The encoded elements in the order given (not as a sorted SET OF) under the tag.
void AddInOrder(TQoDerWriter<>& w, TKvAsn1Tag tag, const std::vector<ByteArray>& elements) {
    w.AddConstructed(tag, [&](TQoDerWriter<>& items) {
        for (const ByteArray& e : elements) items.AddRaw(e);
    });
}

}  // namespace

void TQoPKCS7Attributes::SetCount(int count) {
    const size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    FAttributes.resize(n);
    FRawAttributeSequences.resize(n);
    FValues.resize(n);
}

ByteArray TQoPKCS7Attributes::GetAttribute(int index) const {
    if (index < 0 || index >= Count()) return {};
    return FAttributes[static_cast<size_t>(index)];
}

void TQoPKCS7Attributes::SetAttribute(int index, ByteView oid) {
    if (index < 0 || index >= Count()) return;
    FAttributes[static_cast<size_t>(index)].assign(oid.begin(), oid.end());
}

std::vector<ByteArray>* TQoPKCS7Attributes::GetValues(int index) {
    if (index < 0 || index >= Count()) return nullptr;
    return &FValues[static_cast<size_t>(index)];
}

const std::vector<ByteArray>* TQoPKCS7Attributes::GetValues(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &FValues[static_cast<size_t>(index)];
}

ByteArray TQoPKCS7Attributes::GetRawAttributeSequence(int index) const {
    if (index < 0 || index >= Count()) return {};
    return FRawAttributeSequences[static_cast<size_t>(index)];
}

void TQoPKCS7Attributes::SetRawAttributeSequence(int index, ByteView raw) {
    if (index < 0 || index >= Count()) return;
    FRawAttributeSequences[static_cast<size_t>(index)].assign(raw.begin(), raw.end());
}

int TQoPKCS7Attributes::FindAttribute(ByteView oid) const {
    for (int i = 0; i < Count(); ++i)
        if (std::equal(oid.begin(), oid.end(), FAttributes[static_cast<size_t>(i)].begin(),
                       FAttributes[static_cast<size_t>(i)].end()))
            return i;
    return -1;
}

bool TQoPKCS7Attributes::Remove(int index) {
    if (index < 0 || index >= Count()) return false;
    FAttributes.erase(FAttributes.begin() + index);
    FRawAttributeSequences.erase(FRawAttributeSequences.begin() + index);
    FValues.erase(FValues.begin() + index);
    return true;
}

void TQoPKCS7Attributes::Copy(TQoPKCS7Attributes* dest) const {
    if (dest == nullptr || dest == this) return;
    dest->FAttributes.insert(dest->FAttributes.end(), FAttributes.begin(), FAttributes.end());
    dest->FRawAttributeSequences.insert(dest->FRawAttributeSequences.end(),
                                        FRawAttributeSequences.begin(),
                                        FRawAttributeSequences.end());
    dest->FValues.insert(dest->FValues.end(), FValues.begin(), FValues.end());
}

ByteArray TQoPKCS7Attributes::EncodeAttribute(size_t index) const {
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddSequence([&](TQoDerWriter<>& attribute) {
            attribute.AddOid(FAttributes[index]);
            AddInOrder(attribute, asn1tag::Set, FValues[index]);
        });
    });
}

ByteArray TQoPKCS7Attributes::Encode(uint8_t tagId) const {
    std::vector<ByteArray> items;
    items.reserve(FAttributes.size());
    for (size_t i = 0; i < FAttributes.size(); ++i) items.push_back(EncodeAttribute(i));
    return DerBuild([&](TQoDerWriter<>& w) { AddInOrder(w, tagId, items); });
}

bool TQoPKCS7Attributes::LoadFromBuffer(const void* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return false;
    const ByteView input(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
    try {
        TQoDerReader reader(input);
        const TKvAsn1Element set = reader.Next(tags::SET);
        reader.ExpectEnd();
        return LoadFromElement(reader, set) == 0;
    } catch (const EQoASN1Error&) {
        SetCount(0);
        return false;
    }
}

int TQoPKCS7Attributes::LoadFromElement(const TQoDerReader& reader, const TKvAsn1Element& list) {
    SetCount(0);
    try {
        TQoDerReader attributes = reader.Children(list);
        while (!attributes.AtEnd()) {
            const TKvAsn1Element attribute = attributes.Next(tags::SEQUENCE);
            TQoDerReader fields = attributes.Children(attribute);
            const ByteView type = fields.Next(tags::OBJECT_ID).Content;
            TQoDerReader values = fields.Children(fields.Next(tags::SET));
            fields.ExpectEnd();
            std::vector<ByteArray> items;
            while (!values.AtEnd()) {
                const ByteView value = values.Next().Raw;
                items.emplace_back(value.begin(), value.end());
            }
            FAttributes.emplace_back(type.begin(), type.end());
            FRawAttributeSequences.emplace_back(attribute.Raw.begin(), attribute.Raw.end());
            FValues.push_back(std::move(items));
        }
        return 0;
    } catch (const EQoASN1Error&) {
        SetCount(0);
        return PKCS7_ERROR_INVALID_ATTRIBUTES;
    }
}

void TQoPKCS7Attributes::RecalculateRawAttributeSequences() {
    for (size_t i = 0; i < FAttributes.size(); ++i)
        if (FRawAttributeSequences[i].empty()) FRawAttributeSequences[i] = EncodeAttribute(i);
}

void TQoPKCS7Attributes::SortLexicographically() {
    RecalculateRawAttributeSequences();
    std::vector<size_t> order(FAttributes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return RawLess(FRawAttributeSequences[a], FRawAttributeSequences[b]);
    });
    std::vector<ByteArray> types, raws;
    std::vector<std::vector<ByteArray>> values;
    for (size_t i : order) {
        types.push_back(std::move(FAttributes[i]));
        raws.push_back(std::move(FRawAttributeSequences[i]));
        values.push_back(std::move(FValues[i]));
    }
    FAttributes = std::move(types);
    FRawAttributeSequences = std::move(raws);
    FValues = std::move(values);
}

// ---- issuer ---------------------------------------------------------------------------------

void TQoPKCS7Issuer::Reset() {
    FIssuer.Clear();
    FIssuerName.clear();
    FSerialNumber.clear();
    FSubjectKeyIdentifier.clear();
    FIssuerType = itIssuerAndSerialNumber;
}

void TQoPKCS7Issuer::Assign(const TQoPKCS7Issuer& source) {
    if (&source == this) return;
    FIssuer = source.FIssuer;
    FIssuerName = source.FIssuerName;
    FSerialNumber = source.FSerialNumber;
    FSubjectKeyIdentifier = source.FSubjectKeyIdentifier;
    FIssuerType = source.FIssuerType;
}

ByteArray TQoPKCS7Issuer::EncodeIssuerAndSerialNumber() const {
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddSequence([&](TQoDerWriter<>& issuerSerial) {
            issuerSerial.AddRaw(FIssuerName.empty() ? FIssuer.SaveToBytes() : FIssuerName);
            issuerSerial.Add(asn1tag::Integer, FSerialNumber);
        });
    });
}

void TQoPKCS7Issuer::SetIssuerOf(const TQoX509Certificate& certificate) {
    const ByteView received = certificate.RawIssuer();
    FIssuer = certificate.IssuerRDN();
    FIssuerName.assign(received.begin(), received.end());
}

int TQoPKCS7Issuer::LoadIssuerAndSerialNumber(const TQoDerReader& reader,
                                              const TKvAsn1Element& element) {
    FIssuer.Clear();
    FIssuerName.clear();
    try {
        if (!element.Is(tags::SEQUENCE)) return PKCS7_ERROR_INVALID_ISSUER;
        TQoDerReader fields = reader.Children(element);
        const TKvAsn1Element nameElement = fields.Next(tags::SEQUENCE);
        TQoDerReader name = fields.Children(nameElement);
        const TKvAsn1Element serial = fields.Next(tags::INTEGER);
        fields.ExpectEnd();
        for (int set = 0; !name.AtEnd(); ++set) {
            TQoDerReader rdn = name.Children(name.Next(tags::SET));
            if (rdn.AtEnd()) return PKCS7_ERROR_INVALID_ISSUER;
            while (!rdn.AtEnd()) {
                TQoDerReader atv = rdn.Children(rdn.Next(tags::SEQUENCE));
                const ByteView type = atv.Next(tags::OBJECT_ID).Content;
                const TKvAsn1Element value = atv.Next();
                atv.ExpectEnd();
                // A constructed value is kept whole, as an OCTET STRING would be.
                const int index = value.Constructed
                                      ? FIssuer.Add(type, value.Raw, tags::OCTET_STRING)
                                      : FIssuer.Add(type, value.Content, value.TagId());
                FIssuer.SetGroup(index, set);
            }
        }
        FSerialNumber.assign(serial.Content.begin(), serial.Content.end());
        FIssuerName.assign(nameElement.Raw.begin(), nameElement.Raw.end());
    } catch (const EQoASN1Error&) {
        FIssuer.Clear();
        return PKCS7_ERROR_INVALID_ISSUER;
    }
    FIssuerType = itIssuerAndSerialNumber;
    return 0;
}

}  // namespace tessary
