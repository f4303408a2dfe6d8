/* A small PKCS#11 module for the token tests, built for Linux (a shared object) and with
 * mingw-w64 (a DLL run under Wine). It is compiled against p11-kit's pkcs11.h, an independent
 * declaration of the interface that packs its structures to one byte on Windows, so a tool
 * that loads it proves its own declarations agree.
 *
 * One slot (id 7) with one token that holds one RSA private key (visible after login) and
 * optionally one certificate. Everything comes from the file named by the environment variable
 * TESSARY_TEST_P11_CONFIG, one "name value" pair per line:
 *   token_label, token_serial  the token's label and serial number
 *   pin                        the user PIN
 *   key_label, key_id          the key's CKA_LABEL and CKA_ID (hex)
 *   key_n, key_e, key_d        the key (hex, big-endian)
 *   always_auth 1              the key asks for the PIN before each signature
 *   cert, cert_label, cert_id  a DER certificate file on the token, its label and id (hex)
 *   mechanisms LIST            what it signs with, of "rsa" (CKM_RSA_PKCS) and "sha256"
 *                              (CKM_SHA256_RSA_PKCS), comma-separated; "none" for nothing
 *   protected_path 1           the token has a PIN pad: C_Login takes a null PIN
 *   pin_count_low 1, pin_final_try 1, pin_locked 1
 *                              token flags (pin_locked also makes C_Login answer CKR_PIN_LOCKED)
 *   fail_sign 1                C_Sign answers CKR_DEVICE_ERROR
 *   hide_modulus 1             the private key does not show CKA_MODULUS (nor its exponent)
 *   list_without_sign 1        the function list has no C_Sign (a module outside the standard)
 *   log FILE                   one line per call of C_Initialize, C_Finalize, C_Login,
 *                              C_SignInit and C_Sign is appended to FILE
 *   log_lookup 1               the log also takes a line (the function's name) for every
 *                              call that asks about the library, slots, sessions and objects
 * The signature is computed here (PKCS#1 v1.5 with a plain modular exponentiation), so that the
 * tests can compare it with openssl's for the same key. */
#if defined(_WIN32)
#define CRYPTOKI_EXPORTS
#endif
#include <p11-kit/pkcs11.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SLOT_ID 7UL
#define SESSION_ID 0x51UL
#define KEY_HANDLE 1UL
#define CERT_HANDLE 2UL
#define MAX_WORDS 130 /* 4096-bit moduli and a little room */
#define MAX_BYTES (MAX_WORDS * 4)

static struct {
    char token_label[33], token_serial[17], pin[256], key_label[128], cert_label[128];
    unsigned char key_id[64], cert_id[64], n[MAX_BYTES], e[16], d[MAX_BYTES];
    size_t key_id_len, cert_id_len, n_len, e_len, d_len;
    unsigned char* cert;
    size_t cert_len;
    int always_auth, mech_rsa, mech_sha256, protected_path, pin_count_low, pin_final_try,
        pin_locked, fail_sign, hide_modulus, list_without_sign, log_lookup;
    char log[1024];
} cfg;

static struct {
    int initialized, session_open, logged_in, sign_active, needs_context_login;
    CK_MECHANISM_TYPE sign_mechanism;
    CK_OBJECT_HANDLE found[2];
    int found_count, found_next, finding;
} st;

