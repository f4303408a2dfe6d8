#include "pki/pkcs12/pkcs12_message.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "asn1/der_reader.h"
#include "asn1/tag_access.h"
#include "crypto/ec/ec_private_key.h"
#include "crypto/hash/hash_function.h"
#include "crypto/hash/mac_key.h"
#include "crypto/provider/algorithm_constants.h"
#include "pki/keys/ec_key_material.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/pbe/pkcs5_pbe.h"
#include "pki/pkcs12/derivations_ahead.h"
#include "pki/pkcs7/pkcs7_content.h"
#include "pki/x509/algorithm_identifier.h"
#include "util/errors.h"
#include "util/oid.h"

namespace tessary {

namespace {

const ByteArray& BagOid(int kind) {
    static const ByteArray oids[] = {
        TextToOid("1.2.840.113549.1.12.10.1.1"),  // keyBag
        TextToOid("1.2.840.113549.1.12.10.1.2"),  // pkcs8ShroudedKeyBag
        TextToOid("1.2.840.113549.1.12.10.1.3"),  // certBag
        TextToOid("1.2.840.113549.1.12.10.1.4"),  // crlBag
    };
    return oids[kind];
}
enum { kKeyBag, kShroudedKeyBag, kCertBag, kCRLBag };

const ByteArray& OidX509Certificate() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.22.1");
    return oid;
}
const ByteArray& OidX509CRL() {
    static const ByteArray oid = TextToOid("1.2.840.113549.1.9.23.1");
    return oid;
}

// Modulus and public exponent of a DER RSAPrivateKey: a SEQUENCE of 4 to 9 primitive
// INTEGERs, the first the single byte 00.
bool ReadRSAPrivateKeyPublicPart(ByteView key, ByteArray& modulus, ByteArray& exponent) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, key)) return false;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (seq == nullptr || seq->Count() < 4 || seq->Count() > 9) return false;
    for (int i = 0; i < seq->Count(); ++i)
        if (tags::Primitive(seq, i, tags::INTEGER) == nullptr) return false;
    if (tags::Primitive(seq, 0, tags::INTEGER)->Content() != ByteArray{0}) return false;
    modulus = tags::Primitive(seq, 1, tags::INTEGER)->Content();
    exponent = tags::Primitive(seq, 2, tags::INTEGER)->Content();
    return true;
}

// Modulus and public exponent of the certificate's DER RSAPublicKey.
bool ReadRSAPublicKey(ByteView blob, ByteArray& modulus, ByteArray& exponent) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, blob)) return false;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    const auto* n = tags::Primitive(seq, 0, tags::INTEGER);
    const auto* e = tags::Primitive(seq, 1, tags::INTEGER);
    if (n == nullptr || e == nullptr) return false;
    modulus = n->Content();
    exponent = e->Content();
    return true;
}

// Big-endian numbers of a key and a certificate are taken as the same when their bytes are
// equal or one has exactly one extra leading 00; that is, when they are equal without their
// leading zero bytes and their counts of leading zeros differ by at most one. A number is
// indexed by the first part, with the count kept apart.
struct IndexedNumber {
    ByteView Digits;
    int LeadingZeros = 0;
};

IndexedNumber SplitNumber(const ByteArray& number) {
    size_t zeros = 0;
    while (zeros < number.size() && number[zeros] == 0) ++zeros;
    return {ByteView(number).subspan(zeros), static_cast<int>(zeros)};
}

// Modulus and exponent digits with the two leading-zero counts, as one table key.
std::string NumbersKey(const IndexedNumber& n, const IndexedNumber& e, int nZeros, int eZeros) {
    std::string key = std::to_string(nZeros) + ":" + std::to_string(eZeros) + ":" +
                      std::to_string(n.Digits.size()) + ":";
    key.append(reinterpret_cast<const char*>(n.Digits.data()), n.Digits.size());
    key.append(reinterpret_cast<const char*>(e.Digits.data()), e.Digits.size());
    return key;
}

bool IsRSA(int32_t alg) {
    return alg == certAlgRSAEncryption || alg == certAlgRSAPSS || alg == certAlgRSAOAEP;
}

// The value of a CertBag or CRLBag: SEQUENCE { type OID, [0] { OCTET STRING } }. invalid for
// another shape, unsupported for a type other than expected.
int ReadTypedBagValue(const TQoASN1ConstrainedTag& bag, const ByteArray& expected, int invalid,
                      int unsupported, ByteArray& der) {
    if (!bag.CheckType(tags::SEQUENCE, true) || bag.Count() != 2) return invalid;
    const auto* type = tags::Primitive(&bag, 0, tags::OBJECT_ID);
    const auto* value = tags::Constructed(&bag, 1, tags::CONTEXT_0);
    if (type == nullptr || value == nullptr) return invalid;
    if (type->Content() != expected) return unsupported;
    const auto* octets =
        value->Count() == 1 ? tags::Primitive(value, 0, tags::OCTET_STRING) : nullptr;
    if (octets == nullptr) return invalid;
    der = octets->Content();
    return 0;
}

