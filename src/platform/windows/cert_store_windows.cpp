// The certificate stores through crypt32, their keys through ncrypt (CNG) or the legacy CSP
// functions of advapi32.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincrypt.h after windows.h.
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/cert_store.h"
#include "platform/platform.h"
#include "platform/windows/ncrypt_calls.h"
#include "platform/windows/system_message.h"
#include "util/secure_memory.h"
#include "util/text.h"

namespace tessary::platform {

namespace {

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

std::string HexStatus(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

[[noreturn]] void Fail(const std::string& what, DWORD code) {
    throw EPlatformError(what + ": " + SystemMessage(code) + " (" + HexStatus(code) + ")");
}

// A system store opened read-only, closed when the object goes.
class TQoSystemStore {
  public:
    explicit TQoSystemStore(const TKvStoreLocation& location) {
        const std::wstring name = WideText(location.Name);
        const DWORD where =
            location.Machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
        FStore = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 where | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                                 name.c_str());
        if (FStore == nullptr) FError = ::GetLastError();
    }
    ~TQoSystemStore() {
        if (FStore) ::CertCloseStore(FStore, 0);
    }
    TQoSystemStore(const TQoSystemStore&) = delete;
    TQoSystemStore& operator=(const TQoSystemStore&) = delete;

    HCERTSTORE Handle() const noexcept { return FStore; }
    DWORD Error() const noexcept { return FError; }

  private:
    HCERTSTORE FStore = nullptr;
    DWORD FError = 0;
};

std::string StoreText(const TKvStoreLocation& location) {
    return "the " + std::string(location.Machine ? "machine's" : "current user's") + " \"" +
           location.Name + "\" certificate store";
}

// The certificate's CERT_KEY_PROV_INFO_PROP_ID, or nothing when no key is linked.
std::optional<TKvStoreCertificate> WithKeyInfo(PCCERT_CONTEXT context) {
    DWORD size = 0;
    if (!::CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO))
        return std::nullopt;
    std::vector<uint64_t> buffer((size + 7) / 8);
    if (!::CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                             &size))
        return std::nullopt;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    TKvStoreCertificate entry;
    entry.Certificate.assign(context->pbCertEncoded,
                             context->pbCertEncoded + context->cbCertEncoded);
    entry.Provider = Narrow(info->pwszProvName);
    entry.Container = Narrow(info->pwszContainerName);
    // Key storage providers have no provider type.
    entry.Cng = info->dwProvType == 0;
    entry.ProviderType = info->dwProvType;
    entry.KeyKind = info->dwKeySpec;
    entry.MachineKey = (info->dwFlags & (CRYPT_MACHINE_KEYSET | NCRYPT_MACHINE_KEY_FLAG)) != 0;
    return entry;
}

// The wide PIN in wiping storage.
using SecureWide = std::basic_string<wchar_t, std::char_traits<wchar_t>, SecureAllocator<wchar_t>>;
SecureWide WidePin(const SecureString& pin) {
    const SecureU16String wide = SecureUtf8ToUtf16(pin);
    return SecureWide(wide.begin(), wide.end());
}

// A key storage provider's key.
class TQoCngKey : public TQoStoreKey {
  public:
    TQoCngKey(NCRYPT_KEY_HANDLE key, bool owned, std::string description)
        : FKey(key), FOwned(owned), FDescription(std::move(description)) {}
    ~TQoCngKey() override {
        if (FOwned) NcryptCalls().FreeObject(FKey);
    }
    TQoCngKey(const TQoCngKey&) = delete;
    TQoCngKey& operator=(const TQoCngKey&) = delete;