static void Log(const char* line) {
    FILE* f;
    if (!cfg.log[0]) return;
    f = fopen(cfg.log, "a");
    if (!f) return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

static void LogLookup(const char* function) {
    if (cfg.log_lookup) Log(function);
}

static size_t FromHex(const char* text, unsigned char* out, size_t room) {
    size_t len = 0;
    while (text[0] && text[1] && len < room) {
        unsigned int byte;
        if (sscanf(text, "%2x", &byte) != 1) break;
        out[len++] = (unsigned char)byte;
        text += 2;
    }
    return len;
}

static int LoadConfig(void) {
    const char* path = getenv("TESSARY_TEST_P11_CONFIG");
    char line[4096];
    FILE* f;
    free(cfg.cert);
    memset(&cfg, 0, sizeof cfg);
    cfg.mech_rsa = cfg.mech_sha256 = 1;
    if (!path || !(f = fopen(path, "r"))) return 0;
    while (fgets(line, sizeof line, f)) {
        char* name = line;
        char* val = strchr(line, ' ');
        size_t len;
        if (!val) continue;
        *val++ = 0;
        len = strlen(val);
        while (len && (val[len - 1] == '\n' || val[len - 1] == '\r')) val[--len] = 0;
        if (!strcmp(name, "token_label"))
            snprintf(cfg.token_label, sizeof cfg.token_label, "%s", val);
        else if (!strcmp(name, "token_serial"))
            snprintf(cfg.token_serial, sizeof cfg.token_serial, "%s", val);
        else if (!strcmp(name, "pin"))
            snprintf(cfg.pin, sizeof cfg.pin, "%s", val);
        else if (!strcmp(name, "key_label"))
            snprintf(cfg.key_label, sizeof cfg.key_label, "%s", val);
        else if (!strcmp(name, "cert_label"))
            snprintf(cfg.cert_label, sizeof cfg.cert_label, "%s", val);
        else if (!strcmp(name, "key_id"))
            cfg.key_id_len = FromHex(val, cfg.key_id, sizeof cfg.key_id);
        else if (!strcmp(name, "cert_id"))
            cfg.cert_id_len = FromHex(val, cfg.cert_id, sizeof cfg.cert_id);
        else if (!strcmp(name, "key_n"))
            cfg.n_len = FromHex(val, cfg.n, sizeof cfg.n);
        else if (!strcmp(name, "key_e"))
            cfg.e_len = FromHex(val, cfg.e, sizeof cfg.e);
        else if (!strcmp(name, "key_d"))
            cfg.d_len = FromHex(val, cfg.d, sizeof cfg.d);
        else if (!strcmp(name, "always_auth"))
            cfg.always_auth = atoi(val);
        else if (!strcmp(name, "protected_path"))
            cfg.protected_path = atoi(val);
        else if (!strcmp(name, "pin_count_low"))
            cfg.pin_count_low = atoi(val);
        else if (!strcmp(name, "pin_final_try"))
            cfg.pin_final_try = atoi(val);
        else if (!strcmp(name, "pin_locked"))
            cfg.pin_locked = atoi(val);
        else if (!strcmp(name, "fail_sign"))
            cfg.fail_sign = atoi(val);
        else if (!strcmp(name, "hide_modulus"))
            cfg.hide_modulus = atoi(val);
        else if (!strcmp(name, "list_without_sign"))
            cfg.list_without_sign = atoi(val);
        else if (!strcmp(name, "log_lookup"))
            cfg.log_lookup = atoi(val);
        else if (!strcmp(name, "log"))
            snprintf(cfg.log, sizeof cfg.log, "%s", val);
        else if (!strcmp(name, "mechanisms")) {
            cfg.mech_rsa = strstr(val, "rsa") != NULL;
            cfg.mech_sha256 = strstr(val, "sha256") != NULL;
        } else if (!strcmp(name, "cert")) {
            FILE* c = fopen(val, "rb");
            if (c) {
                free(cfg.cert); /* a later cert line replaces an earlier one */
                cfg.cert = (unsigned char*)malloc(65536);
                cfg.cert_len = cfg.cert ? fread(cfg.cert, 1, 65536, c) : 0;
                fclose(c);
            }
        }
    }
    fclose(f);
    return 1;
}

/* ---- SHA-256 ---------------------------------------------------------------------------- */

static const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#define ROR(x, r) (((x) >> (r)) | ((x) << (32 - (r))))

static void Sha256Block(uint32_t h[8], const unsigned char* p) {
    uint32_t w[64], a, b, c, d, e, f, g, k, t1, t2;
    int i;
    for (i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 |
               (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (i = 16; i < 64; ++i)
        w[i] = (ROR(w[i - 2], 17) ^ ROR(w[i - 2], 19) ^ (w[i - 2] >> 10)) + w[i - 7] +
               (ROR(w[i - 15], 7) ^ ROR(w[i - 15], 18) ^ (w[i - 15] >> 3)) + w[i - 16];
    a = h[0];
    b = h[1];
    c = h[2];
    d = h[3];
    e = h[4];
    f = h[5];
    g = h[6];
    k = h[7];
    for (i = 0; i < 64; ++i) {
        t1 = k + (ROR(e, 6) ^ ROR(e, 11) ^ ROR(e, 25)) + ((e & f) ^ (~e & g)) + K256[i] + w[i];
        t2 = (ROR(a, 2) ^ ROR(a, 13) ^ ROR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

static void Sha256(const unsigned char* data, size_t len, unsigned char out[32]) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char tail[128];
    size_t i, full = len / 64 * 64, rest = len - full, tail_len;
    uint64_t bits = (uint64_t)len * 8;
    for (i = 0; i < full; i += 64) Sha256Block(h, data + i);
    memset(tail, 0, sizeof tail);
    memcpy(tail, data + full, rest);
    tail[rest] = 0x80;
    tail_len = rest + 9 <= 64 ? 64 : 128;
    for (i = 0; i < 8; ++i) tail[tail_len - 1 - i] = (unsigned char)(bits >> (8 * i));
    for (i = 0; i < tail_len; i += 64) Sha256Block(h, tail + i);
    for (i = 0; i < 8; ++i) {
        out[4 * i] = (unsigned char)(h[i] >> 24);
        out[4 * i + 1] = (unsigned char)(h[i] >> 16);
        out[4 * i + 2] = (unsigned char)(h[i] >> 8);
        out[4 * i + 3] = (unsigned char)h[i];
    }
}

/* ---- RSA: m^d mod n with Montgomery multiplication over 32-bit words -------------------- */

static void FromBytes(const unsigned char* bytes, size_t len, uint32_t* w, int words) {
    int i;
    memset(w, 0, sizeof(uint32_t) * (size_t)words);
    for (i = 0; (size_t)i < len; ++i) {
        size_t at = len - 1 - (size_t)i;
        if (i / 4 < words) w[i / 4] |= (uint32_t)bytes[at] << (8 * (i % 4));
    }
}

static void ToBytes(const uint32_t* w, unsigned char* bytes, size_t len) {
    size_t i;
    for (i = 0; i < len; ++i) bytes[len - 1 - i] = (unsigned char)(w[i / 4] >> (8 * (i % 4)));
}

/* r = a * b / 2^(32 words) mod m; r may not alias a or b. */
static void MontMul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* m,
                    uint32_t m0inv, int words) {
    uint32_t t[MAX_WORDS + 2];
    int i, j;
    uint64_t carry, sum;
    memset(t, 0, sizeof t);
    for (i = 0; i < words; ++i) {
        uint32_t q;
        carry = 0;
        for (j = 0; j < words; ++j) {
            sum = (uint64_t)t[j] + (uint64_t)a[j] * b[i] + carry;
            t[j] = (uint32_t)sum;
            carry = sum >> 32;
        }
        sum = (uint64_t)t[words] + carry;
        t[words] = (uint32_t)sum;
        t[words + 1] = (uint32_t)(sum >> 32);
        q = t[0] * m0inv;
        sum = (uint64_t)t[0] + (uint64_t)q * m[0];
        carry = sum >> 32;
        for (j = 1; j < words; ++j) {
            sum = (uint64_t)t[j] + (uint64_t)q * m[j] + carry;
            t[j - 1] = (uint32_t)sum;
            carry = sum >> 32;
        }
        sum = (uint64_t)t[words] + carry;
        t[words - 1] = (uint32_t)sum;
        t[words] = t[words + 1] + (uint32_t)(sum >> 32);
    }
    /* t < 2m: subtract m once when t >= m. */
    {
        int ge = t[words] != 0;
        if (!ge) {
            ge = 1;
            for (j = words - 1; j >= 0; --j)
                if (t[j] != m[j]) {
                    ge = t[j] > m[j];
                    break;
                }
        }
        if (ge) {
            uint64_t borrow = 0;
            for (j = 0; j < words; ++j) {
                uint64_t diff = (uint64_t)t[j] - m[j] - borrow;
                t[j] = (uint32_t)diff;
                borrow = (diff >> 63) & 1;
            }
        }
    }
    memcpy(r, t, sizeof(uint32_t) * (size_t)words);
}

/* out (k bytes) = in^d mod n. */
static void RsaPrivate(const unsigned char* in, unsigned char* out) {
    const int words = (int)((cfg.n_len + 3) / 4);
    uint32_t m[MAX_WORDS], x[MAX_WORDS], r2[MAX_WORDS], xm[MAX_WORDS], acc[MAX_WORDS],
        tmp[MAX_WORDS], one[MAX_WORDS];
    uint32_t inv = 1, m0inv;
    int i, bit;
    FromBytes(cfg.n, cfg.n_len, m, words);
    FromBytes(in, cfg.n_len, x, words);
    for (i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    m0inv = (uint32_t)(0 - inv);
    /* r2 = 2^(64 words) mod m, by doubling 1 that many times. */
    memset(r2, 0, sizeof r2);
    r2[0] = 1;
    for (i = 0; i < 64 * words; ++i) {
        uint32_t top = r2[words - 1] >> 31;
        int j, ge;
        for (j = words - 1; j > 0; --j) r2[j] = (r2[j] << 1) | (r2[j - 1] >> 31);
        r2[0] <<= 1;
        ge = top;
        if (!ge) {
            ge = 1;
            for (j = words - 1; j >= 0; --j)
                if (r2[j] != m[j]) {
                    ge = r2[j] > m[j];
                    break;
                }
        }
        if (ge) {
            uint64_t borrow = 0;
            for (j = 0; j < words; ++j) {
                uint64_t diff = (uint64_t)r2[j] - m[j] - borrow;
                r2[j] = (uint32_t)diff;
                borrow = (diff >> 63) & 1;
            }
        }
    }
    memset(one, 0, sizeof one);
    one[0] = 1;
    MontMul(xm, x, r2, m, m0inv, words);
    MontMul(acc, one, r2, m, m0inv, words);
    for (i = 0; (size_t)i < cfg.d_len; ++i)
        for (bit = 7; bit >= 0; --bit) {
            MontMul(tmp, acc, acc, m, m0inv, words);
            if ((cfg.d[i] >> bit) & 1)
                MontMul(acc, tmp, xm, m, m0inv, words);
            else
                memcpy(acc, tmp, sizeof(uint32_t) * (size_t)words);
        }
    MontMul(tmp, acc, one, m, m0inv, words);
    ToBytes(tmp, out, cfg.n_len);
}

/* PKCS#1 v1.5 type 1 padding of t, then the private operation. */
static CK_RV SignPkcs1(const unsigned char* t, size_t t_len, unsigned char* out) {
    unsigned char em[MAX_BYTES];
    size_t k = cfg.n_len;
    if (t_len + 11 > k) return CKR_DATA_LEN_RANGE;
    em[0] = 0;
    em[1] = 1;
    memset(em + 2, 0xFF, k - t_len - 3);
    em[k - t_len - 1] = 0;
    memcpy(em + k - t_len, t, t_len);
    RsaPrivate(em, out);
    return CKR_OK;
}

/* ---- the interface ---------------------------------------------------------------------- */

static void Pad(unsigned char* field, size_t size, const char* text) {
    size_t len = strlen(text);
    memset(field, ' ', size);
    memcpy(field, text, len < size ? len : size);
}

CK_RV C_Initialize(CK_VOID_PTR init_args) {
    (void)init_args;
    if (st.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    LoadConfig();
    memset(&st, 0, sizeof st);
    st.initialized = 1;
    Log("C_Initialize");
    return CKR_OK;
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    (void)pReserved;
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    Log("C_Finalize");
    free(cfg.cert);
    cfg.cert = NULL;
    st.initialized = 0;
    return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO_PTR info) {
    LogLookup("C_GetInfo");
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    memset(info, 0, sizeof *info);
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 40;
    Pad(info->manufacturerID, sizeof info->manufacturerID, "Tessary tests");
    Pad(info->libraryDescription, sizeof info->libraryDescription, "Tessary test module");
    info->libraryVersion.major = 1;
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR n) {
    LogLookup("C_GetSlotList");
    (void)tokenPresent;
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (list) {
        if (*n < 1) {
            *n = 1;
            return CKR_BUFFER_TOO_SMALL;
        }
        list[0] = SLOT_ID;
    }
    *n = 1;
    return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    LogLookup("C_GetSlotInfo");
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != SLOT_ID) return CKR_SLOT_ID_INVALID;
    memset(info, 0, sizeof *info);
    Pad(info->slotDescription, sizeof info->slotDescription, "Tessary test slot");
    Pad(info->manufacturerID, sizeof info->manufacturerID, "Tessary tests");
    info->flags = CKF_TOKEN_PRESENT;
    return CKR_OK;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    LogLookup("C_GetTokenInfo");
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != SLOT_ID) return CKR_SLOT_ID_INVALID;
    memset(info, 0, sizeof *info);
    Pad(info->label, sizeof info->label, cfg.token_label);
    Pad(info->manufacturerID, sizeof info->manufacturerID, "Tessary tests");
    Pad(info->model, sizeof info->model, "test module");
    Pad(info->serialNumber, sizeof info->serialNumber, cfg.token_serial);
    info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
                  (cfg.protected_path ? CKF_PROTECTED_AUTHENTICATION_PATH : 0) |
                  (cfg.pin_count_low ? CKF_USER_PIN_COUNT_LOW : 0) |
                  (cfg.pin_final_try ? CKF_USER_PIN_FINAL_TRY : 0) |
                  (cfg.pin_locked ? CKF_USER_PIN_LOCKED : 0);
    info->ulMaxPinLen = 255;
    info->ulMinPinLen = 1;
    return CKR_OK;
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR n) {
    LogLookup("C_GetMechanismList");
    CK_MECHANISM_TYPE all[2];
    CK_ULONG have = 0, i;
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != SLOT_ID) return CKR_SLOT_ID_INVALID;
    if (cfg.mech_rsa) all[have++] = CKM_RSA_PKCS;
    if (cfg.mech_sha256) all[have++] = CKM_SHA256_RSA_PKCS;
    if (list) {
        if (*n < have) {
            *n = have;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (i = 0; i < have; ++i) list[i] = all[i];
    }
    *n = have;
    return CKR_OK;
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    LogLookup("C_GetMechanismInfo");
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != SLOT_ID) return CKR_SLOT_ID_INVALID;
    if (!((type == CKM_RSA_PKCS && cfg.mech_rsa) ||
          (type == CKM_SHA256_RSA_PKCS && cfg.mech_sha256)))
        return CKR_MECHANISM_INVALID;
    info->ulMinKeySize = 1024;
    info->ulMaxKeySize = 4096;
    info->flags = CKF_SIGN;
    return CKR_OK;
}

CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR session) {
    LogLookup("C_OpenSession");
    (void)app;
    (void)notify;
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != SLOT_ID) return CKR_SLOT_ID_INVALID;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (st.session_open) return CKR_SESSION_COUNT;
    st.session_open = 1;
    *session = SESSION_ID;
    return CKR_OK;
}

static CK_RV CheckSession(CK_SESSION_HANDLE session) {
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (session != SESSION_ID || !st.session_open) return CKR_SESSION_HANDLE_INVALID;
    return CKR_OK;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    LogLookup("C_CloseSession");
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    st.session_open = st.logged_in = st.sign_active = 0;
    return CKR_OK;
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    if (slot != SLOT_ID) return CKR_SLOT_ID_INVALID;
    st.session_open = st.logged_in = st.sign_active = 0;
    return CKR_OK;
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    LogLookup("C_GetSessionInfo");
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    memset(info, 0, sizeof *info);
    info->slotID = SLOT_ID;
    info->state = st.logged_in ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION;
    return CKR_OK;
}

CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    char line[64];
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    snprintf(line, sizeof line, "C_Login %lu", (unsigned long)user);
    Log(line);
    if (user != CKU_USER && user != CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
    if (user == CKU_USER && st.logged_in) return CKR_USER_ALREADY_LOGGED_IN;
    if (user == CKU_CONTEXT_SPECIFIC && (!st.logged_in || !st.sign_active))
        return CKR_OPERATION_NOT_INITIALIZED;
    if (cfg.pin_locked) return CKR_PIN_LOCKED;
    if (pin == NULL) {
        if (!cfg.protected_path) return CKR_ARGUMENTS_BAD;
    } else if (len != strlen(cfg.pin) || memcmp(pin, cfg.pin, len) != 0) {
        return CKR_PIN_INCORRECT;
    }
    if (user == CKU_USER)
        st.logged_in = 1;
    else
        st.needs_context_login = 0;
    return CKR_OK;
}

CK_RV C_Logout(CK_SESSION_HANDLE session) {
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    if (!st.logged_in) return CKR_USER_NOT_LOGGED_IN;
    st.logged_in = 0;
    return CKR_OK;
}

/* Copies one attribute value, by the size-query rules of C_GetAttributeValue. */
static CK_RV Put(CK_ATTRIBUTE_PTR a, const void* data, size_t len) {
    if (a->pValue == NULL) {
        a->ulValueLen = (CK_ULONG)len;
        return CKR_OK;
    }
    if (a->ulValueLen < len) {
        a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    memcpy(a->pValue, data, len);
    a->ulValueLen = (CK_ULONG)len;
    return CKR_OK;
}

static CK_RV GetOne(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR a) {
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    if (object == KEY_HANDLE) {
        const CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        const CK_KEY_TYPE type = CKK_RSA;
        switch (a->type) {
            case CKA_CLASS:
                return Put(a, &cls, sizeof cls);
            case CKA_KEY_TYPE:
                return Put(a, &type, sizeof type);
            case CKA_LABEL:
                return Put(a, cfg.key_label, strlen(cfg.key_label));
            case CKA_ID:
                return Put(a, cfg.key_id, cfg.key_id_len);
            case CKA_MODULUS:
                if (cfg.hide_modulus) break;
                return Put(a, cfg.n, cfg.n_len);
            case CKA_PUBLIC_EXPONENT:
                if (cfg.hide_modulus) break;
                return Put(a, cfg.e, cfg.e_len);
            case CKA_SIGN:
            case CKA_PRIVATE:
            case CKA_SENSITIVE:
            case CKA_TOKEN:
                return Put(a, &yes, 1);
            case CKA_ALWAYS_AUTHENTICATE:
                return Put(a, cfg.always_auth ? &yes : &no, 1);
            case CKA_PRIVATE_EXPONENT:
                a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
                return CKR_ATTRIBUTE_SENSITIVE;
        }
    } else if (object == CERT_HANDLE && cfg.cert) {
        const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        const CK_CERTIFICATE_TYPE type = CKC_X_509;
        switch (a->type) {
            case CKA_CLASS:
                return Put(a, &cls, sizeof cls);
            case CKA_CERTIFICATE_TYPE:
                return Put(a, &type, sizeof type);
            case CKA_LABEL:
                return Put(a, cfg.cert_label, strlen(cfg.cert_label));
            case CKA_ID:
                return Put(a, cfg.cert_id, cfg.cert_id_len);
            case CKA_VALUE:
                return Put(a, cfg.cert, cfg.cert_len);
            case CKA_TOKEN:
                return Put(a, &yes, 1);
            case CKA_PRIVATE:
                return Put(a, &no, 1);
        }
    } else {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return CKR_ATTRIBUTE_TYPE_INVALID;
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR attrs, CK_ULONG n) {
    LogLookup("C_GetAttributeValue");
    CK_RV rv = CheckSession(session), worst = CKR_OK;
    CK_ULONG i;
    if (rv != CKR_OK) return rv;
    if (object == KEY_HANDLE && !st.logged_in) return CKR_OBJECT_HANDLE_INVALID;
    for (i = 0; i < n; ++i) {
        rv = GetOne(object, &attrs[i]);
        if (rv == CKR_OBJECT_HANDLE_INVALID) return rv;
        if (rv != CKR_OK) worst = rv;
    }
    return worst;
}

static int Matches(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
    CK_ULONG i;
    for (i = 0; i < n; ++i) {
        unsigned char buffer[65536];
        CK_ATTRIBUTE a;
        a.type = tmpl[i].type;
        a.pValue = buffer;
        a.ulValueLen = sizeof buffer;
        if (GetOne(object, &a) != CKR_OK || a.ulValueLen != tmpl[i].ulValueLen ||
            (a.ulValueLen && memcmp(buffer, tmpl[i].pValue, a.ulValueLen) != 0))
            return 0;
    }
    return 1;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG n) {
    LogLookup("C_FindObjectsInit");
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    if (st.finding) return CKR_OPERATION_ACTIVE;
    st.finding = 1;
    st.found_count = st.found_next = 0;
    if (st.logged_in && Matches(KEY_HANDLE, tmpl, n)) st.found[st.found_count++] = KEY_HANDLE;
    if (cfg.cert && Matches(CERT_HANDLE, tmpl, n)) st.found[st.found_count++] = CERT_HANDLE;
    return CKR_OK;
}

CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR out, CK_ULONG max,
                    CK_ULONG_PTR n) {
    LogLookup("C_FindObjects");
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    if (!st.finding) return CKR_OPERATION_NOT_INITIALIZED;
    *n = 0;
    while (*n < max && st.found_next < st.found_count) out[(*n)++] = st.found[st.found_next++];
    return CKR_OK;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    LogLookup("C_FindObjectsFinal");
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    if (!st.finding) return CKR_OPERATION_NOT_INITIALIZED;
    st.finding = 0;
    return CKR_OK;
}

CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    char line[64];
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    snprintf(line, sizeof line, "C_SignInit 0x%lx", (unsigned long)mechanism->mechanism);
    Log(line);
    if (st.sign_active) return CKR_OPERATION_ACTIVE;
    if (!st.logged_in) return CKR_USER_NOT_LOGGED_IN;
    if (key != KEY_HANDLE) return CKR_KEY_HANDLE_INVALID;
    if (!((mechanism->mechanism == CKM_RSA_PKCS && cfg.mech_rsa) ||
          (mechanism->mechanism == CKM_SHA256_RSA_PKCS && cfg.mech_sha256)))
        return CKR_MECHANISM_INVALID;
    st.sign_active = 1;
    st.sign_mechanism = mechanism->mechanism;
    st.needs_context_login = cfg.always_auth;
    return CKR_OK;
}

CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig,
             CK_ULONG_PTR sig_len) {
    static const unsigned char sha256_prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                  0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                  0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char t[MAX_BYTES];
    size_t t_len;
    CK_RV rv = CheckSession(session);
    if (rv != CKR_OK) return rv;
    Log("C_Sign");
    if (!st.sign_active) return CKR_OPERATION_NOT_INITIALIZED;
    if (sig == NULL) {
        *sig_len = (CK_ULONG)cfg.n_len;
        return CKR_OK;
    }
    if (*sig_len < cfg.n_len) {
        *sig_len = (CK_ULONG)cfg.n_len;
        return CKR_BUFFER_TOO_SMALL;
    }
    st.sign_active = 0;
    if (st.needs_context_login) return CKR_USER_NOT_LOGGED_IN;
    if (cfg.fail_sign) return CKR_DEVICE_ERROR;
    if (st.sign_mechanism == CKM_SHA256_RSA_PKCS) {
        memcpy(t, sha256_prefix, sizeof sha256_prefix);
        Sha256(data, len, t + sizeof sha256_prefix);
        t_len = sizeof sha256_prefix + 32;
    } else {
        if (len > sizeof t) return CKR_DATA_LEN_RANGE;
        memcpy(t, data, len);
        t_len = len;
    }
    rv = SignPkcs1(t, t_len, sig);
    if (rv == CKR_OK) *sig_len = (CK_ULONG)cfg.n_len;
    return rv;
}

