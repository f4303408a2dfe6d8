#include "pki/pbe/pkcs5_pbe.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_reader.h"
#include "crypto/hash/hash_function.h"
#include "crypto/hash/hmac_midstate.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/symmetric/symmetric_crypto.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/x509/algorithm_identifier.h"
#include "util/errors.h"
#include "util/oid.h"
#include "util/text.h"

namespace tessary {
namespace {

constexpr int kUnsupportedCode = 7169;
constexpr int kRC2MaxKeyBits = 1024;

struct SchemeRow {
    const char* Oid;
    int Constant;
    int Hash;
    int Cipher;
};

// Row order matters: lookups return the first match.
const SchemeRow kSchemes[] = {
    {"1.2.840.113549.1.5.1", algPbeMD2DES, algMD2, algDES},
    {"1.2.840.113549.1.5.3", algPbeMD5DES, algMD5, algDES},
    {"1.2.840.113549.1.5.10", algPbeSHA1DES, algSHA1, algDES},
    {"1.2.840.113549.1.5.4", algPbeMD2RC2, algMD2, algRC2},
    {"1.2.840.113549.1.5.6", algPbeMD5RC2, algMD5, algRC2},
    {"1.2.840.113549.1.5.11", algPbeSHA1RC2, algSHA1, algRC2},
    {"1.2.840.113549.1.5.13", algPbes2, 0, 0},
};

struct PrfRow {
    const char* Oid;
    int Constant;
    size_t Size;
};

const PrfRow kPrfs[] = {
    {"1.2.840.113549.2.7", algHMACSHA1, 20},    {"1.2.840.113549.2.8", algHMACSHA224, 28},
    {"1.2.840.113549.2.9", algHMACSHA256, 32},  {"1.2.840.113549.2.10", algHMACSHA384, 48},
    {"1.2.840.113549.2.11", algHMACSHA512, 64},
};

struct CipherRow {
    const ByteArray& Oid;
    int Constant;
    size_t KeyLength;
};

const CipherRow* FindCipher(ByteView oid) {
    static const CipherRow rows[] = {
        {OID_DES, algDES, 8},        {OID_3DES, alg3DES, 24},     {OID_RC2, algRC2, 0},
        {OID_AES128, algAES128, 16}, {OID_AES192, algAES192, 24}, {OID_AES256, algAES256, 32},
    };
    for (const CipherRow& row : rows)
        if (SameBytes(row.Oid, oid)) return &row;
    return nullptr;
}

int FindScheme(ByteView oid) {
    const std::string text = OidToText(oid);
    for (size_t i = 0; i < std::size(kSchemes); ++i)
        if (text == kSchemes[i].Oid) return static_cast<int>(i);
    return -1;
}

[[noreturn]] void Unsupported(ByteView oid) {
    throw EQoPKCS5UnsupportedError(kUnsupportedCode, "Unsupported algorithm: %s", OidToText(oid));
}

[[noreturn]] void InvalidParameters() { throw EQoPKCS5InvalidParameterError("Invalid parameters"); }

[[noreturn]] void IterationsAboveLimit() {
    throw EQoPKCS5IterationLimitError("Iteration count above the limit");
}

// The children of the SEQUENCE at the start of der (the parameters come from a PFX, which
// may be BER; what follows the SEQUENCE is not read).
TQoDerReader SequenceIn(ByteView der) {
    TQoDerReader input(der, arBER);
    return input.ReadConstructed(asn1tag::Sequence);
}

// An AlgorithmIdentifier: its OID and its parameters as received (empty when absent).
struct TKvSchemePart {
    ByteView Oid;
    ByteView Params;
};

TKvSchemePart ReadAlgorithm(ByteView der) {
    TQoDerReader alg = SequenceIn(der);
    TKvSchemePart out{alg.ReadOid(), {}};
    if (!alg.AtEnd()) out.Params = alg.Next().Raw;
    alg.ExpectEnd();
    return out;
}

// A non-negative INTEGER of at most 31 bits; -1 otherwise.
int ReadCount(ByteView content) {
    if (content.empty() || (content[0] & 0x80)) return -1;
    const ByteArray value = StripLeadingZeroBytes(content);
    if (value.size() > 4 || (value.size() == 4 && (value[0] & 0x80))) return -1;
    int count = 0;
    for (uint8_t b : value) count = (count << 8) | b;
    return count;
}

}  // namespace

ByteArray DerivePBKDF2(int prf, ByteView password, ByteView salt, int iterations, size_t length) {
    TKvHMACMidstate mac(prf, password);
    const size_t size = mac.Size();
    SecureBytes out{ByteArray((length + size - 1) / size * size)};
    // u and the block being summed stay in these two buffers for every iteration.
    uint8_t u[64];
    for (uint32_t index = 1; (index - 1) * size < length; ++index) {
        const uint8_t counter[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8),
                                    uint8_t(index)};
        uint8_t* block = out.Bytes().data() + (index - 1) * size;
        mac.Mac(salt, ByteView(counter, sizeof counter), u);
        std::memcpy(block, u, size);
        if (iterations > 1) mac.MacChain(u, block, iterations - 1);
    }
    SecureWipe(u, sizeof u);
    out.Bytes().resize(length);
    return out.ToByteArray();
}

