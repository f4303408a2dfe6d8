#include "cms/cms_signing_certificate.h"

#include "asn1/asn1_encoding.h"
#include "asn1/tag_access.h"
#include "cms/cms_errors.h"
#include "crypto/hash/hash_function.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

constexpr uint8_t kDirectoryName = 0xA4;  // GeneralName [4] Name, explicit

ByteArray EncodeIssuerSerial(const TQoESSCertID& id) {
    return Asn1WriteSequence(
        {Asn1WriteSequence({Asn1WriteConstructed(kDirectoryName, {id.Issuer.SaveToBytes()})}),
         Asn1WritePrimitive(tags::INTEGER, id.SerialNumber)});
}

bool ReadIssuerSerial(const TQoASN1ConstrainedTag* seq, TQoESSCertID& id) {
    const auto* names = tags::Constructed(seq, 0, tags::SEQUENCE);
    const auto* serial = tags::Primitive(seq, 1, tags::INTEGER);
    if (names == nullptr || serial == nullptr || seq->Count() != 2) return false;
    // Only a directory name identifies an issuer here; other name forms are skipped.
    for (int i = 0; i < names->Count(); ++i) {
        const auto* dn = tags::Constructed(names, i, kDirectoryName);
        if (dn == nullptr || dn->Count() != 1 || dn->GetField(0)->TagId() != tags::SEQUENCE)
            continue;
        if (!id.Issuer.LoadFromTag(*dn->GetField(0))) return false;
        break;
    }
    id.SerialNumber = serial->Content();
    id.HasIssuerSerial = true;
    return true;
}

}  // namespace

const ByteArray& OidSigningCertificate() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.16.2.12");
    return oid;
}

const ByteArray& OidSigningCertificateV2() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.16.2.47");
    return oid;
}

void TQoCMSSigningCertificate::Clear() {
    FIncluded = false;
    FForm = scfESSCertID;
    FCertIDs.clear();
}

void TQoCMSSigningCertificate::AddCertificateID(const TQoX509Certificate& certificate,
                                                int32_t fingerprintAlgorithm, bool forceV2) {
    TQoESSCertID id;
    id.HashAlgorithm = fingerprintAlgorithm;
    id.HashValue = TQoHashFunction::Hash(fingerprintAlgorithm, certificate.Binary());
    id.HasIssuerSerial = true;
    id.Issuer = certificate.IssuerRDN();
    id.SerialNumber = GetOriginalSerialNumber(certificate);
    FCertIDs.push_back(std::move(id));
    FForm = fingerprintAlgorithm == algSHA1 ? scfESSCertID : forceV2 ? scfESSCertIDv2 : scfOther;
    FIncluded = true;
}

ByteArray TQoCMSSigningCertificate::AttributeType() const {
    switch (FForm) {
        case scfESSCertID:
            return OidSigningCertificate();
        case scfESSCertIDv2:
            return OidSigningCertificateV2();
        default:
            return {};
    }
}

ByteArray TQoCMSSigningCertificate::EncodeValue() const {
    std::vector<ByteArray> ids;
    for (const TQoESSCertID& id : FCertIDs) {
        std::vector<ByteArray> fields;
        if (FForm == scfESSCertID) {
            if (id.HashAlgorithm != algSHA1 || id.HashValue.size() != 20)
                throw EQoCMSError(CMS_ERROR_INVALID_HASH_VALUE, "Invalid hash value");
        } else if (id.HashAlgorithm != algSHA256) {
            fields.push_back(Asn1WriteSequence(
                {Asn1WriteOID(DigestAlgorithmToOID(id.HashAlgorithm)), Asn1WriteNull()}));
        }
        fields.push_back(Asn1WriteOctetString(id.HashValue));
        if (id.HasIssuerSerial) fields.push_back(EncodeIssuerSerial(id));
        ids.push_back(Asn1WriteSequence(fields));
    }
    return Asn1WriteSequence({Asn1WriteSequence(ids)});
}

bool TQoCMSSigningCertificate::LoadFromValue(ByteView value, TKvSigningCertificateForm form) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, value)) return false;
    const auto* top = tags::Constructed(&root, 0, tags::SEQUENCE);
    const auto* list = tags::Constructed(top, 0, tags::SEQUENCE);
    if (list == nullptr) return false;
    std::vector<TQoESSCertID> ids;
    for (int i = 0; i < list->Count(); ++i) {
        const auto* item = tags::Constructed(list, i, tags::SEQUENCE);
        if (item == nullptr) return false;
        TQoESSCertID id;
        int next = 0;
        if (form == scfESSCertIDv2) {
            id.HashAlgorithm = algSHA256;
            if (const auto* alg = tags::Constructed(item, 0, tags::SEQUENCE)) {
                const auto* oid = tags::Primitive(alg, 0, tags::OBJECT_ID);
                if (oid == nullptr) return false;
                id.HashAlgorithm = OIDToDigestAlgorithm(oid->Content());
                next = 1;
            }
        }
        const auto* hash = tags::Primitive(item, next, tags::OCTET_STRING);
        if (hash == nullptr) return false;
        id.HashValue = hash->Content();
        if (const auto* issuerSerial = tags::Constructed(item, next + 1, tags::SEQUENCE)) {
            if (!ReadIssuerSerial(issuerSerial, id)) return false;
        } else if (item->Count() > next + 1) {
            return false;
        }
        ids.push_back(std::move(id));
    }
    FCertIDs = std::move(ids);
    FForm = form;
    FIncluded = true;
    return true;
}

}  // namespace tessary
