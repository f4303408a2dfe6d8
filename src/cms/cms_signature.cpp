#include "cms/cms_signature.h"

#include <algorithm>
#include <optional>

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "cms/cms_errors.h"
#include "cms/cms_timestamp.h"
#include "cms/signature_of_signer.h"
#include "pki/keys/private_signing_key.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

// Reading an attribute never fails the signature: what does not read is kept as it is.
template <class Work>
bool TryRead(Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return false;
    }
}

constexpr int64_t kHashChunk = 65536;
// SigningTime below 1950 or from 2050 on cannot be written as UTCTime.
constexpr TDateTime kFirstUtcTimeDay = 18264;
constexpr TDateTime kFirstDayAfterUtcTime = 54789;

const ByteArray& OidData() { return PKCS7ContentTypeOid(ctData); }

// Appends one attribute with the given values.
void AppendAttribute(TQoPKCS7Attributes& list, ByteView type, std::vector<ByteArray> values) {
    const int index = list.Count();
    list.SetCount(index + 1);
    list.SetAttribute(index, type);
    *list.GetValues(index) = std::move(values);
}

// Appends a copy of attribute index of source (type, values and raw encoding).
void CopyAttribute(const TQoPKCS7Attributes& source, int index, TQoPKCS7Attributes& dest) {
    AppendAttribute(dest, source.GetAttribute(index), *source.GetValues(index));
    dest.SetRawAttributeSequence(dest.Count() - 1, source.GetRawAttributeSequence(index));
}

// How many bytes of the DER header the first chunk of Authenticode content starts with.
size_t AuthenticodeHeaderSize(const uint8_t* chunk, int64_t size) {
    if (size < 2) return 0;
    const uint8_t length = chunk[1];
    if (length <= 0x80) return 2;
    const size_t skip = 2 + static_cast<size_t>(length - 0x80);
    if (length - 0x80 > 4 || skip > static_cast<size_t>(size)) return 0;
    return skip;
}

// A value that is one primitive element (in a message read by the BER rules, by those rules);
// nothing otherwise.
std::optional<TKvAsn1Element> PrimitiveValue(ByteView value) {
    try {
        const TKvAsn1Element element = Asn1ReadExact(value, arBER);
        if (!element.Constructed) return element;
    } catch (const EQoASN1Error&) {
    }
    return std::nullopt;
}

// One attribute value: an element of the tag given around content.
ByteArray AttributeValue(TKvAsn1Tag tag, ByteView content) {
    return DerBuild([&](TQoDerWriter<>& w) { w.Add(tag, content); });
}

// The time of a signingTime value; 0 for other tags. Raises EConvertError for impossible dates.
TDateTime ReadSigningTime(ByteView value) {
    const auto element = PrimitiveValue(value);
    if (!element) return 0;
    const std::string_view view(reinterpret_cast<const char*>(element->Content.data()),
                                element->Content.size());
    if (element->Is(asn1tag::UtcTime)) return ParseUtcTime(view, false);
    if (element->Is(asn1tag::GeneralizedTime)) return ParseGeneralizedTime(view);
    return 0;
}

}  // namespace

const ByteArray& OidContentTypeAttribute() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.3");
    return oid;
}
const ByteArray& OidMessageDigestAttribute() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.4");
    return oid;
}
const ByteArray& OidSigningTimeAttribute() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.5");
    return oid;
}
const ByteArray& OidCounterSignatureAttribute() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.6");
    return oid;
}
const ByteArray& OidTimeStampTokenAttribute() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.16.2.14");
    return oid;
}

TQoCMSSignature::TQoCMSSignature(TQoCMSChainElement* subject)
    : FOwnedSigner(std::make_unique<TQoPKCS7Signer>()),
      FPKCS7Signer(FOwnedSigner.get()),
      FSubject(subject) {
    FPKCS7Signer->SetDigestAlgorithm(OID_SHA1);
}

TQoCMSSignature::~TQoCMSSignature() = default;

