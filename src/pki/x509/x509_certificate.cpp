#include "pki/x509/x509_certificate.h"

#include <algorithm>

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/ec_key_material.h"
#include "pki/pkcs12/pkcs12_message.h"
#include "util/base64.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

const char* const kInvalidData = "Invalid certificate data";

[[noreturn]] void InvalidData() {
    throw EQoCertificateError(X509_ERROR_INVALID_DATA, kInvalidData);
}

template <class T>
const T& Need(const T* p) {
    if (p == nullptr) InvalidData();
    return *p;
}

bool IsBase64Char(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The character test over the narrowed text: CR and LF anywhere, at most two '=', alphabet
// characters only before the first '=', NUL characters only after it.
bool PassesBase64Test(ByteView chars) {
    int equals = 0;
    for (uint8_t c : chars) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            if (++equals > 2) return false;
            continue;
        }
        if (IsBase64Char(c)) {
            if (equals > 0) return false;
            continue;
        }
        if (c == 0 && equals > 0) continue;
        return false;
    }
    return !chars.empty();
}

// The working copies live on the wiping allocator: the input may be a private key.
bool NarrowUtf16(ByteView data, SecureByteVector& narrow) {
    if (data.empty() || data.size() % 2 != 0) return false;
    narrow.clear();
    narrow.reserve(data.size() / 2);
    for (size_t i = 0; i < data.size(); i += 2) {
        if (data[i + 1] != 0) return false;
        narrow.push_back(data[i]);
    }
    return true;
}

// Strict RFC 4648 decoding that skips CR, LF and NUL; a length that is not a multiple of
// four, or a stray character, yields nothing.
SecureByteVector DecodeBase64Chars(ByteView chars) {
    ByteArray plain;
    Base64DecodeText(std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size()),
                     b64Strict, plain);
    SecureBytes out(std::move(plain));  // takes the bytes over and wipes the plain buffer
    return std::move(out.Bytes());
}

TDateTime ReadTime(const TQoASN1ConstrainedTag& validity, int index) {
    const TQoASN1CustomTag* t = validity.GetField(index);
    if (t == nullptr || t->IsConstrained()) InvalidData();
    ByteArray content = static_cast<const TQoASN1SimpleTag*>(t)->Content();
    std::string text(content.begin(), content.end());
    if (t->TagId() == tags::UTC_TIME) return ParseUtcTime(text, false);
    if (t->TagId() == tags::GENERALIZED_TIME) return ParseGeneralizedTime(text);
    InvalidData();
}

// Reads a certificate Name into an RDN: constructed values are kept whole, as received in tbs
// (the bytes the tree was read from), with tag 4.
void ReadCertificateName(const TQoASN1ConstrainedTag& name, ByteView tbs,
                         TQoRelativeDistinguishedName& rdn) {
    rdn.Clear();
    for (int set = 0; set < name.Count(); ++set) {
        const auto& rdnSet = Need(tags::Constructed(&name, set, tags::SET));
        for (int j = 0; j < rdnSet.Count(); ++j) {
            const auto& atv = Need(tags::Constructed(&rdnSet, j, tags::SEQUENCE));
            if (atv.Count() != 2) InvalidData();
            const auto& type = Need(tags::Primitive(&atv, 0, tags::OBJECT_ID));
            const TQoASN1CustomTag* value = atv.GetField(1);
            int index;
            if (value->IsConstrained()) {
                const auto offset = static_cast<uint64_t>(value->TagOffset());
                const auto size = static_cast<uint64_t>(value->TagSize());
                if (offset > tbs.size() || size > tbs.size() - offset) InvalidData();
                index = rdn.Add(type.Content(), tbs.subspan(offset, size), 0);
            } else
                index =
                    rdn.Add(type.Content(), static_cast<const TQoASN1SimpleTag*>(value)->Content(),
                            value->TagNum());
            rdn.SetGroup(index, set);
        }
    }
}

