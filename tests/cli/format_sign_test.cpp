// Cabinets, scripts and catalogs signed through the TessaryCMD binary against the local TSA:
// every signed file passes TessaryInspect and, where its version reads the format, osslsigncode;
// cabinets still extract; re-signing keeps one signature; removing it gives the file back; one
// changed byte is refused; osslsigncode's signatures verify with ours; hostile files are refused
// in words and left as they were; catalogs vouch for the files they list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "asn1/asn1_encoding.h"
#include "authenticode/cab/cabinet_fields.h"
#include "authenticode/catalog/catalog_file.h"
#include "authenticode/catalog/catalog_members.h"
#include "cli/signing_run_fixture.h"
#include "platform/platform.h"
#include "support/token_fixtures.h"
#include "tsp/tsa_fixtures.h"
#include "util/text.h"

namespace tessary {
namespace {

using test::CommandResult;
using test::ShellQuote;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

ByteArray Bytes(std::string_view s) { return ByteArray(s.begin(), s.end()); }
ByteArray Utf16File(std::u16string_view text) {
    ByteArray b{0xFF, 0xFE};
    const ByteArray body = Utf16ToBytes(text, false);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

struct Sample {
    std::string Name;
    bool OsslReads = true;  // osslsigncode 2.9 signs and verifies the format
    ByteArray Unsigned;     // what removing the signature must give back
};

class FormatSign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tsa = std::make_unique<test::TsaServerProcess>(); }
    static void TearDownTestSuite() { tsa.reset(); }
    void SetUp() override {
        test::RequireTools({"gcab", "osslsigncode", "cabextract"});
        id = test::MakeIdentity("format-pw");
    }
    std::string TsaCa() const { return tsa->FixtureDir() + "/ca.crt"; }
    std::string Path(const std::string& name) const { return dir / name; }

    // Two members, one of them large enough to span several data blocks.
    void WriteMembers() {
        test::WriteTextFile(Path("a.txt"), "first member\n");
        ByteArray big(200000);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + i / 511);
        test::WriteFile(Path("b.bin"), big);
    }
    std::string Gcab(const std::string& name, bool compressed) {
        test::RunOk("cd " + ShellQuote(dir.Path().string()) + " && gcab -c " +
                    (compressed ? "-z " : "") + ShellQuote(name) + " a.txt b.bin");
        return Path(name);
    }
    std::string MakeCatalog(const std::string& name, const std::string& hash,
                            const std::vector<std::string>& files) {
        std::string cmd = test::Python() + " " +
                          ShellQuote(test::SourceDir() + "/tests/tools/make_catalog.py") + " " +
                          ShellQuote(Path(name)) + " " + hash;
        for (const auto& f : files) cmd += " " + ShellQuote(f);
        test::RunOk(cmd);
        return Path(name);
    }