void TQoCMSSignature::LoadFromSigner(const TQoPKCS7Signer& signer) {
    if (!FOwnedSigner) FOwnedSigner = std::make_unique<TQoPKCS7Signer>();
    FPKCS7Signer = FOwnedSigner.get();
    FPKCS7Signer->Reset();
    FPKCS7Signer->Assign(signer);
    FState = cssSigned;
    FSigningOptions = kDefaultCMSSigningOptions & ~csoForceSigningCertificateV2Usage;
    ReadSignedAttributes();
}

void TQoCMSSignature::ViewSigner(TQoPKCS7Signer& signer) {
    FOwnedSigner.reset();
    FPKCS7Signer = &signer;
    FState = cssSigned;
    FSigningOptions = kDefaultCMSSigningOptions & ~csoForceSigningCertificateV2Usage;
    ReadSignedAttributes();
}

// ---- digests ----------------------------------------------------------------------------------

int32_t TQoCMSSignature::DigestAlgorithm() const {
    const ByteArray& oid = FPKCS7Signer->DigestAlgorithm();
    int32_t alg = OIDToDigestAlgorithm(oid);
    if (alg == algUnknown) alg = SignatureToDigestAlgorithm(OIDToSignatureAlgorithm(oid));
    return alg;
}

void TQoCMSSignature::SetDigestAlgorithm(int32_t algorithm) {
    FPKCS7Signer->SetDigestAlgorithm(DigestAlgorithmToOID(algorithm));
    FPKCS7Signer->SetDigestAlgorithmParams({});
}

int32_t TQoCMSSignature::SignatureAlgorithm() const {
    return OIDToAlgorithm(FPKCS7Signer->DigestEncryptionAlgorithm(), false);
}

std::unique_ptr<TQoHashFunction> TQoCMSSignature::CreateHashFunction() const {
    const int32_t alg = DigestAlgorithm();
    if (alg != algUnknown) return std::make_unique<TQoHashFunction>(alg);
    return std::make_unique<TQoHashFunction>(ByteView(FPKCS7Signer->DigestAlgorithm()));
}

void TQoCMSSignature::ReportProgress(int64_t total, int64_t current) {
    if (!OnProgress) return;
    bool cancel = false;
    OnProgress(*this, total, current, cancel);
    if (cancel) throw EQoCMSError(0, "Cancelled by user");
}

ByteArray TQoCMSSignature::HashContent(const TQoCMSContent* content) {
    const int32_t alg = DigestAlgorithm();
    if (content != nullptr) {
        if (content->ContentIsHash()) return content->ToBuffer();
        for (int i = 0; i < content->KnownHashCount(); ++i) {
            const TQoCMSHash& known = content->GetKnownHash(i);
            if (known.HashAlgorithm == alg) return known.HashValue;
        }
    }
    std::unique_ptr<TQoHashFunction> hash = CreateHashFunction();
    const int64_t total = content != nullptr ? content->Size() : 0;
    ReportProgress(total, 0);
    ByteArray chunk(static_cast<size_t>(std::min(kHashChunk, total)));
    int64_t done = 0;
    while (done < total) {
        const int64_t want = std::min(kHashChunk, total - done);
        const int64_t got = content->Read(chunk.data(), want, done);
        if (got <= 0) throw EQoCMSError(CMS_ERROR_UNEXPECTED_END_OF_DATA, "Unexpected end of data");
        const size_t skip =
            done == 0 && FAuthenticodeMode ? AuthenticodeHeaderSize(chunk.data(), got) : 0;
        hash->Update(chunk.data() + skip, static_cast<size_t>(got) - skip);
        done += got;
        ReportProgress(total, done);
    }
    ReportProgress(total, total);
    return hash->Finish();
}

ByteArray TQoCMSSignature::HashBuffer(ByteView data) {
    std::unique_ptr<TQoHashFunction> hash = CreateHashFunction();
    const auto length = static_cast<int64_t>(data.size());
    ReportProgress(length, 0);
    hash->Update(data);
    ReportProgress(length, length);
    return hash->Finish();
}

// ---- signing ----------------------------------------------------------------------------------

