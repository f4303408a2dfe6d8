// Certificate stores and key providers exist on Windows only.
#include "platform/cert_store.h"
#include "platform/platform.h"

namespace tessary::platform {

namespace {

[[noreturn]] void WindowsOnly() { throw EPlatformError(CertificateStoresMissing()); }

}  // namespace

std::string CertificateStoresMissing() {
    return "the Windows certificate store and its key providers (/sha1, /n, /a, /s, /sm, /csp, "
           "/kc) are Windows-only: on this system sign with /f and a PFX file, or with /k and a "
           "PKCS#11 token";
}

std::vector<TKvStoreCertificate> StoreCertificatesWithKeys(const TKvStoreLocation&) {
    WindowsOnly();
}

std::vector<ByteArray> StoreCertificates(const TKvStoreLocation&) { return {}; }

std::unique_ptr<TQoStoreKey> OpenStoreCertificateKey(const TKvStoreLocation&, ByteView,
                                                     const std::optional<SecureString>&) {
    WindowsOnly();
}

std::unique_ptr<TQoStoreKey> OpenProviderKey(const std::string&, const std::string&, bool,
                                             const std::optional<SecureString>&) {
    WindowsOnly();
}

}  // namespace tessary::platform
