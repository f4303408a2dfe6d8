// The blinding state of one RSA key.
#include "crypto/rsa/rsa_anti_timing_params.h"

#include <algorithm>

#include "util/errors.h"

namespace tessary {

TQoRSAAntiTimingParams::TQoRSAAntiTimingParams() : FVI(BigCreate()), FVF(BigCreate()) {}

TQoRSAAntiTimingParams::~TQoRSAAntiTimingParams() = default;

void TQoRSAAntiTimingParams::Init(ByteView rsaM, ByteView rsaE) {
    std::lock_guard lock(FSharedResource);
    FRSAM.assign(rsaM.begin(), rsaM.end());
    FRSAE.assign(rsaE.begin(), rsaE.end());
    BigSetZero(*FVI);
    BigSetZero(*FVF);
    FPrepared = false;
    FInitialized = true;
}

void TQoRSAAntiTimingParams::Reset() {
    std::lock_guard lock(FSharedResource);
    FRSAM.clear();
    FRSAE.clear();
    BigSetZero(*FVI);
    BigSetZero(*FVF);
    FPrepared = false;
    FInitialized = false;
}

bool TQoRSAAntiTimingParams::Initialized() const {
    std::lock_guard lock(FSharedResource);
    return FInitialized;
}

void TQoRSAAntiTimingParams::Prepare() {
    TLIntPtr n = BigCreate(), e = BigCreate(), g = BigCreate(), inverse = BigCreate();
    BigFromBytes(*n, FRSAM);
    BigFromBytes(*e, FRSAE);
    if (BigIsZero(*n) || BigIsEven(*n))
        throw EKorvaneError(514, "Anti timing attack parameters are not initialized");
    // One word short of the modulus keeps the factor below n; a one-word modulus is reduced.
    const int words = std::max(n->Length - 1, 1);
    for (;;) {
        BigRandomWords(*FVF, words);
        BigMod(*FVF, *n, *FVF);
        if (BigIsZero(*FVF)) continue;
        BigGcdInverse(*FVF, *n, *g, *inverse);
        if (g->Length == 1 && g->Digits[0] == 1) break;
    }
    BigModPow(*inverse, *e, *n, true, nullptr, nullptr, *FVI);
    FPrepared = true;
}

void TQoRSAAntiTimingParams::GetNextBlindingPair(TLInt& vi, TLInt& vf) {
    std::lock_guard lock(FSharedResource);
    if (!FInitialized)
        throw EKorvaneError(514, "Anti timing attack parameters are not initialized");
    if (!FPrepared) Prepare();
    BigCopy(vi, *FVI);
    BigCopy(vf, *FVF);
    TLIntPtr n = BigCreate(), t = BigCreate();
    BigFromBytes(*n, FRSAM);
    BigMul(*FVI, *FVI, *t);
    BigMod(*t, *n, *FVI);
    BigMul(*FVF, *FVF, *t);
    BigMod(*t, *n, *FVF);
}

}  // namespace tessary