/* ---- what the tests never call ---------------------------------------------------------- */

#define NOT_SUPPORTED(name, args) \
    CK_RV name args { return CKR_FUNCTION_NOT_SUPPORTED; }

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
NOT_SUPPORTED(C_InitToken, (CK_SLOT_ID a, CK_UTF8CHAR_PTR b, CK_ULONG c, CK_UTF8CHAR_PTR d))
NOT_SUPPORTED(C_InitPIN, (CK_SESSION_HANDLE a, CK_UTF8CHAR_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_SetPIN,
              (CK_SESSION_HANDLE a, CK_UTF8CHAR_PTR b, CK_ULONG c, CK_UTF8CHAR_PTR d, CK_ULONG e))
NOT_SUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c))
NOT_SUPPORTED(C_SetOperationState, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c,
                                    CK_OBJECT_HANDLE d, CK_OBJECT_HANDLE e))
NOT_SUPPORTED(C_CreateObject,
              (CK_SESSION_HANDLE a, CK_ATTRIBUTE_PTR b, CK_ULONG c, CK_OBJECT_HANDLE_PTR d))
NOT_SUPPORTED(C_CopyObject, (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE_PTR c,
                             CK_ULONG d, CK_OBJECT_HANDLE_PTR e))
NOT_SUPPORTED(C_DestroyObject, (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b))
NOT_SUPPORTED(C_GetObjectSize, (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ULONG_PTR c))
NOT_SUPPORTED(C_SetAttributeValue,
              (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b, CK_ATTRIBUTE_PTR c, CK_ULONG d))
