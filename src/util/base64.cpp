#include "util/base64.h"

#include "util/errors.h"
#include "util/secure_memory.h"

namespace tessary {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int AlphabetValue(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool Skipped(unsigned char c) noexcept {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void PutChar(TKvBase64Context& context, char c, std::string& out) {
    if (context.PendingSeparator) {
        out += context.Separator;
        context.PendingSeparator = false;
    }
    out.push_back(c);
    if (context.LineLength > 0 && ++context.LinePosition == context.LineLength) {
        context.LinePosition = 0;
        context.PendingSeparator = true;  // written only if more characters follow
    }
}

void PutGroup(TKvBase64Context& context, const uint8_t* in, int n, std::string& out) {
    const uint32_t v =
        uint32_t(in[0]) << 16 | uint32_t(n > 1 ? in[1] : 0) << 8 | uint32_t(n > 2 ? in[2] : 0);
    PutChar(context, kAlphabet[v >> 18 & 63], out);
    PutChar(context, kAlphabet[v >> 12 & 63], out);
    PutChar(context, n > 1 ? kAlphabet[v >> 6 & 63] : '=', out);
    PutChar(context, n > 2 ? kAlphabet[v & 63] : '=', out);
}

int64_t EncodedLength(int64_t count, bool multiLine) {
    const int64_t chars = (count + 2) / 3 * 4;
    return multiLine && chars > 0 ? chars + (chars - 1) / 64 * 2 : chars;
}

}  // namespace

bool Base64InitEncode(TKvBase64Context& context, int lineLength, std::string_view separator) {
    if (lineLength > 0 && lineLength < 4) return false;
    context = TKvBase64Context();
    context.LineLength = lineLength < 0 ? 0 : lineLength;
    context.Separator = std::string(separator);
    return true;
}

void Base64Encode(TKvBase64Context& context, ByteView data, std::string& out) {
    size_t i = 0;
    while (context.TailBytes > 0 && context.TailBytes < 3 && i < data.size()) {
        if (context.TailBytes == 2) {
            const uint8_t group[3] = {context.Tail[0], context.Tail[1], data[i++]};
            PutGroup(context, group, 3, out);
            context.TailBytes = 0;
        } else {
            context.Tail[context.TailBytes++] = data[i++];
        }
    }
    for (; i + 3 <= data.size(); i += 3) PutGroup(context, data.data() + i, 3, out);
    for (; i < data.size(); ++i) context.Tail[context.TailBytes++] = data[i];
}

void Base64FinalizeEncode(TKvBase64Context& context, std::string& out) {
    if (context.TailBytes > 0) PutGroup(context, context.Tail, context.TailBytes, out);
    context.TailBytes = 0;
    context.PendingSeparator = false;
}

bool Base64Encode(const uint8_t* data, int64_t count, char* buffer, bool multiLine, int64_t& size) {
    const int64_t needed = EncodedLength(count < 0 ? 0 : count, multiLine);
    if (size < needed || (needed > 0 && buffer == nullptr)) {
        size = needed;
        return false;
    }
    const std::string text =
        Base64EncodeToText(ByteView(data, count > 0 ? static_cast<size_t>(count) : 0), multiLine);
    std::copy(text.begin(), text.end(), buffer);
    size = needed;
    return true;
}

std::string Base64EncodeToText(ByteView data, bool multiLine) {
    TKvBase64Context context;
    Base64InitEncode(context, multiLine ? 64 : 0);
    std::string out;
    out.reserve(static_cast<size_t>(EncodedLength(static_cast<int64_t>(data.size()), multiLine)));
    Base64Encode(context, data, out);
    Base64FinalizeEncode(context, out);
    return out;
}

namespace {

bool IsBlank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// First pass over the text: whether its characters are acceptable in the mode, the count the
// size is taken from and the number of "=".
int CheckText(const unsigned char* in, int64_t count, TKvBase64Mode mode, int64_t& counted,
              int& padding) {
    counted = 0;
    padding = 0;
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char c = in[i];
        if (mode == b64Tolerant) {
            // Only alphabet characters count; "=" closes the text.
            if (IsBlank(c)) continue;
            if (c == '=') {
                if (++padding > 2) return base64InvalidData;
            } else if (AlphabetValue(c) < 0 || padding > 0) {
                return base64InvalidData;
            } else {
                ++counted;
            }
            continue;
        }
        if (c != 0 && c != '\n' && c != '\r') ++counted;
        if (Skipped(c)) continue;
        if (c == '=') {
            if (++padding > 2) return base64InvalidData;
        } else if (AlphabetValue(c) < 0 && mode == b64Strict) {
            return base64InvalidData;
        }
    }
    if (mode == b64Strict && counted % 4 != 0) return base64WrongLength;
    return base64Ok;
}

int Decode(const char* text, int64_t count, uint8_t* buffer, TKvBase64Mode mode, int64_t& size) {
    if (count < 0 || (count > 0 && text == nullptr)) count = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    int64_t counted = 0;
    int padding = 0;
    if (const int result = CheckText(in, count, mode, counted, padding); result != base64Ok)
        return result;
    // Tolerant text counts alphabet characters only, so its size is exact.
    const int64_t needed = mode == b64Tolerant ? counted * 6 / 8 : counted / 4 * 3;
    if (size < needed || (needed > 0 && buffer == nullptr)) {
        size = needed;
        return base64BufferTooSmall;
    }
    int64_t written = 0;
    uint32_t group = 0;
    int held = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int v = AlphabetValue(in[i]);
        if (v < 0) continue;
        group = group << 6 | static_cast<uint32_t>(v);
        if (++held == 4) {
            if (written + 3 > size) {
                size = 0;
                return base64InvalidData;
            }
            buffer[written++] = static_cast<uint8_t>(group >> 16);
            buffer[written++] = static_cast<uint8_t>(group >> 8);
            buffer[written++] = static_cast<uint8_t>(group);
            group = 0;
            held = 0;
        }
    }
    const int leftoverBytes = held == 3 ? 2 : held == 2 ? 1 : 0;
    // Strict and liberal text must pad exactly; tolerant text may leave the padding out or
    // pad a complete group, but one character alone carries no whole byte.
    const bool consistent = mode == b64Tolerant
                                ? held != 1
                                : (padding == 0 && held == 0) || (padding == 1 && held == 3) ||
                                      (padding == 2 && held == 2);
    if (!consistent || written + leftoverBytes > size) {
        SecureWipe(&group, sizeof(group));
        size = 0;
        return base64InvalidData;
    }
    if (held == 3) {
        group <<= 6;
        buffer[written++] = static_cast<uint8_t>(group >> 16);
        buffer[written++] = static_cast<uint8_t>(group >> 8);
    } else if (held == 2) {
        group <<= 12;
        buffer[written++] = static_cast<uint8_t>(group >> 16);
    }
    // The text may be a key; the last group is not left on the stack.
    SecureWipe(&group, sizeof(group));
    size = written;
    return base64Ok;
}

}  // namespace