    void SetPin(const SecureString& pin) {
        SecureWide wide = WidePin(pin);
        const SECURITY_STATUS status = NcryptCalls().SetProperty(
            FKey, NCRYPT_PIN_PROPERTY, reinterpret_cast<PBYTE>(wide.data()),
            static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)), 0);
        if (status != ERROR_SUCCESS)
            Fail("the key storage provider refused the PIN for " + FDescription,
                 static_cast<DWORD>(status));
    }

    ByteArray SignDigest(TKvStoreKeyAlgorithm algorithm, const std::string& digestName,
                         ByteView digest) override {
        const std::wstring hashName = WideText(digestName);
        BCRYPT_PKCS1_PADDING_INFO padding{hashName.c_str()};
        void* paddingInfo = algorithm == skaRsa ? &padding : nullptr;
        const DWORD flags = algorithm == skaRsa ? BCRYPT_PAD_PKCS1 : 0;
        ByteArray input(digest.begin(), digest.end());
        DWORD size = 0;
        SECURITY_STATUS status =
            NcryptCalls().SignHash(FKey, paddingInfo, input.data(),
                                   static_cast<DWORD>(input.size()), nullptr, 0, &size, flags);
        if (status != ERROR_SUCCESS)
            Fail("cannot sign with " + FDescription, static_cast<DWORD>(status));
        ByteArray signature(size);
        status = NcryptCalls().SignHash(FKey, paddingInfo, input.data(),
                                        static_cast<DWORD>(input.size()), signature.data(), size,
                                        &size, flags);
        if (status != ERROR_SUCCESS)
            Fail("cannot sign with " + FDescription, static_cast<DWORD>(status));
        signature.resize(size);
        return signature;
    }

    std::string Describe() const override { return FDescription; }

  private:
    NCRYPT_KEY_HANDLE FKey;
    bool FOwned;
    std::string FDescription;
};

// The software CSPs that cannot hash with SHA-2 share their containers with the one that can.
bool IsSoftwareRsaProvider(const std::string& name) {
    return name == "Microsoft Base Cryptographic Provider v1.0" ||
           name == "Microsoft Strong Cryptographic Provider" ||
           name == "Microsoft Enhanced Cryptographic Provider v1.0";
}