    // The table of files: cabinets without and with a reserve, PowerShell in every encoding
    // and line ending, its XML form, the Script Host languages and both kinds of catalog.
    std::vector<Sample> MakeSamples() {
        WriteMembers();
        std::vector<Sample> samples;
        const std::string stored = Gcab("stored.cab", false);
        samples.push_back({"stored.cab", true, test::ReadFile(stored)});
        const std::string compressed = Gcab("compressed.cab", true);
        samples.push_back({"compressed.cab", true, test::ReadFile(compressed)});
        // A cabinet with an empty signature reserve: osslsigncode's signed cabinet cut back
        // to its data with the reserve's offset and length zeroed. Removing our signature
        // drops the reserve as well, which gives gcab's cabinet.
        test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass " +
                    ShellQuote(id.Password) + " -in " + ShellQuote(compressed) + " -out " +
                    ShellQuote(Path("o.cab")));
        ByteArray reserved = test::ReadFile(Path("o.cab"));
        reserved.resize(CabU32(reserved, kCabSize));
        PutCabU32(reserved, kCabHeaderSize + 8, 0);
        PutCabU32(reserved, kCabHeaderSize + 12, 0);
        test::WriteFile(Path("reserved.cab"), reserved);
        samples.push_back({"reserved.cab", true, test::ReadFile(compressed)});
        const std::vector<std::pair<std::string, ByteArray>> scripts = {
            {"lf.ps1", Bytes("Write-Host \"caf\xC3\xA9\"\n$a = 1")},
            {"bom-crlf.ps1", Bytes("\xEF\xBB\xBFWrite-Host 'x'\r\n$b = 2\r\n")},
            {"utf16.ps1", Utf16File(u"Write-Host \"\u4e2d\u00e9\"\r\n")},
            {"module.psm1", Bytes("function F { 1 }\r\n")},
            {"types.ps1xml", Bytes("<?xml version=\"1.0\"?>\r\n<Types></Types>\r\n")},
            {"hello.js", Bytes("WScript.Echo(\"hi\");\r\n")},
            {"hello.vbs", Bytes("WScript.Echo \"hi\"\r\n")},
            {"hello.wsf", Bytes("<job><script language=\"JScript\">WScript.Echo(1);</script>"
                                "</job>\r\n")},
        };
        for (const auto& [name, text] : scripts) {
            test::WriteFile(Path(name), text);
            const bool wsh =
                name.ends_with(".js") || name.ends_with(".vbs") || name.ends_with(".wsf");
            samples.push_back({name, !wsh, text});
        }
        const std::string pe = test::CopyPeFixture(dir, "hello64.exe");
        for (const std::string hash : {"sha1", "sha256"}) {
            const std::string cat = MakeCatalog(hash + ".cat", hash, {pe, Path("a.txt")});
            samples.push_back({hash + ".cat", true, test::ReadFile(cat)});
        }
        return samples;
    }

    CommandResult Sign(const std::string& file) {
        return test::RunTessaryCmd(test::SignArgs(id, tsa->Url(), file));
    }
    void ExpectVerified(const Sample& s) {
        const std::string file = Path(s.Name);
        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["signatures"], "1") << v.Out;
        EXPECT_EQ(v.Fields["signature"], "ok") << v.Out;
        EXPECT_NE(v.Fields["timestamp"], "none") << v.Out;
        if (!s.OsslReads) return;
        const CommandResult ossl = test::OsslsigncodeVerify(file, id, TsaCa());
        EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
        EXPECT_TRUE(Contains(ossl.Out, "Timestamp Server Signature verification: ok")) << ossl.Out;
    }
    void ExpectMembersExtract(const std::string& cab) {
        test::RunOk("cabextract -t " + ShellQuote(cab));
        const std::string out = Path("out-" + std::filesystem::path(cab).filename().string());
        test::RunOk("mkdir -p " + ShellQuote(out) + " && cabextract -q -d " + ShellQuote(out) +
                    " " + ShellQuote(cab));
        EXPECT_EQ(test::ReadFile(out + "/a.txt"), test::ReadFile(Path("a.txt")));
        EXPECT_EQ(test::ReadFile(out + "/b.bin"), test::ReadFile(Path("b.bin")));
    }

    static inline std::unique_ptr<test::TsaServerProcess> tsa;
    test::TempDir dir;
    test::SigningIdentity id;
};

// TessaryInspect's --json report of the command, valid under the report's schema; its "ok".
std::string JsonVerdict(const std::string& arguments) {
    const std::string check =
        "import json,sys,jsonschema\n"
        "schema=json.load(open(sys.argv[1]))\n"
        "o=json.loads(sys.stdin.read())\n"
        "jsonschema.Draft202012Validator(schema).validate(o)\n"
        "print(o['ok'], o.get('catalog-member', {}).get('member', ''))\n";
    return test::RunOk(ShellQuote(test::TessaryInspectPath()) + " --json " + arguments + " | " +
                       test::Python() + " -c " + ShellQuote(check) + " " +
                       ShellQuote(test::SourceDir() + "/docs/examine-report.schema.json"));
}

// The hex after the first occurrence of label in text, lower-cased; empty when absent.
std::string HexAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return {};
    std::string hex;
    for (size_t i = at + label.size();
         i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return hex;
}

int BlockCount(const ByteArray& file, std::string_view begin) {
    const bool wide = file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE;
    const ByteArray needle =
        wide ? Utf16ToBytes(std::u16string(begin.begin(), begin.end()), false) : Bytes(begin);
    int count = 0;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), needle.begin(), needle.end())) != file.end(); ++at)
        ++count;
    return count;
}