int Base64Decode(const char* text, int64_t count, uint8_t* buffer, bool liberal, int64_t& size) {
    return Decode(text, count, buffer, liberal ? b64Liberal : b64Strict, size);
}

int Base64DecodeText(std::string_view text, TKvBase64Mode mode, ByteArray& out) {
    out.assign(text.size() / 4 * 3 + 3, 0);
    int64_t size = static_cast<int64_t>(out.size());
    const int result =
        Decode(text.data(), static_cast<int64_t>(text.size()), out.data(), mode, size);
    if (result != base64Ok) {
        SecureWipe(out);
        out.clear();
        return result;
    }
    out.resize(static_cast<size_t>(size));
    return base64Ok;
}

ByteArray Base64DecodeText(std::string_view text) {
    ByteArray out;
    const int result = Base64DecodeText(text, b64Strict, out);
    if (result != base64Ok) throw EKorvaneError(result, "Invalid Base64 data");
    return out;
}

int Base64DecodeWide(const uint8_t* bytes, int64_t count, uint8_t* buffer, int64_t& size) {
    if (count % 2 != 0) return base64WrongLength;
    std::string narrow(static_cast<size_t>(count / 2), '\0');
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<char>(bytes[2 * i]);
    return Base64Decode(narrow.data(), static_cast<int64_t>(narrow.size()), buffer, false, size);
}

std::string PemEncode(std::string_view label, ByteView der) {
    TKvBase64Context context;
    Base64InitEncode(context, 64, "\n");
    std::string body;
    Base64Encode(context, der, body);
    Base64FinalizeEncode(context, body);
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    out += body;
    if (!body.empty()) out += "\n";
    out += "-----END " + std::string(label) + "-----\n";
    return out;
}

}  // namespace tessary
