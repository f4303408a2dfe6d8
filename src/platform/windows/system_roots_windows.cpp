// The "ROOT" system store through CertOpenSystemStoreW behind SystemRootCertificates.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincrypt.h after windows.h.
#include <wincrypt.h>

#include "platform/platform.h"
#include "platform/system_roots.h"
#include "platform/windows/system_message.h"

namespace tessary::platform {

// An empty store gives an empty list; only a store that cannot be opened throws.
std::vector<ByteArray> SystemRootCertificates() {
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) throw EPlatformError(SystemMessage(::GetLastError()));
    std::vector<ByteArray> certificates;
    // Each CertEnumCertificatesInStore call frees the context passed to it, so the DER bytes are
    // copied out first and no context is left to free when the loop ends with null.
    for (PCCERT_CONTEXT context = ::CertEnumCertificatesInStore(store, nullptr); context != nullptr;
         context = ::CertEnumCertificatesInStore(store, context))
        certificates.emplace_back(context->pbCertEncoded,
                                  context->pbCertEncoded + context->cbCertEncoded);
    ::CertCloseStore(store, 0);
    return certificates;
}

}  // namespace tessary::platform
