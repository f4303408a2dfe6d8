// A shared library loaded by path at run time (dlopen / LoadLibraryW) and the functions it
// exports; unloaded when the object goes.
#pragma once

#include <string>

namespace tessary::platform {

// The generic type of an exported function; callers cast it to the function's real type.
using TKvLibraryFunction = void (*)();

class TQoDynamicLibrary {
  public:
    // Loads the library named by path (UTF-8). Raises EPlatformError whose message is the
    // system's reason, on one line.
    explicit TQoDynamicLibrary(const std::string& path);
    ~TQoDynamicLibrary();
    TQoDynamicLibrary(const TQoDynamicLibrary&) = delete;
    TQoDynamicLibrary& operator=(const TQoDynamicLibrary&) = delete;

    // The exported function of that name; null when the library has none.
    TKvLibraryFunction Function(const char* name) const noexcept;

  private:
    void* FHandle = nullptr;
};

}  // namespace tessary::platform
