// The digests over 16 KiB blocks, through the same hash function object that the image digest
// uses; SHA-256, SHA-1 and SHA-512 on the accelerated path (when the processor has one) and the
// portable.
#include <benchmark/benchmark.h>

#include "crypto/cpu_features.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"

namespace {

using namespace tessary;

constexpr size_t kBlock = 16384;

void HashBlocks(benchmark::State& state, int algorithm, bool portable) {
    ForcePortableHashing(portable);
    ByteArray block(kBlock);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
    TQoHashFunction hash(algorithm);
    for (auto _ : state) {
        hash.Update(block.data(), block.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(hash.Finish());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    ForcePortableHashing(false);
}

BENCHMARK_CAPTURE(HashBlocks, sha256, algSHA256, false);
BENCHMARK_CAPTURE(HashBlocks, sha1, algSHA1, false);
BENCHMARK_CAPTURE(HashBlocks, sha384, algSHA384, false);
BENCHMARK_CAPTURE(HashBlocks, sha512, algSHA512, false);
BENCHMARK_CAPTURE(HashBlocks, md5, algMD5, false);
BENCHMARK_CAPTURE(HashBlocks, sha256_portable, algSHA256, true);
BENCHMARK_CAPTURE(HashBlocks, sha1_portable, algSHA1, true);
BENCHMARK_CAPTURE(HashBlocks, sha512_portable, algSHA512, true);

}  // namespace

BENCHMARK_MAIN();