ByteArray DerivePBKDF1(int hashAlgorithm, ByteView password, ByteView salt, int iterations,
                       size_t length) {
    SecureBytes t(JoinBytes(password, salt));
    t = SecureBytes(TQoHashFunction::Hash(hashAlgorithm, t.View()));
    for (int n = 1; n < iterations; ++n)
        t = SecureBytes(TQoHashFunction::Hash(hashAlgorithm, t.View()));
    if (t.size() < length) throw EQoPKCS5InternalError("Digest too short");
    t.Bytes().resize(length);
    return t.ToByteArray();
}

TQoPKCS5PBE::TQoPKCS5PBE(ByteView oid, ByteView params) {
    FIndex = FindScheme(oid);
    if (FIndex < 0) Unsupported(oid);
    FEncryptionAlgorithm.assign(oid.begin(), oid.end());
    FEncryptionAlgorithmParams.assign(params.begin(), params.end());
    if (kSchemes[FIndex].Constant == algPbes2) {
        FVersion = pkcs5v2;
        FKeyDerivationFunction = algPbkdf2;
        ReadPBES2Params(params);
    } else {
        FVersion = pkcs5v1;
        FHashFunction = kSchemes[FIndex].Hash;
        FAlgorithm = kSchemes[FIndex].Cipher;
        FKeyLength = 8;
        ReadPBES1Params(params);
    }
}

TQoPKCS5PBE::~TQoPKCS5PBE() { SecureWipe(FIV); }

void TQoPKCS5PBE::ReadPBES1Params(ByteView params) {
    int32_t iterations = 0;
    bool aboveLimit = false;
    if (!ReadPBEParameters(params, FSalt, iterations, &aboveLimit) || FSalt.size() != 8)
        aboveLimit ? IterationsAboveLimit() : InvalidParameters();
    FIterationCount = iterations;
}

void TQoPKCS5PBE::ReadPBES2Params(ByteView params) {
    try {
        TQoDerReader seq = SequenceIn(params);
        const ByteView kdf = seq.Next(asn1tag::Sequence).Raw;
        const ByteView cipher = seq.Next(asn1tag::Sequence).Raw;
        seq.ExpectEnd();
        const TKvSchemePart kdfAlg = ReadAlgorithm(kdf);
        if (!SameBytes(kdfAlg.Oid, OID_PBKDF2)) Unsupported(kdfAlg.Oid);
        ReadPBKDF2Params(kdfAlg.Params);
        const TKvSchemePart cipherAlg = ReadAlgorithm(cipher);
        ReadCipherParams(cipherAlg.Oid, cipherAlg.Params);
    } catch (const EQoASN1Error&) {
        InvalidParameters();
    }
}

void TQoPKCS5PBE::ReadPBKDF2Params(ByteView params) {
    TQoDerReader kdf = SequenceIn(params);
    FSalt = CloneBytes(kdf.ReadOctetString());
    const ByteView count = kdf.Next(asn1tag::Integer).Content;
    FIterationCount = ReadIterationCount(count);
    if (FIterationCount <= 0)
        IterationCountAboveLimit(count) ? IterationsAboveLimit() : InvalidParameters();
    // The optional keyLength is read but the cipher's own key length decides.
    if (const auto keyLength = kdf.NextIf(asn1tag::Integer))
        if (ReadCount(keyLength->Content) < 0) InvalidParameters();
    FPseudoRandomFunction = algHMACSHA1;
    FPseudoRandomFunctionSize = 20;
    if (!kdf.AtEnd()) {
        const TKvSchemePart prf = ReadAlgorithm(kdf.Next(asn1tag::Sequence).Raw);
        if (!prf.Params.empty() && !SameBytes(prf.Params, ByteArray{0x05, 0x00}))
            InvalidParameters();
        const std::string text = OidToText(prf.Oid);
        const auto row =
            std::ranges::find_if(kPrfs, [&](const PrfRow& r) { return text == r.Oid; });
        if (row == std::end(kPrfs)) Unsupported(prf.Oid);
        FPseudoRandomFunction = row->Constant;
        FPseudoRandomFunctionSize = row->Size;
    }
    kdf.ExpectEnd();
}

void TQoPKCS5PBE::ReadCipherParams(ByteView cipherOid, ByteView params) {
    const CipherRow* cipher = FindCipher(cipherOid);
    if (cipher == nullptr) Unsupported(cipherOid);
    FSymmetricAlgorithm = CloneBytes(cipherOid);
    FAlgorithm = cipher->Constant;
    TQoDerReader ivInput(params, arBER);
    if (FAlgorithm != algRC2) {
        FIV = CloneBytes(ivInput.ReadOctetString());
        FKeyLength = cipher->KeyLength;
        return;
    }
    // RC2-CBC-Parameter: SEQUENCE { version INTEGER OPTIONAL, iv OCTET STRING }.
    TQoDerReader rc2 = ivInput.ReadConstructed(asn1tag::Sequence);
    int bits = 32;
    if (const auto version = rc2.NextIf(asn1tag::Integer)) {
        const int v = ReadCount(version->Content);
        if (v < 0) InvalidParameters();
        bits = v == 160 ? 40 : v == 120 ? 64 : v == 58 ? 128 : v;
        if (v < 256 && bits == v) InvalidParameters();
    }
    // Versions of 256 and above name the key size in bits; only sizes RC2 has (up to
    // 1024 bits) are taken, so that a parameter cannot ask for a key of megabytes.
    const ByteView iv = rc2.ReadOctetString();
    rc2.ExpectEnd();
    if (bits % 8 != 0 || bits > kRC2MaxKeyBits) InvalidParameters();
    FIV = CloneBytes(iv);
    FKeyLength = static_cast<size_t>(bits / 8);
}

