// The command-line tokenizer: reads arguments from the process's UTF-16 command-line text with
// the Windows quoting rules (quotes toggle, backslashes escape only before a quote).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/secure_allocator.h"

namespace tessary {

// A null-terminated command-line text, whichever string holds it: the process's own text is
// kept in wiping storage because it may carry the password.
struct TKvCommandLineText {
    TKvCommandLineText(const char16_t* text) : Text(text) {}
    TKvCommandLineText(const std::u16string& text) : Text(text.c_str()) {}
    TKvCommandLineText(const SecureU16String& text) : Text(text.c_str()) {}
    const char16_t* Text;
};

// Reads one argument starting at position (a null-terminated UTF-16 text) and leaves position
// on the character that ended it. destination (room for the argument) and length may be null.
// Returns false, with length 0, when position is null or only blanks and control characters
// are left; an argument of length 0 (a pair of quotes) still returns true.
bool ScanArgument(const char16_t*& position, char16_t* destination, size_t* length);

// The number of arguments after the program name.
int ArgumentCount(TKvCommandLineText commandLine);
int ArgumentCount();
// Argument index (1 is the first after the program name); empty past the last. Index 0 or
// less gives the full path of the running executable.
std::u16string ArgumentText(TKvCommandLineText commandLine, int index);
std::u16string ArgumentText(int index);
// The same as UTF-8 text. A lone surrogate U+DC80..U+DCFF becomes the byte it stands for (so
// that a POSIX name that is not UTF-8 comes back as the same bytes), any other one U+FFFD.
std::string ArgumentTextUtf8(TKvCommandLineText commandLine, int index);
// Every argument after the program name, in one pass over the text (ArgumentTextUtf8 for each
// index would read the text once per argument).
std::vector<SecureString> SecureArgumentsUtf8(TKvCommandLineText commandLine);

// The platform's own count, used only to tell an empty command line: blanks and pairs of
// quotes are skipped where an argument would begin, and counting stops at the first empty
// argument, so a line of nothing but "" arguments counts 0.
int PlatformArgumentCount(TKvCommandLineText commandLine);
int PlatformArgumentCount();

}  // namespace tessary
