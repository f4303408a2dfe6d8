// Signatures made outside the tool, read from the forms signing services and command-line
// signers hand back (binary or Base64 text, ECDSA as DER or raw r||s) into the one form a CMS
// signature carries: the RSA value as long as the modulus, ECDSA as a DER Ecdsa-Sig-Value.
#pragma once

#include <cstddef>
#include <string>

#include "util/byte_array.h"

namespace tessary {

// What the key makes: an RSA value of Length bytes (the modulus's), or for EC an (r, s) pair
// whose halves are at most Length bytes (the curve order's).
struct TKvSignatureShape {
    bool EC = false;
    size_t Length = 0;
};

// The signature in its carried form, or Problem (a few words) when the answer holds none.
struct TKvSignatureForm {
    ByteArray Signature;
    std::string Problem;
};

// The longest answer read; a signer that prints more is not answering with a signature.
inline constexpr size_t kMaxSignatureAnswer = 64 * 1024;

// Reads an answer: as Base64 text (standard or URL alphabet, padding optional, blanks and line
// breaks anywhere) when it is such text and decodes to the key's shape, else as the bytes
// themselves. ECDSA is taken as strict DER or as r||s of exactly twice the order's length.
// Whether the signature holds is not decided here.
TKvSignatureForm ReadSignatureForm(ByteView answer, const TKvSignatureShape& shape);

}  // namespace tessary
