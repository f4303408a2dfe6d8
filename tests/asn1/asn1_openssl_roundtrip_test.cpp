// Structures written by OpenSSL's command line at test time load into the tag tree, record the
// offsets OpenSSL's own parser reports, and save back byte-identical.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "asn1/asn1_tree.h"
#include "support/test_support.h"
#include "util/oid.h"

namespace tessary {
namespace {

// The generated files live in one temporary directory shared by the whole suite, because key
// generation and signing are slow. The tests just read from it, so their order does not matter.
class Asn1OpenSsl : public ::testing::Test {
  protected:
    // The order of the commands matters: the key comes before the certificate and the request,
    // both of these before the signatures, and the timestamp query before its reply. Each command
    // first changes into the directory, since all file names, including those inside tsa.cnf, are
    // relative.
    static void SetUpTestSuite() {
        Dir = new test::TempDir();
        const test::TempDir& d = *Dir;
        auto run = [&](const std::string& cmd) {
            test::RunOk("cd " + d.Path().string() + " && " + cmd);
        };
        test::WriteTextFile(d / "data.txt", "hello, tree\n");
        test::WriteTextFile(d / "tsa.cnf",
                            "[tsa]\ndefault_tsa=t\n[t]\nserial=serial\nsigner_digest=sha256\n"
                            "default_policy=1.2.3.4.1\ndigests=sha256\nordering=yes\n"
                            "accuracy=secs:1\nca_signs=no\n");
        // The timestamp reply takes its serial number from this file, which tsa.cnf names.
        test::WriteTextFile(d / "serial", "01\n");
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem "
            "2>/dev/null");
        // OpenSSL refuses to sign timestamps with a certificate that lacks a critical extended key
        // usage of timeStamping, so without this extension the reply step would fail.
        run("openssl req -x509 -new -key key.pem -days 30 -subj '/C=DE/O=Tree Test/CN=Signer' "
            "-addext extendedKeyUsage=critical,timeStamping -out cert.pem");
        run("openssl x509 -in cert.pem -outform DER -out cert.der");
        // O and OU joined by a plus sign land in one SET, which gives the tree a SET with two
        // children to keep in order.
        run("openssl req -new -key key.pem -subj '/CN=Request/O=Org+OU=Unit' -multivalue-rdn "
            "-outform DER -out req.der");
        run("openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.der");
        // With -binary the text is signed and embedded as it is; otherwise line ends would be
        // converted and the embedded content would differ from data.txt.
        run("openssl cms -sign -binary -in data.txt -signer cert.pem -inkey key.pem -nodetach "
            "-outform DER -out cms.der");
        // Streaming output makes OpenSSL write indefinite lengths, which gives the BER input for
        // IndefiniteLengthCmsKeepsItsStructure.
        run("openssl cms -sign -binary -in data.txt -signer cert.pem -inkey key.pem -nodetach "
            "-stream "
            "-outform DER -out cms_stream.ber");
        run("openssl ts -query -data data.txt -sha256 -cert -out query.tsq");
        run("openssl ts -reply -queryfile query.tsq -signer cert.pem -inkey key.pem "
            "-config tsa.cnf -out reply.tsr 2>/dev/null");
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static test::TempDir* Dir;
};

test::TempDir* Asn1OpenSsl::Dir = nullptr;

// "offset depth header length" of every element, as OpenSSL's asn1parse reports them.
std::vector<std::string> OpenSslLayout(const std::string& path) {
    // A line such as "0:d=0 hl=4 l= 834 cons: SEQUENCE" becomes "0 0 4 834". An indefinite length
    // is printed as l=inf, which the pattern does not match, so this comparison suits DER files.
    const std::string out = test::RunOk("openssl asn1parse -inform DER -in " + path);
    static const std::regex line(R"(^\s*(\d+):d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+))");
    std::vector<std::string> layout;
    std::istringstream in(out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
        if (std::regex_search(text, m, line))
            layout.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str());
    return layout;
}

// Parents are listed before their children, the order in which asn1parse prints. For 3003020105
// this gives "0 0 2 3" and then "2 1 2 1". Depth is lowered by one because the element under the
// root container has depth 1 here and 0 in OpenSSL.
void OurLayout(const TQoASN1CustomTag& tag, std::vector<std::string>& out) {
    out.push_back(std::to_string(tag.TagOffset()) + " " + std::to_string(tag.Depth() - 1) + " " +
                  std::to_string(tag.TagHeaderSize()) + " " + std::to_string(tag.TagContentSize()));
    if (const auto* c = tag.AsConstrained())
        for (const auto& child : *c) OurLayout(*child, out);
}

// Every element's saved bytes are the input bytes at its recorded offset and size.
void ExpectSlicesMatch(const TQoASN1CustomTag& tag, const ByteArray& input) {
    // This bound must hold before the slice below is formed, or its iterators would run past the
    // input. Offsets count from the start of the whole input, so the recursion passes the same
    // array down unchanged.
    ASSERT_LE(tag.TagOffset() + tag.TagSize(), int64_t(input.size()));
    const ByteArray slice(input.begin() + tag.TagOffset(),
                          input.begin() + tag.TagOffset() + tag.TagSize());
    EXPECT_EQ(tag.SaveToBytes(), slice) << "at offset " << tag.TagOffset();
    if (const auto* c = tag.AsConstrained())
        for (const auto& child : *c) ExpectSlicesMatch(*child, input);
}

TEST_F(Asn1OpenSsl, DerStructuresRoundTripWithOpenSslOffsets) {
    for (const char* name :
         {"cert.der", "req.der", "key.der", "cms.der", "query.tsq", "reply.tsr"}) {
        SCOPED_TRACE(name);
        const std::string path = *Dir / name;
        const ByteArray input = test::ReadFile(path);
        ASSERT_FALSE(input.empty());
        // The root is a container around whatever is loaded, so the file's own outer element is
        // field 0, and a count of 1 shows that nothing trails it.
        TQoASN1ConstrainedTag root;
        ASSERT_TRUE(root.LoadFromBytes(input));
        ASSERT_EQ(root.Count(), 1);
        EXPECT_EQ(root.GetField(0)->SaveToBytes(), input);
        ExpectSlicesMatch(*root.GetField(0), input);

        std::vector<std::string> ours;
        OurLayout(*root.GetField(0), ours);
        EXPECT_EQ(ours, OpenSslLayout(path));

        // The same from a stream, with long contents left in the stream.
        TQoMemoryStream stream(input);
        // Saving reads the long contents back from the stream, so stream has to outlive this tree
        // and is declared first.
        TQoASN1ConstrainedTag fromStream;
        fromStream.SetMaxSimpleTagLength(64);
        ASSERT_TRUE(fromStream.LoadFromStream(stream, 0));
        EXPECT_EQ(fromStream.GetField(0)->SaveToBytes(), input);
        TQoMemoryStream saved;
        fromStream.GetField(0)->SaveToStream(saved);
        EXPECT_EQ(saved.Bytes(), input);
    }
}

TEST_F(Asn1OpenSsl, IndefiniteLengthCmsKeepsItsStructure) {
    const ByteArray input = test::ReadFile(*Dir / "cms_stream.ber");
    TQoASN1ConstrainedTag root;
    ASSERT_TRUE(root.LoadFromBytes(input));
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.GetField(0)->SaveToBytes(), input);

