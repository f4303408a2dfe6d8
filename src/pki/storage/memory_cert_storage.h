// Certificate storages: an ordered collection of certificate copies with duplicate detection,
// searches by lookup criteria, issuer discovery and chain starts. The memory storage keeps
// its certificates in a list it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/provider/algorithm_constants.h"
#include "pki/storage/reentrant_rw_lock.h"
#include "pki/x509/x509_certificate.h"

namespace tessary {

enum TKvCertStorageOption : uint32_t {
    csoStrictChainBuilding = 1u << 0,
    csoIgnoreInvalidCertificates = 1u << 1,
};
using TKvCertStorageOptions = uint32_t;

enum TKvLookupCriterion : uint32_t {
    lcIssuer = 1u << 0,
    lcSubject = 1u << 1,
    lcValidity = 1u << 2,
    lcPublicKeyAlgorithm = 1u << 3,
    lcSignatureAlgorithm = 1u << 4,
    lcPublicKeySize = 1u << 5,
    lcAuthorityKeyIdentifier = 1u << 6,
    lcSubjectKeyIdentifier = 1u << 7,
    lcKeyUsage = 1u << 8,
    lcEmail = 1u << 9,
    lcSerialNumber = 1u << 10,
    lcPublicKeyHash = 1u << 11,
    lcCertificateHash = 1u << 12,
};
using TKvLookupCriteria = uint32_t;

enum TKvLookupOption : uint32_t {
    loExactMatch = 1u << 0,
    loMatchAll = 1u << 1,
    loCompareRDNAsStrings = 1u << 2,
};
using TKvLookupOptions = uint32_t;

enum TKvDateLookupOption : int { dloBefore, dloAfter, dloBetween };
enum TKvKeySizeLookupOption : int { ksloSmaller, ksloGreater, ksloBetween };

// Search criteria for FindFirst/FindNext. Criteria the storage does not evaluate (key usage,
// e-mail) never match.
class TQoCertificateLookup {
  public:
    TKvLookupCriteria Criteria = 0;
    TKvLookupOptions Options = 0;
    TQoRelativeDistinguishedName IssuerRDN;
    TQoRelativeDistinguishedName SubjectRDN;
    TDateTime ValidFrom = 0;
    TDateTime ValidTo = 0;
    TKvDateLookupOption DateLookupOptions = dloBetween;
    int32_t PublicKeyAlgorithm = 0;
    int32_t SignatureAlgorithm = 0;
    int PublicKeySizeMin = 0;
    int PublicKeySizeMax = 0;
    TKvKeySizeLookupOption KeySizeLookupOption = ksloBetween;
    ByteArray AuthorityKeyIdentifier;
    ByteArray SubjectKeyIdentifier;
    ByteArray SerialNumber;
    ByteArray PublicKeyHash;
    int32_t PublicKeyHashAlgorithm = algSHA1;
    ByteArray CertificateHash;
    int32_t CertificateHashAlgorithm = algSHA1;
    int LastIndex = -1;

    // Whether the certificate passes the criteria under the options.
    bool Matches(const TQoX509Certificate& certificate) const;

  private:
    // One criterion (one lc... bit) against the certificate.
    bool CriterionMatches(uint32_t criterion, const TQoX509Certificate& certificate) const;
};

// An ordered list of certificate copies from an end entity up through its issuers.
class TQoX509CertificateChain {
  public:
    // Appends a copy when the chain is empty or the last certificate's issuer is the new
    // certificate's subject; false otherwise.
    bool Add(const TQoX509Certificate* certificate);
    // Appends a copy without the name check.
    void Append(const TQoX509Certificate& certificate);
    int Count() const { return static_cast<int>(FCertificates.size()); }
    const TQoX509Certificate* GetCertificate(int index) const;
    bool Complete() const;

  private:
    std::vector<std::unique_ptr<TQoX509Certificate>> FCertificates;
};

class TQoCustomCertStorage {
  public:
    TQoCustomCertStorage() = default;
    virtual ~TQoCustomCertStorage() = default;
    TQoCustomCertStorage(const TQoCustomCertStorage&) = delete;
    TQoCustomCertStorage& operator=(const TQoCustomCertStorage&) = delete;

    virtual int Count() const = 0;
    // The stored object at index (read in place, owned by the storage), null out of range.
    virtual const TQoX509Certificate* GetCertificates(int index) const = 0;
    virtual void Add(const TQoX509Certificate* certificate, bool copyPrivateKey = true) = 0;
    virtual void Remove(int index) = 0;
    virtual void Clear();
    virtual int IndexOf(const TQoX509Certificate& certificate) const;
    virtual int GetIssuerCertificate(const TQoX509Certificate& certificate) const;
    virtual bool IsReadOnly() const { return false; }
    virtual void ExportTo(TQoCustomCertStorage& storage) const;
    virtual void ImportFrom(const TQoX509CertificateChain& chain, bool importEndEntity = true);

    bool IsPresent(const TQoX509Certificate& certificate) const {
        return IndexOf(certificate) != -1;
    }
    int FindByHashSHA1(ByteView digest) const;
    int FindByHashMD5(ByteView digest) const;
    bool Contains(const TQoX509Certificate& certificate) const;
    int FindFirst(TQoCertificateLookup& lookup) const;
    int FindNext(TQoCertificateLookup& lookup) const;

    int ChainCount();
    int GetChain(int index);
    std::unique_ptr<TQoX509CertificateChain> BuildChain(
        const TQoX509Certificate& certificate) const;
    std::unique_ptr<TQoX509CertificateChain> BuildChain(int chainIndex);

    void BeginRead() { FSharedResource.BeginRead(); }
    void EndRead() { FSharedResource.EndRead(); }

    TKvCertStorageOptions Options() const { return FOptions; }
    void SetOptions(TKvCertStorageOptions v) {
        FOptions = v;
        FRebuildChains = true;
    }
    TQoCustomCryptoProviderManager* CryptoProviderManager() const { return FCryptoProviderManager; }
    void SetCryptoProviderManager(TQoCustomCryptoProviderManager* v) { FCryptoProviderManager = v; }

  protected:
    // The issuer test: names with the same values per type and, under strict chain
    // building, matching key identifiers where both are present.
    bool IsIssuerOf(const TQoX509Certificate& issuer, const TQoX509Certificate& subject) const;
    void RebuildChains();

    TKvCertStorageOptions FOptions = csoStrictChainBuilding | csoIgnoreInvalidCertificates;
    bool FRebuildChains = true;
    std::vector<int> FChains;
    mutable TQoReentrantRWLock FSharedResource;
    TQoCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
};

class TQoMemoryCertStorage : public TQoCustomCertStorage {
  public:
    TQoMemoryCertStorage() = default;
    ~TQoMemoryCertStorage() override;

    int Count() const override { return static_cast<int>(FCertificateList.size()); }
    const TQoX509Certificate* GetCertificates(int index) const override;
    // Stores a copy (re-parsed; with or without the private key); the caller keeps its object.
    void Add(const TQoX509Certificate* certificate, bool copyPrivateKey = true) override;
    void Remove(int index) override;
    void Clear() override;
    // Stores the object itself (a certificate just read needs no copy).
    void Adopt(std::unique_ptr<TQoX509Certificate> certificate);
    // Takes the stored object at index out of the storage (null out of range).
    std::unique_ptr<TQoX509Certificate> Take(int index);

  private:
    std::vector<std::unique_ptr<TQoX509Certificate>> FCertificateList;
};

}  // namespace tessary
