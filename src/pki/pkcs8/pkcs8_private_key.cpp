#include "pki/pkcs8/pkcs8_private_key.h"

#include <cstring>

#include "asn1/asn1_encoding.h"
#include "asn1/asn1_tree.h"
#include "asn1/tag_access.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/symmetric/symmetric_crypto.h"
#include "pki/pbe/password_based_encryption.h"
#include "pki/x509/algorithm_identifier.h"
#include "pki/x509/pem_envelope.h"
#include "util/errors.h"
#include "util/text.h"

namespace tessary {
namespace {

// The symmetric algorithm value of a key that was read without protection.
constexpr int kNoEncryption = 0x700A;

// Loads every element of der; 8961 when it does not decode, 8962 unless it is exactly one
// constructed SEQUENCE.
int LoadTopSequence(TQoASN1ConstrainedTag& root, ByteView der, const TQoASN1ConstrainedTag*& seq) {
    seq = nullptr;
    try {
        if (der.empty() || !root.LoadFromBuffer(der.data(), static_cast<int64_t>(der.size())))
            return PKCS8_ERROR_INVALID_ASN_DATA;
    } catch (const std::exception& e) {
        if (ExceptionFilter().HandleException(e)) throw;
        return PKCS8_ERROR_INVALID_ASN_DATA;
    }
    if (root.Count() != 1) return PKCS8_ERROR_INVALID_FORMAT;
    seq = root.GetConstrained(0, tags::SEQUENCE);
    return seq == nullptr ? PKCS8_ERROR_INVALID_FORMAT : 0;
}

// Reads count bytes of the stream, or the rest when count is 0 or more than remains;
// PKCS8_ERROR_INVALID_ASN_DATA above the ASN.1 buffer limit, checked before reading so that a
// huge file is never taken into memory.
int ReadStreamPart(TQoStream& stream, int64_t count, SecureBytes& bytes) {
    const int64_t remaining = stream.Size() - stream.Position();
    if (count <= 0 || count > remaining) count = remaining;
    if (count > asn1MaxBufferLength) return PKCS8_ERROR_INVALID_ASN_DATA;
    bytes = SecureBytes(stream.ReadBytes(count));
    return 0;
}

// An AlgorithmIdentifier from its OID and the DER of its parameters.
ByteArray AlgorithmIdentifierDER(ByteView oid, ByteView params) {
    return Asn1WriteConstructed(tags::SEQUENCE,
                                {JoinBytes(Asn1WritePrimitive(tags::OBJECT_ID, oid), params)});
}

ByteArray BytesOf(const std::string& text) { return ByteArray(text.begin(), text.end()); }

// One byte per character: the low 8 bits of each UTF-16 code unit of the passphrase.
ByteArray PassphraseBytes(std::string_view passphrase) {
    return TQoPKCS5PBE::PasswordBytes(SecureUtf8ToUtf16(passphrase));
}

}  // namespace

std::string PKCS8ErrorMessage(int code) {
    switch (code) {
        case PKCS8_ERROR_INVALID_ASN_DATA:
            return "Invalid ASN.1 sequence";
        case PKCS8_ERROR_INVALID_FORMAT:
            return "Invalid format";
        case PKCS8_ERROR_UNSUPPORTED_ALGORITHM:
            return "Unsupported algorithm";
        case PKCS8_ERROR_INVALID_PASSWORD:
            return "Invalid password";
        case PKCS8_ERROR_INVALID_VERSION:
            return "Invalid version";
        case PKCS8_ERROR_INVALID_PARAMETER:
            return "Invalid internal parameters";
        case PKCS8_ERROR_UNKNOWN:
            return "Unknown error";
        case PKCS8_ERROR_BUFFER_TOO_SMALL:
            return "Buffer too small";
        default:
            return FormatMessageText("PKCS8 error #%d", {static_cast<long long>(code)});
    }
}

// ---- PrivateKeyInfo ---------------------------------------------------------------------

int TQoPKCS8PrivateKeyInfo::LoadFromBuffer(ByteView buffer) {
    PrivateKeyAlgorithm.clear();
    PrivateKeyAlgorithmParams.clear();
    PrivateKey = SecureBytes();
    TQoASN1ConstrainedTag root;
    const TQoASN1ConstrainedTag* seq = nullptr;
    if (int result = LoadTopSequence(root, buffer, seq); result != 0) return result;
    if (seq->Count() < 3 || seq->Count() > 4) return PKCS8_ERROR_INVALID_FORMAT;
    const auto* version = seq->GetSimple(0, tags::INTEGER);
    if (version == nullptr) return PKCS8_ERROR_INVALID_FORMAT;
    if (version->Content() != ByteArray{0}) return PKCS8_ERROR_INVALID_VERSION;
    ByteArray oid, params;
    if (int result = SplitAlgorithmIdentifier(Asn1ReceivedBytes(*seq->GetField(1), buffer), oid,
                                              params, false);
        result != 0)
        return result;
    const auto* key = seq->GetSimple(2, tags::OCTET_STRING);
    if (key == nullptr) return PKCS8_ERROR_INVALID_FORMAT;
    PrivateKeyAlgorithm = std::move(oid);
    PrivateKeyAlgorithmParams = std::move(params);
    PrivateKey = SecureBytes(key->Content());
    return 0;
}

int TQoPKCS8PrivateKeyInfo::LoadFromStream(TQoStream& stream, int64_t count) {
    SecureBytes bytes;
    if (int result = ReadStreamPart(stream, count, bytes); result != 0) return result;
    return LoadFromBuffer(bytes.View());
}

ByteArray TQoPKCS8PrivateKeyInfo::Save() const {
    return Asn1WriteConstructed(
        tags::SEQUENCE,
        {JoinBytes({Asn1WritePrimitive(tags::INTEGER, ByteArray{0}),
                    AlgorithmIdentifierDER(PrivateKeyAlgorithm, PrivateKeyAlgorithmParams),
                    Asn1WritePrimitive(tags::OCTET_STRING, PrivateKey.View())})});
}

void TQoPKCS8PrivateKeyInfo::SaveToStream(TQoStream& stream) const {
    SecureBytes der(Save());
    stream.WriteBytes(der.View());
}

// ---- EncryptedPrivateKeyInfo ------------------------------------------------------------

int TQoPKCS8EncryptedPrivateKeyInfo::LoadFromBuffer(ByteView buffer) {
    EncryptionAlgorithm.clear();
    EncryptionAlgorithmParams.clear();
    EncryptedData.clear();
    TQoASN1ConstrainedTag root;
    const TQoASN1ConstrainedTag* seq = nullptr;
    if (int result = LoadTopSequence(root, buffer, seq); result != 0) return result;
    if (seq->Count() != 2 || seq->GetConstrained(0, tags::SEQUENCE) == nullptr)
        return PKCS8_ERROR_INVALID_FORMAT;
    const auto* data = seq->GetSimple(1, tags::OCTET_STRING);
    if (data == nullptr) return PKCS8_ERROR_INVALID_FORMAT;
    if (int result =
            SplitAlgorithmIdentifier(Asn1ReceivedBytes(*seq->GetField(0), buffer),
                                     EncryptionAlgorithm, EncryptionAlgorithmParams, false);
        result != 0)
        return result;
    EncryptedData = data->Content();
    return 0;
}

int TQoPKCS8EncryptedPrivateKeyInfo::LoadFromStream(TQoStream& stream, int64_t count) {
    SecureBytes bytes;
    if (int result = ReadStreamPart(stream, count, bytes); result != 0) return result;
    return LoadFromBuffer(bytes.View());
}

ByteArray TQoPKCS8EncryptedPrivateKeyInfo::Save() const {
    return Asn1WriteConstructed(
        tags::SEQUENCE,
        {JoinBytes(AlgorithmIdentifierDER(EncryptionAlgorithm, EncryptionAlgorithmParams),
                   Asn1WritePrimitive(tags::OCTET_STRING, EncryptedData))});
}

void TQoPKCS8EncryptedPrivateKeyInfo::SaveToStream(TQoStream& stream) const {
    stream.WriteBytes(Save());
}

// ---- the key ----------------------------------------------------------------------------

int TQoPKCS8PrivateKey::LoadFromBuffer(const void* buffer, int32_t size,
                                       std::string_view passphrase) {
    if (buffer == nullptr || size <= 0) return LoadFromBuffer(ByteView(), passphrase);
    return LoadFromBuffer(ByteView(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size)),
                          passphrase);
}

