// Signs through the key storage provider road of the Windows build with a provider of ours
// standing in for the system's, for the test suite to run under Wine (whose key storage
// provider keeps no persisted keys that a certificate or /kc could name):
//   TessaryStoreCheck.exe RSA_PFX EC_PFX PASSWORD RSA_CERT EC_CERT RSA_FILE EC_FILE TSA_URL
//                         OTHER_RSA_CERT
// The stand-in holds the two PFX keys as "rsa-key" and "ec-key" and answers NCryptSignHash
// with them as a provider does (PKCS#1 v1.5 for the hash algorithm named, r||s for ECDSA),
// checking what it is asked. RSA_FILE and EC_FILE are signed in place, for the caller to
// verify. Prints "name: ok" or "name: FAIL ..." per check and exits 0 when all passed.
#include <cstring>
#include <memory>
#include <string>

#include "cli/sign_file.h"
#include "crypto/ec/ec_private_key.h"
#include "crypto/ec/ecdsa.h"
#include "crypto/provider/algorithm_constants.h"
#include "crypto/rsa/rsa_primitives.h"
#include "pki/keys/ec_key_material.h"
#include "pki/x509/x509_certificate.h"
#include "platform/platform.h"
#include "platform/windows/ncrypt_calls.h"
#include "util/text.h"

using namespace tessary;

