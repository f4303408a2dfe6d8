/*
 * Turns Windows error codes into one-line UTF-8 messages and UTF-8 names into wide strings.
 */
#include "platform/windows/system_message.h"

#include "util/text.h"

namespace tessary::platform {

std::wstring WideText(const std::string& utf8) {
    const std::u16string wide = Utf8ToUtf16(utf8);
    return std::wstring(wide.begin(), wide.end());
}

std::string SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a new buffer's address in buffer, hence
    // the cast and the LocalFree below. Inserts such as %1 stay as text, since no arguments are
    // passed for them.
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? Utf16ToUtf8(std::u16string_view(
                               reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n)))
                         : "System error " + std::to_string(code);
    if (buffer) ::LocalFree(buffer);
    // Some messages break their sentence over lines: the caller prints one line.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace tessary::platform
