#include "util/base64.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/errors.h"
#include "util/text.h"

namespace tessary {
namespace {

int Decode(const std::string& text, bool liberal, ByteArray& out, int64_t bufferSize = 1024) {
    out.assign(static_cast<size_t>(bufferSize), 0);
    int64_t size = bufferSize;
    const int r = Base64Decode(text.data(), int64_t(text.size()), out.data(), liberal, size);
    out.resize(r == base64Ok ? size_t(size) : 0);
    if (r == base64BufferTooSmall) out.assign(static_cast<size_t>(size), 0);  // needed size
    return r;
}

TEST(Base64, EncodeForms) {
    EXPECT_EQ(Base64EncodeToText(BytesFromText("abc"), false), "YWJj");
    EXPECT_EQ(Base64EncodeToText(BytesFromText("ab"), false), "YWI=");
    EXPECT_EQ(Base64EncodeToText(BytesFromText("a"), false), "YQ==");
    EXPECT_EQ(Base64EncodeToText({}, true), "");
    EXPECT_EQ(Base64EncodeToText(ByteArray(48, 0), true).find('\r'), std::string::npos);
    const std::string two = Base64EncodeToText(ByteArray(49, 0), true);
    EXPECT_EQ(two.find("\r\n"), 64u);
    EXPECT_EQ(two.size(), 64 + 2 + 4u);

    int64_t size = 0;
    EXPECT_FALSE(Base64Encode(ByteArray(49, 0).data(), 49, nullptr, true, size));
    EXPECT_EQ(size, 70);
    std::string buffer(70, '\0');
    EXPECT_TRUE(Base64Encode(ByteArray(49, 0).data(), 49, buffer.data(), true, size));
    EXPECT_EQ(buffer, two);

    TKvBase64Context context;
    EXPECT_FALSE(Base64InitEncode(context, 3));
    EXPECT_TRUE(Base64InitEncode(context, 4, "|"));
    std::string out;
    for (uint8_t b : BytesFromText("abcdefg")) Base64Encode(context, ByteArray{b}, out);
    Base64FinalizeEncode(context, out);
    EXPECT_EQ(out, "YWJj|ZGVm|Zw==");
}

// Against OpenSSL's encoder for sizes around the line and group boundaries.
TEST(Base64, MatchesOpenSsl) {
    test::TempDir dir;
    for (size_t n : {0, 1, 2, 3, 47, 48, 49, 96, 200}) {
        ByteArray data(n);
        for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 37 + 11);
        test::WriteFile(dir / "in.bin", data);
        std::string expected = test::RunOk("openssl base64 -in " + dir / "in.bin");
        std::string ours = Base64EncodeToText(data, true);
        std::string lf;
        for (char c : ours)
            if (c != '\r') lf += c;
        if (!lf.empty()) lf += '\n';
        EXPECT_EQ(lf, expected) << n;
        EXPECT_EQ(Base64DecodeText(ours), data) << n;
    }
}

TEST(Base64, DecodeResults) {
    struct Case {
        const char* Text;
        bool Liberal;
        int Result;
        const char* Decoded;
    } cases[] = {
        {"YWJj\r\n", false, base64Ok, "abc"},
        {"YW Jj", false, base64WrongLength, ""},  // spaces count towards the length check
        {"YW\tJ j", true, base64Ok, "abc"},
        {"YWJ", false, base64WrongLength, ""},
        {"YWI=", false, base64Ok, "ab"},
        {"YQ==", false, base64Ok, "a"},
        {"YQ===", false, base64InvalidData, ""},
        {"YW*j", false, base64InvalidData, ""},
        {"YW*JjYQ==", true, base64Ok, "abca"},  // liberal skips the stranger
        {"YWJjY===", false, base64InvalidData, ""},
        {"YWJjYQ=", true, base64InvalidData, ""},  // one "=" needs three left-over characters
        {"", false, base64Ok, ""},
    };
    for (const auto& c : cases) {
        ByteArray out;
        EXPECT_EQ(Decode(c.Text, c.Liberal, out), c.Result) << c.Text;
        if (c.Result == base64Ok) {
            EXPECT_EQ(TextFromBytes(out), c.Decoded) << c.Text;
        }
    }
    ByteArray out;
    EXPECT_EQ(Decode("YWJjZGVm", false, out, 5), base64BufferTooSmall);
    EXPECT_EQ(out.size(), 6u);
    try {
        Base64DecodeText("YWJ");
        ADD_FAILURE();
    } catch (const EKorvaneError& e) {
        EXPECT_EQ(e.ErrorCode(), base64WrongLength);
    }

    const ByteArray wide = Utf16ToBytes(u"YWJj", false);
    ByteArray buf(3);
    int64_t size = 3;
    EXPECT_EQ(Base64DecodeWide(wide.data(), int64_t(wide.size()), buf.data(), size), base64Ok);
    EXPECT_EQ(TextFromBytes(buf), "abc");
    EXPECT_EQ(Base64DecodeWide(wide.data(), 7, buf.data(), size), base64WrongLength);
}

// Text from outside writers (PEM bodies): blanks anywhere, padding only at the end and
// optional, nothing else.
TEST(Base64, TolerantModeForOutsideText) {
    struct Case {
        const char* Name;
        std::string Text;
        int Result;
        const char* Decoded;
    } cases[] = {
        {"LF lines", "YWJj\nZGVm\n", base64Ok, "abcdef"},
        {"CRLF lines", "YWJj\r\nZGVm\r\n", base64Ok, "abcdef"},
        {"blanks and tabs", " YW Jj\tZA==  ", base64Ok, "abcd"},
        {"padding left out, one byte", "YWJjZA", base64Ok, "abcd"},
        {"padding left out, two bytes", "YWJjZGU", base64Ok, "abcde"},
        {"partial padding", "YWJjZA=", base64Ok, "abcd"},
        {"blank between the padding", "YQ=\r\n=", base64Ok, "a"},
        {"empty", "", base64Ok, ""},
        {"one character left over", "YWJjZ", base64InvalidData, ""},
        {"alphabet after padding", "YQ==YWJj", base64InvalidData, ""},
        {"third =", "YQ===", base64InvalidData, ""},
        {"NUL", std::string("YWJj\0", 5), base64InvalidData, ""},
        {"stranger", "YW*j", base64InvalidData, ""},
        {"header line", "Proc-Type: 4\nYWJj", base64InvalidData, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ByteArray out{1};
        EXPECT_EQ(Base64DecodeText(c.Text, b64Tolerant, out), c.Result);
        EXPECT_EQ(TextFromBytes(out), c.Decoded);
    }
    // The strict forms keep their own rules through the same entry point.
    ByteArray out;
    EXPECT_EQ(Base64DecodeText("YWJjZA", b64Strict, out), base64WrongLength);
    EXPECT_EQ(Base64DecodeText("YW*JjYQ==", b64Liberal, out), base64Ok);
    EXPECT_EQ(TextFromBytes(out), "abca");
}

// What OpenSSL writes decodes in every mode, with LF or CRLF line ends, and in a PEM-shaped
// body without padding.
TEST(Base64, DecodesOpenSslOutputInEveryLineForm) {
    test::TempDir dir;
    for (size_t n : {1, 2, 3, 47, 48, 49, 95, 96, 97, 1000}) {
        SCOPED_TRACE(n);
        ByteArray data(n);
        for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 91 + 7);
        test::WriteFile(dir / "in.bin", data);
        const std::string lf = test::RunOk("openssl base64 -in " + dir / "in.bin");
        std::string crlf, unpadded;
        for (char c : lf) {
            if (c == '\n') crlf += '\r';
            crlf += c;
            if (c != '=') unpadded += c;
        }
        for (const std::string& text : {lf, crlf}) {
            EXPECT_EQ(Base64DecodeText(text), data);
            ByteArray out;
            EXPECT_EQ(Base64DecodeText(text, b64Tolerant, out), base64Ok);
            EXPECT_EQ(out, data);
        }
        ByteArray out;
        EXPECT_EQ(Base64DecodeText(unpadded, b64Tolerant, out), base64Ok);
        EXPECT_EQ(out, data);
    }
}

TEST(Pem, EncodeWritesOpenSslsForm) {
    // A certificate written by OpenSSL: its DER encodes to the same PEM text, line for line.
    test::TempDir dir;
    test::RunOk("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                dir / "k.pem" + " -out " + dir / "c.pem" + " -subj /CN=pem -days 1 2>/dev/null");
    test::RunOk("openssl x509 -in " + dir / "c.pem" + " -outform DER -out " + dir / "c.der");
    const std::string pem = PemEncode("CERTIFICATE", test::ReadFile(dir / "c.der"));
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(pem, TextFromBytes(test::ReadFile(dir / "c.pem")));
}

}  // namespace
}  // namespace tessary