std::shared_ptr<TQoCMSSignature> SignatureOfSigner(TQoCMSChainElement* subject,
                                                   TQoPKCS7Signer& signer) {
    auto signature = std::make_shared<TQoCMSSignature>(subject);
    signature->ViewSigner(signer);
    return signature;
}

TQoCMSChainElement* TQoCMSSignature::FindRootMessage() const {
    TQoCMSChainElement* element = FSubject;
    // Every link is owned by the one after it, so the walk ends at an owner without subject.
    for (int depth = 0; element != nullptr && depth < 1024; ++depth) {
        if (element->SignedMessage() != nullptr) return element;
        element = element->ChainParent();
    }
    return nullptr;
}

TQoSignedCMSMessage* TQoCMSSignature::GetSignedCMSMessage() const {
    TQoCMSChainElement* root = FindRootMessage();
    if (root == nullptr)
        throw EQoCMSError(CMS_ERROR_UNKNOWN_CHAIN_ELEMENT, "Unknown element in signature chain");
    return root->SignedMessage();
}

void TQoCMSSignature::UpdateCMS() {
    TQoCMSChainElement* root = FindRootMessage();
    if (root == nullptr)
        throw EQoCMSError(CMS_ERROR_UNKNOWN_CHAIN_ELEMENT, "Unknown element in signature chain");
    root->UpdateMessage();
}

void TQoCMSSignature::Sign(const TQoX509Certificate& certificate,
                           const TQoCustomCertStorage* chain) {
    const std::unique_ptr<TQoPrivateSigningKey> key =
        certificate.PrivateKeyExists() ? TQoPrivateSigningKey::Attached(certificate) : nullptr;
    if (key == nullptr) throw EQoCMSError(CMS_ERROR_PRIVATE_KEY_NOT_FOUND, "Private key not found");
    Sign(*key, chain);
}

void TQoCMSSignature::Sign(const TQoSigningKey& key, const TQoCustomCertStorage* chain) {
    const TQoX509Certificate& certificate = key.Certificate();
    if (const auto* parent = dynamic_cast<const TQoCMSSignature*>(FSubject);
        parent != nullptr && parent->State() != cssSigned)
        throw EQoCMSError(CMS_ERROR_SUBJECT_NOT_SIGNED, "No signed data found");
    FState = cssUnsigned;

    if (TQoCMSChainElement* message = FindRootMessage()) {
        // Only the DER of these copies is ever written, so they are made without the key.
        TQoMemoryCertStorage& certificates = *message->MessageCertificates();
        if ((FSigningOptions & csoIncludeCertToMessage) && certificates.IndexOf(certificate) < 0)
            certificates.Add(&certificate, false);
        for (int i = 0; chain != nullptr && i < chain->Count(); ++i) {
            const TQoX509Certificate* extra = chain->GetCertificates(i);
            if (extra != nullptr && certificates.IndexOf(*extra) < 0)
                certificates.Add(extra, false);
        }
    }
    if (FSigningOptions & csoIncludeCertToAttributes) {
        FSigningCertificate.Clear();
        FSigningCertificate.AddCertificateID(
            certificate, FFingerprintAlgorithm,
            (FSigningOptions & csoForceSigningCertificateV2Usage) != 0);
    }
    BuildSignedAttributes();
    ComputeSignature(key);
    FState = cssSigned;
}

