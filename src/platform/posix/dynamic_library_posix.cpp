// dlopen behind TQoDynamicLibrary, and getenv behind EnvironmentVariable.
#include <dlfcn.h>

#include <cstdlib>

#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/platform.h"

namespace tessary::platform {

TQoDynamicLibrary::TQoDynamicLibrary(const std::string& path) {
    // Bound at once, so that a library missing a symbol it needs fails here and not mid-run.
    FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) {
        const char* reason = ::dlerror();
        throw EPlatformError(reason ? reason : "cannot load " + path);
    }
}

TQoDynamicLibrary::~TQoDynamicLibrary() {
    if (FHandle != nullptr) ::dlclose(FHandle);
}

TKvLibraryFunction TQoDynamicLibrary::Function(const char* name) const noexcept {
    return reinterpret_cast<TKvLibraryFunction>(::dlsym(FHandle, name));
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace tessary::platform