// Whether decrypted bytes read as SafeContents: one SEQUENCE of constructed SEQUENCEs.
bool SafeContentsRead(ByteView bytes) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, bytes) || root.Count() != 1) return false;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (seq == nullptr) return false;
    for (int i = 0; i < seq->Count(); ++i)
        if (tags::Constructed(seq, i, tags::SEQUENCE) == nullptr) return false;
    return true;
}

// Whether decrypted bytes read as a PrivateKeyInfo: a SEQUENCE of three or four children
// that starts with the INTEGER 0.
bool PrivateKeyInfoReads(ByteView bytes) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, bytes) || root.Count() != 1) return false;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (seq == nullptr || seq->Count() < 3 || seq->Count() > 4) return false;
    const auto* version = tags::Primitive(seq, 0, tags::INTEGER);
    return version != nullptr && version->Content() == ByteArray{0};
}

// The names under which derivations started ahead are found again: every parameter that
// enters the derivation except the password, which is the same for the whole load.
std::string PKCS12DerivationName(ByteView salt, int id, size_t length, int32_t iterations,
                                 int32_t hash, bool terminator) {
    std::string name = "pkcs12:" + std::to_string(id) + ":" + std::to_string(length) + ":" +
                       std::to_string(iterations) + ":" + std::to_string(hash) + ":" +
                       (terminator ? "1:" : "0:");
    name.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    return name;
}

std::string PBES2DerivationName(ByteView oid, ByteView params) {
    std::string name = "pkcs5:" + std::to_string(oid.size()) + ":";
    name.append(reinterpret_cast<const char*>(oid.data()), oid.size());
    name.append(reinterpret_cast<const char*>(params.data()), params.size());
    return name;
}

}  // namespace

std::string PKCS12ErrorMessage(int code) {
    switch (code) {
        case PKCS12_ERROR_INVALID_ASN_DATA:
            return "Invalid ASN.1 sequence";
        case PKCS12_ERROR_NO_DATA:
            return "No data";
        case PKCS12_ERROR_INVALID_DATA:
            return "Invalid data";
        case PKCS12_ERROR_INVALID_VERSION:
            return "Invalid version";
        case PKCS12_ERROR_INVALID_CONTENT:
            return "Invalid content";
        case PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA:
            return "Invalid authenticated safe data";
        case PKCS12_ERROR_INVALID_MAC_DATA:
            return "Invalid MAC data";
        case PKCS12_ERROR_INVALID_SAFE_CONTENTS:
            return "Invalid safe contents";
        case PKCS12_ERROR_INVALID_SAFE_BAG:
            return "Invalid safe bag";
        case PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG:
            return "Shrowded key bag";
        case PKCS12_ERROR_UNKNOWN_PBE_ALGORITHM:
            return "invalid PBE algorithm";
        case PKCS12_ERROR_INTERNAL_ERROR:
            return "Internal error";
        case PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS:
            return "Invalid PBE algorithm";
        case PKCS12_ERROR_INVALID_CERT_BAG:
            return "Invalid certificate bag";
        case PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE:
            return "Unsupported certificate type";
        case PKCS12_ERROR_INVALID_PRIVATE_KEY:
            return "Invalid private key";
        case PKCS12_ERROR_INVALID_MAC:
            return "Invalid MAC";
        case PKCS12_ERROR_NO_CERTIFICATES:
            return "No certificates found";
        case PKCS12_ERROR_INVALID_PASSWORD:
            return "Invalid password";
        case PKCS12_ERROR_BUFFER_TOO_SMALL:
            return "Buffer too small";
        default:
            return FormatMessageText("PKCS#12 error #%d", {static_cast<long long>(code)});
    }
}

TQoPKCS12Message::~TQoPKCS12Message() { ClearContent(); }

void TQoPKCS12Message::SetPassword(std::string_view password) { FPassword = password; }

void TQoPKCS12Message::ClearContent() {
    // From the back: removing from the front would move the rest of the list every time.
    FCertificates.Clear();
    FCRLs.Clear();
    FPrivateKeys.clear();
    FPrivateKeyParams.clear();
    FPrivateKeyAlgorithms.clear();
    FKeyOfCertificate.clear();
}

std::vector<TQoPKCS12Message::TKvPasswordForm> TQoPKCS12Message::PasswordForms() const {
    if (!FPassword.empty() || !FUseEmptyPasswordWorkaround) return {{!FPassword.empty()}};
    // The form that reproduced the MAC goes first: the other one can pass the lenient padding
    // check of a decryption by chance.
    if (FMacForm == 1) return {{true}, {false}};
    return {{false}, {true}};
}

