#include "pki/pbe/password_based_encryption.h"

#include <algorithm>
#include <cstring>

#include "asn1/asn1_tree.h"
#include "asn1/der_reader.h"
#include "crypto/hash/hash_chain.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/symmetric/symmetric_crypto.h"
#include "util/errors.h"
#include "util/secure_memory.h"
#include "util/text.h"

namespace tessary {
namespace {

// Digest length u and block length v of the hashes the derivation runs on.
bool HashSizes(int hashAlgorithm, size_t& u, size_t& v) {
    switch (hashAlgorithm) {
        case algMD5:
            u = 16, v = 64;
            return true;
        case algSHA1:
            u = 20, v = 64;
            return true;
        case algSHA224:
            u = 28, v = 64;
            return true;
        case algSHA256:
            u = 32, v = 64;
            return true;
        case algSHA384:
            u = 48, v = 128;
            return true;
        case algSHA512:
            u = 64, v = 128;
            return true;
        default:
            return false;
    }
}

// source repeated and cut to the next multiple of v bytes.
void AppendRepeated(SecureByteVector& out, ByteView source, size_t v) {
    if (source.empty()) return;
    const size_t total = (source.size() + v - 1) / v * v;
    for (size_t i = 0; i < total; ++i) out.push_back(source[i % source.size()]);
}

}  // namespace

int32_t ReadIterationCount(ByteView content) {
    if (content.empty() || content.size() > 4 || (content[0] & 0x80) != 0) return -1;
    int32_t count = 0;
    for (uint8_t b : content) count = count << 8 | b;
    return count >= 1 && count <= pbeMaxIterationCount ? count : -1;
}

bool IterationCountAboveLimit(ByteView content) {
    if (content.empty() || (content[0] & 0x80) != 0) return false;
    size_t first = 0;
    while (first < content.size() && content[first] == 0) ++first;
    if (content.size() - first > 4) return true;
    uint64_t count = 0;
    for (size_t i = first; i < content.size(); ++i) count = count << 8 | content[i];
    return count > static_cast<uint64_t>(pbeMaxIterationCount);
}

bool ReadPBEParameters(ByteView params, ByteArray& salt, int32_t& iterations, bool* aboveLimit) {
    salt.clear();
    iterations = 0;
    if (aboveLimit) *aboveLimit = false;
    ByteView saltView, count;
    try {
        // From a PFX, so BER; the one SEQUENCE and nothing after it.
        TQoDerReader input(params, arBER);
        TQoDerReader seq = input.ReadConstructed(asn1tag::Sequence);
        input.ExpectEnd();
        saltView = seq.ReadOctetString();
        count = seq.Next(asn1tag::Integer).Content;
        seq.ExpectEnd();
    } catch (const EQoASN1Error&) {
        return false;
    }
    const int32_t n = ReadIterationCount(count);
    if (n <= 0) {
        if (aboveLimit) *aboveLimit = IterationCountAboveLimit(count);
        return false;
    }
    salt.assign(saltView.begin(), saltView.end());
    iterations = n;
    return true;
}

bool GetPBEKeyAndIVSizes(int algorithm, int& keySize, int& ivSize) {
    switch (algorithm) {
        case algPbeSHA1RC4128:
            keySize = 16, ivSize = 0;
            return true;
        case algPbeSHA1RC440:
            keySize = 5, ivSize = 0;
            return true;
        case algPbeSHA13DES:
            keySize = 24, ivSize = 8;
            return true;
        case algPbeSHA1RC2128:
            keySize = 16, ivSize = 8;
            return true;
        case algPbeSHA1RC240:
            keySize = 5, ivSize = 8;
            return true;
        default:
            return false;
    }
}

ByteArray DeriveKeyPKCS12(std::u16string_view password, ByteView salt, int id, size_t length,
                          int iterations, int hashAlgorithm, bool useEmptyPasswordTerminator) {
    size_t u = 0, v = 0;
    if (!HashSizes(hashAlgorithm, u, v)) return {};

    SecureBytes passwordBytes;
    passwordBytes.Bytes().reserve(password.size() * 2 + 2);
    for (char16_t ch : password) {
        passwordBytes.Bytes().push_back(static_cast<uint8_t>(ch >> 8));
        passwordBytes.Bytes().push_back(static_cast<uint8_t>(ch));
    }
    passwordBytes.Bytes().push_back(0);
    passwordBytes.Bytes().push_back(0);

    SecureBytes i;
    AppendRepeated(i.Bytes(), salt, v);
    if (!password.empty())
        AppendRepeated(i.Bytes(), passwordBytes.View(), v);
    else if (useEmptyPasswordTerminator)
        i.Bytes().insert(i.Bytes().end(), v, 0);

    SecureBytes output;
    SecureBytes input(ByteArray(v, static_cast<uint8_t>(id)));
    SecureBytes b{ByteArray(v)};
    SecureBytes a{ByteArray(u)};
    while (output.size() < length) {
        input.Bytes().resize(v);
        input.Bytes().insert(input.Bytes().end(), i.Bytes().begin(), i.Bytes().end());
        // A = H^iterations(D || I), run on one digest state: per-link objects would cost more
        // than the links themselves.
        if (HashChain(hashAlgorithm, input.View(), std::max(iterations, 1), a.data()) != u)
            return {};
        for (size_t k = 0; k < v; ++k) b.Bytes()[k] = a.Bytes()[k % u];
        // Each v-byte block of I becomes (block + B + 1) mod 2^(8v), big-endian.
        for (size_t block = 0; block < i.size(); block += v) {
            unsigned carry = 1;
            for (size_t k = v; k-- > 0;) {
                carry += i.Bytes()[block + k] + b.Bytes()[k];
                i.Bytes()[block + k] = static_cast<uint8_t>(carry);
                carry >>= 8;
            }
        }
        output.Bytes().insert(output.Bytes().end(), a.Bytes().begin(), a.Bytes().end());
    }
    output.resize(length);
    return output.ToByteArray();
}

ByteArray DeriveKeyPKCS12(std::string_view password, ByteView salt, int id, size_t length,
                          int iterations, int hashAlgorithm, bool useEmptyPasswordTerminator) {
    return DeriveKeyPKCS12(SecureUtf8ToUtf16(password), salt, id, length, iterations, hashAlgorithm,
                           useEmptyPasswordTerminator);
}

bool IsPKCS5Scheme(int algorithm) {
    return algorithm >= algPbeMD2DES && algorithm <= algPbeSHA1RC2;
}

bool DecryptPBEData(int algorithm, ByteView ciphertext, ByteView key, ByteView iv, uint8_t* output,
                    int32_t& outputSize) {
    if (output == nullptr || outputSize < 0 || static_cast<size_t>(outputSize) < ciphertext.size())
        return false;
    SecureBytes plain;
    if (!DecryptPBEData(algorithm, ciphertext, key, iv, plain)) return false;
    if (!plain.empty()) std::memcpy(output, plain.data(), plain.size());
    outputSize = static_cast<int32_t>(plain.size());
    return true;
}

bool DecryptPBEData(int algorithm, ByteView ciphertext, ByteView key, ByteView iv,
                    SecureBytes& output) {
    int cipher = 0;
    switch (algorithm) {
        case algPbeSHA1RC4128:
        case algPbeSHA1RC440:
            cipher = algRC4;
            break;
        case algPbeSHA13DES:
            cipher = alg3DES;
            break;
        case algPbeSHA1RC2128:
        case algPbeSHA1RC240:
            cipher = algRC2;
            break;
        default:
            return false;
    }
    const int code = CatchToCode(1, [&] {
        auto crypto = TQoSymmetricCryptoFactory::CreateInstance(cipher, cmCBC);
        crypto->SetPadding(cipher == algRC4 ? cpNone : cpPKCS5);
        TQoSymmetricKeyMaterial km(key, iv);
        crypto->SetKeyMaterial(&km);
        output = SecureBytes(crypto->Decrypt(ciphertext));
    });
    return code == 0;
}

}  // namespace tessary
