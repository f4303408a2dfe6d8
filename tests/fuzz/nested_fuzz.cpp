// Fuzz target for nesting a signature in the one a file carries: the input is that signature's
// signed data. Whatever it is, nesting either refuses it or gives DER that holds the nested
// signature and takes another one in turn.
#include <algorithm>
#include <cstdint>

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "authenticode/nested_signature.h"
#include "fuzz_check.h"
#include "util/errors.h"

using namespace tessary;

namespace {

bool Holds(ByteView haystack, ByteView needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const ByteView outer(data, size);
    const ByteArray inner = Asn1WriteSequence({Asn1WriteOctetString(ByteArray{0x4E, 0x31})});
    const ByteArray second = Asn1WriteSequence({Asn1WriteOctetString(ByteArray{0x4E, 0x32})});
    ByteArray nested;
    try {
        nested = NestSignature(outer, inner);
    } catch (const EKorvaneError&) {
        FUZZ_CHECK(!CanNestSignature(outer));
        return 0;
    }
    FUZZ_CHECK(CanNestSignature(outer));
    FUZZ_CHECK(Asn1IsDER(nested));
    FUZZ_CHECK(Holds(nested, inner));
    // What grows is the inner signature, one attribute around it and the enclosing lengths.
    FUZZ_CHECK(nested.size() >= size + inner.size());
    FUZZ_CHECK(nested.size() <= size + inner.size() + 64);
    const ByteArray twice = NestSignature(nested, second);
    FUZZ_CHECK(Asn1IsDER(twice) && Holds(twice, inner) && Holds(twice, second));
    return 0;
}
