#include "crypto/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessary {

namespace {

std::atomic<bool> GForcePortable{false};
std::atomic<bool> GForcePortableMultiply{false};

// EBX of CPUID leaf 7, sub-leaf 0: the extended feature bits (none on other processors).
unsigned Leaf7Ebx() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return 0;
    return ebx;
#else
    return 0;
#endif
}

// True when the operating system has enabled XSAVE (leaf 1 ECX bit 27) and saves every register
// state named by `states` in XCR0: vector registers are usable only then.
bool OsSavesStates(unsigned states) noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (1u << 27)) == 0) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    return (xcr0Low & states) == states;
#else
    (void)states;
    return false;
#endif
}

bool DetectShaExtensions() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    const bool sha = (Leaf7Ebx() & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
#else
    return false;
#endif
}

// MULX is part of BMI2 (bit 8), ADCX and ADOX of ADX (bit 19).
bool DetectBmi2Adx() noexcept {
    constexpr unsigned kBoth = (1u << 8) | (1u << 19);
    return (Leaf7Ebx() & kBoth) == kBoth;
}

// AVX2 (leaf 7 EBX bit 5) with BMI1 and BMI2 (bits 3 and 8: ANDN, RORX), with the operating
// system saving the SSE and AVX states (XCR0 bits 1 and 2).
bool DetectAvx2Bmi2() noexcept {
    constexpr unsigned kAll = (1u << 3) | (1u << 5) | (1u << 8);
    return (Leaf7Ebx() & kAll) == kAll && OsSavesStates((1u << 1) | (1u << 2));
}

// AVX512F (leaf 7 EBX bit 16), AVX512IFMA (bit 21) and AVX512VL (bit 31), with the operating
// system saving the SSE, AVX, opmask and both halves of the ZMM registers (XCR0 bits 1, 2, 5, 6
// and 7).
bool DetectAvx512Ifma() noexcept {
    constexpr unsigned kFeatures = (1u << 16) | (1u << 21) | (1u << 31);
    constexpr unsigned kStates = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    return (Leaf7Ebx() & kFeatures) == kFeatures && OsSavesStates(kStates);
}

}  // namespace

bool CpuHasAvx2Bmi2() noexcept {
    static const bool has = DetectAvx2Bmi2();
    return has;
}

bool UseAvx2Bmi2() noexcept {
    return CpuHasAvx2Bmi2() && !GForcePortable.load(std::memory_order_relaxed);
}

bool CpuHasShaExtensions() noexcept {
    static const bool has = DetectShaExtensions();
    return has;
}

bool UseShaExtensions() noexcept {
    return CpuHasShaExtensions() && !GForcePortable.load(std::memory_order_relaxed);
}

void ForcePortableHashing(bool force) noexcept {
    GForcePortable.store(force, std::memory_order_relaxed);
}

bool CpuHasBmi2Adx() noexcept {
    static const bool has = DetectBmi2Adx();
    return has;
}

bool UseBmi2AdxMultiply() noexcept {
    return CpuHasBmi2Adx() && !GForcePortableMultiply.load(std::memory_order_relaxed);
}

bool CpuHasAvx512Ifma() noexcept {
    static const bool has = DetectAvx512Ifma();
    return has;
}

bool UseAvx512IfmaMultiply() noexcept {
    return CpuHasAvx512Ifma() && !GForcePortableMultiply.load(std::memory_order_relaxed);
}

void ForcePortableMultiply(bool force) noexcept {
    GForcePortableMultiply.store(force, std::memory_order_relaxed);
}

}  // namespace tessary
