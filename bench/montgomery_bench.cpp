// The Montgomery kernels alone, portable and BMI2/ADX, on the limb counts of RSA's CRT halves.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "crypto/bigint/montgomery_adx.h"
#include "crypto/bigint/montgomery_ifma.h"
#include "crypto/bigint/montgomery_kernels.h"
#include "crypto/cpu_features.h"

namespace {

using tessary::MontKernels;
using tessary::MontLimb;

// range(0): limbs; range(1): 0 portable, 1 BMI2/ADX; range(2): 0 product, 1 square.
void BM_MontKernel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (state.range(1) && !tessary::CpuHasBmi2Adx()) {
        state.SkipWithError("processor without BMI2/ADX");
        return;
    }
    const MontKernels k =
        state.range(1) ? tessary::MontAdxKernels(n) : tessary::MontPortableKernels(n);
    std::mt19937_64 rng(1);
    std::vector<MontLimb> m(n), a(n), b(n), t(2 * n + 2);
    for (auto& w : m) w = rng();
    m[0] |= 1;
    m[n - 1] |= MontLimb(1) << 63;
    for (int i = 0; i < n; ++i) {
        a[i] = rng() >> 1;
        b[i] = rng() >> 1;
    }
    MontLimb inv = m[0];
    for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;
    const MontLimb m0inv = ~inv + 1;
    for (auto _ : state) {
        if (state.range(2))
            k.Sqr(a.data(), m.data(), m0inv, n, t.data(), a.data());
        else
            k.Mul(a.data(), b.data(), m.data(), m0inv, n, t.data(), a.data());
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_MontKernel)
    ->ArgsProduct({{16, 24, 32}, {0, 1}, {0, 1}})
    ->ArgNames({"limbs", "adx", "sqr"})
    ->Unit(benchmark::kNanosecond);

// The AVX-512 IFMA products in radix 2^52; range(0): limbs (20, 30, 40 for moduli of 1024,
// 1536, 2048 bits); range(1): 1 for one product, 2 for two independent ones in a pass (the time
// is per pass).
void BM_MontIfma(benchmark::State& state) {
    const int limbs = static_cast<int>(state.range(0));
    const tessary::MontIfmaKernels k = tessary::MontIfmaKernelsFor(limbs);
    if (!tessary::CpuHasAvx512Ifma() || !k.Mul) {
        state.SkipWithError("processor or build without AVX-512 IFMA");
        return;
    }
    const int n = tessary::MontIfmaStride(limbs);
    std::mt19937_64 rng(1);
    std::vector<uint64_t> m(n), a(n), b(n), c(n);
    // Operands and modulus below 2^(52·limbs - 16), all within the kernel's bounds.
    for (int i = 0; i < limbs; ++i) {
        m[i] = rng() & tessary::kIfmaLimbMask;
        a[i] = rng() & tessary::kIfmaLimbMask;
        b[i] = rng() & tessary::kIfmaLimbMask;
    }
    m[0] |= 1;
    m[limbs - 1] = (m[limbs - 1] & 0xFFFFFFFFFu) | (uint64_t(1) << 35);
    a[limbs - 1] = b[limbs - 1] = 0;
    c = a;
    uint64_t inv = m[0];
    for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;
    const uint64_t k0 = (~inv + 1) & tessary::kIfmaLimbMask;
    for (auto _ : state) {
        if (state.range(1) == 2)
            k.Mul2(a.data(), b.data(), m.data(), k0, a.data(), c.data(), b.data(), m.data(), k0,
                   c.data());
        else
            k.Mul(a.data(), b.data(), m.data(), k0, a.data());
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_MontIfma)
    ->ArgsProduct({{20, 30, 40}, {1, 2}})
    ->ArgNames({"limbs", "pair"})
    ->Unit(benchmark::kNanosecond);

}  // namespace
