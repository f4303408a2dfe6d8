/* Puts test keys where Windows programs find them, for tests run under Wine:
 *   cert_store_fixture.exe import PFX PASSWORD user|machine KEYBLOB [STORE]
 *       imports the PFX's certificates and keys into the My (or STORE) store of the current
 *       user or of the machine; prints "thumbprint HEX" and "container NAME" for each
 *       certificate with a key.
 *   cert_store_fixture.exe container PFX PASSWORD PROVIDER CONTAINER CERT_OUT KEYBLOB
 *       makes the key container CONTAINER of PROVIDER (a CSP) holding the PFX's key, and
 *       writes the certificate (DER) to CERT_OUT; no store is changed.
 * KEYBLOB is the PFX's key as a PRIVATEKEYBLOB file ("-" for none): Wine's PFX import gives
 * some keys that do not sign as the certificate's key, so the key imported into the container
 * is the one of the blob when one is given, the one the import linked to otherwise.
 *   cert_store_fixture.exe add-der user|machine STORE CERT.der
 *       adds a certificate without a key (a CA or root) to a store.
 *   cert_store_fixture.exe ncrypt
 *       prints, one a line, "NAME yes" or "NAME no" for the key storage functions a signer
 *       needs, as the system's ncrypt.dll exports them and its software provider answers.
 * Exit code 0 on success, 1 with a line on standard output otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
/* wincrypt.h after windows.h. */
#include <wincrypt.h>

static wchar_t* Widen(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    wchar_t* out = (wchar_t*)calloc((size_t)n + 1, sizeof(wchar_t));
    if (!out) exit(122);
    MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n);
    return out;
}

static int Fail(const char* what) {
    printf("%s: 0x%08lX\n", what, (unsigned long)GetLastError());
    return 1;
}

static BYTE* ReadFileBytes(const char* path, DWORD* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    static BYTE data[1 << 20];
    *size = (DWORD)fread(data, 1, sizeof data, f);
    fclose(f);
    return data;
}

static HCERTSTORE ImportPfx(const char* path, const char* password, DWORD flags) {
    DWORD size = 0;
    BYTE* data = ReadFileBytes(path, &size);
    if (!data) return NULL;
    CRYPT_DATA_BLOB blob = {size, data};
    return PFXImportCertStore(&blob, Widen(password), flags | CRYPT_EXPORTABLE);
}

static void PrintThumbprint(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return;
    printf("thumbprint ");
    for (DWORD i = 0; i < size; ++i) printf("%02X", hash[i]);
    printf("\n");
}

static DWORD StoreLocation(const char* where) {
    return strcmp(where, "machine") == 0 ? CERT_SYSTEM_STORE_LOCAL_MACHINE
                                         : CERT_SYSTEM_STORE_CURRENT_USER;
}

/* Copies the key the PFX import linked to cert into CONTAINER of provider (a CSP of type
 * provType), as its exchange key. */
static const char* keyBlobPath = "-";

static int CopyKey(PCCERT_CONTEXT cert, const wchar_t* provider, DWORD provType,
                   const wchar_t* container, DWORD machineFlag) {
    HCRYPTPROV source = 0;
    DWORD keyKind = 0;
    BOOL mustFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, 0, NULL, &source, &keyKind, &mustFree))
        return Fail("CryptAcquireCertificatePrivateKey");
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(source, AT_KEYEXCHANGE, &key) &&
        !CryptGetUserKey(source, AT_SIGNATURE, &key))
        return Fail("CryptGetUserKey");
    DWORD size = 0;
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, NULL, &size)) return Fail("CryptExportKey");
    BYTE* blob = (BYTE*)malloc(size);
    if (!blob || !CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob, &size))
        return Fail("CryptExportKey");
    CryptDestroyKey(key);
    if (strcmp(keyBlobPath, "-") != 0) {
        DWORD blobSize = 0;
        BYTE* fromFile = ReadFileBytes(keyBlobPath, &blobSize);
        if (!fromFile) return Fail("fopen");
        free(blob);
        blob = (BYTE*)malloc(blobSize);
        if (!blob) return 122;
        memcpy(blob, fromFile, blobSize);
        size = blobSize;
    }
    HCRYPTPROV target = 0;
    if (!CryptAcquireContextW(&target, container, provider, provType,
                              CRYPT_NEWKEYSET | machineFlag) &&
        !CryptAcquireContextW(&target, container, provider, provType, machineFlag))
        return Fail("CryptAcquireContext");
    HCRYPTKEY importedKey = 0;
    if (!CryptImportKey(target, blob, size, 0, 0, &importedKey)) return Fail("CryptImportKey");
    CryptDestroyKey(importedKey);
    CryptReleaseContext(target, 0);
    free(blob);
    return 0;
}

