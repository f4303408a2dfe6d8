// The option words of the command line: which take a value, which stand alone, which are the
// other signing tools' words that are not offered here, and the refusal of a command line that
// uses a word wrongly (unknown, unsupported, written in upper case, or missing its value).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/secure_allocator.h"

namespace tessary {

// The options that take the next argument as their value (exact, case-sensitive).
bool IsOptionWord(std::string_view argument);
// The options that stand alone (/v, /q, /as).
bool IsFlagWord(std::string_view argument);

// The line that refuses the first misused option word among arguments[0, end), or empty when
// there is none. The options /d, /du, /f and /p take the next argument whatever it is, and an
// option word there is read as an option too; every other option refuses a value that is
// missing or is an option. Words in a case other than ours are refused, except the upper-case
// forms of /d, /du, /f and /p, which are no options and are passed over. "sign" as the first
// word is taken and changes nothing; "verify" and "remove" there point to TessaryInspect.
std::string RefuseMisusedOptions(const std::vector<SecureString>& arguments, size_t end);

// Refusal lines that more than one place gives.
constexpr const char* kLegacyTimestampMessage =
    "legacy Authenticode timestamps are not supported; use /tr URL";

}  // namespace tessary
