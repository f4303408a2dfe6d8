#include "pki/x509/issuer_chain.h"

#include <algorithm>

#include "pki/storage/memory_cert_storage.h"

namespace tessary {

namespace {

// Longer chains than any real hierarchy are not followed, and loops end.
constexpr int kMaxChainDepth = 16;

}  // namespace

TKvCertificateList IssuerChain(const TQoX509Certificate& signer, const TKvCertificateList& pool) {
    TQoMemoryCertStorage storage;
    for (const auto& certificate : pool) storage.Add(certificate.get(), false);
    TKvCertificateList chain;
    const TQoX509Certificate* current = &signer;
    for (int depth = 0; depth < kMaxChainDepth && !current->SelfSigned(); ++depth) {
        const int index = storage.GetIssuerCertificate(*current);
        if (index < 0) break;
        const TQoX509Certificate* issuer = storage.GetCertificates(index);
        if (issuer->SelfSigned()) break;
        auto copy = std::make_unique<TQoX509Certificate>();
        issuer->Clone(copy.get(), false);
        const bool repeated = std::any_of(chain.begin(), chain.end(),
                                          [&](const auto& c) { return c->Equals(*copy); });
        if (repeated) break;
        chain.push_back(std::move(copy));
        current = chain.back().get();
    }
    return chain;
}

}  // namespace tessary