void TQoCMSSignature::BuildSignedAttributes() {
    TQoPKCS7Attributes& attributes = FPKCS7Signer->AuthenticatedAttributes();
    attributes.Clear();
    const bool imzager = (FSigningOptions & csoImzagerMIMCompatibility) != 0;
    const bool contentType = (FSigningOptions & csoInsertContentType) != 0;
    auto addContentType = [&] {
        AppendAttribute(
            attributes, OidContentTypeAttribute(),
            {AttributeValue(asn1tag::Oid, FContentType.empty() ? OidData() : FContentType)});
    };
    if (imzager && contentType) addContentType();
    if (FSigningOptions & csoInsertSigningTime) {
        const bool generalized = (FSigningOptions & csoUseGeneralizedTimeFormat) ||
                                 FSigningTime < kFirstUtcTimeDay ||
                                 FSigningTime >= kFirstDayAfterUtcTime;
        const std::string text =
            generalized ? FormatGeneralizedTime(FSigningTime) : FormatUtcTime(false, FSigningTime);
        AppendAttribute(
            attributes, OidSigningTimeAttribute(),
            {AttributeValue(generalized ? asn1tag::GeneralizedTime : asn1tag::UtcTime,
                            ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()))});
    }
    if (contentType && !imzager) addContentType();
    if (FSigningCertificate.Included() && FSigningCertificate.Form() != scfOther)
        AppendAttribute(attributes, FSigningCertificate.AttributeType(),
                        {FSigningCertificate.EncodeValue()});
    FCustomSignedAttributes.Copy(&attributes);
    FPKCS7Signer->RecalculateAuthenticatedAttributes(true);
}

void TQoCMSSignature::ComputeSignature(const TQoSigningKey& key) {
    const int32_t digestAlgorithm = DigestAlgorithm();
    ByteArray contentDigest;
    if (auto* parent = dynamic_cast<TQoCMSSignature*>(FSubject)) {
        contentDigest = HashBuffer(parent->EncryptedDigest());
    } else if (FSubject != nullptr && FSubject->SignedMessage() != nullptr) {
        TQoCMSContentHash& hashes = *FSubject->MessageContentHash();
        if (FUseCachedDigests) contentDigest = hashes.GetHash(digestAlgorithm);
        if (contentDigest.empty()) {
            contentDigest = HashContent(FSubject->MessageContent());
            hashes.SetHash(digestAlgorithm, contentDigest);
        }
    } else {
        throw EQoCMSError(CMS_ERROR_UNKNOWN_CHAIN_ELEMENT, "Unknown element in signature chain");
    }

    TQoPKCS7Attributes& attributes = FPKCS7Signer->AuthenticatedAttributes();
    ByteArray toSign;
    ByteArray signedBytes;  // what toSign is the digest of, when it is the attributes'
    if (attributes.Count() > 0 || (FSigningOptions & csoInsertMessageDigests)) {
        int index = attributes.FindAttribute(OidMessageDigestAttribute());
        if (index < 0) {
            AppendAttribute(attributes, OidMessageDigestAttribute(), {});
            index = attributes.Count() - 1;
        }
        *attributes.GetValues(index) = {AttributeValue(asn1tag::OctetString, contentDigest)};
        attributes.SetRawAttributeSequence(index, {});
        FPKCS7Signer->RecalculateAuthenticatedAttributes(true);
        signedBytes = FPKCS7Signer->AuthenticatedAttributesPlain();
        toSign = HashBuffer(signedBytes);
    } else {
        toSign = contentDigest;
    }

    const TQoX509Certificate& certificate = key.Certificate();
    const int32_t keyAlgorithm =
        FPublicKeyAlgorithm != algUnknown ? FPublicKeyAlgorithm : certificate.PublicKeyAlgorithm();
    // The identifier is settled before anything is signed: a signature under a name that does
    // not describe it would be a broken signature reported as made.
    const bool generic = (FSigningOptions & csoUseGenericSigAlgorithmOIDs) != 0;
    const ByteArray signatureOid =
        FPublicKeyAlgorithm != algUnknown
            ? SignatureAlgorithmOid(FPublicKeyAlgorithm, digestAlgorithm, generic)
            : key.SignatureAlgorithm(digestAlgorithm, generic);
    if (signatureOid.empty())
        throw EQoCMSError(CMS_ERROR_UNSUPPORTED_ALGORITHM, keyAlgorithm,
                          "Unsupported algorithm: %d", keyAlgorithm);
    if (OnBeforeSign) OnBeforeSign(*this, key);
    const ByteArray signature = key.Sign({digestAlgorithm, toSign, signedBytes});

    FPKCS7Signer->SetDigestEncryptionAlgorithm(signatureOid);
    FPKCS7Signer->SetDigestEncryptionAlgorithmParams({});
    // ECDSA identifiers are written without parameters, RSA ones with NULL.
    FPKCS7Signer->SetWriteNullInDigestEncryptionAlgID(SignatureToKeyAlgorithm(keyAlgorithm) ==
                                                      algRSA);
    FPKCS7Signer->SetEncryptedDigest(signature);
    SetSignerIdentifier(certificate);
}