std::string ProviderText(HCRYPTPROV provider, DWORD parameter) {
    DWORD size = 0;
    if (!::CryptGetProvParam(provider, parameter, nullptr, &size, 0) || size == 0) return {};
    std::string text(size, '\0');
    if (!::CryptGetProvParam(provider, parameter, reinterpret_cast<BYTE*>(text.data()), &size, 0))
        return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

// A legacy CSP's key: the provider handle and which of its container's keys signs.
class TQoCapiKey : public TQoStoreKey {
  public:
    TQoCapiKey(HCRYPTPROV provider, DWORD keyKind, bool owned, std::string description)
        : FProvider(provider),
          FKeyKind(keyKind),
          FOwned(owned),
          FDescription(std::move(description)) {}
    ~TQoCapiKey() override {
        if (FOwned) ::CryptReleaseContext(FProvider, 0);
    }
    TQoCapiKey(const TQoCapiKey&) = delete;
    TQoCapiKey& operator=(const TQoCapiKey&) = delete;

    // A key kind the store does not name as one of the two is found by looking.
    void ResolveKeyKind() {
        if (FKeyKind == AT_SIGNATURE || FKeyKind == AT_KEYEXCHANGE) return;
        for (const DWORD kind : {DWORD(AT_SIGNATURE), DWORD(AT_KEYEXCHANGE)}) {
            HCRYPTKEY key = 0;
            if (::CryptGetUserKey(FProvider, kind, &key)) {
                ::CryptDestroyKey(key);
                FKeyKind = kind;
                return;
            }
        }
        Fail("no signing key in " + FDescription, ::GetLastError());
    }

    // The same container through the SHA-2 capable provider, for the software CSPs without it.
    void ReopenForSha2(bool machine) {
        if (!IsSoftwareRsaProvider(ProviderText(FProvider, PP_NAME))) return;
        const std::string container = ProviderText(FProvider, PP_CONTAINER);
        if (container.empty()) return;
        HCRYPTPROV aes = 0;
        const std::wstring wide = WideText(container);
        if (!::CryptAcquireContextW(&aes, wide.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                    machine ? CRYPT_MACHINE_KEYSET : 0))
            return;
        if (FOwned) ::CryptReleaseContext(FProvider, 0);
        FProvider = aes;
        FOwned = true;
    }

    void SetPin(const SecureString& pin) {
        SecureString text = pin;
        const DWORD parameter = FKeyKind == AT_KEYEXCHANGE ? PP_KEYEXCHANGE_PIN : PP_SIGNATURE_PIN;
        if (!::CryptSetProvParam(FProvider, parameter, reinterpret_cast<const BYTE*>(text.c_str()),
                                 0))
            Fail("the provider refused the PIN for " + FDescription, ::GetLastError());
    }

    ByteArray SignDigest(TKvStoreKeyAlgorithm algorithm, const std::string& digestName,
                         ByteView digest) override {
        if (algorithm != skaRsa)
            throw EPlatformError(FDescription +
                                 " is a legacy CSP key, which signs with RSA only; the "
                                 "certificate holds an EC key");
        const ALG_ID hashAlgorithm = digestName == "SHA1"     ? CALG_SHA1
                                     : digestName == "SHA256" ? CALG_SHA_256
                                     : digestName == "SHA384" ? CALG_SHA_384
                                     : digestName == "SHA512" ? CALG_SHA_512
                                                              : 0;
        HCRYPTHASH hash = 0;
        if (hashAlgorithm == 0 || !::CryptCreateHash(FProvider, hashAlgorithm, 0, 0, &hash))
            Fail(FDescription + " cannot sign " + digestName + " digests", ::GetLastError());
        ByteArray signature;
        DWORD error = 0;
        if (::CryptSetHashParam(hash, HP_HASHVAL, digest.data(), 0)) {
            DWORD size = 0;
            if (::CryptSignHashW(hash, FKeyKind, nullptr, 0, nullptr, &size)) {
                signature.resize(size);
                if (!::CryptSignHashW(hash, FKeyKind, nullptr, 0, signature.data(), &size))
                    error = ::GetLastError();
                signature.resize(size);
            } else {
                error = ::GetLastError();
            }
        } else {
            error = ::GetLastError();
        }
        ::CryptDestroyHash(hash);
        if (error != 0) Fail("cannot sign with " + FDescription, error);
        // CryptSignHash gives the signature little-endian.
        std::reverse(signature.begin(), signature.end());
        return signature;
    }

    std::string Describe() const override { return FDescription; }

  private:
    HCRYPTPROV FProvider;
    DWORD FKeyKind;
    bool FOwned;
    std::string FDescription;
};

// Whether the name is one of the legacy CSPs the system has installed.
bool IsInstalledCsp(const std::wstring& name) {
    if (NcryptCalls().IsCsp) return NcryptCalls().IsCsp(name.c_str());
    for (DWORD index = 0;; ++index) {
        DWORD type = 0, size = 0;
        if (!::CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) return false;
        std::wstring found(size / sizeof(wchar_t) + 1, L'\0');
        if (!::CryptEnumProvidersW(index, nullptr, 0, &type, found.data(), &size)) return false;
        found.resize(std::wcslen(found.c_str()));
        if (_wcsicmp(found.c_str(), name.c_str()) == 0) return true;
    }
}

std::unique_ptr<TQoStoreKey> Prepared(std::unique_ptr<TQoCapiKey> key, bool machine,
                                      const std::optional<SecureString>& pin) {
    key->ReopenForSha2(machine);
    key->ResolveKeyKind();
    if (pin) key->SetPin(*pin);
    return key;
}

}  // namespace

TKvNcryptCalls& NcryptCalls() {
    static TKvNcryptCalls calls;
    return calls;
}

std::string CertificateStoresMissing() { return {}; }

std::vector<TKvStoreCertificate> StoreCertificatesWithKeys(const TKvStoreLocation& location) {
    TQoSystemStore store(location);
    if (store.Handle() == nullptr) Fail("cannot open " + StoreText(location), store.Error());
    std::vector<TKvStoreCertificate> found;
    for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(store.Handle(), nullptr);
         context != nullptr; context = ::CertEnumCertificatesInStore(store.Handle(), context))
        if (auto entry = WithKeyInfo(context)) found.push_back(std::move(*entry));
    return found;
}

std::vector<ByteArray> StoreCertificates(const TKvStoreLocation& location) {
    TQoSystemStore store(location);
    std::vector<ByteArray> found;
    if (store.Handle() == nullptr) return found;
    for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(store.Handle(), nullptr);
         context != nullptr; context = ::CertEnumCertificatesInStore(store.Handle(), context))
        found.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
    return found;
}