TEST_F(FormatSign, SignedFilesPassEveryVerifierAndComeBackWhole) {
    for (const Sample& s : MakeSamples()) {
        SCOPED_TRACE(s.Name);
        const std::string file = Path(s.Name);
        const auto digest = [&] {
            return test::RunOk(ShellQuote(test::TessaryInspectPath()) + " digest " +
                               ShellQuote(file));
        };
        const std::string before = digest();
        const CommandResult first = Sign(file);
        ASSERT_EQ(first.ExitCode, 0) << first.Out;
        ExpectVerified(s);
        // TessaryInspect digest gives what the signature covers: the same before and after
        // signing (a catalog's: its trust list's), and what osslsigncode computes (for a
        // catalog: the signature's messageDigest).
        EXPECT_EQ(digest(), before);
        if (s.OsslReads) {
            const std::string ossl = test::OsslsigncodeVerify(file, id, TsaCa()).Out;
            const std::string theirs = s.Name.ends_with(".cat")
                                           ? HexAfter(ossl, "Message digest: ")
                                           : HexAfter(ossl, "Calculated message digest : ");
            EXPECT_EQ(before, "sha256: " + theirs + "\n") << ossl;
        }
        if (s.Name.ends_with(".cab")) ExpectMembersExtract(file);
        // Signed again: the new signature replaces the old one.
        const CommandResult second = Sign(file);
        ASSERT_EQ(second.ExitCode, 0) << second.Out;
        ExpectVerified(s);
        const ByteArray signedBytes = test::ReadFile(file);
        if (s.Name.ends_with("ps1") || s.Name.ends_with(".psm1")) {
            EXPECT_EQ(BlockCount(signedBytes, "SIG # Begin signature block"), 1);
        }
        if (s.Name.ends_with(".js")) {
            EXPECT_EQ(BlockCount(signedBytes, "// SIG // Begin signature block"), 1);
        }
        if (s.Name.ends_with(".cat")) {
            const TKvCatalogFile cat = ReadCatalogFile(signedBytes);
            EXPECT_EQ(cat.SignerCount, 1);
            EXPECT_EQ(cat.Ctl, ReadCatalogFile(s.Unsigned).Ctl);
        }
        // Taking the signature out gives the file as it was before signing.
        const CommandResult removed =
            test::Run(ShellQuote(test::TessaryInspectPath()) + " remove " + ShellQuote(file));
        EXPECT_EQ(removed.ExitCode, 0) << removed.Out;
        EXPECT_EQ(test::ReadFile(file), s.Unsigned);
    }
}

TEST_F(FormatSign, ANestedSecondSignatureVerifiesInEveryFormat) {
    for (const Sample& s : MakeSamples()) {
        SCOPED_TRACE(s.Name);
        const std::string file = Path(s.Name);
        ASSERT_EQ(Sign(file).ExitCode, 0);
        std::vector<std::string> nest = test::SignArgs(id, tsa->Url(), file);
        nest.insert(nest.begin(), {"/as", "/fd", "sha512"});
        const CommandResult r = test::RunTessaryCmd(nest);
        ASSERT_EQ(r.ExitCode, 0) << r.Out;
        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["signatures"], "2") << v.Out;
        // A catalog's digest is its trust list's, under SHA-256, whatever the signature's.
        if (!s.Name.ends_with(".cat")) {
            EXPECT_EQ(v.Fields["signature-2-digest-algorithm"], "sha512") << v.Out;
        }
        if (s.OsslReads) {
            const CommandResult ossl = test::OsslsigncodeVerify(file, id, TsaCa());
            EXPECT_EQ(ossl.ExitCode, 0) << ossl.Out;
            EXPECT_TRUE(Contains(ossl.Out, "Number of verified signatures: 2")) << ossl.Out;
        }
    }
}

// One byte of what the signature covers, changed after signing, and who must refuse it.
TEST_F(FormatSign, OneChangedByteIsRefused) {
    for (const Sample& s : MakeSamples()) {
        SCOPED_TRACE(s.Name);
        const std::string file = Path(s.Name);
        ASSERT_EQ(Sign(file).ExitCode, 0);
        ByteArray bytes = test::ReadFile(file);
        size_t at = 0;
        if (s.Name.ends_with(".cab"))
            at = static_cast<size_t>(CabU32(bytes, kCabSize)) - 100;  // inside the last block
        else if (s.Name.ends_with(".cat"))
            at = bytes.size() / 4;  // inside the trust list
        else
            at = s.Unsigned[0] == 0xFF || s.Unsigned[0] == 0xEF ? 3 + (s.Unsigned[0] == 0xFF) : 1;
        bytes[at] ^= 0x20;
        test::WriteFile(file, bytes);
        test::InspectVerdict v = test::InspectVerify(file);
        EXPECT_EQ(v.ExitCode, 1) << v.Out;
        if (s.OsslReads) {
            EXPECT_NE(test::OsslsigncodeVerify(file, id, TsaCa()).ExitCode, 0);
        }
    }
}