/* Wine's PFX import puts every key into one container of one name, so a second import would
 * replace the first one's key: each key is moved into a container named after its
 * certificate, and the certificate linked to it, the rest of the link kept as it was. */
static int Import(const char* pfx, const char* password, const char* where, const char* name) {
    const int machine = strcmp(where, "machine") == 0;
    const DWORD machineFlag = machine ? CRYPT_MACHINE_KEYSET : 0;
    /* Imported for the user first (Wine cannot open an imported machine key through the
     * certificate); the copy goes where the store is. */
    HCERTSTORE imported = ImportPfx(pfx, password, CRYPT_USER_KEYSET);
    if (!imported) return Fail("PFXImportCertStore");
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, StoreLocation(where), Widen(name));
    if (!store) return Fail("CertOpenStore");
    PCCERT_CONTEXT cert = NULL;
    while ((cert = CertEnumCertificatesInStore(imported, cert)) != NULL) {
        PCCERT_CONTEXT added = NULL;
        if (!CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, &added))
            return Fail("CertAddCertificateContextToStore");
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, NULL, &size)) {
            CertFreeCertificateContext(added);
            continue;
        }
        CRYPT_KEY_PROV_INFO* info = (CRYPT_KEY_PROV_INFO*)malloc(size);
        if (!info) return 122;
        CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info, &size);
        BYTE hash[20];
        DWORD hashSize = sizeof hash;
        CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hashSize);
        wchar_t container[64];
        int n = swprintf(container, 64, L"tessary-");
        for (DWORD i = 0; i < hashSize; ++i) n += swprintf(container + n, 64 - n, L"%02X", hash[i]);
        if (CopyKey(cert, info->pwszProvName, info->dwProvType, container, machineFlag) != 0)
            return 1;
        info->pwszContainerName = container;
        info->dwFlags = machineFlag;
        if (!CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, info))
            return Fail("CertSetCertificateContextProperty");
        PrintThumbprint(cert);
        printf("container %ls\n", container);
        free(info);
        CertFreeCertificateContext(added);
    }
    CertCloseStore(store, 0);
    CertCloseStore(imported, 0);
    return 0;
}

static int Container(const char* pfx, const char* password, const char* provider,
                     const char* container, const char* certOut) {
    HCERTSTORE imported = ImportPfx(pfx, password, CRYPT_USER_KEYSET);
    if (!imported) return Fail("PFXImportCertStore");
    PCCERT_CONTEXT cert = NULL;
    while ((cert = CertEnumCertificatesInStore(imported, cert)) != NULL) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, NULL, &size))
            continue;
        if (CopyKey(cert, Widen(provider), PROV_RSA_FULL, Widen(container), 0) != 0) return 1;
        FILE* out = fopen(certOut, "wb");
        if (!out) return Fail("fopen");
        fwrite(cert->pbCertEncoded, 1, cert->cbCertEncoded, out);
        fclose(out);
        PrintThumbprint(cert);
        return 0;
    }
    printf("the PFX holds no certificate with a key\n");
    return 1;
}

