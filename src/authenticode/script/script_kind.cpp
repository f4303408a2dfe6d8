#include "authenticode/script/script_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tessary {

namespace {

constexpr std::array<std::pair<std::string_view, TKvScriptKind>, 9> kExtensions = {{
    {".ps1", skPowerShell},
    {".psm1", skPowerShell},
    {".psd1", skPowerShell},
    {".ps1xml", skPowerShellXml},
    {".psc1", skPowerShellXml},
    {".cdxml", skPowerShellXml},
    {".js", skJScript},
    {".vbs", skVBScript},
    {".wsf", skWsf},
}};

// {603BCC1F-4B59-4E08-B724-D2C6297EF351} and {1629F04E-2799-4DB5-8FE5-ACE10F17EBAB}.
constexpr uint8_t kPowerShellSip[16] = {0x1F, 0xCC, 0x3B, 0x60, 0x59, 0x4B, 0x08, 0x4E,
                                        0xB7, 0x24, 0xD2, 0xC6, 0x29, 0x7E, 0xF3, 0x51};
constexpr uint8_t kScriptHostSip[16] = {0x4E, 0xF0, 0x29, 0x16, 0x99, 0x27, 0xB5, 0x4D,
                                        0x8F, 0xE5, 0xAC, 0xE1, 0x0F, 0x17, 0xEB, 0xAB};

}  // namespace

std::optional<TKvScriptKind> ScriptKindOfName(std::string_view fileName) {
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos ||
        fileName.find_first_of("/\\", dot) != std::string_view::npos)
        return std::nullopt;
    std::string extension(fileName.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, kind] : kExtensions)
        if (extension == name) return kind;
    return std::nullopt;
}

const TKvScriptCommentForm& ScriptCommentForm(TKvScriptKind kind) {
    static const TKvScriptCommentForm forms[] = {
        {"# SIG # Begin signature block", "# ", "", "# SIG # End signature block"},
        {"<!-- SIG # Begin signature block -->", "<!-- ", " -->",
         "<!-- SIG # End signature block -->"},
        {"// SIG // Begin signature block", "// SIG // ", "", "// SIG // End signature block"},
        {"'' SIG '' Begin signature block", "'' SIG '' ", "", "'' SIG '' End signature block"},
        {"<signature>", "** SIG ** ", "", "</signature>"},
    };
    return forms[kind];
}

ByteArray ScriptSipGuid(TKvScriptKind kind) {
    const uint8_t* guid =
        kind == skPowerShell || kind == skPowerShellXml ? kPowerShellSip : kScriptHostSip;
    return ByteArray(guid, guid + 16);
}

std::string_view ScriptKindName(TKvScriptKind kind) {
    static constexpr std::string_view names[] = {"PowerShell", "PowerShell XML", "JScript",
                                                 "VBScript", "Windows Script File"};
    return names[kind];
}

}  // namespace tessary
