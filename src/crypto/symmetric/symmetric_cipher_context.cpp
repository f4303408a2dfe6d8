// Built-in cipher contexts: key and IV checks, ECB and CBC chaining, and the padding rules.
// The padding check on decryption is deliberately lenient: only the pad length is checked.
#include "crypto/symmetric/symmetric_cipher_context.h"

#include <algorithm>
#include <cstring>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/symmetric/symmetric_aes.h"
#include "crypto/symmetric/symmetric_des.h"
#include "crypto/symmetric/symmetric_rc2.h"
#include "util/errors.h"

namespace tessary {
namespace {

bool IsAES(int algorithm) {
    return algorithm == algAES128 || algorithm == algAES192 || algorithm == algAES256;
}

[[noreturn]] void InvalidKeyMaterial() {
    throw EQoSymmetricCryptoError(kSymmetricErrorInvalidKeyMaterial, "Invalid key material");
}

[[noreturn]] void InvalidPadding() {
    throw EQoSymmetricCryptoError(kSymmetricErrorInvalidPadding,
                                  "Invalid symmetric cipher padding");
}

}  // namespace

bool TQoBuiltInSymmetricCryptoContext::IsAlgorithmSupported(int algorithm) {
    return algorithm == algRC4 || algorithm == algDES || algorithm == alg3DES ||
           algorithm == algRC2 || IsAES(algorithm);
}

// Both outputs stay untouched when the result is false, so a caller that ignores the result must
// preset them. A block length of 0 marks a stream cipher.
bool TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(int algorithm, int& keyLength,
                                                                    int& blockLength) {
    switch (algorithm) {
        case algRC4:
            keyLength = 16, blockLength = 0;
            return true;
        case algDES:
            keyLength = 8, blockLength = 8;
            return true;
        case alg3DES:
            keyLength = 24, blockLength = 8;
            return true;
        case algRC2:
            keyLength = 16, blockLength = 8;
            return true;
        case algAES128:
            keyLength = 16, blockLength = 16;
            return true;
        case algAES192:
            keyLength = 24, blockLength = 16;
            return true;
        case algAES256:
            keyLength = 32, blockLength = 16;
            return true;
        default:
            return false;
    }
}

TQoBuiltInSymmetricCryptoContext::TQoBuiltInSymmetricCryptoContext(int algorithm,
                                                                   TKvSymmetricCryptoMode mode)
    : FAlgorithm(algorithm), FMode(mode) {
    if (!IsAlgorithmSupported(algorithm))
        throw EQoSymmetricCryptoError(kSymmetricErrorUnsupportedAlgorithm,
                                      "Unsupported algorithm (%d)", algorithm);
    // FBlockSize stays 0 for RC4, and IsStreamCipher and the two size methods go by that zero.
    if (algorithm == algRC4) {
        FMode = cmDefault;
        return;
    }
    FBlockSize = IsAES(algorithm) ? 16 : 8;
    // Modes other than ECB and CBC get through here and are refused only by Init.
    if (FMode == cmDefault) FMode = cmCBC;
}

TQoBuiltInSymmetricCryptoContext::~TQoBuiltInSymmetricCryptoContext() = default;

void TQoBuiltInSymmetricCryptoContext::SetPadding(int padding) {
    if (padding < cpNone || padding > cpANSIX923)
        throw EQoSymmetricCryptoError(kSymmetricErrorInvalidPadding, "Unrecognized padding mode");
    FPadding = static_cast<TKvSymmetricCipherPadding>(padding);
}

void TQoBuiltInSymmetricCryptoContext::Init(bool encrypt, ByteView key, ByteView iv) {
    // Cleared first and set again as the last step, so after an Init that throws, Update and Final
    // raise instead of running on old state.
    FInitialized = false;
    FCipher.reset();
    FStream.reset();
    FTail = SecureBytes();
    FPadBytes = SecureBytes();
    FEncrypt = encrypt;

    if (FAlgorithm == algRC4) {
        if (key.empty() || key.size() > 32) InvalidKeyMaterial();
        FStream = std::make_unique<TQoRC4Cipher>(key);
        FStream->Skip(FSkip);
        FKeySize = key.size();
        FInitialized = true;
        return;
    }

    // Triple DES, RC2 and AES look at the IV length before the key.
    if (FAlgorithm != algDES && !iv.empty() && iv.size() != FBlockSize) InvalidKeyMaterial();
    // AES takes all three key lengths whichever AES constant was chosen; FKeySize therefore
    // records the real length.
    const bool keyOk = FAlgorithm == algDES    ? key.size() == 8
                       : FAlgorithm == alg3DES ? key.size() == 24
                       : FAlgorithm == algRC2
                           ? !key.empty() && key.size() <= 16
                           : key.size() == 16 || key.size() == 24 || key.size() == 32;
    if (!keyOk) InvalidKeyMaterial();
    // ECB may go without an IV, but one that is given must still fill a block. A wrong length gets
    // this far only for DES, so DES reports 88099 where the others have already raised 88070.
    if ((!iv.empty() && iv.size() != FBlockSize) || (iv.empty() && FMode != cmECB))
        throw EQoSymmetricCryptoError(kSymmetricErrorNoIV, "Required IV not set in key material");
    if (FMode != cmECB && FMode != cmCBC)
        throw EQoSymmetricCryptoError(kSymmetricErrorInvalidPadding,
                                      "Invalid cipher mode of operation");

    if (FAlgorithm == algDES)
        FCipher = std::make_unique<TQoDESCipher>(key);
    else if (FAlgorithm == alg3DES)
        FCipher = std::make_unique<TQo3DESCipher>(key);
    else if (FAlgorithm == algRC2)
        FCipher = std::make_unique<TQoRC2Cipher>(key, FEffectiveBits);
    else
        FCipher = std::make_unique<TQoAESCipher>(key);
    FKeySize = key.size();
    // The context needs its own copy, because ProcessBlocks overwrites the vector block by block
    // in CBC.
    FVector = SecureBytes(ByteArray(iv.begin(), iv.end()));
    FInitialized = true;
}

// Takes whole blocks only; in and out may be one buffer, as in Final. FVector carries the CBC
// chain on, so data split over several Update calls gives the same result as one call.
void TQoBuiltInSymmetricCryptoContext::ProcessBlocks(const uint8_t* in, uint8_t* out,
                                                     size_t blocks) {
    const size_t bs = FBlockSize;
    uint8_t* vector = FVector.data();
    uint8_t saved[16];
    for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
        if (FMode == cmECB) {
            FEncrypt ? FCipher->EncryptBlock(in, out) : FCipher->DecryptBlock(in, out);
        } else if (FEncrypt) {
            for (size_t i = 0; i < bs; ++i) out[i] = in[i] ^ vector[i];
            FCipher->EncryptBlock(out, out);
            std::memcpy(vector, out, bs);
        } else {
            // DecryptBlock may overwrite the ciphertext when in and out are one buffer, yet the
            // next block needs it as its vector.
            std::memcpy(saved, in, bs);
            FCipher->DecryptBlock(in, out);
            for (size_t i = 0; i < bs; ++i) out[i] ^= vector[i];
            std::memcpy(vector, saved, bs);
        }
    }
    SecureWipe(saved, sizeof(saved));
}

