// The script languages that carry a signature in a comment block, chosen by the file's
// extension (scripts have no magic number), with the comment form each block is written in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/byte_array.h"

namespace tessary {

enum TKvScriptKind : int { skPowerShell, skPowerShellXml, skJScript, skVBScript, skWsf };

// The lines of a signature block: the first and last line, and what stands before and after
// the Base64 on every line between them.
struct TKvScriptCommentForm {
    std::string_view BeginLine;
    std::string_view LinePrefix;
    std::string_view LineSuffix;
    std::string_view EndLine;
};

// The kind named by the file's extension (case does not matter); nothing for other files.
std::optional<TKvScriptKind> ScriptKindOfName(std::string_view fileName);
const TKvScriptCommentForm& ScriptCommentForm(TKvScriptKind kind);
// The GUID of the subject interface package that verifies the kind on Windows, as stored in
// SpcSipInfo (the first three fields little-endian).
ByteArray ScriptSipGuid(TKvScriptKind kind);
// "PowerShell", "JScript" ...
std::string_view ScriptKindName(TKvScriptKind kind);

}  // namespace tessary