void TQoCMSSignature::SetSignerIdentifier(const TQoX509Certificate& certificate) {
    FPKCS7Signer->SetVersion(1);
    TQoPKCS7Issuer& issuer = FPKCS7Signer->Issuer();
    issuer.Reset();
    issuer.SetIssuerType(itIssuerAndSerialNumber);
    issuer.SetSerialNumber(GetOriginalSerialNumber(certificate));
    issuer.SetIssuerOf(certificate);
}

// ---- countersignatures and timestamps --------------------------------------------------------

int TQoCMSSignature::AddCountersignature() {
    auto signature = std::make_unique<TQoCMSSignature>(this);
    signature->SetSigningOptions(signature->SigningOptions() & ~csoInsertContentType);
    FCountersignatures.push_back(std::move(signature));
    return CountersignatureCount() - 1;
}

int TQoCMSSignature::AddCountersignature(ByteView signerInfo) {
    // Read as exactly one SignerInfo; the forms of BER are let through here, checking is
    // for the verifier.
    TQoPKCS7Signer signer;
    const int result = signer.LoadFromBytes(signerInfo, arBER);
    if (result == -1 || result == PKCS7_ERROR_INVALID_ASN_DATA ||
        signerInfo[0] != asn1tag::Sequence.FirstOctet())
        throw EQoCMSError(CMS_ERROR_INVALID_COUNTERSIGNATURE, -1, "Invalid countersignature");
    if (result != 0)
        throw EQoCMSError(CMS_ERROR_MALFORMED_COUNTERSIGNATURE, result, "Invalid countersignature");
    auto signature = std::make_unique<TQoCMSSignature>(this);
    signature->LoadFromSigner(signer);
    signature->FPublicKeyAlgorithm = OIDToKeyAlgorithm(signer.DigestEncryptionAlgorithm());
    FCountersignatures.push_back(std::move(signature));
    return CountersignatureCount() - 1;
}

TQoCMSSignature* TQoCMSSignature::GetCountersignature(int index) const {
    if (index < 0 || index >= CountersignatureCount()) return nullptr;
    return FCountersignatures[static_cast<size_t>(index)].get();
}

void TQoCMSSignature::RemoveCountersignature(int index) {
    if (index < 0 || index >= CountersignatureCount()) return;
    FCountersignatures.erase(FCountersignatures.begin() + index);
}

int TQoCMSSignature::AddTimestamp(ByteView timestamp) {
    FTimestamps.push_back(std::make_unique<TQoCMSTimestamp>(this, timestamp));
    return TimestampCount() - 1;
}

int TQoCMSSignature::AddTimestamp(TQoTSPClass& client) {
    if (FState != cssSigned)
        throw EQoCMSError(CMS_ERROR_SUBJECT_NOT_SIGNED, "No signed data found");
    const ByteArray digest = TQoHashFunction::Hash(client.HashAlgorithm(), EncryptedDigest());
    TKvPKIStatus status = psGranted;
    int32_t failureInfo = 0;
    ByteArray reply;
    const int result = client.Timestamp(digest, status, failureInfo, reply);
    if (result != 0)
        throw EQoCMSError(CMS_ERROR_TIMESTAMP_FAILED, result,
                          "Failed to timestamp signature (error %d)", result);
    if (reply.empty()) return -1;
    return AddTimestamp(reply);
}

TQoCMSTimestamp* TQoCMSSignature::GetTimestamp(int index) const {
    if (index < 0 || index >= TimestampCount()) return nullptr;
    return FTimestamps[static_cast<size_t>(index)].get();
}

void TQoCMSSignature::RemoveTimestamp(int index) {
    if (index < 0 || index >= TimestampCount()) return;
    FTimestamps.erase(FTimestamps.begin() + index);
}

