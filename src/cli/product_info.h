// Fixed settings of this build that the tool prints: its name, the address of the page with
// more information about it (last line but one of the usage text), its version and the source
// revision it was built from.
#pragma once

#include <string>

namespace tessary {

constexpr const char* kProductExeName = "TessaryCMD.exe";
constexpr const char* kProductInfoUrl = "https://www.tessary.example/tessarycmd";

// The version of the project, and the revision of the sources: the git commit (with "-dirty"
// when the work tree had changes), else the value the build was given, else "unknown". Both are
// written into the build each time it is built.
const char* ProductVersion();
const char* SourceRevision();

// The one line of --version: "<tool> <version> (revision <revision>)".
std::string VersionLine(const std::string& tool);

}  // namespace tessary
