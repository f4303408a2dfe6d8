#include "crypto/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessary {

namespace {

std::atomic<bool> GForcePortable{false};
std::atomic<bool> GForcePortableMultiply{false};

bool DetectShaExtensions() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
#else
    return false;
#endif
}

bool DetectBmi2Adx() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool bmi2 = (ebx & (1u << 8)) != 0;
    const bool adx = (ebx & (1u << 19)) != 0;
    return bmi2 && adx;
#else
    return false;
#endif
}

}  // namespace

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

void ForcePortableMultiply(bool force) noexcept {
    GForcePortableMultiply.store(force, std::memory_order_relaxed);
}

}  // namespace tessary
