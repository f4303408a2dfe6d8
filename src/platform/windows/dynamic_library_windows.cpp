// LoadLibraryW behind TQoDynamicLibrary.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/platform.h"
#include "platform/windows/system_message.h"
#include "util/text.h"

namespace tessary::platform {

namespace {

std::wstring Wide(const std::string& text) {
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

}  // namespace

TQoDynamicLibrary::TQoDynamicLibrary(const std::string& path) {
    FHandle = ::LoadLibraryW(Wide(path).c_str());
    if (FHandle == nullptr) throw EPlatformError(SystemMessage(::GetLastError()));
}

TQoDynamicLibrary::~TQoDynamicLibrary() {
    if (FHandle != nullptr) ::FreeLibrary(static_cast<HMODULE>(FHandle));
}

TKvLibraryFunction TQoDynamicLibrary::Function(const char* name) const noexcept {
    return reinterpret_cast<TKvLibraryFunction>(
        ::GetProcAddress(static_cast<HMODULE>(FHandle), name));
}

}  // namespace tessary::platform