void TQoCMSSignature::ClearTimestamps() { FTimestamps.clear(); }

// ---- attributes -------------------------------------------------------------------------------

void TQoCMSSignature::WriteUnsignedAttributes() {
    TQoPKCS7Attributes& attributes = FPKCS7Signer->UnauthenticatedAttributes();
    if (FPreserveUnsignedAttributes) {
        if (!(FSigningOptions & csoIgnoreDERReqInArchiveTimestamps))
            attributes.SortLexicographically();
        return;
    }
    attributes.Clear();
    FCustomUnsignedAttributes.Copy(&attributes);
    for (auto& countersignature : FCountersignatures) {
        countersignature->WriteUnsignedAttributes();
        AppendAttribute(attributes, OidCounterSignatureAttribute(),
                        {countersignature->PKCS7Signer().Encode()});
    }
    for (const auto& timestamp : FTimestamps)
        AppendAttribute(attributes, OidTimeStampTokenAttribute(), {timestamp->CMS()});
    if (!(FSigningOptions & (csoImzagerMIMCompatibility | csoIgnoreDERReqInArchiveTimestamps)))
        attributes.SortLexicographically();
}

void TQoCMSSignature::ReadSignedAttributes() {
    ReadUnsignedAttributeValues();
    ReadSignedAttributeValues();
}

void TQoCMSSignature::ReadUnsignedAttributeValues() {
    FCountersignatures.clear();
    FTimestamps.clear();
    FCustomUnsignedAttributes.Clear();
    FCustomSignedAttributes.Clear();
    const TQoPKCS7Attributes& unsignedAttributes = FPKCS7Signer->UnauthenticatedAttributes();
    for (int i = 0; i < unsignedAttributes.Count(); ++i) {
        const ByteArray type = unsignedAttributes.GetAttribute(i);
        const std::vector<ByteArray>& values = *unsignedAttributes.GetValues(i);
        int read = 0;
        if (type == OidCounterSignatureAttribute()) {
            for (const ByteArray& value : values)
                read += TryRead([&] { AddCountersignature(value); });
        } else if (type == OidTimeStampTokenAttribute()) {
            for (const ByteArray& value : values) read += TryRead([&] { AddTimestamp(value); });
        }
        if (read == 0) CopyAttribute(unsignedAttributes, i, FCustomUnsignedAttributes);
    }
}

void TQoCMSSignature::ReadSignedAttributeValues() {
    FSigningTime = 0;
    FContentType.clear();
    FMessageDigest.clear();
    FSigningCertificate.Clear();
    const TQoPKCS7Attributes& signedAttributes = FPKCS7Signer->AuthenticatedAttributes();
    for (int i = 0; i < signedAttributes.Count(); ++i) {
        const ByteArray type = signedAttributes.GetAttribute(i);
        const std::vector<ByteArray>& values = *signedAttributes.GetValues(i);
        bool recognised = false;
        if (!values.empty()) {
            const ByteArray& value = values.front();
            const auto element = PrimitiveValue(value);
            if (type == OidContentTypeAttribute()) {
                if (element && element->Is(asn1tag::Oid)) {
                    FContentType.assign(element->Content.begin(), element->Content.end());
                    recognised = true;
                }
            } else if (type == OidSigningTimeAttribute()) {
                recognised = TryRead([&] { FSigningTime = ReadSigningTime(value); });
            } else if (type == OidSigningCertificate()) {
                recognised = FSigningCertificate.LoadFromValue(value, scfESSCertID);
            } else if (type == OidSigningCertificateV2()) {
                recognised = FSigningCertificate.LoadFromValue(value, scfESSCertIDv2);
            } else if (type == OidMessageDigestAttribute()) {
                if (element && element->Is(asn1tag::OctetString))
                    FMessageDigest.assign(element->Content.begin(), element->Content.end());
            }
        }
        if (!recognised) CopyAttribute(signedAttributes, i, FCustomSignedAttributes);
    }
}

}  // namespace tessary