std::unique_ptr<TQoStoreKey> OpenStoreCertificateKey(const TKvStoreLocation& location,
                                                     ByteView thumbprint,
                                                     const std::optional<SecureString>& pin) {
    TQoSystemStore store(location);
    if (store.Handle() == nullptr) Fail("cannot open " + StoreText(location), store.Error());
    ByteArray hash(thumbprint.begin(), thumbprint.end());
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    PCCERT_CONTEXT context =
        ::CertFindCertificateInStore(store.Handle(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (context == nullptr)
        Fail("the certificate is no longer in " + StoreText(location), ::GetLastError());
    const std::optional<TKvStoreCertificate> info = WithKeyInfo(context);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keyKind = 0;
    BOOL mustFree = FALSE;
    const BOOL acquired = ::CryptAcquireCertificatePrivateKey(
        context, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
        &handle, &keyKind, &mustFree);
    const DWORD error = ::GetLastError();
    ::CertFreeCertificateContext(context);
    const std::string description =
        info ? "the key \"" + info->Container + "\" of " +
                   (info->Provider.empty() ? std::string("its provider") : info->Provider)
             : std::string("the certificate's key");
    if (!acquired && info && !info->Cng) {
        // The link names the CSP, container and key: opened as the link says when the system
        // does not open it through the certificate.
        HCRYPTPROV provider = 0;
        const std::wstring container = WideText(info->Container);
        const std::wstring name = WideText(info->Provider);
        if (::CryptAcquireContextW(&provider, container.c_str(),
                                   name.empty() ? nullptr : name.c_str(), info->ProviderType,
                                   info->MachineKey ? CRYPT_MACHINE_KEYSET : 0))
            return Prepared(
                std::make_unique<TQoCapiKey>(provider, info->KeyKind, true, description),
                info->MachineKey, pin);
    }
    if (!acquired) Fail("cannot open " + description, error);
    if (keyKind == CERT_NCRYPT_KEY_SPEC) {
        auto key = std::make_unique<TQoCngKey>(handle, mustFree != FALSE, description);
        if (pin) key->SetPin(*pin);
        return key;
    }
    return Prepared(std::make_unique<TQoCapiKey>(handle, keyKind, mustFree != FALSE, description),
                    location.Machine, pin);
}

std::unique_ptr<TQoStoreKey> OpenProviderKey(const std::string& provider,
                                             const std::string& container, bool machine,
                                             const std::optional<SecureString>& pin) {
    const std::wstring providerName = WideText(provider);
    const std::wstring containerName = WideText(container);
    // A name that is no installed CSP is a key storage provider's.
    NCRYPT_PROV_HANDLE storage = 0;
    if (!IsInstalledCsp(providerName)) {
        const SECURITY_STATUS opened =
            NcryptCalls().OpenStorageProvider(&storage, providerName.c_str(), 0);
        if (opened != ERROR_SUCCESS)
            Fail("no provider \"" + provider + "\" is installed", static_cast<DWORD>(opened));
        NCRYPT_KEY_HANDLE key = 0;
        const SECURITY_STATUS status = NcryptCalls().OpenKey(
            storage, &key, containerName.c_str(), 0, machine ? NCRYPT_MACHINE_KEY_FLAG : 0);
        NcryptCalls().FreeObject(storage);
        if (status != ERROR_SUCCESS)
            Fail("the key storage provider \"" + provider + "\" has no key \"" + container + "\"",
                 static_cast<DWORD>(status));
        auto cng =
            std::make_unique<TQoCngKey>(key, true, "the key \"" + container + "\" of " + provider);
        if (pin) cng->SetPin(*pin);
        return cng;
    }
    const std::string description = "the key container \"" + container + "\" of " + provider;
    DWORD lastError = 0;
    for (const DWORD type : {DWORD(PROV_RSA_AES), DWORD(PROV_RSA_FULL)}) {
        HCRYPTPROV handle = 0;
        if (::CryptAcquireContextW(&handle, containerName.c_str(), providerName.c_str(), type,
                                   (machine ? CRYPT_MACHINE_KEYSET : 0)))
            return Prepared(std::make_unique<TQoCapiKey>(handle, 0, true, description), machine,
                            pin);
        lastError = ::GetLastError();
        // Another type is worth a try only when this one was the wrong one.
        if (lastError != static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH)) break;
    }
    if (lastError == static_cast<DWORD>(NTE_BAD_KEYSET))
        Fail("the provider \"" + provider + "\" has no key container \"" + container + "\"",
             lastError);
    Fail("cannot open " + description, lastError);
}

}  // namespace tessary::platform
