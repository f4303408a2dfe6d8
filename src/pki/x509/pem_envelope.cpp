#include "pki/x509/pem_envelope.h"

#include <string_view>

#include "util/base64.h"

namespace tessary {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool LooksLikePEM(ByteView input) {
    size_t i = 0;
    while (i < input.size() && IsBlank(static_cast<char>(input[i]))) ++i;
    const std::string_view text(reinterpret_cast<const char*>(input.data()) + i, input.size() - i);
    return text.starts_with("-----");
}

int PEMDecode(ByteView input, ByteArray& output, std::string& label) {
    output.clear();
    label.clear();
    const std::string_view all(reinterpret_cast<const char*>(input.data()), input.size());
    size_t pos = 0;
    while (pos < all.size() && IsBlank(all[pos])) ++pos;
    constexpr std::string_view kBegin = "-----BEGIN ";
    if (all.substr(pos, kBegin.size()) != kBegin) return PEM_ERROR_NO_HEADER;
    pos += kBegin.size();
    const size_t labelEnd = all.find("-----", pos);
    if (labelEnd == std::string_view::npos) return PEM_ERROR_INVALID_DATA;
    label = std::string(all.substr(pos, labelEnd - pos));
    if (label.find_first_of("\r\n") != std::string::npos) return PEM_ERROR_INVALID_DATA;
    const std::string endLine = "-----END " + label + "-----";
    const size_t bodyStart = labelEnd + 5;
    const size_t bodyEnd = all.find(endLine, bodyStart);
    if (bodyEnd == std::string_view::npos) return PEM_ERROR_INVALID_DATA;
    const std::string_view body = all.substr(bodyStart, bodyEnd - bodyStart);
    if (body.find(':') != std::string_view::npos) return PEM_ERROR_UNSUPPORTED_ENCRYPTION;
    // Bodies come from many writers: line breaks of any kind, blanks, and now and then no
    // padding are taken.
    if (Base64DecodeText(body, b64Tolerant, output) != base64Ok || output.empty())
        return PEM_ERROR_INVALID_DATA;
    return 0;
}

int PEMDecode(ByteView input, SecureBytes& output, std::string& label) {
    ByteArray plain;
    const int result = PEMDecode(input, plain, label);
    output = SecureBytes(std::move(plain));
    return result;
}

std::string PEMEncode(ByteView der, const std::string& label) { return PemEncode(label, der); }

}  // namespace tessary
