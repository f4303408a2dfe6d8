// Conversions between bytes and text: byte-per-character text, hexadecimal text, and UTF-8 /
// UTF-16 transcoding. Ordinary text is std::string holding UTF-8; std::u16string holds UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/byte_array.h"
#include "util/secure_allocator.h"

namespace tessary {

// One char per byte, unchanged (a binary-safe copy into a std::string).
std::string TextFromBytes(ByteView bytes);
// One byte per char, unchanged.
ByteArray BytesFromText(std::string_view text);

// Two upper-case digits per byte, high nibble first, no separators.
std::string BytesToHexText(ByteView bytes);
// Raw-buffer form: a null buffer with length > 0 raises EKorvaneError "Buffer cannot be empty".
std::string BytesToHexText(const void* buffer, int64_t length);
// 0..15 for 0-9, A-F, a-f; anything else raises EConvertError
// "String contains non-hexadecimal characters".
int HexDigitValue(char c);
// The value of a run of decimal digits, cap when it is larger; nothing when the text is empty
// or holds anything but the digits 0 to 9 (no sign, no blanks).
std::optional<uint32_t> DecimalValue(std::string_view digits, uint32_t cap);
// Size negotiation: false without touching anything for an odd text length; false with size set
// to the needed length when size is smaller; else decodes, sets size and returns true.
// Each character counts by its low 8 bits.
bool HexTextToBuffer(std::string_view text, uint8_t* buffer, int64_t& size);
bool HexTextToBuffer(std::u16string_view text, uint8_t* buffer, int64_t& size);

// UTF-8 <-> UTF-16. Malformed input (bad UTF-8 sequences, lone surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The lenient forms into wiping storage, for passwords.
SecureU16String SecureUtf8ToUtf16(std::string_view text);
SecureString SecureUtf16ToUtf8(std::u16string_view text);
// Byte strings that are mostly UTF-8 (POSIX file names and arguments) through UTF-16 and back
// unchanged: each byte of a malformed sequence travels as a lone surrogate U+DC80..U+DCFF.
// Well-formed text converts as above.
SecureU16String SecureUtf8ToUtf16KeepingBytes(std::string_view text);
SecureString SecureUtf16ToUtf8KeepingBytes(std::u16string_view text);
// UTF-8 <-> code points (UTF-32). Malformed UTF-8 and code points that are surrogates or above
// U+10FFFF become U+FFFD.
std::u32string Utf8ToUtf32(std::string_view text);
std::string Utf32ToUtf8(std::u32string_view text);
// True when text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text) noexcept;

// UTF-16 text as bytes, little- or big-endian code units (no byte order mark, no terminator).
ByteArray Utf16ToBytes(std::u16string_view text, bool bigEndian);
// Bytes as UTF-16 code units; an odd last byte is ignored.
std::u16string BytesToUtf16(ByteView bytes, bool bigEndian);

// Latin-1 bytes (one character per byte) to UTF-8 text, e.g. for T61String content.
std::string Latin1ToUtf8(ByteView bytes);

}  // namespace tessary
