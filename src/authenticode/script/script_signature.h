// A script's signature block: where the signed text ends, the signature the block holds, the
// digest over the text as Windows hashes it, and the script written with a new block or none.
#pragma once

#include <cstdint>

#include "authenticode/script/script_kind.h"
#include "util/byte_array.h"
#include "util/errors.h"

namespace tessary {

// A script that cannot be read or signed; the message says why in words.
TESSARY_DECLARE_ERROR(EQoScriptError, EKorvaneError);

inline constexpr int64_t kScriptMaxSize = 64 * 1024 * 1024;

enum TKvScriptEncoding : int { seUtf8, seUtf8Bom, seUtf16LE };

struct TKvScriptLayout {
    TKvScriptKind Kind = skPowerShell;
    TKvScriptEncoding Encoding = seUtf8;
    // The script text the signature covers: the bytes before the line break that opens the
    // block (the whole file when there is no block).
    int64_t TextEnd = 0;
    ByteArray Signature;  // what the block holds; empty without a block
};

// Reads the file as text of that kind. Raises EQoScriptError for a file that is not UTF-8 or
// UTF-16 LE text, is larger than kScriptMaxSize, or holds a block that is damaged, not at the
// end, or of garbage Base64.
TKvScriptLayout ReadScriptLayout(ByteView file, TKvScriptKind kind);

// The digest of the signed text as UTF-16 LE code units (a UTF-8 script is converted, its byte
// order mark included), so that the same text in either encoding has the same digest.
ByteArray ScriptDigest(ByteView file, const TKvScriptLayout& script, ByteView hashOID);

// The SpcIndirectDataContent naming the kind's subject interface package.
ByteArray BuildScriptIndirectData(TKvScriptKind kind, ByteView hashOID, ByteView digest);

// The signed text followed by CR LF and a block holding signature, in the script's encoding
// and the kind's comment form; with an empty signature, the signed text alone.
ByteArray ScriptWithSignature(ByteView file, const TKvScriptLayout& script, ByteView signature);

}  // namespace tessary
