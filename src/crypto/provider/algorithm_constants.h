// Algorithm constants (the alg* numbering that selects code), certificate algorithm identifiers
// (the certAlg* numbering of signature and key types) and every map between them and OIDs.
// OIDs are ByteArray DER content octets (no tag, no length); compare them with SameBytes.
#pragma once

#include <cstdint>

#include "util/byte_array.h"
#include "util/oid.h"

namespace tessary {

// Both numberings travel in this type; identifiers (< 0x7000) never overlap constants.
using TKvAlgorithm = int32_t;

// ---- Algorithm constants: bits 8..30 give the class ----
constexpr TKvAlgorithm algUnknown = 0x7FFF;

// Symmetric ciphers (0x70xx).
constexpr TKvAlgorithm algRC4 = 0x7001;
constexpr TKvAlgorithm algDES = 0x7002;
constexpr TKvAlgorithm alg3DES = 0x7003;
constexpr TKvAlgorithm algRC2 = 0x7004;
constexpr TKvAlgorithm algAES128 = 0x7005;
constexpr TKvAlgorithm algAES192 = 0x7006;
constexpr TKvAlgorithm algAES256 = 0x7007;
constexpr TKvAlgorithm algBlowfish = 0x7008;
constexpr TKvAlgorithm algTwofish = 0x7009;
constexpr TKvAlgorithm algCAST128 = 0x700A;
constexpr TKvAlgorithm algIDEA = 0x700B;
constexpr TKvAlgorithm algSerpent128 = 0x700C;
constexpr TKvAlgorithm algSerpent192 = 0x700D;
constexpr TKvAlgorithm algSerpent256 = 0x700E;
constexpr TKvAlgorithm algCamellia128 = 0x700F;
constexpr TKvAlgorithm algCamellia192 = 0x7010;
constexpr TKvAlgorithm algCamellia256 = 0x7011;
constexpr TKvAlgorithm algSEED = 0x7012;
constexpr TKvAlgorithm algGOST28147 = 0x7013;
constexpr TKvAlgorithm algChaCha20 = 0x7014;
constexpr TKvAlgorithm algRabbit = 0x7015;
constexpr TKvAlgorithm algIdentity = 0x7016;  // the no-op cipher
// Generic symmetric key type: a symmetric key is created with it before a cipher is chosen.
constexpr TKvAlgorithm algSymmetricKey = 0x7022;

// Digests (0x71xx).
constexpr TKvAlgorithm algSHA1 = 0x7101;
constexpr TKvAlgorithm algMD5 = 0x7102;
constexpr TKvAlgorithm algMD2 = 0x7103;
constexpr TKvAlgorithm algSHA256 = 0x7104;
constexpr TKvAlgorithm algSHA384 = 0x7105;
constexpr TKvAlgorithm algSHA512 = 0x7106;
constexpr TKvAlgorithm algSHA224 = 0x7107;
constexpr TKvAlgorithm algMD4 = 0x7108;
constexpr TKvAlgorithm algRIPEMD160 = 0x7109;
constexpr TKvAlgorithm algCRC32 = 0x710A;
constexpr TKvAlgorithm algSSL3 = 0x710B;  // MD5 || SHA-1
constexpr TKvAlgorithm algGOST3411 = 0x710C;
constexpr TKvAlgorithm algWhirlpool = 0x710D;
constexpr TKvAlgorithm algPoly1305 = 0x710E;

// Password-based encryption schemes (0x72xx).
constexpr TKvAlgorithm algPbeSHA1RC4128 = 0x7201;
constexpr TKvAlgorithm algPbeSHA1RC440 = 0x7202;
constexpr TKvAlgorithm algPbeSHA13DES = 0x7203;
constexpr TKvAlgorithm algPbeSHA1RC2128 = 0x7204;
constexpr TKvAlgorithm algPbeSHA1RC240 = 0x7205;
constexpr TKvAlgorithm algPbeMD2DES = 0x7221;
constexpr TKvAlgorithm algPbeMD2RC2 = 0x7222;
constexpr TKvAlgorithm algPbeMD5DES = 0x7223;
constexpr TKvAlgorithm algPbeMD5RC2 = 0x7224;
constexpr TKvAlgorithm algPbeSHA1DES = 0x7225;
constexpr TKvAlgorithm algPbeSHA1RC2 = 0x7226;
constexpr TKvAlgorithm algPbes2 = 0x7242;
constexpr TKvAlgorithm algPbkdf2 = 0x7252;

// MACs (0x73xx).
constexpr TKvAlgorithm algHMACSHA1 = 0x7301;
constexpr TKvAlgorithm algHMACSHA224 = 0x7302;
constexpr TKvAlgorithm algHMACSHA256 = 0x7303;
constexpr TKvAlgorithm algHMACSHA384 = 0x7304;
constexpr TKvAlgorithm algHMACSHA512 = 0x7305;
constexpr TKvAlgorithm algHMACMD5 = 0x7306;
constexpr TKvAlgorithm algHMACRIPEMD160 = 0x7307;
constexpr TKvAlgorithm algHMAC = 0x7308;  // the key type of every HMAC key
constexpr TKvAlgorithm algUMAC32 = 0x7310;
constexpr TKvAlgorithm algUMAC64 = 0x7311;
constexpr TKvAlgorithm algUMAC96 = 0x7312;
constexpr TKvAlgorithm algUMAC128 = 0x7313;
constexpr TKvAlgorithm algGOSTIMIT = 0x7314;
constexpr TKvAlgorithm algMACPoly1305 = 0x7316;

// Public-key algorithms (0x74xx).
constexpr TKvAlgorithm algRSA = 0x7401;
constexpr TKvAlgorithm algDSA = 0x7402;
constexpr TKvAlgorithm algElgamal = 0x7403;
constexpr TKvAlgorithm algGOST94 = 0x7404;
constexpr TKvAlgorithm algEC = 0x7405;
constexpr TKvAlgorithm algECDSA = 0x7406;
constexpr TKvAlgorithm algDH = 0x7407;
constexpr TKvAlgorithm algECDH = 0x7409;
constexpr TKvAlgorithm algGOST2001 = 0x740A;

// ---- Certificate algorithm identifiers (signature algorithms and key types) ----
constexpr TKvAlgorithm certAlgRSAEncryption = 0;
constexpr TKvAlgorithm certAlgMD2RSA = 1;
constexpr TKvAlgorithm certAlgMD5RSA = 2;
constexpr TKvAlgorithm certAlgSHA1RSA = 3;
constexpr TKvAlgorithm certAlgDSA = 4;
constexpr TKvAlgorithm certAlgSHA1DSA = 5;
constexpr TKvAlgorithm certAlgDH = 6;
constexpr TKvAlgorithm certAlgSHA224RSA = 7;
constexpr TKvAlgorithm certAlgSHA256RSA = 8;
constexpr TKvAlgorithm certAlgSHA384RSA = 9;
constexpr TKvAlgorithm certAlgSHA512RSA = 10;
constexpr TKvAlgorithm certAlgRSAPSS = 11;
constexpr TKvAlgorithm certAlgRSAOAEP = 12;
constexpr TKvAlgorithm certAlgRIPEMD160RSA = 13;
constexpr TKvAlgorithm certAlgSHA1ECDSA = 15;
constexpr TKvAlgorithm certAlgRecommendedECDSA = 16;
constexpr TKvAlgorithm certAlgSHA224ECDSA = 17;
constexpr TKvAlgorithm certAlgSHA256ECDSA = 18;
constexpr TKvAlgorithm certAlgSHA384ECDSA = 19;
constexpr TKvAlgorithm certAlgSHA512ECDSA = 20;
constexpr TKvAlgorithm certAlgEC = 21;
constexpr TKvAlgorithm certAlgSpecifiedECDSA = 22;
constexpr TKvAlgorithm certAlgGOST94 = 23;
constexpr TKvAlgorithm certAlgGOST2001 = 24;
constexpr TKvAlgorithm certAlgGOST94GOST3411 = 25;
constexpr TKvAlgorithm certAlgGOST2001GOST3411 = 26;
constexpr TKvAlgorithm certAlgPlainSHA1ECDSA = 27;
constexpr TKvAlgorithm certAlgPlainSHA224ECDSA = 28;
constexpr TKvAlgorithm certAlgPlainSHA256ECDSA = 29;
constexpr TKvAlgorithm certAlgPlainSHA384ECDSA = 30;
constexpr TKvAlgorithm certAlgPlainSHA512ECDSA = 31;
constexpr TKvAlgorithm certAlgPlainRIPEMD160ECDSA = 32;
constexpr TKvAlgorithm certAlgWhirlpoolRSA = 33;
constexpr TKvAlgorithm certAlgSHA224DSA = 34;
constexpr TKvAlgorithm certAlgSHA256DSA = 35;
constexpr TKvAlgorithm certAlgMGF1 = 513;
constexpr TKvAlgorithm certAlgMGF1SHA1 = 514;
constexpr TKvAlgorithm certAlgMGF1SHA224 = 515;
constexpr TKvAlgorithm certAlgMGF1SHA256 = 516;
constexpr TKvAlgorithm certAlgMGF1SHA384 = 517;
constexpr TKvAlgorithm certAlgMGF1SHA512 = 518;
constexpr TKvAlgorithm certAlgMGF1RIPEMD160 = 519;
constexpr TKvAlgorithm certAlgMGF1Whirlpool = 520;

// ---- OID constants (content octets), built once during start-up ----
// Digests.
inline const ByteArray OID_SHA1 = TextToOid("1.3.14.3.2.26");
inline const ByteArray OID_MD5 = TextToOid("1.2.840.113549.2.5");
inline const ByteArray OID_MD2 = TextToOid("1.2.840.113549.2.2");
inline const ByteArray OID_MD4 = TextToOid("1.2.840.113549.2.4");
inline const ByteArray OID_SHA256 = TextToOid("2.16.840.1.101.3.4.2.1");
inline const ByteArray OID_SHA384 = TextToOid("2.16.840.1.101.3.4.2.2");
inline const ByteArray OID_SHA512 = TextToOid("2.16.840.1.101.3.4.2.3");
inline const ByteArray OID_SHA224 = TextToOid("2.16.840.1.101.3.4.2.4");
inline const ByteArray OID_RIPEMD160 = TextToOid("1.3.36.3.2.1");
inline const ByteArray OID_GOST3411 = TextToOid("1.2.643.2.2.9");
inline const ByteArray OID_WHIRLPOOL = TextToOid("1.0.10118.3.0.55");

// MACs.
inline const ByteArray OID_HMAC_SHA1 = TextToOid("1.3.6.1.5.5.8.1.2");
inline const ByteArray OID_HMAC_SHA1_RSADSI = TextToOid("1.2.840.113549.2.7");  // read only
inline const ByteArray OID_HMAC_SHA224 = TextToOid("1.3.6.1.5.5.8.1.8");
inline const ByteArray OID_HMAC_SHA256 = TextToOid("1.3.6.1.5.5.8.1.9");
inline const ByteArray OID_HMAC_SHA384 = TextToOid("1.3.6.1.5.5.8.1.10");
inline const ByteArray OID_HMAC_SHA512 = TextToOid("1.3.6.1.5.5.8.1.11");
inline const ByteArray OID_GOST_IMIT = TextToOid("1.2.643.2.2.22");

// Public keys and signatures.
inline const ByteArray OID_RSA_ENCRYPTION = TextToOid("1.2.840.113549.1.1.1");
inline const ByteArray OID_RSA_ENCRYPTION_X509 = TextToOid("2.5.8.1.1");   // read only
inline const ByteArray OID_RSA_TELETRUST = TextToOid("1.3.36.3.4.3.2.2");  // read only
inline const ByteArray OID_MD2_WITH_RSA = TextToOid("1.2.840.113549.1.1.2");
inline const ByteArray OID_MD5_WITH_RSA = TextToOid("1.2.840.113549.1.1.4");
inline const ByteArray OID_SHA1_WITH_RSA = TextToOid("1.2.840.113549.1.1.5");
inline const ByteArray OID_SHA1_WITH_RSA_OIW = TextToOid("1.3.14.3.2.29");  // read only
inline const ByteArray OID_RSAES_OAEP = TextToOid("1.2.840.113549.1.1.7");
inline const ByteArray OID_MGF1 = TextToOid("1.2.840.113549.1.1.8");
inline const ByteArray OID_RSASSA_PSS = TextToOid("1.2.840.113549.1.1.10");
inline const ByteArray OID_SHA256_WITH_RSA = TextToOid("1.2.840.113549.1.1.11");
inline const ByteArray OID_SHA384_WITH_RSA = TextToOid("1.2.840.113549.1.1.12");
inline const ByteArray OID_SHA512_WITH_RSA = TextToOid("1.2.840.113549.1.1.13");
inline const ByteArray OID_SHA224_WITH_RSA = TextToOid("1.2.840.113549.1.1.14");
inline const ByteArray OID_RIPEMD160_WITH_RSA = TextToOid("1.3.36.3.3.1.2");
inline const ByteArray OID_DSA = TextToOid("1.2.840.10040.4.1");
inline const ByteArray OID_DSA_OIW = TextToOid("1.3.14.3.2.12");  // read only
inline const ByteArray OID_SHA1_WITH_DSA = TextToOid("1.2.840.10040.4.3");
inline const ByteArray OID_SHA1_WITH_DSA_OIW = TextToOid("1.3.14.3.2.13");  // read only
inline const ByteArray OID_SHA224_WITH_DSA = TextToOid("2.16.840.1.101.3.4.3.1");
inline const ByteArray OID_SHA256_WITH_DSA = TextToOid("2.16.840.1.101.3.4.3.2");
inline const ByteArray OID_DH = TextToOid("1.2.840.10046.2.1");
inline const ByteArray OID_EC_PUBLIC_KEY = TextToOid("1.2.840.10045.2.1");
// The named curves of id-ecPublicKey parameters.
inline const ByteArray OID_EC_CURVE_P256 = TextToOid("1.2.840.10045.3.1.7");
inline const ByteArray OID_EC_CURVE_P384 = TextToOid("1.3.132.0.34");
inline const ByteArray OID_EC_CURVE_P521 = TextToOid("1.3.132.0.35");
inline const ByteArray OID_SHA1_WITH_ECDSA = TextToOid("1.2.840.10045.4.1");
inline const ByteArray OID_RECOMMENDED_ECDSA = TextToOid("1.2.840.10045.4.2");
inline const ByteArray OID_SPECIFIED_ECDSA = TextToOid("1.2.840.10045.4.3");
inline const ByteArray OID_SHA224_WITH_ECDSA = TextToOid("1.2.840.10045.4.3.1");
inline const ByteArray OID_SHA256_WITH_ECDSA = TextToOid("1.2.840.10045.4.3.2");
inline const ByteArray OID_SHA384_WITH_ECDSA = TextToOid("1.2.840.10045.4.3.3");
inline const ByteArray OID_SHA512_WITH_ECDSA = TextToOid("1.2.840.10045.4.3.4");
inline const ByteArray OID_PLAIN_SHA1_ECDSA = TextToOid("0.4.0.127.0.7.1.1.4.1.1");
inline const ByteArray OID_PLAIN_SHA224_ECDSA = TextToOid("0.4.0.127.0.7.1.1.4.1.2");
inline const ByteArray OID_PLAIN_SHA256_ECDSA = TextToOid("0.4.0.127.0.7.1.1.4.1.3");
inline const ByteArray OID_PLAIN_SHA384_ECDSA = TextToOid("0.4.0.127.0.7.1.1.4.1.4");
inline const ByteArray OID_PLAIN_SHA512_ECDSA = TextToOid("0.4.0.127.0.7.1.1.4.1.5");
inline const ByteArray OID_PLAIN_RIPEMD160_ECDSA = TextToOid("0.4.0.127.0.7.1.1.4.1.6");
inline const ByteArray OID_GOST_R3410_94 = TextToOid("1.2.643.2.2.20");
inline const ByteArray OID_GOST_R3410_2001 = TextToOid("1.2.643.2.2.19");
inline const ByteArray OID_GOST_R3411_94_WITH_3410_94 = TextToOid("1.2.643.2.2.4");
inline const ByteArray OID_GOST_R3411_94_WITH_3410_2001 = TextToOid("1.2.643.2.2.3");

// Symmetric ciphers.
inline const ByteArray OID_RC4 = TextToOid("1.2.840.113549.3.4");
inline const ByteArray OID_DES = TextToOid("1.3.14.3.2.7");
inline const ByteArray OID_3DES = TextToOid("1.2.840.113549.3.7");
inline const ByteArray OID_RC2 = TextToOid("1.2.840.113549.3.2");
inline const ByteArray OID_AES128 = TextToOid("2.16.840.1.101.3.4.1.2");
inline const ByteArray OID_AES192 = TextToOid("2.16.840.1.101.3.4.1.22");
inline const ByteArray OID_AES256 = TextToOid("2.16.840.1.101.3.4.1.42");
inline const ByteArray OID_BLOWFISH = TextToOid("1.3.6.1.4.1.3029.1.1.2");
inline const ByteArray OID_CAST128 = TextToOid("1.2.840.113533.7.66.10");
inline const ByteArray OID_CAMELLIA128 = TextToOid("1.2.392.200011.61.1.1.1.2");
inline const ByteArray OID_CAMELLIA192 = TextToOid("1.2.392.200011.61.1.1.1.3");
inline const ByteArray OID_CAMELLIA256 = TextToOid("1.2.392.200011.61.1.1.1.4");
inline const ByteArray OID_SERPENT128 = TextToOid("1.3.6.1.4.1.11591.13.2.2");
inline const ByteArray OID_SERPENT192 = TextToOid("1.3.6.1.4.1.11591.13.2.22");
inline const ByteArray OID_SERPENT256 = TextToOid("1.3.6.1.4.1.11591.13.2.42");
inline const ByteArray OID_GOST28147 = TextToOid("1.2.643.2.2.21");

// Password-based encryption.
inline const ByteArray OID_PBE_SHA1_RC4_128 = TextToOid("1.2.840.113549.1.12.1.1");
inline const ByteArray OID_PBE_SHA1_RC4_40 = TextToOid("1.2.840.113549.1.12.1.2");
inline const ByteArray OID_PBE_SHA1_3DES = TextToOid("1.2.840.113549.1.12.1.3");
inline const ByteArray OID_PBE_SHA1_RC2_128 = TextToOid("1.2.840.113549.1.12.1.5");
inline const ByteArray OID_PBE_SHA1_RC2_40 = TextToOid("1.2.840.113549.1.12.1.6");
inline const ByteArray OID_PBE_MD2_DES = TextToOid("1.2.840.113549.1.5.1");
inline const ByteArray OID_PBE_MD2_RC2 = TextToOid("1.2.840.113549.1.5.4");
inline const ByteArray OID_PBE_MD5_DES = TextToOid("1.2.840.113549.1.5.3");
inline const ByteArray OID_PBE_MD5_RC2 = TextToOid("1.2.840.113549.1.5.6");
inline const ByteArray OID_PBE_SHA1_DES = TextToOid("1.2.840.113549.1.5.10");
inline const ByteArray OID_PBE_SHA1_RC2 = TextToOid("1.2.840.113549.1.5.11");
inline const ByteArray OID_PBKDF2 = TextToOid("1.2.840.113549.1.5.12");
inline const ByteArray OID_PBES2 = TextToOid("1.2.840.113549.1.5.13");

// The engine's private identifiers: byte strings that no real OID encodes to.
inline const ByteArray OID_PRIVATE_SSL3 = BytesFromMemory("tessary:ssl3", 12);
inline const ByteArray OID_PRIVATE_POLY1305 = BytesFromMemory("tessary:poly1305", 16);
inline const ByteArray OID_PRIVATE_UMAC32 = BytesFromMemory("tessary:umac32", 14);
inline const ByteArray OID_PRIVATE_UMAC64 = BytesFromMemory("tessary:umac64", 14);
inline const ByteArray OID_PRIVATE_UMAC96 = BytesFromMemory("tessary:umac96", 14);
inline const ByteArray OID_PRIVATE_UMAC128 = BytesFromMemory("tessary:umac128", 15);
inline const ByteArray OID_PRIVATE_WHIRLPOOL_RSA = BytesFromMemory("tessary:whirlpool-rsa", 21);
inline const ByteArray OID_PRIVATE_MGF1_SHA1 = BytesFromMemory("tessary:mgf1-sha1", 17);
inline const ByteArray OID_PRIVATE_MGF1_SHA224 = BytesFromMemory("tessary:mgf1-sha224", 19);
inline const ByteArray OID_PRIVATE_MGF1_SHA256 = BytesFromMemory("tessary:mgf1-sha256", 19);
inline const ByteArray OID_PRIVATE_MGF1_SHA384 = BytesFromMemory("tessary:mgf1-sha384", 19);
inline const ByteArray OID_PRIVATE_MGF1_SHA512 = BytesFromMemory("tessary:mgf1-sha512", 19);
inline const ByteArray OID_PRIVATE_MGF1_RIPEMD160 = BytesFromMemory("tessary:mgf1-ripemd160", 22);
inline const ByteArray OID_PRIVATE_MGF1_WHIRLPOOL = BytesFromMemory("tessary:mgf1-whirlpool", 22);

// ---- Class tests (bits 8..30) ----
bool IsSymmetricConstant(TKvAlgorithm alg) noexcept;
bool IsDigestConstant(TKvAlgorithm alg) noexcept;
bool IsMACConstant(TKvAlgorithm alg) noexcept;
bool IsPublicKeyConstant(TKvAlgorithm alg) noexcept;

// Digest or MAC tag size in bits; -1 for constants the engine has no size for (MD4, Poly1305,
// everything that is not a digest or MAC).
int DigestBitLength(TKvAlgorithm alg) noexcept;
// The name system providers and signer commands are told a SHA digest by ("SHA1", "SHA224",
// "SHA256", "SHA384", "SHA512"); empty for every other constant.
const char* ShaDigestName(TKvAlgorithm alg) noexcept;

// Every function below is stateless and never raises. Maps to constants/identifiers answer
// algUnknown for what they do not know; maps to OIDs answer an empty array.

// The digest table both ways (no OID for algCRC32 and algSSL3).
TKvAlgorithm OIDToDigestAlgorithm(ByteView oid) noexcept;
ByteArray DigestAlgorithmToOID(TKvAlgorithm alg);

// Signature rows of the identifier table. SignatureAlgorithmToOID also takes algECDSA, and
// answers empty for 0, 4, 6, 21, 23 and 24 (their OIDs come from KeyAlgorithmToOID).
TKvAlgorithm OIDToSignatureAlgorithm(ByteView oid) noexcept;
ByteArray SignatureAlgorithmToOID(TKvAlgorithm id);

// Public-key types: OID to identifier (0, 4, 6, 11, 12, 21, 23, 24); KeyAlgorithmToOID also
// takes algRSA, algDSA, algDH, algEC and algECDH.
TKvAlgorithm OIDToKeyAlgorithm(ByteView oid) noexcept;
ByteArray KeyAlgorithmToOID(TKvAlgorithm alg);

// Digest of a signature identifier (algUnknown for rsaEncryption and other key types).
TKvAlgorithm SignatureToDigestAlgorithm(TKvAlgorithm id) noexcept;
// Public-key constant of a signature identifier: RSA, DSA and EC families fold into algRSA,
// algDSA, algEC; 0xFFFF gives algUnknown; anything else comes back unchanged.
TKvAlgorithm SignatureToKeyAlgorithm(TKvAlgorithm id) noexcept;

TKvAlgorithm DigestToHMACAlgorithm(TKvAlgorithm digest) noexcept;
TKvAlgorithm HMACToDigestAlgorithm(TKvAlgorithm mac) noexcept;
// Only for key identifier certAlgEC: SHA-1/224/256/384/512 give 15, 17, 18, 19, 20.
TKvAlgorithm DigestToECDSASignature(TKvAlgorithm keyId, TKvAlgorithm digest) noexcept;
// MGF1 over a digest: 514..520, anything else 513; back: 515..520 give their digest, anything
// else algSHA1.
TKvAlgorithm DigestToMGF1Id(TKvAlgorithm digest) noexcept;
TKvAlgorithm MGF1IdToDigest(TKvAlgorithm id) noexcept;

TKvAlgorithm OIDToPBEAlgorithm(ByteView oid) noexcept;
ByteArray PBEAlgorithmToOID(TKvAlgorithm alg);

// The general map used for every request made by OID (signature, key, MGF1, cipher, digest,
// MAC OIDs). foldSignatures passes the result through SignatureToKeyAlgorithm, so every RSA
// signature OID becomes algRSA.
TKvAlgorithm OIDToAlgorithm(ByteView oid, bool foldSignatures) noexcept;
// The reverse of the general map; values it does not own go to SignatureAlgorithmToOID.
ByteArray AlgorithmToOID(TKvAlgorithm alg);

}  // namespace tessary