TEST_F(FormatSign, AnIndependentSignersSignaturesVerify) {
    for (const Sample& s : MakeSamples()) {
        // osslsigncode 2.9 cannot sign a cabinet whose reserve holds no signature yet.
        if (!s.OsslReads || s.Name == "reserved.cab") continue;
        SCOPED_TRACE(s.Name);
        const std::string out = Path("ossl-" + s.Name);
        test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass " +
                    ShellQuote(id.Password) + " -h sha256 -ts " + ShellQuote(tsa->Url()) + " -in " +
                    ShellQuote(Path(s.Name)) + " -out " + ShellQuote(out));
        test::InspectVerdict v = test::InspectVerify(out);
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["signature"], "ok") << v.Out;
        EXPECT_NE(v.Fields["timestamp"], "none") << v.Out;
        // And ours replaces theirs.
        ASSERT_EQ(Sign(out).ExitCode, 0);
        EXPECT_EQ(test::InspectVerify(out).Fields["signatures"], "1");
    }
}

TEST_F(FormatSign, HostileFilesAreRefusedInWordsAndLeftAsTheyWere) {
    WriteMembers();
    ByteArray cab = test::ReadFile(Gcab("h.cab", false));
    PutCabU32(cab, kCabHeaderSize, 1u << 30);  // the first folder's data past the end
    ByteArray multi = test::ReadFile(Gcab("m.cab", false));
    multi[kCabFlags] |= 2;
    const ByteArray garbage = Bytes(
        "Write-Host 1\r\n\r\n# SIG # Begin signature block\r\n# MIIF*!!notbase64\r\n"
        "# SIG # End signature block\r\n");
    // A catalog listing more files than any catalog does.
    ByteArray members;
    const ByteArray one = Asn1WriteSequence({Asn1WriteOctetString(ByteArray{1})});
    for (size_t i = 0; i <= kCatalogMaxMembers; ++i)
        members.insert(members.end(), one.begin(), one.end());
    TKvCatalogFile huge;
    huge.Ctl = Asn1WriteSequence(
        {Asn1WriteSequence({Asn1WriteOID(OID_CATALOG_LIST)}), Asn1WriteUTCTime("260101000000Z"),
         Asn1WriteSequence({Asn1WriteOID(TextToOid("1.3.6.1.4.1.311.12.1.2")), Asn1WriteNull()}),
         Asn1WritePrimitive(0x30, members)});
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe");
    const struct {
        std::string Name;
        ByteArray Bytes;
        std::string Says;
        bool CatalogOfPe;
    } cases[] = {
        {"past-end.cab", cab, "outside its data", false},
        {"multi.cab", multi, "multi-cabinet set", false},
        {"garbage.ps1", garbage, "no valid Base64", false},
        {"huge.cat", UnsignedCatalog(huge), "more than 1000000 files", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Path(c.Name);
        test::WriteFile(file, c.Bytes);
        const CommandResult r = Sign(file);
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        if (!c.CatalogOfPe) {
            EXPECT_TRUE(Contains(r.Out + r.Err, c.Says)) << r.Out << r.Err;
        }
        EXPECT_EQ(test::ReadFile(file), c.Bytes);
        const CommandResult v =
            test::Run(ShellQuote(test::TessaryInspectPath()) + " verify " + ShellQuote(file));
        EXPECT_EQ(v.ExitCode, 1) << v.Out;
        EXPECT_TRUE(Contains(v.Out + v.Err, c.Says) || c.CatalogOfPe) << v.Out << v.Err;
        if (c.CatalogOfPe) {
            const CommandResult lookup =
                test::Run(ShellQuote(test::TessaryInspectPath()) + " verify " + ShellQuote(pe) +
                          " --catalog " + ShellQuote(file) + " 2>&1");
            EXPECT_EQ(lookup.ExitCode, 1) << lookup.Out;
            EXPECT_TRUE(Contains(lookup.Out, c.Says)) << lookup.Out;
        }
        EXPECT_EQ(test::ReadFile(file), c.Bytes);
    }
    // A signed cabinet whose signature's place holds no DER: verify says so; signing replaces
    // it, as for a PE file whose table is sound but whose signature does not read.
    const std::string signedCab = Gcab("g.cab", false);
    ASSERT_EQ(Sign(signedCab).ExitCode, 0);
    ByteArray garbled = test::ReadFile(signedCab);
    garbled[CabU32(garbled, kCabHeaderSize + 8)] = 0x05;
    test::WriteFile(signedCab, garbled);
    const CommandResult v =
        test::Run(ShellQuote(test::TessaryInspectPath()) + " verify " + ShellQuote(signedCab));
    EXPECT_EQ(v.ExitCode, 1);
    EXPECT_TRUE(Contains(v.Out + v.Err, "signature place holds no signature")) << v.Out << v.Err;
    ASSERT_EQ(Sign(signedCab).ExitCode, 0);
    EXPECT_EQ(test::InspectVerify(signedCab).ExitCode, 0);
}

TEST_F(FormatSign, OneRunSignsEveryFormatAtOnce) {
    const std::vector<Sample> samples = MakeSamples();
    const std::string exe = test::CopyPeFixture(dir, "hello32.exe");
    // One file among them that cannot be signed fails alone.
    const ByteArray broken = Bytes("Write-Host 1\r\n\r\n# SIG # Begin signature block\r\n");
    test::WriteFile(Path("broken.ps1"), broken);
    std::vector<std::string> args = {"/f",  id.Pfx,     "/p", id.Password,
                                     "/tr", tsa->Url(), exe,  Path("broken.ps1")};
    for (const Sample& s : samples) args.push_back(Path(s.Name));
    const CommandResult r = test::RunTessaryCmd(args);
    EXPECT_EQ(r.ExitCode, 1) << r.Out;
    const std::string total = std::to_string(samples.size() + 2);
    EXPECT_TRUE(Contains(r.Out, "Signed " + std::to_string(samples.size() + 1) + " of " + total +
                                    " files; 1 failed."))
        << r.Out;
    EXPECT_TRUE(Contains(r.Out, "no end line")) << r.Out;
    EXPECT_EQ(test::ReadFile(Path("broken.ps1")), broken);
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.Name);
        ExpectVerified(s);
    }
    EXPECT_EQ(test::InspectVerify(exe).Fields["checksum"], "ok");
}

