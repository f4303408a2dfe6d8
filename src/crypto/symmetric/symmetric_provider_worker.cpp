/*
 * Adapts the symmetric cipher contexts to the provider's worker and key interfaces.
 * CreateBuiltInSymmetricCipher translates the mode number and builds a worker around a context,
 * applying the given properties to it. The worker must then be initialised for one direction
 * before updates and the final call. Each initialisation reads value and IV from the key object,
 * which the worker only refers to, and output calls check the caller's buffer before touching the
 * context, so a size query can be followed by the real call.
 */
#include "crypto/symmetric/symmetric_provider_worker.h"

#include <algorithm>
#include <cstring>

#include "crypto/provider/algorithm_constants.h"
#include "crypto/random/random.h"
#include "crypto/symmetric/symmetric_cipher_context.h"
#include "util/errors.h"

namespace tessary {
namespace {

// Provider mode numbers to the cipher contexts' own; -1 for modes they do not run.
int ContextMode(int providerMode) {
    switch (providerMode) {
        case cmodeDefault:
            return cmDefault;
        case cmodeECB:
            return cmECB;
        case cmodeCBC:
            return cmCBC;
        default:
            return -1;
    }
}

// Reverse of ContextMode for reporting: a context mode other than ECB or CBC comes back as
// cmodeDefault.
int ProviderMode(TKvSymmetricCryptoMode mode) {
    return mode == cmECB ? cmodeECB : mode == cmCBC ? cmodeCBC : cmodeDefault;
}

class TQoBuiltInSymmetricWorker final : public TQoBuiltInSymCryptoWorker {
  public:
    // Takes mode already translated to the context's numbering, hence the plain cast. The key is
    // held by reference and must outlive the worker. Properties go through SetProp here, so
    // padding and skip settings are in place before the first initialisation.
    TQoBuiltInSymmetricWorker(int algorithm, int mode, TQoBuiltInCryptoKey& key,
                              const TKvCryptoProperties& params)
        : FContext(algorithm, static_cast<TKvSymmetricCryptoMode>(mode)), FKey(key) {
        for (const TKvCryptoProperty& p : params) SetProp(p.ID, p.Value);
    }

    int KeySize() const override { return static_cast<int>(FKey.ValueBytes().size()); }
    int BlockSize() const override { return static_cast<int>(FContext.BlockSize()); }
    int Mode() const override { return ProviderMode(FContext.Mode()); }
    int Padding() const override { return FContext.Padding(); }
    void SetPadding(int value) override { FContext.SetPadding(value); }

    void InitializeEncryption() override {
        FContext.Init(true, FKey.ValueBytes().View(), FKey.IVBytes().View());
    }
    void InitializeDecryption() override {
        FContext.Init(false, FKey.ValueBytes().View(), FKey.IVBytes().View());
    }
    void EncryptUpdate(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) override {
        Update(in, inSize, out, outSize);
    }
    void DecryptUpdate(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) override {
        Update(in, inSize, out, outSize);
    }
    void EncryptFinal(uint8_t* out, size_t& outSize) override { Final(out, outSize); }
    void DecryptFinal(uint8_t* out, size_t& outSize) override { Final(out, outSize); }

    // Upper bound for a whole message. Padding adds between one byte and a full block, so with
    // 8-byte blocks 13 bytes give 16 and 16 give 24. Decryption, unpadded data and stream ciphers
    // (block size 0) are bounded by the input size.
    size_t EstimateOutputSize(size_t inSize, bool encrypting) const override {
        const size_t bs = FContext.BlockSize();
        if (bs == 0 || !encrypting || FContext.Padding() == cpNone) return inSize;
        return (inSize / bs + 1) * bs;
    }

    ByteArray GetProp(ByteView propID, ByteView defaultValue) const override {
        if (SameBytes(propID, propSkipKeystreamBytes)) return IntegerPropValue(FSkip);
        return TQoBuiltInSymCryptoWorker::GetProp(propID, defaultValue);
    }
    void SetProp(ByteView propID, ByteView value) override {
        if (SameBytes(propID, propSkipKeystreamBytes)) {
            FSkip = IntegerFromPropValue(value, 0);
            FContext.SetSkipKeystreamBytes(FSkip);
        } else if (SameBytes(propID, propPaddingType)) {
            // The name is matched exactly, case included; a value other than these two turns
            // padding off.
            const std::string name(value.begin(), value.end());
            FContext.SetPadding(name == "pkcs#5"     ? cpPKCS5
                                : name == "ansix923" ? cpANSIX923
                                                     : cpNone);
        } else {
            TQoBuiltInSymCryptoWorker::SetProp(propID, value);
        }
    }

