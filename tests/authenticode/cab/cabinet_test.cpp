// The cabinet layer against cabinets written by gcab and signed by osslsigncode: the digest
// both sides compute, the signed form byte for byte, the round trip back to the unsigned
// cabinet, and a table of damaged headers.
#include <gtest/gtest.h>

#include <functional>

#include "asn1/asn1_encoding.h"
#include "asn1/der_reader.h"
#include "authenticode/cab/cabinet_fields.h"
#include "authenticode/cab/cabinet_signing.h"
#include "authenticode/image_digest.h"
#include "authenticode/indirect_data.h"
#include "cli/signing_run_fixture.h"

namespace tessary {
namespace {

using test::ShellQuote;

// The SpcIndirectDataContent of a signature (a ContentInfo of signed data).
TKvIndirectData ContentOf(ByteView signature) {
    TQoDerReader outer(signature);
    TQoDerReader info = outer.Children(outer.Next(0x30));
    info.Next(0x06);
    TQoDerReader explicit0 = info.Children(info.Next(0xA0));
    TQoDerReader signedData = explicit0.Children(explicit0.Next(0x30));
    signedData.Next(0x02);
    signedData.Next(0x31);
    TQoDerReader encap = signedData.Children(signedData.Next(0x30));
    EXPECT_EQ(encap.Next(0x06).Content.size(), 10u);
    TQoDerReader content = encap.Children(encap.Next(0xA0));
    return ReadIndirectData(content.Next(0x30).Raw);
}

struct Cabinet {
    TQoMemoryStream Stream;
    TKvCabinetLayout Layout;
    explicit Cabinet(ByteArray bytes) : Stream(std::move(bytes)) {
        Layout = ReadCabinetLayout(Stream);
    }
};

class CabinetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::RequireTools({"gcab", "osslsigncode", "cabextract"});
        id = test::MakeIdentity("cab-pw");
        test::WriteTextFile(dir / "a.txt", "first member\n");
        ByteArray big(70000);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 300);
        test::WriteFile(dir / "b.bin", big);
    }
    // A cabinet made by gcab (compressed with -z) of the two members.
    std::string MakeCab(const std::string& name, bool compressed) {
        const std::string cab = dir / name;
        test::RunOk("cd " + ShellQuote(dir.Path().string()) + " && gcab -c " +
                    (compressed ? "-z " : "") + ShellQuote(cab) + " a.txt b.bin");
        return cab;
    }
    std::string OsslSign(const std::string& in, const std::string& hash) {
        const std::string out = in + "." + hash + ".signed.cab";
        test::RunOk("osslsigncode sign -pkcs12 " + ShellQuote(id.Pfx) + " -pass " +
                    ShellQuote(id.Password) + " -h " + hash + " -in " + ShellQuote(in) + " -out " +
                    ShellQuote(out));
        return out;
    }
    test::TempDir dir;
    test::SigningIdentity id;
};

TEST_F(CabinetTest, OurDigestAndSignedFormAreThoseOfAnIndependentSigner) {
    for (bool compressed : {false, true}) {
        for (const std::string hash : {"sha1", "sha256"}) {
            SCOPED_TRACE(std::string(compressed ? "compressed " : "stored ") + hash);
            const std::string unsigned_ = MakeCab(compressed ? "z.cab" : "s.cab", compressed);
            const std::string signed_ = OsslSign(unsigned_, hash);
            Cabinet plain(test::ReadFile(unsigned_));
            Cabinet theirs(test::ReadFile(signed_));
            ASSERT_FALSE(plain.Layout.Signed());
            ASSERT_TRUE(theirs.Layout.Signed());
            const ByteArray signature = CabinetSignature(theirs.Stream, theirs.Layout);
            const TKvIndirectData content = ContentOf(signature);
            EXPECT_EQ(content.DataType, OID_SPC_CAB_DATA);
            const ByteArray oid = content.DigestAlgorithmOID;
            EXPECT_EQ(test::ToHex(CabinetDigest(plain.Stream, plain.Layout, oid)),
                      test::ToHex(content.Digest));
            EXPECT_EQ(test::ToHex(CabinetDigest(theirs.Stream, theirs.Layout, oid)),
                      test::ToHex(content.Digest));
            EXPECT_EQ(BuildCabinetIndirectData(oid, content.Digest),
                      BuildIndirectData(content.DataType, content.Value, oid, content.Digest));

            // Their signature placed by us into the unsigned cabinet gives their file.
            TQoMemoryStream ours;
            WriteCabinet(plain.Stream, plain.Layout, signature, ours);
            EXPECT_EQ(ours.Bytes(), test::ReadFile(signed_));
            // Without the signature, the signed cabinet is gcab's again.
            TQoMemoryStream stripped;
            WriteCabinet(theirs.Stream, theirs.Layout, {}, stripped);
            EXPECT_EQ(stripped.Bytes(), test::ReadFile(unsigned_));
        }
    }
}

