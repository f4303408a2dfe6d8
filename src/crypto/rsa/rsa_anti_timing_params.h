// The blinding state of one RSA key: a random factor and its unblinding partner, renewed by
// squaring after every private-key operation so that no two operations share a factor.
#pragma once

#include <mutex>

#include "crypto/bigint/big_integer.h"
#include "util/byte_array.h"

namespace tessary {

class TQoRSAAntiTimingParams {
  public:
    TQoRSAAntiTimingParams();
    ~TQoRSAAntiTimingParams();
    TQoRSAAntiTimingParams(const TQoRSAAntiTimingParams&) = delete;
    TQoRSAAntiTimingParams& operator=(const TQoRSAAntiTimingParams&) = delete;

    // Stores the modulus and public exponent (big-endian) and marks the state initialised; the
    // factors are drawn on first use.
    void Init(ByteView rsaM, ByteView rsaE);
    void Reset();
    bool Initialized() const;

    // vi blinds the message (vf^(-e) mod n), vf unblinds the result. Raises EKorvaneError 514
    // "Anti timing attack parameters are not initialized" before Init.
    void GetNextBlindingPair(TLInt& vi, TLInt& vf);

  private:
    void Prepare();

    TLIntPtr FVI;
    TLIntPtr FVF;
    ByteArray FRSAE;
    ByteArray FRSAM;
    bool FInitialized = false;
    bool FPrepared = false;
    mutable std::mutex FSharedResource;
};

}  // namespace tessary