void FillNameRecord(const TQoRelativeDistinguishedName& rdn, TName& name) {
    name = TName();
    for (int i = 0; i < rdn.Count(); ++i) {
        std::string dotted = OidToText(rdn.GetOIDs(i));
        std::string* field = nullptr;
        if (dotted == "2.5.4.3")
            field = &name.CommonName;
        else if (dotted == "2.5.4.6")
            field = &name.Country;
        else if (dotted == "2.5.4.7")
            field = &name.Locality;
        else if (dotted == "2.5.4.8")
            field = &name.StateOrProvince;
        else if (dotted == "2.5.4.10")
            field = &name.Organization;
        else if (dotted == "2.5.4.11")
            field = &name.OrganizationUnit;
        else if (dotted == "1.2.840.113549.1.9.1")
            field = &name.EMailAddress;
        if (field != nullptr) *field = RDNValueText(rdn.GetValues(i), rdn.GetTags(i));
    }
}

struct TKvExtensionOid {
    const char* Oid;
    TKvCertificateExtension Kind;
    bool StrictCheck;
};

const TKvExtensionOid kExtensionOids[] = {
    {"2.5.29.35", ceAuthorityKeyIdentifier, true},
    {"2.5.29.1", ceAuthorityKeyIdentifier, true},
    {"2.5.29.14", ceSubjectKeyIdentifier, true},
    {"2.5.29.15", ceKeyUsage, false},
    {"2.5.29.16", cePrivateKeyUsagePeriod, false},
    {"2.5.29.32", ceCertificatePolicies, false},
    {"2.5.29.33", cePolicyMappings, true},
    {"2.5.29.17", ceSubjectAlternativeName, false},
    {"2.5.29.18", ceIssuerAlternativeName, false},
    {"2.5.29.19", ceBasicConstraints, false},
    {"2.5.29.10", ceBasicConstraints, false},
    {"2.5.29.30", ceNameConstraints, false},
    {"2.5.29.36", cePolicyConstraints, false},
    {"2.5.29.37", ceExtendedKeyUsage, false},
    {"2.5.29.31", ceCRLDistributionPoints, false},
    {"1.3.6.1.5.5.7.1.1", ceAuthorityInformationAccess, true},
    {"2.16.840.1.113730.1.1", ceNetscapeCertType, false},
    {"2.16.840.1.113730.1.2", ceNetscapeBaseURL, false},
    {"2.16.840.1.113730.1.3", ceNetscapeRevokeURL, false},
    {"2.16.840.1.113730.1.4", ceNetscapeCARevokeURL, false},
    {"2.16.840.1.113730.1.7", ceNetscapeRenewalURL, false},
    {"2.16.840.1.113730.1.8", ceNetscapeCAPolicyURL, false},
    {"2.16.840.1.113730.1.12", ceNetscapeServerName, false},
    {"2.16.840.1.113730.1.13", ceNetscapeComment, false},
    {"2.5.4.3", ceCommonName, false},
    {"2.5.29.9", ceSubjectDirectoryAttributes, false},
};

// ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId; false when value is not one.
bool ReadKeyPurposes(ByteView value, std::vector<ByteArray>& purposes) {
    try {
        TQoDerReader reader(value);
        const TKvAsn1Element list = reader.Next(tags::SEQUENCE);
        reader.ExpectEnd();
        TQoDerReader items = reader.Children(list);
        while (!items.AtEnd()) {
            const ByteView oid = items.Next(tags::OBJECT_ID).Content;
            purposes.emplace_back(oid.begin(), oid.end());
        }
        return !purposes.empty();
    } catch (const EQoASN1Error&) {
        purposes.clear();
        return false;
    }
}

// Bytes of a big-endian number compare equal when they are equal or one of them has exactly
// one extra leading zero byte.
}  // namespace

// ---- extensions -----------------------------------------------------------------------------

void TQoCertificateExtensions::Clear() {
    FIncluded = 0;
    for (auto& e : FKnown) e = TQoCustomExtension();
    FOtherList.clear();
    FSubjectKeyIdentifier.clear();
    FAuthorityKeyIdentifier.clear();
    FAuthorityCertSerial.clear();
    FExtendedKeyUsage.clear();
}