TEST_F(CabinetTest, AMovedCabinetStillExtractsEveryMember) {
    const std::string unsigned_ = MakeCab("m.cab", true);
    Cabinet plain(test::ReadFile(unsigned_));
    const ByteArray fakeSignature =
        Asn1WriteSequence({Asn1WriteOctetString(ByteArray(1000, 0x5A))});
    TQoMemoryStream ours;
    WriteCabinet(plain.Stream, plain.Layout, fakeSignature, ours);
    const std::string moved = dir / "moved.cab";
    test::WriteFile(moved, ours.Bytes());
    test::RunOk("cabextract -t " + ShellQuote(moved));
    test::RunOk("mkdir -p " + ShellQuote(dir / "out") + " && cabextract -q -d " +
                ShellQuote(dir / "out") + " " + ShellQuote(moved));
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), test::ReadFile(dir / "a.txt"));
    EXPECT_EQ(test::ReadFile(dir / "out/b.bin"), test::ReadFile(dir / "b.bin"));
    Cabinet again(ours.Bytes());
    EXPECT_EQ(CabinetSignature(again.Stream, again.Layout), fakeSignature);
}

// One fault per row: the bytes changed in a gcab cabinet and a word of the line it must give.
TEST_F(CabinetTest, DamagedHeadersAreRefusedInWords) {
    const ByteArray good = test::ReadFile(MakeCab("h.cab", false));
    const ByteArray signed_ = test::ReadFile(OsslSign(MakeCab("h2.cab", false), "sha256"));
    struct Case {
        const char* Name;
        std::function<void(ByteArray&)> Damage;
        bool FromSigned;
        const char* Says;
    };
    const std::vector<Case> cases = {
        {"size past the end", [](ByteArray& b) { PutCabU32(b, kCabSize, 1u << 30); }, false,
         "the file has"},
        {"folder past the end", [](ByteArray& b) { PutCabU32(b, kCabHeaderSize, 1u << 30); }, false,
         "folder 0"},
        {"file table past the end", [](ByteArray& b) { PutCabU32(b, kCabFilesOffset, 1u << 30); },
         false, "file tables"},
        {"many folders", [](ByteArray& b) { PutCabU16(b, kCabFolderCount, 60000); }, false,
         "file tables"},
        {"continues another", [](ByteArray& b) { b[kCabFlags] |= 1; }, false, "multi-cabinet"},
        {"continued in another", [](ByteArray& b) { b[kCabFlags] |= 2; }, false, "multi-cabinet"},
        {"version 2", [](ByteArray& b) { b[kCabVersionMajor] = 2; }, false, "version"},
        {"data after the end", [](ByteArray& b) { b.push_back(0); }, false, "after the cabinet"},
        {"truncated", [](ByteArray& b) { b.resize(b.size() - 10); }, false, "the file has"},
        {"signature length past the end",
         [](ByteArray& b) { PutCabU32(b, kCabHeaderSize + 12, 1u << 30); }, true,
         "signature place"},
        {"signature offset moved", [](ByteArray& b) { PutCabU32(b, kCabHeaderSize + 8, 100); },
         true, "signature place"},
        {"foreign reserve", [](ByteArray& b) { b[kCabHeaderSize + 4] = 1; }, true,
         "another program"},
        {"short file", [](ByteArray& b) { b.resize(20); }, false, "too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ByteArray bytes = c.FromSigned ? signed_ : good;
        c.Damage(bytes);
        TQoMemoryStream stream(bytes);
        try {
            ReadCabinetLayout(stream);
            ADD_FAILURE() << "accepted";
        } catch (const EQoCabinetError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
    }
    // A signature place that holds no DER, or DER followed by more than padding.
    ByteArray garbage = signed_;
    garbage[CabU32(garbage, kCabHeaderSize + 8)] = 0x05;
    Cabinet g(garbage);
    EXPECT_THROW(CabinetSignature(g.Stream, g.Layout), EQoCabinetError);
}

}  // namespace
}  // namespace tessary
