// Password-based encryption of the PKCS#12 family: the key derivation with its ID bytes and
// the pbeWithSHAAnd... schemes, used by the PFX reader for MACs and bags. The PKCS#5 family
// (PBES1, PBES2) is TQoPKCS5PBE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pki/pbe/pkcs5_pbe.h"
#include "util/byte_array.h"

namespace tessary {

// Iteration counts above this are refused by every reader of password-protected data: real
// files use 1 to 600,000, and a count chosen by an attacker must not buy minutes of hashing.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds stop far lower: under the sanitizers a genuine million-iteration file outlasts
// the fuzzer's timeout, and what the fuzzer must reach is the parsing around the hashing.
constexpr int32_t pbeMaxIterationCount = 20000;
#else
constexpr int32_t pbeMaxIterationCount = 10000000;
#endif

// The iteration count held by the content of an INTEGER, read exactly: 1 to
// pbeMaxIterationCount, or -1 for an empty, zero or negative value, more than four content
// octets, or a count above the limit.
int32_t ReadIterationCount(ByteView content);
// Whether the INTEGER content holds a positive count above pbeMaxIterationCount (of any
// length): a count refused for its size alone, which deserves its own message.
bool IterationCountAboveLimit(ByteView content);

// The salt and iteration count of SEQUENCE { salt OCTET STRING, iterations INTEGER }: the
// parameters of the pbeWithSHAAnd... schemes and of PBES1. params must hold that one SEQUENCE
// and nothing after it, its two fields must fill it exactly, the salt must be a primitive OCTET
// STRING and the count must pass ReadIterationCount. False (salt and iterations cleared)
// otherwise; each caller turns that into its own code. aboveLimit, when given, tells whether
// the count was refused for being above the limit.
bool ReadPBEParameters(ByteView params, ByteArray& salt, int32_t& iterations,
                       bool* aboveLimit = nullptr);

// Key and IV length in bytes of a pbeWithSHAAnd... scheme constant; false for any other.
bool GetPBEKeyAndIVSizes(int algorithm, int& keySize, int& ivSize);

// The key derivation with the password as a BMPString followed by two zero bytes. id is 1
// (key), 2 (IV) or 3 (MAC key). hashAlgorithm is algSHA1 or algMD5, or a SHA-2 digest for
// MAC keys of newer files (block size 64, or 128 for SHA-384/512); any other hash gives an
// empty result. An empty password contributes nothing unless useEmptyPasswordTerminator is
// set, in which case it contributes the terminator repeated over one block.
ByteArray DeriveKeyPKCS12(std::u16string_view password, ByteView salt, int id, size_t length,
                          int iterations, int hashAlgorithm, bool useEmptyPasswordTerminator);
// The same with the password as UTF-8 text.
ByteArray DeriveKeyPKCS12(std::string_view password, ByteView salt, int id, size_t length,
                          int iterations, int hashAlgorithm, bool useEmptyPasswordTerminator);

// True for the PBES1 scheme constants (algPbeMD2DES ... algPbeSHA1RC2).
bool IsPKCS5Scheme(int algorithm);

// Decrypts with the scheme's cipher: RC4 for the two RC4 schemes, Triple DES or RC2 in CBC
// with PKCS#5 padding for the others. output receives the plaintext. Returns false when the
// cipher rejects the key or the padding; errors the exception filter lets pass travel on.
bool DecryptPBEData(int algorithm, ByteView ciphertext, ByteView key, ByteView iv,
                    SecureBytes& output);
// The buffer form: output holds outputSize bytes (at least the ciphertext length); on
// success outputSize is set to the plaintext length.
bool DecryptPBEData(int algorithm, ByteView ciphertext, ByteView key, ByteView iv, uint8_t* output,
                    int32_t& outputSize);

}  // namespace tessary
