// The ESS signing-certificate attribute of a CMS signature: the identifiers (certificate
// digest, issuer and serial) of the certificate that made the signature, in both forms.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/provider/algorithm_constants.h"
#include "pki/names/relative_distinguished_name.h"
#include "pki/x509/x509_certificate.h"
#include "util/byte_array.h"

namespace tessary {

// ESSCertID (SHA-1 only), ESSCertIDv2 (any digest), and a form no attribute carries.
enum TKvSigningCertificateForm : int { scfESSCertID, scfESSCertIDv2, scfOther };

struct TQoESSCertID {
    int32_t HashAlgorithm = algSHA1;
    ByteArray HashValue;
    bool HasIssuerSerial = false;
    TQoRelativeDistinguishedName Issuer;  // the directoryName of issuerSerial
    ByteArray SerialNumber;               // INTEGER content as on the wire
};

class TQoCMSSigningCertificate {
  public:
    void Clear();

    bool Included() const { return FIncluded; }
    void SetIncluded(bool v) { FIncluded = v; }
    TKvSigningCertificateForm Form() const { return FForm; }
    void SetForm(TKvSigningCertificateForm v) { FForm = v; }
    int CertIDCount() const { return static_cast<int>(FCertIDs.size()); }
    const TQoESSCertID& GetCertID(int index) const { return FCertIDs.at(index); }

    // Identifies certificate by its digest under fingerprintAlgorithm, its issuer and serial;
    // the form follows the algorithm (v2 for other digests only when forceV2). Includes the
    // attribute.
    void AddCertificateID(const TQoX509Certificate& certificate, int32_t fingerprintAlgorithm,
                          bool forceV2);

    // The attribute type for the form (empty for scfOther).
    ByteArray AttributeType() const;
    // SigningCertificate(V2) ::= SEQUENCE { SEQUENCE OF ESSCertID(v2) }. Raises EQoCMSError
    // 0x2409 for an ESSCertID whose digest is not 20 bytes of SHA-1.
    ByteArray EncodeValue() const;
    // Reads one attribute value of the given form; false (and nothing kept) when malformed.
    bool LoadFromValue(ByteView value, TKvSigningCertificateForm form);

  private:
    bool FIncluded = false;
    TKvSigningCertificateForm FForm = scfESSCertID;
    std::vector<TQoESSCertID> FCertIDs;
};

// The two attribute types.
const ByteArray& OidSigningCertificate();
const ByteArray& OidSigningCertificateV2();

}  // namespace tessary