TEST_F(FormatSign, ATokenKeySignsEveryFormat) {
    if (const std::string missing = test::SoftHsmStore::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::vector<Sample> samples = MakeSamples();
    test::SoftHsmStore store;
    store.InitToken("Release");
    store.ImportKey("Release", test::EcFixture("p384.key"), "p384", "02");
    store.WriteCertificate("Release", test::EcFixture("p384.der"), "p384", "02");
    std::vector<std::string> args = {"/k",  "pkcs11:token=Release;object=p384",
                                     "/km", test::SoftHsmStore::Module(),
                                     "/p",  "1234",
                                     "/tr", tsa->Url()};
    for (const Sample& s : samples) args.push_back(Path(s.Name));
    const CommandResult r = test::RunTessaryCmd(args, store.Env());
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    const test::SigningIdentity ec{"", test::EcFixture("p384.crt"), ""};
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.Name);
        test::InspectVerdict v = test::InspectVerify(Path(s.Name));
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["key"], "EC P-384") << v.Out;
        if (s.OsslReads) {
            EXPECT_EQ(test::OsslsigncodeVerify(Path(s.Name), ec, TsaCa()).ExitCode, 0);
        }
    }
}

TEST_F(FormatSign, EcKeysAndCrossCertificatesSignEveryFormat) {
    const std::vector<Sample> samples = MakeSamples();
    // /ac takes certificates that are not roots: the EC TSA's, issued by its CA.
    std::vector<std::string> args = {"/f",  test::EcFixture("p256.pfx"),  "/p",  "ec pw",
                                     "/ac", test::EcFixture("ectsa.crt"), "/tr", tsa->Url()};
    for (const Sample& s : samples) args.push_back(Path(s.Name));
    const CommandResult r = test::RunTessaryCmd(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    const test::SigningIdentity ec{"", test::EcFixture("p256.crt"), ""};
    const std::string ectsaSubject = "Tessary EC TSA";
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.Name);
        test::InspectVerdict v = test::InspectVerify(Path(s.Name));
        EXPECT_EQ(v.ExitCode, 0) << v.Out;
        EXPECT_EQ(v.Fields["key"], "EC P-256") << v.Out;
        const std::string extracted = Path(s.Name + ".p7");
        test::RunOk(ShellQuote(test::TessaryInspectPath()) + " extract " +
                    ShellQuote(Path(s.Name)) + " " + ShellQuote(extracted));
        const std::string certs =
            test::RunOk("openssl pkcs7 -inform DER -print_certs -in " + ShellQuote(extracted));
        EXPECT_TRUE(Contains(certs, ectsaSubject)) << "the /ac certificate is missing";
        if (s.OsslReads) {
            EXPECT_EQ(test::OsslsigncodeVerify(Path(s.Name), ec, TsaCa()).ExitCode, 0);
        }
    }
}