  private:
    // Shared by both directions, since the context got its direction from Init. When the buffer
    // check returns false, the input has not been consumed, so the caller repeats the call with
    // the same data.
    void Update(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) {
        // Input that completes no output block is taken at once: there is nothing to size.
        const size_t needed = FContext.UpdateOutputSize(inSize);
        if (needed > 0 && !CheckOutputBuffer<EQoSymmetricCryptoError>(out, outSize, needed)) return;
        SecureBytes result(FContext.Update(ByteView(in, inSize)));
        if (!result.empty()) std::memcpy(out, result.data(), result.size());
        outSize = result.size();
    }
    // The check uses an upper bound because the exact length is known only after Final has run;
    // outSize then receives the real length. Returning before Final keeps the operation open for
    // the second call.
    void Final(uint8_t* out, size_t& outSize) {
        // An empty result still asks for a buffer of one byte.
        const size_t bound = std::max<size_t>(FContext.FinalOutputBound(), 1);
        if (!CheckOutputBuffer<EQoSymmetricCryptoError>(out, outSize, bound)) return;
        SecureBytes result(FContext.Final());
        if (!result.empty()) std::memcpy(out, result.data(), result.size());
        outSize = result.size();
    }

    TQoBuiltInSymmetricCryptoContext FContext;
    TQoBuiltInCryptoKey& FKey;
    int FSkip = 0;
};

}  // namespace

void TQoBuiltInSymmetricKey::Reset() {
    FValue = SecureBytes();
    FIV = SecureBytes();
}

// Bits are rounded up to whole bytes: 129 bits ask for (129 + 7) / 8 = 17. Zero or a negative
// count asks for no bytes. The IV is left as it was.
void TQoBuiltInSymmetricKey::Generate(int bits, const TKvCryptoProperties&) {
    FValue = SecureBytes(GlobalRandomBytes(bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0));
}

void TQoBuiltInSymmetricKey::ImportSecret(const uint8_t* buffer, size_t size,
                                          const TKvCryptoProperties&) {
    SetValue(ByteView(buffer, size));
}

// Exports the key value alone; the IV is not part of the output.
void TQoBuiltInSymmetricKey::ExportSecret(uint8_t* buffer, size_t& size,
                                          const TKvCryptoProperties&) const {
    if (!CheckOutputBuffer<EQoCryptoKeyError>(buffer, size, FValue.size())) return;
    if (!FValue.empty()) std::memcpy(buffer, FValue.data(), FValue.size());
    size = FValue.size();
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInSymmetricKey::Clone(
    const TKvCryptoProperties&) const {
    auto copy = std::make_unique<TQoBuiltInSymmetricKey>(CryptoProvider(), FAlgorithm);
    copy->FValue = FValue;
    copy->FIV = FIV;
    copy->FMode = FMode;
    return copy;
}

std::unique_ptr<TQoCustomCryptoKey> TQoBuiltInSymmetricKey::ClonePublic(
    const TKvCryptoProperties& params) const {
    return Clone(params);
}

// RC4 has no block mode, so it is accepted only with cmodeDefault; other ciphers need a mode that
// ContextMode can translate.
bool IsBuiltInSymmetricAlgorithmSupported(int algorithm, int mode) {
    if (!TQoBuiltInSymmetricCryptoContext::IsAlgorithmSupported(algorithm)) return false;
    return algorithm == algRC4 ? mode == cmodeDefault : ContextMode(mode) >= 0;
}

// Returns false before writing to keySize or blockSize when the pair is unsupported.
bool GetBuiltInSymmetricLengths(int algorithm, int mode, int& keySize, int& blockSize) {
    if (!IsBuiltInSymmetricAlgorithmSupported(algorithm, mode)) return false;
    return TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(algorithm, keySize,
                                                                          blockSize);
}

std::unique_ptr<TQoBuiltInSymCryptoWorker> CreateBuiltInSymmetricCipher(
    int algorithm, int mode, TQoBuiltInCryptoKey& key, const TKvCryptoProperties& params) {
    // For RC4 the requested mode is ignored. Otherwise the mode is tested before the context is
    // built, so a bad mode is reported even if the algorithm is unknown too.
    const int contextMode = algorithm == algRC4 ? cmDefault : ContextMode(mode);
    if (contextMode < 0)
        throw EQoSymmetricCryptoError(kSymmetricErrorInvalidPadding,
                                      "Invalid cipher mode of operation");
    return std::make_unique<TQoBuiltInSymmetricWorker>(algorithm, contextMode, key, params);
}

}  // namespace tessary