void TQoCertificateExtensions::ParseExtension(const ByteArray& oid, bool critical,
                                              const ByteArray& value, bool strictMode) {
    const std::string dotted = OidToText(oid);
    const TKvExtensionOid* known = nullptr;
    for (const auto& k : kExtensionOids)
        if (dotted == k.Oid) known = &k;
    if (known == nullptr) {
        FOtherList.push_back(TQoCustomExtension{critical, oid, value});
        return;
    }
    if (strictMode && critical && known->StrictCheck)
        throw EQoCertificateError(X509_ERROR_INVALID_DATA,
                                  "Non-critical extension is marked as critical");
    FIncluded |= 1u << known->Kind;
    TQoCustomExtension& slot = FKnown[known->Kind];
    slot.Critical = critical;
    slot.OID = oid;
    slot.Value = value;

    bool parsed = true;
    TQoASN1ConstrainedTag root;
    if (known->Kind == ceSubjectKeyIdentifier) {
        FSubjectKeyIdentifier.clear();
        parsed = root.LoadFromBuffer(value.data(), static_cast<int64_t>(value.size())) &&
                 root.Count() == 1 && tags::Primitive(&root, 0, tags::OCTET_STRING) != nullptr;
        if (parsed)
            FSubjectKeyIdentifier = tags::Primitive(&root, 0, tags::OCTET_STRING)->Content();
    } else if (known->Kind == ceAuthorityKeyIdentifier) {
        FAuthorityKeyIdentifier.clear();
        FAuthorityCertSerial.clear();
        parsed = root.LoadFromBuffer(value.data(), static_cast<int64_t>(value.size())) &&
                 root.Count() == 1;
        const TQoASN1ConstrainedTag* aki =
            parsed ? tags::Constructed(&root, 0, tags::SEQUENCE) : nullptr;
        parsed = aki != nullptr;
        if (parsed && aki->Count() > 0) {
            int next = 0;
            if (const auto* id = tags::Primitive(aki, 0, tags::IMPLICIT_0)) {
                FAuthorityKeyIdentifier = id->Content();
                next = 1;
            } else if (const auto* idc = tags::Constructed(aki, 0, tags::CONTEXT_0)) {
                const auto* os = tags::Primitive(idc, 0, tags::OCTET_STRING);
                if (os != nullptr)
                    FAuthorityKeyIdentifier = os->Content();
                else
                    parsed = false;
                next = 1;
            }
            if (tags::Constructed(aki, next, tags::CONTEXT_1) != nullptr) ++next;
            if (const auto* serial = tags::Primitive(aki, next, tags::IMPLICIT_2))
                FAuthorityCertSerial = serial->Content();
        }
    } else if (known->Kind == ceExtendedKeyUsage) {
        FExtendedKeyUsage.clear();
        parsed = ReadKeyPurposes(value, FExtendedKeyUsage);
    }
    if (!parsed && strictMode && critical)
        throw EQoCertificateError(X509_ERROR_INVALID_DATA, "Invalid extension");
}

// ---- TBS ------------------------------------------------------------------------------------

void TQoTBSCertificate::Clear() {
    Version = 3;
    SerialNumber.clear();
    SignatureIdentifier.reset();
    Validity = TValidity();
    SubjectPublicKeyInfo.Clear();
    IssuerUniqueID.clear();
    SubjectUniqueID.clear();
}

// ---- certificate ----------------------------------------------------------------------------

TQoX509Certificate::TQoX509Certificate() : FPData(4096, 0) {}

TQoX509Certificate::~TQoX509Certificate() { ClearData(); }

void TQoX509Certificate::ClearData() {
    FIssuerName = TName();
    FSubjectName = TName();
    FAllSize = 0;
    FIssuerRDN.Clear();
    FSubjectRDN.Clear();
    FKeyMaterial.reset();
    FSignatureValue.clear();
    FRawIssuer = FRawSubject = FRawPublicKeyInfo = {};
}

bool LooksLikeBase64(ByteView data) {
    SecureByteVector narrow;
    if (NarrowUtf16(data, narrow) && PassesBase64Test(narrow)) return true;
    return PassesBase64Test(data);
}

