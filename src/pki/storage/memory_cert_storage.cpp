#include "pki/storage/memory_cert_storage.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "crypto/hash/hash_function.h"

namespace tessary {

namespace {

bool SameEncoding(const TQoX509Certificate& a, const TQoX509Certificate& b) {
    ByteView x = a.Binary(), y = b.Binary();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

bool CompareNames(const TQoRelativeDistinguishedName& lookup,
                  const TQoRelativeDistinguishedName& certificate, TKvLookupOptions options) {
    const bool exact = (options & loExactMatch) != 0;
    if (options & loCompareRDNAsStrings)
        return exact ? CompareRDNAsStrings(lookup, certificate)
                     : NonstrictCompareRDNAsStrings(lookup, certificate);
    return exact ? CompareRDN(lookup, certificate) : NonstrictCompareRDN(lookup, certificate);
}

// The issuer name and the subject name hold the same values per type, each as many times
// (tags ignored). Comparing the sorted attributes also lets chain rebuilding find issuers
// through a table of subject names.
bool NamesChain(const TQoRelativeDistinguishedName& issuerOfSubject,
                const TQoRelativeDistinguishedName& subjectOfIssuer) {
    return issuerOfSubject.Count() == subjectOfIssuer.Count() &&
           RDNMatchKey(issuerOfSubject, false) == RDNMatchKey(subjectOfIssuer, false);
}

std::string BytesKey(ByteView bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The certificates that could issue others, by subject name: under each name the first
// certificate of every distinct (MD5 digest, subject key identifier), in storage order, all
// of them and split by key identifier. A later certificate with the same digest and key
// identifier passes the issuer test exactly when the earlier one does, so it can never be the
// first issuer found and is left out: thousands of copies of one certificate cost no more
// than one.
struct IssuerCandidates {
    std::vector<int> All;
    std::vector<int> WithoutKeyId;
    std::unordered_map<std::string, std::vector<int>> ByKeyId;
};

// The first index of the list whose digest differs from own; -1 when none.
int FirstOther(const std::vector<int>* list, const std::vector<ByteArray>& digests,
               const ByteArray& own) {
    if (list == nullptr) return -1;
    for (int index : *list)
        if (digests[static_cast<size_t>(index)] != own) return index;
    return -1;
}

}  // namespace

// ---- lookup ---------------------------------------------------------------------------------

bool TQoCertificateLookup::Matches(const TQoX509Certificate& c) const {
    const bool all = (Options & loMatchAll) != 0;
    bool any = false;
    for (uint32_t bit = 1; bit <= lcCertificateHash; bit <<= 1) {
        if ((Criteria & bit) == 0) continue;
        const bool match = CriterionMatches(bit, c);
        if (all && !match) return false;
        any = any || match;
    }
    return any;
}

bool TQoCertificateLookup::CriterionMatches(uint32_t criterion, const TQoX509Certificate& c) const {
    bool match = false;
    switch (criterion) {
        case lcIssuer:
            match = CompareNames(IssuerRDN, c.IssuerRDN(), Options);
            break;
        case lcSubject:
            match = CompareNames(SubjectRDN, c.SubjectRDN(), Options);
            break;
        case lcValidity:
            if (DateLookupOptions == dloBefore)
                match = c.ValidTo() <= ValidTo;
            else if (DateLookupOptions == dloAfter)
                match = c.ValidFrom() >= ValidFrom;
            else
                match = c.ValidFrom() >= ValidFrom && c.ValidTo() <= ValidTo;
            break;
        case lcPublicKeyAlgorithm:
            match = c.PublicKeyAlgorithm() == PublicKeyAlgorithm;
            break;
        case lcSignatureAlgorithm:
            match = c.SignatureAlgorithm() == SignatureAlgorithm;
            break;
        case lcPublicKeySize: {
            int bits = c.GetPublicKeySize();
            if (KeySizeLookupOption == ksloSmaller)
                match = bits <= PublicKeySizeMax;
            else if (KeySizeLookupOption == ksloGreater)
                match = bits >= PublicKeySizeMin;
            else
                match = bits >= PublicKeySizeMin && bits <= PublicKeySizeMax;
            break;
        }
        case lcAuthorityKeyIdentifier:
            match = c.Extensions().Included(ceAuthorityKeyIdentifier) &&
                    c.Extensions().AuthorityKeyIdentifier() == AuthorityKeyIdentifier;
            break;
        case lcSubjectKeyIdentifier:
            match = c.Extensions().Included(ceSubjectKeyIdentifier) &&
                    c.Extensions().SubjectKeyIdentifier() == SubjectKeyIdentifier;
            break;
        case lcSerialNumber:
            match = SerialNumberMatches(c, SerialNumber);
            break;
        case lcPublicKeyHash:
            match = TQoHashFunction::Hash(PublicKeyHashAlgorithm, c.GetPublicKeyBlob()) ==
                    PublicKeyHash;
            break;
        case lcCertificateHash:
            match = TQoHashFunction::Hash(CertificateHashAlgorithm, c.Binary()) == CertificateHash;
            break;
        default:
            match = false;
            break;
    }
    return match;
}

// ---- chain ----------------------------------------------------------------------------------

bool TQoX509CertificateChain::Add(const TQoX509Certificate* certificate) {
    if (certificate == nullptr) return false;
    if (!FCertificates.empty() &&
        !CompareRDN(FCertificates.back()->IssuerRDN(), certificate->SubjectRDN()))
        return false;
    Append(*certificate);
    return true;
}

void TQoX509CertificateChain::Append(const TQoX509Certificate& certificate) {
    auto copy = std::make_unique<TQoX509Certificate>();
    certificate.Clone(copy.get(), true);
    copy->SetChain(this);
    FCertificates.push_back(std::move(copy));
}

const TQoX509Certificate* TQoX509CertificateChain::GetCertificate(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return FCertificates[static_cast<size_t>(index)].get();
}

bool TQoX509CertificateChain::Complete() const {
    return !FCertificates.empty() && FCertificates.back()->SelfSigned();
}

// ---- custom storage -------------------------------------------------------------------------

void TQoCustomCertStorage::Clear() {
    for (int i = Count() - 1; i >= 0; --i) Remove(i);
    FRebuildChains = true;
}

int TQoCustomCertStorage::IndexOf(const TQoX509Certificate& certificate) const {
    TQoStorageReadLock lock(FSharedResource);
    for (int i = 0; i < Count(); ++i)
        if (SameEncoding(*GetCertificates(i), certificate)) return i;
    return -1;
}

int TQoCustomCertStorage::FindByHashSHA1(ByteView digest) const {
    TQoStorageReadLock lock(FSharedResource);
    ByteArray wanted(digest.begin(), digest.end());
    for (int i = 0; i < Count(); ++i)
        if (GetCertificates(i)->GetHashSHA1() == wanted) return i;
    return -1;
}

int TQoCustomCertStorage::FindByHashMD5(ByteView digest) const {
    TQoStorageReadLock lock(FSharedResource);
    ByteArray wanted(digest.begin(), digest.end());
    for (int i = 0; i < Count(); ++i)
        if (GetCertificates(i)->GetHashMD5() == wanted) return i;
    return -1;
}

bool TQoCustomCertStorage::Contains(const TQoX509Certificate& certificate) const {
    int i = FindByHashSHA1(certificate.GetHashSHA1());
    return i >= 0 && GetCertificates(i)->Equals(certificate);
}

int TQoCustomCertStorage::FindFirst(TQoCertificateLookup& lookup) const {
    lookup.LastIndex = -1;
    return FindNext(lookup);
}

int TQoCustomCertStorage::FindNext(TQoCertificateLookup& lookup) const {
    TQoStorageReadLock lock(FSharedResource);
    while (++lookup.LastIndex < Count()) {
        if (lookup.Matches(*GetCertificates(lookup.LastIndex))) return lookup.LastIndex;
    }
    lookup.LastIndex = Count();
    return -1;
}

bool TQoCustomCertStorage::IsIssuerOf(const TQoX509Certificate& issuer,
                                      const TQoX509Certificate& subject) const {
    if (!NamesChain(subject.IssuerRDN(), issuer.SubjectRDN())) return false;
    if ((FOptions & csoStrictChainBuilding) &&
        issuer.Extensions().Included(ceSubjectKeyIdentifier) &&
        subject.Extensions().Included(ceAuthorityKeyIdentifier))
        return issuer.Extensions().SubjectKeyIdentifier() ==
               subject.Extensions().AuthorityKeyIdentifier();
    return true;
}

int TQoCustomCertStorage::GetIssuerCertificate(const TQoX509Certificate& certificate) const {
    TQoStorageReadLock lock(FSharedResource);
    const ByteArray ownDigest = certificate.GetHashMD5();
    for (int i = 0; i < Count(); ++i) {
        const TQoX509Certificate& candidate = *GetCertificates(i);
        if (IsIssuerOf(candidate, certificate) && candidate.GetHashMD5() != ownDigest) return i;
    }
    return -1;
}

void TQoCustomCertStorage::RebuildChains() {
    if (!FRebuildChains) return;
    TQoStorageReadLock lock(FSharedResource);
    // The same answers as GetIssuerCertificate for every certificate, found through a table
    // of subject names so that the cost grows with the number of certificates, not its square.
    const int count = Count();
    std::vector<ByteArray> digests(static_cast<size_t>(count));
    std::unordered_map<std::string, IssuerCandidates> bySubject;
    std::unordered_set<std::string> seen;
    for (int i = 0; i < count; ++i) {
        const TQoX509Certificate& c = *GetCertificates(i);
        digests[static_cast<size_t>(i)] = c.GetHashMD5();
        const bool hasKeyId = c.Extensions().Included(ceSubjectKeyIdentifier);
        const std::string keyId = hasKeyId ? BytesKey(c.Extensions().SubjectKeyIdentifier()) : "";
        const std::string subject = RDNMatchKey(c.SubjectRDN(), false);
        std::string identity = subject;
        identity += BytesKey(digests[static_cast<size_t>(i)]);
        identity += hasKeyId ? "+" + keyId : "-";
        if (!seen.insert(std::move(identity)).second) continue;
        IssuerCandidates& candidates = bySubject[subject];
        candidates.All.push_back(i);
        if (hasKeyId)
            candidates.ByKeyId[keyId].push_back(i);
        else
            candidates.WithoutKeyId.push_back(i);
    }
    std::vector<bool> isIssuer(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        const TQoX509Certificate& c = *GetCertificates(i);
        const auto found = bySubject.find(RDNMatchKey(c.IssuerRDN(), false));
        if (found == bySubject.end()) continue;
        const IssuerCandidates& candidates = found->second;
        const ByteArray& own = digests[static_cast<size_t>(i)];
        int issuer;
        if ((FOptions & csoStrictChainBuilding) &&
            c.Extensions().Included(ceAuthorityKeyIdentifier)) {
            // A candidate with a key identifier must carry the one this certificate names.
            const auto byKeyId =
                candidates.ByKeyId.find(BytesKey(c.Extensions().AuthorityKeyIdentifier()));
            const int withKeyId = FirstOther(
                byKeyId == candidates.ByKeyId.end() ? nullptr : &byKeyId->second, digests, own);
            const int withoutKeyId = FirstOther(&candidates.WithoutKeyId, digests, own);
            issuer = withKeyId < 0      ? withoutKeyId
                     : withoutKeyId < 0 ? withKeyId
                                        : std::min(withKeyId, withoutKeyId);
        } else {
            issuer = FirstOther(&candidates.All, digests, own);
        }
        if (issuer >= 0) isIssuer[static_cast<size_t>(issuer)] = true;
    }
    FChains.clear();
    for (int i = 0; i < Count(); ++i)
        if (!isIssuer[static_cast<size_t>(i)]) FChains.push_back(i);
    FRebuildChains = false;
}

int TQoCustomCertStorage::ChainCount() {
    RebuildChains();
    return static_cast<int>(FChains.size());
}

int TQoCustomCertStorage::GetChain(int index) {
    RebuildChains();
    if (index < 0 || index >= static_cast<int>(FChains.size())) return -1;
    return FChains[static_cast<size_t>(index)];
}

std::unique_ptr<TQoX509CertificateChain> TQoCustomCertStorage::BuildChain(
    const TQoX509Certificate& certificate) const {
    auto chain = std::make_unique<TQoX509CertificateChain>();
    chain->Append(certificate);
    std::vector<const TQoX509Certificate*> visited{&certificate};
    const TQoX509Certificate* current = &certificate;
    TQoCertificateLookup lookup;
    lookup.Criteria = lcSubject;
    lookup.Options = loExactMatch | loMatchAll;
    while (true) {
        lookup.SubjectRDN = current->IssuerRDN();
        int hit = FindFirst(lookup);
        if (hit < 0) break;
        const TQoX509Certificate* next = GetCertificates(hit);
        if (std::find(visited.begin(), visited.end(), next) != visited.end()) break;
        chain->Append(*next);
        visited.push_back(next);
        current = next;
    }
    return chain;
}

std::unique_ptr<TQoX509CertificateChain> TQoCustomCertStorage::BuildChain(int chainIndex) {
    int start = GetChain(chainIndex);
    if (start < 0) return nullptr;
    return BuildChain(*GetCertificates(start));
}

void TQoCustomCertStorage::ExportTo(TQoCustomCertStorage& storage) const {
    TQoStorageReadLock lock(FSharedResource);
    for (int i = 0; i < Count(); ++i) storage.Add(GetCertificates(i), true);
}

void TQoCustomCertStorage::ImportFrom(const TQoX509CertificateChain& chain, bool importEndEntity) {
    for (int i = importEndEntity ? 0 : 1; i < chain.Count(); ++i) {
        const TQoX509Certificate* c = chain.GetCertificate(i);
        if (!Contains(*c)) Add(c, true);
    }
}

// ---- memory storage -------------------------------------------------------------------------

TQoMemoryCertStorage::~TQoMemoryCertStorage() = default;

const TQoX509Certificate* TQoMemoryCertStorage::GetCertificates(int index) const {
    TQoStorageReadLock lock(FSharedResource);
    if (index < 0 || index >= Count()) return nullptr;
    return FCertificateList[static_cast<size_t>(index)].get();
}

void TQoMemoryCertStorage::Add(const TQoX509Certificate* certificate, bool copyPrivateKey) {
    if (certificate == nullptr) return;
    auto copy = std::make_unique<TQoX509Certificate>();
    certificate->Clone(copy.get(), copyPrivateKey);
    if (FCryptoProviderManager != nullptr) copy->SetCryptoProviderManager(FCryptoProviderManager);
    TQoStorageWriteLock lock(FSharedResource);
    FCertificateList.push_back(std::move(copy));
    FRebuildChains = true;
}

void TQoMemoryCertStorage::Remove(int index) {
    TQoStorageWriteLock lock(FSharedResource);
    if (index < 0 || index >= Count()) return;
    FCertificateList.erase(FCertificateList.begin() + index);
    FRebuildChains = true;
}

void TQoMemoryCertStorage::Adopt(std::unique_ptr<TQoX509Certificate> certificate) {
    if (certificate == nullptr) return;
    if (FCryptoProviderManager != nullptr)
        certificate->SetCryptoProviderManager(FCryptoProviderManager);
    TQoStorageWriteLock lock(FSharedResource);
    FCertificateList.push_back(std::move(certificate));
    FRebuildChains = true;
}

std::unique_ptr<TQoX509Certificate> TQoMemoryCertStorage::Take(int index) {
    TQoStorageWriteLock lock(FSharedResource);
    if (index < 0 || index >= Count()) return nullptr;
    std::unique_ptr<TQoX509Certificate> taken = std::move(FCertificateList[index]);
    FCertificateList.erase(FCertificateList.begin() + index);
    FRebuildChains = true;
    return taken;
}

void TQoMemoryCertStorage::Clear() {
    TQoStorageWriteLock lock(FSharedResource);
    while (!FCertificateList.empty()) FCertificateList.pop_back();
    FRebuildChains = true;
}

}  // namespace tessary