int TQoPKCS8PrivateKey::LoadFromBuffer(ByteView buffer, std::string_view passphrase) {
    FAlgorithm = 0xFFFF;
    SecureBytes decoded;
    std::string label;
    const int pem = PEMDecode(buffer, decoded, label);
    if (pem == 0)
        buffer = decoded.View();
    else if (pem != PEM_ERROR_NO_HEADER)
        return pem;

    if (FKeyInfo.LoadFromBuffer(buffer) == 0) {
        FAlgorithm = kNoEncryption;
        return 0;
    }
    if (int result = FEncryptedKeyInfo.LoadFromBuffer(buffer); result != 0) return result;
    SecureBytes plain;
    if (int result = Decrypt(passphrase, plain); result != 0) return result;
    const int result = FKeyInfo.LoadFromBuffer(plain.View());
    return result == PKCS8_ERROR_INVALID_ASN_DATA ? PKCS8_ERROR_INVALID_PASSWORD : result;
}

int TQoPKCS8PrivateKey::Decrypt(std::string_view passphrase, SecureBytes& plain) {
    const ByteArray& oid = FEncryptedKeyInfo.EncryptionAlgorithm;
    SecureBytes password(PassphraseBytes(passphrase));
    int keySize = 0, ivSize = 0;
    if (TQoPKCS5PBE::IsAlgorithmSupported(oid)) {
        try {
            TQoPKCS5PBE pbe(oid, FEncryptedKeyInfo.EncryptionAlgorithmParams);
            plain = SecureBytes(pbe.Decrypt(FEncryptedKeyInfo.EncryptedData, password.View()));
            FAlgorithm = pbe.Algorithm();
            FUseNewFeatures = pbe.Version() == pkcs5v2;
            return 0;
        } catch (const EQoPKCS5UnsupportedError&) {
            return PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
        } catch (const EQoPKCS5InvalidParameterError&) {
            return PKCS8_ERROR_INVALID_PARAMETER;
        } catch (const EQoPKCS5InvalidPasswordError&) {
            return PKCS8_ERROR_INVALID_PASSWORD;
        } catch (const std::exception& e) {
            if (ExceptionFilter().HandleException(e)) throw;
            return PKCS8_ERROR_UNKNOWN;
        }
    }
    // Keys protected with a PKCS#12 scheme (as "openssl pkcs8 -v1 PBE-SHA1-3DES" writes them)
    // derive key and IV from the passphrase as a BMPString.
    if (const int scheme = OIDToPBEAlgorithm(oid); GetPBEKeyAndIVSizes(scheme, keySize, ivSize)) {
        ByteArray salt;
        int32_t iterations = 0;
        if (!ReadPBEParameters(FEncryptedKeyInfo.EncryptionAlgorithmParams, salt, iterations))
            return PKCS8_ERROR_INVALID_PARAMETER;
        SecureBytes key(DeriveKeyPKCS12(passphrase, salt, 1, keySize, iterations, algSHA1, false));
        SecureBytes iv(DeriveKeyPKCS12(passphrase, salt, 2, ivSize, iterations, algSHA1, false));
        if (!DecryptPBEData(scheme, FEncryptedKeyInfo.EncryptedData, key.View(), iv.View(), plain))
            return PKCS8_ERROR_UNKNOWN;
        FAlgorithm = scheme;
        return 0;
    }
    if (SameBytes(oid, OID_RC4)) {
        return CatchToCode(PKCS8_ERROR_UNKNOWN, [&] {
            SecureBytes key(TQoHashFunction::Hash(algMD5, password.View()));
            plain = SecureBytes(TQoSymmetricCrypto::Decrypt(algRC4, key.View(), {}, cmDefault,
                                                            FEncryptedKeyInfo.EncryptedData));
            FAlgorithm = algRC4;
        });
    }
    return PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
}