NOT_SUPPORTED(C_EncryptInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c))
NOT_SUPPORTED(C_Encrypt,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_EncryptUpdate,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_EncryptFinal, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c))
NOT_SUPPORTED(C_DecryptInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c))
NOT_SUPPORTED(C_Decrypt,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_DecryptUpdate,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_DecryptFinal, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c))
NOT_SUPPORTED(C_DigestInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b))
NOT_SUPPORTED(C_Digest,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_DigestUpdate, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_DigestKey, (CK_SESSION_HANDLE a, CK_OBJECT_HANDLE b))
NOT_SUPPORTED(C_DigestFinal, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c))
NOT_SUPPORTED(C_SignUpdate, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_SignFinal, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG_PTR c))
NOT_SUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c))
NOT_SUPPORTED(C_SignRecover,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_VerifyInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c))
NOT_SUPPORTED(C_Verify, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG e))
NOT_SUPPORTED(C_VerifyUpdate, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_VerifyFinal, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c))
NOT_SUPPORTED(C_VerifyRecover,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_DigestEncryptUpdate,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_DecryptDigestUpdate,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_SignEncryptUpdate,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_DecryptVerifyUpdate,
              (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR e))
NOT_SUPPORTED(C_GenerateKey, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_ATTRIBUTE_PTR c,
                              CK_ULONG d, CK_OBJECT_HANDLE_PTR e))
