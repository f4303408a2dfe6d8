// RSA PKCS#1 v1.5 signing (CRT and blinding) over a SHA-256 DigestInfo, with keys made by
// OpenSSL when the benchmark starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "crypto/rsa/rsa_primitives.h"

namespace {

using tessary::ByteArray;

// Keeps one key for each modulus size for the life of the process. The benchmark library calls a
// benchmark function several times while it settles the iteration count, and without the map each
// call would start OpenSSL again.
ByteArray LoadKey(int bits) {
    static std::map<int, ByteArray> keys;
    auto found = keys.find(bits);
    if (found != keys.end()) return found->second;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string der = (dir / ("tessary_rsa_bench_" + std::to_string(bits) + ".der")).string();
    // The traditional form is the bare PKCS#1 RSAPrivateKey, not a PKCS#8 wrapper. The shell
    // reports the status of the pipeline's last command, so a failed genpkey shows up through
    // openssl rsa, which then has no key to read.
    const std::string command =
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
        " 2>/dev/null | openssl rsa -traditional -outform DER -out " + der + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl genpkey failed");
    std::ifstream in(der, std::ios::binary);
    ByteArray blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(der);
    return keys[bits] = blob;
}

void BM_RsaSign(benchmark::State& state) {
    const ByteArray key = LoadKey(static_cast<int>(state.range(0)));
    tessary::TKvRSAPrivateKeyParts parts;
    if (!tessary::RsaParsePrivateKey(key, parts)) {
        state.SkipWithError("bad key");
        return;
    }
    // One object serves the call ahead of the loop and the timed ones. The parsed parts supply
    // only its modulus and exponent, since signing takes the encoded key.
    tessary::TQoRSAAntiTimingParams blinding;
    blinding.Init(parts.N, parts.E);
    const ByteArray oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    const ByteArray t = tessary::RsaDigestInfo(oid, ByteArray(32, 0x5A));
    ByteArray signature;
    tessary::RsaSignPkcs1(t, key, &blinding, signature);  // prepares the blinding factors
    for (auto _ : state) {
        if (!tessary::RsaSignPkcs1(t, key, &blinding, signature)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(BM_RsaSign)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