int TQoPKCS12Message::LoadFromBuffer(const void* buffer, int32_t size) {
    ClearContent();
    FIterations = 1;
    FMacForm = -1;
    FIterationsLeft = FMaxTotalIterations;
    FIterationLimitReached = false;
    if (buffer == nullptr || size <= 0 || size > asn1MaxBufferLength)
        return PKCS12_ERROR_INVALID_ASN_DATA;
    ByteView input(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size));
    TQoASN1ConstrainedTag root;
    int64_t read = -1;
    try {
        read = root.LoadFromBufferSingle(input.data(), static_cast<int64_t>(input.size()));
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return PKCS12_ERROR_INVALID_ASN_DATA;
    }
    if (read < 0) return PKCS12_ERROR_INVALID_ASN_DATA;
    if (root.Count() != 1) return PKCS12_ERROR_NO_DATA;
    const auto* pfx = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (pfx == nullptr || pfx->Count() < 2 || pfx->Count() > 3) return PKCS12_ERROR_INVALID_DATA;
    const auto* version = tags::Primitive(pfx, 0, tags::INTEGER);
    if (version == nullptr) return PKCS12_ERROR_INVALID_DATA;
    if (version->Content() != ByteArray{3}) return PKCS12_ERROR_INVALID_VERSION;
    const auto* authSafe = tags::Constructed(pfx, 1, tags::SEQUENCE);
    if (authSafe == nullptr) return PKCS12_ERROR_INVALID_DATA;

    ByteArray contentType, authenticatedSafe;
    const TQoASN1CustomTag* content = nullptr;
    if (SplitContentInfo(authSafe, contentType, content) != 0 || contentType != OidPKCS7Data() ||
        ReadDataContent(content, authenticatedSafe) != 0)
        return PKCS12_ERROR_INVALID_CONTENT;

    // The MAC is computed first, since it tells which password form the file was written
    // with; its verdict is given after the contents, whose errors (a wrong password shows as
    // a decryption failure) come first.
    int macResult = 0;
    if (pfx->Count() == 3) {
        const auto* macData = tags::AnyConstructed(pfx, 2);
        macResult = macData == nullptr ? PKCS12_ERROR_INVALID_DATA
                                       : ReadMacData(Asn1ReceivedBytes(*macData, input));
    }
    // The derivations of the MAC and of every bag run side by side; each reader below takes
    // its own when it comes to it, in the same order and with the same checks as before.
    TKvDerivationsAhead ahead;
    FAhead = &ahead;
    struct TKvForget {
        TKvDerivationsAhead*& Ahead;
        ~TKvForget() { Ahead = nullptr; }
    } forget{FAhead};
    StartDerivationsAhead(pfx->Count() == 3 && macResult == 0, authenticatedSafe);
    if (pfx->Count() == 3 && macResult == 0) macResult = CheckMAC(authenticatedSafe);
    const int result = ReadAuthenticatedSafe(authenticatedSafe);
    if (result != 0) return result;
    if (macResult != 0) return macResult;
    PairKeysWithCertificates();
    return 0;
}

int TQoPKCS12Message::ReadAuthenticatedSafe(ByteView bytes) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, bytes) || root.Count() != 1) return PKCS12_ERROR_INVALID_ASN_DATA;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (seq == nullptr) return PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
    for (int i = 0; i < seq->Count(); ++i) {
        const auto* info = tags::Constructed(seq, i, tags::SEQUENCE);
        if (info == nullptr) return PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
        ByteArray contentType;
        const TQoASN1CustomTag* content = nullptr;
        if (SplitContentInfo(info, contentType, content) != 0)
            return PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
        int result;
        if (contentType == OidPKCS7Data()) {
            ByteArray safeContents;
            if (ReadDataContent(content, safeContents) != 0)
                return PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
            result = ReadSafeContents(safeContents);
        } else if (contentType == OidPKCS7EncryptedData()) {
            TQoPKCS7EncryptedData encrypted;
            if (encrypted.LoadFromTag(content, bytes) != 0)
                return PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE_DATA;
            result = ReadEncryptedSafeContents(encrypted.EncryptionAlgorithm,
                                               encrypted.EncryptionAlgorithmParams,
                                               encrypted.EncryptedContent);
        } else {
            result = PKCS12_ERROR_INVALID_SAFE_CONTENTS;
        }
        if (result != 0) return result;
    }
    return 0;
}

int TQoPKCS12Message::ReadSafeContents(ByteView bytes) {
    TQoASN1ConstrainedTag root;
    if (!tags::LoadSingle(root, bytes) || root.Count() != 1)
        return PKCS12_ERROR_INVALID_SAFE_CONTENTS;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (seq == nullptr) return PKCS12_ERROR_INVALID_SAFE_CONTENTS;
    for (int i = 0; i < seq->Count(); ++i) {
        const auto* bag = tags::Constructed(seq, i, tags::SEQUENCE);
        if (bag == nullptr) return PKCS12_ERROR_INVALID_SAFE_CONTENTS;
        int result = ReadSafeBag(*bag, bytes);
        if (result != 0) return result;
    }
    return 0;
}

