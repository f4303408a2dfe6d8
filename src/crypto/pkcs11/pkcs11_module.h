// A PKCS#11 module loaded for one run: the library, its function list, C_Initialize with the
// operating system's locking when it is loaded and C_Finalize when the last user lets it go,
// and the slot, token and mechanism queries that need no session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/pkcs11/pkcs11_errors.h"
#include "crypto/pkcs11/pkcs11_interface.h"
#include "platform/dynamic_library.h"

namespace tessary {

// A fixed-width, blank-padded text field of a PKCS#11 structure as UTF-8 text: trailing blanks
// and NUL characters are dropped (modules pad with either).
std::string Pkcs11Text(const unsigned char* field, size_t size);
template <size_t N>
std::string Pkcs11Text(const unsigned char (&field)[N]) {
    return Pkcs11Text(field, N);
}

class TQoPkcs11Module {
  public:
    // Loads the library and initialises it. Raises EQoPkcs11Error pkfModule with the system's
    // reason when it cannot be loaded or has no C_GetFunctionList, and with the module's
    // answer when it refuses to start.
    static std::shared_ptr<TQoPkcs11Module> Load(const std::string& path);
    ~TQoPkcs11Module();
    TQoPkcs11Module(const TQoPkcs11Module&) = delete;
    TQoPkcs11Module& operator=(const TQoPkcs11Module&) = delete;

    const std::string& Path() const noexcept { return FPath; }
    const pkcs11::CK_FUNCTION_LIST& Functions() const noexcept { return *FFunctions; }

    pkcs11::CK_INFO Info() const;
    // The slots, only those holding a token when tokenPresent is set.
    std::vector<pkcs11::CK_SLOT_ID> Slots(bool tokenPresent) const;
    pkcs11::CK_SLOT_INFO SlotInfo(pkcs11::CK_SLOT_ID slot) const;
    pkcs11::CK_TOKEN_INFO TokenInfo(pkcs11::CK_SLOT_ID slot) const;
    // Those of the wanted mechanisms that the slot's token offers for signing; nothing when
    // the module does not say. Only the wanted ones are asked about (each question may be a
    // trip to the device).
    std::optional<std::vector<pkcs11::CK_MECHANISM_TYPE>> SigningMechanisms(
        pkcs11::CK_SLOT_ID slot, const std::vector<pkcs11::CK_MECHANISM_TYPE>& wanted) const;

  private:
    TQoPkcs11Module(std::string path, std::unique_ptr<platform::TQoDynamicLibrary> library);

    std::string FPath;
    std::unique_ptr<platform::TQoDynamicLibrary> FLibrary;
    pkcs11::CK_FUNCTION_LIST* FFunctions = nullptr;
    // Only a module started here is finalised here.
    bool FInitialized = false;
};

}  // namespace tessary