int TQoPKCS8PrivateKey::LoadFromStream(TQoStream& stream, std::string_view passphrase,
                                       int64_t count) {
    if (stream.Size() - stream.Position() <= 0) return PKCS8_ERROR_INVALID_FORMAT;
    SecureBytes bytes;
    if (int result = ReadStreamPart(stream, count, bytes); result != 0) return result;
    return LoadFromBuffer(bytes.View(), passphrase);
}

int TQoPKCS8PrivateKey::SaveToBuffer(void* buffer, int32_t& size, std::string_view passphrase,
                                     bool usePEMEnvelope) const {
    if (FKeyInfo.PrivateKeyAlgorithm.empty()) return PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
    if (!passphrase.empty()) return PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
    SecureBytes out(FKeyInfo.Save());
    if (usePEMEnvelope) {
        std::string text = PEMEncode(out.View(), "PRIVATE KEY");
        out = SecureBytes(BytesOf(text));
        SecureWipe(text);
    }
    const int32_t needed = static_cast<int32_t>(out.size());
    if (buffer == nullptr || size < needed) {
        size = needed;
        return PKCS8_ERROR_BUFFER_TOO_SMALL;
    }
    if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
    size = needed;
    return 0;
}

int TQoPKCS8PrivateKey::SaveToStream(TQoStream& stream, std::string_view passphrase,
                                     bool usePEMEnvelope) const {
    int32_t size = 0;
    int result = SaveToBuffer(nullptr, size, passphrase, usePEMEnvelope);
    if (result != PKCS8_ERROR_BUFFER_TOO_SMALL) return result;
    SecureBytes buffer(ByteArray(static_cast<size_t>(size)));
    result = SaveToBuffer(buffer.data(), size, passphrase, usePEMEnvelope);
    if (result == 0) stream.WriteBytes(buffer.View());
    return result;
}

}  // namespace tessary
