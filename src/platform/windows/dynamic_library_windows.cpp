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

}  // namespace tessary::platform