bool TQoPKCS12Message::Spend(int64_t iterations) {
    if (iterations > FIterationsLeft) {
        FIterationLimitReached = true;
        return false;
    }
    FIterationsLeft -= iterations;
    return true;
}

int TQoPKCS12Message::Decrypt(const ByteArray& algorithm, const ByteArray& params,
                              const ByteArray& ciphertext, int badParamsCode,
                              bool (*reads)(ByteView), SecureBytes& plaintext) {
    const int32_t scheme = OIDToPBEAlgorithm(algorithm);
    if (scheme == algUnknown) return PKCS12_ERROR_UNKNOWN_PBE_ALGORITHM;

    if (scheme == algPbes2 || IsPKCS5Scheme(scheme)) {
        // PBES1 and PBES2 take the password as its UTF-8 bytes; only one form exists.
        std::unique_ptr<TQoPKCS5PBE> pbe;
        try {
            pbe = std::make_unique<TQoPKCS5PBE>(algorithm, params);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            if (dynamic_cast<const EQoPKCS5IterationLimitError*>(&e)) FIterationLimitReached = true;
            return badParamsCode;
        }
        if (!Spend(pbe->IterationCount())) return badParamsCode;
        try {
            const auto derive = [&] { return pbe->DeriveDecryptionKey(PasswordBytes()); };
            const SecureBytes key =
                FAhead != nullptr ? FAhead->Take(PBES2DerivationName(algorithm, params), derive)
                                  : SecureBytes(derive());
            plaintext = SecureBytes(pbe->DecryptWithKey(ciphertext, key.View()));
            return 0;
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            return PKCS12_ERROR_INVALID_PASSWORD;
        }
    }

    ByteArray salt;
    int32_t iterations = 0;
    bool aboveLimit = false;
    if (!ReadPBEParameters(params, salt, iterations, &aboveLimit)) {
        FIterationLimitReached = aboveLimit;
        return badParamsCode;
    }
    int keySize = 0, ivSize = 0;
    if (!GetPBEKeyAndIVSizes(scheme, keySize, ivSize)) return PKCS12_ERROR_INTERNAL_ERROR;
    // A form whose output passes the padding check but does not read as the expected
    // structure was the wrong form; the next one is tried. When no output reads, the first
    // that decrypted is handed on, and reading it reports what is wrong.
    bool decrypted = false;
    for (const TKvPasswordForm& form : PasswordForms()) {
        if (!Spend(static_cast<int64_t>(iterations) * (ivSize > 0 ? 2 : 1))) return badParamsCode;
        SecureBytes key = DerivePKCS12Key(salt, 1, static_cast<size_t>(keySize), iterations,
                                          algSHA1, form.UseEmptyPasswordTerminator);
        SecureBytes iv = ivSize > 0
                             ? DerivePKCS12Key(salt, 2, static_cast<size_t>(ivSize), iterations,
                                               algSHA1, form.UseEmptyPasswordTerminator)
                             : SecureBytes();
        SecureBytes out;
        if (!DecryptPBEData(scheme, ciphertext, key.View(), iv.View(), out)) continue;
        if (reads(out.View())) {
            plaintext = std::move(out);
            return 0;
        }
        if (!decrypted) plaintext = std::move(out);
        decrypted = true;
    }
    return decrypted ? 0 : PKCS12_ERROR_INVALID_PASSWORD;
}

int TQoPKCS12Message::ReadEncryptedSafeContents(const ByteArray& algorithm, const ByteArray& params,
                                                const ByteArray& ciphertext) {
    SecureBytes plaintext;
    int result = Decrypt(algorithm, params, ciphertext, PKCS12_ERROR_INVALID_PBE_ALGORITHM_PARAMS,
                         SafeContentsRead, plaintext);
    if (result != 0) return result;
    return ReadSafeContents(plaintext.View()) == 0 ? 0 : PKCS12_ERROR_INVALID_PASSWORD;
}

int TQoPKCS12Message::ReadSafeBag(const TQoASN1ConstrainedTag& bag, ByteView source) {
    if (bag.Count() < 2 || bag.Count() > 3) return PKCS12_ERROR_INVALID_SAFE_BAG;
    const auto* bagId = tags::Primitive(&bag, 0, tags::OBJECT_ID);
    const auto* value = tags::Constructed(&bag, 1, tags::CONTEXT_0);
    if (bagId == nullptr || value == nullptr) return PKCS12_ERROR_INVALID_SAFE_BAG;
    const ByteArray id = bagId->Content();
    int kind = -1;
    for (int k = kKeyBag; k <= kCRLBag; ++k)
        if (id == BagOid(k)) kind = k;
    if (kind < 0) return 0;  // secret bags, nested safe contents and others are skipped
    if (value->Count() != 1) return PKCS12_ERROR_INVALID_SAFE_BAG;
    const auto* inner = tags::AnyConstructed(value, 0);
    if (inner == nullptr) return PKCS12_ERROR_INVALID_SAFE_BAG;
    switch (kind) {
        case kKeyBag: {
            // The key as received, not a copy written anew from the tree.
            const auto offset = static_cast<uint64_t>(inner->TagOffset());
            const auto size = static_cast<uint64_t>(inner->TagSize());
            if (offset > source.size() || size > source.size() - offset)
                return PKCS12_ERROR_INVALID_SAFE_BAG;
            return ReadPrivateKeyInfo(source.subspan(offset, size));
        }
        case kShroudedKeyBag:
            return ReadShroudedKeyBag(*inner, source);
        case kCertBag:
            return ReadCertBag(*inner);
        default:
            return ReadCRLBag(*inner);
    }
}

