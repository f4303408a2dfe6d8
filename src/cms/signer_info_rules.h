// The rules a received SignerInfo keeps beyond its syntax, for the verifiers: its signed
// attributes present, in DER SET OF order, with exactly one contentType naming the signed content
// and exactly one messageDigest and signing time of one value each, and algorithm identifiers
// without parameters where their algorithms take none.
#pragma once

#include <string>
#include <vector>

#include "cms/pkcs7_message.h"
#include "util/byte_array.h"

namespace tessary {

struct TKvSignerInfoRules {
    // What the contentType attribute may name: the signed content's type (and any other
    // the caller's format tolerates).
    std::vector<ByteArray> ContentTypes;
};

// Why signer breaks the rules, in words; empty when it keeps them. Only a SignerInfo that was
// read (not one made here) has its attribute order checked, over the bytes as received.
std::string SignerInfoRulesFault(const TQoPKCS7Signer& signer, const TKvSignerInfoRules& rules);

}  // namespace tessary