namespace {

template <class Bytes>
bool DecodeBase64InputTo(ByteView data, Bytes& decoded) {
    SecureByteVector narrow;
    const bool wide = NarrowUtf16(data, narrow) && PassesBase64Test(narrow);
    if (!wide && !PassesBase64Test(data)) return false;
    const SecureByteVector out = DecodeBase64Chars(wide ? ByteView(narrow) : data);
    decoded.assign(out.begin(), out.end());
    return true;
}

}  // namespace

bool DecodeBase64Input(ByteView data, ByteArray& decoded) {
    return DecodeBase64InputTo(data, decoded);
}

bool DecodeBase64Input(ByteView data, SecureByteVector& decoded) {
    return DecodeBase64InputTo(data, decoded);
}

void TQoX509Certificate::LoadFromBuffer(const void* buffer, int32_t size) {
    ByteView input(static_cast<const uint8_t*>(buffer), size > 0 ? static_cast<size_t>(size) : 0);
    ByteArray decoded;
    if (DecodeBase64Input(input, decoded)) input = decoded;
    ClearData();
    FExtensions.Clear();
    if (input.size() > static_cast<size_t>(X509_MAX_CERTIFICATE_SIZE))
        throw EQoX509Error(X509_ERROR_TOO_LONG, "Certificate is too long");
    if (input.size() > FPData.size()) FPData.assign(input.size(), 0);
    std::copy(input.begin(), input.end(), FPData.begin());
    FAllSize = static_cast<int32_t>(input.size());
    FErrorCode = 255;
    FCertificateOffset = 0;
    FCertificateSize = 0;
    FBelongsTo = 0;
    Parse();
    FErrorCode = 0;
}

void TQoX509Certificate::LoadFromStream(TQoStream& stream, int64_t count) {
    int64_t remaining = stream.Size() - stream.Position();
    if (count == 0 || count > remaining) count = remaining;
    if (count > X509_MAX_CERTIFICATE_SIZE)
        throw EQoX509Error(X509_ERROR_TOO_LONG, "Certificate is too long");
    ByteArray bytes = stream.ReadBytes(count);
    LoadFromBuffer(bytes);
}

void TQoX509Certificate::SaveToStream(TQoStream& stream) const { stream.WriteBytes(Binary()); }

void TQoX509Certificate::Parse() {
    // The certificate is read exactly (DER, nothing dropped), so that its signature is checked
    // over the to-be-signed bytes as they were received.
    const ByteView input(FPData.data(), static_cast<size_t>(FAllSize));
    TKvAsn1Element certificate, tbs, sigAlg, sigValue;
    ByteView innerAlgorithm;
    try {
        TQoDerReader reader(input);
        certificate = reader.Next(tags::SEQUENCE);
        TQoDerReader fields = reader.Children(certificate);
        tbs = fields.Next(tags::SEQUENCE);
        sigAlg = fields.Next(tags::SEQUENCE);
        sigValue = fields.Next(tags::BIT_STRING);
        fields.ExpectEnd();
        // TBSCertificate ::= SEQUENCE { version [0] EXPLICIT OPTIONAL, serialNumber,
        // signature AlgorithmIdentifier, ... }
        TQoDerReader tbsFields = fields.Children(tbs);
        tbsFields.NextIf(tags::CONTEXT_0);
        tbsFields.Next(tags::INTEGER);
        innerAlgorithm = tbsFields.Next(tags::SEQUENCE).Raw;
        const ByteView issuer = tbsFields.Next(tags::SEQUENCE).Raw;
        tbsFields.Next(tags::SEQUENCE);  // validity
        const ByteView subject = tbsFields.Next(tags::SEQUENCE).Raw;
        const ByteView publicKey = tbsFields.Next(tags::SEQUENCE).Raw;
        const auto span = [&](ByteView part) {
            return TKvRawSpan{static_cast<int32_t>(part.data() - input.data()),
                              static_cast<int32_t>(part.size())};
        };
        FRawIssuer = span(issuer);
        FRawSubject = span(subject);
        FRawPublicKeyInfo = span(publicKey);
    } catch (const EQoASN1Error&) {
        InvalidData();
    }
    // The algorithm the issuer signed under must be, octet for octet, the one beside the
    // signature: otherwise the signed part claims one algorithm and the check uses another.
    if (!SameBytes(innerAlgorithm, sigAlg.Raw))
        throw EQoCertificateAlgorithmsDiffer(
            X509_ERROR_INVALID_DATA,
            "Invalid certificate data (the signature algorithm inside the "
            "signed part differs from the one beside the signature)");
    FAllSize = static_cast<int32_t>(certificate.Raw.size());
    FCertificateOffset = static_cast<int32_t>(tbs.Raw.data() - input.data());
    FCertificateSize = static_cast<int32_t>(tbs.Raw.size());
    const auto tbsTree = Asn1TreeOf(tbs);
    ParseTBS(Need(tags::Constructed(tbsTree.get(), 0, tags::SEQUENCE)));
    const auto sigAlgTree = Asn1TreeOf(sigAlg);
    FSignatureAlgorithm = TQoAlgorithmIdentifier::CreateFromTag(
        Need(tags::Constructed(sigAlgTree.get(), 0, tags::SEQUENCE)));
    const ByteView bits = sigValue.Content;
    FSignatureValue = bits.empty() ? ByteArray() : ByteArray(bits.begin() + 1, bits.end());
    BuildKeyMaterial();
}

