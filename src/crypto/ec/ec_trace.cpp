#include "crypto/ec/ec_trace.h"

namespace tessary::ec {

namespace {
// Where the secret-scalar multiplication reports its steps, when a test asks for them.
thread_local TKvECTrace* gTrace = nullptr;
}  // namespace

void SetECTrace(TKvECTrace* trace) { gTrace = trace; }
TKvECTrace* CurrentECTrace() { return gTrace; }

}  // namespace tessary::ec
