// The PEM envelope against files OpenSSL writes: the DER inside, with LF or CRLF line ends,
// and the result codes of malformed blocks.
#include "pki/x509/pem_envelope.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/text.h"

namespace tessary {
namespace {

// Decodes PEM files written by openssl and compares the result with the DER openssl gives for the
// same object, then encodes that DER and expects the original text. A table of small hand-written
// blocks covers the result codes, where 0 means success. WithCrLf derives the Windows form of a
// file from its LF form, so the text passed in must not hold CRLF already.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(PemEnvelope, OpenSslFilesDecodeToTheirDer) {
    test::TempDir dir;
    // The slash binds tighter than the plus, so each path is complete before it is joined to the
    // command.
    test::RunOk("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + dir / "k.pem" + " -out " +
                dir / "c.pem" + " -subj /CN=pem -days 1 2>/dev/null");
    test::RunOk("openssl x509 -in " + dir / "c.pem" + " -outform DER -out " + dir / "c.der");
    // Brings the key to unencrypted PKCS#8, the structure that the label PRIVATE KEY stands for.
    test::RunOk("openssl pkcs8 -topk8 -nocrypt -in " + dir / "k.pem" + " -outform DER -out " +
                dir / "k.der");
    struct File {
        const char* Pem;
        const char* Der;
        const char* Label;
    } files[] = {{"c.pem", "c.der", "CERTIFICATE"}, {"k.pem", "k.der", "PRIVATE KEY"}};
    for (const File& f : files) {
        SCOPED_TRACE(f.Pem);
        const std::string pem = TextFromBytes(test::ReadFile(dir / f.Pem));
        const ByteArray der = test::ReadFile(dir / f.Der);
        // The third variant puts a blank line and spaces before the header, which must be passed
        // over.
        for (const std::string& text : {pem, WithCrLf(pem), "\r\n  " + WithCrLf(pem)}) {
            ByteArray out;
            std::string label;
            ASSERT_EQ(PEMDecode(BytesFromText(text), out, label), 0);
            EXPECT_EQ(out, der);
            EXPECT_EQ(label, f.Label);
        }
        // Our writer gives the file OpenSSL wrote.
        EXPECT_EQ(PEMEncode(der, f.Label), pem);
    }
}

// The label A shows that the envelope takes any name and does not look at what the data is. Base64
// length decides the last cases: AAAAA leaves one character, 6 bits, too few for an octet, while
// AAA has 18 bits and gives two octets even without padding.
TEST(PemEnvelope, ResultCodes) {
    struct Case {
        const char* Name;
        std::string Text;
        int Result;
    } cases[] = {
        {"no header", "MIIB", PEM_ERROR_NO_HEADER},
        {"no end line", "-----BEGIN A-----\nAAAA\n", PEM_ERROR_INVALID_DATA},
        {"other end label", "-----BEGIN A-----\nAAAA\n-----END B-----\n", PEM_ERROR_INVALID_DATA},
        {"encrypted", "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n-----END A-----\n",
         PEM_ERROR_UNSUPPORTED_ENCRYPTION},
        {"empty body", "-----BEGIN A-----\n-----END A-----\n", PEM_ERROR_INVALID_DATA},
        {"stranger in the body", "-----BEGIN A-----\nAA*A\n-----END A-----\n",
         PEM_ERROR_INVALID_DATA},
        {"one character left over", "-----BEGIN A-----\nAAAAA\n-----END A-----\n",
         PEM_ERROR_INVALID_DATA},
        {"unpadded body", "-----BEGIN A-----\nAAA\n-----END A-----\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ByteArray out;
        std::string label;
        EXPECT_EQ(PEMDecode(BytesFromText(c.Text), out, label), c.Result);
        // Output is expected exactly when the code is 0; a refused block leaves no partial data.
        EXPECT_EQ(out.empty(), c.Result != 0);
    }
}

}  // namespace
}  // namespace tessary
