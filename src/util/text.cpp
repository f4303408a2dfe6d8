#include "util/text.h"

#include <algorithm>
#include <type_traits>

#include "util/errors.h"

namespace tessary {

std::string TextFromBytes(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

ByteArray BytesFromText(std::string_view text) { return ByteArray(text.begin(), text.end()); }

std::string BytesToHexText(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string BytesToHexText(const void* buffer, int64_t length) {
    if (length <= 0) return {};
    if (buffer == nullptr) throw EKorvaneError(0, "Buffer cannot be empty");
    return BytesToHexText(ByteView(static_cast<const uint8_t*>(buffer), size_t(length)));
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw EConvertError("String contains non-hexadecimal characters");
}

std::optional<uint32_t> DecimalValue(std::string_view digits, uint32_t cap) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), cap);
    }
    return static_cast<uint32_t>(value);
}

namespace {
template <class Text>
bool HexTextToBufferImpl(Text text, uint8_t* buffer, int64_t& size) {
    if (text.size() % 2 != 0) return false;
    const auto needed = static_cast<int64_t>(text.size() / 2);
    if (size < needed || (needed > 0 && buffer == nullptr)) {
        size = needed;
        return false;
    }
    // Decode into a scratch copy first so that a bad digit leaves the buffer untouched.
    ByteArray decoded(static_cast<size_t>(needed));
    for (size_t i = 0; i < decoded.size(); ++i) {
        const int hi = HexDigitValue(static_cast<char>(text[2 * i] & 0xFF));
        const int lo = HexDigitValue(static_cast<char>(text[2 * i + 1] & 0xFF));
        decoded[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::copy(decoded.begin(), decoded.end(), buffer);
    size = needed;
    return true;
}
}  // namespace

bool HexTextToBuffer(std::string_view text, uint8_t* buffer, int64_t& size) {
    return HexTextToBufferImpl(text, buffer, size);
}

bool HexTextToBuffer(std::u16string_view text, uint8_t* buffer, int64_t& size) {
    return HexTextToBufferImpl(text, buffer, size);
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos]; returns false for a malformed sequence (pos then moves
// past the maximal invalid prefix, at least one byte).
bool DecodeUtf8(std::string_view text, size_t& pos, char32_t& cp) {
    const auto b0 = static_cast<uint8_t>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    int extra;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, min = 0x10000, cp = b0 & 0x07;
    } else {
        ++pos;
        return false;
    }
    size_t p = pos + 1;
    for (int i = 0; i < extra; ++i, ++p) {
        if (p >= text.size() || (static_cast<uint8_t>(text[p]) & 0xC0) != 0x80) {
            pos = p;
            return false;
        }
        cp = cp << 6 | (static_cast<uint8_t>(text[p]) & 0x3F);
    }
    pos = p;
    return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// What becomes of malformed input: U+FFFD, an exception, or each byte kept as a lone
// surrogate U+DC80..U+DCFF that the way back turns into the same byte again.
enum class TMalformed { Replace, Raise, KeepBytes };

template <TMalformed Mode, class Out = std::u16string>
Out Utf8ToUtf16Impl(std::string_view text) {
    Out out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        const size_t start = pos;
        if (!DecodeUtf8(text, pos, cp)) {
            if constexpr (Mode == TMalformed::Raise)
                throw EQoUnicodeError(0, "Invalid Unicode text");
            if constexpr (Mode == TMalformed::KeepBytes) {
                // A malformed sequence is a lead byte and continuation bytes, all 0x80 and up.
                for (size_t i = start; i < pos; ++i)
                    out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(text[i])));
                continue;
            }
            cp = kReplacement;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

template <class Out>
void AppendUtf8(Out& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <TMalformed Mode, class Out = std::string>
Out Utf16ToUtf8Impl(std::u16string_view text) {
    Out out;
    // Wiping storage gets the worst case (three bytes per code unit) up front, so that a
    // password is never reallocated on the way.
    out.reserve(std::is_same_v<Out, std::string> ? text.size() : text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if constexpr (Mode == TMalformed::Raise)
                throw EQoUnicodeError(0, "Invalid Unicode text");
            if constexpr (Mode == TMalformed::KeepBytes) {
                if (cp >= 0xDC80 && cp <= 0xDCFF) {
                    out.push_back(static_cast<char>(cp - 0xDC00));
                    continue;
                }
            }
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    return Utf8ToUtf16Impl<TMalformed::Replace>(text);
}
std::u32string Utf8ToUtf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp;
        out.push_back(DecodeUtf8(text, pos, cp) ? cp : kReplacement);
    }
    return out;
}
std::string Utf32ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        AppendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp);
    return out;
}
std::string Utf16ToUtf8(std::u16string_view text) {
    return Utf16ToUtf8Impl<TMalformed::Replace>(text);
}
SecureU16String SecureUtf8ToUtf16(std::string_view text) {
    return Utf8ToUtf16Impl<TMalformed::Replace, SecureU16String>(text);
}
SecureString SecureUtf16ToUtf8(std::u16string_view text) {
    return Utf16ToUtf8Impl<TMalformed::Replace, SecureString>(text);
}
SecureU16String SecureUtf8ToUtf16KeepingBytes(std::string_view text) {
    return Utf8ToUtf16Impl<TMalformed::KeepBytes, SecureU16String>(text);
}
SecureString SecureUtf16ToUtf8KeepingBytes(std::u16string_view text) {
    return Utf16ToUtf8Impl<TMalformed::KeepBytes, SecureString>(text);
}

bool IsValidUtf8(std::string_view text) noexcept {
    size_t pos = 0;
    char32_t cp;
    while (pos < text.size())
        if (!DecodeUtf8(text, pos, cp)) return false;
    return true;
}

ByteArray Utf16ToBytes(std::u16string_view text, bool bigEndian) {
    ByteArray out(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto hi = static_cast<uint8_t>(text[i] >> 8), lo = static_cast<uint8_t>(text[i]);
        out[2 * i] = bigEndian ? hi : lo;
        out[2 * i + 1] = bigEndian ? lo : hi;
    }
    return out;
}

std::u16string BytesToUtf16(ByteView bytes, bool bigEndian) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        out[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return out;
}

std::string Latin1ToUtf8(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) AppendUtf8(out, b);
    return out;
}

}  // namespace tessary
