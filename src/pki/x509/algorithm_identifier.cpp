#include "pki/x509/algorithm_identifier.h"

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <vector>

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {
namespace {

[[noreturn]] void InvalidIdentifier() {
    throw EQoAlgorithmIdentifierError("Invalid algorithm identifier");
}
[[noreturn]] void UnknownIdentifier() {
    throw EQoAlgorithmIdentifierError("Unknown algorithm identifier");
}
[[noreturn]] void InvalidParameters() {
    throw EQoAlgorithmIdentifierError("Invalid algorithm identifier parameters");
}
[[noreturn]] void UnsupportedParameters() {
    throw EQoAlgorithmIdentifierError("Unsupported algorithm parameters");
}

bool InList(ByteView oid, std::initializer_list<const char*> list) {
    const std::string text = OidToText(oid);
    return std::ranges::any_of(list, [&](const char* o) { return text == o; });
}

const std::initializer_list<const char*> kRSAOids = {"1.2.840.113549.1.1.1",
                                                     "1.3.36.3.3.1.2",
                                                     "1.2.840.113549.1.1.2",
                                                     "1.2.840.113549.1.1.4",
                                                     "1.2.840.113549.1.1.5",
                                                     "1.3.14.3.2.29",
                                                     "1.2.840.113549.1.1.14",
                                                     "1.2.840.113549.1.1.11",
                                                     "1.2.840.113549.1.1.12",
                                                     "1.2.840.113549.1.1.13",
                                                     "2.5.8.1.1",
                                                     "1.2.840.113549.2.5"};

// The tag must hold one or two elements, the first an OBJECT IDENTIFIER.
const TQoASN1SimpleTag& CheckShape(const TQoASN1ConstrainedTag& tag) {
    if (tag.Count() < 1 || tag.Count() > 2) InvalidIdentifier();
    const auto* oid = tag.GetSimple(0, tags::OBJECT_ID);
    if (oid == nullptr) InvalidIdentifier();
    return *oid;
}

// RSA signature identifiers and their digests.
struct RSAHashPair {
    int Signature;
    int Hash;
};
constexpr RSAHashPair kRSAHashes[] = {
    {certAlgMD2RSA, algMD2},       {certAlgMD5RSA, algMD5},
    {certAlgSHA1RSA, algSHA1},     {certAlgSHA224RSA, algSHA224},
    {certAlgSHA256RSA, algSHA256}, {certAlgSHA384RSA, algSHA384},
    {certAlgSHA512RSA, algSHA512}, {certAlgRIPEMD160RSA, algRIPEMD160}};

// A hash AlgorithmIdentifier inside PSS or OAEP parameters: OID with an optional NULL.
int ReadHashIdentifier(const TQoASN1ConstrainedTag* tag) {
    if (tag == nullptr || tag->Count() < 1 || tag->Count() > 2) InvalidParameters();
    const auto* oid = tag->GetSimple(0, tags::OBJECT_ID);
    if (oid == nullptr) InvalidParameters();
    if (tag->Count() == 2 && tag->GetSimple(1, tags::NULL_TAG) == nullptr) InvalidParameters();
    const int hash = OIDToDigestAlgorithm(oid->Content());
    if (hash == algUnknown) UnsupportedParameters();
    return hash;
}

// The single element inside an explicit [n] field.
const TQoASN1CustomTag* Explicit(const TQoASN1ConstrainedTag* field) {
    if (field == nullptr || field->Count() != 1) InvalidParameters();
    return field->GetField(0);
}

int ReadSmallInteger(const TQoASN1CustomTag* tag) {
    if (tag == nullptr || !tag->CheckType(tags::INTEGER, false)) InvalidParameters();
    const ByteArray content = static_cast<const TQoASN1SimpleTag*>(tag)->Content();
    if (content.empty() || content.size() > 4 || (content[0] & 0x80)) InvalidParameters();
    int value = 0;
    for (uint8_t b : content) value = (value << 8) | b;
    return value;
}

ByteArray HashIdentifierDER(int hash) {
    return Asn1WriteConstructed(
        tags::SEQUENCE, {JoinBytes(Asn1WritePrimitive(tags::OBJECT_ID, DigestAlgorithmToOID(hash)),
                                   Asn1WritePrimitive(tags::NULL_TAG, ByteArray()))});
}

ByteArray MGF1DER(int hash) {
    return Asn1WriteConstructed(
        tags::SEQUENCE,
        {JoinBytes(Asn1WritePrimitive(tags::OBJECT_ID, OID_MGF1), HashIdentifierDER(hash))});
}

ByteArray IntegerDER(int value) {
    ByteArray v = StripLeadingZeroBytes(UInt32ToBytesBE(static_cast<uint32_t>(value)));
    if (v.empty() || (v[0] & 0x80)) v.insert(v.begin(), 0);
    return Asn1WritePrimitive(tags::INTEGER, v);
}

// Reads the MGF field: MGF1 with a hash identifier.
int ReadMGF1(const TQoASN1CustomTag* tag) {
    if (tag == nullptr || !tag->CheckType(tags::SEQUENCE, true)) InvalidParameters();
    const auto* seq = tag->AsConstrained();
    if (seq->Count() != 2) InvalidParameters();
    const auto* oid = seq->GetSimple(0, tags::OBJECT_ID);
    if (oid == nullptr) InvalidParameters();
    if (!SameBytes(oid->Content(), OID_MGF1)) UnsupportedParameters();
    return ReadHashIdentifier(seq->GetConstrained(1, tags::SEQUENCE));
}

}  // namespace

int SplitAlgorithmIdentifier(ByteView encoded, ByteArray& oid, ByteArray& params, bool anyTag) {
    oid.clear();
    params.clear();
    try {
        TQoDerReader input(encoded, arBER);
        const TKvAsn1Element element = input.Next();
        input.ExpectEnd();
        if (!element.Constructed || (!anyTag && !element.Is(asn1tag::Sequence)))
            return kInvalidAlgorithmIdentifier;
        TQoDerReader children = input.Children(element);
        const ByteView id = children.Next(asn1tag::Oid).Content;
        std::optional<TKvAsn1Element> parameters;
        if (!children.AtEnd()) parameters = children.Next();
        children.ExpectEnd();
        oid.assign(id.begin(), id.end());
        if (parameters) params.assign(parameters->Raw.begin(), parameters->Raw.end());
        return 0;
    } catch (const EQoASN1Error&) {
        oid.clear();
        return kInvalidAlgorithmIdentifier;
    }
}

// ---- base ---------------------------------------------------------------------------------

std::unique_ptr<TQoAlgorithmIdentifier> TQoAlgorithmIdentifier::CreateByAlgorithmOID(ByteView oid) {
    const std::unique_ptr<TQoAlgorithmIdentifier> candidates[] = {
        std::make_unique<TQoRSAAlgorithmIdentifier>(),
        std::make_unique<TQoRSAPSSAlgorithmIdentifier>(),
        std::make_unique<TQoRSAOAEPAlgorithmIdentifier>(),
        std::make_unique<TQoDSAAlgorithmIdentifier>(),
        std::make_unique<TQoDHAlgorithmIdentifier>(),
        std::make_unique<TQoECAlgorithmIdentifier>(),
        std::make_unique<TQoECDSAAlgorithmIdentifier>(),
        std::make_unique<TQoGOST3410AlgorithmIdentifier>(),
        std::make_unique<TQoGOST3411WithGOST3410AlgorithmIdentifier>()};
    for (const auto& c : candidates)
        if (c->IsAlgorithmOIDAccepted(oid)) {
            auto result = c->NewInstance();
            result->SetAlgorithmOID(oid);
            return result;
        }
    UnknownIdentifier();
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoAlgorithmIdentifier::CreateByAlgorithm(int algorithm) {
    const ByteArray oid = AlgorithmToOID(algorithm);
    if (oid.empty()) UnknownIdentifier();
    return CreateByAlgorithmOID(oid);
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoAlgorithmIdentifier::CreateFromTag(
    const TQoASN1ConstrainedTag& tag) {
    const TQoASN1SimpleTag& oid = CheckShape(tag);
    auto result = CreateByAlgorithmOID(oid.Content());
    result->LoadFromTag(tag);
    return result;
}

namespace {

// The AlgorithmIdentifier at the start of buffer, read as DER: as a tree for the parameter
// readers, and its parameters as they stand in the buffer.
struct TKvReadIdentifier {
    std::unique_ptr<TQoASN1ConstrainedTag> Root;
    ByteView Parameters;
    const TQoASN1ConstrainedTag& Sequence() const { return *Root->GetField(0)->AsConstrained(); }
};

TKvReadIdentifier ReadIdentifier(ByteView buffer) {
    try {
        const TKvAsn1Element e = Asn1ReadFirst(buffer);
        if (!e.Constructed) InvalidIdentifier();
        TQoDerReader fields = TQoDerReader(buffer).Children(e);
        if (!fields.AtEnd()) fields.Next();
        return {Asn1TreeOf(e), fields.AtEnd() ? ByteView() : fields.Next().Raw};
    } catch (const EQoASN1Error&) {
        InvalidIdentifier();
    }
}

}  // namespace

std::unique_ptr<TQoAlgorithmIdentifier> TQoAlgorithmIdentifier::CreateFromBuffer(ByteView buffer) {
    const TKvReadIdentifier read = ReadIdentifier(buffer);
    auto result = CreateFromTag(read.Sequence());
    result->KeepParameters(read.Parameters);
    return result;
}

void TQoAlgorithmIdentifier::SetAlgorithmOID(ByteView oid) {
    if (!IsAlgorithmOIDAccepted(oid)) return;
    FAlgorithmOID.assign(oid.begin(), oid.end());
    const int key = OIDToKeyAlgorithm(oid);
    FAlgorithm = key != algUnknown ? key : OIDToSignatureAlgorithm(oid);
}

void TQoAlgorithmIdentifier::SetAlgorithm(int algorithm) {
    SetAlgorithmOID(AlgorithmToOID(algorithm));
}

int TQoAlgorithmIdentifier::SignatureHashAlgorithm() const { return algUnknown; }

void TQoAlgorithmIdentifier::Assign(const TQoAlgorithmIdentifier& source) {
    FAlgorithmOID = source.FAlgorithmOID;
    FAlgorithm = source.FAlgorithm;
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoAlgorithmIdentifier::NewInstance() const {
    return std::make_unique<TQoAlgorithmIdentifier>();
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoAlgorithmIdentifier::Clone() const {
    auto copy = CreateByAlgorithmOID(FAlgorithmOID);
    copy->Assign(*this);
    return copy;
}

bool TQoAlgorithmIdentifier::Equals(const TQoAlgorithmIdentifier& other) const {
    const ByteArray a = SaveToBytes(), b = other.SaveToBytes();
    return !a.empty() && a == b;
}

bool TQoAlgorithmIdentifier::IsAlgorithmSupported(int algorithm) const {
    return IsAlgorithmOIDAccepted(AlgorithmToOID(algorithm));
}

void TQoAlgorithmIdentifier::LoadFromTag(const TQoASN1ConstrainedTag& tag) {
    const TQoASN1SimpleTag& oid = CheckShape(tag);
    const ByteArray content = oid.Content();
    if (!IsAlgorithmOIDAccepted(content)) UnknownIdentifier();
    SetAlgorithmOID(content);
    ReadParameters(tag);
}

void TQoAlgorithmIdentifier::LoadFromBuffer(ByteView buffer) {
    const TKvReadIdentifier read = ReadIdentifier(buffer);
    LoadFromTag(read.Sequence());
    KeepParameters(read.Parameters);
}

ByteArray TQoAlgorithmIdentifier::SaveToBytes() const {
    return Asn1WriteConstructed(
        tags::SEQUENCE,
        {JoinBytes(Asn1WritePrimitive(tags::OBJECT_ID, FAlgorithmOID), WriteParameters())});
}

ByteArray TQoAlgorithmIdentifier::WriteParameters() const {
    return Asn1WritePrimitive(tags::NULL_TAG, ByteArray());
}

void TQoAlgorithmIdentifier::ReadParameters(const TQoASN1ConstrainedTag& tag) {
    if (tag.Count() != 2 || tag.GetSimple(1, tags::NULL_TAG) == nullptr) InvalidParameters();
}

// ---- RSA ----------------------------------------------------------------------------------

TQoRSAAlgorithmIdentifier::TQoRSAAlgorithmIdentifier() : FHashAlgorithm(algUnknown) {
    SetAlgorithmOID(OID_RSA_ENCRYPTION);
}

bool TQoRSAAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return InList(oid, kRSAOids);
}

void TQoRSAAlgorithmIdentifier::SetAlgorithmOID(ByteView oid) {
    if (!IsAlgorithmOIDAccepted(oid)) return;
    TQoAlgorithmIdentifier::SetAlgorithmOID(oid);
    FHashAlgorithm = algUnknown;
    for (const RSAHashPair& p : kRSAHashes)
        if (p.Signature == FAlgorithm) FHashAlgorithm = p.Hash;
}

bool TQoRSAAlgorithmIdentifier::IsPublicKeyAlgorithm() const {
    return FAlgorithm == certAlgRSAEncryption;
}

void TQoRSAAlgorithmIdentifier::SetHashAlgorithm(int hash) {
    for (const RSAHashPair& p : kRSAHashes)
        if (p.Hash == hash) {
            SetAlgorithmOID(SignatureAlgorithmToOID(p.Signature));
            return;
        }
    SetAlgorithmOID(OID_RSA_ENCRYPTION);
}

void TQoRSAAlgorithmIdentifier::Assign(const TQoAlgorithmIdentifier& source) {
    const auto* rsa = dynamic_cast<const TQoRSAAlgorithmIdentifier*>(&source);
    if (rsa == nullptr) InvalidIdentifier();
    TQoAlgorithmIdentifier::Assign(source);
    FHashAlgorithm = rsa->FHashAlgorithm;
}

ByteArray TQoRSAAlgorithmIdentifier::WriteParameters() const {
    return Asn1WritePrimitive(tags::NULL_TAG, ByteArray());
}

void TQoRSAAlgorithmIdentifier::ReadParameters(const TQoASN1ConstrainedTag& tag) {
    if (tag.Count() == 1) return;
    if (tag.GetSimple(1, tags::NULL_TAG) == nullptr && tag.GetSimple(1, tags::INTEGER) == nullptr)
        InvalidParameters();
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoRSAAlgorithmIdentifier::NewInstance() const {
    return std::make_unique<TQoRSAAlgorithmIdentifier>();
}

// ---- RSASSA-PSS ---------------------------------------------------------------------------

TQoRSAPSSAlgorithmIdentifier::TQoRSAPSSAlgorithmIdentifier() {
    SetDefaults();
    FAlgorithmOID = OID_RSASSA_PSS;
    FAlgorithm = certAlgRSAPSS;
}

void TQoRSAPSSAlgorithmIdentifier::SetDefaults() {
    FHashAlgorithm = algSHA1;
    FSaltSize = 20;
    FTrailerField = 1;
    FMGF = certAlgMGF1;
    FMGFHashAlgorithm = algSHA1;
}

bool TQoRSAPSSAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return SameBytes(oid, OID_RSASSA_PSS);
}

void TQoRSAPSSAlgorithmIdentifier::Assign(const TQoAlgorithmIdentifier& source) {
    if (const auto* pss = dynamic_cast<const TQoRSAPSSAlgorithmIdentifier*>(&source)) {
        TQoAlgorithmIdentifier::Assign(source);
        FHashAlgorithm = pss->FHashAlgorithm;
        FSaltSize = pss->FSaltSize;
        FTrailerField = pss->FTrailerField;
        FMGF = pss->FMGF;
        FMGFHashAlgorithm = pss->FMGFHashAlgorithm;
    } else if (dynamic_cast<const TQoRSAAlgorithmIdentifier*>(&source) != nullptr) {
        SetDefaults();
    } else {
        InvalidIdentifier();
    }
}

void TQoRSAPSSAlgorithmIdentifier::ReadParameters(const TQoASN1ConstrainedTag& tag) {
    SetDefaults();
    if (tag.Count() == 1 || tag.GetSimple(1, tags::NULL_TAG) != nullptr) return;
    const auto* seq = tag.GetConstrained(1, tags::SEQUENCE);
    if (seq == nullptr || seq->Count() > 4) InvalidParameters();
    int last = -1;
    for (int i = 0; i < seq->Count(); ++i) {
        const TQoASN1CustomTag* field = seq->GetField(i);
        const int number = field->TagId() - 0xA0;
        if (number < 0 || number > 3 || number <= last) InvalidParameters();
        last = number;
        const TQoASN1CustomTag* inner = Explicit(field->AsConstrained());
        switch (number) {
            case 0:
                if (!inner->CheckType(tags::SEQUENCE, true)) InvalidParameters();
                FHashAlgorithm = ReadHashIdentifier(inner->AsConstrained());
                break;
            case 1:
                FMGFHashAlgorithm = ReadMGF1(inner);
                break;
            case 2:
                FSaltSize = ReadSmallInteger(inner);
                break;
            case 3:
                FTrailerField = ReadSmallInteger(inner);
                if (FTrailerField != 1) UnsupportedParameters();
                break;
        }
    }
}

ByteArray TQoRSAPSSAlgorithmIdentifier::WriteParameters() const {
    if (FHashAlgorithm == algSHA1 && FSaltSize == 20 && FTrailerField == 1 &&
        FMGFHashAlgorithm == algSHA1)
        return Asn1WritePrimitive(tags::NULL_TAG, ByteArray());
    ByteArray fields;
    if (FHashAlgorithm != algSHA1)
        fields = JoinBytes(fields, Asn1WriteConstructed(0xA0, {HashIdentifierDER(FHashAlgorithm)}));
    if (FMGFHashAlgorithm != algSHA1)
        fields = JoinBytes(fields, Asn1WriteConstructed(0xA1, {MGF1DER(FMGFHashAlgorithm)}));
    if (FSaltSize != 20)
        fields = JoinBytes(fields, Asn1WriteConstructed(0xA2, {IntegerDER(FSaltSize)}));
    if (FTrailerField != 1)
        fields = JoinBytes(fields, Asn1WriteConstructed(0xA3, {IntegerDER(FTrailerField)}));
    return Asn1WriteConstructed(tags::SEQUENCE, {fields});
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoRSAPSSAlgorithmIdentifier::NewInstance() const {
    return std::make_unique<TQoRSAPSSAlgorithmIdentifier>();
}

// ---- RSAES-OAEP ---------------------------------------------------------------------------

TQoRSAOAEPAlgorithmIdentifier::TQoRSAOAEPAlgorithmIdentifier()
    : FHashAlgorithm(algSHA1), FMGF(certAlgMGF1), FMGFHashAlgorithm(algSHA1) {
    FAlgorithmOID = OID_RSAES_OAEP;
    FAlgorithm = certAlgRSAOAEP;
}

bool TQoRSAOAEPAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return SameBytes(oid, OID_RSAES_OAEP);
}

void TQoRSAOAEPAlgorithmIdentifier::Assign(const TQoAlgorithmIdentifier& source) {
    const auto* oaep = dynamic_cast<const TQoRSAOAEPAlgorithmIdentifier*>(&source);
    if (oaep == nullptr) InvalidIdentifier();
    TQoAlgorithmIdentifier::Assign(source);
    FHashAlgorithm = oaep->FHashAlgorithm;
    FMGF = oaep->FMGF;
    FMGFHashAlgorithm = oaep->FMGFHashAlgorithm;
    FStrLabel = oaep->FStrLabel;
    FWriteDefaults = oaep->FWriteDefaults;
}

void TQoRSAOAEPAlgorithmIdentifier::ReadParameters(const TQoASN1ConstrainedTag& tag) {
    FHashAlgorithm = FMGFHashAlgorithm = algSHA1;
    FStrLabel.clear();
    if (tag.Count() == 1 || tag.GetSimple(1, tags::NULL_TAG) != nullptr) return;
    const auto* seq = tag.GetConstrained(1, tags::SEQUENCE);
    if (seq == nullptr || seq->Count() > 3) InvalidParameters();
    for (int i = 0; i < seq->Count(); ++i) {
        const TQoASN1CustomTag* field = seq->GetField(i);
        const TQoASN1CustomTag* inner = Explicit(field->AsConstrained());
        switch (field->TagId()) {
            case 0xA0:
                if (!inner->CheckType(tags::SEQUENCE, true)) InvalidParameters();
                FHashAlgorithm = ReadHashIdentifier(inner->AsConstrained());
                break;
            case 0xA1:
                FMGFHashAlgorithm = ReadMGF1(inner);
                break;
            case 0xA2: {
                // pSourceFunc: id-pSpecified with the label as an OCTET STRING.
                if (!inner->CheckType(tags::SEQUENCE, true)) InvalidParameters();
                const auto* src = inner->AsConstrained();
                const auto* label = src->GetSimple(1, tags::OCTET_STRING);
                if (src->Count() != 2 || label == nullptr) InvalidParameters();
                const ByteArray bytes = label->Content();
                FStrLabel.assign(bytes.begin(), bytes.end());
                break;
            }
            default:
                InvalidParameters();
        }
    }
}

ByteArray TQoRSAOAEPAlgorithmIdentifier::WriteParameters() const {
    ByteArray fields;
    if (FWriteDefaults || FHashAlgorithm != algSHA1)
        fields = JoinBytes(fields, Asn1WriteConstructed(0xA0, {HashIdentifierDER(FHashAlgorithm)}));
    if (FWriteDefaults || FMGFHashAlgorithm != algSHA1)
        fields = JoinBytes(fields, Asn1WriteConstructed(0xA1, {MGF1DER(FMGFHashAlgorithm)}));
    if (FWriteDefaults || !FStrLabel.empty()) {
        const ByteArray label(FStrLabel.begin(), FStrLabel.end());
        fields = JoinBytes(
            fields, Asn1WriteConstructed(
                        0xA2, {Asn1WriteConstructed(
                                  tags::SEQUENCE,
                                  {JoinBytes(Asn1WritePrimitive(tags::OBJECT_ID,
                                                                TextToOid("1.2.840.113549.1.1.9")),
                                             Asn1WritePrimitive(tags::OCTET_STRING, label))})}));
    }
    return Asn1WriteConstructed(tags::SEQUENCE, {fields});
}

std::unique_ptr<TQoAlgorithmIdentifier> TQoRSAOAEPAlgorithmIdentifier::NewInstance() const {
    return std::make_unique<TQoRSAOAEPAlgorithmIdentifier>();
}

// ---- families kept as raw parameters ------------------------------------------------------

void TQoOpaqueParamsAlgorithmIdentifier::Assign(const TQoAlgorithmIdentifier& source) {
    const auto* other = dynamic_cast<const TQoOpaqueParamsAlgorithmIdentifier*>(&source);
    if (other == nullptr || typeid(*other) != typeid(*this)) InvalidIdentifier();
    TQoAlgorithmIdentifier::Assign(source);
    FParams = other->FParams;
}

void TQoOpaqueParamsAlgorithmIdentifier::KeepParameters(ByteView received) {
    FParams.assign(received.begin(), received.end());
}

void TQoOpaqueParamsAlgorithmIdentifier::ReadParameters(const TQoASN1ConstrainedTag& tag) {
    FParams = tag.Count() == 2 ? tag.GetField(1)->SaveToBytes() : ByteArray();
}

bool TQoDSAAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return InList(oid, {"1.2.840.10040.4.1", "1.2.840.10040.4.3", "1.3.14.3.2.12", "1.3.14.3.2.13",
                        "2.16.840.1.101.3.4.3.1", "2.16.840.1.101.3.4.3.2"});
}

bool TQoDHAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return SameBytes(oid, OID_DH);
}

// ---- EC keys and ECDSA ---------------------------------------------------------------------

TQoECAlgorithmIdentifier::TQoECAlgorithmIdentifier() { SetAlgorithmOID(OID_EC_PUBLIC_KEY); }

bool TQoECAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return SameBytes(oid, OID_EC_PUBLIC_KEY);
}

TKvECCurve TQoECAlgorithmIdentifier::Curve() const {
    try {
        const TKvAsn1Element named = Asn1ReadExact(FParams);
        return named.Is(asn1tag::Oid) ? ECCurveFromOID(named.Content) : eccUnknown;
    } catch (const EQoASN1Error&) {
        return eccUnknown;  // explicit or implicit parameters, or none
    }
}

void TQoECAlgorithmIdentifier::SetCurve(TKvECCurve curve) {
    const TKvECCurveInfo* info = ECCurveInfo(curve);
    FParams = info != nullptr ? Asn1WriteOID(info->OID) : ByteArray();
}

TQoECDSAAlgorithmIdentifier::TQoECDSAAlgorithmIdentifier() {
    SetAlgorithmOID(OID_SHA256_WITH_ECDSA);
}

bool TQoECDSAAlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return InList(oid, {"1.2.840.10045.4.1", "1.2.840.10045.4.2", "1.2.840.10045.4.3.1",
                        "1.2.840.10045.4.3.2", "1.2.840.10045.4.3.3", "1.2.840.10045.4.3.4",
                        "1.2.840.10045.4.3"});
}

int TQoECDSAAlgorithmIdentifier::HashAlgorithm() const {
    return SignatureToDigestAlgorithm(FAlgorithm);
}

void TQoECDSAAlgorithmIdentifier::SetHashAlgorithm(int hash) {
    const int id = DigestToECDSASignature(certAlgEC, hash);
    if (id == algUnknown) UnknownIdentifier();
    SetAlgorithmOID(SignatureAlgorithmToOID(id));
}

void TQoECDSAAlgorithmIdentifier::ReadParameters(const TQoASN1ConstrainedTag& tag) {
    if (tag.Count() == 2 && tag.GetSimple(1, tags::NULL_TAG) == nullptr) InvalidParameters();
}

bool TQoGOST3410AlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return InList(oid, {"1.2.643.2.2.20", "1.2.643.2.2.19"});
}

bool TQoGOST3411WithGOST3410AlgorithmIdentifier::IsAlgorithmOIDAccepted(ByteView oid) const {
    return InList(oid, {"1.2.643.2.2.4", "1.2.643.2.2.3"});
}

}  // namespace tessary
