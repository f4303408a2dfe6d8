#include "cli/command_line.h"

#include "platform/platform.h"
#include "util/text.h"

namespace tessary {

namespace {

// Emits one code unit: counts it and stores it when there is a destination.
inline void Emit(char16_t c, char16_t*& destination, size_t& count) {
    ++count;
    if (destination) *destination++ = c;
}

}  // namespace

bool ScanArgument(const char16_t*& position, char16_t* destination, size_t* length) {
    if (length) *length = 0;
    if (!position) return false;
    const char16_t* p = position;
    while (*p >= 1 && *p <= 32) ++p;
    if (*p == 0) {
        position = p;
        return false;
    }
    bool inQuotes = false;
    size_t count = 0;
    // Each step is one UTF-16 code unit, so surrogate pairs and combining marks are copied whole.
    while (*p != 0) {
        if (*p == u'\\') {
            size_t n = 0;
            while (*p == u'\\') {
                ++n;
                ++p;
            }
            if (*p == u'"') {
                for (size_t i = 0; i < n / 2; ++i) Emit(u'\\', destination, count);
                if (n % 2 == 1) {
                    Emit(u'"', destination, count);
                    ++p;
                }
            } else {
                for (size_t i = 0; i < n; ++i) Emit(u'\\', destination, count);
            }
        } else if (*p == u'"') {
            inQuotes = !inQuotes;
            ++p;
        } else if (*p <= 32 && !inQuotes) {
            break;
        } else {
            Emit(*p, destination, count);
            ++p;
        }
    }
    position = p;
    if (length) *length = count;
    return true;
}

int ArgumentCount(TKvCommandLineText commandLine) {
    const char16_t* p = commandLine.Text;
    ScanArgument(p, nullptr, nullptr);
    int count = 0;
    while (ScanArgument(p, nullptr, nullptr)) ++count;
    return count;
}

int ArgumentCount() { return ArgumentCount(platform::CommandLineText()); }

namespace {

// Argument index (1 and up) into a string of the caller's kind, sized once.
template <class Text>
Text ScanArgumentText(const char16_t* p, int index) {
    ScanArgument(p, nullptr, nullptr);
    for (int i = 1; i < index; ++i)
        if (!ScanArgument(p, nullptr, nullptr)) return {};
    const char16_t* probe = p;
    size_t length = 0;
    if (!ScanArgument(probe, nullptr, &length)) return {};
    Text text(length, u'\0');
    ScanArgument(p, text.data(), nullptr);
    return text;
}

}  // namespace

std::u16string ArgumentText(TKvCommandLineText commandLine, int index) {
    if (index <= 0) return platform::ExecutablePath();
    return ScanArgumentText<std::u16string>(commandLine.Text, index);
}

std::u16string ArgumentText(int index) { return ArgumentText(platform::CommandLineText(), index); }

std::string ArgumentTextUtf8(TKvCommandLineText commandLine, int index) {
    return std::string(SecureUtf16ToUtf8KeepingBytes(ArgumentText(commandLine, index)));
}

std::vector<SecureString> SecureArgumentsUtf8(TKvCommandLineText commandLine) {
    std::vector<SecureString> arguments;
    const char16_t* p = commandLine.Text;
    ScanArgument(p, nullptr, nullptr);  // the program name
    SecureU16String text;
    for (;;) {
        const char16_t* probe = p;
        size_t length = 0;
        if (!ScanArgument(probe, nullptr, &length)) break;
        text.assign(length, u'\0');
        ScanArgument(p, text.data(), nullptr);
        arguments.push_back(SecureUtf16ToUtf8KeepingBytes(text));
    }
    return arguments;
}

namespace {

// One step of the platform's own parser: returns the position after the argument and whether
// the argument was non-empty.
const char16_t* NextPlatformArgument(const char16_t* p, bool& nonEmpty) {
    for (;;) {
        while (*p != 0 && *p <= 32) ++p;
        if (p[0] == u'"' && p[1] == u'"')
            p += 2;
        else
            break;
    }
    size_t length = 0;
    while (*p > 32) {
        if (*p == u'"') {
            ++p;
            while (*p != 0 && *p != u'"') {
                ++length;
                ++p;
            }
            if (*p != 0) ++p;
        } else {
            ++length;
            ++p;
        }
    }
    nonEmpty = length > 0;
    return p;
}

}  // namespace

int PlatformArgumentCount(TKvCommandLineText commandLine) {
    bool nonEmpty = false;
    const char16_t* p = NextPlatformArgument(commandLine.Text, nonEmpty);
    int count = 0;
    for (;;) {
        p = NextPlatformArgument(p, nonEmpty);
        if (!nonEmpty) return count;
        ++count;
    }
}

int PlatformArgumentCount() { return PlatformArgumentCount(platform::CommandLineText()); }

}  // namespace tessary