void TQoX509Certificate::ParseTBS(const TQoASN1ConstrainedTag& tbs) {
    FTBS.Clear();
    int i = 0;
    if (const auto* v = tags::Constructed(&tbs, 0, tags::CONTEXT_0)) {
        const auto* number = v->Count() == 1 ? tags::Primitive(v, 0, tags::INTEGER) : nullptr;
        if (number != nullptr) {
            ByteArray c = number->Content();
            FTBS.Version = static_cast<uint8_t>(c.empty() ? 1 : c[0] + 1);
            i = 1;
        } else {
            FTBS.Version = 1;
        }
    } else {
        FTBS.Version = 1;
    }

    ByteArray serial = Need(tags::Primitive(&tbs, i, tags::INTEGER)).Content();
    if (serial.empty()) serial.push_back(0);
    FNegativeSerial = serial[0] >= 0x80;
    if (FNegativeSerial) serial.insert(serial.begin(), 0);
    FTBS.SerialNumber = serial;

    FTBS.SignatureIdentifier =
        TQoAlgorithmIdentifier::CreateFromTag(Need(tags::Constructed(&tbs, i + 1, tags::SEQUENCE)));

    ReadCertificateName(Need(tags::Constructed(&tbs, i + 2, tags::SEQUENCE)), TBSBinary(),
                        FIssuerRDN);
    FillNameRecord(FIssuerRDN, FIssuerName);

    const auto& validity = Need(tags::Constructed(&tbs, i + 3, tags::SEQUENCE));
    if (validity.Count() != 2) InvalidData();
    FTBS.Validity.NotBefore = ReadTime(validity, 0);
    FTBS.Validity.NotAfter = ReadTime(validity, 1);

    ReadCertificateName(Need(tags::Constructed(&tbs, i + 4, tags::SEQUENCE)), TBSBinary(),
                        FSubjectRDN);
    FillNameRecord(FSubjectRDN, FSubjectName);

    ParseSubjectPublicKeyInfo(Need(tags::Constructed(&tbs, i + 5, tags::SEQUENCE)));

    int next = i + 6;
    if (next < tbs.Count() && FTBS.Version < 2 && !FIgnoreVersion) InvalidData();
    auto uniqueId = [&](uint8_t tagId, ByteArray& out) {
        if (const auto* u = tags::Primitive(&tbs, next, tagId)) {
            out = u->Content();
            if (!out.empty() && out[0] == 0) out.erase(out.begin());
            ++next;
        }
    };
    uniqueId(tags::IMPLICIT_1, FTBS.IssuerUniqueID);
    uniqueId(tags::IMPLICIT_2, FTBS.SubjectUniqueID);
    if (next < tbs.Count() && FTBS.Version <= 2 && !FIgnoreVersion) InvalidData();
    if (next < tbs.Count()) {
        const auto& wrapper = Need(tags::Constructed(&tbs, next, tags::CONTEXT_3));
        if (wrapper.Count() != 1) InvalidData();
        ParseExtensions(Need(tags::Constructed(&wrapper, 0, tags::SEQUENCE)));
        ++next;
    }
    if (next < tbs.Count()) InvalidData();
}

