// dlopen behind TQoDynamicLibrary.
#include <dlfcn.h>

#include "platform/dynamic_library.h"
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

}  // namespace tessary::platform