int TQoPKCS12Message::ReadShroudedKeyBag(const TQoASN1ConstrainedTag& info, ByteView source) {
    if (!info.CheckType(tags::SEQUENCE, true) || info.Count() != 2)
        return PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG;
    const auto* encrypted = tags::Primitive(&info, 1, tags::OCTET_STRING);
    ByteArray algorithm, params;
    if (encrypted == nullptr ||
        SplitAlgorithmIdentifier(Asn1ReceivedBytes(*info.GetField(0), source), algorithm, params) !=
            0)
        return PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG;
    SecureBytes plaintext;
    int result = Decrypt(algorithm, params, encrypted->Content(),
                         PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG, PrivateKeyInfoReads, plaintext);
    if (result != 0) return result;
    return ReadPrivateKeyInfo(plaintext.View());
}

int TQoPKCS12Message::ReadPrivateKeyInfo(ByteView bytes) {
    TQoASN1ConstrainedTag root;
    try {
        if (bytes.empty() ||
            root.LoadFromBufferSingle(bytes.data(), static_cast<int64_t>(bytes.size())) < 0)
            return PKCS12_ERROR_INVALID_PASSWORD;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return PKCS12_ERROR_INVALID_PASSWORD;
    }
    if (root.Count() != 1) return PKCS12_ERROR_INVALID_PRIVATE_KEY;
    const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
    if (seq == nullptr || seq->Count() < 3 || seq->Count() > 4)
        return PKCS12_ERROR_INVALID_PRIVATE_KEY;
    const auto* version = tags::Primitive(seq, 0, tags::INTEGER);
    if (version == nullptr || version->Content() != ByteArray{0})
        return PKCS12_ERROR_INVALID_PRIVATE_KEY;
    ByteArray algorithm, params;
    if (SplitAlgorithmIdentifier(Asn1ReceivedBytes(*seq->GetField(1), bytes), algorithm, params) !=
        0)
        return PKCS7_ERROR_INVALID_ALGORITHM;
    const auto* key = tags::Primitive(seq, 2, tags::OCTET_STRING);
    if (key == nullptr) return PKCS12_ERROR_INVALID_PRIVATE_KEY;
    FPrivateKeys.emplace_back(key->Content());
    FPrivateKeyParams.push_back(params);
    FPrivateKeyAlgorithms.push_back(algorithm);
    return 0;
}

int TQoPKCS12Message::ReadCertBag(const TQoASN1ConstrainedTag& bag) {
    ByteArray der;
    if (int result = ReadTypedBagValue(bag, OidX509Certificate(), PKCS12_ERROR_INVALID_CERT_BAG,
                                       PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE, der);
        result != 0)
        return result;
    // Parsed once and kept: the storage takes the object itself.
    auto certificate = std::make_unique<TQoX509Certificate>();
    certificate->SetCryptoProviderManager(FCryptoProviderManager);
    certificate->LoadFromBuffer(der);
    FCertificates.Adopt(std::move(certificate));
    return 0;
}

int TQoPKCS12Message::ReadCRLBag(const TQoASN1ConstrainedTag& bag) {
    ByteArray der;
    if (int result = ReadTypedBagValue(bag, OidX509CRL(), PKCS12_ERROR_INVALID_CRL_BAG,
                                       PKCS12_ERROR_UNSUPPORTED_CRL_TYPE, der);
        result != 0)
        return result;
    FCRLs.Add(der);  // a CRL that does not parse is skipped
    return 0;
}

int TQoPKCS12Message::ReadMacData(ByteView macData) {
    std::optional<ByteView> count;
    try {
        // MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER
        // DEFAULT 1 }, in the BER a PFX may use.
        TQoDerReader input(macData, arBER);
        const TKvAsn1Element mac = input.Next();
        input.ExpectEnd();
        if (!mac.Constructed) return PKCS12_ERROR_INVALID_MAC_DATA;
        TQoDerReader fields = input.Children(mac);
        TQoDerReader digestInfo = fields.ReadConstructed(asn1tag::Sequence);
        if (SplitAlgorithmIdentifier(digestInfo.Next().Raw, FDigestAlgorithm,
                                     FDigestAlgorithmParams) != 0)
            return PKCS12_ERROR_INVALID_MAC_DATA;
        const ByteView digest = digestInfo.ReadOctetString();
        digestInfo.ExpectEnd();
        const ByteView salt = fields.ReadOctetString();
        if (!fields.AtEnd()) count = fields.Next(asn1tag::Integer).Content;
        fields.ExpectEnd();
        FDigest.assign(digest.begin(), digest.end());
        FSalt.assign(salt.begin(), salt.end());
    } catch (const EQoASN1Error&) {
        return PKCS12_ERROR_INVALID_MAC_DATA;
    }
    FIterations = count ? ReadIterationCount(*count) : 1;
    if (FIterations <= 0) {
        FIterationLimitReached = IterationCountAboveLimit(*count);
        return PKCS12_ERROR_INVALID_MAC_DATA;
    }
    return 0;
}