NOT_SUPPORTED(C_GenerateKeyPair,
              (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_ATTRIBUTE_PTR c, CK_ULONG d,
               CK_ATTRIBUTE_PTR e, CK_ULONG f, CK_OBJECT_HANDLE_PTR g, CK_OBJECT_HANDLE_PTR h))
NOT_SUPPORTED(C_WrapKey, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c,
                          CK_OBJECT_HANDLE d, CK_BYTE_PTR e, CK_ULONG_PTR f))
NOT_SUPPORTED(C_UnwrapKey,
              (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c, CK_BYTE_PTR d,
               CK_ULONG e, CK_ATTRIBUTE_PTR f, CK_ULONG g, CK_OBJECT_HANDLE_PTR h))
NOT_SUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE a, CK_MECHANISM_PTR b, CK_OBJECT_HANDLE c,
                            CK_ATTRIBUTE_PTR d, CK_ULONG e, CK_OBJECT_HANDLE_PTR f))
NOT_SUPPORTED(C_SeedRandom, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_GenerateRandom, (CK_SESSION_HANDLE a, CK_BYTE_PTR b, CK_ULONG c))
NOT_SUPPORTED(C_GetFunctionStatus, (CK_SESSION_HANDLE a))
NOT_SUPPORTED(C_CancelFunction, (CK_SESSION_HANDLE a))
NOT_SUPPORTED(C_WaitForSlotEvent, (CK_FLAGS a, CK_SLOT_ID_PTR b, CK_VOID_PTR c))

