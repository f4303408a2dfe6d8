/* A library preloaded into TessaryCMD by scripts/compare_signed_bytes.sh: getrandom and
 * getentropy answer one fixed stream of bytes, the same in every process, so that two builds
 * signing the same file under one frozen clock draw the same nonces.
 *   TESSARY_RANDOM_SEED=N   where the stream starts (default 1)
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static uint64_t state;
static int seeded = 0;

/* splitmix64: a plain, well-mixed counter stream; nothing here needs to be secret. */
static uint64_t Next(void) {
    uint64_t z;
    if (!seeded) {
        const char* seed = getenv("TESSARY_RANDOM_SEED");
        state = seed ? strtoull(seed, NULL, 10) : 1;
        seeded = 1;
    }
    z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static void Fill(void* buf, size_t n) {
    unsigned char* p = buf;
    while (n > 0) {
        const uint64_t v = Next();
        const size_t k = n < sizeof v ? n : sizeof v;
        memcpy(p, &v, k);
        p += k;
        n -= k;
    }
}

ssize_t getrandom(void* buf, size_t n, unsigned int flags) {
    (void)flags;
    Fill(buf, n);
    return (ssize_t)n;
}

int getentropy(void* buf, size_t n) {
    Fill(buf, n);
    return 0;
}
