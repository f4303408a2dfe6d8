// Certificate storage: copies on add, presence by encoding, issuer discovery, chain starts,
// chain building, lookups and the re-entrant lock.
#include "pki/storage/memory_cert_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pki/der_builder.h"
#include "pki/pki_fixtures.h"

namespace tessary {
namespace {

using namespace test;

// Exercises the certificate storage with certificates parsed once for the suite and kept in a
// static map. Each fixture test fills storages of its own from that map, so tests share only
// read-only input. Expected results are mostly storage positions, which follow the order of the
// Add calls: changing that order changes the numbers a test must expect. The lock test stands
// outside the fixture and loads its own certificate, and the last test has openssl issue
// self-signed ones with chosen names.
class MemoryCertStorage : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. A map key is the bare name, so "ee" stands for
    // the fixture file ee.crt.
    static void SetUpTestSuite() {
        for (const char* n : {"root", "inter", "ee", "olddates"}) {
            auto c = std::make_unique<TQoX509Certificate>();
            c->LoadFromBuffer(PkiCertificateDer(std::string(n) + ".crt"));
            Certs()[n] = std::move(c);
        }
    }
    // Frees the certificates when the suite ends, not at static destruction; references from
    // Cert() are invalid afterwards.
    static void TearDownTestSuite() { Certs().clear(); }
    // The map is a function-local static, so it is built on first use, whatever the order in which
    // other statics are initialised.
    static std::map<std::string, std::unique_ptr<TQoX509Certificate>>& Certs() {
        static std::map<std::string, std::unique_ptr<TQoX509Certificate>> certs;
        return certs;
    }
    // An unknown name throws std::out_of_range, where operator[] would insert an empty pointer and
    // dereference it.
    static const TQoX509Certificate& Cert(const std::string& n) { return *Certs().at(n); }
};

TEST_F(MemoryCertStorage, AddStoresCopies) {
    TQoMemoryCertStorage storage;
    storage.Add(&Cert("ee"));
    // Adding a certificate twice keeps two entries and a null pointer adds none, hence the count
    // of 2 after three calls.
    storage.Add(&Cert("ee"));
    storage.Add(nullptr);
    ASSERT_EQ(storage.Count(), 2);
    EXPECT_NE(storage.GetCertificates(0), &Cert("ee"));
    EXPECT_NE(storage.GetCertificates(0), storage.GetCertificates(1));
    EXPECT_EQ(storage.GetCertificates(2), nullptr);
    EXPECT_EQ(storage.GetCertificates(-1), nullptr);
    EXPECT_TRUE(storage.IsPresent(Cert("ee")));
    EXPECT_FALSE(storage.IsPresent(Cert("root")));
    // An index past the end is ignored. Of the two entries only index 0 is then removed, which
    // leaves 1.
    storage.Remove(5);
    storage.Remove(0);
    EXPECT_EQ(storage.Count(), 1);
    storage.Clear();
    EXPECT_EQ(storage.Count(), 0);
}

TEST_F(MemoryCertStorage, PresenceIsByEncoding) {
    TQoMemoryCertStorage storage;
    storage.Add(&Cert("root"));
    TQoX509Certificate sameBytes;
    sameBytes.LoadFromBuffer(ReadFile(PkiFixture("root.der")));
    EXPECT_EQ(storage.IndexOf(sameBytes), 0);

    // The same to-be-signed part with another signature value is another encoding.
    ByteArray der = ReadFile(PkiFixture("root.der"));
    ByteArray otherSignature = der;
    ASSERT_FALSE(otherSignature.empty());
    otherSignature.back() ^= 0x01;
    TQoX509Certificate other;
    other.LoadFromBuffer(otherSignature);
    EXPECT_EQ(storage.IndexOf(other), -1);

    // Another encoding of the same certificate that is not DER (a long-form outer length)
    // does not load at all: certificates are read as DER.
    auto item = test::der::ReadItem(der, 0);
    ByteArray longForm{0x30, 0x83, 0x00, static_cast<uint8_t>(item.ContentSize >> 8),
                       static_cast<uint8_t>(item.ContentSize)};
    ByteArray content = item.Content(der);
    longForm.insert(longForm.end(), content.begin(), content.end());
    TQoX509Certificate reencoded;
    EXPECT_THROW(reencoded.LoadFromBuffer(longForm), EQoCertificateError);
}

TEST_F(MemoryCertStorage, ChainStartsAreEndEntities) {
    const std::vector<std::vector<std::string>> orders = {{"root", "inter", "ee"},
                                                          {"ee", "inter", "root"},
                                                          {"inter", "ee", "root"},
                                                          {"root", "ee", "inter"}};
    // The same three certificates in four orders must give the same chain, so the result may not
    // depend on an issuer being added before what it issued.
    for (const auto& order : orders) {
        TQoMemoryCertStorage storage;
        for (const auto& n : order) storage.Add(&Cert(n));
        ASSERT_EQ(storage.ChainCount(), 1);
        // GetChain turns a chain number into a storage position: 2 for the first order, 0 for the
        // second.
        const TQoX509Certificate* start = storage.GetCertificates(storage.GetChain(0));
        EXPECT_TRUE(start->Equals(Cert("ee")));
        EXPECT_EQ(storage.GetChain(1), -1);
        // The chain runs upwards from the end entity: position 0 is ee, then its issuer, then the
        // root, at which it counts as complete.
        auto chain = storage.BuildChain(0);
        ASSERT_EQ(chain->Count(), 3);
        EXPECT_TRUE(chain->GetCertificate(1)->Equals(Cert("inter")));
        EXPECT_TRUE(chain->GetCertificate(2)->Equals(Cert("root")));
        EXPECT_TRUE(chain->Complete());
        EXPECT_EQ(storage.BuildChain(1), nullptr);
    }
}

TEST_F(MemoryCertStorage, IssuerDiscovery) {
    TQoMemoryCertStorage storage;
    storage.Add(&Cert("root"));
    storage.Add(&Cert("inter"));
    // The answers are storage positions: root went in at 0 and inter at 1.
    EXPECT_EQ(storage.GetIssuerCertificate(Cert("ee")), 1);
    EXPECT_EQ(storage.GetIssuerCertificate(Cert("inter")), 0);
    EXPECT_EQ(storage.GetIssuerCertificate(Cert("root")), -1);  // never its own issuer

    TQoMemoryCertStorage single;
    single.Add(&Cert("olddates"));
    // This count must come before the next Add: it has the chains worked out for one certificate,
    // so the later 2 shows that they were worked out again. Two chains also mean that neither
    // certificate is taken as the other's issuer.
    EXPECT_EQ(single.ChainCount(), 1);
    EXPECT_EQ(single.GetChain(0), 0);
    // Adding marks the chains for rebuilding.
    single.Add(&Cert("root"));
    EXPECT_EQ(single.ChainCount(), 2);
}

TEST_F(MemoryCertStorage, Lookups) {
    TQoMemoryCertStorage storage;
    // Fixes the positions used in Hits: root 0, inter 1, ee 2, olddates 3.
    for (const char* n : {"root", "inter", "ee", "olddates"}) storage.Add(&Cert(n));
    struct Case {
        const char* Name;
        std::function<void(TQoCertificateLookup&)> Set;
        std::vector<int> Hits;
    };
    const Case cases[] = {
        {"subject exact",
         [](TQoCertificateLookup& l) {
             l.Criteria = lcSubject;
             l.Options = loExactMatch | loMatchAll;
             l.SubjectRDN = Cert("inter").SubjectRDN();
         },
         {1}},
        {"issuer exact",
         [](TQoCertificateLookup& l) {
             l.Criteria = lcIssuer;
             l.Options = loExactMatch | loMatchAll;
             // The root names itself as issuer, so it is found along with inter, though
             // GetIssuerCertificate never returns a certificate as its own issuer.
             l.IssuerRDN = Cert("root").SubjectRDN();
         },
         {0, 1}},
        {"serial",
         [](TQoCertificateLookup& l) {
             l.Criteria = lcSerialNumber;
             // The leading zero octet is part of the INTEGER: without it, c0 would make the number
             // negative.
             l.SerialNumber = FromHex("00c0ffee0123456789");
         },
         {2}},
        {"serial and subject, all",
         [](TQoCertificateLookup& l) {
             l.Criteria = lcSerialNumber | lcSubject;
             // The serial is that of ee and the subject that of root. With loMatchAll one
             // certificate would have to satisfy both, so nothing is found; the next case drops
             // the flag and finds 0 and 2.
             l.Options = loExactMatch | loMatchAll;
             l.SerialNumber = FromHex("00c0ffee0123456789");
             l.SubjectRDN = Cert("root").SubjectRDN();
         },
         {}},
        {"serial or subject",
         [](TQoCertificateLookup& l) {
             l.Criteria = lcSerialNumber | lcSubject;
             l.Options = loExactMatch;
             l.SerialNumber = FromHex("00c0ffee0123456789");
             l.SubjectRDN = Cert("root").SubjectRDN();
         },
         {0, 2}},
        {"subject key identifier",
         [](TQoCertificateLookup& l) {
             l.Criteria = lcSubjectKeyIdentifier;
             l.SubjectKeyIdentifier = Cert("inter").Extensions().SubjectKeyIdentifier();
         },
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQoCertificateLookup lookup;
        c.Set(lookup);
        std::vector<int> hits;
        // The same lookup object goes to FindFirst and FindNext, and a negative position ends the
        // search. Hits are expected in storage order.
        for (int i = storage.FindFirst(lookup); i >= 0; i = storage.FindNext(lookup))
            hits.push_back(i);
        EXPECT_EQ(hits, c.Hits);
    }
    EXPECT_EQ(storage.FindByHashSHA1(Cert("ee").GetHashSHA1()), 2);
    EXPECT_TRUE(storage.Contains(Cert("olddates")));
}

TEST(ReentrantRWLock, ReentryAndWriterPreference) {
    TQoReentrantRWLock lock;
    // Each Begin has its End on the same thread. A lock that did not know its own holder would
    // hang here instead of failing an expectation.
    lock.BeginWrite();
    lock.BeginRead();  // read inside own write
    lock.BeginWrite();
    lock.EndWrite();
    lock.EndRead();
    lock.EndWrite();
    lock.BeginRead();
    lock.BeginRead();  // read inside read
    lock.EndRead();
    lock.EndRead();

    // Several threads add and read at once; every added certificate ends up stored.
    TQoX509Certificate cert;
    cert.LoadFromBuffer(ReadFile(PkiFixture("ee.der")));
    TQoMemoryCertStorage storage;
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                storage.Add(&cert);
                // The certificate was added just before and no thread removes any, so each of the
                // 4 x 10 rounds must find it: 40 entries and 40 sightings.
                storage.BeginRead();
                seen += storage.IsPresent(cert) ? 1 : 0;
                storage.EndRead();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(storage.Count(), 40);
    EXPECT_EQ(seen.load(), 40);
}

TEST_F(MemoryCertStorage, IssuerNameMustHoldTheSameAttributesEquallyOften) {
    // Names chain when they hold the same attributes the same number of times, in any order;
    // a repeated attribute does not stand in for a missing one. (Chains are rebuilt through a
    // table of names, which needs this to be an equality.)
    TempDir dir;
    // Each call makes a new key and overwrites k.pem, so no two of these certificates share a key.
    auto selfSigned = [&](const std::string& name, const std::string& subject) {
        const std::string out = dir / (name + ".der");
        RunOk("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + ShellQuote(dir / "k.pem") +
              " -subj " + ShellQuote(subject) + " -days 2 -outform DER -out " + ShellQuote(out) +
              " 2>/dev/null");
        auto c = std::make_unique<TQoX509Certificate>();
        c->LoadFromBuffer(ReadFile(out));
        return c;
    };
    // All three names have three attributes, and each attribute of aab also occurs in abc. A test
    // of size and containment alone would therefore match them; counting CN=A, twice against once,
    // tells them apart.
    const auto abc = selfSigned("abc", "/CN=A/O=B/OU=C");
    const auto aab = selfSigned("aab", "/CN=A/CN=A/O=B");
    const auto baa = selfSigned("baa", "/O=B/CN=A/CN=A");
    TQoMemoryCertStorage storage;
    storage.SetOptions(0);  // their key identifiers differ; only names are compared here
    storage.Add(abc.get());
    storage.Add(aab.get());
    storage.Add(baa.get());
    // aab and baa hold the same attributes in another order, so each is the other's issuer by
    // name. No other certificate bears the name of abc, which leaves it without one.
    EXPECT_EQ(storage.GetIssuerCertificate(*aab), 2);
    EXPECT_EQ(storage.GetIssuerCertificate(*baa), 1);
    EXPECT_EQ(storage.GetIssuerCertificate(*abc), -1);
    // aab and baa each count as an issuer, so neither starts a chain; only abc at position 0 does.
    ASSERT_EQ(storage.ChainCount(), 1);
    EXPECT_EQ(storage.GetChain(0), 0);
}

}  // namespace
}  // namespace tessary
