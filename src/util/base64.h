// Base64 text (RFC 4648 alphabet with "=" padding) in one-line and 64-column multi-line forms,
// with the size-negotiating buffer interface and the running state it is built on, and PEM
// armour ("-----BEGIN X-----") around Base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_array.h"

namespace tessary {

// Results of Base64Decode.
constexpr int base64Ok = 0;
constexpr int base64InvalidData = 1;
constexpr int base64WrongLength = 2;
constexpr int base64BufferTooSmall = 3;

// The running encoder state: up to two octets carried between calls, the line length (0: one
// line; lengths below 4 are refused), the position in the current line and the separator.
struct TKvBase64Context {
    uint8_t Tail[2] = {0, 0};
    int TailBytes = 0;
    int LineLength = 0;
    int LinePosition = 0;
    std::string Separator = "\r\n";
    bool PendingSeparator = false;
};

// Starts an encoder; false for a line length of 1 to 3.
bool Base64InitEncode(TKvBase64Context& context, int lineLength,
                      std::string_view separator = "\r\n");
// Appends the text for data to out (characters that need more input stay in the context).
void Base64Encode(TKvBase64Context& context, ByteView data, std::string& out);
// Appends the rest, with padding.
void Base64FinalizeEncode(TKvBase64Context& context, std::string& out);

// Size negotiation: false and the needed size when size is too small; else the text (lines of
// 64 characters separated by CR LF when multiLine, no separator after the last line).
bool Base64Encode(const uint8_t* data, int64_t count, char* buffer, bool multiLine, int64_t& size);
std::string Base64EncodeToText(ByteView data, bool multiLine);

// How the decoder takes its text.
//  b64Strict, b64Liberal: NUL, TAB, LF, CR and space are skipped anywhere; a third "=" is
//   invalid; the padding must match the characters left over. Strict mode refuses any other
//   character outside the alphabet and wants the characters other than NUL, LF and CR to be a
//   multiple of 4 (else base64WrongLength); liberal mode skips strangers and checks no length.
//  b64Tolerant, for text from outside writers such as PEM bodies: space, TAB, CR and LF are
//   skipped anywhere; "=" may only close the text (at most two), and the padding may be left
//   out; NUL, any other character and a single character left over are invalid.
enum TKvBase64Mode : int { b64Strict, b64Liberal, b64Tolerant };

// Strict (liberal false) or liberal decoding. Returns base64Ok, base64InvalidData,
// base64WrongLength or base64BufferTooSmall (size then set to the size needed).
int Base64Decode(const char* text, int64_t count, uint8_t* buffer, bool liberal, int64_t& size);
// Decoding of a whole text in the given mode; the result code, with out emptied (and wiped)
// unless it is base64Ok.
int Base64DecodeText(std::string_view text, TKvBase64Mode mode, ByteArray& out);
// Strict decoding of a whole text; raises EKorvaneError "Invalid Base64 data" (code = result).
ByteArray Base64DecodeText(std::string_view text);
// Strict decoding of UTF-16LE bytes (2 for an odd count).
int Base64DecodeWide(const uint8_t* bytes, int64_t count, uint8_t* buffer, int64_t& size);

// PEM: "-----BEGIN label-----", Base64 in lines of 64, "-----END label-----", LF endings.
std::string PemEncode(std::string_view label, ByteView der);

}  // namespace tessary
