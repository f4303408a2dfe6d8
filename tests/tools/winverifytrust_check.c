/* Asks the system's Authenticode policy about a file, for tests run under Wine:
 *   winverifytrust_check.exe FILE [ROOT.der ...]
 * Each ROOT certificate (DER) is first added to the machine's trusted root store, so that a
 * throwaway test CA can anchor the chain. Revocation is not checked and nothing is fetched.
 * Prints "WinVerifyTrust: 0x%08lX" and exits 0 only when the result is ERROR_SUCCESS. */
/* clang-format off: the other Windows headers need the types of windows.h, so it comes first. */
#include <windows.h>
/* clang-format on */
#include <softpub.h>
#include <stdio.h>
#include <stdlib.h>
#include <wincrypt.h>
#include <wintrust.h>

static wchar_t* Widen(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    wchar_t* out = (wchar_t*)calloc((size_t)n + 1, sizeof(wchar_t));
    if (!out) exit(122);
    MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n);
    return out;
}

static int AddRoot(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    static BYTE der[65536];
    size_t n = fread(der, 1, sizeof der, f);
    fclose(f);
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return 0;
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)n,
                                               CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    CertCloseStore(store, 0);
    return ok != FALSE;
}

int main(int argc, char** argv) {
    if (argc < 2) return 120;
    for (int i = 2; i < argc; ++i)
        if (!AddRoot(argv[i])) {
            printf("cannot add root %s: 0x%08lX\n", argv[i], GetLastError());
            return 121;
        }
    WINTRUST_FILE_INFO file = {0};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = Widen(argv[1]);
    WINTRUST_DATA data = {0};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    printf("WinVerifyTrust: 0x%08lX\n", (unsigned long)result);
    return result == ERROR_SUCCESS ? 0 : 1;
}