namespace {

constexpr const wchar_t* kStandIn = L"Tessary Stand-in Key Storage Provider";
constexpr NCRYPT_PROV_HANDLE kProvider = 0x5100;
constexpr NCRYPT_KEY_HANDLE kRsaKey = 0x5101, kEcKey = 0x5102;

int failures = 0;

void Check(const std::string& name, bool ok, const std::string& detail = "") {
    platform::WriteConsoleLine(name + ": " + (ok ? "ok" : "FAIL " + detail));
    if (!ok) ++failures;
}

// What the stand-in holds and what it was asked.
struct TStandIn {
    ByteArray RsaKey;  // RSAPrivateKey
    ByteArray EcKey;   // d
    TKvECCurve Curve = eccUnknown;
    size_t OrderBytes = 0;
    std::wstring Pin;
    std::string Faults;
    int Signatures = 0;
    int OpenKeys = 0;
} standIn;

void Note(const std::string& fault) { standIn.Faults += fault + "; "; }

SECURITY_STATUS WINAPI OpenStorageProvider(NCRYPT_PROV_HANDLE* provider, LPCWSTR name, DWORD) {
    if (name == nullptr || std::wcscmp(name, kStandIn) != 0) return NTE_BAD_PROVIDER;
    *provider = kProvider;
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI OpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key, LPCWSTR name,
                               DWORD, DWORD) {
    if (provider != kProvider) Note("OpenKey on another provider");
    const std::wstring wanted = name ? name : L"";
    if (wanted != L"rsa-key" && wanted != L"ec-key") return NTE_BAD_KEYSET;
    *key = wanted == L"rsa-key" ? kRsaKey : kEcKey;
    ++standIn.OpenKeys;
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI SetProperty(NCRYPT_HANDLE, LPCWSTR property, PBYTE value, DWORD size,
                                   DWORD) {
    if (std::wcscmp(property, NCRYPT_PIN_PROPERTY) != 0) return NTE_NOT_SUPPORTED;
    standIn.Pin.assign(reinterpret_cast<const wchar_t*>(value), size / sizeof(wchar_t));
    if (!standIn.Pin.empty() && standIn.Pin.back() == L'\0') standIn.Pin.pop_back();
    return ERROR_SUCCESS;
}

SECURITY_STATUS WINAPI FreeObject(NCRYPT_HANDLE) { return ERROR_SUCCESS; }

int DigestFor(const wchar_t* name) {
    const std::wstring text = name ? name : L"";
    return text == L"SHA1"     ? algSHA1
           : text == L"SHA256" ? algSHA256
           : text == L"SHA384" ? algSHA384
           : text == L"SHA512" ? algSHA512
                               : algUnknown;
}

ByteArray RsaAnswer(const BCRYPT_PKCS1_PADDING_INFO* padding, ByteView digest, DWORD flags) {
    if (flags != BCRYPT_PAD_PKCS1 || padding == nullptr) {
        Note("an RSA key asked without PKCS#1 padding");
        return {};
    }
    const int algorithm = DigestFor(padding->pszAlgId);
    if (algorithm == algUnknown) {
        Note("an unknown hash algorithm");
        return {};
    }
    ByteArray signature;
    if (!RsaSignPkcs1(RsaDigestInfo(DigestAlgorithmToOID(algorithm), digest), standIn.RsaKey,
                      nullptr, signature))
        Note("RsaSignPkcs1 failed");
    return signature;
}

ByteArray EcAnswer(const void* padding, ByteView digest, DWORD flags) {
    if (padding != nullptr || flags != 0) Note("an ECDSA key asked with padding");
    ByteArray der, r, s;
    if (EcdsaSignDigest(standIn.Curve, standIn.EcKey, digest, algUnknown, {}, der) != 0 ||
        EcdsaDecodeSignature(der, r, s) != 0) {
        Note("EcdsaSignDigest failed");
        return {};
    }
    // r||s, each as long as the order.
    ByteArray raw(2 * standIn.OrderBytes, 0);
    std::copy(r.begin(), r.end(), raw.begin() + static_cast<long>(standIn.OrderBytes - r.size()));
    std::copy(s.begin(), s.end(), raw.end() - static_cast<long>(s.size()));
    return raw;
}

SECURITY_STATUS WINAPI SignHash(NCRYPT_KEY_HANDLE key, VOID* padding, PBYTE hash, DWORD hashSize,
                                PBYTE signature, DWORD signatureSize, DWORD* result, DWORD flags) {
    const ByteView digest(hash, hashSize);
    const ByteArray answer =
        key == kRsaKey
            ? RsaAnswer(static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(padding), digest, flags)
        : key == kEcKey ? EcAnswer(padding, digest, flags)
                        : ByteArray();
    if (answer.empty()) return NTE_INVALID_PARAMETER;
    *result = static_cast<DWORD>(answer.size());
    if (signature == nullptr) return ERROR_SUCCESS;
    if (signatureSize < answer.size()) return NTE_BUFFER_TOO_SMALL;
    std::memcpy(signature, answer.data(), answer.size());
    ++standIn.Signatures;
    return ERROR_SUCCESS;
}

bool NoCsp(const wchar_t*) { return false; }

std::unique_ptr<TQoX509Certificate> LoadPfx(const std::string& path, const std::string& password) {
    auto certificate = std::make_unique<TQoX509Certificate>();
    auto stream = platform::OpenFileStream(path, platform::fmOpenRead);
    if (certificate->LoadFromStreamPFX(*stream, password) != 0)
        throw platform::EPlatformError("cannot read " + path);
    return certificate;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10) {
        platform::WriteConsoleLine(
            "usage: TessaryStoreCheck.exe RSA_PFX EC_PFX PASSWORD "
            "RSA_CERT EC_CERT RSA_FILE EC_FILE TSA_URL OTHER_RSA_CERT");
        return 2;
    }
    const std::string password = argv[3], tsa = argv[8];
    {
        const auto rsa = LoadPfx(argv[1], password);
        int32_t size = 0;
        rsa->SaveKeyToBuffer(nullptr, size);
        standIn.RsaKey.resize(static_cast<size_t>(size));
        rsa->SaveKeyToBuffer(standIn.RsaKey.data(), size);
        const auto ec = LoadPfx(argv[2], password);
        const auto* material = dynamic_cast<const TQoECKeyMaterial*>(ec->KeyMaterial());
        standIn.Curve = material->Curve();
        standIn.OrderBytes = ECCurveInfo(standIn.Curve)->OrderBytes;
        const ByteArray secret = material->SaveSecret();
        TKvECPrivateKey parsed;
        if (ReadECPrivateKey(ByteView(secret.data(), secret.size()), parsed) != 0)
            throw platform::EPlatformError("cannot read the EC key");
        standIn.EcKey.assign(parsed.D.begin(), parsed.D.end());
    }
    platform::TKvNcryptCalls& calls = platform::NcryptCalls();
    calls.OpenStorageProvider = OpenStorageProvider;
    calls.OpenKey = OpenKey;
    calls.SetProperty = SetProperty;
    calls.SignHash = SignHash;
    calls.FreeObject = FreeObject;
    calls.IsCsp = NoCsp;

    const auto sign = [&](const std::string& container, const std::string& certificate,
                          const std::string& file, const char* pin) {
        TKvStoreKeyRequest request;
        request.Provider = "Tessary Stand-in Key Storage Provider";
        request.Container = container;
        request.CertificateFile = certificate;
        if (pin) request.Pin = SecureString(pin);
        return SignFileWithStoreKey(file, request, "Stand-in", "", {tsa}, {});
    };
    Check("rsa signs", sign("rsa-key", argv[4], argv[6], "1234") == 0, standIn.Faults);
    Check("pin reaches the provider", standIn.Pin == L"1234");
    Check("ec signs", sign("ec-key", argv[5], argv[7], nullptr) == 0, standIn.Faults);
    const int signatures = standIn.Signatures;
    // The EC certificate with the RSA key: the signature the provider gives is refused.
    const ByteArray before = [&] {
        auto s = platform::OpenFileStream(argv[7], platform::fmOpenRead);
        return s->ReadBytes(s->Size());
    }();
    Check("a key of the other family is refused", sign("rsa-key", argv[5], argv[7], nullptr) == 1);
    Check("a key that is not the certificate's is refused",
          sign("rsa-key", argv[9], argv[7], nullptr) == 1);
    const ByteArray after = [&] {
        auto s = platform::OpenFileStream(argv[7], platform::fmOpenRead);
        return s->ReadBytes(s->Size());
    }();
    Check("the refused run leaves the file", before == after);
    Check("an unknown key name is refused", sign("no-such-key", argv[4], argv[6], nullptr) == 1);
    Check("each run asked the provider", signatures >= 2 && standIn.OpenKeys == 4,
          std::to_string(signatures) + " " + std::to_string(standIn.OpenKeys));
    return failures == 0 ? 0 : 1;
}