    // ContentInfo { signedData, [0] SignedData { version, digests, encapContentInfo, ... } }
    const auto* contentInfo = root.GetConstrained(0, 0x30);
    ASSERT_NE(contentInfo, nullptr);
    // The indefinite form has to be remembered per element; were it lost, saving would write a
    // computed length instead of 80 and 0000, and the byte comparison above would fail.
    EXPECT_TRUE(contentInfo->UndefSize());
    const auto* type = contentInfo->GetSimple(0, 0x06);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(OidToText(type->Content()), "1.2.840.113549.1.7.2");
    const auto* explicit0 = contentInfo->GetConstrained(1, 0xA0);
    ASSERT_NE(explicit0, nullptr);
    const auto* signedData = explicit0->GetConstrained(0, 0x30);
    ASSERT_NE(signedData, nullptr);
    ASSERT_GE(signedData->Count(), 4);
    const auto* encap = signedData->GetConstrained(2, 0x30);
    ASSERT_NE(encap, nullptr);
    const auto* eContent = encap->GetConstrained(1, 0xA0);
    ASSERT_NE(eContent, nullptr);
    // The content travels as a constructed OCTET STRING of indefinite length in pieces.
    const auto* pieces = eContent->GetConstrained(0, 0x24);
    ASSERT_NE(pieces, nullptr);
    EXPECT_TRUE(pieces->UndefSize());
    ByteArray content;
    for (const auto& piece : *pieces) {
        // The assertion has to come before AsSimple is dereferenced, since a piece could itself be
        // constructed in BER.
        ASSERT_TRUE(piece->CheckType(0x04, false));
        const ByteArray part = piece->AsSimple()->Content();
        content.insert(content.end(), part.begin(), part.end());
    }
    EXPECT_EQ(content, test::ReadFile(*Dir / "data.txt"));
    // The last element is the SET of SignerInfos, with a definite length inside the BER.
    const auto* signerInfos = signedData->GetConstrained(signedData->Count() - 1, 0x31);
    ASSERT_NE(signerInfos, nullptr);
    EXPECT_EQ(signerInfos->Count(), 1);
    EXPECT_FALSE(signerInfos->UndefSize());
}

TEST_F(Asn1OpenSsl, TruncatedInputFailsCleanly) {
    const ByteArray input = test::ReadFile(*Dir / "cert.der");
    // One octet is just the identifier, and three end inside the length field, as a certificate of
    // this size starts with 30 82 and two length octets. The other two cuts leave a whole header
    // whose contents are short.
    for (size_t cut : {size_t(1), size_t(3), input.size() / 2, input.size() - 1}) {
        TQoASN1ConstrainedTag root;
        EXPECT_FALSE(root.LoadFromBytes(ByteView(input).first(cut))) << cut;
        TQoMemoryStream stream(ByteArray(input.begin(), input.begin() + int64_t(cut)));
        EXPECT_FALSE(TQoASN1ConstrainedTag().LoadFromStream(stream, 0)) << cut;
    }
}

}  // namespace
}  // namespace tessary
