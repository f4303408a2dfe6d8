// Fuzz target for the reader of signatures made elsewhere (/xs answers): the first byte picks
// the key's shape, the rest is the answer. An accepted answer gives a signature of exactly the
// shape, canonical DER for ECDSA, that the answer holds: its bytes, or the bytes its Base64
// text (read again here by a separate decoder) stands for, or for ECDSA r||s of those bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "crypto/ec/ecdsa.h"
#include "crypto/signature_form.h"

using namespace tessary;

namespace {

// A plain Base64 decoder of either alphabet, blanks skipped, padding optional.
std::optional<ByteArray> DecodeAgain(ByteView text) {
    ByteArray out;
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (const uint8_t c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding) return std::nullopt;
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '+' || c == '-') v = 62;
        if (c == '/' || c == '_') v = 63;
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count % 4 == 0) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
        }
    }
    if (count % 4 == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count % 4 == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

// Whether the signature is what these bytes stand for under the shape.
bool StandsFor(ByteView bytes, const ByteArray& signature, const TKvSignatureShape& shape) {
    if (SameBytes(bytes, signature)) return true;
    if (!shape.EC || bytes.size() != 2 * shape.Length) return false;
    return EcdsaEncodeSignature(bytes.first(shape.Length), bytes.last(shape.Length)) == signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 2 * kMaxSignatureAnswer) return 0;
    static const TKvSignatureShape kShapes[] = {{false, 256}, {false, 128}, {false, 8}, {true, 32},
                                                {true, 48},   {true, 66},   {true, 4}};
    const TKvSignatureShape shape = kShapes[data[0] % (sizeof kShapes / sizeof kShapes[0])];
    const ByteView answer(data + 1, size - 1);
    const TKvSignatureForm form = ReadSignatureForm(answer, shape);
    if (form.Problem.empty() == form.Signature.empty()) std::abort();
    if (!form.Problem.empty()) return 0;
    if (shape.EC) {
        ByteArray r, s;
        if (EcdsaDecodeSignature(form.Signature, r, s) != 0) std::abort();
        if (r.size() > shape.Length || s.size() > shape.Length) std::abort();
        if (EcdsaEncodeSignature(r, s) != form.Signature) std::abort();
    } else if (form.Signature.size() != shape.Length) {
        std::abort();
    }
    const std::optional<ByteArray> decoded = DecodeAgain(answer);
    if (!StandsFor(answer, form.Signature, shape) &&
        !(decoded && StandsFor(*decoded, form.Signature, shape)))
        std::abort();
    return 0;
}