void TQoX509Certificate::ParseExtensions(const TQoASN1ConstrainedTag& list) {
    for (int k = 0; k < list.Count(); ++k) {
        const auto& ext = Need(tags::Constructed(&list, k, tags::SEQUENCE));
        const auto& oid = Need(tags::Primitive(&ext, 0, tags::OBJECT_ID));
        bool critical = false;
        int valueIndex = 1;
        if (const auto* flag = tags::Primitive(&ext, 1, tags::BOOLEAN)) {
            ByteArray c = flag->Content();
            critical = c.size() == 1 && c[0] == 0xFF;
            valueIndex = 2;
        }
        const auto& value = Need(tags::Primitive(&ext, valueIndex, tags::OCTET_STRING));
        try {
            FExtensions.ParseExtension(oid.Content(), critical, value.Content(), FStrictMode);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e) || FStrictMode) throw;
        }
    }
}

void TQoX509Certificate::ParseSubjectPublicKeyInfo(const TQoASN1ConstrainedTag& spki) {
    TQoSubjectPublicKeyInfo& info = FTBS.SubjectPublicKeyInfo;
    try {
        if (spki.Count() != 2) InvalidData();
        const auto& alg = Need(tags::Constructed(&spki, 0, tags::SEQUENCE));
        const auto& key = Need(tags::Primitive(&spki, 1, tags::BIT_STRING));
        info.Algorithm = TQoAlgorithmIdentifier::CreateFromTag(alg);
        const ByteView received = RawSubjectPublicKeyInfo();
        info.FullData.assign(received.begin(), received.end());
        ByteArray bits = key.Content();
        if (bits.empty() || bits[0] != 0) InvalidData();
        info.RawData = bits;
        FPublicKeyBlob.assign(bits.begin() + 1, bits.end());
        if (info.Algorithm->Algorithm() != certAlgEC) {
            TQoASN1ConstrainedTag probe;
            if (!tags::LoadSingle(probe, FPublicKeyBlob)) InvalidData();
        }
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        InvalidData();
    }
}

void TQoX509Certificate::BuildKeyMaterial() {
    FKeyMaterial.reset();
    const TQoSubjectPublicKeyInfo& info = FTBS.SubjectPublicKeyInfo;
    if (info.RawData.empty() || !info.Algorithm) return;
    const int32_t alg = info.Algorithm->Algorithm();
    const bool rsa = alg == certAlgRSAEncryption || alg == certAlgRSAPSS || alg == certAlgRSAOAEP;
    if (!rsa && alg != certAlgEC) return;
    try {
        if (rsa) {
            auto km = std::make_unique<TQoRSAKeyMaterial>(FCryptoProviderManager, FCryptoProvider);
            km->SetRawPublicKey(true);
            km->LoadParameters(*info.Algorithm);
            km->LoadPublic(FPublicKeyBlob.data(), static_cast<int32_t>(FPublicKeyBlob.size()));
            FKeyMaterial = std::move(km);
        } else {
            auto km = std::make_unique<TQoECKeyMaterial>(FCryptoProviderManager, FCryptoProvider);
            km->LoadParameters(*info.Algorithm);
            km->LoadPublic(FPublicKeyBlob.data(), static_cast<int32_t>(FPublicKeyBlob.size()));
            FKeyMaterial = std::move(km);
        }
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        // An unreadable public key leaves the certificate without key material.
        FKeyMaterial.reset();
    }
}