ByteArray TQoBuiltInSymmetricCryptoContext::Update(ByteView input) {
    if (!FInitialized) InvalidKeyMaterial();
    ByteArray out;
    if (FStream) {
        out.resize(input.size());
        FStream->Process(input.data(), out.data(), input.size());
        return out;
    }
    const size_t bs = FBlockSize;
    // Joins the bytes left over from the last call with the new input. With 16-byte blocks, a tail
    // of 5 and 30 new bytes make 35: two blocks are processed and 3 bytes become the new tail.
    SecureBytes data(FTail.Bytes());
    data.Bytes().insert(data.Bytes().end(), input.begin(), input.end());
    const size_t blocks = data.size() / bs;
    // On decryption any whole block might turn out to be the last one, which carries the padding,
    // so the newest cannot be released yet.
    const bool holdBack = !FEncrypt && FPadding != cpNone;
    SecureBytes processed(blocks * bs);
    ProcessBlocks(data.data(), processed.data(), blocks);
    FTail = SecureBytes(data.View().subspan(blocks * bs));
    if (!holdBack) return processed.ToByteArray();
    if (blocks == 0) return out;
    // Sized once: a reallocation would free a block of plaintext unwiped.
    out.reserve(FPadBytes.size() + processed.size() - bs);
    // The block held earlier is now known not to be the last, so it goes out first. With 16-byte
    // blocks, one held and three new ones give 48 bytes, and the third new one is held.
    out.assign(FPadBytes.begin(), FPadBytes.end());
    out.insert(out.end(), processed.begin(), processed.end() - bs);
    FPadBytes = SecureBytes(processed.View().subspan(processed.size() - bs));
    return out;
}

// Follows the arithmetic of Update without changing state. Decrypting AES with padding, a tail of
// 5 and 30 new bytes make whole 32; the result is 16 while nothing is held and 32 once a block is.
size_t TQoBuiltInSymmetricCryptoContext::UpdateOutputSize(size_t inSize) const noexcept {
    if (FBlockSize == 0) return inSize;
    const size_t whole = (FTail.size() + inSize) / FBlockSize * FBlockSize;
    if (FEncrypt || FPadding == cpNone || whole == 0) return whole;
    return whole - FBlockSize + FPadBytes.size();
}

size_t TQoBuiltInSymmetricCryptoContext::FinalOutputBound() const noexcept {
    if (FBlockSize == 0) return 0;
    if (FEncrypt) return FPadding == cpNone ? 0 : FBlockSize;
    return FPadding == cpNone ? 0 : FPadBytes.size();
}

ByteArray TQoBuiltInSymmetricCryptoContext::Final() {
    if (!FInitialized) InvalidKeyMaterial();
    // The operation is over even when a check below throws; a further run needs Init.
    FInitialized = false;
    if (FStream) return {};
    const size_t bs = FBlockSize;
    if (FEncrypt) {
        if (FPadding == cpNone) {
            if (!FTail.empty()) InvalidPadding();
            return {};
        }
        // Update leaves fewer than bs bytes, so n runs from 1 to bs: with 16-byte blocks a tail of
        // 5 gives 11, and an empty tail adds a full block of padding.
        const uint8_t n = static_cast<uint8_t>(bs - FTail.size());
        // PKCS5 repeats the count in each added byte; X9.23 has zeros with the count at the end.
        ByteArray block(bs, FPadding == cpPKCS5 ? n : 0);
        std::copy(FTail.begin(), FTail.end(), block.begin());
        block[bs - 1] = n;
        ProcessBlocks(block.data(), block.data(), 1);
        FTail = SecureBytes();
        return block;
    }
    if (!FTail.empty()) InvalidPadding();
    // No ciphertext at all decrypts to no plaintext, without an error.
    if (FPadding == cpNone || FPadBytes.empty()) return {};
    const size_t n = FPadBytes.Bytes().back();
    if (n > bs) InvalidPadding();
    // Drops n bytes from the held block: in a 16-byte block a count of 11 leaves 5 bytes and a
    // count of 16 leaves none.
    ByteArray out(FPadBytes.Bytes().begin(), FPadBytes.Bytes().end() - n);
    FPadBytes = SecureBytes();
    return out;
}

}  // namespace tessary
