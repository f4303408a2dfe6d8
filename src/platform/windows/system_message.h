// The system's text for a Windows error code, on one line.
#pragma once

#include <windows.h>

#include <string>

namespace tessary::platform {

// FormatMessageW's text as UTF-8 without its trailing line break ("System error N" when the
// system has none).
std::string SystemMessage(DWORD code);

}  // namespace tessary::platform
