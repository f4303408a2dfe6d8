/*
 * Computes a digest of a digest, repeated a requested number of times. HashChain turns the
 * algorithm constant into a context type, an initializer and a digest size. The Chain template
 * then runs all the links on one stack context and one 64-byte buffer, and copies the result to
 * the caller only at the end.
 */
#include "crypto/hash/hash_chain.h"

#include <cstring>

#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha256.h"
#include "crypto/hash/sha512.h"
#include "crypto/provider/algorithm_constants.h"
#include "util/secure_allocator.h"

namespace tessary {

namespace {

// Runs the chain on a Context whose Finish writes up to 64 bytes, of which the first `size`
// are the digest; init starts the context for the chosen variant.
template <class Context, class Init>
size_t Chain(Init init, size_t size, ByteView input, int count, uint8_t* out) noexcept {
    Context context;
    uint8_t link[64];
    init(context);
    context.Update(input.data(), input.size());
    context.Finish(link);
    // The first digest is already made, so the loop adds count - 1 more: for count 3 it runs with
    // n = 1 and n = 2.
    for (int n = 1; n < count; ++n) {
        // Finish closes the message with its padding, so the next link has to begin from the
        // initial state.
        init(context);
        context.Update(link, size);
        context.Finish(link);
    }
    std::memcpy(out, link, size);
    SecureWipe(link, sizeof link);
    SecureWipe(&context, sizeof context);
    return size;
}

}  // namespace

size_t HashChain(int hashAlgorithm, ByteView input, int count, uint8_t* out) noexcept {
    if (count < 1) return 0;
    switch (hashAlgorithm) {
        case algMD5:
            return Chain<TMD5Context>([](TMD5Context& c) { c.Init(); }, 16, input, count, out);
        case algSHA1:
            return Chain<TSHA1Context>([](TSHA1Context& c) { c.Init(); }, 20, input, count, out);
        case algSHA224:
            // SHA-224 runs on the SHA-256 context with its own start values; only the first 28
            // bytes feed the next link.
            return Chain<TSHA256Context>([](TSHA256Context& c) { c.Init224(); }, 28, input, count,
                                         out);
        case algSHA256:
            return Chain<TSHA256Context>([](TSHA256Context& c) { c.Init256(); }, 32, input, count,
                                         out);
        case algSHA384:
            return Chain<TSHA512Context>([](TSHA512Context& c) { c.Init384(); }, 48, input, count,
                                         out);
        case algSHA512:
            return Chain<TSHA512Context>([](TSHA512Context& c) { c.Init512(); }, 64, input, count,
                                         out);
        default:
            return 0;
    }
}

}  // namespace tessary
