// Fuzz target for the readers of the token road: PKCS#11 URIs (the /k argument) and
// certificate files (/c and /ac). The first input byte picks the reader (even: URI, odd:
// certificate file); the rest is the input. A URI that reads must write back to a URI that
// reads to the same text again (when the written text is within the length limit), and never shows
// its PIN.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/pkcs11/pkcs11_uri.h"
#include "pki/x509/certificate_bundle.h"

using namespace tessary;

namespace {

void FuzzUri(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TKvPkcs11Uri uri;
    if (!ParsePkcs11Uri(text, uri).empty()) return;
    const std::string written = FormatPkcs11Uri(uri);
    // Writing escapes every byte outside the unreserved set, so a URI near the length limit
    // may write back longer than the reader takes; only the texts within it must read again.
    if (written.size() > kPkcs11UriMaxLength) return;
    TKvPkcs11Uri again;
    if (!ParsePkcs11Uri(written, again).empty()) std::abort();
    if (again.PinValue || again.PinSource) std::abort();
    if (FormatPkcs11Uri(again) != written) std::abort();
    if (again.Token != uri.Token || again.Id != uri.Id || again.Object != uri.Object ||
        again.SlotId != uri.SlotId || again.Type != uri.Type)
        std::abort();
}

void FuzzCertificateFile(const uint8_t* data, size_t size) {
    TKvCertificateList certificates;
    const std::string error = ReadCertificateBundle(ByteView(data, size), certificates);
    if (error.empty() == certificates.empty()) std::abort();  // a failure keeps nothing
    if (certificates.size() > kCertificateFileMaxCount) std::abort();
    for (const auto& certificate : certificates)
        if (certificate->CertificateSize() <= 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const uint8_t selector = data[0];
    // Both readers report errors as values: anything thrown is a finding.
    if (selector & 1)
        FuzzCertificateFile(data + 1, size - 1);
    else
        FuzzUri(data + 1, size - 1);
    return 0;
}
