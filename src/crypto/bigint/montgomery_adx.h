// Montgomery kernels for x86-64 processors with MULX (BMI2) and ADCX/ADOX (ADX), whose sums run
// on two independent carry chains. Only GNU-compatible x86-64 compilers build them.
#pragma once

#include "crypto/bigint/montgomery_kernels.h"

namespace tessary {

// The BMI2/ADX kernels for n limbs (8, 16, 24, 32, 48 or 64), or empty ones for other sizes and
// on builds without them. They must only run where CpuHasBmi2Adx() holds.
MontKernels MontAdxKernels(int n);

}  // namespace tessary