int TQoX509Certificate::LoadFromStreamPFX(TQoStream& stream, std::string_view password,
                                          int64_t count, std::vector<ByteArray>* others) {
    int64_t remaining = stream.Size() - stream.Position();
    if (count == 0 || count > remaining) count = remaining;
    // The size is checked before anything is read: a PFX above the reader's limit fails as
    // it would in LoadFromBufferPFX, without first taking the whole file into memory.
    if (count <= 0 || count > asn1MaxBufferLength) return PKCS12_ERROR_INVALID_ASN_DATA;
    ByteArray bytes = stream.ReadBytes(count);
    return LoadFromBufferPFX(bytes.data(), static_cast<int32_t>(bytes.size()), password, others);
}

int TQoX509Certificate::LoadFromBufferPFX(const void* buffer, int32_t size,
                                          std::string_view password,
                                          std::vector<ByteArray>* others) {
    TQoPKCS12Message message;
    message.SetPassword(password);
    message.SetCryptoProviderManager(FCryptoProviderManager);
    int result = message.LoadFromBuffer(buffer, size);
    if (result != 0) return message.IterationLimitReached() ? PKCS12_ERROR_ITERATION_LIMIT : result;
    const TQoX509Certificate* chosen = ChooseCertificateFromPFX(message.Certificates());
    if (chosen == nullptr)
        throw EQoCertificateError(X509_ERROR_NO_CERTIFICATE, "No certificate found");
    LoadFromBuffer(chosen->Binary());
    int32_t keySize = 0;
    chosen->SaveKeyToBuffer(nullptr, keySize);
    if (keySize > 0) {
        SecureBytes key(ByteArray(static_cast<size_t>(keySize)));
        if (chosen->SaveKeyToBuffer(key.data(), keySize)) LoadKeyFromBuffer(key.data(), keySize);
    }
    if (others != nullptr) {
        others->clear();
        const TQoMemoryCertStorage& all = message.Certificates();
        for (int i = 0; i < all.Count(); ++i)
            if (const TQoX509Certificate* c = all.GetCertificates(i); c && !c->Equals(*chosen))
                others->emplace_back(c->Binary().begin(), c->Binary().end());
    }
    return 0;
}

bool TQoX509Certificate::SaveKeyToBuffer(void* buffer, int32_t& size) const {
    if (!FKeyMaterial || !FKeyMaterial->SecretKey()) return false;
    SecureBytes blob;
    try {
        FKeyMaterial->SetStoreFormat(ksfRaw);
        blob = SecureBytes(FKeyMaterial->SaveSecret());
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return false;
    }
    const int32_t needed = static_cast<int32_t>(blob.size());
    if (buffer == nullptr || size < needed) {
        size = needed;
        return false;
    }
    std::copy(blob.Bytes().begin(), blob.Bytes().end(), static_cast<uint8_t*>(buffer));
    size = needed;
    return true;
}

