// The command-line tokenizer: reads arguments from the process's UTF-16 command-line text with
// the Windows quoting rules (quotes toggle, backslashes escape only before a quote).
#pragma once

#include <cstddef>
#include <string>

namespace tessary {

// Reads one argument starting at position (a null-terminated UTF-16 text) and leaves position
// on the character that ended it. destination (room for the argument) and length may be null.
// Returns false, with length 0, when position is null or only blanks and control characters
// are left; an argument of length 0 (a pair of quotes) still returns true.
bool ScanArgument(const char16_t*& position, char16_t* destination, size_t* length);

// The number of arguments after the program name.
int ArgumentCount(const std::u16string& commandLine);
int ArgumentCount();
// Argument index (1 is the first after the program name); empty past the last. Index 0 or
// less gives the full path of the running executable.
std::u16string ArgumentText(const std::u16string& commandLine, int index);
std::u16string ArgumentText(int index);
// The same as UTF-8 text (an unpaired surrogate becomes U+FFFD).
std::string ArgumentTextUtf8(const std::u16string& commandLine, int index);

// The platform's own count, used only to tell an empty command line: blanks and pairs of
// quotes are skipped where an argument would begin, and counting stops at the first empty
// argument, so a line of nothing but "" arguments counts 0.
int PlatformArgumentCount(const std::u16string& commandLine);
int PlatformArgumentCount();

}  // namespace tessary