int32_t TQoPKCS12Message::MacHash() const {
    // The MAC uses the digest MacData names, with a key as long as that digest.
    const int32_t hash = OIDToDigestAlgorithm(FDigestAlgorithm);
    const bool computed = hash == algSHA1 || hash == algSHA224 || hash == algSHA256 ||
                          hash == algSHA384 || hash == algSHA512;
    return computed && DigestToHMACAlgorithm(hash) != algUnknown && DigestBitLength(hash) > 0
               ? hash
               : algUnknown;
}

int TQoPKCS12Message::CheckMAC(ByteView authenticatedSafe) {
    const int32_t hash = MacHash();
    if (hash == algUnknown) return PKCS12_ERROR_INVALID_MAC;
    const int32_t hmac = DigestToHMACAlgorithm(hash);
    const int bits = DigestBitLength(hash);
    for (const TKvPasswordForm& form : PasswordForms()) {
        if (!Spend(FIterations)) return PKCS12_ERROR_INVALID_MAC_DATA;
        SecureBytes key(DerivePKCS12Key(FSalt, 3, static_cast<size_t>(bits / 8), FIterations, hash,
                                        form.UseEmptyPasswordTerminator));
        TQoHMACKeyMaterial macKey(nullptr, FCryptoProviderManager);
        macKey.SetKey(key.View());
        ByteArray mac = TQoHashFunction::Hash(hmac, &macKey, authenticatedSafe.data(),
                                              authenticatedSafe.size());
        if (mac.size() == FDigest.size() && mac == FDigest) {
            FMacForm = form.UseEmptyPasswordTerminator ? 1 : 0;
            return 0;
        }
    }
    return PKCS12_ERROR_INVALID_MAC;
}

ByteView TQoPKCS12Message::PasswordBytes() const {
    return ByteView(reinterpret_cast<const uint8_t*>(FPassword.data()), FPassword.size());
}

SecureBytes TQoPKCS12Message::DerivePKCS12Key(ByteView salt, int id, size_t length,
                                              int32_t iterations, int32_t hash,
                                              bool useEmptyPasswordTerminator) {
    const auto derive = [&] {
        return DeriveKeyPKCS12(FPassword, salt, id, length, iterations, hash,
                               useEmptyPasswordTerminator);
    };
    if (FAhead == nullptr) return SecureBytes(derive());
    return FAhead->Take(
        PKCS12DerivationName(salt, id, length, iterations, hash, useEmptyPasswordTerminator),
        derive);
}

void TQoPKCS12Message::OfferAhead(const std::string& name, int64_t iterations, int64_t& budget,
                                  std::function<ByteArray()> work) {
    // More than a handful gain nothing on common machines; what is over is derived in turn.
    constexpr size_t kMaxDerivationsAhead = 6;
    if (FAhead == nullptr || FAhead->Running() >= kMaxDerivationsAhead || iterations > budget)
        return;
    budget -= iterations;
    FAhead->Start(name, std::move(work));
}

void TQoPKCS12Message::OfferDecryptionAhead(const ByteArray& algorithm, const ByteArray& params,
                                            int64_t& budget) {
    const int32_t scheme = OIDToPBEAlgorithm(algorithm);
    if (scheme == algPbes2) {
        std::shared_ptr<const TQoPKCS5PBE> pbe;
        try {
            pbe = std::make_shared<const TQoPKCS5PBE>(algorithm, params);
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            return;  // the reader reports the parameters when it comes to them
        }
        OfferAhead(PBES2DerivationName(algorithm, params), pbe->IterationCount(), budget,
                   [this, pbe] { return pbe->DeriveDecryptionKey(PasswordBytes()); });
        return;
    }
    // The PKCS#12 schemes with one password form only: with two, the MAC decides the order.
    if (scheme == algUnknown || IsPKCS5Scheme(scheme) || PasswordForms().size() != 1) return;
    ByteArray salt;
    int32_t iterations = 0;
    int keySize = 0, ivSize = 0;
    if (!ReadPBEParameters(params, salt, iterations) ||
        !GetPBEKeyAndIVSizes(scheme, keySize, ivSize))
        return;
    const bool terminator = PasswordForms().front().UseEmptyPasswordTerminator;
    for (const std::pair<int, int>& part : {std::pair{1, keySize}, std::pair{2, ivSize}}) {
        const int id = part.first;
        if (part.second <= 0) continue;
        const auto length = static_cast<size_t>(part.second);
        OfferAhead(PKCS12DerivationName(salt, id, length, iterations, algSHA1, terminator),
                   iterations, budget, [this, salt, id, length, iterations, terminator] {
                       return DeriveKeyPKCS12(FPassword, salt, id, length, iterations, algSHA1,
                                              terminator);
                   });
    }
}

