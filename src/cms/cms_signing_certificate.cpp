#include "cms/cms_signing_certificate.h"

#include "asn1/asn1_parser.h"
#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "cms/cms_errors.h"
#include "crypto/hash/hash_function.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

constexpr uint8_t kDirectoryName = 0xA4;  // GeneralName [4] Name, explicit

ByteArray Copy(ByteView bytes) { return ByteArray(bytes.begin(), bytes.end()); }

[[noreturn]] void NotAnAttribute() {
    throw EQoDERError(asn1ErrInvalidSequence, "Invalid signing-certificate attribute");
}

void AddIssuerSerial(TQoDerWriter<>& w, const TQoESSCertID& id) {
    w.AddSequence([&](TQoDerWriter<>& issuerSerial) {
        issuerSerial.AddSequence([&](TQoDerWriter<>& names) {
            names.AddConstructed(kDirectoryName, [&](TQoDerWriter<>& name) {
                name.AddRaw(id.Issuer.SaveToBytes());
            });
        });
        issuerSerial.Add(asn1tag::Integer, id.SerialNumber);
    });
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }
void ReadIssuerSerial(TQoDerReader fields, TQoESSCertID& id) {
    TQoDerReader names = fields.ReadConstructed(asn1tag::Sequence);
    id.SerialNumber = Copy(fields.Next(asn1tag::Integer).Content);
    fields.ExpectEnd();
    // Only a directory name identifies an issuer here; other name forms are skipped.
    while (!names.AtEnd()) {
        const TKvAsn1Element name = names.Next();
        if (!name.Is(kDirectoryName)) continue;
        TQoDerReader inner = names.Children(name);
        const TKvAsn1Element rdn = inner.Next();
        if (!inner.AtEnd() || !rdn.Is(asn1tag::Sequence)) continue;
        if (!id.Issuer.LoadFromBytes(rdn.Raw)) NotAnAttribute();
        break;
    }
    id.HasIssuerSerial = true;
}

// ESSCertID ::= SEQUENCE { certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL };
// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT sha256, certHash OCTET
//     STRING, issuerSerial IssuerSerial OPTIONAL }
TQoESSCertID ReadCertID(TQoDerReader fields, TKvSigningCertificateForm form) {
    TQoESSCertID id;
    if (form == scfESSCertIDv2) {
        id.HashAlgorithm = algSHA256;
        if (auto algorithm = fields.ReadOptionalConstructed(asn1tag::Sequence))
            id.HashAlgorithm = OIDToDigestAlgorithm(algorithm->ReadOid());
    }
    id.HashValue = Copy(fields.ReadOctetString());
    // Nothing but the issuer and serial may follow the hash; what follows them is not read.
    if (auto issuerSerial = fields.ReadOptionalConstructed(asn1tag::Sequence))
        ReadIssuerSerial(*issuerSerial, id);
    else
        fields.ExpectEnd();
    return id;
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
    for (const TQoESSCertID& id : FCertIDs)
        if (FForm == scfESSCertID && (id.HashAlgorithm != algSHA1 || id.HashValue.size() != 20))
            throw EQoCMSError(CMS_ERROR_INVALID_HASH_VALUE, "Invalid hash value");
    // SigningCertificate ::= SEQUENCE { certs SEQUENCE OF ESSCertID } (no policies).
    return DerBuild([&](TQoDerWriter<>& w) {
        w.AddSequence([&](TQoDerWriter<>& value) {
            value.AddSequence([&](TQoDerWriter<>& certs) {
                for (const TQoESSCertID& id : FCertIDs)
                    certs.AddSequence([&](TQoDerWriter<>& fields) {
                        if (FForm != scfESSCertID && id.HashAlgorithm != algSHA256)
                            fields.AddSequence([&](TQoDerWriter<>& algorithm) {
                                algorithm.AddOid(DigestAlgorithmToOID(id.HashAlgorithm));
                                algorithm.AddNull();
                            });
                        fields.AddOctetString(id.HashValue);
                        if (id.HasIssuerSerial) AddIssuerSerial(fields, id);
                    });
            });
        });
    });
}

bool TQoCMSSigningCertificate::LoadFromValue(ByteView value, TKvSigningCertificateForm form) {
    std::vector<TQoESSCertID> ids;
    try {
        TQoDerReader reader(value);
        TQoDerReader top = reader.ReadConstructed(asn1tag::Sequence);
        reader.ExpectEnd();
        // The policies that may follow the list are not read.
        TQoDerReader list = top.ReadConstructed(asn1tag::Sequence);
        while (!list.AtEnd())
            ids.push_back(ReadCertID(list.ReadConstructed(asn1tag::Sequence), form));
    } catch (const EQoASN1Error&) {
        return false;
    }
    FCertIDs = std::move(ids);
    FForm = form;
    FIncluded = true;
    return true;
}

}  // namespace tessary
