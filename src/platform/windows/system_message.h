// Text at the Windows API boundary: the system's text for an error code, on one line, and
// UTF-8 names as the wide strings the W functions take.
#pragma once

#include <windows.h>

#include <string>

namespace tessary::platform {

// FormatMessageW's text as UTF-8 without its trailing line break ("System error N" when the
// system has none).
std::string SystemMessage(DWORD code);

// UTF-8 text as UTF-16 for the W functions.
std::wstring WideText(const std::string& utf8);

}  // namespace tessary::platform
