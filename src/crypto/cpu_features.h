// Run-time choice between the portable digest code and the CPU's SHA instructions.
// The choice is made once from CPUID; tests may force the portable path to compare both.
#pragma once

namespace tessary {

// True when the processor offers the SHA extensions (and the SSE levels they need) and the
// portable path has not been forced.
bool UseShaExtensions() noexcept;

// True when the processor offers the SHA extensions, whatever the forcing says.
bool CpuHasShaExtensions() noexcept;

// Test hook: with true, every digest runs the portable code even on capable processors.
void ForcePortableHashing(bool force) noexcept;

}  // namespace tessary
