// ECDSA signing (RFC 6979 nonce, constant-time base multiplication) and verification (joint
// multiplication) over a SHA-256 digest for P-256, P-384 and P-521, with a fixed key.
#include <benchmark/benchmark.h>

#include "crypto/ec/ecdsa.h"

namespace {

using tessary::ByteArray;
using tessary::TKvECCurve;

constexpr int kSHA256 = 0x7104;  // algSHA256

TKvECCurve CurveOf(const benchmark::State& state) {
    return static_cast<TKvECCurve>(state.range(0) == 256   ? tessary::eccP256
                                   : state.range(0) == 384 ? tessary::eccP384
                                                           : tessary::eccP521);
}

// A private key of the curve's length (below n: the top byte is small) and its point.
void MakeKey(TKvECCurve curve, ByteArray& d, ByteArray& q) {
    d.assign(tessary::ECCurveInfo(curve)->OrderBytes, 0x5A);
    d[0] = 0x01;
    tessary::ECPublicFromPrivate(curve, d, q);
}

void BM_EcdsaSign(benchmark::State& state) {
    const TKvECCurve curve = CurveOf(state);
    ByteArray d, q, signature;
    MakeKey(curve, d, q);
    ByteArray digest(32, 0xA5);
    for (auto _ : state) {
        digest[0]++;
        if (tessary::EcdsaSignDigest(curve, d, digest, kSHA256, {}, signature) != 0)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(BM_EcdsaSign)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);

void BM_EcdsaVerify(benchmark::State& state) {
    const TKvECCurve curve = CurveOf(state);
    ByteArray d, q, signature;
    MakeKey(curve, d, q);
    const ByteArray digest(32, 0xA5);
    tessary::EcdsaSignDigest(curve, d, digest, kSHA256, {}, signature);
    for (auto _ : state) {
        if (tessary::EcdsaVerifyDigest(curve, q, digest, signature) != 0)
            state.SkipWithError("failed");
    }
}
BENCHMARK(BM_EcdsaVerify)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);

}  // namespace
