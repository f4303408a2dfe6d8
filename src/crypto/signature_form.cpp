#include "crypto/signature_form.h"

#include <algorithm>
#include <optional>

#include "crypto/ec/ecdsa.h"
#include "util/base64.h"

namespace tessary {

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBase64Character(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_' || c == '=';
}

// The answer as Base64 text decoded, or nothing when it is not such text.
std::optional<ByteArray> DecodeText(ByteView answer) {
    std::string text;
    for (const uint8_t c : answer) {
        if (IsBlank(c)) continue;
        if (!IsBase64Character(c)) return std::nullopt;
        // The URL alphabet of some services, read as the standard one.
        text.push_back(c == '-' ? '+' : c == '_' ? '/' : static_cast<char>(c));
    }
    if (text.empty()) return std::nullopt;
    ByteArray decoded;
    if (Base64DecodeText(text, b64Tolerant, decoded) != base64Ok) return std::nullopt;
    return decoded;
}

// The bytes as a signature of the shape, or the reason they are none.
TKvSignatureForm ReadBinary(ByteView bytes, const TKvSignatureShape& shape) {
    TKvSignatureForm form;
    if (!shape.EC) {
        if (bytes.size() == shape.Length)
            form.Signature.assign(bytes.begin(), bytes.end());
        else
            form.Problem = "it is " + std::to_string(bytes.size()) +
                           " bytes long, where a signature of the certificate's key is " +
                           std::to_string(shape.Length);
        return form;
    }
    ByteArray r, s;
    if (EcdsaDecodeSignature(bytes, r, s) == 0) {
        if (r.size() > shape.Length || s.size() > shape.Length) {
            form.Problem = "its ECDSA values are longer than the certificate's curve allows";
            return form;
        }
        form.Signature.assign(bytes.begin(), bytes.end());
        return form;
    }
    if (bytes.size() == 2 * shape.Length) {
        form.Signature = EcdsaEncodeSignature(bytes.first(shape.Length), bytes.last(shape.Length));
        return form;
    }
    form.Problem = "it is neither a DER ECDSA signature nor r||s of " +
                   std::to_string(2 * shape.Length) + " bytes (it is " +
                   std::to_string(bytes.size()) + " bytes long)";
    return form;
}

}  // namespace

TKvSignatureForm ReadSignatureForm(ByteView answer, const TKvSignatureShape& shape) {
    if (answer.empty()) return {{}, "it is empty"};
    if (answer.size() > kMaxSignatureAnswer) return {{}, "it is longer than any signature"};
    if (shape.Length == 0) return {{}, "the certificate's key has no known signature length"};
    if (const std::optional<ByteArray> decoded = DecodeText(answer)) {
        TKvSignatureForm form = ReadBinary(*decoded, shape);
        if (form.Problem.empty()) return form;
        // Bytes that happen to be Base64 characters are still read as bytes below.
        TKvSignatureForm asBytes = ReadBinary(answer, shape);
        if (asBytes.Problem.empty()) return asBytes;
        form.Problem = "as Base64 text " + form.Problem;
        return form;
    }
    return ReadBinary(answer, shape);
}

}  // namespace tessary