void TQoPKCS12Message::StartDerivationsAhead(bool withMac, ByteView authenticatedSafe) {
    // Never more than the load may spend: what runs ahead is counted against the same budget
    // the readers spend from, so a file cannot buy more work this way.
    int64_t budget = FIterationsLeft;
    if (withMac && MacHash() != algUnknown && PasswordForms().size() == 1) {
        const int32_t hash = MacHash();
        const auto length = static_cast<size_t>(DigestBitLength(hash) / 8);
        const bool terminator = PasswordForms().front().UseEmptyPasswordTerminator;
        OfferAhead(
            PKCS12DerivationName(FSalt, 3, length, FIterations, hash, terminator), FIterations,
            budget, [this, salt = FSalt, iterations = FIterations, length, hash, terminator] {
                return DeriveKeyPKCS12(FPassword, salt, 3, length, iterations, hash, terminator);
            });
    }
    try {
        TQoASN1ConstrainedTag root;
        if (!tags::LoadSingle(root, authenticatedSafe)) return;
        const auto* seq = tags::Constructed(&root, 0, tags::SEQUENCE);
        for (int i = 0; seq != nullptr && i < seq->Count(); ++i) {
            ByteArray contentType;
            const TQoASN1CustomTag* content = nullptr;
            const auto* info = tags::Constructed(seq, i, tags::SEQUENCE);
            if (info == nullptr || SplitContentInfo(info, contentType, content) != 0) return;
            if (contentType == OidPKCS7EncryptedData()) {
                TQoPKCS7EncryptedData encrypted;
                if (encrypted.LoadFromTag(content, authenticatedSafe) != 0) return;
                OfferDecryptionAhead(encrypted.EncryptionAlgorithm,
                                     encrypted.EncryptionAlgorithmParams, budget);
                continue;
            }
            ByteArray safeContents;
            if (contentType != OidPKCS7Data() || ReadDataContent(content, safeContents) != 0)
                return;
            TQoASN1ConstrainedTag bagsRoot;
            if (!tags::LoadSingle(bagsRoot, safeContents)) return;
            const auto* bags = tags::Constructed(&bagsRoot, 0, tags::SEQUENCE);
            for (int b = 0; bags != nullptr && b < bags->Count(); ++b) {
                const auto* bag = tags::Constructed(bags, b, tags::SEQUENCE);
                const auto* id = tags::Primitive(bag, 0, tags::OBJECT_ID);
                const auto* value = tags::Constructed(bag, 1, tags::CONTEXT_0);
                if (id == nullptr || value == nullptr || id->Content() != BagOid(kShroudedKeyBag))
                    continue;
                const auto* shrouded = tags::Constructed(value, 0, tags::SEQUENCE);
                ByteArray algorithm, params;
                if (shrouded == nullptr || shrouded->Count() != 2 ||
                    SplitAlgorithmIdentifier(
                        Asn1ReceivedBytes(*shrouded->GetField(0), safeContents), algorithm,
                        params) != 0)
                    continue;
                OfferDecryptionAhead(algorithm, params, budget);
            }
        }
    } catch (const std::exception& e) {
        // Only a head start: the readers meet the same bytes and say what is wrong.
        if (ExceptionFilter().HandleException(e)) throw;
    }
}

// An EC certificate takes the first EC key in file order whose d·G is its public point. The
// points of the keys are computed once, on the first EC certificate, into a table.
size_t TQoPKCS12Message::FindECKey(const TQoX509Certificate& certificate,
                                   TKvECKeyTable& table) const {
    const auto* material = dynamic_cast<const TQoECKeyMaterial*>(certificate.KeyMaterial());
    if (material == nullptr || !material->PublicKey()) return FPrivateKeys.size();
    if (!table.Built) {
        table.Built = true;
        for (size_t k = 0; k < FPrivateKeys.size(); ++k) {
            if (!SameBytes(FPrivateKeyAlgorithms[k], OID_EC_PUBLIC_KEY)) continue;
            TKvECPrivateKey key;
            if (ReadECPrivateKey(FPrivateKeys[k].View(), key) != 0) continue;
            uint8_t tagId = 0;
            const TKvECCurve named = ECCurveFromOID(Asn1ParseSimple(FPrivateKeyParams[k], tagId));
            const TKvECCurve curve = key.Curve != eccUnknown ? key.Curve : named;
            if (curve == eccUnknown || (named != eccUnknown && named != curve)) continue;
            ByteArray point;
            if (ECPublicFromPrivate(curve, key.D.View(), point) != 0) continue;
            point.insert(point.begin(), static_cast<uint8_t>(curve));
            table.Points.emplace(std::string(point.begin(), point.end()), k);
        }
    }
    ByteArray point = material->SavePublic();
    point.insert(point.begin(), static_cast<uint8_t>(material->Curve()));
    const auto hit = table.Points.find(std::string(point.begin(), point.end()));
    return hit != table.Points.end() ? hit->second : FPrivateKeys.size();
}

