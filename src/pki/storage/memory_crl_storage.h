// Certificate revocation lists and OCSP responses kept as their DER encodings, for the PFX
// reader and signed data; nothing in the signing run inspects their contents.
#pragma once

#include <vector>

#include "util/byte_array.h"

namespace tessary {

class TQoMemoryCRLStorage {
  public:
    // Stores the CRL when it has the outer shape of a CertificateList (a SEQUENCE of a
    // tbsCertList SEQUENCE, an AlgorithmIdentifier and a BIT STRING); false otherwise.
    bool Add(ByteView der);
    int Count() const { return static_cast<int>(FItems.size()); }
    const ByteArray& Get(int index) const { return FItems.at(static_cast<size_t>(index)); }
    void Clear() { FItems.clear(); }

  private:
    std::vector<ByteArray> FItems;
};

class TQoMemoryOCSPStorage {
  public:
    void Add(ByteView der) { FItems.emplace_back(der.begin(), der.end()); }
    int Count() const { return static_cast<int>(FItems.size()); }
    const ByteArray& Get(int index) const { return FItems.at(static_cast<size_t>(index)); }
    void Clear() { FItems.clear(); }

  private:
    std::vector<ByteArray> FItems;
};

}  // namespace tessary
