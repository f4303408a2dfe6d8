// LoadLibraryW behind TQoDynamicLibrary, and GetEnvironmentVariableW behind
// EnvironmentVariable.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/windows/system_message.h"
#include "util/text.h"

namespace tessary::platform {

TQoDynamicLibrary::TQoDynamicLibrary(const std::string& path) {
    FHandle = ::LoadLibraryW(WideText(path).c_str());
    if (FHandle == nullptr) throw EPlatformError(SystemMessage(::GetLastError()));
}

TQoDynamicLibrary::~TQoDynamicLibrary() {
    if (FHandle != nullptr) ::FreeLibrary(static_cast<HMODULE>(FHandle));
}

TKvLibraryFunction TQoDynamicLibrary::Function(const char* name) const noexcept {
    return reinterpret_cast<TKvLibraryFunction>(
        ::GetProcAddress(static_cast<HMODULE>(FHandle), name));
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const std::wstring wideName = WideText(name);
    const DWORD needed = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (got == 0 || got >= needed) return std::string();
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), got));
}

}  // namespace tessary::platform