static CK_FUNCTION_LIST functions = {{2, 40},
                                     C_Initialize,
                                     C_Finalize,
                                     C_GetInfo,
                                     C_GetFunctionList,
                                     C_GetSlotList,
                                     C_GetSlotInfo,
                                     C_GetTokenInfo,
                                     C_GetMechanismList,
                                     C_GetMechanismInfo,
                                     C_InitToken,
                                     C_InitPIN,
                                     C_SetPIN,
                                     C_OpenSession,
                                     C_CloseSession,
                                     C_CloseAllSessions,
                                     C_GetSessionInfo,
                                     C_GetOperationState,
                                     C_SetOperationState,
                                     C_Login,
                                     C_Logout,
                                     C_CreateObject,
                                     C_CopyObject,
                                     C_DestroyObject,
                                     C_GetObjectSize,
                                     C_GetAttributeValue,
                                     C_SetAttributeValue,
                                     C_FindObjectsInit,
                                     C_FindObjects,
                                     C_FindObjectsFinal,
                                     C_EncryptInit,
                                     C_Encrypt,
                                     C_EncryptUpdate,
                                     C_EncryptFinal,
                                     C_DecryptInit,
                                     C_Decrypt,
                                     C_DecryptUpdate,
                                     C_DecryptFinal,
                                     C_DigestInit,
                                     C_Digest,
                                     C_DigestUpdate,
                                     C_DigestKey,
                                     C_DigestFinal,
                                     C_SignInit,
                                     C_Sign,
                                     C_SignUpdate,
                                     C_SignFinal,
                                     C_SignRecoverInit,
                                     C_SignRecover,
                                     C_VerifyInit,
                                     C_Verify,
                                     C_VerifyUpdate,
                                     C_VerifyFinal,
                                     C_VerifyRecoverInit,
                                     C_VerifyRecover,
                                     C_DigestEncryptUpdate,
                                     C_DecryptDigestUpdate,
                                     C_SignEncryptUpdate,
                                     C_DecryptVerifyUpdate,
                                     C_GenerateKey,
                                     C_GenerateKeyPair,
                                     C_WrapKey,
                                     C_UnwrapKey,
                                     C_DeriveKey,
                                     C_SeedRandom,
                                     C_GenerateRandom,
                                     C_GetFunctionStatus,
                                     C_CancelFunction,
                                     C_WaitForSlotEvent};

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == NULL) return CKR_ARGUMENTS_BAD;
    /* Read before C_Initialize here: the list is what the caller looks at first. */
    LoadConfig();
    functions.C_Sign = cfg.list_without_sign ? NULL : C_Sign;
    free(cfg.cert); /* C_Initialize reads it again; a caller may never get that far */
    cfg.cert = NULL;
    *list = &functions;
    return CKR_OK;
}
