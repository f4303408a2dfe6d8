// Fixed settings of this build that the tool prints: its name and the address of the page with
// more information about it (last line but one of the usage text).
#pragma once

namespace tessary {

constexpr const char* kProductExeName = "TessaryCMD.exe";
constexpr const char* kProductInfoUrl = "https://www.tessary.example/tessarycmd";

}  // namespace tessary
