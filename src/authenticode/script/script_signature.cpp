#include "authenticode/script/script_signature.h"

#include <string>

#include "asn1/der_reader.h"
#include "authenticode/indirect_data.h"
#include "crypto/hash/hash_function.h"
#include "util/base64.h"
#include "util/text.h"

namespace tessary {

namespace {

const std::u16string kLineBreak = u"\r\n";

std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TKvScriptEncoding EncodingOf(ByteView file) {
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
        if (file.size() % 2 != 0)
            throw EQoScriptError("the script is UTF-16 text of an odd number of bytes");
        return seUtf16LE;
    }
    if (file.size() >= 2 && file[0] == 0xFE && file[1] == 0xFF)
        throw EQoScriptError(
            "the script is UTF-16 big-endian text; save it as UTF-8 or UTF-16 "
            "little-endian and sign it again");
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (!IsValidUtf8(text))
        throw EQoScriptError(
            "the script is neither UTF-8 nor UTF-16 text; save it as UTF-8 or "
            "UTF-16 and sign it again");
    return file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF ? seUtf8Bom
                                                                                     : seUtf8;
}

std::u16string TextOf(ByteView file, TKvScriptEncoding encoding) {
    if (encoding == seUtf16LE) return BytesToUtf16(file, false);
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

// The Base64 of the block that starts at `at` (after its first line and line break) up to its
// last line, which must end the text (a line break after it is allowed).
std::string BlockBase64(const std::u16string& text, size_t at, const TKvScriptCommentForm& form) {
    const std::u16string prefix = Wide(form.LinePrefix), suffix = Wide(form.LineSuffix);
    const std::u16string endLine = Wide(form.EndLine);
    std::string base64;
    while (true) {
        size_t end = text.find(kLineBreak, at);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view line(text.data() + at, end - at);
        if (line == endLine) {
            if (end != text.size() && end + kLineBreak.size() != text.size())
                throw EQoScriptError("the script has text after its signature block");
            return base64;
        }
        if (end == text.size())
            throw EQoScriptError("the script's signature block has no end line");
        if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
            line.size() < prefix.size() + suffix.size())
            throw EQoScriptError("the script's signature block has a line of another form");
        for (char16_t c : line.substr(prefix.size(), line.size() - prefix.size() - suffix.size())) {
            if (c > 0x7F)
                throw EQoScriptError("the script's signature block holds no valid Base64");
            base64.push_back(static_cast<char>(c));
        }
        at = end + kLineBreak.size();
    }
}

ByteArray DecodeSignature(const std::string& base64) {
    ByteArray der;
    if (Base64DecodeText(base64, b64Strict, der) != base64Ok || der.empty())
        throw EQoScriptError("the script's signature block holds no valid Base64");
    try {
        Asn1ReadExact(der, arBER);
    } catch (const EKorvaneError&) {
        throw EQoScriptError("the script's signature block holds no signature");
    }
    return der;
}

}  // namespace

TKvScriptLayout ReadScriptLayout(ByteView file, TKvScriptKind kind) {
    if (static_cast<int64_t>(file.size()) > kScriptMaxSize)
        throw EQoScriptError("the script is larger than 64 MiB");
    TKvScriptLayout script;
    script.Kind = kind;
    script.Encoding = EncodingOf(file);
    const std::u16string text = TextOf(file, script.Encoding);
    const TKvScriptCommentForm& form = ScriptCommentForm(kind);
    const std::u16string opening = kLineBreak + Wide(form.BeginLine) + kLineBreak;
    const size_t found = text.rfind(opening);
    if (found == std::u16string::npos) {
        // A begin line anywhere else is a block in a damaged form; signing would add a second.
        if (text.find(Wide(form.BeginLine)) != std::u16string::npos && kind != skWsf)
            throw EQoScriptError("the script holds a signature block in a damaged form");
        script.TextEnd = static_cast<int64_t>(file.size());
        return script;
    }
    script.Signature = DecodeSignature(BlockBase64(text, found + opening.size(), form));
    script.TextEnd = script.Encoding == seUtf16LE
                         ? static_cast<int64_t>(found * 2)
                         : static_cast<int64_t>(Utf16ToUtf8(text.substr(0, found)).size());
    return script;
}

ByteArray ScriptDigest(ByteView file, const TKvScriptLayout& script, ByteView hashOID) {
    const ByteView signedText = file.subspan(0, static_cast<size_t>(script.TextEnd));
    TQoHashFunction hash(hashOID);
    if (script.Encoding == seUtf16LE)
        hash.Update(signedText);
    else
        hash.Update(Utf16ToBytes(TextOf(signedText, script.Encoding), false));
    return hash.Finish();
}

ByteArray BuildScriptIndirectData(TKvScriptKind kind, ByteView hashOID, ByteView digest) {
    return BuildIndirectData(OID_SPC_SIPINFO, BuildSipInfo(ScriptSipGuid(kind)), hashOID, digest);
}

ByteArray ScriptWithSignature(ByteView file, const TKvScriptLayout& script, ByteView signature) {
    ByteArray out(file.begin(), file.begin() + script.TextEnd);
    if (signature.empty()) return out;
    const TKvScriptCommentForm& form = ScriptCommentForm(script.Kind);
    std::string block = "\r\n" + std::string(form.BeginLine) + "\r\n";
    const std::string base64 = Base64EncodeToText(signature, true);
    for (size_t at = 0; at < base64.size();) {
        size_t end = base64.find("\r\n", at);
        if (end == std::string::npos) end = base64.size();
        block += std::string(form.LinePrefix) + base64.substr(at, end - at) +
                 std::string(form.LineSuffix) + "\r\n";
        at = end + 2;
    }
    block += std::string(form.EndLine) + "\r\n";
    if (script.Encoding == seUtf16LE) {
        const ByteArray wide = Utf16ToBytes(Wide(block), false);
        out.insert(out.end(), wide.begin(), wide.end());
    } else {
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace tessary
