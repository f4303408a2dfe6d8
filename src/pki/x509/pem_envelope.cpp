#include "pki/x509/pem_envelope.h"

#include <string_view>

#include "util/secure_memory.h"

namespace tessary {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Base64 with whitespace ignored and '=' padding only at the end.
bool DecodeBase64(std::string_view text, ByteArray& out) {
    out.clear();
    // Room for the whole result up front: growing would free partial output (often a private
    // key) unwiped.
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : text) {
        if (IsBlank(c)) continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || pad > 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    SecureWipe(&acc, sizeof(acc));
    return pad <= 2 && bits < 6;
}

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
    if (!DecodeBase64(body, output) || output.empty()) {
        SecureWipe(output);
        return PEM_ERROR_INVALID_DATA;
    }
    return 0;
}

int PEMDecode(ByteView input, SecureBytes& output, std::string& label) {
    ByteArray plain;
    const int result = PEMDecode(input, plain, label);
    output = SecureBytes(std::move(plain));
    return result;
}

std::string PEMEncode(ByteView der, const std::string& label) {
    std::string out = "-----BEGIN " + label + "-----\n";
    std::string line;
    for (size_t i = 0; i < der.size(); i += 3) {
        const uint32_t n = (uint32_t(der[i]) << 16) |
                           (i + 1 < der.size() ? uint32_t(der[i + 1]) << 8 : 0) |
                           (i + 2 < der.size() ? uint32_t(der[i + 2]) : 0);
        line += kAlphabet[(n >> 18) & 63];
        line += kAlphabet[(n >> 12) & 63];
        line += i + 1 < der.size() ? kAlphabet[(n >> 6) & 63] : '=';
        line += i + 2 < der.size() ? kAlphabet[n & 63] : '=';
        if (line.size() == 64) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty()) out += line + "\n";
    return out + "-----END " + label + "-----\n";
}

}  // namespace tessary
