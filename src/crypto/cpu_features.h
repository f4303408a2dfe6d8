// Run-time choice between portable code and the CPU's own instructions (SHA extensions for the
// digests; BMI2/ADX, AVX-512 IFMA for big-integer products), made once; tests may force either.
#pragma once

namespace tessary {

// True when the processor offers the SHA extensions (and the SSE levels they need) and the
// portable path has not been forced.
bool UseShaExtensions() noexcept;

// True when the processor offers the SHA extensions, whatever the forcing says.
bool CpuHasShaExtensions() noexcept;

// True when the processor offers AVX2 and BMI2, the operating system saves the YMM registers,
// and the portable path has not been forced (SHA-512 and SHA-384 use them).
bool UseAvx2Bmi2() noexcept;

// True when the processor and the operating system support AVX2 and BMI2, whatever the forcing.
bool CpuHasAvx2Bmi2() noexcept;

// Test hook: with true, every digest runs the portable code even on capable processors.
void ForcePortableHashing(bool force) noexcept;

// True when the processor offers MULX (BMI2) and ADCX/ADOX (ADX), whatever the forcing says.
bool CpuHasBmi2Adx() noexcept;

// True when the Montgomery products may use the BMI2/ADX kernels: the processor has them and
// the portable path has not been forced.
bool UseBmi2AdxMultiply() noexcept;

// True when the processor offers AVX-512 F, VL and IFMA (52-bit multiply-add) and the operating
// system saves the ZMM state (XCR0 bits 1, 2, 5, 6 and 7), whatever the forcing says.
bool CpuHasAvx512Ifma() noexcept;

// True when the Montgomery products may use the AVX-512 IFMA kernels: the processor and the
// operating system allow them and the portable path has not been forced.
bool UseAvx512IfmaMultiply() noexcept;

// Test hook: with true, big-integer products run the portable code even on capable processors.
void ForcePortableMultiply(bool force) noexcept;

}  // namespace tessary
