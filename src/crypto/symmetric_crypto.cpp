/*
 * Encrypts and decrypts through a cipher context that Initialize builds from the algorithm, mode,
 * padding and key material and keeps in FContext. Updates feed that context, and finalising
 * flushes and drops it, so each operation has to be initialised anew. The one-shot, raw-buffer and
 * stream calls follow the same sequence and therefore replace an incremental operation still
 * running on the object. The static calls take a cipher from the factory and lend it temporary key
 * material.
 */
#include "crypto/symmetric_crypto.h"

#include <algorithm>
#include <cstring>

#include "crypto/algorithm_constants.h"
#include "util/errors.h"

namespace tessary {
namespace {

// An OID of some other kind of algorithm, such as a hash, also becomes algUnknown, so callers deal
// with a single failure value.
int CipherOidToAlgorithm(ByteView oid) {
    const TKvAlgorithm alg = OIDToAlgorithm(oid, false);
    return IsSymmetricConstant(alg) ? alg : algUnknown;
}

constexpr size_t kStreamChunk = 16384;

}  // namespace

TQoSymmetricCrypto::TQoSymmetricCrypto(int algID, TKvSymmetricCryptoMode mode)
    : FAlgID(algID), FMode(mode) {
    if (!TQoBuiltInSymmetricCryptoContext::IsAlgorithmSupported(algID))
        throw EQoSymmetricCryptoError(0, "Unsupported algorithm %d", algID);
    // Settles the mode once, so Mode() reports what is really used: RC4 always ends up with
    // cmDefault, and a block cipher asked for cmDefault gets CBC.
    if (algID == algRC4)
        FMode = cmDefault;
    else if (FMode == cmDefault)
        FMode = cmCBC;
}

TQoSymmetricCrypto::TQoSymmetricCrypto(ByteView algOID, TKvSymmetricCryptoMode mode)
    : TQoSymmetricCrypto(CipherOidToAlgorithm(algOID), mode) {
    FAlgOID.assign(algOID.begin(), algOID.end());
}

TQoSymmetricCrypto::~TQoSymmetricCrypto() = default;

// The lengths start at 0, and a block size of 0 is what IsStreamCipher takes to mean a stream
// cipher.
size_t TQoSymmetricCrypto::BlockSize() const {
    int key = 0, block = 0;
    TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(FAlgID, key, block);
    return static_cast<size_t>(block);
}

// While an operation is running the context gives the answer; before and after it, this is the
// algorithm's default length.
size_t TQoSymmetricCrypto::KeySize() const {
    if (FContext) return FContext->KeySize();
    int key = 0, block = 0;
    TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(FAlgID, key, block);
    return static_cast<size_t>(key);
}

bool TQoSymmetricCrypto::IsStreamCipher() const { return BlockSize() == 0; }

// Upper bound used to size raw buffers. Padded encryption always grows to the next block boundary:
// for 3DES, 13 bytes give 16 and 16 give 24. CTR, CFB8 and stream ciphers keep the length, and for
// decryption the input size is enough because removing padding only shortens the data.
size_t TQoSymmetricCrypto::EstimateOutput(size_t inSize, bool encrypt) const {
    if (IsStreamCipher() || FMode == cmCTR || FMode == cmCFB8) return inSize;
    if (FPadding == cpNone) return inSize;
    if (FPadding != cpPKCS5 && FPadding != cpANSIX923)
        throw EQoSymmetricCryptoError("Internal exception");
    if (!encrypt) return inSize;
    const size_t bs = BlockSize();
    return (inSize / bs + 1) * bs;
}

// The old context goes first and the new one is stored only after Init succeeds, so a failure
// leaves FContext empty and later updates raise. Padding is handed over here, before Init;
// changing it during an operation affects only the next one.
void TQoSymmetricCrypto::Initialize(bool encrypt) {
    FContext.reset();
    if (!FKeyMaterial) throw EQoSymmetricCryptoError("Key material is not set");
    auto ctx = std::make_unique<TQoBuiltInSymmetricCryptoContext>(FAlgID, FMode);
    ctx->SetPadding(FPadding);
    ConfigureContext(*ctx);
    ctx->Init(encrypt, FKeyMaterial->Key(), FKeyMaterial->IV());
    FContext = std::move(ctx);
}

void TQoSymmetricCrypto::InitializeEncryption() { Initialize(true); }
void TQoSymmetricCrypto::InitializeDecryption() { Initialize(false); }

ByteArray TQoSymmetricCrypto::EncryptUpdate(ByteView input) {
    if (!FContext) throw EQoSymmetricCryptoError("Key material is not set");
    return FContext->Update(input);
}

// The direction was fixed by Initialize, so one update routine serves both; the same holds for
// finalising.
ByteArray TQoSymmetricCrypto::DecryptUpdate(ByteView input) { return EncryptUpdate(input); }

ByteArray TQoSymmetricCrypto::FinalizeEncryption() {
    if (!FContext) throw EQoSymmetricCryptoError("Key material is not set");
    ByteArray out = FContext->Final();
    // Ends the operation: a further update raises until Initialize runs again.
    FContext.reset();
    return out;
}

ByteArray TQoSymmetricCrypto::FinalizeDecryption() { return FinalizeEncryption(); }

ByteArray TQoSymmetricCrypto::Encrypt(ByteView input) {
    InitializeEncryption();
    SecureBytes out(EncryptUpdate(input));
    const ByteArray last = FinalizeEncryption();
    out.Bytes().insert(out.Bytes().end(), last.begin(), last.end());
    return std::move(out.Bytes());
}

ByteArray TQoSymmetricCrypto::Decrypt(ByteView input) {
    InitializeDecryption();
    SecureBytes out(DecryptUpdate(input));
    // The tail is plaintext here, so it is held in SecureBytes, unlike the ciphertext tail in
    // Encrypt.
    SecureBytes last(FinalizeDecryption());
    out.Bytes().insert(out.Bytes().end(), last.Bytes().begin(), last.Bytes().end());
    return std::move(out.Bytes());
}

// An outSize of 0 on entry is a size query: it returns the estimate and processes nothing.
// Otherwise the buffer must hold the full estimate, and outSize is set to the bytes written.
void TQoSymmetricCrypto::Encrypt(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) {
    const size_t estimate = EstimateOutput(inSize, true);
    if (outSize == 0) {
        outSize = estimate;
        return;
    }
    if (outSize < estimate) throw EQoSymmetricCryptoError("Output buffer too small");
    const ByteArray result = Encrypt(ByteView(in, inSize));
    std::memcpy(out, result.data(), result.size());
    outSize = result.size();
}

// Same convention as the raw-buffer Encrypt. The buffer must match the input size although the
// result may be shorter: 16 bytes of 3DES with PKCS#5 padding need a 16-byte buffer and yield 8 to
// 15 bytes.
void TQoSymmetricCrypto::Decrypt(const uint8_t* in, size_t inSize, uint8_t* out, size_t& outSize) {
    const size_t estimate = EstimateOutput(inSize, false);
    if (outSize == 0) {
        outSize = estimate;
        return;
    }
    if (outSize < estimate) throw EQoSymmetricCryptoError("Output buffer too small");
    SecureBytes result(Decrypt(ByteView(in, inSize)));
    std::memcpy(out, result.data(), result.size());
    outSize = result.size();
}

void TQoSymmetricCrypto::RunStream(TQoStream& in, TQoStream& out, int64_t inCount, bool encrypt) {
    // A count of zero or less selects everything from the current position to the end.
    const int64_t total = inCount > 0 ? inCount : in.Size() - in.Position();
    Initialize(encrypt);
    ByteArray chunk(kStreamChunk);
    int64_t done = 0;
    while (done < total) {
        // The last read is cut to what remains, so bytes after total stay in the source: 40000
        // bytes are read as 16384, 16384 and 7232.
        const int64_t want = std::min<int64_t>(kStreamChunk, total - done);
        const int64_t got = in.Read(chunk.data(), want);
        if (got <= 0) break;
        done += got;
        out.WriteBytes(FContext->Update(ByteView(chunk.data(), static_cast<size_t>(got))));
        // Progress is reported after the chunk is written, so cancelling leaves the output so far
        // in place, without the final block.
        if (OnProgress && !OnProgress(done, total)) {
            FContext.reset();
            throw EQoSymmetricCryptoError("Interrupted by user");
        }
    }
    SecureWipe(chunk);
    out.WriteBytes(FinalizeEncryption());
}

void TQoSymmetricCrypto::Encrypt(TQoStream& in, TQoStream& out, int64_t inCount) {
    RunStream(in, out, inCount, true);
}

void TQoSymmetricCrypto::Decrypt(TQoStream& in, TQoStream& out, int64_t inCount) {
    RunStream(in, out, inCount, false);
}

ByteArray TQoSymmetricCrypto::Encrypt(int algID, ByteView key, ByteView iv,
                                      TKvSymmetricCryptoMode mode, ByteView input) {
    auto crypto = TQoSymmetricCryptoFactory::CreateInstance(algID, mode);
    TQoSymmetricKeyMaterial km(key, iv);
    // The cipher keeps only the address of km, so km has to stay in scope until the call below
    // returns.
    crypto->SetKeyMaterial(&km);
    return crypto->Encrypt(input);
}

ByteArray TQoSymmetricCrypto::Decrypt(int algID, ByteView key, ByteView iv,
                                      TKvSymmetricCryptoMode mode, ByteView input) {
    auto crypto = TQoSymmetricCryptoFactory::CreateInstance(algID, mode);
    TQoSymmetricKeyMaterial km(key, iv);
    crypto->SetKeyMaterial(&km);
    return crypto->Decrypt(input);
}

TQo3DESSymmetricCrypto::TQo3DESSymmetricCrypto(TKvSymmetricCryptoMode mode)
    : TQoSymmetricCrypto(alg3DES, mode) {}

TQoRC2SymmetricCrypto::TQoRC2SymmetricCrypto(TKvSymmetricCryptoMode mode)
    : TQoSymmetricCrypto(algRC2, mode) {}

TQoRC4SymmetricCrypto::TQoRC4SymmetricCrypto() : TQoSymmetricCrypto(algRC4, cmDefault) {}

// Does not return null: an unsupported algID reaches the base constructor, which raises. The mode
// is ignored for RC4.
std::unique_ptr<TQoSymmetricCrypto> TQoSymmetricCryptoFactory::CreateInstance(
    int algID, TKvSymmetricCryptoMode mode) {
    switch (algID) {
        case algRC4:
            return std::make_unique<TQoRC4SymmetricCrypto>();
        case alg3DES:
            return std::make_unique<TQo3DESSymmetricCrypto>(mode);
        case algRC2:
            return std::make_unique<TQoRC2SymmetricCrypto>(mode);
        default:
            return std::make_unique<TQoSymmetricCrypto>(algID, mode);
    }
}

std::unique_ptr<TQoSymmetricCrypto> TQoSymmetricCryptoFactory::CreateInstance(
    ByteView algOID, TKvSymmetricCryptoMode mode) {
    // Goes through the numeric form to get the matching subclass, so FAlgOID stays empty, unlike
    // with the OID constructor.
    return CreateInstance(CipherOidToAlgorithm(algOID), mode);
}

bool TQoSymmetricCryptoFactory::IsAlgorithmSupported(int algID) {
    return TQoBuiltInSymmetricCryptoContext::IsAlgorithmSupported(algID);
}

bool TQoSymmetricCryptoFactory::IsAlgorithmSupported(ByteView algOID) {
    return IsAlgorithmSupported(CipherOidToAlgorithm(algOID));
}

bool TQoSymmetricCryptoFactory::GetDefaultKeyAndBlockLengths(int algID, int& keyLength,
                                                             int& blockLength) {
    return TQoBuiltInSymmetricCryptoContext::GetDefaultKeyAndBlockLengths(algID, keyLength,
                                                                          blockLength);
}

}  // namespace tessary
