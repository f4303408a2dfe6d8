// The catalog layer against catalogs written by tests/tools/make_catalog.py from the public
// structure and signed by osslsigncode: the trust list kept byte for byte, the members and their
// hashes, and lists that are damaged or far too long.
#include <gtest/gtest.h>

#include "asn1/asn1_encoding.h"
#include "authenticode/catalog/catalog_file.h"
#include "authenticode/catalog/catalog_members.h"
#include "authenticode/image_digest.h"
#include "cli/signing_run_fixture.h"
#include "crypto/hash/hash_function.h"

namespace tessary {
namespace {

using test::ShellQuote;

std::string MakeCatalog(const test::TempDir& dir, const std::string& name, const std::string& hash,
                        const std::vector<std::string>& files) {
    const std::string out = dir / name;
    std::string cmd = test::Python() + " " +
                      ShellQuote(test::SourceDir() + "/tests/tools/make_catalog.py") + " " +
                      ShellQuote(out) + " " + hash;
    for (const auto& f : files) cmd += " " + ShellQuote(f);
    test::RunOk(cmd);
    return out;
}

TEST(CatalogFile, MembersAndTrustListAreReadAsWritten) {
    test::RequireTools({"osslsigncode"});
    test::TempDir dir;
    const test::SigningIdentity id = test::MakeIdentity("cat-pw");
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe");
    const std::string text = dir / "notes.txt";
    test::WriteTextFile(text, "listed by hash\n");
    for (const std::string hash : {"sha1", "sha256"}) {
        SCOPED_TRACE(hash);
        const std::string cat = MakeCatalog(dir, hash + ".cat", hash, {pe, text});
        const std::string signedCat = dir / (hash + "-signed.cat");
        test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass " +
                    ShellQuote(id.Password) + " -in " + ShellQuote(cat) + " -out " +
                    ShellQuote(signedCat));
        const TKvCatalogFile plain = ReadCatalogFile(test::ReadFile(cat));
        const TKvCatalogFile signed_ = ReadCatalogFile(test::ReadFile(signedCat));
        EXPECT_EQ(plain.SignerCount, 0);
        EXPECT_EQ(signed_.SignerCount, 1);
        EXPECT_EQ(plain.Ctl, signed_.Ctl);
        EXPECT_EQ(UnsignedCatalog(signed_), test::ReadFile(cat));
        EXPECT_EQ(CatalogListIsVersion2(plain.Ctl), hash == "sha256");

        const std::vector<TKvCatalogMember> members = ReadCatalogMembers(signed_.Ctl);
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].Name, "hello64.exe");
        EXPECT_EQ(members[1].Name, "notes.txt");
        ASSERT_TRUE(members[1].Hash);
        const ByteArray oid = AuthenticodeDigestAlgorithmToOID(hash == "sha1" ? acSHA1 : acSHA256);
        EXPECT_EQ(members[1].Hash->DigestAlgorithmOID, oid);
        TQoHashFunction flat(oid);
        flat.Update(test::ReadFile(text));
        EXPECT_EQ(members[1].Hash->Digest, flat.Finish());
        EXPECT_EQ(members[1].Hash->DataType, OID_SPC_CAB_DATA);
        ASSERT_TRUE(members[0].Hash);
        EXPECT_EQ(members[0].Hash->DataType, TextToOid("1.3.6.1.4.1.311.2.1.15"));
        EXPECT_TRUE(LooksLikeCatalog(test::ReadFile(signedCat)));
    }
}

ByteArray CatalogOf(const ByteArray& ctl) {
    TKvCatalogFile catalog;
    catalog.Ctl = ctl;
    return UnsignedCatalog(catalog);
}

ByteArray ListWith(const ByteArray& subjects, const ByteArray& usage = OID_CATALOG_LIST) {
    return Asn1WriteSequence(
        {Asn1WriteSequence({Asn1WriteOID(usage)}), Asn1WriteUTCTime("260101000000Z"),
         Asn1WriteSequence({Asn1WriteOID(TextToOid("1.3.6.1.4.1.311.12.1.2")), Asn1WriteNull()}),
         subjects});
}

TEST(CatalogFile, DamagedAndHugeListsAreRefusedInWords) {
    // One more member than the limit, each as small as a member can be.
    ByteArray many;
    const ByteArray one = Asn1WriteSequence({Asn1WriteOctetString(ByteArray{1})});
    for (size_t i = 0; i <= kCatalogMaxMembers; ++i)
        many.insert(many.end(), one.begin(), one.end());
    ByteArray huge = Asn1WritePrimitive(0x30, many);
    const ByteArray member = Asn1WriteSequence(
        {Asn1WriteOctetString(ByteArray{1}),
         Asn1WriteSet({Asn1WriteSequence({Asn1WriteOID(TextToOid("1.3.6.1.4.1.311.2.1.4")),
                                          Asn1WriteSet({Asn1WriteNull()})})})});
    struct Case {
        const char* Name;
        ByteArray Ctl;
        const char* Says;
    };
    const std::vector<Case> cases = {
        {"huge member list", ListWith(huge), "more than 1000000 files"},
        {"other usage", ListWith(Asn1WriteSequence({}), TextToOid("1.3.6.1.5.5.7.3.3")),
         "not a catalog"},
        {"member hash of no form", ListWith(Asn1WriteSequence({member})), "does not read"},
        {"no time", Asn1WriteSequence({Asn1WriteSequence({Asn1WriteOID(OID_CATALOG_LIST)})}),
         "no time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            ReadCatalogMembers(ReadCatalogFile(CatalogOf(c.Ctl)).Ctl);
            ADD_FAILURE() << "accepted";
        } catch (const EQoCatalogError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
    }
    ByteArray truncated = CatalogOf(ListWith(Asn1WriteSequence({})));
    truncated.pop_back();
    EXPECT_THROW(ReadCatalogFile(truncated), EQoCatalogError);
    EXPECT_THROW(ReadCatalogFile(Asn1WriteSequence({Asn1WriteNull()})), EQoCatalogError);
}

}  // namespace
}  // namespace tessary