static int AddDer(const char* where, const char* name, const char* path) {
    DWORD size = 0;
    BYTE* der = ReadFileBytes(path, &size);
    if (!der) return Fail("fopen");
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, StoreLocation(where), Widen(name));
    if (!store) return Fail("CertOpenStore");
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, NULL))
        return Fail("CertAddEncodedCertificateToStore");
    CertCloseStore(store, 0);
    return 0;
}

typedef LONG(WINAPI* OpenProviderFn)(ULONG_PTR*, LPCWSTR, DWORD);
typedef LONG(WINAPI* CreateKeyFn)(ULONG_PTR, ULONG_PTR*, LPCWSTR, LPCWSTR, DWORD, DWORD);
typedef LONG(WINAPI* FinalizeFn)(ULONG_PTR, DWORD);
typedef LONG(WINAPI* SignHashFn)(ULONG_PTR, void*, BYTE*, DWORD, BYTE*, DWORD, DWORD*, DWORD);
typedef LONG(WINAPI* GetPropertyFn)(ULONG_PTR, LPCWSTR, BYTE*, DWORD, DWORD*, DWORD);

static int Ncrypt(void) {
    static const char* names[] = {
        "NCryptOpenStorageProvider", "NCryptOpenKey",    "NCryptCreatePersistedKey",
        "NCryptFinalizeKey",         "NCryptSignHash",   "NCryptGetProperty",
        "NCryptFreeObject",          "NCryptIsKeyHandle"};
    HMODULE ncrypt = LoadLibraryW(L"ncrypt.dll");
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        printf("export %s %s\n", names[i],
               ncrypt && GetProcAddress(ncrypt, names[i]) ? "yes" : "no");
    if (!ncrypt) return 0;
    OpenProviderFn open =
        (OpenProviderFn)(void*)GetProcAddress(ncrypt, "NCryptOpenStorageProvider");
    CreateKeyFn create = (CreateKeyFn)(void*)GetProcAddress(ncrypt, "NCryptCreatePersistedKey");
    FinalizeFn finalize = (FinalizeFn)(void*)GetProcAddress(ncrypt, "NCryptFinalizeKey");
    SignHashFn sign = (SignHashFn)(void*)GetProcAddress(ncrypt, "NCryptSignHash");
    ULONG_PTR provider = 0, key = 0;
    LONG status = open ? open(&provider, L"Microsoft Software Key Storage Provider", 0) : -1;
    printf("call NCryptOpenStorageProvider 0x%08lX\n", (unsigned long)status);
    if (status != 0) return 0;
    status = create ? create(provider, &key, L"RSA", NULL, 0, 0) : -1;
    printf("call NCryptCreatePersistedKey 0x%08lX\n", (unsigned long)status);
    if (status != 0) return 0;
    status = finalize ? finalize(key, 0) : -1;
    printf("call NCryptFinalizeKey 0x%08lX\n", (unsigned long)status);
    if (status != 0) return 0;
    struct {
        LPCWSTR alg;
    } padding = {L"SHA256"};
    BYTE digest[32] = {0}, signature[512];
    DWORD size = 0;
    status = sign ? sign(key, &padding, digest, sizeof digest, signature, sizeof signature, &size,
                         2 /* BCRYPT_PAD_PKCS1 */)
                  : -1;
    printf("call NCryptSignHash 0x%08lX\n", (unsigned long)status);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 6 && strcmp(argv[1], "import") == 0) {
        keyBlobPath = argv[5];
        return Import(argv[2], argv[3], argv[4], argc >= 7 ? argv[6] : "My");
    }
    if (argc == 8 && strcmp(argv[1], "container") == 0) {
        keyBlobPath = argv[7];
        return Container(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    if (argc == 5 && strcmp(argv[1], "add-der") == 0) return AddDer(argv[2], argv[3], argv[4]);
    if (argc == 2 && strcmp(argv[1], "ncrypt") == 0) return Ncrypt();
    printf("usage: cert_store_fixture.exe import|container|add-der|ncrypt ...\n");
    return 2;
}