void TQoPKCS12Message::PairKeysWithCertificates() {
    // Every key is read once and entered in a table by its public numbers (the first key
    // wins), so that a file with many keys and certificates pairs them in linear time. An RSA
    // certificate takes the first key in file order whose modulus and exponent are the same
    // numbers as its own; a GOST certificate takes the first key.
    std::unordered_map<std::string, size_t> keysByNumbers;
    for (size_t k = 0; k < FPrivateKeys.size(); ++k) {
        ByteArray modulus, exponent;
        if (!ReadRSAPrivateKeyPublicPart(FPrivateKeys[k].View(), modulus, exponent)) continue;
        const IndexedNumber n = SplitNumber(modulus), e = SplitNumber(exponent);
        keysByNumbers.emplace(NumbersKey(n, e, n.LeadingZeros, e.LeadingZeros), k);
    }
    TKvECKeyTable ecKeys;
    for (int c = 0; c < FCertificates.Count(); ++c) {
        TQoX509Certificate* certificate =
            const_cast<TQoX509Certificate*>(FCertificates.GetCertificates(c));
        const int32_t alg = certificate->PublicKeyAlgorithm();
        size_t chosen = FPrivateKeys.size();
        if (IsRSA(alg)) {
            ByteArray modulus, exponent;
            if (!ReadRSAPublicKey(certificate->GetPublicKeyBlob(), modulus, exponent)) continue;
            const IndexedNumber n = SplitNumber(modulus), e = SplitNumber(exponent);
            for (int dn = -1; dn <= 1; ++dn)
                for (int de = -1; de <= 1; ++de) {
                    const auto hit = keysByNumbers.find(
                        NumbersKey(n, e, n.LeadingZeros + dn, e.LeadingZeros + de));
                    if (hit != keysByNumbers.end()) chosen = std::min(chosen, hit->second);
                }
        } else if (alg == certAlgEC) {
            chosen = FindECKey(*certificate, ecKeys);
        } else if (alg == certAlgGOST94 || alg == certAlgGOST2001) {
            chosen = 0;
        }
        if (chosen >= FPrivateKeys.size()) continue;
        const SecureBytes& key = FPrivateKeys[chosen];
        certificate->LoadKeyFromBuffer(key.data(), static_cast<int32_t>(key.size()));
        FKeyOfCertificate[certificate] = chosen;
    }
}

TKvPfxContents TQoPKCS12Message::TakeContents(int index) {
    TKvPfxContents contents;
    contents.Certificate = FCertificates.Take(index);
    if (contents.Certificate == nullptr) return contents;
    if (const auto paired = FKeyOfCertificate.find(contents.Certificate.get());
        paired != FKeyOfCertificate.end())
        contents.Key = TQoPrivateSigningKey::FromPrivateKey(
            *contents.Certificate, FPrivateKeyAlgorithms[paired->second],
            FPrivateKeyParams[paired->second], FPrivateKeys[paired->second]);
    // The key lives in the signing key alone; the certificate handed out is the public part.
    if (TQoPublicKeyMaterial* material = contents.Certificate->KeyMaterial())
        material->ClearSecret();
    // From the back, then turned round: taking from the front moves the rest every time.
    while (FCertificates.Count() > 0)
        contents.Others.push_back(FCertificates.Take(FCertificates.Count() - 1));
    std::reverse(contents.Others.begin(), contents.Others.end());
    FKeyOfCertificate.clear();
    return contents;
}

const TQoX509Certificate* ChooseCertificateFromPFX(TQoMemoryCertStorage& storage) {
    const int count = storage.Count();
    if (count == 0) return nullptr;
    if (count == 1) return storage.GetCertificates(0);
    if (storage.ChainCount() > 0) return storage.GetCertificates(storage.GetChain(0));
    for (int i = 0; i < count; ++i)
        if (storage.GetCertificates(i)->PrivateKeyExists()) return storage.GetCertificates(i);
    // The first certificate whose subject is the issuer of no stored certificate, with the
    // issuer names gathered in a table instead of a search of the storage per certificate.
    std::unordered_set<std::string> issuers;
    for (int i = 0; i < count; ++i)
        issuers.insert(RDNMatchKey(storage.GetCertificates(i)->IssuerRDN(), true));
    for (int i = 0; i < count; ++i)
        if (!issuers.contains(RDNMatchKey(storage.GetCertificates(i)->SubjectRDN(), true)))
            return storage.GetCertificates(i);
    return storage.GetCertificates(0);
}

}  // namespace tessary