ByteArray TQoPKCS5PBE::DeriveKeyBytes(ByteView password, size_t length) const {
    if (FVersion == pkcs5v2)
        return DerivePBKDF2(FPseudoRandomFunction, password, FSalt, FIterationCount, length);
    if (FSalt.size() != 8 || FIterationCount <= 0)
        throw EQoPKCS5InvalidParameterError("Invalid salt or iteration count");
    return DerivePBKDF1(FHashFunction, password, FSalt, FIterationCount, length);
}

ByteArray TQoPKCS5PBE::DeriveDecryptionKey(ByteView password) const {
    return DeriveKeyBytes(password, FVersion == pkcs5v2 ? FKeyLength : 16);
}

ByteArray TQoPKCS5PBE::DecryptWithKey(ByteView input, ByteView derived) const {
    SecureBytes key, iv;
    if (FVersion == pkcs5v2) {
        if (derived.size() != FKeyLength) throw EQoPKCS5InternalError("Derived key of wrong size");
        key = SecureBytes(derived);
        iv = SecureBytes(FIV);
    } else {
        if (derived.size() != 16) throw EQoPKCS5InternalError("Derived key of wrong size");
        key = SecureBytes(derived.first(8));
        iv = SecureBytes(derived.subspan(8));
    }
    auto crypto = TQoSymmetricCryptoFactory::CreateInstance(FAlgorithm, cmCBC);
    crypto->SetPadding(cpPKCS5);
    TQoSymmetricKeyMaterial km(key.View(), iv.View());
    crypto->SetKeyMaterial(&km);
    return crypto->Decrypt(input);
}

ByteArray TQoPKCS5PBE::Decrypt(ByteView input, ByteView password) {
    const SecureBytes derived(DeriveDecryptionKey(password));
    return DecryptWithKey(input, derived.View());
}

ByteArray TQoPKCS5PBE::Decrypt(ByteView input, std::string_view password) {
    return Decrypt(input,
                   ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()));
}

void TQoPKCS5PBE::Decrypt(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize,
                          ByteView password) {
    if (out == nullptr || outSize == 0) {
        outSize = inSize;
        return;
    }
    SecureBytes plain(Decrypt(ByteView(in, inSize), password));
    if (plain.size() > outSize) throw EQoPKCS5Error("Buffer too small");
    if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
    outSize = plain.size();
}

ByteArray TQoPKCS5PBE::PasswordBytes(std::u16string_view password) {
    ByteArray out(password.size());
    for (size_t i = 0; i < password.size(); ++i) out[i] = static_cast<uint8_t>(password[i]);
    return out;
}

ByteArray TQoPKCS5PBE::DeriveKey(std::string_view password, int bits) const {
    const ByteView bytes(reinterpret_cast<const uint8_t*>(password.data()), password.size());
    return DeriveKeyBytes(bytes, static_cast<size_t>((bits + 7) / 8));
}

bool TQoPKCS5PBE::IsAlgorithmSupported(int alg) {
    return std::ranges::any_of(kSchemes, [&](const SchemeRow& r) { return r.Constant == alg; });
}

bool TQoPKCS5PBE::IsAlgorithmSupported(ByteView oid) { return FindScheme(oid) >= 0; }

int TQoPKCS5PBE::GetAlgorithmByOID(ByteView oid) {
    const int index = FindScheme(oid);
    return index < 0 ? algUnknown : kSchemes[index].Constant;
}

bool TQoPKCS5PBE::IsPRFSupported(int alg) {
    return std::ranges::any_of(kPrfs, [&](const PrfRow& r) { return r.Constant == alg; });
}

void TQoPKCS5PBE::SetSalt(ByteView salt) { FSalt.assign(salt.begin(), salt.end()); }

void TQoPKCS5PBE::SetIterationCount(int count) { FIterationCount = count; }

void TQoPKCS5PBE::SetPseudoRandomFunction(int prf) {
    const auto row =
        std::ranges::find_if(kPrfs, [&](const PrfRow& r) { return r.Constant == prf; });
    if (row == std::end(kPrfs))
        throw EQoPKCS5UnsupportedError(kUnsupportedCode, "Unsupported pseudorandom function: %s",
                                       std::to_string(prf));
    FPseudoRandomFunction = row->Constant;
    FPseudoRandomFunctionSize = row->Size;
}

}  // namespace tessary
