#include "crypto/provider/algorithm_constants.h"

#include <initializer_list>
#include <span>
#include <utility>

namespace tessary {

namespace {

struct Entry {
    TKvAlgorithm Alg;
    const ByteArray* Oid;
};

// Each map is a fixed list compared in order; the first equal entry wins.
using Table = std::span<const Entry>;
using Pair = std::pair<TKvAlgorithm, TKvAlgorithm>;

TKvAlgorithm FindByOid(Table table, ByteView oid) noexcept {
    if (oid.empty()) return algUnknown;
    for (const Entry& e : table)
        if (SameBytes(*e.Oid, oid)) return e.Alg;
    return algUnknown;
}

ByteArray FindByAlg(Table table, TKvAlgorithm alg) {
    for (const Entry& e : table)
        if (e.Alg == alg) return *e.Oid;
    return {};
}

TKvAlgorithm FindPair(std::span<const Pair> pairs, TKvAlgorithm value, bool reverse) noexcept {
    for (const auto& [a, b] : pairs) {
        if (!reverse && a == value) return b;
        if (reverse && b == value) return a;
    }
    return algUnknown;
}

Table DigestTable() {
    static const Entry kEntries[] = {{algSHA1, &OID_SHA1},
                                     {algMD5, &OID_MD5},
                                     {algMD2, &OID_MD2},
                                     {algSHA256, &OID_SHA256},
                                     {algSHA384, &OID_SHA384},
                                     {algSHA512, &OID_SHA512},
                                     {algSHA224, &OID_SHA224},
                                     {algMD4, &OID_MD4},
                                     {algRIPEMD160, &OID_RIPEMD160},
                                     {algGOST3411, &OID_GOST3411},
                                     {algWhirlpool, &OID_WHIRLPOOL},
                                     {algPoly1305, &OID_PRIVATE_POLY1305}};
    return kEntries;
}

// Reading order; the first OID of an identifier is also the one written.
Table SignatureTable() {
    static const Entry kEntries[] = {{certAlgRSAEncryption, &OID_RSA_ENCRYPTION},
                                     {certAlgMD2RSA, &OID_MD2_WITH_RSA},
                                     {certAlgMD5RSA, &OID_MD5_WITH_RSA},
                                     {certAlgSHA1RSA, &OID_SHA1_WITH_RSA},
                                     {certAlgSHA1RSA, &OID_SHA1_WITH_RSA_OIW},
                                     {certAlgDSA, &OID_DSA},
                                     {certAlgSHA1DSA, &OID_SHA1_WITH_DSA},
                                     {certAlgSHA1DSA, &OID_SHA1_WITH_DSA_OIW},
                                     {certAlgSHA224RSA, &OID_SHA224_WITH_RSA},
                                     {certAlgSHA256RSA, &OID_SHA256_WITH_RSA},
                                     {certAlgSHA384RSA, &OID_SHA384_WITH_RSA},
                                     {certAlgSHA512RSA, &OID_SHA512_WITH_RSA},
                                     {certAlgRSAPSS, &OID_RSASSA_PSS},
                                     {certAlgRSAOAEP, &OID_RSAES_OAEP},
                                     {certAlgRIPEMD160RSA, &OID_RIPEMD160_WITH_RSA},
                                     {certAlgSHA1ECDSA, &OID_SHA1_WITH_ECDSA},
                                     {certAlgRecommendedECDSA, &OID_RECOMMENDED_ECDSA},
                                     {certAlgSHA224ECDSA, &OID_SHA224_WITH_ECDSA},
                                     {certAlgSHA256ECDSA, &OID_SHA256_WITH_ECDSA},
                                     {certAlgSHA384ECDSA, &OID_SHA384_WITH_ECDSA},
                                     {certAlgSHA512ECDSA, &OID_SHA512_WITH_ECDSA},
                                     {certAlgSpecifiedECDSA, &OID_SPECIFIED_ECDSA},
                                     {certAlgGOST94GOST3411, &OID_GOST_R3411_94_WITH_3410_94},
                                     {certAlgGOST94GOST3411, &OID_GOST_R3410_94},
                                     {certAlgGOST2001GOST3411, &OID_GOST_R3411_94_WITH_3410_2001},
                                     {certAlgGOST2001GOST3411, &OID_GOST_R3410_2001},
                                     {certAlgPlainSHA1ECDSA, &OID_PLAIN_SHA1_ECDSA},
                                     {certAlgPlainSHA224ECDSA, &OID_PLAIN_SHA224_ECDSA},
                                     {certAlgPlainSHA256ECDSA, &OID_PLAIN_SHA256_ECDSA},
                                     {certAlgPlainSHA384ECDSA, &OID_PLAIN_SHA384_ECDSA},
                                     {certAlgPlainSHA512ECDSA, &OID_PLAIN_SHA512_ECDSA},
                                     {certAlgPlainRIPEMD160ECDSA, &OID_PLAIN_RIPEMD160_ECDSA},
                                     {certAlgWhirlpoolRSA, &OID_PRIVATE_WHIRLPOOL_RSA},
                                     {certAlgSHA224DSA, &OID_SHA224_WITH_DSA},
                                     {certAlgSHA256DSA, &OID_SHA256_WITH_DSA},
                                     {certAlgMGF1, &OID_MGF1},
                                     {certAlgMGF1SHA1, &OID_PRIVATE_MGF1_SHA1},
                                     {certAlgMGF1SHA224, &OID_PRIVATE_MGF1_SHA224},
                                     {certAlgMGF1SHA256, &OID_PRIVATE_MGF1_SHA256},
                                     {certAlgMGF1SHA384, &OID_PRIVATE_MGF1_SHA384},
                                     {certAlgMGF1SHA512, &OID_PRIVATE_MGF1_SHA512},
                                     {certAlgMGF1RIPEMD160, &OID_PRIVATE_MGF1_RIPEMD160},
                                     {certAlgMGF1Whirlpool, &OID_PRIVATE_MGF1_WHIRLPOOL}};
    return kEntries;
}

Table KeyTable() {
    static const Entry kEntries[] = {{certAlgRSAEncryption, &OID_RSA_ENCRYPTION},
                                     {certAlgRSAEncryption, &OID_RSA_ENCRYPTION_X509},
                                     {certAlgRSAEncryption, &OID_RSA_TELETRUST},
                                     {certAlgDSA, &OID_DSA},
                                     {certAlgDSA, &OID_DSA_OIW},
                                     {certAlgDH, &OID_DH},
                                     {certAlgRSAPSS, &OID_RSASSA_PSS},
                                     {certAlgRSAOAEP, &OID_RSAES_OAEP},
                                     {certAlgEC, &OID_EC_PUBLIC_KEY},
                                     {certAlgGOST94, &OID_GOST_R3410_94},
                                     {certAlgGOST2001, &OID_GOST_R3410_2001}};
    return kEntries;
}

Table SymmetricTable() {
    static const Entry kEntries[] = {{algRC4, &OID_RC4},
                                     {algDES, &OID_DES},
                                     {alg3DES, &OID_3DES},
                                     {algRC2, &OID_RC2},
                                     {algAES128, &OID_AES128},
                                     {algAES192, &OID_AES192},
                                     {algAES256, &OID_AES256},
                                     {algBlowfish, &OID_BLOWFISH},
                                     {algCAST128, &OID_CAST128},
                                     {algCamellia128, &OID_CAMELLIA128},
                                     {algCamellia192, &OID_CAMELLIA192},
                                     {algCamellia256, &OID_CAMELLIA256},
                                     {algSerpent128, &OID_SERPENT128},
                                     {algSerpent192, &OID_SERPENT192},
                                     {algSerpent256, &OID_SERPENT256}};
    return kEntries;
}

Table MacTable() {
    static const Entry kEntries[] = {
        {algHMACSHA1, &OID_HMAC_SHA1},      {algHMACSHA1, &OID_HMAC_SHA1_RSADSI},
        {algHMACSHA224, &OID_HMAC_SHA224},  {algHMACSHA256, &OID_HMAC_SHA256},
        {algHMACSHA384, &OID_HMAC_SHA384},  {algHMACSHA512, &OID_HMAC_SHA512},
        {algSSL3, &OID_PRIVATE_SSL3},       {algUMAC32, &OID_PRIVATE_UMAC32},
        {algUMAC64, &OID_PRIVATE_UMAC64},   {algUMAC96, &OID_PRIVATE_UMAC96},
        {algUMAC128, &OID_PRIVATE_UMAC128}, {algGOST28147, &OID_GOST28147},
        {algGOSTIMIT, &OID_GOST_IMIT}};
    return kEntries;
}

Table PbeTable() {
    static const Entry kEntries[] = {{algPbeSHA1RC4128, &OID_PBE_SHA1_RC4_128},
                                     {algPbeSHA1RC440, &OID_PBE_SHA1_RC4_40},
                                     {algPbeSHA13DES, &OID_PBE_SHA1_3DES},
                                     {algPbeSHA1RC2128, &OID_PBE_SHA1_RC2_128},
                                     {algPbeSHA1RC240, &OID_PBE_SHA1_RC2_40},
                                     {algPbeMD2DES, &OID_PBE_MD2_DES},
                                     {algPbeMD2RC2, &OID_PBE_MD2_RC2},
                                     {algPbeMD5DES, &OID_PBE_MD5_DES},
                                     {algPbeMD5RC2, &OID_PBE_MD5_RC2},
                                     {algPbeSHA1DES, &OID_PBE_SHA1_DES},
                                     {algPbeSHA1RC2, &OID_PBE_SHA1_RC2},
                                     {algPbes2, &OID_PBES2},
                                     {algPbkdf2, &OID_PBKDF2}};
    return kEntries;
}

// The signature and key part of the general map, in its testing order.
Table GeneralSignatureTable() {
    static const Entry kEntries[] = {{certAlgRSAEncryption, &OID_RSA_ENCRYPTION},
                                     {certAlgMD5RSA, &OID_MD5_WITH_RSA},
                                     {certAlgSHA1RSA, &OID_SHA1_WITH_RSA},
                                     {certAlgSHA1RSA, &OID_SHA1_WITH_RSA_OIW},
                                     {certAlgSHA224RSA, &OID_SHA224_WITH_RSA},
                                     {certAlgSHA256RSA, &OID_SHA256_WITH_RSA},
                                     {certAlgSHA384RSA, &OID_SHA384_WITH_RSA},
                                     {certAlgSHA512RSA, &OID_SHA512_WITH_RSA},
                                     {certAlgRIPEMD160RSA, &OID_RIPEMD160_WITH_RSA},
                                     {certAlgRIPEMD160RSA, &OID_RSA_TELETRUST},
                                     {certAlgDSA, &OID_DSA},
                                     {certAlgSHA1DSA, &OID_SHA1_WITH_DSA},
                                     {certAlgSHA224DSA, &OID_SHA224_WITH_DSA},
                                     {certAlgSHA256DSA, &OID_SHA256_WITH_DSA},
                                     {certAlgSHA1ECDSA, &OID_SHA1_WITH_ECDSA},
                                     {certAlgRecommendedECDSA, &OID_RECOMMENDED_ECDSA},
                                     {certAlgSHA224ECDSA, &OID_SHA224_WITH_ECDSA},
                                     {certAlgSHA256ECDSA, &OID_SHA256_WITH_ECDSA},
                                     {certAlgSHA384ECDSA, &OID_SHA384_WITH_ECDSA},
                                     {certAlgSHA512ECDSA, &OID_SHA512_WITH_ECDSA},
                                     {certAlgPlainSHA1ECDSA, &OID_PLAIN_SHA1_ECDSA},
                                     {certAlgPlainSHA224ECDSA, &OID_PLAIN_SHA224_ECDSA},
                                     {certAlgPlainSHA256ECDSA, &OID_PLAIN_SHA256_ECDSA},
                                     {certAlgPlainSHA384ECDSA, &OID_PLAIN_SHA384_ECDSA},
                                     {certAlgPlainSHA512ECDSA, &OID_PLAIN_SHA512_ECDSA},
                                     {certAlgPlainRIPEMD160ECDSA, &OID_PLAIN_RIPEMD160_ECDSA},
                                     {certAlgRSAPSS, &OID_RSASSA_PSS},
                                     {certAlgDH, &OID_DH},
                                     {certAlgMGF1, &OID_MGF1},
                                     {certAlgMGF1SHA1, &OID_PRIVATE_MGF1_SHA1},
                                     {certAlgMGF1SHA224, &OID_PRIVATE_MGF1_SHA224},
                                     {certAlgMGF1SHA256, &OID_PRIVATE_MGF1_SHA256},
                                     {certAlgMGF1SHA384, &OID_PRIVATE_MGF1_SHA384},
                                     {certAlgMGF1SHA512, &OID_PRIVATE_MGF1_SHA512},
                                     {certAlgMGF1RIPEMD160, &OID_PRIVATE_MGF1_RIPEMD160},
                                     {certAlgMGF1Whirlpool, &OID_PRIVATE_MGF1_WHIRLPOOL}};
    return kEntries;
}

Table GeneralTailTable() {
    static const Entry kEntries[] = {{certAlgGOST94, &OID_GOST_R3410_94},
                                     {certAlgGOST2001, &OID_GOST_R3410_2001},
                                     {certAlgGOST94GOST3411, &OID_GOST_R3411_94_WITH_3410_94},
                                     {certAlgGOST2001, &OID_GOST_R3411_94_WITH_3410_2001},
                                     {certAlgWhirlpoolRSA, &OID_PRIVATE_WHIRLPOOL_RSA}};
    return kEntries;
}

// Public-key constants as AlgorithmToOID writes them.
Table PublicKeyWriteTable() {
    static const Entry kEntries[] = {{algRSA, &OID_RSA_ENCRYPTION},
                                     {algDSA, &OID_DSA},
                                     {algDH, &OID_DH},
                                     {algGOST94, &OID_GOST_R3410_94},
                                     {algECDSA, &OID_RECOMMENDED_ECDSA},
                                     {algGOST2001, &OID_GOST_R3410_2001}};
    return kEntries;
}

}  // namespace

bool IsSymmetricConstant(TKvAlgorithm alg) noexcept { return (alg & 0x7FFFFF00) == 0x7000; }
bool IsDigestConstant(TKvAlgorithm alg) noexcept { return (alg & 0x7FFFFF00) == 0x7100; }
bool IsMACConstant(TKvAlgorithm alg) noexcept { return (alg & 0x7FFFFF00) == 0x7300; }
bool IsPublicKeyConstant(TKvAlgorithm alg) noexcept { return (alg & 0x7FFFFF00) == 0x7400; }

const char* ShaDigestName(TKvAlgorithm alg) noexcept {
    switch (alg) {
        case algSHA1:
            return "SHA1";
        case algSHA224:
            return "SHA224";
        case algSHA256:
            return "SHA256";
        case algSHA384:
            return "SHA384";
        case algSHA512:
            return "SHA512";
        default:
            return "";
    }
}

int DigestBitLength(TKvAlgorithm alg) noexcept {
    switch (alg) {
        case algSHA1:
        case algRIPEMD160:
        case algHMACSHA1:
        case algHMACRIPEMD160:
            return 160;
        case algMD5:
        case algMD2:
        case algHMACMD5:
        case algUMAC128:
        case algMACPoly1305:
            return 128;
        case algSHA256:
        case algGOST3411:
        case algHMACSHA256:
            return 256;
        case algSHA384:
        case algHMACSHA384:
            return 384;
        case algSHA512:
        case algWhirlpool:
        case algHMACSHA512:
            return 512;
        case algSHA224:
        case algHMACSHA224:
            return 224;
        case algSSL3:
            return 288;
        case algUMAC96:
            return 96;
        case algUMAC64:
        case algGOSTIMIT:
            return 64;
        case algCRC32:
        case algUMAC32:
            return 32;
        default:
            return -1;
    }
}

TKvAlgorithm OIDToDigestAlgorithm(ByteView oid) noexcept { return FindByOid(DigestTable(), oid); }

ByteArray DigestAlgorithmToOID(TKvAlgorithm alg) { return FindByAlg(DigestTable(), alg); }

TKvAlgorithm OIDToSignatureAlgorithm(ByteView oid) noexcept {
    return FindByOid(SignatureTable(), oid);
}

ByteArray SignatureAlgorithmToOID(TKvAlgorithm id) {
    switch (id) {
        case certAlgRSAEncryption:
        case certAlgDSA:
        case certAlgDH:
        case certAlgEC:
        case certAlgGOST94:
        case certAlgGOST2001:
            return {};
        case algECDSA:
            return OID_RECOMMENDED_ECDSA;
        default:
            return FindByAlg(SignatureTable(), id);
    }
}

TKvAlgorithm OIDToKeyAlgorithm(ByteView oid) noexcept { return FindByOid(KeyTable(), oid); }

ByteArray KeyAlgorithmToOID(TKvAlgorithm alg) {
    switch (alg) {
        case algRSA:
            alg = certAlgRSAEncryption;
            break;
        case algDSA:
            alg = certAlgDSA;
            break;
        case algDH:
            alg = certAlgDH;
            break;
        case algEC:
        case algECDH:
            alg = certAlgEC;
            break;
        default:
            break;
    }
    return FindByAlg(KeyTable(), alg);
}

TKvAlgorithm SignatureToDigestAlgorithm(TKvAlgorithm id) noexcept {
    switch (id) {
        case certAlgMD2RSA:
            return algMD2;
        case certAlgMD5RSA:
            return algMD5;
        case certAlgSHA1RSA:
        case certAlgSHA1DSA:
        case certAlgSHA1ECDSA:
        case certAlgPlainSHA1ECDSA:
            return algSHA1;
        case certAlgSHA224RSA:
        case certAlgSHA224ECDSA:
        case certAlgPlainSHA224ECDSA:
        case certAlgSHA224DSA:
            return algSHA224;
        case certAlgSHA256RSA:
        case certAlgSHA256ECDSA:
        case certAlgPlainSHA256ECDSA:
        case certAlgSHA256DSA:
            return algSHA256;
        case certAlgSHA384RSA:
        case certAlgSHA384ECDSA:
        case certAlgPlainSHA384ECDSA:
            return algSHA384;
        case certAlgSHA512RSA:
        case certAlgSHA512ECDSA:
        case certAlgPlainSHA512ECDSA:
            return algSHA512;
        case certAlgRIPEMD160RSA:
        case certAlgPlainRIPEMD160ECDSA:
            return algRIPEMD160;
        case certAlgGOST94GOST3411:
        case certAlgGOST2001GOST3411:
            return algGOST3411;
        case certAlgWhirlpoolRSA:
            return algWhirlpool;
        default:
            if (id >= certAlgMGF1 && id <= certAlgMGF1Whirlpool) return MGF1IdToDigest(id);
            return algUnknown;
    }
}

TKvAlgorithm SignatureToKeyAlgorithm(TKvAlgorithm id) noexcept {
    switch (id) {
        case certAlgRSAEncryption:
        case certAlgMD5RSA:
        case certAlgSHA1RSA:
        case certAlgSHA224RSA:
        case certAlgSHA256RSA:
        case certAlgSHA384RSA:
        case certAlgSHA512RSA:
        case certAlgRSAPSS:
        case certAlgRSAOAEP:
        case certAlgRIPEMD160RSA:
        case certAlgWhirlpoolRSA:
            return algRSA;
        case certAlgDSA:
        case certAlgSHA1DSA:
        case certAlgSHA224DSA:
        case certAlgSHA256DSA:
            return algDSA;
        case 0xFFFF:
            return algUnknown;
        default:
            if (id >= certAlgSHA1ECDSA && id <= certAlgSpecifiedECDSA) return algEC;
            return id;
    }
}

namespace {
constexpr Pair kHmacPairs[] = {{algSHA1, algHMACSHA1},           {algMD5, algHMACMD5},
                               {algSHA256, algHMACSHA256},       {algSHA384, algHMACSHA384},
                               {algSHA512, algHMACSHA512},       {algSHA224, algHMACSHA224},
                               {algRIPEMD160, algHMACRIPEMD160}, {algPoly1305, algMACPoly1305}};
constexpr Pair kMgf1Pairs[] = {
    {algSHA1, certAlgMGF1SHA1},          {algSHA224, certAlgMGF1SHA224},
    {algSHA256, certAlgMGF1SHA256},      {algSHA384, certAlgMGF1SHA384},
    {algSHA512, certAlgMGF1SHA512},      {algRIPEMD160, certAlgMGF1RIPEMD160},
    {algWhirlpool, certAlgMGF1Whirlpool}};
}  // namespace

TKvAlgorithm DigestToHMACAlgorithm(TKvAlgorithm digest) noexcept {
    return FindPair(kHmacPairs, digest, false);
}

TKvAlgorithm HMACToDigestAlgorithm(TKvAlgorithm mac) noexcept {
    return FindPair(kHmacPairs, mac, true);
}

TKvAlgorithm DigestToECDSASignature(TKvAlgorithm keyId, TKvAlgorithm digest) noexcept {
    if (keyId != certAlgEC) return algUnknown;
    static constexpr Pair kPairs[] = {{algSHA1, certAlgSHA1ECDSA},
                                      {algSHA224, certAlgSHA224ECDSA},
                                      {algSHA256, certAlgSHA256ECDSA},
                                      {algSHA384, certAlgSHA384ECDSA},
                                      {algSHA512, certAlgSHA512ECDSA}};
    return FindPair(kPairs, digest, false);
}

TKvAlgorithm DigestToMGF1Id(TKvAlgorithm digest) noexcept {
    const TKvAlgorithm id = FindPair(kMgf1Pairs, digest, false);
    return id == algUnknown ? certAlgMGF1 : id;
}

TKvAlgorithm MGF1IdToDigest(TKvAlgorithm id) noexcept {
    const TKvAlgorithm digest = FindPair(kMgf1Pairs, id, true);
    return digest == algUnknown ? algSHA1 : digest;
}

TKvAlgorithm OIDToPBEAlgorithm(ByteView oid) noexcept { return FindByOid(PbeTable(), oid); }

ByteArray PBEAlgorithmToOID(TKvAlgorithm alg) { return FindByAlg(PbeTable(), alg); }

TKvAlgorithm OIDToAlgorithm(ByteView oid, bool foldSignatures) noexcept {
    TKvAlgorithm result = algUnknown;
    for (Table table : {GeneralSignatureTable(), SymmetricTable(), DigestTable(), MacTable(),
                        GeneralTailTable()}) {
        result = FindByOid(table, oid);
        if (result != algUnknown) break;
    }
    return foldSignatures ? SignatureToKeyAlgorithm(result) : result;
}

ByteArray AlgorithmToOID(TKvAlgorithm alg) {
    switch (alg) {
        case certAlgRSAEncryption:
            return OID_RSA_ENCRYPTION;
        case certAlgDSA:
            return OID_DSA;
        case certAlgDH:
            return OID_DH;
        case certAlgRIPEMD160RSA:
            return OID_RIPEMD160_WITH_RSA;
        default:
            break;
    }
    if (alg >= certAlgMGF1 && alg <= certAlgMGF1Whirlpool) return SignatureAlgorithmToOID(alg);
    for (Table table : {SymmetricTable(), DigestTable(), MacTable(), PublicKeyWriteTable()}) {
        // The SSL3 identifier is read by the general map but never written from it.
        if (alg == algSSL3) break;
        ByteArray oid = FindByAlg(table, alg);
        if (!oid.empty()) return oid;
    }
    return SignatureAlgorithmToOID(alg);
}

}  // namespace tessary