TEST_F(FormatSign, ACatalogVouchesForTheFilesItLists) {
    const std::string pe = test::CopyPeFixture(dir, "hello64.exe");
    const std::string other = test::CopyPeFixture(dir, "hello32.exe");
    const std::string notes = Path("notes.txt");
    test::WriteTextFile(notes, "a flat file listed by its hash\n");
    for (const std::string hash : {"sha1", "sha256"}) {
        SCOPED_TRACE(hash);
        const std::string cat = MakeCatalog(hash + ".cat", hash, {pe, notes});
        ASSERT_EQ(Sign(cat).ExitCode, 0);
        const auto inspect = [&](const std::string& file) {
            return test::Run(ShellQuote(test::TessaryInspectPath()) + " verify " +
                             ShellQuote(file) + " --catalog " + ShellQuote(cat) + " --ca " +
                             ShellQuote(id.Certificate) + " --tsa-ca " + ShellQuote(TsaCa()));
        };
        const auto ossl = [&](const std::string& file) {
            return test::Run("osslsigncode verify -in " + ShellQuote(file) + " -catalog " +
                             ShellQuote(cat) + " -CAfile " + ShellQuote(id.Certificate) +
                             " -TSA-CAfile " + ShellQuote(TsaCa()) + " 2>&1");
        };
        CommandResult ours = inspect(pe);
        EXPECT_EQ(ours.ExitCode, 0) << ours.Out;
        EXPECT_EQ(JsonVerdict("verify " + ShellQuote(pe) + " --catalog " + ShellQuote(cat)),
                  "True hello64.exe\n");
        EXPECT_EQ(JsonVerdict("verify " + ShellQuote(cat)), "True \n");
        EXPECT_TRUE(Contains(ours.Out, "catalog-member: hello64.exe")) << ours.Out;
        EXPECT_TRUE(Contains(ours.Out, "trust: ok")) << ours.Out;
        EXPECT_EQ(ossl(pe).ExitCode, 0) << ossl(pe).Out;
        ours = inspect(notes);
        EXPECT_EQ(ours.ExitCode, 0) << ours.Out;
        EXPECT_TRUE(Contains(ours.Out, "catalog-member: notes.txt")) << ours.Out;
        // Not listed, and listed but changed.
        ours = inspect(other);
        EXPECT_EQ(ours.ExitCode, 1) << ours.Out;
        EXPECT_TRUE(Contains(ours.Out, "catalog-member: not listed")) << ours.Out;
        EXPECT_NE(ossl(other).ExitCode, 0);
        const std::string changed = Path("changed.exe");
        ByteArray bytes = test::ReadFile(pe);
        bytes[bytes.size() / 2] ^= 1;
        test::WriteFile(changed, bytes);
        EXPECT_EQ(inspect(changed).ExitCode, 1);
        EXPECT_NE(ossl(changed).ExitCode, 0);
    }
}

// A cabinet of more than 100 MiB: signed, verified by both verifiers, still extracting.
TEST_F(FormatSign, ALargeCabinetSignsAndExtracts) {
    test::WriteTextFile(Path("a.txt"), "first member\n");
    {
        ByteArray block(1 << 20);
        auto out = platform::OpenFileStream(Path("b.bin"), platform::fmCreate);
        for (int mib = 0; mib < 110; ++mib) {
            for (size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<uint8_t>(mib + i);
            out->WriteBytes(block);
        }
    }
    const std::string cab = Gcab("large.cab", false);
    ASSERT_GT(std::filesystem::file_size(cab), 100u << 20);
    const CommandResult r = Sign(cab);
    ASSERT_EQ(r.ExitCode, 0) << r.Out;
    ExpectVerified({"large.cab", true, {}});
    ExpectMembersExtract(cab);
}

}  // namespace
}  // namespace tessary