void TQoX509Certificate::LoadKeyFromBuffer(const void* buffer, int32_t size) {
    if (!FKeyMaterial) return;
    FKeyMaterial->ClearSecret();
    if (size <= 0) return;
    ByteView input(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
    SecureBytes decoded;
    if (DecodeBase64Input(input, decoded.Bytes())) input = decoded.View();
    FKeyMaterial->LoadSecret(input.data(), static_cast<int32_t>(input.size()));
}

void TQoX509Certificate::LoadKeyFromStream(TQoStream& stream, int64_t count) {
    int64_t remaining = stream.Size() - stream.Position();
    if (count == 0 || count > remaining) count = remaining;
    if (count <= 0) return;
    SecureBytes bytes(stream.ReadBytes(count));
    LoadKeyFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TQoX509Certificate::Clone(TQoX509Certificate* dest, bool copyPrivateKey) const {
    if (dest == nullptr || FAllSize == 0) return;
    dest->LoadFromBuffer(Binary());
    dest->FStorageName = FStorageName;
    dest->FChain = FChain;
    dest->FKeyMaterial.reset();
    if (FKeyMaterial) {
        std::unique_ptr<TQoKeyMaterial> clone = FKeyMaterial->Clone();
        dest->FKeyMaterial.reset(static_cast<TQoPublicKeyMaterial*>(clone.release()));
        if (copyPrivateKey) {
            dest->FBelongsTo = FBelongsTo;
        } else {
            dest->FKeyMaterial->ClearSecret();
            dest->FBelongsTo = 0;
        }
    }
}

bool TQoX509Certificate::Equals(const TQoX509Certificate& other) const {
    return FAllSize == other.FAllSize && FTBS.SerialNumber == other.FTBS.SerialNumber &&
           ValidFrom() == other.ValidFrom() && ValidTo() == other.ValidTo() &&
           GetHashSHA1() == other.GetHashSHA1() && CompareRDN(FIssuerRDN, other.FIssuerRDN) &&
           CompareRDN(FSubjectRDN, other.FSubjectRDN);
}

ByteArray TQoX509Certificate::GetHashSHA1() const {
    return TQoHashFunction::Hash(algSHA1, Binary());
}
ByteArray TQoX509Certificate::GetHashMD5() const { return TQoHashFunction::Hash(algMD5, Binary()); }

bool TQoX509Certificate::GetRSAParams(ByteArray& modulus, ByteArray& publicExponent) const {
    const auto* rsa = dynamic_cast<const TQoRSAKeyMaterial*>(FKeyMaterial.get());
    if (rsa == nullptr) return false;
    modulus = rsa->PublicModulus();
    publicExponent = rsa->PublicExponent();
    return true;
}

int TQoX509Certificate::GetPublicKeySize() const { return FKeyMaterial ? FKeyMaterial->Bits() : 0; }

ByteArray TQoX509Certificate::WriteSerialNumber() const {
    if (FTBS.SerialNumber.empty()) return Asn1WritePrimitive(tags::INTEGER, ByteArray{0});
    return Asn1WritePrimitive(tags::INTEGER, FTBS.SerialNumber);
}

bool TQoX509Certificate::IsKeyValid() const { return PrivateKeyExists() && FKeyMaterial->Valid(); }

int32_t TQoX509Certificate::SignatureAlgorithm() const {
    return FSignatureAlgorithm ? FSignatureAlgorithm->Algorithm() : algUnknown;
}

int32_t TQoX509Certificate::PublicKeyAlgorithm() const {
    const auto& alg = FTBS.SubjectPublicKeyInfo.Algorithm;
    return alg ? alg->Algorithm() : algUnknown;
}

bool TQoX509Certificate::PrivateKeyExists() const {
    return FKeyMaterial && FKeyMaterial->SecretKey();
}

bool TQoX509Certificate::SelfSigned() const {
    if (!CompareRDN(FIssuerRDN, FSubjectRDN)) return false;
    if (FExtensions.Included(ceSubjectKeyIdentifier) &&
        FExtensions.Included(ceAuthorityKeyIdentifier))
        return FExtensions.SubjectKeyIdentifier() == FExtensions.AuthorityKeyIdentifier();
    return true;
}

bool TQoX509Certificate::CanEncrypt() const {
    int32_t a = PublicKeyAlgorithm();
    return a == certAlgRSAEncryption || a == certAlgRSAOAEP;
}

bool TQoX509Certificate::CanSign() const {
    int32_t a = PublicKeyAlgorithm();
    return a == certAlgRSAEncryption || a == certAlgDSA || a == certAlgRSAPSS || a == certAlgEC;
}

ByteArray GetOriginalSerialNumber(const TQoX509Certificate& certificate) {
    const ByteArray& serial = certificate.SerialNumber();
    if (certificate.NegativeSerial() && !serial.empty())
        return ByteArray(serial.begin() + 1, serial.end());
    return serial;
}

bool SerialNumberMatches(const TQoX509Certificate& certificate, ByteView serial) {
    const ByteArray& stored = certificate.SerialNumber();
    if (certificate.NegativeSerial()) {
        return stored.size() == serial.size() + 1 && stored[0] == 0 &&
               std::equal(serial.begin(), serial.end(), stored.begin() + 1);
    }
    return std::equal(serial.begin(), serial.end(), stored.begin(), stored.end());
}

}  // namespace tessary
